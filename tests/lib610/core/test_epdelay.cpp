// The environmental processor's special channels: their filter delays from
// the channel list, the channel map sent back to the datalogger, the replies
// that carry both, and a station against the simulated datalogger.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/byteorder.h"
#include "common/vnppacket.h"
#include "lib610/libclient.h"
#include "lib610/libcmds.h"
#include "lib610/libepdelay.h"
#include "lib610/libfilters.h"
#include "lib610/liblcq.h"
#include "lib610/libmsgs.h"
#include "lib610/libstrucs.h"
#include "lib610/libthread.h"
#include "lib610/libtokens.h"
#include "tests/lib610/core/token_image.h"
#include "tools/v610sim/v610sim.h"

using namespace lib610;

namespace {

// One call of the filter_delay_changed hook: the queue's name, the delay the queue still held
// during the call, and the delay about to replace it.
struct Flush {
    std::string name;
    double old_delay, new_delay;
};
// Kept at namespace scope because record_flush has no fixture to write to. SetUp empties it,
// otherwise flushes from one test would be counted in the next.
std::vector<Flush> g_flushes;

// Reads q.filter_delay during the call, so old_delay shows whether the hook ran before the queue
// was changed.
void record_flush(TStationContext&, const TLogicalChannelQueue& q, double delay) {
    g_flushes.push_back({queue_name(q), q.filter_delay, delay});
}

struct EpFixture : ::testing::Test {
    platform::FakeClock clock;
    TStationContext ctx;
    std::vector<TClientMessage> messages;

