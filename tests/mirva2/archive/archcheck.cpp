/*
 * Checks a written archive from its files alone and collects what disagrees as text, so one run
 * can report several faults. The master indexes are read first, because the stream and file pairs
 * they name are what the other files are matched against. The records of each named data file are
 * then decoded with libmseed, a reader independent of the writer, and their start times compared
 * with the index. The records are handed back by stream for the caller's own checks.
 */
#include "tests/mirva2/archive/archcheck.h"

#include <libmseed.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "common/byteorder.h"

using namespace mirva2;

namespace {

// libmseed's print callbacks take no user pointer, so their text has to be gathered at file level.
// decode clears it before each record.
std::string g_log;
void capture(char* msg) {
    g_log += msg;
}

// libmseed's reading of one record; false with what it said when it fails or warns.
bool decode(const std::vector<uint8_t>& rec, TStoredRecord& out, std::string& why) {
    // Both the log and the diagnostic output go to capture, so a mere warning also makes the
    // record fail.
    ms_loginit(capture, nullptr, capture, nullptr);
    g_log.clear();
    // msr_unpack wants a writable buffer, and the record it makes points into it, so the copy must
    // last until msr is done with.
    std::vector<char> copy(rec.begin(), rec.end());
    MSRecord* msr = nullptr;
    const int rc = msr_unpack(copy.data(), int(copy.size()), &msr, 1, 0);
    bool ok = rc == MS_NOERROR && msr && msr->reclen == 4096 && g_log.empty();
    if (ok) {
        // Turns libmseed's ticks since 1970 into seconds since the start of 2000, the base of the
        // index times.
        out.start = double(msr->starttime) / HPTMODULUS - 946684800.0;
        // Only 32-bit integer samples are kept; a record of another type still passes, with no
        // samples.
        if (msr->sampletype == 'i' && msr->datasamples)
            out.samples.assign(static_cast<int32_t*>(msr->datasamples),
                               static_cast<int32_t*>(msr->datasamples) + msr->numsamples);
    } else {
        why = "rc " + std::to_string(rc) + " " + g_log;
    }
    if (msr) msr_free(&msr);
    return ok;
}

// A directory that can't be opened gives an empty list. Sorting keeps the order of violations the
// same from run to run.
std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> v;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

// Names are appended straight to both directories, so each must end in a separator.
TArchiveCheck check_archive(const std::string& data_dir, const std::string& index_dir,
                            uint32_t file_size) {
    TArchiveCheck c;
    auto bad = [&](const std::string& what) { c.violations.push_back(what); };
    std::set<std::pair<std::string, uint32_t>> named; // (stream, file) an MI entry names
    std::map<std::string, TMasterIndex> masters;
    for (const std::string& name : names(index_dir)) {
        const auto p = parse_archive_file_name(name);
        if (!p) continue;
        // An index entry takes 8 bytes, so any remainder means a torn write.
        if (std::filesystem::file_size(index_dir + name) % 8) bad(name + ": not whole entries");
        if (p->prefix != "MI") continue;
        auto mi = read_master_index(index_dir, p->stream);
        if (!mi) {
            bad(name + ": no header");
            continue;
        }
        for (uint32_t n : mi->present_files())
            named.insert({p->stream, n});
        masters[p->stream] = *mi;
    }
    for (const std::string& name : names(data_dir)) {
        if (is_empty_file_name(name)) {
            ++c.empty_files;
            if (std::filesystem::file_size(data_dir + name) != file_size) bad(name + ": size");
            continue;
        }
        const auto p = parse_archive_file_name(name);
        if (!p || p->prefix != "DT") continue;
        ++c.data_files;
        if (!named.count({p->stream, p->number})) bad(name + ": no MI entry names it");
        if (std::filesystem::file_size(data_dir + name) != file_size) bad(name + ": size");
    }
    // Needs its own pass, since the set of named files is complete only after the first one.
    for (const std::string& name : names(index_dir)) {
        const auto p = parse_archive_file_name(name);
        if (p && p->prefix != "MI" && !named.count({p->stream, p->number}))
            bad(name + ": no MI entry names it");
    }
    for (auto& [stream, mi] : masters) {
        for (uint32_t n : mi.present_files()) {
            const std::string dt = data_dir + build_archive_file_name("DT", n, stream);
            if (!std::filesystem::exists(dt)) {
                bad(build_archive_file_name("DT", n, stream) + ": missing");
                continue;
            }
            const auto di = read_index_file(index_dir + build_archive_file_name("DI", n, stream));
            // Without a DI file the count is 0, so any EI or CI entry for this file is reported
            // below.
            const uint32_t count = di ? uint32_t(di->size()) : 0;
            if (count > file_size / 4096)
                bad(build_archive_file_name("DI", n, stream) + ": too many");
            // A file of 65536 bytes holds 16 records. The second limit keeps an overlong index
            // from reading past the end.
            for (uint32_t k = 0; k < count && k < file_size / 4096; ++k) {
                TStoredRecord r;
                r.file = n;
                r.index = k;
                r.entry = (*di)[k];
                r.bytes.resize(4096);
                std::string why;
                const std::string where =
                    build_archive_file_name("DT", n, stream) + " record " + std::to_string(k);
                if (!read_archive_record(dt, k, r.bytes.data())) {
                    bad(where + ": unreadable");
                } else if (!decode(r.bytes, r, why)) {
                    bad(where + ": " + why);
                } else if (round_index_time(r.start) != r.entry.first) {
                    bad(where + ": start " + std::to_string(r.start) + " but DI says " +
                        std::to_string(r.entry.first));
                }
                // Kept even when a check failed, so positions in the list still match the index.
                c.records[stream].push_back(std::move(r));
            }
            for (const char* prefix : {"EI", "CI"}) {
                const auto e =
                    read_index_file(index_dir + build_archive_file_name(prefix, n, stream));
                if (!e) continue;
                // Entries point at records 0 to count - 1: with 3 records, 2 passes and 3 is
                // reported. Negative numbers are caught before the cast would make them large.
                for (const TIndexEntry& x : *e)
                    if (x.second < 0 || uint32_t(x.second) >= count)
                        bad(build_archive_file_name(prefix, n, stream) + ": record " +
                            std::to_string(x.second) + " not indexed");
            }
        }
    }
    return c;
}
