// The data port's receive window: acceptance, reordering, acknowledgements and
// their pacing, sequence checks of data records and the blockette framing.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/byteorder.h"
#include "common/vnppacket.h"
#include "lib610/libslider.h"

using namespace lib610;

namespace {

struct Message {
    int code;
    std::string text;
};

struct Fixture {
    TContextLock lock;
    TDataPortValues port{};
    uint32_t counters[kCounterCount] = {};
    TDataRecordState records;
    std::vector<Message> messages;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<uint32_t> processed; // data record numbers walked, in order
    std::vector<uint8_t> kinds;      // channel bytes handed on
    std::vector<uint16_t> taken;     // sequence numbers handed to the journal
    std::vector<uint16_t> done;      // sequence numbers processed
    uint32_t not_durable_for = 0;    // ticks the journal still needs
    uint16_t options = 0;
    std::unique_ptr<TDataWindow> window;

    explicit Fixture(uint16_t start, uint16_t ack_count = 1, uint16_t ack_timeout = 10) {
        port.data_sequence = start;
        port.ack_count = ack_count;
        port.ack_timeout = ack_timeout;
        TDataWindowHooks h;
        h.lock = &lock;
        h.in_data_state = [] { return true; };
        h.registered = [] { return true; };
        h.port = [this] { return port; };
        h.send = [this](const uint8_t* p, size_t n) {
            sent.emplace_back(p, p + n);
            return 0;
        };
        h.message = [this](int code, double, const std::string& s) {
            messages.push_back({code, s});
        };
        h.message_options = [this] { return options; };
        h.counters = counters;
        h.records = &records;
        h.taken = [this](const uint8_t* p, size_t) { taken.push_back(be16(p + 8)); };
        h.durable_in = [this] { return not_durable_for; };
        h.processed = [this](uint16_t seq) { done.push_back(seq); };
        h.blockette = [this](uint8_t c, uint8_t, uint16_t, const uint8_t*, size_t) {
            if (c == 0x98) processed.push_back(records.last_sequence);
            kinds.push_back(c);
            return true;
        };
        window = std::make_unique<TDataWindow>(h);
        window->reset_data_window();
        messages.clear();
    }

    bool has(int code, const std::string& text = "") const {
        for (const Message& m : messages)
            if (m.code == code && (text.empty() || m.text == text)) return true;
        return false;
    }
};

// A data packet: its data record number and blockettes (a time blockette
// first unless told otherwise).
std::vector<uint8_t> packet(uint16_t seq, uint32_t record,
                            std::vector<uint8_t> blockettes = {0x98, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                               0},
                            uint8_t code = 0) {
    std::vector<uint8_t> p(12 + 4 + blockettes.size());
    put_be32(p.data() + 12, record);
    std::copy(blockettes.begin(), blockettes.end(), p.begin() + 16);
    stamp_packet(p.data(), code, uint16_t(p.size() - 12), seq);
    return p;
}

void feed(Fixture& f, const std::vector<uint8_t>& p) {
    f.window->receive_data_packet(p.data(), p.size());
}

uint32_t ack_word(const std::vector<uint8_t>& ack, int j) {
    return be32(ack.data() + 16 + 4 * j);
}

} // namespace

TEST(DataWindow, AcceptsTheNext128AcrossTheWrap) {
    Fixture f(65500);
    // Park every candidate in the window without letting it advance: 65500 stays missing.
    struct Case {
        uint16_t seq;
        bool inside;
    };
    const Case cases[] = {{65501, true}, {65535, true}, {0, true},
                          {91, true},    {92, false},   {65499, false}};
    for (const Case& c : cases) {
        uint32_t before = f.counters[kCounterSequenceErrors];
        feed(f, packet(c.seq, 1));
        EXPECT_EQ(f.counters[kCounterSequenceErrors] - before, c.inside ? 0u : 1u) << c.seq;
    }
    // Everything outside was still acknowledged: one acknowledgement per packet.
    EXPECT_EQ(f.sent.size(), std::size(cases));
    EXPECT_EQ(be16(f.sent.back().data() + 10), 65499);
    TWindowStatus st = f.window->status();
    EXPECT_EQ(st.last_acknowledged, 65499);
    EXPECT_TRUE(st.occupancy[0] & 1u << 0); // sequence 0 in slot 0
    EXPECT_TRUE(st.occupancy[65501 % 256 / 32] & 1u << (65501 % 256 % 32));
}

