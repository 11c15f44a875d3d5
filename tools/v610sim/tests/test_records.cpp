// Persona records: every read with its reply code and length, write/read
// round trips, RAM and EEPROM across a reboot.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tools/v610sim/tests/simfixture.h"

using namespace simtest;

namespace {
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 7);
    return b;
}
} // namespace

class SimRecords : public SimFixture {
  protected:
    std::unique_ptr<UdpLink> c;
    void start_registered(v610sim::SimConfig cfg = {}) {
        start(cfg);
        c = udp(0);
        ASSERT_EQ(c->register_with(kSerial, kConfigCode)->code, 160);
    }
};

TEST_F(SimRecords, EveryReadHasItsReplyAndLength) {
    start_registered();
    struct Case {
        uint8_t cmd;
        Bytes body;
        uint8_t reply;
        size_t length;
    } cases[] = {
        {22, {}, 164, 56},
        {24, {0, 0}, 165, 52},
        {24, {0, 3}, 165, 52},
        {24, {0xFF, 0xFF}, 165, 208},
        {27, {}, 166, 160},
        {28, {}, 167, 188},
        {30, {}, 168, 88},
        {37, {}, 170, 36},
        {39, {}, 171, 96},
        {40, {}, 172, 288},
        {45, {}, 174, 20},
        {47, {}, 175, 32},
        {53, {}, 178, 48},
        {54, {}, 179, 40},
        {67, {}, 185, 60},
        {81, {0, 0}, 192, 180},
        {81, {0, 1}, 192, 180},
        {81, {0, 3}, 192, 180},
        {83, {}, 193, 116},
        {85, {}, 194, 444},
        {88, {}, 196, 32},
        {105, {0, 1, 0, 0}, 105, 104},
        {105, {0, 4, 0, 0}, 105, 244},
        {113, {}, 209, 276},
        {116, {0, 0}, 211, 4},
    };
    for (const Case& k : cases) {
        auto r = c->ask(k.cmd, k.body);
        ASSERT_TRUE(r) << int(k.cmd);
        EXPECT_EQ(r->code, k.reply) << int(k.cmd);
        EXPECT_EQ(r->body.size(), k.length) << int(k.cmd);
    }
    // Sub-code echoes: announcements word 1 = 0, storage-device configuration word 1 = 3.
    auto an = c->ask(105, {0, 1, 0, 0});
    EXPECT_EQ(g16(an->body, 0), 1);
    EXPECT_EQ(g16(an->body, 2), 0);
    auto cr = c->ask(105, {0, 4, 0, 0});
    EXPECT_EQ(g16(cr->body, 0), 4);
    EXPECT_EQ(g16(cr->body, 2), 3);
    // Records keyed by port start with their number.
    auto all = c->ask(24, {0xFF, 0xFF});
    for (size_t d = 0; d < 4; ++d)
        EXPECT_EQ(g16(all->body, 52 * d), d);
    // Bad keys and lengths.
    for (const auto& bad :
         {std::pair<uint8_t, Bytes>{24, {0, 4}}, {81, {0, 2}}, {27, {1}}, {26, Bytes(159, 0)}}) {
        auto r = c->ask(bad.first, bad.second);
        EXPECT_EQ(r->code, 162) << int(bad.first);
        EXPECT_EQ(r->error(), 4) << int(bad.first);
    }
}

TEST_F(SimRecords, RepeatedValuesAgree) {
    for (auto model : {v610sim::Model::V610, v610sim::Model::V615}) {
        v610sim::SimConfig cfg;
        cfg.model = model;
        start_registered(cfg);
        auto iface = c->ask(22);
        auto fixed = c->ask(28);
        auto manuf = c->ask(30);
        bool v615 = model == v610sim::Model::V615;
        EXPECT_EQ(iface->code, v615 ? 180 : 164);
        EXPECT_EQ(iface->body.size(), v615 ? 500u : 56u);
        EXPECT_EQ(g64(iface->body, 0), kSerial);
        EXPECT_EQ(g64(fixed->body, 40), kSerial);
        EXPECT_EQ(g32(fixed->body, 36), g32(manuf->body, 72));
        EXPECT_EQ(g16(manuf->body, 66), v615 ? 615 : 610);
        EXPECT_EQ(g16(fixed->body, 26) & 0x0100, v615 ? 0x0100 : 0);
        EXPECT_EQ(g16(fixed->body, 28), v610sim::kDefaultFirmware);
        EXPECT_EQ(g32(iface->body, v615 ? 16 : 20), ip4("127.0.0.2"));
        EXPECT_EQ(g16(iface->body, v615 ? 14 : 30), base) << "the base port actually bound";
        auto global = c->ask(27);
        EXPECT_TRUE(std::equal(global->body.begin() + 116, global->body.begin() + 124,
                               fixed->body.begin() + 116));
        sim->stop();
    }
}

