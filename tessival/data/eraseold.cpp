/*
 * Deletes expired hour files and logs by comparing day numbers, and counts what was removed.
 * erase_old_files first collects the due day folders, then empties each and removes it if nothing
 * was kept, and finally hands the logs to erase_logs. A folder's age comes from its name, a log's
 * age from the start time in its last record; file modification times play no part. Failed
 * deletions are not reported, they are simply left out of the counts.
 */
#include "tessival/data/eraseold.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <map>
#include <vector>

namespace tess {

namespace {

constexpr int64_t kDay = 86400;

struct LogKind {
    const char* name;
    int record_length;
};
// The record length is needed to find the last record of a log, and it differs between the kinds.
constexpr std::array<LogKind, 4> kLogKinds = {
    {{"MSGLOG", 256}, {"DETLOG", 128}, {"CALLOG", 128}, {"TIMLOG", 256}}};

// A folder that cannot be opened gives an empty list. Sorting makes the order independent of the
// file system and, for "Dyymmdd" names, puts the oldest day first.
std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Without following a link.
bool is_kind(const std::string& path, mode_t kind, off_t* size = nullptr) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || (st.st_mode & S_IFMT) != kind) return false;
    if (size) *size = st.st_size;
    return true;
}

bool all_digits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The day number (since 2000) of a folder "Dyymmdd" of a valid date; -1 otherwise.
int64_t folder_day(const std::string& name) {
    if (name.size() != 7 || name[0] != 'D' || !all_digits(name.substr(1))) return -1;
    TCalendarFields f;
    f.year = uint16_t(2000 + std::stoi(name.substr(1, 2)));
    f.month = uint8_t(std::stoi(name.substr(3, 2)));
    f.day = uint8_t(std::stoi(name.substr(5, 2)));
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > kDays[f.month - 1]) return -1;
    // Division by four is enough for leap years here, as two digits only reach 2000 to 2099 and
    // 2000 was a leap year.
    if (f.month == 2 && f.day == 29 && f.year % 4 != 0) return -1;
    return fields_to_seconds(f) / kDay;
}

bool is_8_3(const std::string& n) {
    if (n.size() != 12 || n[8] != '.') return false;
    for (size_t k = 0; k < n.size(); ++k)
        if (k != 8 && (n[k] == '.' || n[k] == '/')) return false;
    return true;
}

void erase_logs(const TEraseRequest& r, int64_t now_seconds, TEraseReport& out) {
    for (const LogKind& kind : kLogKinds) {
        const std::string prefix = kind.name;
        std::map<int, std::string> present; // number -> name
        for (const std::string& n : list_dir(r.logs_dir)) {
            std::string upper = n;
            for (char& c : upper)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            if (upper.compare(0, prefix.size(), prefix) != 0) continue;
            const std::string digits = upper.substr(prefix.size());
            if (!all_digits(digits) || digits.size() > 2) continue;
            const int number = std::stoi(digits);
            // emplace keeps the first name for a number: with both "MSGLOG01" and "MSGLOG1"
            // present, the first in sorted order is used and the other is left alone. The map also
            // puts 2 before 10, which sorting by name would not.
            if (number >= 1 && number <= 99) present.emplace(number, n);
        }
        std::vector<std::string> kept;
        for (const auto& [number, name] : present) {
            const std::string path = r.logs_dir + name;
            off_t size = 0;
            if (!is_kind(path, S_IFREG, &size)) continue;
            // Whole records only; a partial one at the end is ignored.
            const int64_t records = size / kind.record_length;
            if (records == 0) { // no last record to judge: a later run
                kept.push_back(name);
                continue;
            }
            // With a limit of 0 days, a log with at least one record goes without being read.
            bool erase = r.log_days == 0;
            if (!erase) {
                const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0) continue;
                uint8_t head[48] = {};
                const ssize_t got =
                    pread(fd, head, sizeof head, off_t((records - 1) * kind.record_length));
                close(fd);
                if (got != ssize_t(sizeof head)) {
                    kept.push_back(name);
                    continue;
                }
                const double start = btime_to_seconds(load_btime(head + 20), 0);
                // Compares whole days: with today 9000 and 30 days, a last record of day 8969
                // expires the log and one of day 8970 keeps it.
                erase = int64_t(start) / kDay < now_seconds / kDay - r.log_days;
            }
            if (erase && unlink(path.c_str()) == 0) {
                out.bytes += uint64_t(records * kind.record_length);
                ++out.log_files;
            } else {
                kept.push_back(name);
            }
        }
        int next = 1;
        // Kept logs come in rising number order, so lower names are usually free by the time they
        // are needed: 2, 5 and 7 become 1, 2 and 3.
        for (const std::string& name : kept) {
            const std::string target = prefix + std::to_string(next);
            if (name != target) {
                // link then unlink: never replaces a file of that name.
                const std::string from = r.logs_dir + name, to = r.logs_dir + target;
                // link fails when the target exists. The log then keeps its old name, and the
                // number is still used up.
                if (link(from.c_str(), to.c_str()) != 0) {
                    ++next;
                    continue;
                }
                unlink(from.c_str());
            }
            ++next;
        }
    }
}

} // namespace