TEST(DataWindow, ReordersAndAcknowledgesWithBitmap) {
    Fixture f(5);
    f.records.last_sequence = 99;
    feed(f, packet(7, 102));
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(be16(f.sent[0].data() + 10), 4);
    EXPECT_EQ(ack_word(f.sent[0], 0), 1u | 1u << 3); // 4 itself and 7
    EXPECT_TRUE(f.processed.empty());
    feed(f, packet(5, 100));
    EXPECT_EQ(be16(f.sent[1].data() + 10), 5);
    EXPECT_EQ(ack_word(f.sent[1], 0), 1u | 1u << 2);
    feed(f, packet(6, 101));
    EXPECT_EQ(be16(f.sent[2].data() + 10), 7);
    EXPECT_EQ(ack_word(f.sent[2], 0), 1u);
    EXPECT_EQ(f.records.last_sequence, 102u);
    EXPECT_EQ(f.window->next_expected(), 8);
    // A valid acknowledge packet: command 10, 24 data bytes, good CRC.
    EXPECT_EQ(check_packet(f.sent[2].data(), f.sent[2].size()), PacketCheck::ok);
    EXPECT_EQ(f.sent[2][4], 10);
}

TEST(DataWindow, AcknowledgePacing) {
    Fixture f(0, 4, 10);
    f.records.last_sequence = 0;
    for (uint16_t s = 0; s < 3; ++s)
        feed(f, packet(s, s + 1));
    EXPECT_TRUE(f.sent.empty());
    feed(f, packet(3, 4));
    EXPECT_EQ(f.sent.size(), 1u); // the fourth sends at once
    for (int i = 0; i < 20; ++i)
        f.window->tick_100ms();
    EXPECT_EQ(f.sent.size(), 1u); // the timer went with that send
    feed(f, packet(4, 5));
    for (int i = 0; i < 9; ++i)
        f.window->tick_100ms();
    EXPECT_EQ(f.sent.size(), 1u);
    f.window->tick_100ms();
    ASSERT_EQ(f.sent.size(), 2u); // one packet alone goes after 1 s
    EXPECT_EQ(be16(f.sent[1].data() + 10), 4);
    EXPECT_TRUE(f.window->take_acked_since_status());
}

// The datalogger forgets what an acknowledgement covers, so none goes out
// before the journal holds the packets on the disk: a due acknowledgement
// waits as long as the journal says, then goes out whole.
TEST(DataWindow, AcknowledgementWaitsForTheJournal) {
    Fixture f(20);
    f.records.last_sequence = 0;
    f.not_durable_for = 3;
    feed(f, packet(21, 2)); // held: in the journal, not processed
    feed(f, packet(20, 1));
    EXPECT_EQ(f.taken, (std::vector<uint16_t>{21, 20}));
    EXPECT_EQ(f.done, (std::vector<uint16_t>{20, 21}));
    EXPECT_TRUE(f.sent.empty());
    EXPECT_EQ(f.window->ticks_to_ack(), 3u);
    f.window->tick_100ms();
    f.window->tick_100ms();
    EXPECT_TRUE(f.sent.empty());
    f.not_durable_for = 0;
    f.window->tick_100ms();
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(be16(f.sent[0].data() + 10), 21);
    // Outside the window nothing is journaled.
    feed(f, packet(5, 9));
    EXPECT_EQ(f.taken.size(), 2u);
}

// A start after a crash hands the journal's packets in after the window
// reset: those before the window start are processed at once in the order
// given, one inside is held until its turn.
TEST(DataWindow, JournalPacketsBeforeAndInsideTheWindow) {
    Fixture f(300);
    f.records.last_sequence = 0;
    for (uint16_t s : {297, 298, 299, 301}) {
        const auto p = packet(s, s - 200u);
        f.window->take_journal_packet(p.data(), p.size());
    }
    EXPECT_EQ(f.done, (std::vector<uint16_t>{297, 298, 299}));
    EXPECT_EQ(f.processed, (std::vector<uint32_t>{97, 98, 99}));
    EXPECT_EQ(f.window->next_expected(), 300);
    EXPECT_TRUE(f.taken.empty()); // already in the journal
    feed(f, packet(300, 100));
    EXPECT_EQ(f.done, (std::vector<uint16_t>{297, 298, 299, 300, 301}));
    EXPECT_EQ(f.window->next_expected(), 302);
}

TEST(DataWindow, DataRecordSequenceChecks) {
    struct Case {
        uint32_t stored; // last data record number of the sampling state
        uint32_t first;  // first record after the reset
        uint32_t second; // the next one
        bool second_timed;
        int code;
        std::string text;
    };
    const Case cases[] = {
        {0, 77, 78, true, 110, "77"},
        {100, 101, 102, true, 112, "100 to 101"},
        {100, 95, 96, true, 111, "100 to 95"},
        {300, 100, 101, true, 515, "-200, 300 to 100"},
        {100, 101, 102, false, 515, "1, 101 to 102"},
    };
    for (const Case& c : cases) {
        Fixture f(0);
        f.records.last_sequence = c.stored;
        feed(f, packet(0, c.first));
        if (c.second_timed)
            feed(f, packet(1, c.second));
        else
            feed(f, packet(1, c.second, {0x88, 0, 0, 5}));
        EXPECT_TRUE(f.has(c.code, c.text)) << c.code << " " << c.text;
        EXPECT_EQ(f.counters[kCounterGaps], c.code == 515 ? 1u : 0u) << c.text;
    }
}