TEST_F(SimRecords, WritesRoundTrip) {
    start_registered();
    struct Case {
        uint8_t write;
        Bytes head; // leading bytes the record must keep (keys, sub-codes)
        size_t size;
        uint8_t read;
        Bytes read_body;
        size_t compare_from;
    } cases[] = {
        {21, {}, 56, 22, {}, 0},
        {23, {0, 2}, 52, 24, {0, 2}, 0},
        {26, {}, 160, 27, {}, 0},
        {29, {}, 88, 30, {}, 0},
        {44, {}, 20, 45, {}, 0},
        {46, {}, 32, 47, {}, 0},
        {80, {0, 1}, 180, 81, {0, 1}, 0},
        {82, {}, 116, 83, {}, 0},
        {84, {}, 444, 85, {}, 0},
        {87, {}, 32, 88, {}, 0},
        {105, {0, 2, 0, 0}, 104, 105, {0, 1, 0, 0}, 4},
        {105, {0, 5, 0, 0}, 244, 105, {0, 4, 0, 0}, 4},
        {114, {}, 276, 113, {}, 0},
    };
    uint8_t seed = 1;
    for (const Case& k : cases) {
        Bytes body = pattern(k.size, seed++);
        std::copy(k.head.begin(), k.head.end(), body.begin());
        if (k.write == 23) {
            body[2] &= 0x7F; // flags bit 15 is cleared by the datalogger anyway
            body[18] = 0;    // bytes 18-19 report the oldest unacknowledged data packet
            body[19] = 1;
        }
        for (int twice = 0; twice < 2; ++twice) { // a resend changes nothing
            auto w = c->ask(k.write, body);
            ASSERT_TRUE(w);
            EXPECT_EQ(w->code, 160) << int(k.write);
            EXPECT_TRUE(w->body.empty());
        }
        auto r = c->ask(k.read, k.read_body);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->body.size(), k.size) << int(k.read);
        EXPECT_TRUE(std::equal(body.begin() + long(k.compare_from), body.end(),
                               r->body.begin() + long(k.compare_from)))
            << "write " << int(k.write) << " read " << int(k.read);
    }
    // A data port record written with bit 15 reads back without it.
    Bytes dp = pattern(52, 99);
    dp[0] = 0;
    dp[1] = 1;
    dp[2] |= 0x80;
    ASSERT_EQ(c->ask(23, dp)->code, 160);
    auto r = c->ask(24, {0, 1});
    EXPECT_EQ(r->body[2] & 0x80, 0);
}

TEST_F(SimRecords, RebootRestoresEepromAndDropsRegistrations) {
    start_registered();
    Bytes original = c->ask(27)->body;
    Bytes changed = pattern(160, 5);
    ASSERT_EQ(c->ask(26, changed)->code, 160);
    EXPECT_EQ(sim->boot_count(), 1u);
    advance_s(100);
    // Reboot without saving: the old record is back.
    ASSERT_EQ(c->ask(25, {0, 2})->code, 160);
    EXPECT_EQ(sim->boot_count(), 2u);
    EXPECT_EQ(sim->registered_client(0), "");
    // Silent for 15 s, even to ping.
    expect_silence(*c, 56, {0, 0, 0, 1});
    advance_s(14.9);
    expect_silence(*c, 56, {0, 0, 0, 2});
    advance_s(0.2);
    ASSERT_EQ(c->ask(56, {0, 0, 0, 3})->code, 56);
    EXPECT_EQ(c->ask(27)->error(), 2);
    ASSERT_EQ(c->register_with(kSerial, kConfigCode)->code, 160);
    EXPECT_EQ(c->ask(27)->body, original);
    auto fixed = c->ask(28);
    EXPECT_EQ(g32(fixed->body, 4), 2u);
    EXPECT_EQ(g32(fixed->body, 0), v610sim::kDefaultFakeStartTime + 100u);

    // Save, then reboot: the new record stays.
    ASSERT_EQ(c->ask(26, changed)->code, 160);
    ASSERT_EQ(c->ask(25, {0, 1})->code, 160);
    ASSERT_EQ(c->ask(25, {0, 2})->code, 160);
    advance_s(15);
    ASSERT_EQ(c->register_with(kSerial, kConfigCode)->code, 160);
    EXPECT_EQ(c->ask(27)->body, changed);
    EXPECT_EQ(sim->boot_count(), 3u);
}

TEST_F(SimRecords, OperatorCommandsAreRecorded) {
    start_registered();
    auto other = udp(1);
    ASSERT_EQ(other->register_with(kSerial, kSpecialCode)->code, 160);
    struct Case {
        uint8_t cmd;
        size_t len;
        int want;
    } cases[] = {{32, 4, 160},  {33, 4, 160},  {34, 16, 160}, {35, 36, 160}, {35, 36, 162},
                 {36, 0, 160},  {42, 8, 160},  {43, 2, 160},  {55, 4, 160},  {89, 4, 160},
                 {94, 16, 160}, {48, 84, 160}, {42, 7, 162}};
    for (const Case& k : cases) {
        auto r = c->ask(k.cmd, pattern(k.len, k.cmd));
        EXPECT_EQ(r->code, k.want) << int(k.cmd);
    }
    auto ops = sim->operator_commands();
    ASSERT_EQ(ops.size(), 11u);
    EXPECT_EQ(ops.front().code, 32);
    EXPECT_EQ(ops.back().code, 48);
    // The message reaches the other client's status, not the sender's.
    auto s = other->ask(31, be(0, 4));
    EXPECT_EQ(g32(s->body, 0), 0x80000000u);
    EXPECT_EQ(Bytes(s->body.begin() + 4, s->body.end()), pattern(84, 48));
    EXPECT_EQ(g32(c->ask(31, be(0, 4))->body, 0), 0u);
    auto stored = c->ask(116, {0, 0});
    EXPECT_EQ(g16(stored->body, 2), 1);
    EXPECT_EQ(stored->body.size(), 88u);
}

