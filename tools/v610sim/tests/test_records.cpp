// Persona records: every read with its reply code and length, write/read
// round trips, RAM and EEPROM across a reboot.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/md5.h"
#include "tools/v610sim/tests/simfixture.h"

using namespace simtest;

namespace {
// Writes and reads the simulator's records through a registered client and checks reply codes,
// lengths and bytes. Code 160 accepts a command, 162 refuses it with an error number in its first
// word, and reads answer with codes of their own. Most tests begin with start_registered(), and
// some also look at the simulator's own records, events or command list. pattern() fills test
// bodies with seed + 7 * i modulo 256, which repeats only after 256 bytes, so a shifted or swapped
// field shows up.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 7);
    return b;
}
// A calibration start record with its start time (BE32 at 0) replaced.
Bytes with_start(Bytes body, uint32_t start) {
    Bytes t = be(start, 4);
    std::copy(t.begin(), t.end(), body.begin());
    return body;
}
// Start, waveform, amplitude, duration, settling and trailer in seconds.
Bytes calibration(uint32_t start, uint16_t duration, uint16_t settling, uint16_t trailer) {
    // Waveform and amplitude stay zero; the tests that use this depend on the times alone.
    Bytes b(36, 0);
    // Values are stored high byte first: 600 = 0x0258 becomes 02 58.
    auto put = [&](size_t at, uint16_t v) {
        b[at] = uint8_t(v >> 8);
        b[at + 1] = uint8_t(v);
    };
    put(8, duration);
    put(10, settling);
    put(14, trailer);
    return with_start(b, start);
}
} // namespace

class SimRecords : public SimFixture {
  protected:
    std::unique_ptr<UdpLink> c;
    // Call this again after sim->stop() to test another configuration; it replaces the client as
    // well. A failed ASSERT in here ends only this helper, not the test that called it.
    void start_registered(v610sim::SimConfig cfg = {}) {
        start(cfg);
        c = udp(0);
        ASSERT_EQ(c->register_with(kSerial, kConfigCode)->code, 160);
    }
};

TEST_F(SimRecords, EveryReadHasItsReplyAndLength) {
    start_registered();
    // Key 0xFFFF of command 24 returns all four data port records at once: 4 * 52 = 208 bytes.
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
        {37, {}, 170, 12}, // this client's registration; the persona's entries are empty
        {39, {}, 171, 96},
        {40, {}, 172, 288},
        {45, {}, 174, 20},
        {47, {}, 175, 32},
        {53, {}, 178, 48},
        {54, {}, 179, 20},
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
    // The records come in port order, so the one at 52 * d must begin with d.
    for (size_t d = 0; d < 4; ++d)
        EXPECT_EQ(g16(all->body, 52 * d), d);
    // Bad keys and lengths.
    for (const auto& bad :
         {std::pair<uint8_t, Bytes>{24, {0, 4}}, {81, {0, 2}}, {27, {1}}, {26, Bytes(159, 0)}}) {
        // The four cases are a port above 3, a key with no record, a body where none is expected,
        // and a record one byte short of 160. All get error 4.
        auto r = c->ask(bad.first, bad.second);
        EXPECT_EQ(r->code, 162) << int(bad.first);
        EXPECT_EQ(r->error(), 4) << int(bad.first);
    }
}

// Reply 170: the live registrations first (address, interface, port, seconds
// since last heard), then the persona's entries that have an address, 40 at most.
TEST_F(SimRecords, RoutingTableListsRegistrationsThenThePersonasEntries) {
    v610sim::SimConfig cfg;
    // A line gives the record, the byte offset and the data in hex. Offsets 0 and 24 fill the
    // first and third 12-byte entries; the second stays without an address and must be left out of
    // the reply.
    cfg.persona = {"routing 0 0A0000050003000000000007", "routing 24 0A0000060000000500000009"};
    start_registered(cfg);
    auto dp2 = udp(4);
    ASSERT_EQ(dp2->register_with(kSerial, v610sim::kDefaultAuth[v610sim::kAuthDp2])->code, 160);
    // The age is reported in whole seconds, so 4.2 reads as 4. The first client shows 0 because
    // its own request has just been heard.
    advance_s(4.2);
    auto r = c->ask(37);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->code, 170);
    ASSERT_EQ(r->body.size(), 4u * 12);
    const struct {
        uint32_t ip;
        uint16_t iface, port;
        uint32_t heard;
    } want[] = {{ip4("127.0.0.1"), 3, 4, 0},
                {ip4("127.0.0.1"), 3, 1, 4}, // data port 2, registered 4.2 s ago
                {0x0A000005, 3, 0, 7},
                {0x0A000006, 0, 5, 9}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g32(r->body, 12 * i), want[i].ip);
        EXPECT_EQ(g16(r->body, 12 * i + 4), want[i].iface);
        EXPECT_EQ(g16(r->body, 12 * i + 6), want[i].port);
        EXPECT_EQ(g32(r->body, 12 * i + 8), want[i].heard);
    }
    // Two live registrations and forty persona entries would make 42, so the reply has to stop at
    // 40 entries, or 480 bytes.
    for (int i = 0; i < 40; ++i)
        sim->apply_persona_line("routing " + std::to_string(12 * i) + " 0A000101");
    EXPECT_EQ(c->ask(37)->body.size(), 40u * 12);
    EXPECT_EQ(c->ask(37, {0})->code, 162);
}

