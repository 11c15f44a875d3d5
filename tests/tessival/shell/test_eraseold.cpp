// Delete Old Files on a library laid out as a station writes it, at a fixed
// local time: 2024-03-10 14:30.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tessival/data/eraseold.h"

using namespace tess;
namespace fs = std::filesystem;

namespace {

// Runs erase_old_files on a throwaway library in the temp folder and checks which folders, hour
// files and logs survive, and what the report counts. The tests fill DATA and LOGS through file()
// and log(), pass the limits through request(), then compare names() with the expected set. The
// request carries its own clock, so results do not depend on the day of the run. The root is named
// by process id, so two Library objects alive at once in one process would wipe each other's
// files.
struct Library {
    fs::path root = fs::temp_directory_path() / ("tess_erase_" + std::to_string(getpid()));
    Library() {
        fs::remove_all(root);
        fs::create_directories(root / "DATA");
        fs::create_directories(root / "LOGS");
    }
    ~Library() { fs::remove_all(root); }
    void file(const fs::path& p, size_t size) {
        fs::create_directories((root / p).parent_path());
        std::ofstream(root / p, std::ios::binary) << std::string(size, 'x');
    }
    // A log of `records` records whose last one starts on that day of 2024.
    void log(const std::string& name, int record_length, int records, int day_of_year) {
        // Zeros everywhere but the start time, 20 bytes into the last record: with 256-byte
        // records and 3 of them that is 256 * 2 + 20 = 532. `records` must be at least 1, or the
        // offset goes negative.
        std::string bytes(size_t(record_length * records), '\0');
        TBtime t;
        t.year = 2024;
        t.day_of_year = uint16_t(day_of_year);
        store_btime(reinterpret_cast<uint8_t*>(&bytes[size_t(record_length * (records - 1) + 20)]),
                    t);
        // The temporary stream closes at the end of the statement, so the file is complete on disk
        // before erase_old_files looks at it.
        std::ofstream(root / "LOGS" / name, std::ios::binary) << bytes;
    }
    std::set<std::string> names(const fs::path& dir) const {
        // A set, because directory_iterator gives entries in no fixed order.
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(root / dir))
            out.insert(e.path().filename().string());
        return out;
    }
    TEraseRequest request(int data_days, int log_days) const {
        TEraseRequest r;
        r.data_dir = (root / "DATA").string() + "/";
        r.logs_dir = (root / "LOGS").string() + "/";
        r.data_days = data_days;
        r.log_days = log_days;
        r.now.year = 2024;
        r.now.month = 3;
        r.now.day = 10;
        r.now.hour = 14;
        r.now.minute = 30;
        return r;
    }
};

} // namespace

TEST(DeleteOldFiles, DayFoldersAndTheBoundaryDaysHours) {
    Library lib;
    // Two days before 10 March 14:30 is 8 March 14:30. So 6 and 7 March go as whole folders, 8
    // March is judged hour by hour, and 9 and 10 March stay.
    for (const char* day : {"D240306", "D240307", "D240308", "D240309", "D240310"})
        for (const char* f :
             {"C38A0000.BHZ", "C38D0000.BHZ", "C38E0000.BHZ", "C38F0000.BHZ", "C38N0000.BHZ"})
            lib.file(fs::path("DATA") / day / f, 1024);
    lib.file("DATA/D24013/C38A0000.BHZ", 10);
    lib.file("DATA/DATAX01/C38A0000.BHZ", 10);
    lib.file("DATA/D241399/C38A0000.BHZ", 10); // no such month
    // The link's name is a valid date far older than the limit, so by name alone it would go; both
    // the link and the five files behind it must survive.
    fs::create_directory_symlink(lib.root / "DATA" / "D240309", lib.root / "DATA" / "D240101");
    const TEraseReport r = erase_old_files(lib.request(2, 30));
    EXPECT_EQ(lib.names("DATA"), (std::set<std::string>{"D240308", "D240309", "D240310", "D24013",
                                                        "DATAX01", "D241399", "D240101"}));
    // Hours 10 (A), 13 (D) and 14 (E, whose 14:00 is before 14:30) go; 15 and 23 stay.
    EXPECT_EQ(lib.names("DATA/D240308"), (std::set<std::string>{"C38F0000.BHZ", "C38N0000.BHZ"}));
    EXPECT_EQ(lib.names("DATA/D240309").size(), 5u) << "a link is not followed";
    EXPECT_EQ(r.folders, 2);
    // Five files in each of the two removed folders plus three hours of 8 March: 5 + 5 + 3 = 13,
    // at 1024 bytes apiece.
    EXPECT_EQ(r.data_files, 13);
    EXPECT_EQ(r.bytes, 13u * 1024);
    EXPECT_EQ(r.summary(), "2 Directories, 13 Data Files, and 0 Log Files Deleted, 13KB Total");
}