TEST_F(SimRecords, PersonaFileAndBadLines) {
    std::string path =
        ::testing::TempDir() + "v610sim_persona_" + std::to_string(::getpid()) + ".txt";
    {
        std::ofstream f(path);
        f << "# a comment\n\nfixed 76 C0DB\nmanuf 0x40 0001\nstatus2 0 00FF\n";
    }
    v610sim::SimConfig cfg;
    cfg.persona_file = path;
    start_registered(cfg);
    auto fixed = c->ask(28)->body;
    EXPECT_EQ(g16(fixed, 76), 0xC0DB);
    EXPECT_EQ(g16(c->ask(30)->body, 64), 1);
    EXPECT_EQ(sim->record("status2")[1], 0xFF);
    std::remove(path.c_str());
    for (const char* bad :
         {"fixed 186 000000", "nosuch 0 00", "fixed x 00", "fixed 0 0G", "fixed 0"})
        EXPECT_THROW(sim->apply_persona_line(bad), std::runtime_error) << bad;
}

TEST_F(SimRecords, WrittenRecordsAreDumpedButCodesAreNot) {
    const std::string dir = ::testing::TempDir() + "simrecords_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    v610sim::SimConfig cfg;
    cfg.record_dump_dir = dir;
    start_registered(cfg);
    const Bytes global = pattern(160, 3);
    Bytes dp = pattern(52, 5);
    dp[0] = 0;
    dp[1] = 2;
    dp[2] |= 0x80;
    ASSERT_EQ(c->ask(26, global)->code, 160);
    ASSERT_EQ(c->ask(23, dp)->code, 160);
    ASSERT_EQ(c->ask(19, pattern(56, 9))->code, 160);
    auto read = [&](const std::string& name) {
        std::ifstream in(dir + "/" + name + ".bin", std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), {});
    };
    EXPECT_EQ(read("global"), global);
    dp[2] &= 0x7F; // stored as the datalogger keeps it
    EXPECT_EQ(read("dp2"), dp);
    EXPECT_FALSE(std::filesystem::exists(dir + "/auth.bin"));
    std::filesystem::remove_all(dir);
}

// The V615's debug consoles (105 sub-code 6): an echo per unit, a dump of
// 1,200 characters in three replies with the more-output bit on the first
// two; the V610 has none.
TEST_F(SimRecords, DebugConsoleEchoesAndDumps) {
    auto request = [](uint16_t unit, const std::string& text) {
        Bytes b(8 + text.size());
        b[1] = 6;
        b[4] = uint8_t(unit >> 8);
        b[5] = uint8_t(unit);
        b[7] = uint8_t(text.size());
        std::copy(text.begin(), text.end(), b.begin() + 8);
        return b;
    };
    auto text_of = [](const Bytes& body) { return std::string(body.begin() + 8, body.end()); };
    v610sim::SimConfig v615;
    v615.model = v610sim::Model::V615;
    start_registered(v615);
    auto r = c->ask(105, request(1, "abc\x1b"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 105);
    EXPECT_EQ(g16(r->body, 0), 6);
    EXPECT_EQ(g16(r->body, 2), 7);
    EXPECT_EQ(g16(r->body, 4), 1);
    EXPECT_EQ(text_of(r->body), "abc") << "Escape is not echoed";
    r = c->ask(105, request(0, "dump\r"));
    EXPECT_EQ(text_of(r->body), "dump\r");
    EXPECT_EQ(g16(r->body, 4), 0x0004);
    std::string dump;
    std::vector<int> more;
    for (int i = 0; i < 3; ++i) {
        r = c->ask(105, request(0, ""));
        dump += text_of(r->body);
        more.push_back(g16(r->body, 4));
    }
    EXPECT_EQ(more, (std::vector<int>{4, 4, 0}));
    EXPECT_EQ(dump.size(), 1200u);
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\r'), 15);
    r = c->ask(105, request(1, "")); // unit 1 dumped nothing
    EXPECT_EQ(text_of(r->body), "");
    EXPECT_EQ(c->ask(105, request(3, ""))->code, 162);
    Bytes wrong = request(0, "ab");
    wrong.pop_back();
    EXPECT_EQ(c->ask(105, wrong)->code, 162);
}

TEST_F(SimRecords, NoDebugConsoleOnTheV610) {
    start_registered();
    auto r = c->ask(105, {0, 6, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 162);
}