TEST(DataWindow, OnlyARunThatFollowsStoredRecordsResumes) {
    // A fresh run (nothing stored) begins its sequence, whichever number
    // comes first; a run after stored records resumes them when it continues.
    struct Case {
        uint32_t stored;
        uint32_t first;
        int code;
        std::string text;
    };
    const Case cases[] = {
        {0, 0, 110, "0"},
        {0, 1, 110, "1"},
        {0, 2, 110, "2"},
        {1, 1, 112, "1 to 1"},
        {1, 2, 112, "1 to 2"},
        {100, 101, 112, "100 to 101"},
        {100, 100, 112, "100 to 100"},
    };
    for (const Case& c : cases) {
        Fixture f(0);
        f.records.last_sequence = c.stored;
        for (uint32_t k = 0; k < 3; ++k)
            feed(f, packet(uint16_t(k), c.first + k));
        EXPECT_TRUE(f.has(c.code, c.text)) << c.stored << " " << c.first;
        EXPECT_EQ(f.has(112), c.code == 112) << c.stored << " " << c.first;
        EXPECT_EQ(f.has(110), c.code == 110) << c.stored << " " << c.first;
        EXPECT_EQ(f.counters[kCounterGaps], 0u) << c.stored << " " << c.first;
    }
}

TEST(DataWindow, FillPacketsCountTwice) {
    Fixture f(0);
    feed(f, packet(0, 1, {}, 6));
    feed(f, packet(1, 5, {}, 6));
    EXPECT_EQ(f.counters[kCounterFills], 4u);
    EXPECT_TRUE(f.has(109, "1 to 5"));
    EXPECT_TRUE(f.kinds.empty());
}

TEST(DataWindow, BlocketteFramingIsChecked) {
    struct Case {
        std::vector<uint8_t> blockettes;
        std::vector<uint8_t> handed;
        int code;
        std::string text;
    };
    const Case cases[] = {
        // compressed data whose length runs past the record
        {{0x98, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE8, 0, 0, 40, 0, 0, 0, 0}, {0x98}, 311, "40"},
        // a fixed 12-byte time blockette cut short
        {{0x88, 0, 0, 1, 0x98, 0, 0, 0, 0, 0}, {0x88}, 311, "12"},
        // a length word below its own header
        {{0xE8, 0, 0, 2, 0, 0, 0, 0}, {}, 311, "2"},
        // invalid special kinds
        {{0x88, 0, 0, 1, 0xFE, 0, 0, 4, 0x88, 0, 0, 1}, {0x88}, 312, "FE"},
        // lengths round up to a multiple of 4
        {{0xE8, 0, 0, 10, 0, 0, 0, 0, 0, 10, 0, 0, 0x88, 0, 0, 1}, {0xE8, 0x88}, 0, ""},
    };
    for (const Case& c : cases) {
        Fixture f(0);
        feed(f, packet(0, 1, c.blockettes));
        EXPECT_EQ(f.kinds, c.handed) << c.text;
        if (c.code) {
            EXPECT_TRUE(f.has(c.code, c.text)) << c.code << " " << c.text;
        }
    }
}

TEST(DataWindow, OversizedRecordIsSkippedAndTheWindowMovesOn) {
    Fixture f(0);
    std::vector<uint8_t> big = packet(0, 1, std::vector<uint8_t>(540, 0x88));
    feed(f, big);
    EXPECT_TRUE(f.has(514, "544"));
    EXPECT_TRUE(f.kinds.empty());
    EXPECT_EQ(f.window->next_expected(), 1);
}

TEST(DataWindow, OpenRequestAndTimeouts) {
    Fixture f(0);
    f.window->send_data_open();
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.sent[0].size(), 12u);
    EXPECT_EQ(f.sent[0][4], 11);
    EXPECT_TRUE(f.has(107));
    // Without a data time the open request is repeated after 10 s.
    int opens = 0;
    for (int i = 0; i < 11; ++i)
        opens += f.window->tick_second(false);
    EXPECT_EQ(opens, 1);
    // With bit 2 of the port flags the count stays cleared.
    for (int i = 0; i < 30; ++i)
        opens += f.window->tick_second(true);
    EXPECT_EQ(opens, 1);
}

