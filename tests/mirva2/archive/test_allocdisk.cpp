// The disk allocation: the size and count rule as a table, the checks of the
// "Allocate Disk" button, a real allocation of a small space (really
// allocated, only the archive's files removed), and a failure reported as one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "mirva2/archive/allocdisk.h"
#include "mirva2/archive/archformat.h"
#include "mirva2/archive/files.h"
#include "tests/mirva2/archive/archfixture.h"

using namespace mirva2;

TEST(DiskAllocation, FileSizeAndCountRule) {
    struct Case {
        double megabytes;
        uint32_t size, count;
    };
    const Case cases[] = {
        {32, 65536, 512},                   // 2 files of 16 MiB are too few: halved to 64 KiB
        {64, 131072, 512},                  //
        {1024, 2097152, 512},               //
        {2048, 4194304, 512},               // the parameters dialog's default
        {4096, 8388608, 512},               // 256 < 500 halves once
        {8000, 16777216, 500},              // exactly 500 keeps 16 MiB
        {131072, 16777216, 8192},           // within 500..9,500: 16 MiB
        {148480, 16777216, 9280},           //
        {160000, 33554432, 5000},           // 10,000 files exceed 9,500: doubled
        {262144, 33554432, 8192},           // the dialog's maximum
        {19.0, 16777216, 1},                // below 20,000,000 bytes: 16 MiB, count rounded
        {8.0, 16777216, 0},                 // 0.5 rounds to even: no file
        {20000000.0 / 1048576, 32768, 610}, // 20,000,000 bytes: halved down to 32 KiB
    };
    for (const Case& c : cases) {
        const TAllocationPlan p = plan_data_files(float(c.megabytes * 1048576.0));
        EXPECT_EQ(p.file_size, c.size) << c.megabytes << " MB";
        EXPECT_EQ(p.file_count, c.count) << c.megabytes << " MB";
    }
}

TEST(DiskAllocation, AllocateDiskChecks) {
    struct Case {
        int64_t requested, allocated, free;
        TAllocationCheck result;
    };
    const Case cases[] = {
        {2048, 0, 5000, TAllocationCheck::allocate},
        {2048, 0, 2068, TAllocationCheck::allocate},
        {2048, 0, 2067, TAllocationCheck::exceeds_free_space}, // 20 MB stay free
        {2048, 1024, 1044, TAllocationCheck::confirm},         // the old archive's space counts
        {2048, 1024, 1043, TAllocationCheck::exceeds_free_space},
        {512, 2048, 0, TAllocationCheck::confirm},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_disk_request(c.requested, c.allocated, c.free), c.result)
            << c.requested << " " << c.allocated << " " << c.free;
    // The free space is that of the data directory's file system, also before
    // the directory exists.
    TTempDir t;
    EXPECT_GT(free_megabytes_for(t.path), 0);
    // Other processes write to the same file system meanwhile: the two
    // readings agree only within what they may have written in between.
    const auto not_yet = free_megabytes_for(t.path + "DATA/not/yet");
    const auto existing = free_megabytes_for(t.path);
    EXPECT_GT(not_yet, 0);
    EXPECT_LE(std::llabs(static_cast<long long>(not_yet) - static_cast<long long>(existing)), 256);
}

