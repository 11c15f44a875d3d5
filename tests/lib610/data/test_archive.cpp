// Record delivery and archive record assembly: actions, gathering rules,
// the resume query, and archive records that libmseed reads to the same
// samples as the 512-byte stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "common/byteorder.h"
#include "lib610/libarchive.h"
#include "tests/lib610/data/mseed_check.h"
#include "tests/lib610/data/recordkit.h"

using namespace lib610;

namespace {

// One callback call as a test sees it. The record bytes are copied out, so a later delivery that
// reuses the library's buffer cannot change what is compared.
struct Delivery {
    TRecordAction action;
    std::vector<uint8_t> data;
    double start;
};

// One station with one stream, whose callbacks write into the vectors below. The lambdas hold
// this, so a Station must stay where it was built: a copy would go on writing into the first one.
struct Station {
    TRecordStation st;
    TRecordStream q;
    std::vector<Delivery> archive, network;
    std::vector<std::pair<int, std::string>> messages;
    std::vector<uint8_t> resume_answer; // returned for action 5 when not empty

    // An exponent of 12 gives archive records of 2^12 = 4096 bytes, the length the tests hand to
    // the reader. A rate of 0 goes with the timing, message and opaque kinds, which have no sample
    // interval.
    explicit Station(int32_t rate, TRecordKind kind = TRecordKind::data, int exponent = 12) {
        st.station = "XX-TEST";
        set_archive_exponent(st, exponent);
        st.clock = [] { return 400000000.0; };
        st.message = [this](int c, double, const std::string& s) { messages.push_back({c, s}); };
        st.record_callback = [this](TRecordDescriptor* dp) {
            TRecordDescriptor& d = *dp;
            network.push_back(
                {d.action, std::vector<uint8_t>(d.data, d.data + d.size), d.start_time});
        };
        // The resume query comes through the same callback as the archive records. It is answered
        // by filling d.data and changing d.action; leaving the action as it is means there is no
        // stored record, which archive_resume_query returns as refused.
        st.archive_callback = [this](TRecordDescriptor* dp) {
            TRecordDescriptor& d = *dp;
            if (d.action == TRecordAction::resume_query) {
                if (!resume_answer.empty()) {
                    // Copies d.size bytes, so a test must set resume_answer to a whole archive
                    // record; a shorter vector would be read past its end.
                    std::memcpy(d.data, resume_answer.data(), d.size);
                    d.action = TRecordAction::resume_answer;
                }
                // Queries are not kept, so the size of archive counts record deliveries alone.
                return;
            }
            archive.push_back(
                {d.action, std::vector<uint8_t>(d.data, d.data + d.size), d.start_time});
        };
        q.location = "";
        q.channel = "BHZ";
        q.name = "XX-TEST:BHZ";
        q.rate = rate;
        q.kind = kind;
        setup_record_stream(st, q, 2, 1, true, 20);
    }
};

// Noise with memory: each value is 0.9 of the one before plus a normal step of deviation 300, so
// neighbours are close enough for Steim packing. The generator starts from the seed at each call,
// so equal arguments give equal values.
std::vector<int32_t> signal(size_t n, unsigned seed = 3) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> d(0, 300);
    std::vector<int32_t> v;
    double x = 0;
    // x keeps its fraction from step to step; just the stored value is cut to a whole number.
    for (size_t i = 0; i < n; ++i)
        v.push_back(int32_t(x = 0.9 * x + d(rng)));
    return v;
}

// A whole number of days, 3652 x 86400 s, so hours and minutes added to it fall on round clock
// times.
const double kStart = 315532800.0; // 2010-01-01

// Puts the deliveries one after another without looking at their actions. That is right only where
// each delivery is a new record; with replacing deliveries the same samples would come several
// times, and stored_records is the one to use.
std::vector<uint8_t> join(const std::vector<Delivery>& ds) {
    std::vector<uint8_t> all;
    for (const Delivery& d : ds)
        all.insert(all.end(), d.data.begin(), d.data.end());
    return all;
}

} // namespace

