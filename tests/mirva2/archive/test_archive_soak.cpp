// Crash safety: a child process writes an archive (records, flushes,
// recycling) and is killed with SIGKILL at a random point after a random
// number of its flushes; the archive is then started again as a station
// starts, and must hold: index files of whole entries, every MI entry with its
// data file, every DI entry's record present and decodable with the samples it
// must hold, event entries pointing at indexed records, no space lost, no
// record missing between a stream's oldest and newest, and everything the
// child had flushed before the kill still there. The next child resumes from
// the writer's answers. MIRVA2_SOAK_KILLS sets the number of kills (20).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "tests/mirva2/archive/archcheck.h"
#include "tests/mirva2/archive/archfixture.h"
#include "tests/mirva2/archive/archrecords.h"
#include "tests/mirva2/archive/soak_streams.h"

using namespace mirva2;

namespace {

std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream f(path);
    std::vector<std::string> v;
    std::string line;
    while (std::getline(f, line))
        if (!f.eof()) v.push_back(line); // a line still being written is not counted
    return v;
}

size_t count_flushes(const std::vector<std::string>& lines) {
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.rfind("F ", 0) == 0; }));
}

// The child's log, waited on flush by flush: it only grows, so a count once
// reached stays reached.
size_t wait_for_flushes(const std::string& path, size_t count, pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        const size_t n = count_flushes(read_lines(path));
        if (n >= count) return n;
        int status;
        if (::waitpid(child, &status, WNOHANG) == child) return n; // it ended by itself
        if (std::chrono::steady_clock::now() > deadline) return n;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct TFlushed {
    int64_t record = -1;
    int version = 0;
};

// The last "F" line: per stream the record (and version) handed over before that flush.
std::vector<TFlushed> last_flushed(const std::vector<std::string>& lines) {
    std::vector<TFlushed> v(soak_streams().size());
    for (const std::string& line : lines) {
        if (line.rfind("F ", 0) != 0) continue;
        std::istringstream in(line.substr(2));
        for (TFlushed& f : v) {
            std::string item;
            in >> item;
            const size_t colon = item.find(':');
            f.record = std::stoll(item.substr(0, colon));
            f.version = std::stoi(item.substr(colon + 1));
        }
    }
    return v;
}

} // namespace

TEST(ArchiveSoak, KilledWhileWritingTheArchiveStaysWhole) {
    const char* env = std::getenv("MIRVA2_SOAK_KILLS");
    const int kills = env ? std::max(1, std::atoi(env)) : 20;
    TArchiveFixture f(kSoakRecordsPerFile, 10);
    f.make_empty_files(kSoakEmptyFiles);
    const std::string log = f.tmp.path + "child.log";
    std::mt19937 rng(20240611);
    int flushes_seen = 0;
    for (int run = 0; run < kills; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::vector<std::string> before = read_lines(log);
        const size_t lines_before = before.size();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const std::string seed = std::to_string(run + 1);
            ::execl(MIRVA2_SOAK_CHILD, MIRVA2_SOAK_CHILD, f.tmp.path.c_str(), log.c_str(),
                    seed.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Let it start and flush a few times, then kill it somewhere in what
        // follows (mostly inside a flush: that is where its time goes).
        const size_t want = count_flushes(before) + 1 + rng() % 6;
        const size_t got = wait_for_flushes(log, want, child);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child ended by itself: " << status << ", flushes " << got;
        const std::vector<std::string> lines = read_lines(log);
        for (size_t i = lines_before; i < lines.size(); ++i) {
            EXPECT_NE(lines[i].rfind("R ", 0), 0u) << lines[i]; // the writer reported nothing
            if (lines[i].rfind("R ", 0) == 0)                   // what the child did just before
                for (size_t j = std::max(lines_before, i - 12); j < i; ++j)
                    std::printf("  %s\n", lines[j].c_str());
            if (lines[i].rfind("F ", 0) == 0) ++flushes_seen;
        }

        // Started again as a station starts: repaired, counted, then checked.
        f.start();
        EXPECT_EQ(f.st->total_files, kSoakEmptyFiles);
        EXPECT_EQ(f.reports, std::vector<std::string>{});
        f.reports.clear();
        const TArchiveCheck c = check_archive(f.data_dir(), f.index_dir(), f.settings.file_size);
        EXPECT_EQ(c.violations, std::vector<std::string>{});
        EXPECT_EQ(c.empty_files + c.data_files, kSoakEmptyFiles);
        const std::vector<TFlushed> flushed = last_flushed(lines);
        for (size_t i = 0; i < soak_streams().size(); ++i) {
            const TSoakStream& s = soak_streams()[i];
            const std::string name = build_stream_name(s.stream.location, s.stream.channel);
            SCOPED_TRACE(name);
            const auto it = c.records.find(name);
            if (flushed[i].record < 0) continue; // nothing of it flushed yet
            ASSERT_TRUE(it != c.records.end());
            const auto& recs = it->second;
            int64_t k_prev = -1;
            for (const TStoredRecord& r : recs) {
                const int64_t k = soak_record_index(s, r.start);
                EXPECT_NEAR(r.start, kSoakT0 + double(k) * s.duration(), 1e-4);
                if (k_prev >= 0) {
                    EXPECT_EQ(k, k_prev + 1) << "a record missing or doubled";
                }
                k_prev = k;
                // The samples it must hold: a whole record, or for a record
                // delivered in versions one of its versions.
                const std::vector<int32_t> all =
                    test_samples(s.id, uint64_t(k) * uint64_t(s.per), size_t(s.per));
                const bool whole = r.samples == all;
                const bool part = s.updated && !r.samples.empty() &&
                                  r.samples.size() % (s.per / 3) == 0 &&
                                  std::equal(r.samples.begin(), r.samples.end(), all.begin());
                EXPECT_TRUE(whole || part)
                    << "record " << k << " " << r.samples.size() << " samples";
            }
            // Nothing flushed before the kill is lost.
            ASSERT_FALSE(recs.empty());
            const TStoredRecord& newest = recs.back();
            const int64_t k_new = soak_record_index(s, newest.start);
            EXPECT_GE(k_new, flushed[i].record);
            if (k_new == flushed[i].record && s.updated) {
                EXPECT_GE(int(newest.samples.size()), s.per * flushed[i].version / 3);
            }
        }
        f.stop();
    }
    // The soak has been writing and flushing, not idling.
    EXPECT_GT(flushes_seen, kills);
}
