/*
 * Replaces a station's archive with a fresh set of preallocated empty files. start_disk_allocation
 * resets the TDiskAllocation and sets its step bits, then allocate_data_files carries out each
 * step whose bit is set: remove the old files, plan size and count, create. The struct carries the
 * plan, the next file number and the outcome between steps, while the optional callbacks in the
 * view only report.
 */
#include "mirva2/archive/allocdisk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "mirva2/archive/archformat.h"
#include "platform/dirs.h"

namespace mirva2 {

namespace {

// Whole number nearest to x, halves to even.
double round_even(double x) {
    // nearbyint follows the current rounding mode, whose default sends 62.5 to 62.
    return std::nearbyint(x);
}

std::string without_slash(std::string dir) {
    // The size test keeps the root directory "/" from becoming empty.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::string with_slash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

void show_status(const TAllocationView& view, const std::string& text) {
    if (view.status) view.status(text);
}

} // namespace

// Picks a file size that keeps the count manageable. 1000 MB would be 62 files of 16 MB, so the
// size is halved to 2 MB, giving 500. 200 GB would be 12800, so it is doubled to 32 MB, giving
// 6400. Requests under 20000000 bytes are not halved, and 8 MB or less rounds to no files.
TAllocationPlan plan_data_files(float requested_bytes) {
    const double requested = requested_bytes;
    uint64_t size = 16777216;
    if (requested >= 20000000.0)
        while (round_even(requested / double(size)) < 500 && size > kArchiveRecordSize)
            size /= 2;
    while (round_even(requested / double(size)) > 9500 && size < (uint64_t(1) << 31))
        size *= 2;
    const double count = round_even(requested / double(size));
    TAllocationPlan p;
    p.file_size = uint32_t(size);
    // Converting a double outside the range of uint32_t is undefined, so the count is clamped
    // first.
    p.file_count = count <= 0 ? 0 : count >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(count);
    return p;
}

TAllocationCheck check_disk_request(int64_t requested_mb, int64_t allocated_mb,
                                    int64_t free_megabytes) {
    // Space already allocated counts as available, since the old files go first, and 20 MB must
    // stay free. With 100 free and 500 allocated, 580 passes and 581 does not.
    if (free_megabytes - 20 < requested_mb - allocated_mb)
        return TAllocationCheck::exceeds_free_space;
    if (allocated_mb != 0) return TAllocationCheck::confirm;
    return TAllocationCheck::allocate;
}

// Climbs to the nearest existing parent, so a directory not yet made can be asked about. Other
// errors give -1.
int64_t free_megabytes_for(const std::string& dir) {
    std::string path = without_slash(dir.empty() ? std::string(".") : dir);
    for (;;) {
        struct statvfs v;
        if (::statvfs(path.c_str(), &v) == 0)
            return int64_t(uint64_t(v.f_bavail) * uint64_t(v.f_frsize) / 1048576u);
        if (errno != ENOENT && errno != ENOTDIR) return -1;
        const size_t slash = path.find_last_of('/');
        if (slash == std::string::npos) {
            if (path == ".") return -1;
            path = ".";
        } else {
            path = slash == 0 ? "/" : path.substr(0, slash);
        }
    }
}

int remove_archive_files(const std::string& dir, bool data_directory) {
    const std::string base = with_slash(dir);
    std::vector<std::string> names;
    if (DIR* d = ::opendir(base.c_str())) {
        // Names are gathered before deleting, because readdir need not give a consistent listing
        // while entries are being removed.
        while (dirent* e = ::readdir(d))
            names.emplace_back(e->d_name);
        ::closedir(d);
    }
    int removed = 0;
    for (const std::string& name : names) {
        const bool ours =
            data_directory ? is_data_directory_file(name) : is_index_directory_file(name);
        if (!ours) continue;
        struct stat s;
        // Only plain files: a link or a directory of that name is not the archive's.
        if (::lstat((base + name).c_str(), &s) != 0 || !S_ISREG(s.st_mode)) continue;
        if (::unlink((base + name).c_str()) == 0) ++removed;
    }
    return removed;
}

bool start_disk_allocation(TDiskAllocation& a, uint32_t megabytes, const TAllocationView& view) {
    a.requested = float(double(megabytes) * 1048576.0);
    a.steps = kStepRemoveDataFiles | kStepRemoveIndexFiles | kStepDetermineSize | kStepCreateFiles;
    a.failed = false;
    a.error.clear();
    a.created = 0;
    if (view.progress) view.progress(0);
    show_status(view, "");
    return allocate_data_files(a, view);
}

// Each step clears its bit when done, so a call with fewer bits set does only those, using the
// plan already in the struct.
bool allocate_data_files(TDiskAllocation& a, const TAllocationView& view) {
    const std::string data_dir = with_slash(a.data_dir);
    if (a.steps & kStepRemoveDataFiles) {
        show_status(view, "Removing Data Files");
        remove_archive_files(data_dir, true);
        a.steps &= ~kStepRemoveDataFiles;
    }
    if (a.steps & kStepRemoveIndexFiles) {
        show_status(view, "Removing Index Files");
        remove_archive_files(a.index_dir, false);
        a.steps &= ~kStepRemoveIndexFiles;
    }
    if (a.steps & kStepDetermineSize) {
        show_status(view, "Determining Data File Size and Count");
        const TAllocationPlan p = plan_data_files(a.requested);
        a.file_size = p.file_size;
        a.file_count = p.file_count;
        platform::make_dirs(without_slash(a.index_dir));
        a.next_number = 1;
        a.steps &= ~kStepDetermineSize;
    }
    if (a.steps & kStepCreateFiles) {
        show_status(view, "Allocating Data Files");
        if (view.progress) view.progress(0);
        int shown = 0;
        while (a.next_number < kHighestEmptyFileNumber && a.next_number <= a.file_count) {
            const std::string name = empty_file_name(a.next_number);
            const std::string path = data_dir + name;
            // Whatever has the name goes first; a link is never followed.
            ::unlink(path.c_str());
            int fd =
                ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            int err = fd < 0 ? errno : 0;
            // Really allocated, not sparse: a flush can never run out of space.
            if (fd >= 0) {
                // posix_fallocate returns its error and does not set errno.
                err = ::posix_fallocate(fd, 0, off_t(a.file_size));
                ::close(fd);
                // A file that is not fully allocated must not remain under an empty file's name.
                if (err != 0) ::unlink(path.c_str());
            }
            if (err != 0) {
                a.failed = true;
                a.error = "Could not allocate " + path + ": " + std::strerror(err);
                break;
            }
            ++a.created;
            ++a.next_number;
            // next_number is already one ahead, so a single file gives 200, which is why the
            // report is capped at 100.
            const int percent =
                int(uint64_t(a.next_number) * 100 / std::max<uint32_t>(a.file_count, 1));
            if (percent != shown) {
                shown = percent;
                if (view.progress) view.progress(std::min(percent, 100));
            }
        }
        // Cleared after a failure too; a.failed carries the outcome.
        a.steps &= ~kStepCreateFiles;
    }
    if (a.failed) {
        show_status(view, "Allocation failed after " + std::to_string(a.created) + " of " +
                              std::to_string(a.file_count) + " files. " + a.error);
        return false;
    }
    show_status(view, "Empty Data Files allocated");
    return true;
}

} // namespace mirva2