// Sends the same 512-byte records both ways and decodes each side on its own, so a fault in
// joining shows as a difference from v and not just as a count.
TEST(RecordDelivery, ArchiveRecordsDecodeToTheSameSamplesAsTheStream) {
    Station s(100);
    // At 100 samples per second the stream holds an archive record back until it is complete. The
    // join of s.archive below relies on this.
    ASSERT_FALSE(s.q.immediate);
    std::vector<int32_t> v = signal(20000);
    auto recs = make_data_records(v, kStart, 100);
    for (auto& r : recs)
        deliver_record(s.st, s.q, r.data(), kToArchive | kToNetServ);
    // Hands out the archive record still being filled; without it the last samples would be
    // missing from arc.
    flush_archive(s.st, s.q);
    ASSERT_EQ(s.network.size(), recs.size());
    TMseedRecord net = mseed_read_all(join(s.network), 512);
    TMseedRecord arc = mseed_read_all(join(s.archive), 4096);
    // An empty log means the reader had nothing to report on the records.
    EXPECT_EQ(net.log, "");
    EXPECT_EQ(arc.log, "");
    EXPECT_EQ(net.samples, v);
    EXPECT_EQ(arc.samples, v);
    EXPECT_NEAR(arc.start, kStart, 1e-6);
    for (const Delivery& d : s.archive)
        EXPECT_EQ(d.action, TRecordAction::archive_new);
    // Full records use every one of their 64 frames; sequence numbers count up.
    EXPECT_EQ(be16(s.archive[0].data.data() + 54) & 0xFF00, 12 << 8);
    // Bytes 0 to 5 hold the sequence number as six digits. The check before this one reads byte
    // 54, the length exponent of the blockette 1000 that starts at byte 48, and masks off the byte
    // after it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.archive[1].data.data()), 6), "000002");
}

// At 10 samples per second the application gets the growing archive record again and again: open
// the first time, more for each replacement, close for the final form.
TEST(RecordDelivery, ImmediateDeliveriesOpenReplaceAndClose) {
    Station s(10);
    ASSERT_TRUE(s.q.immediate);
    auto recs = make_data_records(signal(6000), kStart, 10);
    std::vector<TRecordAction> actions;
    for (auto& r : recs) {
        // One delivery may lead to several callbacks or to none, so the new ones are found by the
        // size before the call.
        size_t before = s.archive.size();
        deliver_record(s.st, s.q, r.data(), kToArchive);
        for (size_t i = before; i < s.archive.size(); ++i)
            actions.push_back(s.archive[i].action);
        // Stops at the first close, so the actions gathered belong to one archive record.
        if (actions.size() > 0 && actions.back() == TRecordAction::archive_close) break;
    }
    // With fewer than three actions the loop over the middle ones would check nothing.
    ASSERT_GE(actions.size(), 3u);
    EXPECT_EQ(actions.front(), TRecordAction::archive_open);
    for (size_t i = 1; i + 1 < actions.size(); ++i)
        EXPECT_EQ(actions[i], TRecordAction::archive_more) << i;
    EXPECT_EQ(actions.back(), TRecordAction::archive_close);
}

// The second record continues the first in its values and differs from the due time by the offset
// alone, so time decides whether the two are joined. Half a sample at 100 samples per second is
// 0.005 s: that offset still joins, 0.0051 does not.
TEST(RecordDelivery, TimeToleranceDecidesGathering) {
    for (double offset : {0.005, 0.0051}) { // tolerance 0.5 samples at 100 sps
        Station s(100);
        std::vector<int32_t> v = signal(400);
        int t1 = 0, t2 = 0;
        // The second argument is the value before the first sample, from which the first
        // difference is taken. The last one returns how many samples went into the record, and
        // rest starts after those.
        auto r1 = make_data_record(v, 0, kStart, 100, 90, t1);
        std::vector<int32_t> rest(v.begin() + t1, v.end());
        auto r2 =
            make_data_record(rest, v[size_t(t1) - 1], kStart + t1 / 100.0 + offset, 100, 90, t2);
        deliver_record(s.st, s.q, r1.data(), kToArchive);
        deliver_record(s.st, s.q, r2.data(), kToArchive);
        // There is no flush, so a joined pair is still being gathered and nothing has been
        // delivered. The one delivery in the other case is the first record, closed because the
        // second could not be added.
        EXPECT_EQ(s.archive.size(), offset <= 0.005 ? 0u : 1u) << offset;
    }
}

