// A temporary program directory per test, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class TempProgramDir {
  public:
    TempProgramDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "brxshell.XXXXXX").string();
        // mkdtemp replaces the six X's in the buffer itself, so tmpl has to be a writable string.
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempProgramDir() {
        // The error_code overload reports a failed removal in ec, so nothing is thrown out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string sub(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& text) const {
        // A name may hold a subdirectory, as AAA/station.ini does, and ofstream does not create
        // directories.
        std::filesystem::create_directories(std::filesystem::path(sub(name)).parent_path());
        std::ofstream(sub(name), std::ios::binary) << text;
    }
    std::string read(const std::string& name) const {
        std::ifstream f(sub(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

  private:
    std::string path_;
};