int step_days(int days, bool up) {
    // Stops at the ends instead of wrapping: 999 stays 999 going up and 0 stays 0 going down.
    if (up) return days < 999 ? days + 1 : days;
    return days > 0 ? days - 1 : days;
}

std::string days_text(int days) {
    return days == 0 ? "All" : std::to_string(days);
}

std::string TEraseReport::summary() const {
    return std::to_string(folders) + " Directories, " + std::to_string(data_files) +
           " Data Files, and " + std::to_string(log_files) + " Log Files Deleted, " +
           std::to_string(bytes / 1024) + "KB Total";
}

TEraseReport erase_old_files(const TEraseRequest& r) {
    TEraseReport out;
    const int64_t now = fields_to_seconds(r.now);
    const int64_t today = now / kDay, time_of_day = now % kDay;
    struct Day {
        std::string name;
        bool whole;
    };
    std::vector<Day> days;
    for (const std::string& n : list_dir(r.data_dir)) {
        // Only folders that are due count towards the limit, and the oldest come first, so later
        // runs continue where this one stopped.
        if (int(days.size()) >= kMaxEraseDays) break;
        const int64_t d = folder_day(n);
        if (d < 0 || !is_kind(r.data_dir + n, S_IFDIR)) continue;
        // With today 9000 and 30 days, folders before day 8970 go whole, while day 8970 itself
        // loses only the hours already past the limit.
        if (r.data_days == 0 || d < today - r.data_days)
            days.push_back({n, true});
        else if (d == today - r.data_days)
            days.push_back({n, false});
    }
    for (const Day& day : days) {
        const std::string dir = r.data_dir + day.name + "/";
        bool kept_any = false;
        for (const std::string& n : list_dir(dir)) {
            off_t size = 0;
            if (!is_8_3(n) || !is_kind(dir + n, S_IFREG, &size)) continue;
            if (!day.whole) {
                const int hour =
                    from_hex_digit(char(std::toupper(static_cast<unsigned char>(n[3]))));
                // At 14:30 the time of day is 52200 seconds, so hour 14 (50400) is deleted and
                // hour 15 (54000) is kept. An unreadable hour digit keeps the file.
                if (hour < 0 || hour > 23 || int64_t(hour) * 3600 >= time_of_day) {
                    kept_any = true;
                    continue;
                }
            }
            if (unlink((dir + n).c_str()) == 0) {
                out.bytes += uint64_t(size);
                ++out.data_files;
            } else {
                kept_any = true;
            }
        }
        // rmdir removes only an empty folder, so files skipped for their name or type also keep it
        // in place.
        if (!kept_any && rmdir(dir.c_str()) == 0) ++out.folders;
    }
    erase_logs(r, now, out);
    return out;
}

} // namespace tess
