// Message, timing, detection and calibration records of one station,
// without its thread: the text rules of the message records, the timing
// records and their wait for the satellites, the detection texts and
// blockettes, the calibration blockettes. libmseed reads every record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/byteorder.h"
#include "lib610/libdatalink.h"
#include "lib610/liblogs.h"
#include "lib610/libmsgs.h"
#include "lib610/libopaque.h"
#include "lib610/libseed.h"
#include "lib610/libstrucs.h"
#include "lib610/libtokens.h"
#include "tests/lib610/data/archive_store.h"
#include "tests/lib610/data/mseed_check.h"

using namespace lib610;

namespace {

struct LogRig {
    platform::FakeClock clock{int64_t(946684800 + 820540800) * 1000000}; // 2026-01-01
    TStationContext ctx;
    std::vector<std::vector<uint8_t>> network;
    std::vector<int> kinds;
    ArchiveStore store;
    std::vector<TClientMessage> messages;

    explicit LogRig(std::vector<uint8_t> extra_tokens = {}) {
        ctx.clock = &clock;
        ctx.create.archive_options = 1 | 8; // data and the timing log
        ctx.create.archive_record_size = 12;
        ctx.create.netserv_options = 1 | 8;
        ctx.create.separate_event_records = 1;
        ctx.create.blockettes_in_data = 1;
        ctx.create.record_callback = [this](TRecordDescriptor* d) {
            network.emplace_back(d->data, d->data + d->size);
            kinds.push_back(int(d->kind));
        };
        ctx.create.archive_callback = [this](TRecordDescriptor* d) { store.take(d); };
        ctx.create.message_callback = [this](const TClientMessage* m) { messages.push_back(*m); };
        ctx.sampling = create_sampling_state(ctx);
        ctx.datapath = data_path_hooks();
        ctx.token_buffer.assign(kTokenBufferSize, 0);
        ctx.station_thread_id = std::this_thread::get_id();
        // Tokens: the station's codes, the logs, and a queue on channel 1
        // that wants detection and calibration blockettes.
        std::vector<uint8_t> im = {1, 0, 2, 'X', 'X', 'T', 'E', 'S', 'T', ' '};
        im.insert(im.end(), {6, 0, 0, 0, 0, 0, 10, 100, 90, 80, 80, 0, 60, 10, 0, 0, 20});
        const uint8_t hhz[] = {128, 15, '0', '0', 'H', 'H', 'Z', 0, 0xE0, 5, 0, 0, 0, 6, 0, 100};
        im.insert(im.end(), hhz, hhz + sizeof hhz);
        im.insert(im.end(), extra_tokens.begin(), extra_tokens.end());
        std::copy(im.begin(), im.end(), ctx.token_buffer.begin());
        ctx.cmd.token_length = int(im.size());
        decode_tokens(ctx);
        messages.clear();
    }
    TDataPathState& data() { return *ctx.data; }
    std::vector<TMseedRecord> records_of(const char* channel) {
        std::vector<TMseedRecord> v;
        for (auto& r : network)
            if (std::string(reinterpret_cast<const char*>(r.data()) + 15, 3) == channel)
                v.push_back(mseed_read(r.data(), 512));
        return v;
    }
};

} // namespace