TEST_F(SimRecords, RepeatedValuesAgree) {
    for (auto model : {v610sim::Model::V610, v610sim::Model::V615}) {
        v610sim::SimConfig cfg;
        cfg.model = model;
        start_registered(cfg);
        // The two models answer 22 with different codes and layouts, which is why the offsets
        // below depend on v615.
        auto iface = c->ask(22);
        auto fixed = c->ask(28);
        auto manuf = c->ask(30);
        bool v615 = model == v610sim::Model::V615;
        EXPECT_EQ(iface->code, v615 ? 180 : 164);
        EXPECT_EQ(iface->body.size(), v615 ? 500u : 56u);
        EXPECT_EQ(g64(iface->body, 0), kSerial);
        EXPECT_EQ(g64(fixed->body, 40), kSerial);
        // The same value appears at byte 36 of the reply to 28 and at byte 72 of the reply to 30,
        // so both must change together.
        EXPECT_EQ(g32(fixed->body, 36), g32(manuf->body, 72));
        EXPECT_EQ(g16(manuf->body, 66), v615 ? 615 : 610);
        EXPECT_EQ(g16(fixed->body, 26) & 0x0100, v615 ? 0x0100 : 0);
        EXPECT_EQ(g16(fixed->body, 28), v610sim::kDefaultFirmware);
        EXPECT_EQ(g32(iface->body, v615 ? 16 : 20), ip4("127.0.0.2"));
        EXPECT_EQ(g16(iface->body, v615 ? 14 : 30), base) << "the base port actually bound";
        auto global = c->ask(27);
        // Bytes 116 to 123 must be the same in the replies to 27 and 28.
        EXPECT_TRUE(std::equal(global->body.begin() + 116, global->body.begin() + 124,
                               fixed->body.begin() + 116));
        sim->stop();
    }
}