// The times follow on exactly here, so the values alone can part the two records.
TEST(RecordDelivery, RecordThatRestartsItsValuesStartsANewArchiveRecord) {
    Station s(100);
    std::vector<int32_t> v = signal(400);
    int t1 = 0, t2 = 0;
    auto r1 = make_data_record(v, 0, kStart, 100, 90, t1);
    std::vector<int32_t> rest(v.begin() + t1, v.end());
    // The second record's first difference is taken from another value (as after
    // a continuity error): joined, it would decode wrong.
    auto r2 = make_data_record(rest, v[size_t(t1) - 1] + 1000, kStart + t1 / 100.0, 100, 90, t2);
    deliver_record(s.st, s.q, r1.data(), kToArchive);
    deliver_record(s.st, s.q, r2.data(), kToArchive);
    flush_archive(s.st, s.q);
    // Each record read by itself starts from the first value it stores, so the wrong first
    // difference does no harm once the two are apart.
    ASSERT_EQ(s.archive.size(), 2u);
    TMseedRecord arc = mseed_read_all(join(s.archive), 4096);
    EXPECT_EQ(arc.log, "");
    // All samples of both records come back, so splitting loses none.
    EXPECT_EQ(arc.samples, std::vector<int32_t>(v.begin(), v.begin() + t1 + t2));
}

// The last argument of make_data_record is the number of extra blockette frames, 1 and then 2.
// When joined, the three must stand together before the data, with each link rewritten for its new
// place.
TEST(RecordDelivery, BlocketteFramesAreRechained) {
    Station s(100);
    std::vector<int32_t> v = signal(300);
    int t1 = 0, t2 = 0;
    auto r1 = make_data_record(std::vector<int32_t>(v.begin(), v.begin() + 50), 0, kStart, 100, 90,
                               t1, 1);
    // Takes 50 samples from where the first record ended, few enough that both records fit one
    // archive record.
    std::vector<int32_t> rest(v.begin() + t1, v.begin() + t1 + 50);
    auto r2 = make_data_record(rest, v[size_t(t1) - 1], kStart + t1 / 100.0, 100, 90, t2, 2);
    deliver_record(s.st, s.q, r1.data(), kToArchive);
    deliver_record(s.st, s.q, r2.data(), kToArchive);
    flush_archive(s.st, s.q);
    ASSERT_EQ(s.archive.size(), 1u);
    const uint8_t* a = s.archive[0].data.data();
    // The blockette at byte 56 keeps its link at byte 58. From there the chain goes through the
    // three extra frames at 64, 128 and 192, and the link of the last is 0.
    EXPECT_EQ(be16(a + 58), 64);
    EXPECT_EQ(be16(a + 64 + 2), 128);
    EXPECT_EQ(be16(a + 128 + 2), 192);
    EXPECT_EQ(be16(a + 192 + 2), 0);
    // Data starts after the header frame and three blockette frames: 64 + 3 x 64 = 256.
    EXPECT_EQ(be16(a + 44), 256);
    // Byte 39 counts the blockettes: the two in the header frame and the three extra ones.
    EXPECT_EQ(a[39], 5);
    TMseedRecord arc = mseed_read(a, 4096);
    EXPECT_EQ(arc.log, "");
    EXPECT_EQ(arc.samples, std::vector<int32_t>(v.begin(), v.begin() + t1 + t2));
}

