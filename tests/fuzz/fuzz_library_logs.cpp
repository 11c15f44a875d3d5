// Delete Old Files over a library's numbered log files of any content and
// length: the run never deletes or renames anything but those logs, every
// log it keeps is still there under a number from 1, and none is lost.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "tessival/data/eraseold.h"
#include "tests/fuzz/fuzz_tempdir.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 65536) return 0;
    const std::string dir = fuzz_temp_dir() + "logs/";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The first byte picks the number the input's log gets, the second the days.
    const int number = 1 + data[0] % 99;
    const int days = data[1] % 4;
    const std::string name = "MSGLOG" + std::to_string(number);
    std::ofstream(dir + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data + 2), std::streamsize(size - 2));
    std::ofstream(dir + "OTHER") << "x";
    tess::TEraseRequest r;
    r.data_dir = fuzz_temp_dir() + "none/";
    r.logs_dir = dir;
    r.log_days = days;
    r.now.year = 2024;
    r.now.month = 3;
    r.now.day = 10;
    const tess::TEraseReport rep = tess::erase_old_files(r);
    if (!fs::exists(dir + "OTHER") || rep.log_files > 1) __builtin_trap();
    // Kept means renumbered to 1; deleted means gone.
    const bool kept = fs::exists(dir + "MSGLOG1");
    if (kept == (rep.log_files == 1)) __builtin_trap();
    if (number != 1 && fs::exists(dir + name)) __builtin_trap();
    return 0;
}
