// A directory of the fuzz process's own for the targets that read files,
// in memory where the machine has /dev/shm, removed when the process ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

class FuzzTempDir {
  public:
    FuzzTempDir() {
        std::string tmpl =
            std::string(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") +
            "/v610-fuzz-XXXXXX";
        path_ = ::mkdtemp(tmpl.data()) ? tmpl + "/" : std::string("/tmp/");
    }
    ~FuzzTempDir() {
        std::error_code ec;
        if (path_ != "/tmp/") std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

inline const std::string& fuzz_temp_dir() {
    static const FuzzTempDir dir;
    return dir.path();
}