// The four times are the first and last one accepted and the second just outside each, so a limit
// moved by one second fails the test.
TEST(RecordDelivery, OutOfRangeTimesGoNowhereAndAreReportedOnce) {
    struct Case {
        double t;
        bool delivered;
    };
    const Case cases[] = {
        {189388799.0, false}, {189388800.0, true}, {2147418112.0, true}, {2147418113.0, false}};
    for (const Case& c : cases) {
        Station s(100);
        int taken;
        auto r = make_data_record(signal(50), 0, c.t, 100, 90, taken);
        deliver_record(s.st, s.q, r.data(), kToArchive | kToNetServ);
        // The same record a second time: a good one is delivered again, while a bad one must not
        // add another message.
        deliver_record(s.st, s.q, r.data(), kToArchive | kToNetServ);
        EXPECT_EQ(s.network.size(), c.delivered ? 2u : 0u) << c.t;
        EXPECT_EQ(s.messages.size(), c.delivered ? 0u : 1u) << c.t;
        if (!c.delivered) {
            EXPECT_EQ(s.messages[0].first, 525);
        }
    }
}

// An exponent of 8 would mean 256 bytes, less than one 512-byte record. Size and mask become 0,
// and the later calls must then do nothing even though the record is addressed to the archive.
TEST(RecordDelivery, ArchiveExponentBelowNineTurnsArchivingOff) {
    Station s(100, TRecordKind::data, 8);
    EXPECT_EQ(s.st.archive_size, 0u);
    EXPECT_EQ(s.q.archive_mask, 0);
    EXPECT_EQ(archive_resume_query(s.st, s.q), TResumeResult::none);
    int taken;
    auto r = make_data_record(signal(50), 0, kStart, 100, 90, taken);
    deliver_record(s.st, s.q, r.data(), kToArchive);
    flush_archive(s.st, s.q);
    EXPECT_TRUE(s.archive.empty());
}

// Taking up a stored record needs both continuity_restored and free frames. Each case but the
// first takes one of these away and expects discarded.
TEST(ArchiveResume, ContinuesAnOpenRecordOnlyWithRoomAndRestoredContinuity) {
    // An archive record of two 512-byte records, as the application stored it.
    Station first(100);
    auto recs = make_data_records(signal(2000), kStart, 100);
    deliver_record(first.st, first.q, recs[0].data(), kToArchive);
    deliver_record(first.st, first.q, recs[1].data(), kToArchive);
    // Two records do not fill 4096 bytes, so the flush is what brings out the partly filled one
    // used as the answer below.
    flush_archive(first.st, first.q);
    ASSERT_EQ(first.archive.size(), 1u);
    struct Case {
        bool restored;
        bool full;
        TResumeResult result;
    };
    const Case cases[] = {{true, false, TResumeResult::continued},
                          {false, false, TResumeResult::discarded},
                          {true, true, TResumeResult::discarded}};
    for (const Case& c : cases) {
        Station s(100);
        // Set before the query, which decides on it.
        s.st.continuity_restored = c.restored;
        s.resume_answer = first.archive[0].data;
        // 4096 bytes are 64 frames; the header takes one, so a count of 63 data frames leaves no
        // room.
        if (c.full) s.resume_answer[63] = 63; // a frame count that fills the record
        EXPECT_EQ(archive_resume_query(s.st, s.q), c.result);
        if (c.result == TResumeResult::continued) {
            EXPECT_EQ(s.q.archive.counter, 1u);
            // The third record follows the stored samples in both time and values, so it can be
            // joined to them.
            deliver_record(s.st, s.q, recs[2].data(), kToArchive);
            flush_archive(s.st, s.q);
            ASSERT_EQ(s.archive.size(), 1u);
            // The result is a close and not a new record, because the application already holds
            // this one and has to replace its copy.
            EXPECT_EQ(s.archive[0].action, TRecordAction::archive_close);
            TMseedRecord arc = mseed_read(s.archive[0].data.data(), 4096);
            EXPECT_EQ(arc.log, "");
            // Bytes 30 and 31 of a header hold its sample count. The sum shows that the stored
            // samples were kept and the third record's added.
            EXPECT_EQ(arc.sample_count, be16(recs[0].data() + 30) + be16(recs[1].data() + 30) +
                                            be16(recs[2].data() + 30));
        }
    }
    // Nothing is set as the answer, so the callback leaves the query unanswered.
    Station refused(100);
    EXPECT_EQ(archive_resume_query(refused.st, refused.q), TResumeResult::refused);
}

