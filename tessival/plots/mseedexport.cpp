/*
 * Turns the traces of a selection into a file name, and writes records so that the file takes its
 * name only once complete. Codes and first dates go from export_traces through
 * merge_export_traces, which folds them into one set of fields, to expand_export_template, which
 * fills a pattern from them and the current time. TExportFile is used in the order open,
 * write_record repeatedly, close; a failed write is remembered until close reports it. Without a
 * successful close, the temporary file is deleted by close or the destructor.
 */
#include "tessival/plots/mseedexport.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/clock.h"
#include "tessival/data/tessglobals.h"
#include "tessival/plots/hoursel.h"

namespace tess {

std::vector<TExportTrace> export_traces(const TViewerGlobals& g, const TDataSelection& sel) {
    std::vector<TExportTrace> out;
    for (const auto& t : sel.traces) {
        if (!t->row) continue;
        const TStreamRow& row = *t->row;
        TExportTrace e;
        e.location = row.location;
        e.channel = row.channel;
        e.station = g.dataset_mode ? dataset_station(g, row.dataset) : g.station;
        e.network = g.dataset_mode ? dataset_network(g, row.dataset) : g.network;
        // An ordinal outside the row's days leaves the flag false and the date at its default, and
        // the merge then takes neither date nor hour from this trace.
        e.has_first_day = t->first_day >= 0 && size_t(t->first_day) < row.days.size();
        if (e.has_first_day) {
            const TPackedDate& d = row.days[size_t(t->first_day)].date;
            e.first_date.year = d.year;
            e.first_date.month = d.month;
            e.first_date.day = d.day;
        }
        e.first_hour = t->first_hour;
        out.push_back(std::move(e));
    }
    return out;
}

TCalendarFields local_now() {
    const time_t now = time_t(platform::clock().unix_us() / 1000000);
    struct tm local {};
    localtime_r(&now, &local);
    TCalendarFields f;
    f.year = uint16_t(local.tm_year + 1900);
    f.month = uint8_t(local.tm_mon + 1);
    f.day = uint8_t(local.tm_mday);
    f.hour = uint8_t(local.tm_hour);
    f.minute = uint8_t(local.tm_min);
    f.second = uint8_t(local.tm_sec);
    return f;
}

namespace {

// Positions of `mine` that differ from `other` become "x"; true when any did.
bool mark_differences(std::string& mine, const std::string& other, size_t positions) {
    // A position already at x stays x, since each later trace is compared with the merged text and
    // not with the first trace: "BHZ", "BHN", "BHZ" gives "BHx". Beyond the shorter text nothing
    // is compared.
    bool differed = false;
    for (size_t i = 0; i < positions && i < mine.size() && i < other.size(); ++i)
        if (mine[i] != other[i]) {
            mine[i] = 'x';
            differed = true;
        }
    return differed;
}

bool earlier(const TCalendarFields& a, const TExportNaming& n) {
    if (a.year != n.year) return a.year < n.year;
    if (a.month != n.month) return a.month < n.month;
    return a.day < n.day;
}

} // namespace

std::string export_stream_text(const std::string& location, const std::string& channel) {
    // Padding to two characters keeps the channel at offset 3, which the merge by position and the
    // *C and *L codes rely on.
    std::string l = location.empty() ? "__" : location.size() == 1 ? location + "_" : location;
    return l + "." + channel;
}

TExportNaming merge_export_traces(const std::vector<TExportTrace>& traces) {
    TExportNaming n;
    for (const TExportTrace& t : traces) {
        if (!t.has_first_day) continue;
        // The starting date 9999-12-31 loses to real dates. An earlier date brings its own hour,
        // even a larger one: hour 5 on the 3rd followed by hour 20 on the 2nd gives 20.
        if (earlier(t.first_date, n)) {
            n.year = t.first_date.year, n.month = t.first_date.month, n.day = t.first_date.day;
            n.hour = t.first_hour;
        } else if (t.first_date.year == n.year && t.first_date.month == n.month &&
                   t.first_date.day == n.day) {
            n.hour = std::min(n.hour, t.first_hour);
        }
    }
    if (traces.empty()) return n;
    n.stream = export_stream_text(traces[0].location, traces[0].channel);
    n.station = traces[0].station;
    n.network = traces[0].network;
    for (size_t k = 1; k < traces.size(); ++k) {
        const TExportTrace& t = traces[k];
        mark_differences(n.stream, export_stream_text(t.location, t.channel), 6);
        const size_t common = std::min(n.station.size(), t.station.size());
        if (mark_differences(n.station, t.station, common)) n.several_stations = true;
        // A longer station code adds an x for each extra position: "ABC" merged with "ABCDE" gives
        // "ABCxx".
        if (t.station.size() > n.station.size()) {
            n.station.append(t.station.size() - n.station.size(), 'x');
            n.several_stations = true;
        }
        if (mark_differences(n.network, t.network, 2)) n.several_stations = true;
    }
    return n;
}

std::string expand_export_template(const std::string& pattern, const TExportNaming& n,
                                   const TCalendarFields& now) {
    std::string name;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (name.size() >= kExportNameLimit) break;
        if (pattern[i] != '*') {
            name += pattern[i];
            continue;
        }
        if (++i >= pattern.size()) break; // a "*" at the end gives nothing
        switch (pattern[i]) {
        case 'C':
        case 'c':
            // With no traces the stream is empty, and substr from 3 would throw; the size test
            // prevents that.
            name += n.stream.size() > 3 ? n.stream.substr(3, 3) : "";
            break;
        case 'L':
        case 'l':
            name += n.stream.substr(0, 2);
            break;
        case 'N':
        case 'n':
            name += n.network;
            break;
        case 'S':
        case 's':
            name += n.station;
            break;
        case 'D':
            name += pad_two_digits(int64_t(n.year) - 2000) + pad_two_digits(n.month) +
                    pad_two_digits(n.day);
            break;
        case 'T':
            name += pad_two_digits(n.hour) + "0000";
            break;
        case 'd':
            name += pad_two_digits(int64_t(now.year) - 2000) + pad_two_digits(now.month) +
                    pad_two_digits(now.day);
            break;
        case 't':
            name +=
                pad_two_digits(now.hour) + pad_two_digits(now.minute) + pad_two_digits(now.second);
            break;
        default:
            break;
        }
    }
    return name;
}