TEST(DataWindow, PacketTraceLines) {
    Fixture f(0);
    f.options = 0x20;
    feed(f, packet(0, 1));
    bool recv = false, sent = false;
    for (const Message& m : f.messages) {
        if (m.code == 1)
            recv = m.text.find("Data Record, Lth=16 Seq=0 DSN=1 Inside the Window") !=
                   std::string::npos;
        if (m.code == 2)
            sent =
                m.text.find("Data Acknowledge, Lth=24 Seq=0 Ack=0, Acking 0,") != std::string::npos;
    }
    EXPECT_TRUE(recv);
    EXPECT_TRUE(sent);
}

// The window waits for 10; the datalogger holds nothing before 12, so 10 and
// 11 never come. The stall is seen after its seconds; the packets held from
// 12 on are then taken in order and the loss reported.
TEST(DataWindow, MovesOnToTheOldestPacketTheDataloggerHolds) {
    Fixture f(10);
    for (uint16_t s : {13, 12, 200}) { // 200 lies outside the window
        auto p = packet(s, uint32_t(s));
        f.window->receive_data_packet(p.data(), p.size());
    }
    EXPECT_TRUE(f.processed.empty());
    int asked = 0;
    for (uint32_t second = 1; second <= 2 * kStallSeconds; ++second)
        asked += f.window->stalled_second();
    EXPECT_EQ(asked, 2);
    f.window->resynchronise(8); // behind the window: it still waits
    EXPECT_EQ(f.window->next_expected(), 10);
    f.window->resynchronise(12);
    EXPECT_EQ(f.processed, (std::vector<uint32_t>{12, 13}));
    EXPECT_EQ(f.window->next_expected(), 14);
    EXPECT_TRUE(f.has(108, "12, 2 packets lost in the datalogger from 10 to 11"));
    EXPECT_FALSE(f.window->stalled_second());
}

// A packet lost on the way while later ones arrive: the window must not wait
// for the datalogger's doubling resend time-outs. Every packet the window
// sends is recorded with the tick it went out on; the scripted arrivals say
// which packets came and when.
TEST(DataWindow, AsksAgainForAMissingPacketWithinTheAcknowledgeTimeout) {
    struct Arrival {
        int tick;
        uint16_t seq;
    };
    struct Case {
        const char* name;
        std::vector<Arrival> arrivals;
        std::vector<int> requests; // ticks of the open requests in 80 ticks
    };
    // Acknowledge count 8, time-out 10 ticks: a hole is acknowledged on the
    // tenth tick after it shows and asked for on the next; the packet the
    // window is stuck behind, unanswered, again 2.2 s and then 4.4 s later.
    const Case cases[] = {
        {"lost, never resent", {{0, 1}, {0, 3}, {0, 4}}, {10, 32, 76}},
        {"lost, resent after the first request", {{0, 1}, {0, 3}, {12, 2}}, {10}},
        {"overtaken on the way", {{0, 1}, {0, 3}, {1, 2}}, {}},
        {"nothing held behind it", {{0, 1}}, {}},
        // 3 is passed over while the window waits for 1: asked for within
        // the same bound, not at the next doubled wait for 1.
        {"lost while the window waits", {{0, 2}, {15, 4}}, {10, 25, 47}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(1, 8, 10);
        std::vector<std::pair<int, uint8_t>> trail; // tick, command
        int tick = 0;
        size_t seen = 0;
        auto record = [&] {
            for (; seen < f.sent.size(); ++seen)
                trail.emplace_back(tick, f.sent[seen][4]);
        };
        for (tick = 0; tick < 80; ++tick) {
            for (const Arrival& a : c.arrivals)
                if (a.tick == tick) feed(f, packet(a.seq, a.seq));
            record();
            f.window->tick_100ms();
            record();
        }
        std::vector<int> opens;
        int first_ack_with_hole = -1;
        for (size_t i = 0; i < trail.size(); ++i) {
            if (trail[i].second == 11) {
                opens.push_back(trail[i].first);
                // A valid open packet: header alone, good CRC.
                EXPECT_EQ(f.sent[i].size(), 12u);
                EXPECT_EQ(check_packet(f.sent[i].data(), f.sent[i].size()), PacketCheck::ok);
            }
            if (trail[i].second == 10 && first_ack_with_hole < 0 && ack_word(f.sent[i], 0) != 1u)
                first_ack_with_hole = trail[i].first;
        }
        EXPECT_EQ(opens, c.requests);
        // The acknowledgement that shows the hole went out before the request.
        if (!opens.empty()) {
            ASSERT_GE(first_ack_with_hole, 0);
            EXPECT_LT(first_ack_with_hole, opens[0]);
        }
    }
}