TEST(DiskAllocation, AllocatesRealFilesAndRemovesOnlyTheArchive) {
    TTempDir t;
    const std::string data = t.path + "DATA/", index = t.path + "IDX/";
    std::filesystem::create_directories(data);
    // An old archive, and files that are not the archive's.
    for (const char* name : {"EF000001", "EF000002", "DT0001__.BHZ"})
        std::ofstream(data + name) << "old";
    std::filesystem::create_directories(index);
    for (const char* name : {"DI0001__.BHZ", "EI0001__.BHZ", "MI0001__.BHZ", "ovtcont.bin"})
        std::ofstream(index + name) << "old";
    std::ofstream(data + "notes.txt") << "keep";
    std::ofstream(index + "DEMO.cn") << "keep";
    std::filesystem::create_directory(data + "DT0002__.BHZ"); // a directory of an archive name
    std::ofstream(t.path + "elsewhere") << "keep";
    std::filesystem::create_symlink(t.path + "elsewhere", data + "EF000009");

    TDiskAllocation a;
    a.data_dir = data;
    a.index_dir = index;
    std::vector<std::string> statuses;
    std::vector<int> progress;
    TAllocationView view{[&](const std::string& s) { statuses.push_back(s); },
                         [&](int p) { progress.push_back(p); }};
    ASSERT_TRUE(start_disk_allocation(a, 32, view));
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"", "Removing Data Files", "Removing Index Files",
                                        "Determining Data File Size and Count",
                                        "Allocating Data Files", "Empty Data Files allocated"}));
    EXPECT_EQ(a.file_size, 65536u);
    EXPECT_EQ(a.file_count, 512u);
    EXPECT_EQ(a.created, 512u);
    EXPECT_EQ(a.steps, 0u);
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Really allocated: the blocks are there, not a sparse file.
    struct stat s;
    ASSERT_EQ(::stat((data + "EF000512").c_str(), &s), 0);
    EXPECT_EQ(s.st_size, 65536);
    EXPECT_GE(int64_t(s.st_blocks) * 512, 65536);
    EXPECT_FALSE(std::filesystem::exists(data + "EF000513"));
    EXPECT_FALSE(std::filesystem::exists(data + "DT0001__.BHZ"));
    for (const char* gone : {"DI0001__.BHZ", "EI0001__.BHZ", "MI0001__.BHZ", "ovtcont.bin"})
        EXPECT_FALSE(std::filesystem::exists(index + gone)) << gone;
    EXPECT_TRUE(std::filesystem::exists(data + "notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(index + "DEMO.cn"));
    EXPECT_TRUE(std::filesystem::is_directory(data + "DT0002__.BHZ"));
    // A link of an empty file's name is replaced, never followed.
    EXPECT_FALSE(std::filesystem::is_symlink(data + "EF000009"));
    EXPECT_EQ(std::filesystem::file_size(data + "EF000009"), 65536u);
    EXPECT_EQ(std::filesystem::file_size(t.path + "elsewhere"), 4u);

    // The writer counts what the allocation made (the link is not an empty file).
    TStationArchive st;
    st.settings.data_dir = data;
    st.settings.index_dir = index;
    st.settings.file_size = a.file_size;
    st.settings.records_per_file = a.file_size / 4096;
    count_archive_files(st);
    EXPECT_EQ(st.free_files, 512u);
    EXPECT_EQ(st.total_files, 512u);
}

TEST(DiskAllocation, AFailedAllocationIsReportedAsAFailure) {
    TTempDir t;
    TDiskAllocation a;
    a.index_dir = t.path + "IDX/";
    std::vector<std::string> statuses;
    TAllocationView view{[&](const std::string& s) { statuses.push_back(s); }, nullptr};

    // No data directory: nothing can be created.
    a.data_dir = t.path + "MISSING/";
    EXPECT_FALSE(start_disk_allocation(a, 32, view));
    EXPECT_TRUE(a.failed);
    EXPECT_EQ(a.created, 0u);
    EXPECT_EQ(statuses.back(), "Allocation failed after 0 of 512 files. Could not allocate " +
                                   a.data_dir + "EF000001: No such file or directory");

    // No room for more than a few files (a file-size limit stands in for a
    // full disk): the files made stay, the one that failed does not.
    a.data_dir = t.path + "DATA/";
    std::filesystem::create_directories(a.data_dir);
    rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    rlimit small = old;
    small.rlim_cur = 65535; // below one file of 64 KiB
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool ok = start_disk_allocation(a, 32, view);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(a.created, 0u);
    EXPECT_NE(statuses.back().find("Allocation failed after 0 of 512 files"), std::string::npos)
        << statuses.back();
    EXPECT_FALSE(std::filesystem::exists(a.data_dir + "EF000001"));
}
