// Whole-file replacement for every file the suite rewrites (settings, index
// files, help pages, state files): the new content goes to a hidden temporary
// file in the same directory, is flushed to the disk, renamed over the old
// file, and the directory itself is flushed so the rename survives a power
// cut. A crash at any point leaves the old file or the new one, never a torn
// one. Writers of one path serialise themselves (the INI files by their
// directory lock): the temporary name is fixed per path, so the next write
// replaces what a crashed one left behind.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

// Why a write failed: the errno of the failing step, and whether the
// temporary file had been created (a failure while creating it, or a later
// one while writing, flushing or renaming).
struct TWriteFailure {
    int error = 0;
    bool created = false;
};

// Replaces `path` with `size` bytes at `data`. An existing file's mode is
// kept; a new one gets `create_mode`. False on failure, with the old file
// untouched and the reason in *failure when given.
bool write_file_atomic(const std::string& path, const void* data, size_t size, mode_t create_mode,
                       TWriteFailure* failure = nullptr);
inline bool write_file_atomic(const std::string& path, std::string_view content, mode_t create_mode,
                              TWriteFailure* failure = nullptr) {
    return write_file_atomic(path, content.data(), content.size(), create_mode, failure);
}

// The temporary file write_file_atomic uses for `path`: "." + its name +
// ".tmp" in its directory (hidden, so directory scans pass it over).
std::string atomic_temp_path(const std::string& path);

} // namespace platform