TEST(DeleteOldFiles, AllDeletesEveryDayFolderOfAValidDate) {
    Library lib;
    lib.file("DATA/D240310/C38A0000.BHZ", 10);
    lib.file("DATA/D990101/C38A0000.BHZ", 10);
    lib.file("DATA/D24013/C38A0000.BHZ", 10);
    lib.file("DATA/DATAX01/C38A0000.BHZ", 10);
    // A limit of 0 days takes even the folder of the current day. Names that do not parse as a
    // date stay, whatever the limit.
    erase_old_files(lib.request(0, 30));
    EXPECT_EQ(lib.names("DATA"), (std::set<std::string>{"D24013", "DATAX01"}));
}

TEST(DeleteOldFiles, OldLogsGoAndTheRestAreNumberedFromOne) {
    Library lib;
    // Day 70 of 2024 is March 10; 30 days back is day 40.
    const int days[] = {20, 69, 39, 70, 41};
    // Log k + 1 holds k + 1 records, so after renumbering the file size tells which old log now
    // carries a name.
    for (int k = 0; k < 5; ++k)
        lib.log("MSGLOG" + std::to_string(k + 1), 256, k + 1, days[k]);
    lib.log("DETLOG1", 128, 2, 10);
    lib.file("LOGS/CALLOG1", 100); // shorter than a record: waits
    const TEraseReport r = erase_old_files(lib.request(30, 30));
    EXPECT_EQ(lib.names("LOGS"),
              (std::set<std::string>{"MSGLOG1", "MSGLOG2", "MSGLOG3", "CALLOG1"}));
    EXPECT_EQ(fs::file_size(lib.root / "LOGS/MSGLOG1"), 2u * 256) << "old 2";
    EXPECT_EQ(fs::file_size(lib.root / "LOGS/MSGLOG2"), 4u * 256) << "old 4";
    EXPECT_EQ(fs::file_size(lib.root / "LOGS/MSGLOG3"), 5u * 256) << "old 5";
    EXPECT_EQ(r.log_files, 3);
    // MSGLOG1 and MSGLOG3 (days 20 and 39) and DETLOG1 (day 10): 256 + 768 + 256 = 1280 bytes.
    EXPECT_EQ(r.bytes, uint64_t(1 * 256 + 3 * 256 + 2 * 128));
}

TEST(DeleteOldFiles, RenumberingNeverReplacesAFile) {
    Library lib;
    // Dated today, so it is kept, and as the sole TIMLOG file it would be renumbered to 1.
    lib.log("TIMLOG2", 256, 1, 70);
    fs::create_directory(lib.root / "LOGS" / "TIMLOG1"); // not a log, but the name is taken
    erase_old_files(lib.request(30, 30));
    EXPECT_TRUE(fs::is_regular_file(lib.root / "LOGS/TIMLOG2"));
    EXPECT_TRUE(fs::is_directory(lib.root / "LOGS/TIMLOG1"));
}