// A start after a crash builds its records again from packets whose data the
// archive partly holds, on other record boundaries: whole records the
// archive holds go, the one that reaches past its end is cut there, and the
// archive continues without a gap or a doubled sample.
TEST(ArchiveResume, RecordsBuiltAgainStartWhereTheArchiveEnds) {
    const std::vector<int32_t> v = signal(6000);
    Station first(100);
    auto stored = make_data_records(v, kStart, 100);
    deliver_record(first.st, first.q, stored[0].data(), kToArchive);
    deliver_record(first.st, first.q, stored[1].data(), kToArchive);
    flush_archive(first.st, first.q);
    ASSERT_EQ(first.archive.size(), 1u);
    // The number of samples in the archive, so v[held] is the first one it lacks.
    const size_t held = size_t(be16(stored[0].data() + 30) + be16(stored[1].data() + 30));

    Station s(100);
    s.resume_answer = first.archive[0].data;
    // Discarded means that the stored record is not continued. The stream still keeps where it
    // ended, and the deliveries below are cut by that.
    EXPECT_EQ(archive_resume_query(s.st, s.q), TResumeResult::discarded);
    const size_t from = 37; // the replay starts inside the first stored record
    const std::vector<int32_t> again(v.begin() + long(from), v.end());
    // The rebuilt records begin 37 samples later, so their boundaries differ from the stored ones.
    // If the archive held 800 samples, index 763 of again would be the first to keep, most likely
    // in the middle of a record.
    auto recs = make_data_records(again, kStart + double(from) / 100, 100);
    for (auto& r : recs)
        deliver_record(s.st, s.q, r.data(), kToArchive);
    flush_archive(s.st, s.q);
    const TMseedRecord arc = mseed_read_all(join(s.archive), 4096);
    EXPECT_EQ(arc.log, "");
    // The new archive record must carry the time of v[held], not that of the uncut record it was
    // taken from.
    EXPECT_NEAR(arc.start, kStart + double(held) / 100, 1e-4);
    // Comparing the full list finds a gap as well as a doubled sample at the joint.
    EXPECT_EQ(arc.samples, std::vector<int32_t>(v.begin() + long(held), v.end()));
}

namespace {
// A 512-byte record with one clock event: header, blockette 1000 and a blockette 500. It has no
// samples, and the type tells entries of equal time apart.
std::vector<uint8_t> timing_record(double t, const std::string& type = "Valid") {
    std::vector<uint8_t> r(512, 0);
    TSeedHeader h;
    h.start_time = t;
    h.blockette_count = 2;
    // The blockette 500 goes to byte 56, right behind the blockette 1000. store_data_header moves
    // p there, so the header has to be stored first.
    h.b1000_next = 56;
    h.encoding = 0;
    uint8_t* p = r.data();
    store_data_header(p, h, false);
    TTimingBlockette b;
    b.exception_time = t;
    b.exception_type = type;
    store_timing_blockette(p, b);
    return r;
}
// A 512-byte text record with the text from byte 56. The text may have at most 512 - 56 = 456
// bytes, since the copy does not check it.
std::vector<uint8_t> message_record(double t, const std::string& text) {
    std::vector<uint8_t> r(512, 0);
    TSeedHeader h;
    h.start_time = t;
    // In a text record the sample count is the number of characters.
    h.samples = uint16_t(text.size());
    h.blockette_count = 1;
    h.data_offset = 56;
    h.encoding = 0;
    uint8_t* p = r.data();
    store_data_header(p, h, false);
    std::memcpy(r.data() + 56, text.data(), text.size());
    return r;
}
} // namespace

// The archive records as the application keeps them: a new record is
// appended, a replacing delivery takes the place of the last one.
std::vector<std::vector<uint8_t>> stored_records(const std::vector<Delivery>& ds) {
    std::vector<std::vector<uint8_t>> v;
    for (const Delivery& d : ds) {
        const bool replaces =
            d.action == TRecordAction::archive_more || d.action == TRecordAction::archive_close;
        // A replacing delivery with nothing before it is kept as a record. This happens when a
        // resumed record is closed without having been opened here.
        if (replaces && !v.empty())
            v.back() = d.data;
        else
            v.push_back(d.data);
    }
    return v;
}

