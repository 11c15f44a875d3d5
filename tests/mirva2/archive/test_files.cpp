// The archive writer: the files it leaves (byte for byte), recycling,
// resuming after a restart, the edge cases of queueing and updating, and what
// it does when it cannot store a stream.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "common/byteorder.h"
#include "tests/mirva2/archive/archfixture.h"
#include "tests/mirva2/archive/archrecords.h"

using namespace mirva2;
using lib610::TRecordAction;
using lib610::TRecordKind;

namespace {

constexpr double T0 = 800000000.0; // 2025-05-08, seconds since 2000

std::string hex(const std::vector<uint8_t>& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i && i % 8 == 0) s += ' ';
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

const TTestStream kA{"00", "BHZ", 3, 20, TRecordKind::data};   // by LCQ number
const TTestStream kB{"", "LHZ", 255, -10, TRecordKind::data};  // by name, 10 s a sample
const TTestStream kC{"", "LOG", 255, 0, TRecordKind::message}; // log records, no rate

// Record k of a data stream: `per` samples from sample k * per.
std::vector<uint8_t> data_record(const TTestStream& s, int stream, uint32_t k, int per,
                                 double start,
                                 std::vector<std::pair<uint16_t, double>> blockettes = {}) {
    TTestRecord r;
    r.sequence = k + 1;
    r.location = s.location;
    r.channel = s.channel;
    r.rate = int16_t(s.rate);
    r.start = start;
    r.stream = stream;
    r.first_sample = uint64_t(k) * uint64_t(per);
    r.sample_count = per;
    r.blockettes = std::move(blockettes);
    return make_archive_record(r);
}

std::vector<uint8_t> log_record(uint32_t seq, double start, const std::string& text) {
    TTestRecord r;
    r.sequence = seq;
    r.channel = "LOG";
    r.rate = 0;
    r.start = start;
    r.text = text;
    return make_archive_record(r);
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts, size_t size) {
    std::vector<uint8_t> v;
    for (const auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    v.resize(size, 0);
    return v;
}

} // namespace

// Three streams (one by LCQ number, one by name, one log stream without a
// rate), flushed and then recycled: every file equals the table by hand.
TEST(ArchiveWriter, GoldenFiles) {
    TArchiveFixture f(4);
    f.make_empty_files(5);
    f.start();
    EXPECT_EQ(f.st->total_files, 5u);
    EXPECT_EQ(f.st->free_files, 5u);
    for (const TTestStream* s : {&kA, &kB, &kC})
        EXPECT_EQ(f.query(*s), TRecordAction::resume_query); // nothing archived yet

    std::vector<std::vector<uint8_t>> a;
    for (uint32_t k = 0; k < 5; ++k) {
        std::vector<std::pair<uint16_t, double>> b;
        if (k == 1) b = {{200, T0 + 13.4}, {300, T0 + 14.5}};
        if (k == 4) b = {{201, T0 + 45.5}};
        a.push_back(data_record(kA, 1, k, 200, T0 + 10 * k, b));
        f.send(kA, TRecordAction::archive_new, a.back(), T0 + 10 * k);
    }
    const auto b0 = data_record(kB, 2, 0, 3, T0 + 100), b1 = data_record(kB, 2, 1, 3, T0 + 130);
    f.send(kB, TRecordAction::archive_new, b0, T0 + 100);
    f.send(kB, TRecordAction::archive_new, b1, T0 + 130);
    const auto c0 = log_record(1, T0 + 200.6, "first line"),
               c1 = log_record(2, T0 + 201.5, "second");
    f.send(kC, TRecordAction::archive_new, c0, T0 + 200.6);
    f.send(kC, TRecordAction::archive_new, c1, T0 + 201.5);
    f.flush();

    const size_t size = 4 * 4096;
    EXPECT_EQ(f.data_names(),
              (std::vector<std::string>{"DT000100.BHZ", "DT0001__.LHZ", "DT0001__.LOG",
                                        "DT000200.BHZ", "EF000005"}));
    EXPECT_EQ(f.data_file("DT000100.BHZ"), concat({a[0], a[1], a[2], a[3]}, size));
    EXPECT_EQ(f.data_file("DT000200.BHZ"), concat({a[4]}, size));
    EXPECT_EQ(f.data_file("DT0001__.LHZ"), concat({b0, b1}, size));
    EXPECT_EQ(f.data_file("DT0001__.LOG"), concat({c0, c1}, size));
    const std::pair<const char*, const char*> index[] = {
        {"CI000100.BHZ", "0e08af2f01000000"},
        {"DI000100.BHZ", "0008af2f0a08af2f 0a08af2f1408af2f 1408af2f1e08af2f 1e08af2f2808af2f"},
        {"DI0001__.LHZ", "6408af2f8208af2f 8208af2fa008af2f"},
        {"DI0001__.LOG", "c908af2fc908af2f ca08af2fca08af2f"},
        {"DI000200.BHZ", "2808af2f3208af2f"},
        {"EI000100.BHZ", "0d08af2f01000000"},
        {"EI000200.BHZ", "2e08af2f00000000"},
        {"MI000100.BHZ", "1400000001000000 0008af2f00000000 2808af2f00000000"},
        {"MI0001__.LHZ", "0100000001000000 6408af2f00000000"},
        {"MI0001__.LOG", "0000000001000000 c908af2f00000000"},
    };
    std::vector<std::string> names;
    for (auto [name, bytes] : index) {
        names.push_back(name);
        EXPECT_EQ(hex(f.index_file(name)), bytes) << name;
    }
    EXPECT_EQ(f.index_names(), names);
    EXPECT_EQ(f.st->free_files, 1u);

    // The stream by number needs two more files than are free: its oldest file
    // goes back as the next empty file, its index files go, its MI entry is
    // marked deleted.
    {
        std::lock_guard<std::recursive_mutex> g(f.station_lock);
        std::vector<uint16_t> words(4, 0);
        words[3] = 62;
        set_stream_reserves(*f.st, words);
    }
    f.recycle();
    EXPECT_EQ(f.data_names(), (std::vector<std::string>{"DT0001__.LHZ", "DT0001__.LOG",
                                                        "DT000200.BHZ", "EF000005", "EF000006"}));
    EXPECT_EQ(hex(f.index_file("MI000100.BHZ")),
              "1400000001000000 ffffffff00000000 2808af2f00000000");
    for (const char* gone : {"DI000100.BHZ", "EI000100.BHZ", "CI000100.BHZ"})
        EXPECT_TRUE(f.index_file(gone).empty()) << gone;
    EXPECT_EQ(f.st->free_files, 2u);
    EXPECT_EQ(f.st->highest_empty, 6u);
    EXPECT_TRUE(f.reports.empty());
    EXPECT_FALSE(f.report_under_files_lock);
}

namespace {

// A stream's files made by hand: its MI file with these entries (-1 = the
// deleted mark) and, for each present entry, a data file that begins with its
// own name and a DI file of one record.
void make_stream(TArchiveFixture& f, const std::string& stream,
                 const std::vector<int64_t>& starts) {
    std::vector<uint8_t> mi(8);
    put_le32(&mi[0], 1);
    put_le32(&mi[4], 1);
    for (size_t n = 1; n <= starts.size(); ++n) {
        const int64_t start = starts[n - 1];
        mi.resize(mi.size() + 8);
        put_le32(&mi[mi.size() - 8], uint32_t(start));
        put_le32(&mi[mi.size() - 4], 0);
        if (start < 0) continue;
        const std::string dt = build_archive_file_name("DT", uint32_t(n), stream);
        std::vector<uint8_t> content(f.settings.file_size, 0);
        std::copy(dt.begin(), dt.end(), content.begin());
        std::ofstream(f.data_dir() + dt, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
        uint8_t di[8];
        put_le32(di, uint32_t(start));
        put_le32(di + 4, uint32_t(start + 10));
        std::ofstream(f.index_dir() + build_archive_file_name("DI", uint32_t(n), stream),
                      std::ios::binary)
            .write(reinterpret_cast<const char*>(di), 8);
    }
    std::ofstream(f.index_dir() + build_archive_file_name("MI", 1, stream), std::ios::binary)
        .write(reinterpret_cast<const char*>(mi.data()), std::streamsize(mi.size()));
}

std::string head_text(const std::vector<uint8_t>& b) {
    std::string s;
    for (size_t i = 0; i < b.size() && b[i]; ++i)
        s += char(b[i]);
    return s;
}

} // namespace

TEST(ArchiveWriter, RecyclingTable) {
    using Streams = std::vector<std::pair<std::string, std::vector<int64_t>>>;
    struct Case {
        const char* what;
        Streams streams;
        std::vector<std::string> missing; // data files deleted behind the writer's back
        uint32_t free, needed;
        std::vector<std::string> recycled; // "EFnnnnnn<-DT..." in order
        std::vector<std::string> reports;
    };
    const Streams two = {{"00.BHZ", {100, 300, 500}}, {"__.LHZ", {50, 400, 600}}};
    const Case cases[] = {
        {"enough free files", two, {}, 2, 2, {}, {}},
        {"oldest by the start of the next file", two, {}, 0, 1, {"EF000001<-DT000100.BHZ"}, {}},
        {"several rounds in age order",
         two,
         {},
         0,
         3,
         {"EF000001<-DT000100.BHZ", "EF000002<-DT0001__.LHZ", "EF000003<-DT000200.BHZ"},
         {}},
        {"a stream's newest file is never taken",
         {{"00.BHZ", {100}}, {"__.LHZ", {50}}},
         {},
         0,
         2,
         {},
         {}},
        {"deleted entries are skipped",
         {{"00.BHZ", {-1, 200, 300}}},
         {},
         1,
         2,
         {"EF000002<-DT000200.BHZ"},
         {}},
        {"a deleted next entry never wins",
         {{"00.BHZ", {100, -1, 300}}, {"__.LHZ", {50, 400}}},
         {},
         0,
         2,
         {"EF000001<-DT0001__.LHZ", "EF000002<-DT000100.BHZ"},
         {}},
        {"a missing data file is marked deleted and the search goes on",
         {{"00.BHZ", {100, 300}}, {"__.LHZ", {200, 400}}},
         {"DT000100.BHZ"},
         0,
         1,
         {"EF000002<-DT0001__.LHZ"},
         {"Warning: DT000100.BHZ Doesn't Exist, marking as deleted"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TArchiveFixture f(4);
        f.make_empty_files(c.free);
        for (const auto& [stream, starts] : c.streams)
            make_stream(f, stream, starts);
        std::map<std::string, std::string> mi_before;
        for (const auto& s : c.streams)
            mi_before[s.first] = hex(f.index_file(build_archive_file_name("MI", 1, s.first)));
        f.start();
        for (const std::string& m : c.missing)
            std::filesystem::remove(f.data_dir() + m);
        {
            // A stream that is writing and needs `needed` files soon.
            std::lock_guard<std::recursive_mutex> g(f.station_lock);
            TStreamSlot& s = f.st->slots[0];
            s.in_use = true;
            s.stream_name = "__.ZZZ";
            s.channel = "ZZZ";
            s.reserve = c.needed * f.settings.file_size;
            f.st->named_slots = 1;
        }
        const uint32_t highest = f.st->highest_empty;
        f.recycle();
        std::vector<std::string> recycled;
        for (const std::string& name : f.data_names())
            if (is_empty_file_name(name) && parse_file_number(name) > highest)
                recycled.push_back(name + "<-" + head_text(f.data_file(name)));
        EXPECT_EQ(recycled, c.recycled);
        EXPECT_EQ(f.reports, c.reports);
        EXPECT_EQ(f.st->free_files, c.free + uint32_t(c.recycled.size()));
        // Each recycled file's index files are gone and its MI entry is marked.
        std::set<std::string> gone;
        for (const std::string& r : c.recycled)
            gone.insert(r.substr(10));
        for (const std::string& m : c.missing)
            gone.insert(m);
        for (const auto& [stream, starts] : c.streams) {
            const auto mi = read_master_index(f.index_dir(), stream);
            ASSERT_TRUE(mi);
            for (size_t n = 1; n <= starts.size(); ++n) {
                const std::string dt = build_archive_file_name("DT", uint32_t(n), stream);
                const bool was_present = starts[n - 1] >= 0;
                const bool now_gone = gone.count(dt) > 0;
                EXPECT_EQ(is_deleted(mi->entries[n]), !was_present || now_gone) << dt;
                EXPECT_EQ(std::filesystem::exists(f.data_dir() + dt), was_present && !now_gone)
                    << dt;
                EXPECT_EQ(std::filesystem::exists(
                              f.index_dir() + build_archive_file_name("DI", uint32_t(n), stream)),
                          was_present && !now_gone)
                    << dt;
            }
            if (c.recycled.empty() && c.missing.empty()) {
                EXPECT_EQ(hex(f.index_file(build_archive_file_name("MI", 1, stream))),
                          mi_before[stream]);
            }
        }
    }
}

namespace {

const TTestStream kH{"10", "HHZ", 0, 100, TRecordKind::data};

// Record k of stream kH: 50 samples, 0.5 s.
std::vector<uint8_t> h_record(uint32_t k, int samples = 50) {
    return data_record(kH, 7, k, samples, T0 + 0.5 * k);
}

std::vector<uint8_t> dt_record(const TArchiveFixture& f, const std::string& name, uint32_t index) {
    std::vector<uint8_t> b = f.data_file(name);
    if (b.size() < (index + 1) * 4096) return {};
    return std::vector<uint8_t>(b.begin() + index * 4096, b.begin() + (index + 1) * 4096);
}

size_t entry_count(const TArchiveFixture& f, const std::string& name) {
    return f.index_file(name).size() / 8;
}

} // namespace

// Stop and start again: the stream's first record asks the resume query, which
// answers with the last record archived; an update of it replaces it in place
// and new records continue behind it.
TEST(ArchiveWriter, ResumesWhereItStopped) {
    TArchiveFixture f(4);
    f.make_empty_files(6);
    f.start();
    EXPECT_EQ(f.query(kH), TRecordAction::resume_query);
    std::vector<std::vector<uint8_t>> recs;
    for (uint32_t k = 0; k < 6; ++k) {
        recs.push_back(h_record(k));
        f.send(kH, TRecordAction::archive_new, recs.back(), T0 + 0.5 * k);
    }
    f.stop();
    EXPECT_EQ(f.st->slots[32].written, 6u);

    f.start();
    std::vector<uint8_t> answer;
    EXPECT_EQ(f.query(kH, &answer), TRecordAction::resume_answer);
    EXPECT_EQ(answer, recs[5]);
    EXPECT_EQ(f.st->slots[32].file_number, 2u);
    EXPECT_EQ(f.st->slots[32].file_bytes, 2u * 4096);

    // The library continues its open record: the update (same sequence, more
    // samples) replaces the last record written and its DI entry.
    const std::vector<uint8_t> longer = h_record(5, 120);
    ASSERT_EQ(0, std::memcmp(longer.data(), recs[5].data(), 6));
    f.send(kH, TRecordAction::archive_close, longer, T0 + 2.5);
    const std::vector<uint8_t> next = data_record(kH, 7, 6, 50, T0 + 3.7);
    f.send(kH, TRecordAction::archive_new, next, T0 + 3.7);
    f.flush();
    EXPECT_EQ(dt_record(f, "DT000210.HHZ", 1), longer);
    EXPECT_EQ(dt_record(f, "DT000210.HHZ", 2), next);
    // 120 samples at 100 sps from 800000002.5 end at 800000003.7: both round to even.
    EXPECT_EQ(entries_text(f.index_file("DI000210.HHZ")),
              "800000002,800000002 800000002,800000004 800000004,800000004");
    EXPECT_EQ(f.st->slots[32].written, 1u); // the replacement is no record written
    EXPECT_EQ(f.st->slots[32].accepted, 1u);

    // A file filled exactly: after a restart the next new record begins the next file.
    f.send(kH, TRecordAction::archive_new, h_record(8), T0 + 4);
    f.stop();
    f.start();
    EXPECT_EQ(f.query(kH), TRecordAction::resume_answer);
    EXPECT_EQ(f.st->slots[32].file_bytes, 4u * 4096);
    f.send(kH, TRecordAction::archive_new, h_record(9), T0 + 4.5);
    f.flush();
    EXPECT_EQ(entry_count(f, "DI000310.HHZ"), 1u);
    EXPECT_EQ(entries_text(f.index_file("MI000110.HHZ")),
              "100,1 800000000,0 800000002,0 800000004,0");
    EXPECT_TRUE(f.reports.empty());
}

TEST(ArchiveWriter, ResumeQueryAnswersWithTheNewestRecordAndNothingWithoutOne) {
    TArchiveFixture f(4);
    f.make_empty_files(4);
    f.start();
    EXPECT_EQ(f.query(kH), TRecordAction::resume_query);
    const auto r0 = h_record(0);
    f.send(kH, TRecordAction::archive_new, r0, T0);
    // A query while a record is queued: it is written first, then returned.
    std::vector<uint8_t> answer;
    EXPECT_EQ(f.query(kH, &answer), TRecordAction::resume_answer);
    EXPECT_EQ(answer, r0);
    EXPECT_EQ(entry_count(f, "DI000110.HHZ"), 1u);

    // A data file whose index was lost: nothing to answer, and the file is
    // used again instead of an empty one.
    f.stop();
    std::filesystem::remove(f.index_dir() + "DI000110.HHZ");
    f.start();
    const uint32_t free_before = f.st->free_files;
    EXPECT_EQ(f.query(kH), TRecordAction::resume_query);
    const auto r1 = h_record(1);
    f.send(kH, TRecordAction::archive_new, r1, T0 + 0.5);
    f.flush();
    EXPECT_EQ(f.st->free_files, free_before);
    EXPECT_EQ(dt_record(f, "DT000110.HHZ", 0), r1);
    EXPECT_EQ(entries_text(f.index_file("MI000110.HHZ")), "100,1 800000000,0");
    EXPECT_TRUE(f.reports.empty());
}

TEST(ArchiveWriter, TheQueueHoldsAtMost1024RecordsOfOneFile) {
    TArchiveFixture f(1100, 1100);
    f.make_empty_files(2);
    f.start();
    f.query(kH);
    for (uint32_t k = 0; k < 1024; ++k)
        f.send(kH, TRecordAction::archive_new, h_record(k, 1), T0 + 0.5 * k);
    EXPECT_EQ(f.st->slots[32].queued, 1024u);
    EXPECT_TRUE(f.index_file("DI000110.HHZ").empty()); // nothing written yet
    f.send(kH, TRecordAction::archive_new, h_record(1024, 1), T0 + 512);
    EXPECT_EQ(entry_count(f, "DI000110.HHZ"), 1024u); // the 1024 in file 1
    EXPECT_EQ(f.st->slots[32].file_number, 2u);       // although file 1 has room
    f.flush();
    EXPECT_EQ(entry_count(f, "DI000210.HHZ"), 1u);
    EXPECT_EQ(dt_record(f, "DT000210.HHZ", 0), h_record(1024, 1));
}

TEST(ArchiveWriter, UpdatesReplaceOnlyTheRecordTheyUpdate) {
    TArchiveFixture f(8);
    f.make_empty_files(2);
    f.start();
    f.query(kH);
    const auto open = h_record(0, 10);
    f.send(kH, TRecordAction::archive_open, open, T0);
    const auto more = h_record(0, 40);
    f.send(kH, TRecordAction::archive_more, more, T0); // same sequence: replaced in the queue
    EXPECT_EQ(f.st->slots[32].queued, 1u);
    // An update of another record while records are queued overwrites nothing.
    const auto other = h_record(3, 10);
    f.send(kH, TRecordAction::archive_more, other, T0 + 1.5);
    EXPECT_EQ(f.st->slots[32].queued, 2u);
    f.flush();
    EXPECT_EQ(dt_record(f, "DT000110.HHZ", 0), more);
    EXPECT_EQ(dt_record(f, "DT000110.HHZ", 1), other);
    // With nothing queued an update replaces the last record written, whatever its sequence.
    const auto late = h_record(4, 10);
    f.send(kH, TRecordAction::archive_close, late, T0 + 2);
    f.flush();
    EXPECT_EQ(dt_record(f, "DT000110.HHZ", 1), late);
    EXPECT_EQ(entries_text(f.index_file("DI000110.HHZ")),
              "800000000,800000000 800000002,800000002");
    EXPECT_EQ(f.st->slots[32].written, 2u);
}

// The 128th event entry of a stream makes the stream flush: the records and
// their DI entries are on disk before the EI entries that name them.
TEST(ArchiveWriter, AFullEventTableFlushesTheStreamFirst) {
    TArchiveFixture f(8);
    f.make_empty_files(2);
    f.start();
    f.query(kH);
    std::vector<std::vector<uint8_t>> recs;
    for (uint32_t k = 0; k < 3; ++k) {
        std::vector<std::pair<uint16_t, double>> b;
        for (int i = 0; i < 50; ++i)
            b.push_back({uint16_t(i % 2 ? 201 : 200), T0 + 10 * k + i * 0.1});
        recs.push_back(data_record(kH, 7, k, 20, T0 + 10 * k, b));
        f.send(kH, TRecordAction::archive_new, recs.back(), T0 + 10 * k);
    }
    const auto ei = read_index_file(f.index_dir() + "EI000110.HHZ");
    ASSERT_TRUE(ei);
    EXPECT_EQ(ei->size(), 128u);
    EXPECT_EQ(entry_count(f, "DI000110.HHZ"), 3u);
    for (size_t i = 0; i < ei->size(); ++i)
        EXPECT_EQ((*ei)[i].second, int32_t(i / 50)) << i;
    EXPECT_EQ(dt_record(f, "DT000110.HHZ", 2), recs[2]);
    f.flush();
    EXPECT_EQ(entry_count(f, "EI000110.HHZ"), 150u);
    EXPECT_EQ(entry_count(f, "DI000110.HHZ"), 3u);
}

TEST(ArchiveWriter, RecordsThatAreNotArchived) {
    TArchiveFixture f(4);
    f.make_empty_files(4);
    f.start();
    // A name that could leave the station's directories is refused with a word.
    f.query({"", "../", 255, 1, TRecordKind::data});
    EXPECT_EQ(f.st->named_slots, 0u);
    // Numbers 96 and up, a record before its stream's resume query.
    f.query({"", "AAA", 96, 1, TRecordKind::data});
    f.send({"", "AAA", 96, 1, TRecordKind::data}, TRecordAction::archive_new, h_record(0), T0);
    f.send(kH, TRecordAction::archive_new, h_record(0), T0);
    // 32 streams by name are archived, the 33rd is not.
    for (int i = 0; i < 33; ++i) {
        const TTestStream s{"", "N" + std::to_string(i), 255, 1, TRecordKind::data};
        f.query(s);
    }
    EXPECT_EQ(f.st->named_slots, 32u);
    f.send({"", "N32", 255, 1, TRecordKind::data}, TRecordAction::archive_new, h_record(0), T0);
    f.flush();
    EXPECT_EQ(f.st->free_files, 4u);
    EXPECT_EQ(f.reports, std::vector<std::string>{"Invalid stream name not archived: ../"});
    EXPECT_TRUE(f.index_names().empty());
}

// A stream that cannot be stored is tried again at the next flush; the records
// it dropped meanwhile are counted in a message.
TEST(ArchiveWriter, AStreamThatCannotBeStoredIsRetried) {
    TArchiveFixture f(4);
    f.start();
    EXPECT_EQ(f.st->total_files, 0u);
    EXPECT_EQ(f.st->free_files, 0u);
    const TTestStream z{"", "BHZ", 255, 100, TRecordKind::data};
    f.query(z);
    for (uint32_t k = 0; k < 3; ++k)
        f.send(z, TRecordAction::archive_new, data_record(z, 1, k, 50, T0 + 0.5 * k), T0 + 0.5 * k);
    f.flush(true);                   // no empty file: 3 records dropped
    for (uint32_t k = 3; k < 5; ++k) // dropped until the next flush
        f.send(z, TRecordAction::archive_new, data_record(z, 1, k, 50, T0 + 0.5 * k), T0 + 0.5 * k);
    EXPECT_EQ(f.reports, std::vector<std::string>{"No empty files available to store BHZ"});
    // Space appears: the next flush tries again and the stream is stored.
    f.make_empty_files(2);
    f.flush(true);
    EXPECT_EQ(f.reports, (std::vector<std::string>{"No empty files available to store BHZ",
                                                   "Records dropped for BHZ: 5"}));
    const auto r5 = data_record(z, 1, 5, 50, T0 + 2.5);
    f.send(z, TRecordAction::archive_new, r5, T0 + 2.5); // flushed at once after a flush(true)
    EXPECT_EQ(dt_record(f, "DT0001__.BHZ", 0), r5);

    // A data file that will not open: reported with its path, then tried again.
    TArchiveFixture g(1);
    g.make_empty_files(3);
    g.start();
    g.query(z);
    std::filesystem::create_directory(g.data_dir() + "DT0002__.BHZ");
    g.send(z, TRecordAction::archive_new, data_record(z, 1, 0, 50, T0), T0);
    g.send(z, TRecordAction::archive_new, data_record(z, 1, 1, 50, T0 + 0.5), T0 + 0.5);
    g.send(z, TRecordAction::archive_new, data_record(z, 1, 2, 50, T0 + 1), T0 + 1);
    EXPECT_EQ(g.reports,
              std::vector<std::string>{"Could not open file " + g.data_dir() + "DT0002__.BHZ"});
    std::filesystem::remove(g.data_dir() + "DT0002__.BHZ");
    g.flush(true);
    const auto r3 = data_record(z, 1, 3, 50, T0 + 1.5);
    g.send(z, TRecordAction::archive_new, r3, T0 + 1.5);
    g.flush();
    EXPECT_EQ(g.reports.back(), "Records dropped for BHZ: 2");
    EXPECT_EQ(dt_record(g, "DT0002__.BHZ", 0), r3);
    EXPECT_EQ(entries_text(g.index_file("MI0001__.BHZ")), "100,1 800000000,0 800000002,0");
    EXPECT_FALSE(g.report_under_files_lock);
}

// The writer takes empty files from what it counted at start, without
// listing the directory: one that has gone since is passed over for the next,
// and one made since is found once those it knew of are used.
TEST(ArchiveWriter, EmptyFilesGoneOrMadeSinceTheCount) {
    TArchiveFixture f(1);
    f.make_empty_files(2);
    f.start();
    f.query(kA);
    std::filesystem::remove(f.data_dir() + "EF000001");
    f.make_empty_files(1, 7);
    std::vector<std::vector<uint8_t>> r;
    for (uint32_t k = 0; k < 3; ++k) {
        r.push_back(data_record(kA, 1, k, 200, T0 + 10 * k));
        f.send(kA, TRecordAction::archive_new, r.back(), T0 + 10 * k);
        f.flush();
    }
    EXPECT_EQ(f.data_names(), (std::vector<std::string>{"DT000100.BHZ", "DT000200.BHZ"}));
    EXPECT_EQ(dt_record(f, "DT000100.BHZ", 0), r[0]);
    EXPECT_EQ(dt_record(f, "DT000200.BHZ", 0), r[1]);
    EXPECT_EQ(f.reports, std::vector<std::string>{"No empty files available to store 00-BHZ"});
}

// Empty-file numbers past six digits and data-file numbers past four keep working.
TEST(ArchiveWriter, NumbersThatOutgrowTheirWidth) {
    TArchiveFixture f(2);
    f.make_empty_files(3, 999999);
    // Stream kH at file 9,999 with a full data file.
    std::vector<uint8_t> mi(8 * 10000, 0xFF);
    put_le32(&mi[0], 100);
    put_le32(&mi[4], 1);
    for (size_t n = 1; n < 10000; ++n)
        put_le32(&mi[8 * n + 4], 0);
    put_le32(&mi[8 * 9999], uint32_t(T0));
    std::ofstream(f.index_dir() + "MI000110.HHZ", std::ios::binary)
        .write(reinterpret_cast<const char*>(mi.data()), std::streamsize(mi.size()));
    std::filesystem::rename(f.data_dir() + "EF999999", f.data_dir() + "DT999910.HHZ");
    {
        std::fstream dt(f.data_dir() + "DT999910.HHZ",
                        std::ios::binary | std::ios::in | std::ios::out);
        for (uint32_t k = 0; k < 2; ++k)
            dt.write(reinterpret_cast<const char*>(h_record(k).data()), 4096);
        uint8_t di[16];
        put_le32(di, uint32_t(T0));
        put_le32(di + 4, uint32_t(T0));
        put_le32(di + 8, uint32_t(T0) + 1);
        put_le32(di + 12, uint32_t(T0) + 1);
        std::ofstream(f.index_dir() + "DI999910.HHZ", std::ios::binary)
            .write(reinterpret_cast<const char*>(di), 16);
    }
    f.start();
    EXPECT_EQ(f.st->free_files, 2u);
    EXPECT_EQ(f.st->highest_empty, 1000001u);
    EXPECT_EQ(f.query(kH), TRecordAction::resume_answer);
    for (uint32_t k = 2; k < 6; ++k)
        f.send(kH, TRecordAction::archive_new, h_record(k), T0 + 0.5 * k);
    f.flush();
    // Both seven-digit empty files were found; the stream went on to 10,000 and 10,001.
    EXPECT_EQ(dt_record(f, "DT1000010.HHZ", 1), h_record(3));
    EXPECT_EQ(dt_record(f, "DT1000110.HHZ", 1), h_record(5));
    EXPECT_EQ(f.st->free_files, 0u);
    const auto m = read_master_index(f.index_dir(), "10.HHZ");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->present_files(), (std::vector<uint32_t>{9999, 10000, 10001}));
    // Recycling gives the oldest back under the next seven-digit number.
    {
        std::lock_guard<std::recursive_mutex> g(f.station_lock);
        f.st->slots[32].reserve = 2 * f.settings.file_size;
    }
    f.recycle();
    EXPECT_TRUE(std::filesystem::exists(f.data_dir() + "EF1000002"));
    EXPECT_TRUE(std::filesystem::exists(f.data_dir() + "EF1000003"));
    EXPECT_FALSE(std::filesystem::exists(f.data_dir() + "DT999910.HHZ"));
    EXPECT_FALSE(std::filesystem::exists(f.data_dir() + "DT1000010.HHZ"));
    EXPECT_TRUE(f.reports.empty());
}

namespace {

// The web server's data map as the writer sees it: which days it was told
// about, and that it was never told under the archive lock.
struct TFakeDataMap : TDataMapHooks {
    TStationArchive* st = nullptr;
    std::map<std::string, int> streams;
    std::set<std::tuple<int, int, uint32_t>> marked;
    std::vector<std::string> calls;
    bool under_files_lock = false;
    void note(const std::string& c) {
        calls.push_back(c);
        if (st && st->files_lock.held_by_this_thread()) under_files_lock = true;
    }
    int find_stream(const std::string& name) override {
        note("find " + name);
        return streams.emplace(name, int(streams.size())).first->second;
    }
    bool test_day(int stream, int map, uint32_t day) override {
        note("test " + std::to_string(map) + " " + std::to_string(day));
        return marked.count({stream, map, day}) > 0;
    }
    void mark_day(int stream, int map, uint32_t day) override {
        note("mark " + std::to_string(map) + " " + std::to_string(day));
        marked.insert({stream, map, day});
    }
    void set_base_day(int stream, uint32_t day) override {
        note("base " + std::to_string(stream) + " " + std::to_string(day));
    }
};

} // namespace

TEST(ArchiveWriter, MarksTheDaysOfWhatItWroteInTheDataMap) {
    TArchiveFixture f(4);
    f.make_empty_files(3);
    f.start();
    TFakeDataMap map;
    map.st = f.st.get();
    f.st->data_map = &map;
    f.query(kH);
    // Days 9259, 9259, 9260, 9260, 9261 (800,064,000 s is the start of day 9260).
    const double starts[] = {T0, T0 + 0.5, 800064000.0, 800064000.5, 800150400.0};
    for (uint32_t k = 0; k < 5; ++k) {
        std::vector<std::pair<uint16_t, double>> b;
        if (k == 2) b = {{200, 800064000.2}};
        if (k == 4) b = {{310, 800150400.2}};
        f.send(kH, TRecordAction::archive_new, data_record(kH, 7, k, 50, starts[k], b), starts[k]);
    }
    f.flush();
    // A day is asked about when it differs from the entry before, and marked
    // when it is not marked yet.
    EXPECT_EQ(map.calls,
              (std::vector<std::string>{"find 10.HHZ", "test 0 9259", "mark 0 9259", "test 0 9260",
                                        "mark 0 9260", "find 10.HHZ", "test 1 9260", "mark 1 9260",
                                        "find 10.HHZ", "test 0 9261", "mark 0 9261", "find 10.HHZ",
                                        "test 2 9261", "mark 2 9261"}));
    // Recycling the first file slides the stream's maps to its next file's first day.
    map.calls.clear();
    {
        std::lock_guard<std::recursive_mutex> g(f.station_lock);
        f.st->slots[32].reserve = 2 * f.settings.file_size;
    }
    f.recycle();
    EXPECT_EQ(map.calls, (std::vector<std::string>{"find 10.HHZ", "base 0 9261"}));
    EXPECT_FALSE(map.under_files_lock);

    // A station that keeps everything gives nothing back.
    f.st->settings.circular = false;
    f.st->slots[32].reserve = 10 * f.settings.file_size;
    const auto before = f.data_names();
    f.recycle();
    EXPECT_EQ(f.data_names(), before);
}
