// The station's packet journal: what a run leaves is read back whole entries
// at a time, it is cut back to the packets the archive may still need, the
// syncs come at most once per group-commit interval; and a record processed
// again after a crash loses exactly the samples the archive already holds.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/byteorder.h"
#include "common/vnppacket.h"
#include "lib610/libjournal.h"
#include "tests/lib610/data/mseed_check.h"
#include "tests/lib610/data/recordkit.h"

using namespace lib610;
namespace fs = std::filesystem;

namespace {

struct JournalDir {
    fs::path dir;
    JournalDir() {
        dir = fs::temp_directory_path() /
              ("v610-journal-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~JournalDir() { fs::remove_all(dir); }
    std::string path() const { return (dir / "ST_1.jn").string(); }
};

std::vector<uint8_t> data_packet(uint16_t seq, size_t data = 40) {
    std::vector<uint8_t> p(12 + data, uint8_t(seq));
    put_be32(p.data() + 12, seq);
    stamp_packet(p.data(), 0, uint16_t(data), seq);
    return p;
}

std::vector<uint16_t> sequences(const std::vector<TJournalPacket>& v) {
    std::vector<uint16_t> out;
    for (const TJournalPacket& p : v)
        out.push_back(p.seq);
    return out;
}

std::vector<uint16_t> left_in(const std::string& path) {
    TPacketJournal j(path);
    EXPECT_TRUE(j.open());
    return sequences(j.take_left_over());
}

} // namespace

// A kill may leave the last entry half written, and a damaged disk block any
// entry: reading stops at the first entry that is not whole, and what is
// appended next follows the whole ones.
TEST(PacketJournal, ReadsBackWholeEntriesAndAppendsBehindThem) {
    struct Case {
        const char* name;
        long cut_from_end; // bytes cut off the file's end
        long spoil_at;     // a byte changed at this offset (-1: none)
        size_t whole;      // packets read back
    };
    const size_t entry = 4 + 12 + 40 + 4;
    const Case cases[] = {
        {"intact", 0, -1, 3},
        {"check word of the last torn", 2, -1, 2},
        {"last packet torn", 30, -1, 2},
        {"only the second entry's size left", long(2 * entry - 2), -1, 1},
        {"second entry's packet damaged", 0, long(entry + 20), 1},
        {"first entry's size damaged", 0, 0, 0},
    };
    for (const Case& c : cases) {
        JournalDir d;
        {
            TPacketJournal j(d.path());
            ASSERT_TRUE(j.open());
            for (uint16_t s = 10; s < 13; ++s) {
                const auto p = data_packet(s);
                j.append(p.data(), p.size());
            }
        }
        ASSERT_EQ(fs::file_size(d.path()), 3 * entry);
        if (c.cut_from_end) fs::resize_file(d.path(), 3 * entry - size_t(c.cut_from_end));
        if (c.spoil_at >= 0) {
            std::fstream f(d.path(), std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(c.spoil_at);
            f.put(char(0xEE));
        }
        std::vector<uint16_t> expect;
        for (size_t i = 0; i < c.whole; ++i)
            expect.push_back(uint16_t(10 + i));
        {
            TPacketJournal j(d.path());
            ASSERT_TRUE(j.open()) << c.name;
            EXPECT_EQ(sequences(j.take_left_over()), expect) << c.name;
            const auto p = data_packet(99);
            j.append(p.data(), p.size());
        }
        expect.push_back(99);
        EXPECT_EQ(left_in(d.path()), expect) << c.name;
    }
}

// Once the archive wrote what it was handed, the journal keeps the packets
// whose data it may still need: those from the given time on and those not
// processed yet. The file says the same after a restart, with what was
// appended after the cut (the station stopped).
TEST(PacketJournal, KeepsThePacketsTheArchiveMayStillNeed) {
    JournalDir d;
    {
        TPacketJournal j(d.path());
        ASSERT_TRUE(j.open());
        for (uint16_t s = 1; s <= 6; ++s) {
            const auto p = data_packet(s);
            j.append(p.data(), p.size());
        }
        // Packets 1..5 processed with data times 100..104; 6 waits in the window.
        for (uint16_t s = 1; s <= 5; ++s)
            j.mark_processed(s, 99.0 + s);
        j.keep_from(102.5);
        EXPECT_EQ(j.packets(), 3u);
        EXPECT_EQ(left_in(d.path()), (std::vector<uint16_t>{4, 5, 6}));
        const auto p = data_packet(7);
        j.append(p.data(), p.size());
    }
    EXPECT_EQ(left_in(d.path()), (std::vector<uint16_t>{4, 5, 6, 7}));
}

// Packets left over from a crashed run that are not inside the new window
// are not waited for: the next cut lets them go.
TEST(PacketJournal, LeftOverOutsideTheWindowIsLetGo) {
    JournalDir d;
    {
        TPacketJournal j(d.path());
        ASSERT_TRUE(j.open());
        for (uint16_t s : {40, 41, 500}) {
            const auto p = data_packet(s);
            j.append(p.data(), p.size());
        }
    }
    TPacketJournal j(d.path());
    ASSERT_TRUE(j.open());
    EXPECT_EQ(j.take_left_over().size(), 3u);
    j.mark_processed(40, 200);
    j.settle_left_over(41); // 41 is held in the window, 500 is not in it
    j.keep_from(150);
    EXPECT_EQ(left_in(d.path()), (std::vector<uint16_t>{40, 41}));
}

// One sync per group-commit interval: a packet appended just after a sync
// waits for the interval's end, counted in 0.1-s ticks; nothing appended,
// nothing to wait for.
TEST(PacketJournal, SyncsAtMostOncePerInterval) {
    JournalDir d;
    TPacketJournal j(d.path());
    ASSERT_TRUE(j.open());
    EXPECT_EQ(j.durable_in(), 0u);
    const auto p = data_packet(1);
    j.append(p.data(), p.size());
    EXPECT_EQ(j.durable_in(), 0u); // the first sync is due at once
    j.append(p.data(), p.size());
    const uint32_t wait = j.durable_in();
    EXPECT_GE(wait, 1u);
    EXPECT_LE(wait, 10u);
    std::this_thread::sleep_for(TPacketJournal::kGroupCommit);
    EXPECT_EQ(j.durable_in(), 0u);
    EXPECT_EQ(j.durable_in(), 0u);
}

// A disk that refuses a write (here the file size limit) must not let an
// acknowledgement through: the journal answers with a wait until it could
// write itself afresh, and then holds every packet.
TEST(PacketJournal, AFailedWriteHoldsTheAcknowledgementUntilMended) {
    JournalDir d;
    TPacketJournal j(d.path());
    ASSERT_TRUE(j.open());
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    small.rlim_cur = 150; // two entries and a bit
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    for (uint16_t s = 1; s <= 4; ++s) {
        const auto p = data_packet(s);
        j.append(p.data(), p.size());
    }
    const uint32_t refused = j.durable_in();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_GT(refused, 0u);
    std::this_thread::sleep_for(TPacketJournal::kGroupCommit);
    EXPECT_EQ(j.durable_in(), 0u);
    EXPECT_EQ(left_in(d.path()), (std::vector<uint16_t>{1, 2, 3, 4}));
}

// A crash may come at any moment after a sync: every packet the sync covered
// (the acknowledgement went out) is read back exactly once, in the order
// taken and with its own bytes, whether its entry was written with a block
// before the sync, by the sync itself, or copied by a cut; of what was
// appended after the sync, at most a run of whole entries that follows in
// order. The next run appends behind what it read, duplicating nothing.
TEST(PacketJournal, WhatASyncCoveredIsReadBackOnceAfterACrash) {
    struct Case {
        const char* name;
        size_t data;  // packet data bytes (entries of data + 20 bytes)
        int synced;   // packets appended before the sync
        int cuts;     // cuts (each letting the oldest third go) after the sync
        int unsynced; // packets appended after that, not synced
        bool torn;    // the file cut inside the first unsynced entry
    };
    const size_t big = 1000;
    const int block = int(TPacketJournal::kWriteBlock / (big + 20)) + 1;
    const Case cases[] = {
        {"few small packets", 40, 5, 0, 3, false},
        {"more than a block", big, 3 * block + 7, 0, 2, false},
        {"a block's worth unsynced", big, 10, 0, 2 * block + 3, false},
        {"cut once, then appended", big, 2 * block, 1, block + 1, false},
        {"cut twice", big, 2 * block + 5, 2, 4, false},
        {"torn after the sync", big, block + 2, 0, block + 4, true},
        {"torn after a cut", big, 2 * block, 1, block + 2, true},
    };
    auto packet = [](uint16_t seq, size_t data) {
        auto p = data_packet(seq, data);
        for (size_t i = 16; i < p.size(); ++i)
            p[i] = uint8_t(seq * 31 + i);
        return p;
    };
    for (const Case& c : cases) {
        JournalDir d;
        TPacketJournal j(d.path());
        ASSERT_TRUE(j.open()) << c.name;
        std::vector<uint16_t> durable;
        uint16_t seq = 100;
        for (int i = 0; i < c.synced; ++i, ++seq) {
            const auto p = packet(seq, c.data);
            j.append(p.data(), p.size());
            durable.push_back(seq);
        }
        ASSERT_EQ(j.durable_in(), 0u) << c.name;
        // Processed with a second of data each; a cut lets the oldest third go.
        for (uint16_t s : durable)
            j.mark_processed(s, 1000.0 + s);
        for (int n = 0; n < c.cuts; ++n) {
            const size_t gone = durable.size() / 3;
            j.keep_from(1000.0 + durable[gone]);
            durable.erase(durable.begin(), durable.begin() + long(gone));
        }
        ASSERT_EQ(j.packets(), durable.size()) << c.name;
        std::vector<uint16_t> after;
        for (int i = 0; i < c.unsynced; ++i, ++seq) {
            const auto p = packet(seq, c.data);
            j.append(p.data(), p.size());
            after.push_back(seq);
        }
        // The crash: the file as it is now, the journal never closed.
        if (c.torn) {
            const uintmax_t synced_bytes = durable.size() * (c.data + 12 + 8);
            if (fs::file_size(d.path()) > synced_bytes + 20)
                fs::resize_file(d.path(), synced_bytes + 20);
        }
        std::vector<uint16_t> read;
        {
            TPacketJournal next(d.path());
            ASSERT_TRUE(next.open()) << c.name;
            for (const TJournalPacket& p : next.take_left_over()) {
                EXPECT_EQ(p.bytes, packet(p.seq, c.data)) << c.name << " packet " << p.seq;
                read.push_back(p.seq);
            }
            ASSERT_GE(read.size(), durable.size()) << c.name;
            EXPECT_EQ(std::vector<uint16_t>(read.begin(), read.begin() + long(durable.size())),
                      durable)
                << c.name;
            const std::vector<uint16_t> rest(read.begin() + long(durable.size()), read.end());
            ASSERT_LE(rest.size(), after.size()) << c.name;
            EXPECT_EQ(rest, std::vector<uint16_t>(after.begin(), after.begin() + long(rest.size())))
                << c.name;
            // The next run's first packet, synced, lies behind what it read.
            const auto first = packet(7, c.data);
            next.append(first.data(), first.size());
            ASSERT_EQ(next.durable_in(), 0u) << c.name;
            read.push_back(7);
            EXPECT_EQ(left_in(d.path()), read) << c.name;
        }
    }
}

// A write that fails after blocks of entries went to the file: the sync
// refuses, and the journal written afresh holds every packet, those from the
// file and those that were still to be written, each with its own bytes.
TEST(PacketJournal, AFailedWriteAfterWrittenBlocksLosesNothing) {
    JournalDir d;
    TPacketJournal j(d.path());
    ASSERT_TRUE(j.open());
    const size_t data = 1000, entry = data + 12 + 8;
    const size_t first_block = (TPacketJournal::kWriteBlock + entry - 1) / entry;
    std::vector<uint16_t> all;
    for (uint16_t s = 1; s <= first_block + 1; ++s) {
        auto p = data_packet(s, data);
        j.append(p.data(), p.size());
        all.push_back(s);
    }
    ASSERT_EQ(fs::file_size(d.path()), first_block * entry);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    small.rlim_cur = first_block * entry + entry / 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    for (uint16_t s = uint16_t(first_block + 2); s <= first_block + 5; ++s) {
        auto p = data_packet(s, data);
        j.append(p.data(), p.size());
        all.push_back(s);
    }
    const uint32_t refused = j.durable_in();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_GT(refused, 0u);
    std::this_thread::sleep_for(TPacketJournal::kGroupCommit);
    EXPECT_EQ(j.durable_in(), 0u);
    TPacketJournal next(d.path());
    ASSERT_TRUE(next.open());
    std::vector<uint16_t> read;
    for (const TJournalPacket& p : next.take_left_over()) {
        EXPECT_EQ(p.bytes, data_packet(p.seq, data)) << "packet " << p.seq;
        read.push_back(p.seq);
    }
    EXPECT_EQ(read, all);
}

// A record processed again after a crash reaches past the archive's last
// stored time: its samples before that time go, the rest keep their values
// and times (read back by libmseed), with the record's blockette frames.
TEST(RecordTrim, CutsTheSamplesTheArchiveHolds) {
    std::vector<int32_t> samples(400);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int32_t(3000 * std::sin(double(i) / 9.0) + double(i % 7));
    struct Case {
        const char* name;
        int blockette_frames;
        double floor_samples; // the archive's end, in samples from the record's start
        int result;
    };
    const Case cases[] = {
        {"archive ends before the record", 0, -30, 0},
        {"archive ends at the record's start", 0, 0, 0},
        {"archive ends inside", 0, 37, 1},
        {"archive ends inside, blockette frame kept", 1, 12, 1},
        {"archive ends one sample before the end", 0, -1, 1}, // resolved below
        {"archive ends at the record's end", 0, -2, -1},      // resolved below
        {"archive ends after the record", 0, -3, -1},         // resolved below
    };
    const double start = 850000000.25, rate = 100;
    for (const Case& c : cases) {
        int taken = 0;
        const auto rec =
            make_data_record(samples, 0, start, int16_t(rate), 90, taken, c.blockette_frames);
        ASSERT_GT(taken, 50);
        double floor_samples = c.floor_samples;
        if (floor_samples == -1) floor_samples = taken - 1;
        if (floor_samples == -2) floor_samples = taken;
        if (floor_samples == -3) floor_samples = taken + 20;
        uint8_t out[512];
        const int r = trim_record_before(rec.data(), out, start + floor_samples / rate, rate);
        ASSERT_EQ(r, c.result) << c.name;
        if (r != 1) continue;
        const TMseedRecord m = mseed_read(out, 512);
        ASSERT_TRUE(m.ok) << c.name;
        EXPECT_EQ(m.log, "") << c.name;
        const auto cut = long(floor_samples);
        EXPECT_EQ(m.samples, std::vector<int32_t>(samples.begin() + cut, samples.begin() + taken))
            << c.name;
        EXPECT_NEAR(m.start, start + double(cut) / rate, 1e-4) << c.name;
        EXPECT_EQ(m.blockettes.size(), size_t(2 + c.blockette_frames)) << c.name;
    }
}