std::vector<TRecordAction> actions_of(const std::vector<Delivery>& ds) {
    std::vector<TRecordAction> v;
    for (const Delivery& d : ds)
        v.push_back(d.action);
    return v;
}

// The exception types of a stored timing record's blockettes 500, in chain order.
std::vector<std::string> timing_entries(const std::vector<uint8_t>& rec) {
    std::vector<std::string> v;
    // Byte 50 is the link of the blockette 1000 at byte 48, and so the start of the chain.
    size_t off = be16(rec.data() + 50);
    // A blockette 500 takes 200 bytes and must lie wholly inside the record. The limit of 40 is
    // twice what an archive record of 4096 bytes can hold.
    for (int i = 0; i < 40 && off >= 56 && off + 200 <= rec.size(); ++i) {
        if (be16(rec.data() + off) != 500) break;
        const uint8_t* p = rec.data() + off;
        TTimingBlockette b;
        load_timing_blockette(p, b);
        std::string type = b.exception_type;
        // The type is a field of fixed width filled up with spaces, which would spoil the
        // comparison with short names.
        while (!type.empty() && type.back() == ' ')
            type.pop_back();
        v.push_back(type);
        const size_t next = be16(rec.data() + off + 2);
        // A link of 0 ends the chain. Requiring each link to go forward also keeps a damaged chain
        // from looping.
        if (next <= off) break;
        off = next;
    }
    return v;
}

TEST(ArchiveAssembly, TimingRecordsSplitOnTheHour) {
    Station s(0, TRecordKind::timing);
    // This is 10:59:59, so the three times below are 10:59:58, 10:59:59 and 11:00:00.
    const double t = kStart + 10 * 3600 + 59 * 60 + 59;
    for (double x : {t - 1, t, t + 1}) {
        auto r = timing_record(x);
        deliver_record(s.st, s.q, r.data(), kToArchive);
    }
    // 10:59:58 and 10:59:59 together, closed when 11:00:00 starts the next.
    const auto stored = stored_records(s.archive);
    ASSERT_EQ(stored.size(), 2u);
    // Three blockettes: the 1000 and two entries. The first entry is at byte 56 and the second 200
    // bytes later, at 256.
    EXPECT_EQ(stored[0][39], 3);
    EXPECT_EQ(be16(stored[0].data() + 58), 256);
    EXPECT_EQ(be16(stored[0].data() + 256), 500);
    EXPECT_EQ(stored[1][39], 2);
    // Three records make four deliveries, because the one at 11:00:00 first closes the old archive
    // record and then opens its own.
    EXPECT_EQ(
        actions_of(s.archive),
        (std::vector<TRecordAction>{TRecordAction::archive_open, TRecordAction::archive_more,
                                    TRecordAction::archive_close, TRecordAction::archive_open}));
}

TEST(ArchiveAssembly, TimingRecordsFillTwentyBlockettes) {
    Station s(0, TRecordKind::timing);
    for (int i = 0; i < 21; ++i) {
        auto r = timing_record(kStart + i);
        deliver_record(s.st, s.q, r.data(), kToArchive);
    }
    const auto stored = stored_records(s.archive);
    ASSERT_EQ(stored.size(), 2u);
    // The twentieth blockette starts at 56 + 19 x 200 = 3856 and ends at 4056. Another would need
    // 200 more bytes and pass 4096, so the twenty-first entry starts a record.
    EXPECT_EQ(be16(stored[0].data() + 3856), 500);
    EXPECT_EQ(timing_entries(stored[0]).size(), 20u);
    EXPECT_EQ(timing_entries(stored[1]).size(), 1u);
}