    void SetUp() override {
        g_flushes.clear();
        ctx.clock = &clock;
        ctx.sampling = create_sampling_state(ctx);
        ctx.create.message_callback = [this](const TClientMessage* m) { messages.push_back(*m); };
        // With 0x0040 in the flags setup_ep_channels goes to work;
        // SetUpAfterNewTokensWaitsBeforeRequesting swaps in 0x0100 to see it do nothing.
        ctx.session.fixed_values.set16(kFvFlags, 0x0040);
        ctx.datapath.filter_delay_changed = record_flush;
    }
    // The queue is allocated on its own and the list holds the pointer, so the returned reference
    // stays valid when later calls make the list grow. A negative rate means seconds per sample:
    // -10 is reported as 0.1000.
    TLogicalChannelQueue& add_queue(const std::string& chan, uint8_t source, uint8_t parameter,
                                    int32_t rate = 1, uint32_t options = 0) {
        auto q = std::make_unique<TLogicalChannelQueue>();
        q->channel_text = chan;
        q->location_text = "EP";
        q->source = source;
        q->source_parameter = parameter;
        q->rate = rate;
        q->options = options;
        ctx.sampling->data_queues.push_back(std::move(q));
        return *ctx.sampling->data_queues.back();
    }
    // Lists the codes waiting in the command ring without removing them, oldest first from tail to
    // head. The index wraps at kQueueSize, and equal indices mean an empty ring.
    std::vector<uint8_t> queued() const {
        std::vector<uint8_t> codes;
        for (int i = ctx.cmd.tail; i != ctx.cmd.head; i = (i + 1) % kQueueSize)
            codes.push_back(ctx.cmd.queue[size_t(i)].code);
        return codes;
    }
    bool queued(uint8_t code) const {
        auto q = queued();
        return std::find(q.begin(), q.end(), code) != q.end();
    }
    // Old entries stay in the array; setting both indices to 0 is enough, since queued() reads
    // only between them.
    void clear_queue() { ctx.cmd.head = ctx.cmd.tail = 0, ctx.cmd.command_state = 0; }
    std::vector<std::string> suffixes(uint16_t code) const {
        std::vector<std::string> s;
        for (auto& m : messages)
            if (m.code == code) s.push_back(m.suffix);
        return s;
    }
    // A configuration with map entries (channel, data-port bits), as the datalogger sends it.
    static std::vector<uint8_t> config_reply(const std::vector<std::pair<uint8_t, uint8_t>>& map,
                                             size_t size = 276) {
        // The map starts at byte 20 with two bytes per entry, so 276 bytes hold 20 + 2 * 128. A
        // smaller size must still be at least 20 + 2 * map.size(), or the loop writes past the
        // vector.
        std::vector<uint8_t> r(size, 0);
        put_be32(r.data() + 8, 1); // a heater word, kept as it is
        put_be16(r.data() + 16, uint16_t(map.size()));
        for (size_t i = 0; i < map.size(); ++i) {
            r[20 + 2 * i] = map[i].first;
            r[21 + 2 * i] = map[i].second;
        }
        return r;
    }
    // Builds a channel list: the count at byte 8 and 32-bit entries from byte 12. An entry has the
    // channel in its top byte and the delay in the other 24 bits, so 0x05000100 is channel 5 with
    // 256 units.
    static std::vector<uint8_t> list_reply(const std::vector<uint32_t>& entries) {
        std::vector<uint8_t> r(12 + 4 * entries.size(), 0);
        put_be16(r.data() + 8, uint16_t(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i)
            put_be32(r.data() + 12 + 4 * i, entries[i]);
        return r;
    }
    // The map of the configuration to send: (channel, bits) pairs of its count.
    std::vector<std::pair<uint8_t, uint8_t>> map_to_send() {
        // Larger than the 276 bytes expected, so a record of the wrong length shows up as a wrong
        // n.
        uint8_t body[400];
        size_t n = store_ep_config(ctx, body);
        EXPECT_EQ(n, 276u);
        std::vector<std::pair<uint8_t, uint8_t>> m;
        for (size_t i = 0; i < be16(body + 16); ++i)
            m.push_back({body[20 + 2 * i], body[21 + 2 * i]});
        return m;
    }
};

} // namespace

TEST_F(EpFixture, DelaysFromTheChannelList) {
    TLogicalChannelQueue& found = add_queue("VKI", 252, 5, 1);
    TLogicalChannelQueue& slow = add_queue("VKO", 252, 6, -10);
    TLogicalChannelQueue& missing = add_queue("VKH", 252, 7, 1);
    // Option 0x10000000 takes a queue out of this handling: channel 9 is in the list below, yet
    // the delay stays 0.
    TLogicalChannelQueue& skipped = add_queue("VKP", 252, 9, 1, 0x10000000);
    // Has the same parameter as VKI but another source. Only source 252 marks a special channel,
    // so the entry for channel 5 must not reach this queue.
    TLogicalChannelQueue& main = add_queue("HHZ", 0xE0, 5, 100);
    ctx.session.envproc.channels = {0x05000100, 0x06FFFFFF, 0x09000010};
    ctx.session.envproc.channels.push_back(
        0x05000200); // a later entry of the same channel is not used
    ctx.message_options = kMsgQueueDetails;
    ctx.state = TStationState::running;

    // The last argument says whether a channel absent from the list may cause a request. VKH is
    // absent here, but with false no command is queued.
    update_ep_delays(ctx, true, false);
    EXPECT_DOUBLE_EQ(found.filter_delay, 256 * 20e-6);     // units of 20 us
    EXPECT_DOUBLE_EQ(slow.filter_delay, 16777215 * 20e-6); // all 24 bits, not the channel byte
    EXPECT_EQ(missing.filter_delay, 0);
    EXPECT_EQ(skipped.filter_delay, 0);
    EXPECT_EQ(main.filter_delay, 0);
    // Only the two queues whose delay changed are reported, in queue order. The rate of -10 is
    // printed as 1/10 with four decimals, the delay with six.
    EXPECT_EQ(suffixes(106),
              (std::vector<std::string>{"EP-VKI@1=0.005120", "EP-VKO@0.1000=335.544300"}));
    // Each changed queue's record is flushed before its new delay applies.
    ASSERT_EQ(g_flushes.size(), 2u);
    EXPECT_EQ(g_flushes[0].name, "EP-VKI");
    EXPECT_EQ(g_flushes[0].old_delay, 0);
    EXPECT_DOUBLE_EQ(g_flushes[0].new_delay, 256 * 20e-6);
    EXPECT_FALSE(queued(113)); // not asked to request

    // The same list again changes nothing: no flush, no message; asked to
    // request, the channel that is still missing asks for the configuration.
    messages.clear();
    update_ep_delays(ctx, true, true);
    EXPECT_EQ(g_flushes.size(), 2u);
    EXPECT_TRUE(suffixes(106).empty());
    EXPECT_EQ(queued(), (std::vector<uint8_t>{113}));

    // Once every channel is listed, nothing is requested; without message
    // option 0x08 a change is not reported.
    clear_queue();
    ctx.message_options = 0;
    // Channel 7 is now present with one unit, 20 us. Channel 9 has gone from the list, but its
    // queue carries the skip option, so its absence requests nothing.
    ctx.session.envproc.channels = {0x05000100, 0x06FFFFFF, 0x07000001};
    update_ep_delays(ctx, true, true);
    EXPECT_DOUBLE_EQ(missing.filter_delay, 20e-6);
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(suffixes(106).empty());
}

// Before the station runs, the delay is still set from the list but the flush hook is not called.
TEST_F(EpFixture, NoFlushWhileTheQueuesAreBeingBuilt) {
    TLogicalChannelQueue& q = add_queue("VKI", 252, 5);
    ctx.session.envproc.channels = {0x05000100};
    ctx.state = TStationState::tokens_read;
    update_ep_delays(ctx, false, false);
    EXPECT_DOUBLE_EQ(q.filter_delay, 256 * 20e-6);
    EXPECT_TRUE(g_flushes.empty());
}

TEST_F(EpFixture, ChannelsAddedToTheMapWithThisDataPortsBit) {
    ctx.create.data_port = 2; // bit 0x04
    add_queue("VKI", 252, 5);
    add_queue("VKO", 252, 7);
    add_queue("VKA", 252, 7); // the same channel shares its entry
    add_queue("VKP", 252, 9, 1, 0x10000000);
    add_queue("HHZ", 0xE0, 11);

    request_ep_channels(ctx); // no configuration held yet: nothing to add to
    EXPECT_TRUE(queued().empty());

    // Channel 5 is already mapped for another data port and channel 20 belongs to no queue here,
    // so the test covers both merging into an entry and leaving one alone.
    auto reply = config_reply({{5, 0x01}, {20, 0x02}});
    ctx.state = TStationState::reading_tokens;
    take_ep_reply(ctx, 209, reply.data(), reply.size());
    ASSERT_TRUE(ctx.session.envproc.config_held);
    EXPECT_TRUE(queued().empty()); // the queues are not built yet

    // Merges the queues' channels into a copy of the held map and queues command 114 because the
    // result differs from what the datalogger sent.
    request_ep_channels(ctx);
    EXPECT_EQ(queued(), (std::vector<uint8_t>{114}));
    using Map = std::vector<std::pair<uint8_t, uint8_t>>;
    // Channel 5 keeps its bit and gains this port's: 0x01 | 0x04 = 0x05. Channel 20 is untouched,
    // and channel 7 is appended once for its two queues. Channel 9 is skipped by option, and 11 is
    // not from source 252.
    EXPECT_EQ(map_to_send(), (Map{{5, 0x05}, {20, 0x02}, {7, 0x04}}));
    uint8_t body[276];
    store_ep_config(ctx, body);
    EXPECT_EQ(be32(body + 8), 1u); // the rest of the record goes back unchanged

    // Acknowledged: the datalogger now holds the map; asking again sends nothing.
    take_ep_config_sent(ctx, 0);
    clear_queue();
    request_ep_channels(ctx);
    EXPECT_TRUE(queued().empty());
}

// The map has room for 128 entries and 127 are taken, so just one of the two new channels fits.
// Queue order decides: channel 5 gets the last place, channel 7 is left out, and the map is still
// sent.
TEST_F(EpFixture, AFullMapTakesNoMoreChannels) {
    add_queue("VKI", 252, 5);
    add_queue("VKO", 252, 7);
    std::vector<std::pair<uint8_t, uint8_t>> map;
    // Channels 100 to 226, so none of them is 5 or 7 and both queues need an entry of their own.
    for (int c = 0; c < 127; ++c)
        map.push_back({uint8_t(100 + c), 0x02});
    auto reply = config_reply(map);
    take_ep_reply(ctx, 209, reply.data(), reply.size());
    request_ep_channels(ctx);
    auto sent = map_to_send();
    ASSERT_EQ(sent.size(), 128u);
    EXPECT_EQ(sent.back(), (std::pair<uint8_t, uint8_t>{5, 0x01}));
    EXPECT_TRUE(queued(114));
}

// A reply is taken only if its head is present and its counted entries fit in the bytes received.
// Otherwise nothing is marked as held and one message 514 is given.
TEST_F(EpFixture, RepliesCheckedAgainstTheirLength) {
    struct Case {
        const char* what;
        uint8_t response;
        std::vector<uint8_t> reply;
        bool taken;
    };
    // Built with 26 bytes, the least that three entries need, and then cut to 24, because
    // config_reply itself could not write the third entry into 24.
    auto counted_past_end = config_reply({{1, 1}, {2, 1}, {3, 1}}, 26);
    counted_past_end.resize(24); // three entries counted, two present
    auto over_128 = config_reply({});
    // 129 entries would end at byte 20 + 258 = 278, past both the table of 128 and the 276 bytes
    // of the reply.
    put_be16(over_128.data() + 16, 129);
    // Two entries need 12 + 8 = 20 bytes; with 19 the last one is incomplete and the whole list is
    // refused.
    auto list_past_end = list_reply({0x01000001, 0x02000002});
    list_past_end.resize(list_past_end.size() - 1);
    // The good and bad cases sit next to the limits: a configuration of 24 bytes with two entries
    // is complete although shorter than 276, while 19 bytes miss its 20-byte head and 11 bytes
    // miss the list's 12-byte head.
    const Case cases[] = {
        {"configuration", 209, config_reply({{1, 1}}), true},
        {"configuration up to its last entry", 209, config_reply({{1, 1}, {2, 1}}, 24), true},
        {"configuration without its head", 209, std::vector<uint8_t>(19, 0), false},
        {"map count past the reply", 209, counted_past_end, false},
        {"map count above 128", 209, over_128, false},
        {"channel list", 208, list_reply({0x01000001}), true},
        {"empty channel list", 208, list_reply({}), true},
        {"channel list without its head", 208, std::vector<uint8_t>(11, 0), false},
        {"channel list count past the reply", 208, list_past_end, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case with nothing held; a flag left from an accepted reply would make a
        // refused one look taken.
        ctx.session.envproc = TEnvProcArea{};
        messages.clear();
        take_ep_reply(ctx, c.response, c.reply.data(), c.reply.size());
        const bool held =
            c.response == 209 ? ctx.session.envproc.config_held : ctx.session.envproc.list_held;
        EXPECT_EQ(held, c.taken);
        EXPECT_EQ(suffixes(514).size(), c.taken ? 0u : 1u);
    }
    // The list is kept as received, channel byte and delay together, in the order of the reply;
    // update_ep_delays splits the entries later.
    ctx.session.envproc = TEnvProcArea{};
    auto list = list_reply({0x01000001, 0x02000002});
    take_ep_reply(ctx, 208, list.data(), list.size());
    EXPECT_EQ(ctx.session.envproc.channels, (std::vector<uint32_t>{0x01000001, 0x02000002}));
}

// The reason decides the timing. First tokens request the configuration at once, while changed
// tokens start a countdown of 120 calls to ep_delay_second, one per second.
TEST_F(EpFixture, SetUpAfterNewTokensWaitsBeforeRequesting) {
    struct Case {
        const char* what;
        uint16_t flags;
        uint8_t reason;
        bool request_at_once;
        bool request_later;
    };
    const Case cases[] = {
        {"first tokens", 0x0040, 0, true, false},
        {"tokens changed", 0x0040, uint8_t(TErrorCode::tokens_changed), false, true},
        {"no environmental processor", 0x0100, 0, false, false},
    };
    add_queue("VKI", 252, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_queue();
        ctx.session.envproc = TEnvProcArea{};
        ctx.session.fixed_values.set16(kFvFlags, c.flags);
        ctx.reason = c.reason;
        setup_ep_channels(ctx);
        EXPECT_EQ(queued(113), c.request_at_once);
        // 119 calls leave one second on the countdown, so the state must be as before; the next
        // call is the 120th and queues 113.
        for (int s = 0; s < 119; ++s)
            ep_delay_second(ctx);
        EXPECT_EQ(queued(113), c.request_at_once);
        ep_delay_second(ctx);
        // The queue has not been cleared since setup_ep_channels, so a request made at once is
        // still in it and counts here too.
        EXPECT_EQ(queued(113), c.request_at_once || c.request_later);
        clear_queue();
        for (int s = 0; s < 200; ++s)
            ep_delay_second(ctx); // the countdown runs once
        EXPECT_FALSE(queued(113));
    }
}

TEST_F(EpFixture, MainChannelDelayReport) {
    struct Case {
        uint8_t source;
        int32_t rate;
        uint16_t linear_word;
        double delay;
        const char* want;
    };
    // The channel number is the low part of the source plus one: 0xE2 gives 3. The linear word
    // selects the text in two-bit fields: in these cases channels 1 and 3 follow the lowest field
    // and channels 4 and 6 the next. So 0x000C holds 3 for channel 4, below 20sps, and 0x0004
    // holds 1 for channel 6, below 100sps.
    const Case cases[] = {
        {0xE0, 100, 0x0000, 0.0123456, "EP-HHZ:1@100,Linear all=0.012346"},
        {0xE2, 40, 0x0002, 0, "EP-HHZ:3@40,Linear below 40sps=0.000000"},
        {0xE3, 20, 0x000C, 1.5, "EP-HHZ:4@20,Linear below 20sps=1.500000"},
        {0xE5, -10, 0x0004, 0.25, "EP-HHZ:6@0.1000,Linear below 100sps=0.250000"},
    };
    TLogicalChannelQueue& q = add_queue("HHZ", 0xE0, 0);
    for (const Case& c : cases) {
        messages.clear();
        q.source = c.source;
        q.rate = c.rate;
        q.filter_delay = c.delay;
        ctx.session.global_programming.set16(10, c.linear_word);
        // The same call is made without and then with the message option, so the silence is shown
        // to come from the option alone.
        ctx.message_options = 0;
        report_main_channel_delay(ctx, q);
        EXPECT_TRUE(suffixes(106).empty());
        ctx.message_options = kMsgQueueDetails;
        report_main_channel_delay(ctx, q);
        EXPECT_EQ(suffixes(106), std::vector<std::string>{c.want});
    }
}

TEST_F(EpFixture, DecimatedQueueDelayAndReport) {
    // The application's filter list, and the numbers token 130 gives by name.
    TFirFilter mine;
    mine.name = "MyFir";
    mine.number = 40;
    mine.delay = 12;
    // The context gets only a pointer to this list, so it must outlive the calls that use it.
    const std::vector<TFirFilter> app{mine};
    ctx.create.fir_list = &app;
    // Names match without regard to case, and the token's number replaces the filter's own: MyFir
    // is found under 9, not 40.
    ctx.sampling->fir_numbers = {{"myfir", 9}, {"vlp389", 7}};
    struct Case {
        uint8_t fir;
        int32_t rate;
        // The source queue's delay plus the filter's delay in samples divided by the source's
        // rate, not the decimated one: 0.5 + 12 / 100 = 0.62 s.
        double want_delay;
        const char* want;
    };
    // Source delay 0.5 s at 100 samples per second.
    const Case cases[] = {
        {0, 10, 0.5 + 199.5 / 100, "EP-LHZ:EP-HHZ@10=2.495000"},     // built-in DEC10
        {7, 10, 0.5 + 194.0 / 100, "EP-LHZ:EP-HHZ@10=2.440000"},     // VLP389 renumbered by name
        {9, -10, 0.5 + 12.0 / 100, "EP-LHZ:EP-HHZ@0.1000=0.620000"}, // the application's
        {1, 10, 0.5, "EP-LHZ:EP-HHZ@10=0.500000"}, // number 1 was given to another filter
        {255, 1, 0.5, "EP-LHZ:EP-HHZ@1=0.500000"}, // no FIR filter
    };
    TLogicalChannelQueue& source = add_queue("HHZ", 0xE0, 5, 100);
    source.filter_delay = 0.5;
    ctx.message_options = kMsgQueueDetails;
    // Must follow the application's list and the token numbers, since it combines both with the
    // built-in filters into the list that find_fir searches.
    build_fir_list(ctx);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.fir));
        messages.clear();
        TLogicalChannelQueue& q = add_queue("LHZ", 0, 0);
        q.decimation_fir_number = c.fir;
        q.rate = c.rate;
        // The one lookup the set-up makes, then the link and the report.
        const TFirFilter* fir = c.fir == 255 ? nullptr : find_fir(ctx.sampling->firs, c.fir);
        // add_decimation_delay is given only the queue, so the source and the filter have to be
        // linked to it first.
        link_decimation(source, q, fir);
        add_decimation_delay(ctx, q);
        EXPECT_DOUBLE_EQ(q.filter_delay, c.want_delay);
        EXPECT_EQ(suffixes(106), std::vector<std::string>{c.want});
    }
}

