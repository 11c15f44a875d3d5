// The numpy/scipy reference of the spectra tests: tools/spectra_ref run by the
// system's Python over raw float64 files in a scratch directory.
#pragma once

#include <unistd.h>

#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class SpectraPy {
  public:
    SpectraPy() {
        char tpl[] = "/tmp/v610specXXXXXX";
        if (const char* d = mkdtemp(tpl)) dir_ = d;
    }
    ~SpectraPy() {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    static bool available() {
        return access("/usr/bin/python3", X_OK) == 0 &&
               std::system("/usr/bin/python3 -c 'import numpy, scipy' >/dev/null 2>&1") == 0;
    }
    template <class T> void write(const std::string& name, const std::vector<T>& v) {
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(T)));
    }
    template <class T> std::vector<T> read(const std::string& name) {
        std::ifstream in(path(name), std::ios::binary | std::ios::ate);
        if (!in) return {};
        const auto bytes = size_t(in.tellg());
        std::vector<T> v(bytes / sizeof(T));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size() * sizeof(T)));
        return v;
    }
    // Runs the reference with the arguments (file names are taken inside the
    // scratch directory by the caller through path()).
    bool run(const std::string& args) {
        const std::string cmd =
            std::string("/usr/bin/python3 ") + SPECTRA_REF + " " + args + " 2>" + path("err.txt");
        return std::system(cmd.c_str()) == 0;
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

  private:
    std::string dir_;
};
