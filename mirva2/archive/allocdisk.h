// Disk allocation of a station's archive: erases the station's archive
// files, chooses a data file size that divides the requested space into 500
// to 9,500 files where it can, and creates that many empty files, really
// allocated, so that the archive never grows on disk while it runs. The
// allocation window ("Disk Allocation") is a thin view over TAllocationView.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace mirva2 {

struct TAllocationPlan {
    uint32_t file_size = 0;  // bytes per data file
    uint32_t file_count = 0; // empty files to create
};

// The size and count rule for a requested space in bytes: 16 MiB files; from
// 20,000,000 bytes on, the size is halved while the space makes fewer than
// 500 files (rounded to the nearest whole number), then doubled while it
// makes more than 9,500.
TAllocationPlan plan_data_files(float requested_bytes);

// What the "Allocate Disk" button decides before it allocates.
enum class TAllocationCheck {
    allocate,           // go ahead
    confirm,            // a total is allocated already: ask before erasing it
    exceeds_free_space, // "Requested Size exceeds free disk space"
};
// `free_megabytes` is the free space of the file system that holds the data
// directory (free_megabytes_for).
TAllocationCheck check_disk_request(int64_t requested_mb, int64_t allocated_mb,
                                    int64_t free_megabytes);
// Whole free megabytes of the file system of `dir` (or of its nearest
// existing parent, when it does not exist yet); -1 when unknown.
int64_t free_megabytes_for(const std::string& dir);

// Removes the archive's own files from a data directory (EF and DT files) or
// an index directory (DI, EI, CI, MI files and the data map); every other file
// stays. Returns how many were removed.
int remove_archive_files(const std::string& dir, bool data_directory);

// Step flags of an allocation.
enum : uint32_t {
    kStepRemoveDataFiles = 1,
    kStepRemoveIndexFiles = 2,
    kStepDetermineSize = 4,
    kStepCreateFiles = 8,
};

constexpr uint32_t kHighestEmptyFileNumber = 9999999;

// The allocation's state (one per parameters dialog).
struct TDiskAllocation {
    std::string data_dir;  // ending in "/"
    std::string index_dir; // ending in "/"
    float requested = 0;   // bytes
    uint32_t steps = 0;
    uint32_t file_size = 0;
    uint32_t file_count = 0;
    uint32_t next_number = 1;
    uint32_t created = 0; // empty files created by this allocation
    bool failed = false;  // a file could not be created or allocated
    std::string error;    // why, when failed
};

// The allocation window: its status line and its progress bar (0..100, only
// when the whole percentage changes).
struct TAllocationView {
    std::function<void(const std::string& status)> status;
    std::function<void(int percent)> progress;
};

// Sets the requested space (megabytes x 1,048,576) and all four steps, and
// runs them. True when every file was created.
bool start_disk_allocation(TDiskAllocation& a, uint32_t megabytes, const TAllocationView& view);
// Runs the steps whose flags are set, clearing each when done. The status
// ends as "Empty Data Files allocated", or as a failure that names the file
// and the reason (the files made so far stay).
bool allocate_data_files(TDiskAllocation& a, const TAllocationView& view);

} // namespace mirva2