// The replies reach the environmental-processor handling through the command machine.
TEST_F(EpFixture, RepliesToTheQueuedCommands) {
    add_queue("VKI", 252, 5);
    ctx.state = TStationState::running;
    // Wraps a body as a reply packet and hands it to the command machine. The sequence number in
    // flight is stamped on it so that it counts as the answer to the command just sent.
    auto answer = [&](uint8_t response, const std::vector<uint8_t>& body) {
        uint8_t packet[vnp::kMaxPacket] = {};
        std::memcpy(packet + vnp::kHeaderSize, body.data(), body.size());
        stamp_packet(packet, response, uint16_t(body.size()), 1, ctx.cmd.sequence_in_flight);
        process_control_reply(ctx, packet, vnp::kHeaderSize + body.size());
    };
    queue_station_command(ctx, 113, 276);
    answer(209, config_reply({}));
    EXPECT_TRUE(ctx.session.envproc.config_held);
    // Held while the queues run: the channel goes into the map at once.
    EXPECT_EQ(queued(), (std::vector<uint8_t>{114}));
    // Response 160 acknowledges command 114. The map sent then becomes the one held, so the next
    // comparison finds nothing to add.
    answer(160, {});
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(ctx.session.envproc.received.bytes, ctx.session.envproc.to_send.bytes);

    // Command 113 may be answered with the configuration (209) or the channel list (208); this
    // time the list comes, and it sets the delays.
    queue_station_command(ctx, 113, 276);
    // 0x32 is 50 units of 20 us, so 1 ms. Channel 5 is the only one wanted and it is listed, so no
    // further request is queued.
    answer(208, list_reply({0x05000032}));
    EXPECT_TRUE(queued().empty());
    EXPECT_DOUBLE_EQ(ctx.sampling->data_queues[0]->filter_delay, 50 * 20e-6);
    EXPECT_EQ(g_flushes.size(), 1u);
}