TEST(MessageRecords, TextRulesAsATable) {
    struct Step {
        int seconds_before; // the clock moves first
        size_t length;      // a line of this many characters ("" : 0, only the clock)
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int idle_seconds; // once a second in state 10 afterwards
        std::vector<size_t> record_bytes;
    };
    const Case cases[] = {
        {"a line of 300 characters keeps 255", {{0, 300}}, 120, {257}},
        {"300 bytes held and 155 more start a record",
         {{0, 148}, {0, 148}, {0, 155}},
         120,
         {300, 157}},
        {"300 bytes held and 154 more fill the record", {{0, 148}, {0, 148}, {0, 154}}, 120, {456}},
        {"a line 61 s after the first starts a record", {{0, 10}, {61, 10}}, 120, {12, 12}},
        {"a line 60 s after the first joins it", {{0, 10}, {60, 10}}, 120, {24}},
        {"idle for 119 s: nothing sent yet", {{0, 10}}, 119, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogRig rig;
        rig.network.clear();
        char fill = 'a';
        std::string all;
        for (const Step& s : c.steps) {
            rig.clock.advance_ms(int64_t(s.seconds_before) * 1000);
            const std::string line(s.length, fill++);
            write_log_lines(rig.ctx, {line});
            all += line.substr(0, 255) + "\r\n";
        }
        for (int i = 0; i < c.idle_seconds; ++i) {
            rig.clock.advance_ms(1000);
            message_log_second(rig.ctx);
        }
        const auto recs = rig.records_of("LOG");
        ASSERT_EQ(recs.size(), c.record_bytes.size());
        std::string text;
        for (size_t i = 0; i < recs.size(); ++i) {
            EXPECT_EQ(recs[i].log, "");
            EXPECT_EQ(recs[i].text.size(), c.record_bytes[i]);
            text += recs[i].text;
        }
        if (!recs.empty()) {
            EXPECT_EQ(text, all);
        }
    }
}

// More messages than the ring of pending lines holds all reach the records,
// each line as the message module numbers it.
TEST(MessageRecords, EveryMessageReachesARecord) {
    LogRig rig;
    rig.network.clear();
    for (int i = 0; i < 40; ++i)
        add_station_message(rig.ctx, 611, "line " + std::to_string(i));
    flush_message_record(rig.ctx);
    std::string text;
    for (auto& r : rig.records_of("LOG")) {
        EXPECT_EQ(r.log, "");
        text += r.text;
    }
    for (int i = 0; i < 40; ++i)
        EXPECT_NE(text.find("{611} line " + std::to_string(i) + "\r\n"), std::string::npos) << i;
    // The archive keeps them too.
    TMseedRecord a = mseed_read_all(rig.store.concatenated("-LOG"), 4096);
    EXPECT_EQ(a.log, "");
    EXPECT_EQ(a.text, text);
}

TEST(TimingRecords, PendingUntilTheSatellitesAndOnTheHour) {
    LogRig rig;
    rig.network.clear();
    TDataPathState& s = rig.data();
    // Satellites 35, 12 and 40 (and an empty entry).
    uint8_t* sat = rig.ctx.session.status[6].data();
    const uint16_t entries[][4] = {{4, 10, 20, 35}, {7, 10, 20, 12}, {0, 0, 0, 50}, {9, 1, 1, 40}};
    uint16_t count = 4;
    std::memcpy(sat, &count, 2);
    for (int i = 0; i < 4; ++i)
        std::memcpy(sat + 4 + 8 * i, entries[i], 8);
    // 10:59:59, a valid time mark waiting for the satellites.
    s.dec.last_data_time = 820540800.0 + 10 * 3600 + 59 * 60 + 59;
    log_timing_record(rig.ctx, TTimingEntry::valid, "");
    EXPECT_TRUE(timing_record_waiting(rig.ctx));
    EXPECT_TRUE(rig.records_of("ACE").empty());
    send_pending_timing_record(rig.ctx);
    // 11:00:00, a jump: sent at once.
    s.dec.last_data_time += 1;
    log_timing_record(rig.ctx, TTimingEntry::unexpected, " 1.250000");
    const auto recs = rig.records_of("ACE");
    ASSERT_EQ(recs.size(), 2u);
    for (const auto& r : recs) {
        EXPECT_EQ(r.log, "");
        EXPECT_EQ(r.blockettes, (std::vector<int>{1000, 500}));
    }
    TTimingBlockette b0, b1;
    const uint8_t* p = rig.network[0].data() + 56;
    load_timing_blockette(p, b0);
    p = rig.network[1].data() + 56;
    load_timing_blockette(p, b1);
    EXPECT_EQ(b0.exception_type, "Valid Timemark");
    EXPECT_EQ(b0.clock_status, "SNR=35,40");
    EXPECT_EQ(b1.exception_type, "UnExp Timemark");
    EXPECT_EQ(b1.clock_status, "Jump of  1.250000 Seconds");
    // The hour changes between them: two archive records, each with the
    // application from its first entry on and closed when it ends.
    EXPECT_EQ(rig.store.actions_of("-ACE"), (std::vector<int>{2, 4, 2}));
    remove_lcqs(rig.ctx);
    EXPECT_EQ(rig.store.actions_of("-ACE"), (std::vector<int>{2, 4, 2, 4}));
    TMseedRecord a = mseed_read_all(rig.store.concatenated("-ACE"), 4096);
    EXPECT_EQ(a.log, "");
    EXPECT_EQ(a.blockettes, (std::vector<int>{1000, 500, 1000, 500}));
}

TEST(DetectionRecords, TextsAndBlockettes) {
    LogRig rig;
    rig.network.clear();
    TLogicalChannelQueue& q = *rig.ctx.sampling->data_queues[0];
    TDetectorDef mh;
    mh.kind = TDetectorKind::murdock_hutt;
    mh.name = "MHVBB";
    TDetectionReport r;
    r.amplitude = -1200;
    r.period = 0.75f;
    r.background = 330;
    r.flags = 1;
    r.onset = 820540800.0 + 3600 + 0.25;
    r.snr[0] = 5;
    r.lookback = 2;
    r.pick = 0;
    EXPECT_EQ(detection_text(mh, r),
              "d A 2 50000 2026-01-01 01:00:00.250000 ??????????   0.75     330 ");
    TDetectorDef th;
    th.kind = TDetectorKind::threshold;
    th.name = "TH";
    r.amplitude = 50000;
    EXPECT_EQ(detection_text(th, r),
              "            2026-01-01 01:00:00.250000      50000            330 ");
    // The Murdock-Hutt detection: message 122, a record of its own and a
    // frame in the queue's data record.
    r.amplitude = -1200;
    log_detection(rig.ctx, q, mh, 0x08, r);
    ASSERT_FALSE(rig.messages.empty());
    EXPECT_EQ(rig.messages.back().code, 122);
    EXPECT_EQ(rig.messages.back().suffix.substr(0, 19), "00-HHZ:MHVBB      -");
    const auto events = rig.records_of("HHZ");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].log, "");
    EXPECT_EQ(events[0].blockettes, (std::vector<int>{1000, 201}));
    EXPECT_EQ(rig.kinds.back(), 1);
    TDetectionBlockette b;
    const uint8_t* p = rig.network.back().data() + 64;
    load_murdock_blockette(p, b);
    EXPECT_FLOAT_EQ(b.amplitude, -1200); // the blockette keeps the negative amplitude
    // The data record carries the blockette in a frame before its data.
    for (int i = 0; i < 2000; ++i) {
        rig.data().st.data_time = r.onset + i; // one value a second
        rig.data().st.clock_quality = 100;
        process_lcq(rig.data().st, q, 0, i % 7);
    }
    flush_lcq(rig.data().st, q);
    bool found = false;
    for (auto& rec : rig.records_of("HHZ"))
        if (rec.blockettes == std::vector<int>{1000, 1001, 201}) {
            EXPECT_EQ(rec.log, "");
            found = true;
        }
    EXPECT_TRUE(found);
}