TEST_F(SimRecords, WritesRoundTrip) {
    start_registered();
    // compare_from skips leading bytes that cannot match. Command 105 writes with sub-codes 2 and
    // 5 but reads with 1 and 4, so its first four bytes differ by design.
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
        {29, {}, 88, 30, {}, 16}, // the password digest is never served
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
    // A new seed for each case keeps data left by one write from passing as the result of another.
    uint8_t seed = 1;
    for (const Case& k : cases) {
        Bytes body = pattern(k.size, seed++);
        // The head goes over the pattern last, so the record keeps a valid key or sub-code.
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
    // Bytes 0-1 select data port 1, and bit 7 of byte 2 is bit 15 of the big-endian flags word.
    dp[0] = 0;
    dp[1] = 1;
    dp[2] |= 0x80;
    ASSERT_EQ(c->ask(23, dp)->code, 160);
    auto r = c->ask(24, {0, 1});
    EXPECT_EQ(r->body[2] & 0x80, 0);
}

TEST_F(SimRecords, RebootRestoresEepromAndDropsRegistrations) {
    start_registered();
    // Taken before any write, this is the content that the first reboot must bring back.
    Bytes original = c->ask(27)->body;
    Bytes changed = pattern(160, 5);
    ASSERT_EQ(c->ask(26, changed)->code, 160);
    EXPECT_EQ(sim->boot_count(), 1u);
    // These 100 seconds come back below as the distance between the default start time and the
    // second boot.
    advance_s(100);
    // Reboot without saving: the old record is back.
    ASSERT_EQ(c->ask(25, {0, 2})->code, 160);
    EXPECT_EQ(sim->boot_count(), 2u);
    // The reboot drops the registration at once, before the silent period is over.
    EXPECT_EQ(sim->registered_client(0), "");
    // Silent for 15 s, even to ping.
    expect_silence(*c, 56, {0, 0, 0, 1});
    advance_s(14.9);
    expect_silence(*c, 56, {0, 0, 0, 2});
    // 14.9 + 0.2 = 15.1 seconds, just past the end of the silence.
    advance_s(0.2);
    ASSERT_EQ(c->ask(56, {0, 0, 0, 3})->code, 56);
    // Ping is answered without a registration, but a record read is refused with error 2 until the
    // client registers again.
    EXPECT_EQ(c->ask(27)->error(), 2);
    ASSERT_EQ(c->register_with(kSerial, kConfigCode)->code, 160);
    EXPECT_EQ(c->ask(27)->body, original);
    auto fixed = c->ask(28);
    // Word 4 of the reply counts the boots and word 0 holds the time of the latest one, so both
    // change with the reboot.
    EXPECT_EQ(g32(fixed->body, 4), 2u);
    EXPECT_EQ(g32(fixed->body, 0), v610sim::kDefaultFakeStartTime + 100u);

    // Save, then reboot: the new record stays.
    ASSERT_EQ(c->ask(26, changed)->code, 160);
    // Command 25 with 1 saves the records and with 2 reboots. Saving has to come first, or the
    // write is lost as above.
    ASSERT_EQ(c->ask(25, {0, 1})->code, 160);
    ASSERT_EQ(c->ask(25, {0, 2})->code, 160);
    advance_s(15);
    ASSERT_EQ(c->register_with(kSerial, kConfigCode)->code, 160);
    EXPECT_EQ(c->ask(27)->body, changed);
    EXPECT_EQ(sim->boot_count(), 3u);
}

TEST_F(SimRecords, OperatorCommandsAreRecorded) {
    start_registered();
    // A second client is needed because the message sent by 48 is delivered to others, not to its
    // sender.
    auto other = udp(1);
    ASSERT_EQ(other->register_with(kSerial, kSpecialCode)->code, 160);
    // The order matters: the second 35 is refused because the first is still pending, and 36 then
    // ends that one. The last 42 is refused for its length of 7.
    struct Case {
        uint8_t cmd;
        size_t len;
        int want;
    } cases[] = {{32, 4, 160},  {33, 4, 160},  {34, 16, 160}, {35, 36, 160}, {35, 36, 162},
                 {36, 0, 160},  {42, 8, 160},  {43, 2, 160},  {55, 4, 160},  {89, 4, 160},
                 {94, 16, 160}, {48, 84, 160}, {42, 7, 162}};
    // A calibration starts on a whole minute still ahead.
    const uint32_t start = (uint32_t(sim->datalogger_time()) / 60 + 2) * 60;
    for (const Case& k : cases) {
        // 89 acts on the storage-device block: it names an interface and an action.
        Bytes body = k.cmd == 89 ? Bytes{0x00, 0x00, 0x80, 0x00} : pattern(k.len, k.cmd);
        // The pattern's first four bytes would be a meaningless start time, so a valid one
        // replaces them.
        if (k.cmd == 35) body = with_start(body, start);
        auto r = c->ask(k.cmd, body);
        EXPECT_EQ(r->code, k.want) << int(k.cmd);
    }
    auto ops = sim->operator_commands();
    // Thirteen commands are sent and two are refused; refused ones are not recorded, so 11 remain
    // and the last is 48.
    ASSERT_EQ(ops.size(), 11u);
    EXPECT_EQ(ops.front().code, 32);
    EXPECT_EQ(ops.back().code, 48);
    // The message reaches the other client's status, not the sender's.
    auto s = other->ask(31, be(0, 4));
    // The top bit of the first word announces the message, and its 84 bytes follow directly.
    EXPECT_EQ(g32(s->body, 0), 0x80000000u);
    EXPECT_EQ(Bytes(s->body.begin() + 4, s->body.end()), pattern(84, 48));
    EXPECT_EQ(g32(c->ask(31, be(0, 4))->body, 0), 0u);
    auto stored = c->ask(116, {0, 0});
    // One message is stored: a 4-byte head with the count in its second word, then the 84 bytes,
    // 88 in all.
    EXPECT_EQ(g16(stored->body, 2), 1);
    EXPECT_EQ(stored->body.size(), 88u);
}

// The calibrator: a start must lie ahead on a whole minute; the general
// status reports it from the start through settling, duration and trailer;
// a second start while one is pending is refused; 36 ends it.
TEST_F(SimRecords, CalibrationStartWindow) {
    start_registered();
    const uint32_t now = uint32_t(sim->datalogger_time());
    const uint32_t minute = (now / 60 + 2) * 60;
    // Each start breaks just one rule: the first is on a whole minute but past, the second lies
    // ahead but 30 seconds off the minute.
    struct Bad {
        const char* what;
        uint32_t start;
    } bad[] = {{"in the past", (now / 60 - 1) * 60}, {"off the minute", minute + 30}};
    for (const Bad& b : bad) {
        auto r = c->ask(35, calibration(b.start, 60, 60, 60));
        ASSERT_EQ(r->code, 162) << b.what;
        EXPECT_EQ(g16(r->body, 0), 4) << b.what;
    }
    ASSERT_EQ(c->ask(35, calibration(minute, 60, 60, 60))->code, 160);
    const auto events = sim->events();
    // One matching event shows that the accepted start was scheduled once.
    EXPECT_EQ(std::count(events.begin(), events.end(), "calibration at " + std::to_string(minute)),
              1);
    // This start would be valid by itself, so error 9 comes from the calibration already pending.
    auto busy = c->ask(35, calibration(minute + 600, 60, 60, 60));
    ASSERT_EQ(busy->code, 162);
    EXPECT_EQ(g16(busy->body, 0), 9);
    // Mask 1 asks for the general status. The reply begins with a 4-byte word, so the status's
    // byte 34 is at 38.
    auto status34 = [&] { return g16(c->ask(31, be(1, 4))->body, 4 + 34); };
    // Seconds after now -> the calibrator word.
    struct Step {
        uint32_t at;
        // Settling, duration and trailer of 60 seconds each add up to 180. The word is 1 from the
        // start through second 179 and 0 again at 180.
        int want;
    } steps[] = {{minute - 1, 0}, {minute, 1}, {minute + 179, 1}, {minute + 180, 0}};
    for (const Step& s : steps) {
        // Moving by the difference to the current time lands on each step exactly, with no error
        // adding up between steps.
        advance_s(double(s.at) - sim->datalogger_time());
        EXPECT_EQ(status34(), s.want) << s.at - minute;
    }
    // Once over another may start; 36 ends it before its time.
    const uint32_t next = (uint32_t(sim->datalogger_time()) / 60 + 1) * 60;
    // With a duration of 600 seconds this cannot run out during the test, so the 0 below has to
    // come from command 36.
    ASSERT_EQ(c->ask(35, calibration(next, 600, 0, 0))->code, 160);
    advance_s(double(next) - sim->datalogger_time());
    EXPECT_EQ(status34(), 1);
    ASSERT_EQ(c->ask(36)->code, 160);
    EXPECT_EQ(status34(), 0);
}

TEST_F(SimRecords, PersonaFileAndBadLines) {
    // The process number keeps test programs running at the same time from sharing a file.
    std::string path =
        ::testing::TempDir() + "v610sim_persona_" + std::to_string(::getpid()) + ".txt";
    {
        // The inner block closes the stream, so the text is written out before the simulator opens
        // the file.
        std::ofstream f(path);
        // Comments and blank lines are skipped, and an offset may be decimal or hex: 0x40 is byte
        // 64, read back below.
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
    // The first line would write bytes 186 to 188 of a 188-byte record, one past its end. The
    // others have an unknown record, an offset that is no number, a bad hex digit and no data.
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
    // Sending bit 15 set shows that the dump holds the record as stored, not as received.
    dp[2] |= 0x80;
    ASSERT_EQ(c->ask(26, global)->code, 160);
    ASSERT_EQ(c->ask(23, dp)->code, 160);
    // Command 19 must be accepted, otherwise the missing auth file below would prove nothing.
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

// The factory password: 29 is taken with its digest only (a wrong one is
// refused with 162/0 and changes nothing); without one the first 29's digest
// is kept; 168 never carries the digest; the newer model stores 29 at once.
TEST_F(SimRecords, TheManufacturersAreaTakesOnlyTheFactoryPassword) {
    // The whole text is put in lower case before hashing, so "SECRET-PASS" and "Secret-Pass" give
    // the same digest and both are accepted.
    const auto digest = [](const std::string& password) {
        std::string t = "amber gates" + password + "silver lanterns";
        for (char& ch : t)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        const TMd5Digest d = md5_string(t);
        return Bytes(d.begin(), d.end());
    };
    // The digest takes the first 16 bytes, and the fill value behind it shows which write the
    // record holds.
    const auto body_with = [](const Bytes& dg, uint8_t fill) {
        Bytes b(88, fill);
        std::copy(dg.begin(), dg.end(), b.begin());
        return b;
    };
    struct Case {
        const char* what;
        bool set;
        const char* password;
        v610sim::Model model;
        // The order matters: with no password set, the first entry decides which later ones are
        // accepted.
        std::vector<std::pair<std::string, int>> writes; // password, reply
    };
    const Case cases[] = {
        {"factory password kept",
         true,
         "Secret-Pass",
         v610sim::Model::V610,
         {{"wrong", 162}, {"SECRET-PASS", 160}, {"Secret-Pass", 160}}},
        {"new unit keeps its first",
         false,
         "",
         v610sim::Model::V615,
         {{"first-one", 160}, {"other", 162}, {"First-One", 160}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        v610sim::SimConfig cfg;
        cfg.model = k.model;
        cfg.factory_password_set = k.set;
        cfg.factory_password = k.password;
        start_registered(cfg);
        uint8_t fill = 1;
        for (const auto& [password, code] : k.writes) {
            SCOPED_TRACE(password);
            // Taken before each write, so that a refused one can be shown to have left the record
            // as it was.
            const Bytes before = sim->record("manuf");
            auto w = c->ask(29, body_with(digest(password), fill));
            ASSERT_TRUE(w);
            EXPECT_EQ(w->code, code);
            if (code == 162) {
                // Two zero bytes are error number 0.
                EXPECT_EQ(w->body, (Bytes{0, 0}));
                EXPECT_EQ(sim->record("manuf"), before);
                // Skipping the rest leaves fill as it is. It already differs from the stored byte,
                // so a refused write that got through would be noticed.
                continue;
            }
            auto r = c->ask(30);
            ASSERT_TRUE(r);
            // The digest was accepted a moment ago but is read back as 16 zero bytes.
            EXPECT_EQ(Bytes(r->body.begin(), r->body.begin() + 16), Bytes(16, 0));
            EXPECT_EQ(r->body[16], fill);
            // This checks the saved copy of the record: the V615 has the new byte there right
            // after the write, the V610 does not.
            EXPECT_EQ(sim->record("manuf", true)[16] == fill, k.model == v610sim::Model::V615);
            ++fill;
        }
        c.reset();
        sim->stop();
    }
}

// The V615's debug consoles (105 sub-code 6): an echo per unit, a dump of
// 1,200 characters in three replies with the more-output bit on the first
// two; the V610 has none.
TEST_F(SimRecords, DebugConsoleEchoesAndDumps) {
    // The sub-code goes in byte 1, the unit in bytes 4-5, the text length in byte 7 and the text
    // from byte 8. The length is a single byte, so text must stay within 255 characters.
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
    // The word holds the unit alone here; bit 0x0004 would be added if more output were waiting.
    EXPECT_EQ(g16(r->body, 4), 1);
    EXPECT_EQ(text_of(r->body), "abc") << "Escape is not echoed";
    r = c->ask(105, request(0, "dump\r"));
    // The reply to the command is only its echo; the dump itself has to be fetched by further
    // requests.
    EXPECT_EQ(text_of(r->body), "dump\r");
    EXPECT_EQ(g16(r->body, 4), 0x0004);
    std::string dump;
    std::vector<int> more;
    for (int i = 0; i < 3; ++i) {
        // An empty text types nothing and just collects waiting output.
        r = c->ask(105, request(0, ""));
        dump += text_of(r->body);
        more.push_back(g16(r->body, 4));
    }
    // The bit stays set while output remains, so a client keeps asking until it reads 0.
    EXPECT_EQ(more, (std::vector<int>{4, 4, 0}));
    EXPECT_EQ(dump.size(), 1200u);
    // 15 carriage returns in 1,200 characters make one for every 80 on average.
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\r'), 15);
    r = c->ask(105, request(1, "")); // unit 1 dumped nothing
    EXPECT_EQ(text_of(r->body), "");
    // Units 0 and 1 answer above, but there is no unit 3, so the request is refused.
    EXPECT_EQ(c->ask(105, request(3, ""))->code, 162);
    // The length byte still says 2 with one character left, and the mismatch is refused.
    Bytes wrong = request(0, "ab");
    wrong.pop_back();
    EXPECT_EQ(c->ask(105, wrong)->code, 162);
}

TEST_F(SimRecords, NoDebugConsoleOnTheV610) {
    start_registered();
    // These are the bytes of an empty request to unit 0, which the V615 accepts, so the refusal
    // comes from the model and not from the form of the request.
    auto r = c->ask(105, {0, 6, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 162);
}