// Each clock event reaches the application at once, in the record still
// open; whatever ends that record (a flush, the hour, the record full) closes
// the same record, so the application keeps every entry once.
TEST(ArchiveAssembly, TimingEntriesReachTheApplicationAtOnceAndOnce) {
    struct Case {
        const char* name;
        std::vector<double> times; // seconds after 10:59:50
        bool flush_between;        // a flush after the second entry
        size_t records;
    };
    const Case cases[] = {
        {"one entry", {0}, false, 1},
        {"flushed, then more", {0, 1, 2}, true, 2},
        {"across the hour", {0, 1, 12}, false, 2},
        {"a full record and one more", std::vector<double>(21, 3.0), false, 2},
    };
    // The base is 10:59:50, so an offset of 12 gives 11:00:02, in the next hour.
    const double base = kStart + 10 * 3600 + 59 * 60 + 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station s(0, TRecordKind::timing);
        ASSERT_TRUE(s.q.immediate);
        for (size_t i = 0; i < c.times.size(); ++i) {
            // The types E0, E1 and so on are numbered, because the case with 21 entries gives them
            // all the same time.
            auto r = timing_record(base + c.times[i], "E" + std::to_string(i));
            const size_t before = s.archive.size();
            deliver_record(s.st, s.q, r.data(), kToArchive);
            // The entry is with the application before the next one comes.
            ASSERT_GT(s.archive.size(), before);
            const std::vector<std::string> last = timing_entries(s.archive.back().data);
            ASSERT_FALSE(last.empty());
            EXPECT_EQ(last.back(), "E" + std::to_string(i));
            // After this flush the record is closed, so the third entry has to open another one,
            // which makes the two records expected.
            if (c.flush_between && i == 1) flush_archive(s.st, s.q);
        }
        flush_archive(s.st, s.q); // the station stops
        EXPECT_EQ(s.archive.back().action, TRecordAction::archive_close);
        const auto stored = stored_records(s.archive);
        EXPECT_EQ(stored.size(), c.records);
        std::vector<std::string> all;
        for (const auto& rec : stored) {
            const auto e = timing_entries(rec);
            all.insert(all.end(), e.begin(), e.end());
        }
        std::vector<std::string> want;
        for (size_t i = 0; i < c.times.size(); ++i)
            want.push_back("E" + std::to_string(i));
        // The order counts too. An entry lost on closing or present in two stored records would
        // fail here.
        EXPECT_EQ(all, want);
        // A flush with nothing new after the close delivers nothing again.
        const size_t n = s.archive.size();
        flush_archive(s.st, s.q);
        EXPECT_EQ(s.archive.size(), n);
    }
}

// A start after a crash processes the packet journal again and builds its
// timing entries anew: those the archive's last stored record holds are not
// stored twice, those it lacks (also a second entry of the same time) are.
TEST(ArchiveResume, TimingEntriesBuiltAgainAreNotStoredTwice) {
    const double t0 = kStart + 100;
    Station first(0, TRecordKind::timing);
    for (auto [dt, type] :
         std::vector<std::pair<double, std::string>>{{0, "A"}, {5, "B"}, {5, "C"}}) {
        auto r = timing_record(t0 + dt, type);
        deliver_record(first.st, first.q, r.data(), kToArchive);
    }
    // Each delivery replaced the one before, so the last stored record holds all three entries.
    const std::vector<uint8_t> last_stored = stored_records(first.archive).back();
    ASSERT_EQ(timing_entries(last_stored), (std::vector<std::string>{"A", "B", "C"}));

    struct Case {
        const char* name;
        bool answered;
        std::vector<std::pair<double, std::string>> again;
        std::vector<std::string> kept;
    };
    // D shares its time with B and C but is in no stored record, so time alone cannot decide and
    // it must be kept. The entry at -3 lies before the stored end and is dropped. In the second
    // case E passes that end first, after which F is kept though its time is earlier.
    const Case cases[] = {
        {"the journal from before the stored entries",
         true,
         {{-3, "first"}, {0, "A"}, {5, "B"}, {5, "C"}, {5, "D"}, {9, "E"}},
         {"D", "E"}},
        {"a clean start after them, then an earlier clock", true, {{9, "E"}, {1, "F"}}, {"E", "F"}},
        {"no record to resume", false, {{0, "A"}, {9, "E"}}, {"A", "E"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station s(0, TRecordKind::timing);
        if (c.answered) s.resume_answer = last_stored;
        // Continuity is not restored here, so an answered query gives discarded, yet the answer
        // still tells which entries are stored.
        EXPECT_EQ(archive_resume_query(s.st, s.q),
                  c.answered ? TResumeResult::discarded : TResumeResult::refused);
        for (const auto& [dt, type] : c.again) {
            auto r = timing_record(t0 + dt, type);
            // Addressed to both sides, to show that dropping an entry from the archive does not
            // hold it back from the network.
            deliver_record(s.st, s.q, r.data(), kToArchive | kToNetServ);
        }
        flush_archive(s.st, s.q);
        std::vector<std::string> all;
        for (const auto& rec : stored_records(s.archive)) {
            const auto e = timing_entries(rec);
            all.insert(all.end(), e.begin(), e.end());
        }
        EXPECT_EQ(all, c.kept);
        // The network side hears every record as it is built.
        EXPECT_EQ(s.network.size(), c.again.size());
    }
}

// The limit counts from the first record gathered: 30 s is joined to it, 61 s is not.
TEST(ArchiveAssembly, MessageRecordsSplitAfterSixtySeconds) {
    Station s(0, TRecordKind::message);
    for (double dt : {0.0, 30.0, 61.0}) {
        auto r = message_record(kStart + dt, "line\r\n");
        deliver_record(s.st, s.q, r.data(), kToArchive);
    }
    // The third message is still being gathered, as there is no flush, so just the closed record
    // has been delivered.
    ASSERT_EQ(s.archive.size(), 1u);
    // Two lines of six characters give a count of 12, and the texts stand together without a gap.
    EXPECT_EQ(be16(s.archive[0].data.data() + 30), 12);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.archive[0].data.data() + 56), 12),
              "line\r\nline\r\n");
}