namespace {

// Tokens for the opaque records: the configuration stream ("  OCF", written
// when the data starts), the subscription server's block with its three
// passwords, a CNP queue of port 3, and an opaque token that makes the image
// 1,000 bytes.
std::vector<uint8_t> opaque_tokens(size_t image_size_before) {
    std::vector<uint8_t> t = {8, ' ', ' ', 'O', 'C', 'F', 1, 0, 0};
    t.push_back(4);
    for (const char* pw : {"ALPHA", "BRAVO", "CHARLY"}) {
        std::vector<uint8_t> f(8, 0);
        f[0] = uint8_t(std::strlen(pw));
        std::memcpy(f.data() + 1, pw, std::strlen(pw));
        t.insert(t.end(), f.begin(), f.end());
    }
    t.insert(t.end(), 16, 0x11); // the rest of the block
    const uint8_t cnp[] = {128, 15, ' ', ' ', 'C', 'N', 'P', 9, 0xFA, 3, 0x40, 0, 0, 0, 0, 0};
    t.insert(t.end(), cnp, cnp + sizeof cnp);
    const size_t fill = 1000 - image_size_before - t.size();
    t.push_back(194);
    t.push_back(uint8_t(fill >> 8));
    t.push_back(uint8_t(fill));
    t.insert(t.end(), fill - 3, 0x5A);
    return t;
}

struct Opaque {
    uint16_t next, total, offset;
    uint32_t number;
    uint8_t flags;
    std::string field;
    std::vector<uint8_t> data;
};

// The blockettes 2000 of a 512-byte record, along its chain.
std::vector<Opaque> opaque_of(const std::vector<uint8_t>& rec) {
    std::vector<Opaque> v;
    for (size_t at = be16(rec.data() + 50); at != 0 && at + 18 <= rec.size();) {
        Opaque o;
        o.next = be16(rec.data() + at + 2);
        o.total = be16(rec.data() + at + 4);
        o.offset = be16(rec.data() + at + 6);
        o.number = be32(rec.data() + at + 8);
        o.flags = rec[at + 13];
        o.field.assign(reinterpret_cast<const char*>(rec.data()) + at + 15, o.offset - 15);
        o.data.assign(rec.begin() + long(at + o.offset), rec.begin() + long(at + o.total));
        v.push_back(o);
        at = o.next;
    }
    return v;
}

} // namespace

