// INI files with the semantics the Windows programs relied on: section and key
// names match without regard to case; a missing file or key reads as the
// caller's default and a read never creates the file; writing one key
// rewrites only that key and keeps every other section, key, comment, order and
// line end; erasing a section removes only it. Every write re-reads the file,
// so keys another program wrote meanwhile survive, and replaces it atomically
// (write_file_atomic) under an advisory lock on its directory.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/atomicfile.h"

namespace platform {

class TIniFile {
  public:
    // `create_mode` is used when a write creates the file (0600 for files
    // holding secrets); an existing file keeps its mode.
    explicit TIniFile(std::string path, mode_t create_mode = 0644);

    const std::string& file_name() const { return path_; }

    std::string read_string(const std::string& section, const std::string& key,
                            const std::string& def) const;
    // Decimal, or hexadecimal as "$1F" or "0x1F"; anything else gives `def`.
    long read_integer(const std::string& section, const std::string& key, long def) const;
    // Any non-zero integer reads as true.
    bool read_bool(const std::string& section, const std::string& key, bool def) const;

    bool section_exists(const std::string& section) const;
    bool value_exists(const std::string& section, const std::string& key) const;
    std::vector<std::string> read_section_keys(const std::string& section) const;
    std::vector<std::string> read_sections() const;

    // Each write returns false (and leaves the file as it was) on failure.
    bool write_string(const std::string& section, const std::string& key, const std::string& value);
    bool write_integer(const std::string& section, const std::string& key, long value);
    bool write_bool(const std::string& section, const std::string& key, bool value);
    bool erase_section(const std::string& section);
    bool delete_key(const std::string& section, const std::string& key);

  private:
    std::string path_;
    mode_t create_mode_;
};

// Integers as the settings files have always held them: decimal, or
// hexadecimal as "$1F" or "0x1F"; anything else gives the default.
long str_to_int_def(const std::string& text, long def);

} // namespace platform