TExportFile::~TExportFile() {
    discard();
}

void TExportFile::discard() {
    // A valid descriptor marks an unfinished file. close() releases it, so the destructor deletes
    // nothing after a completed export.
    if (!fd_.valid()) return;
    fd_.reset();
    ::unlink(temporary_.c_str());
}

bool TExportFile::open(const std::string& name) {
    discard();
    name_ = name;
    failed_ = false;
    // A name of our own beside the chosen one, made afresh (never an
    // existing file, never through a link).
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ =
            name + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".part";
        fd_.reset(::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd_.valid()) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

void TExportFile::write_record(const uint8_t* record, size_t size) {
    if (!fd_.valid() || failed_) return;
    size_t done = 0;
    // write may take only part of the bytes or be interrupted by a signal, so the loop goes on
    // from done until the record is whole.
    while (done < size) {
        const ssize_t n = ::write(fd_.get(), record + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            return;
        }
        done += size_t(n);
    }
}

bool TExportFile::close() {
    if (!fd_.valid()) return false;
    bool ok = !failed_ && ::fsync(fd_.get()) == 0;
    // The close stands before ok so that it runs even after a failed write or sync. release()
    // gives up ownership first, or the descriptor would be closed twice.
    ok = ::close(fd_.release()) == 0 && ok;
    // rename replaces an existing target in one step, and comes after fsync so that the data is
    // flushed before the name points to it.
    if (ok && ::rename(temporary_.c_str(), name_.c_str()) == 0) return true;
    ::unlink(temporary_.c_str());
    return false;
}

} // namespace tess