TEST(OpaqueRecords, ConfigurationBlocksAndTheTokenImage) {
    const size_t base = 10 + 17 + 16; // the rig's own tokens
    LogRig rig(opaque_tokens(base));
    ASSERT_EQ(rig.ctx.cmd.token_length, 1000);
    rig.network.clear();
    rig.data().dec.last_data_time = 820540800.0 + 3600;
    write_config_opaque(rig.ctx);
    send_config_record(rig.ctx, true);
    std::vector<std::vector<uint8_t>> recs;
    for (auto& r : rig.network)
        if (std::string(reinterpret_cast<const char*>(r.data()) + 15, 3) == "OCF")
            recs.push_back(r);
    // GL (step 180) at 56 and FX (208) at 236 share a record; L1 (72) starts
    // the next; each 436-byte token piece (456) fills one; the last piece its own.
    ASSERT_EQ(recs.size(), 5u);
    std::vector<std::vector<std::string>> fields;
    std::vector<uint8_t> image;
    std::vector<std::pair<uint8_t, uint32_t>> pieces;
    for (auto& r : recs) {
        TMseedRecord m = mseed_read(r.data(), 512);
        EXPECT_EQ(m.log, "");
        std::vector<std::string> f;
        for (const Opaque& o : opaque_of(r)) {
            f.push_back(o.field);
            if (o.field == "T1~") {
                image.insert(image.end(), o.data.begin(), o.data.end());
                pieces.push_back({o.flags, o.number});
                EXPECT_EQ(o.total, o.data.size() + 18);
            }
        }
        fields.push_back(f);
    }
    EXPECT_EQ(fields, (std::vector<std::vector<std::string>>{
                          {"GL~", "FX~"}, {"L1~"}, {"T1~"}, {"T1~"}, {"T1~"}}));
    EXPECT_EQ(be16(recs[0].data() + 50), 56);
    EXPECT_EQ(opaque_of(recs[0])[0].next, 236);
    EXPECT_EQ(pieces, (std::vector<std::pair<uint8_t, uint32_t>>{{5, 0}, {13, 1}, {9, 2}}));
    // The recorded image is the datalogger's, its passwords cleared; the
    // station's own copy keeps them.
    ASSERT_EQ(image.size(), 1000u);
    std::vector<uint8_t> want(rig.ctx.token_buffer.begin(), rig.ctx.token_buffer.begin() + 1000);
    const auto pw =
        std::search(want.begin(), want.end(), std::begin("ALPHA"), std::end("ALPHA") - 1);
    ASSERT_NE(pw, want.end());
    const long at = long(pw - want.begin()) - 1;
    std::fill(want.begin() + at, want.begin() + at + 24, 0);
    EXPECT_TRUE(image == want);
    EXPECT_EQ(std::search(image.begin(), image.end(), std::begin("BRAVO"), std::end("BRAVO") - 1),
              image.end());
    // The archive gathers them.
    TMseedRecord a = mseed_read_all(rig.store.concatenated("-OCF"), 4096);
    EXPECT_EQ(a.log, "");
}

TEST(OpaqueRecords, DataStreamBlocksAndTheirFragments) {
    const size_t base = 10 + 17 + 16;
    LogRig rig(opaque_tokens(base));
    rig.network.clear();
    rig.data().dec.last_data_time = 820540800.0 + 3600;
    auto block = [&](uint8_t flags, size_t data_length, uint8_t port = 3) {
        std::vector<uint8_t> b(4 + data_length, 0x33);
        b[0] = 0xFA;
        b[1] = flags;
        put_be16(b.data() + 2, uint16_t(4 + data_length));
        b[4] = port;
        add_stream_opaque(rig.ctx, b.data(), b.size());
    };
    struct Case {
        uint8_t flags;
        size_t length;
        uint32_t want_number;
    };
    // First, middle and last fragment; record-oriented (always 0); a
    // fragment without its first counts on from the block before.
    const Case cases[] = {{5, 40, 0}, {13, 40, 1}, {9, 40, 2}, {0, 40, 0}, {1, 40, 1}};
    for (const Case& c : cases)
        block(c.flags, c.length);
    block(0, 40, 4); // another port: no queue of ours
    block(0, 441);   // a step of 460: no record holds it
    flush_opaque(rig.ctx);
    std::vector<uint32_t> numbers;
    for (auto& r : rig.network) {
        if (std::string(reinterpret_cast<const char*>(r.data()) + 15, 3) != "CNP") continue;
        EXPECT_EQ(mseed_read(r.data(), 512).log, "");
        for (const Opaque& o : opaque_of(r)) {
            EXPECT_EQ(o.field, "CNPB~");
            numbers.push_back(o.number);
        }
    }
    std::vector<uint32_t> want;
    for (const Case& c : cases)
        want.push_back(c.want_number);
    EXPECT_EQ(numbers, want);
    bool refused = false;
    for (auto& m : rig.messages)
        refused |= m.code == 311;
    EXPECT_TRUE(refused);
}