// ------------------------------------------------------------ a whole station

namespace {

// A station and a simulated datalogger talking over UDP, with the station's time under the test's
// control through the fake clock. The mutex guards messages, which the station's callback fills
// while the test reads them.
struct SimStation {
    platform::FakeClock clock;
    std::mutex m;
    std::vector<TClientMessage> messages;
    TStationContext* ctx = nullptr;
    v610sim::Simulator sim;
    TRegisterParameters reg;

    explicit SimStation(v610sim::SimConfig cfg) : sim(free_ports(cfg)) {
        // The simulator has to run before its address and base port are read for registration,
        // since the port is not fixed in advance.
        sim.start();
        TCreateParameters p;
        p.serial_number[0] = uint32_t(v610sim::kDefaultSerial);
        p.serial_number[1] = uint32_t(v610sim::kDefaultSerial >> 32);
        p.data_port = 0;
        p.station_name = "TEST";
        p.software_text = "lib610 test";
        p.message_callback = [this](const TClientMessage* c) {
            std::lock_guard<std::mutex> g(m);
            messages.push_back(*c);
        };
        ctx = create_station(p, &clock);
        reg.auth_code[0] = uint32_t(v610sim::kDefaultAuth[v610sim::kAuthDp1]);
        reg.address = sim.address();
        reg.base_port = sim.base_port();
        reg.interface_kind = kInterfaceUdp;
        reg.min_timeout = 10; // the fake clock may run ahead of the answers
        reg.max_timeout = 30;
    }
    // Takes the station to state 1 first, for at most 5 s of fake time, then destroys its context,
    // and stops the simulator last so that it can still answer during the shutdown.
    ~SimStation() {
        request_state(ctx, 1, 27);
        run_until([&] { return state() == 1; }, 5);
        destroy_station_context(ctx);
        sim.stop();
    }
    // Port 0 lets the system pick a free port, so test runs side by side do not collide.
    static v610sim::SimConfig free_ports(v610sim::SimConfig c) {
        c.base_port = 0;
        return c;
    }
    uint8_t state() {
        uint8_t e;
        return get_station_state(ctx, e);
    }
    // Advances the fake clock and waits until the station has caught up to within 0.05 s of it.
    // tick_time is in days, hence the division by 86400. The wait ends early if the station
    // terminates, or after 5 s of real time, so a stuck station cannot hang the test.
    void step(int ms) {
        clock.advance_ms(ms);
        const double target = clock.seconds_since_2000() / 86400.0 - 0.05 / 86400.0;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (ctx->tick_time.load() < target && ctx->state != TStationState::terminated &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        // Short steps also give the threads and the network some real time, so that replies can
        // arrive before the clock moves on.
        if (ms == 100) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // The limit is in fake seconds, ten steps of 100 ms each. The condition is tested before each
    // step and once more after the last.
    bool run_until(std::function<bool()> f, double seconds) {
        for (int i = 0; i < int(seconds * 10); ++i) {
            if (f()) return true;
            step(100);
        }
        return f();
    }
    // Counts logged requests by command code and outcome; the outcome is the response code as
    // text, such as "209" for a configuration.
    int count(int code, const std::string& outcome) {
        int n = 0;
        for (auto& e : sim.request_log())
            n += e.code == code && e.outcome == outcome;
        return n;
    }
    std::vector<std::string> suffixes(uint16_t code) {
        std::lock_guard<std::mutex> g(m);
        std::vector<std::string> s;
        for (auto& c : messages)
            if (c.code == code) s.push_back(c.suffix);
        return s;
    }
};

} // namespace

TEST(Lib610EnvProc, StationMapsItsSpecialChannels) {
    SimStation st{v610sim::SimConfig{}};
    st.sim.set_record("fixed", 26, {0x00, 0x40}); // an environmental processor
    // Written from byte 16 of the record: a count of 1, two zero bytes, then the first map entry
    // at bytes 20 and 21.
    st.sim.set_record("envproc", 16,
                      {0x00, 0x01, 0x00, 0x00, 17, 0x02}); // channel 17 for data port 2
    Image im = sample_image();
    im.lcq("EP", "VKI", 60, 252, 17, 0, 1);
    im.lcq("EP", "VKO", 61, 252, 33, 0, 1);
    im.lcq("EP", "VKP", 62, 252, 40, 0x10000000, 1); // not asked for
    if (im.b.size() % 2) im.u8(0);
    st.sim.set_token_image(0, im.b);
    set_message_options(st.ctx, kMsgQueueDetails);
    ASSERT_EQ(register_station(st.ctx, st.reg), 0);
    ASSERT_TRUE(st.run_until([&] { return st.state() == 9; }, 60)) << int(st.state());
    // Waits for the acknowledgement of 114, since only then does the simulator's record hold the
    // new map.
    ASSERT_TRUE(st.run_until([&] { return st.count(114, "160") == 1; }, 30));

    // The datalogger's map now routes both requested channels to data port 1 too.
    std::vector<uint8_t> ep = st.sim.record("envproc");
    ASSERT_EQ(ep.size(), 276u);
    // Channel 17 keeps the other port's bit and gains 0x01, giving 0x03; channel 33 is appended
    // with 0x01 alone. Channel 40 has the skip option, so the count is 2 and not 3.
    EXPECT_EQ(be16(ep.data() + 16), 2);
    EXPECT_EQ(ep[20], 17);
    EXPECT_EQ(ep[21], 0x03);
    EXPECT_EQ(ep[22], 33);
    EXPECT_EQ(ep[23], 0x01);
    EXPECT_GE(st.count(113, "209"), 1);
    // The main channels' delays are reported with message option 0x08.
    auto reports = st.suffixes(106);
    auto reported = [&](const char* text) {
        return std::find(reports.begin(), reports.end(), text) != reports.end();
    };
    EXPECT_TRUE(reported("HHZ:1@1000,Linear all=0.000000"));
    // A decimated queue's delay includes its FIR filter's (DEC10, numbered 1 by the tokens).
    EXPECT_TRUE(reported("00-LHZ:00-BHZ@1=1.995000"));
    // The first tokens ask at once for the channel list, which the
    // configuration does not carry: 113 after the combination reply and again.
    ASSERT_TRUE(st.run_until([&] { return st.count(113, "209") == 2; }, 10));

    // New tokens while running: the delays are asked for only after 120 s.
    request_state(st.ctx, 10, 0);
    ASSERT_TRUE(st.run_until([&] { return st.state() == 10; }, 10));
    st.sim.set_token_image(0, im.b);
    // The messages are never cleared, so this wait means something only while no message 103 has
    // come from the first start.
    ASSERT_TRUE(st.run_until([&] { return !st.suffixes(103).empty(); }, 90))
        << int(st.state()) << " " << st.count(31, "169");
    ASSERT_TRUE(st.run_until([&] { return st.state() == 9; }, 30)) << int(st.state());
    // 110 s stays short of the 120 s countdown, so the count of 113 must still be 2. The 20 s
    // allowed afterwards reach 130 s and cover the moment it runs out.
    for (int s = 0; s < 110; ++s)
        st.step(1000);
    EXPECT_EQ(st.count(113, "209"), 2);
    EXPECT_TRUE(st.run_until([&] { return st.count(113, "209") == 3; }, 20));
    EXPECT_EQ(st.count(114, "160"), 1); // the map is not sent again
}
