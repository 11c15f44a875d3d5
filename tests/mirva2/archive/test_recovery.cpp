// What an interrupted run leaves, and the station's next start repairing it:
// a table of the states a crash can leave in the files (each made by hand on
// an archive the writer wrote), and a reader on another thread that must
// never see an index entry ahead of its record while the writer runs.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "common/byteorder.h"
#include "tests/mirva2/archive/archcheck.h"
#include "tests/mirva2/archive/archfixture.h"
#include "tests/mirva2/archive/archrecords.h"

using namespace mirva2;
using lib610::TRecordAction;
using lib610::TRecordKind;

namespace {

constexpr double T0 = 800000000.0;
const TTestStream kH{"10", "HHZ", 0, 100, TRecordKind::data};

std::vector<uint8_t> h_record(uint32_t k, std::vector<std::pair<uint16_t, double>> b = {}) {
    TTestRecord r;
    r.sequence = k + 1;
    r.location = kH.location;
    r.channel = kH.channel;
    r.rate = 100;
    r.start = T0 + 0.5 * k;
    r.stream = 3;
    r.first_sample = uint64_t(k) * 50;
    r.sample_count = 50;
    r.blockettes = std::move(b);
    return make_archive_record(r);
}

void append(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> entry(int32_t a, int32_t b) {
    std::vector<uint8_t> e(8);
    put_le32(&e[0], uint32_t(a));
    put_le32(&e[4], uint32_t(b));
    return e;
}

void write_at(const std::string& path, size_t offset, const std::vector<uint8_t>& bytes) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace

TEST(ArchiveRecovery, StatesACrashCanLeaveAreRepairedAtStart) {
    struct Case {
        const char* what;
        std::function<void(TArchiveFixture&)> damage;
        std::string di2;               // DI000210.HHZ afterwards
        std::string ei2;               // EI000210.HHZ afterwards
        std::string mi;                // MI000110.HHZ afterwards
        std::vector<std::string> data; // data directory afterwards
        std::vector<std::string> reports;
        uint32_t total = 4; // empty and data files afterwards
    };
    const std::string di2 = "800000002,800000002 800000002,800000003";
    const std::string ei2 = "800000003,1";
    const std::string mi = "100,1 800000000,0 800000002,0";
    const std::vector<std::string> files = {"DT000110.HHZ", "DT000210.HHZ", "EF000003", "EF000004"};
    const Case cases[] = {
        {"nothing happened", [](TArchiveFixture&) {}, di2, ei2, mi, files, {}},
        {"a torn DI entry",
         [](TArchiveFixture& f) {
             append(f.index_dir() + "DI000210.HHZ", {1, 2, 3});
         },
         di2,
         ei2,
         mi,
         files,
         {}},
        {"a torn entry in an older file's index",
         [](TArchiveFixture& f) {
             append(f.index_dir() + "DI000110.HHZ", {1, 2, 3, 4, 5});
         },
         di2,
         ei2,
         mi,
         files,
         {}},
        {"a DI entry whose record never reached the data file",
         [](TArchiveFixture& f) {
             append(f.index_dir() + "DI000210.HHZ", entry(800000003, 800000004));
         },
         di2,
         ei2,
         mi,
         files,
         {}},
        {"a DI entry over a record of another time",
         [](TArchiveFixture& f) {
             write_at(f.data_dir() + "DT000210.HHZ", 2 * 4096, h_record(40));
             append(f.index_dir() + "DI000210.HHZ", entry(800000003, 800000004));
         },
         di2,
         ei2,
         mi,
         files,
         {}},
        {"EI entries past the indexed records, and a torn one",
         [](TArchiveFixture& f) {
             append(f.index_dir() + "EI000210.HHZ", entry(800000004, 2));
             append(f.index_dir() + "EI000210.HHZ", {9, 9});
         },
         di2,
         ei2,
         mi,
         files,
         {}},
        {"an empty file taken but not yet in the MI file",
         [](TArchiveFixture& f) {
             std::filesystem::rename(f.data_dir() + "EF000004", f.data_dir() + "DT000310.HHZ");
         },
         di2,
         ei2,
         mi,
         {"DT000110.HHZ", "DT000210.HHZ", "EF000003", "EF000004"},
         {}},
        {"a torn MI entry",
         [](TArchiveFixture& f) {
             std::filesystem::rename(f.data_dir() + "EF000004", f.data_dir() + "DT000310.HHZ");
             append(f.index_dir() + "MI000110.HHZ", {0x11, 0x22, 0x33, 0x44});
         },
         di2,
         ei2,
         mi,
         {"DT000110.HHZ", "DT000210.HHZ", "EF000003", "EF000004"},
         {}},
        {"an MI entry whose data file is gone",
         [](TArchiveFixture& f) { std::filesystem::remove(f.data_dir() + "DT000110.HHZ"); },
         di2,
         ei2,
         "100,1 -1,0 800000002,0",
         {"DT000210.HHZ", "EF000003", "EF000004"},
         {"Warning: DT000110.HHZ Doesn't Exist, marking as deleted"},
         3},
        {"a file marked deleted in the MI file but not yet given back",
         [](TArchiveFixture& f) { write_at(f.index_dir() + "MI000110.HHZ", 8, entry(-1, 0)); },
         di2,
         ei2,
         "100,1 -1,0 800000002,0",
         {"DT000210.HHZ", "EF000003", "EF000004", "EF000005"},
         {}},
        {"a data file renamed behind the writer's back",
         [](TArchiveFixture& f) {
             std::filesystem::rename(f.data_dir() + "DT000110.HHZ", f.data_dir() + "EF000005");
         },
         di2,
         ei2,
         "100,1 -1,0 800000002,0",
         {"DT000210.HHZ", "EF000003", "EF000004", "EF000005"},
         {"Warning: DT000110.HHZ Doesn't Exist, marking as deleted"}},
        {"a stream whose MI file has no header yet",
         [](TArchiveFixture& f) {
             std::filesystem::rename(f.data_dir() + "EF000004", f.data_dir() + "DT0001__.LHZ");
             append(f.index_dir() + "MI0001__.LHZ", {1, 0, 0});
         },
         di2,
         ei2,
         mi,
         {"DT000110.HHZ", "DT000210.HHZ", "EF000003", "EF000004"},
         {}},
        {"index files no MI entry names",
         [](TArchiveFixture& f) {
             append(f.index_dir() + "DI000910.HHZ", entry(1, 1));
             append(f.index_dir() + "CI0001__.LHZ", entry(1, 0));
         },
         di2,
         ei2,
         mi,
         files,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TArchiveFixture f(4);
        f.make_empty_files(4);
        f.start();
        f.query(kH);
        for (uint32_t k = 0; k < 6; ++k)
            f.send(kH, TRecordAction::archive_new,
                   h_record(k, k == 5 ? std::vector<std::pair<uint16_t, double>>{{200, T0 + 2.9}}
                                      : std::vector<std::pair<uint16_t, double>>{}),
                   T0 + 0.5 * k);
        f.stop();
        c.damage(f);
        f.reports.clear();
        f.start();
        EXPECT_EQ(entries_text(f.index_file("DI000210.HHZ")), c.di2);
        EXPECT_EQ(entries_text(f.index_file("EI000210.HHZ")), c.ei2);
        EXPECT_EQ(entries_text(f.index_file("MI000110.HHZ")), c.mi);
        EXPECT_EQ(f.data_names(), c.data);
        EXPECT_EQ(f.reports, c.reports);
        EXPECT_EQ(f.st->total_files, c.total); // no space lost
        const TArchiveCheck check =
            check_archive(f.data_dir(), f.index_dir(), f.settings.file_size);
        EXPECT_EQ(check.violations, std::vector<std::string>{});
        // The stream resumes after its last whole record and goes on from there.
        std::vector<uint8_t> answer;
        EXPECT_EQ(f.query(kH, &answer), TRecordAction::resume_answer);
        EXPECT_EQ(answer, h_record(5, {{200, T0 + 2.9}}));
        f.send(kH, TRecordAction::archive_new, h_record(6), T0 + 3);
        f.flush();
        EXPECT_EQ(entries_text(f.index_file("DI000210.HHZ")), c.di2 + " 800000003,800000004");
    }
}

// A reader on another thread, taking the archive lock as the web server does,
// never finds an index entry whose record is not in its data file.
TEST(ArchiveRecovery, AReaderUnderTheArchiveLockSeesOnlyWholeRecords) {
    TArchiveFixture f(8, 20);
    f.make_empty_files(40);
    f.start();
    f.query(kH);
    std::atomic<bool> done{false};
    std::atomic<int> checks{0};
    std::vector<std::string> problems;
    std::thread reader([&] {
        while (!done.load()) {
            {
                std::lock_guard<TFilesLock> g(f.st->files_lock);
                const TArchiveCheck c =
                    check_archive(f.data_dir(), f.index_dir(), f.settings.file_size);
                if (!c.violations.empty() && problems.empty()) problems = c.violations;
                ++checks;
            }
            std::this_thread::yield();
        }
    });
    std::thread ui([&] {
        for (int i = 0; i < 40 && !done.load(); ++i) {
            f.flush(true);
            std::this_thread::yield();
        }
    });
    for (uint32_t k = 0; k < 200; ++k) {
        f.send(kH, TRecordAction::archive_new, h_record(k), T0 + 0.5 * k);
        if (k % 25 == 24) {
            std::lock_guard<std::recursive_mutex> g(f.station_lock);
            f.st->slots[32].reserve = f.settings.file_size * 3;
            recycle_oldest_file(*f.st);
        }
    }
    ui.join();
    f.flush();
    done = true;
    reader.join();
    EXPECT_GT(checks.load(), 0);
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_FALSE(f.report_under_files_lock);
    EXPECT_TRUE(f.reports.empty());
    const TArchiveCheck c = check_archive(f.data_dir(), f.index_dir(), f.settings.file_size);
    EXPECT_EQ(c.violations, std::vector<std::string>{});
    EXPECT_EQ(c.empty_files + c.data_files, 40u);
    // Recycling took the oldest files; what is left runs without a gap to the last record.
    const auto& recs = c.records.at("10.HHZ");
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs.back().entry.first, 800000100);
    for (size_t i = 1; i < recs.size(); ++i)
        EXPECT_NEAR(recs[i].start - recs[i - 1].start, 0.5, 1e-6) << i;
}

// A run that ended just after it took a new data file (in the MI file, nothing
// indexed yet): the resume query answers with the last record of the file
// before, and the taken file is used for the records that follow.
TEST(ArchiveRecovery, ResumeAfterAFileWasTakenButNothingIndexed) {
    TArchiveFixture f(4);
    f.make_empty_files(4);
    f.start();
    f.query(kH);
    for (uint32_t k = 0; k < 4; ++k)
        f.send(kH, TRecordAction::archive_new, h_record(k), T0 + 0.5 * k);
    f.stop();
    std::filesystem::rename(f.data_dir() + "EF000004", f.data_dir() + "DT000210.HHZ");
    append(f.index_dir() + "MI000110.HHZ", entry(800000002, 0));
    f.start();
    std::vector<uint8_t> answer;
    EXPECT_EQ(f.query(kH, &answer), TRecordAction::resume_answer);
    EXPECT_EQ(answer, h_record(3));
    f.send(kH, TRecordAction::archive_new, h_record(4), T0 + 2);
    f.flush();
    EXPECT_EQ(entries_text(f.index_file("DI000210.HHZ")), "800000002,800000002");
    EXPECT_EQ(f.data_names(),
              (std::vector<std::string>{"DT000110.HHZ", "DT000210.HHZ", "EF000002", "EF000003"}));
    EXPECT_EQ(entries_text(f.index_file("MI000110.HHZ")), "100,1 800000000,0 800000002,0");
}

// An MI file with a tail of zeros (entries that name data files never there)
// gets one warning at start, with the count, however long the tail; a single
// missing file keeps its own warning. Every such entry is marked deleted.
TEST(ArchiveRecovery, AnMiFileWithATailOfZerosIsReportedOnce) {
    const struct Case {
        uint32_t zero_entries;
        std::vector<std::string> reports;
    } cases[] = {
        {0, {}},
        {1, {"Warning: DT000310.HHZ Doesn't Exist, marking as deleted"}},
        {2, {"Warning: MI000110.HHZ names 2 data files that Don't Exist, marking them as deleted"}},
        {5000,
         {"Warning: MI000110.HHZ names 5000 data files that Don't Exist, marking them as "
          "deleted"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zero_entries);
        TArchiveFixture f(4);
        f.make_empty_files(4);
        f.start();
        f.query(kH);
        for (uint32_t k = 0; k < 6; ++k)
            f.send(kH, TRecordAction::archive_new, h_record(k), T0 + 0.5 * k);
        f.stop();
        append(f.index_dir() + "MI000110.HHZ", std::vector<uint8_t>(8 * c.zero_entries, 0));
        f.reports.clear();
        f.start();
        EXPECT_EQ(f.reports, c.reports);
        std::string mi = "100,1 800000000,0 800000002,0";
        for (uint32_t k = 0; k < c.zero_entries; ++k)
            mi += " -1,0";
        EXPECT_EQ(entries_text(f.index_file("MI000110.HHZ")), mi);
        EXPECT_EQ(f.data_names(), (std::vector<std::string>{"DT000110.HHZ", "DT000210.HHZ",
                                                            "EF000003", "EF000004"}));
    }
}

// Peak resident memory of the process so far, in bytes.
static uint64_t peak_memory() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return uint64_t(u.ru_maxrss) * 1024;
}

// A data index grown (sparse) to 256 MB is damaged, not data: the start-up
// repair reads it in blocks, never whole, no further than its data file can
// justify, and cuts it back to the entries whose records are there.
TEST(ArchiveRecovery, AnIndexOfAnyLengthIsReadInBlocks) {
    TArchiveFixture f(4);
    f.make_empty_files(4);
    f.start();
    f.query(kH);
    for (uint32_t k = 0; k < 6; ++k)
        f.send(kH, TRecordAction::archive_new, h_record(k), T0 + 0.5 * k);
    f.stop();
    const std::string di = f.index_dir() + "DI000210.HHZ";
    std::filesystem::resize_file(di, uintmax_t(256) << 20);
    const uint64_t before = peak_memory();
    f.reports.clear();
    f.start();
    EXPECT_LT(peak_memory() - before, uint64_t(32) << 20);
    EXPECT_EQ(std::filesystem::file_size(di), 16u);
    EXPECT_EQ(entries_text(f.index_file("DI000210.HHZ")),
              "800000002,800000002 800000002,800000003");
    EXPECT_EQ(f.reports, std::vector<std::string>{});
}