TEST(ArchiveAssembly, OpaqueChainsAreJoinedAndRunawayStepsRefused) {
    // Builds a record with two linked blockettes 2000 of n data bytes each, filled with 7.
    auto opaque = [](double t, int n, bool runaway) {
        std::vector<uint8_t> r(512, 0);
        TSeedHeader h;
        h.start_time = t;
        h.blockette_count = 3;
        h.b1000_next = 56;
        h.encoding = 0;
        uint8_t* p = r.data();
        store_data_header(p, h, false);
        TOpaqueBlockette b;
        // A blockette 2000 has 15 bytes before its data, so with n = 10 the second starts at 56 +
        // 15 + 10 = 81.
        b.next = 56 + 15 + uint16_t(n);
        std::vector<uint8_t> data(size_t(n), 7);
        store_opaque_blockette(p, b, data.data(), n);
        b.next = 0;
        store_opaque_blockette(p, b, data.data(), n);
        // The length field is 4 bytes into the blockette. A length of 600 from byte 56 ends beyond
        // the 512 bytes.
        if (runaway) put_be16(r.data() + 56 + 4, 600); // steps past the record
        return r;
    };
    Station s(0, TRecordKind::opaque);
    auto a = opaque(kStart, 10, false);
    auto b = opaque(kStart + 1, 20, false);
    auto bad = opaque(kStart + 2, 20, true);
    deliver_record(s.st, s.q, a.data(), kToArchive);
    deliver_record(s.st, s.q, b.data(), kToArchive);
    deliver_record(s.st, s.q, bad.data(), kToArchive);
    flush_archive(s.st, s.q);
    // The damaged record adds nothing, and the two before it are still delivered together.
    ASSERT_EQ(s.archive.size(), 1u);
    const uint8_t* r = s.archive[0].data.data();
    EXPECT_EQ(r[39], 5); // 1000 and four blockettes 2000
    // Walks the rewritten chain from the blockette 1000 to the link of 0, checking the type at
    // each stop.
    uint16_t off = be16(r + 50);
    int n = 0;
    while (off) {
        EXPECT_EQ(be16(r + off), 2000);
        off = be16(r + off + 2);
        ++n;
    }
    EXPECT_EQ(n, 4);
    // Of the three records just the damaged one gives a message.
    EXPECT_EQ(s.messages.size(), 1u);
}
