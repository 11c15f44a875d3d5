// A program directory of its own per test, a fresh viewer state pointing at
// it, and the lines the viewer logged.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tessival/data/tessglobals.h"

namespace shelltest {

namespace fs = std::filesystem;

// Gives a shell test a scratch directory under the system's temporary folder, made by the
// constructor and deleted by the destructor, and a viewer state whose base directory it is. The
// directory's name joins the process number and the running test's name, so it can be built only
// while a test runs. Copying is barred, since two owners would delete the same tree.
class TProgramDir {
  public:
    TProgramDir() {
        path_ = (fs::temp_directory_path() /
                 ("tessshell-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                    .string();
        // Clears what an earlier run with the same process number and test name may have left.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TProgramDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TProgramDir(const TProgramDir&) = delete;
    TProgramDir& operator=(const TProgramDir&) = delete;
    const std::string& path() const { return path_; }
    std::string sub(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& text) const {
        fs::create_directories(fs::path(sub(name)).parent_path());
        std::ofstream(sub(name), std::ios::binary) << text;
    }
    std::string read(const std::string& name) const { return read_file(sub(name)); }
    static std::string read_file(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

  private:
    std::string path_;
};

struct TShellFixture {
    // Declared before g, so the directory exists before the state points at it and is removed
    // after the state is gone.
    TProgramDir dir;
    tess::TViewerGlobals g;
    std::vector<std::string> log;
    TShellFixture() {
        g.base_dir = dir.path();
        g.on_log_line = [this](const std::string& s) { log.push_back(s); };
        g.pump_slice.set_interval_ms(0);
    }
};

} // namespace shelltest
