// The advanced serial editor against the simulated datalogger through the
// real engine: the records read with 81 (and 113), edited, and the bodies
// the datalogger stores for 80 and 114, read back through 192.
#include <fstream>

#include "brannox/core/utils.h"
#include "brannox/devicedlg/sphy2form.h"
#include "common/byteorder.h"
#include "common/v610cmds.h"
#include "tests/brannox/devicedlg/sim_fixture.h"

namespace {

std::vector<std::string> persona_fixture(const std::string& name) {
    std::ifstream in(std::string(V610_SOURCE_DIR) + "/tests/fixtures/personas/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

class AdvancedSerialSim : public SimEditorTest {
  protected:
    TAdvancedSerialForm form;

    void start_with(std::vector<std::string> persona, uint16_t firmware = 0x0190) {
        if (sim) {
            ctx.reset();
            sink.reset();
            e.reset();
            sim->stop();
            init_globals(s, d);
        }
        persona.push_back("fixed 28 " + hex4(firmware));
        start(v610sim::Model::V610, persona);
    }
    static std::string hex4(uint16_t v) {
        static const char* digits = "0123456789ABCDEF";
        std::string t;
        for (int sh = 12; sh >= 0; sh -= 4)
            t += digits[v >> sh & 15];
        return t;
    }
    // What the Advanced button's reads bring: the processor's configuration
    // when one is fitted, then the interface's record.
    void read_advanced(int key) {
        if (fixed_values_flags(s) & 0x0040)
            e->queue_command(code_byte(TCommandCode::request_env_proc_config), 276);
        e->queue_keyed_command(code_byte(TCommandCode::request_advanced_interface), uint16_t(key),
                               180);
        settle();
        ASSERT_TRUE(d.advanced_read[size_t(key)]);
        EXPECT_EQ(d.deferred_dialog,
                  key == 0 ? DeferredDialog::advanced_serial1 : DeferredDialog::advanced_serial2);
    }
    // OK on the editor of `key` as it opens: the codes the datalogger got.
    std::vector<int> ok_untouched(int key) {
        form.open(*ctx, key);
        const size_t before = request_count();
        EXPECT_TRUE(form.ok(*ctx));
        settle();
        return codes_since(before);
    }
};

// In expert mode an OK on an unchanged editor writes back what the
// datalogger holds, byte for byte, for every kind the fixtures carry.
TEST_F(AdvancedSerialSim, ExpertModeUnchangedOkWritesBackTheRecordsByteForByte) {
    struct Case {
        const char* fixture; // "" : the default records
        int key;
        std::vector<int> codes;
    };
    const Case cases[] = {
        {"", 0, {80}},
        {"", 1, {80}},
        {"dialppp.txt", 1, {80}},
        // The reserved words go back as 0, so 114 goes too.
        {"envproc.txt", 0, {114, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " serial " + std::to_string(c.key + 1));
        start_with(*c.fixture ? persona_fixture(c.fixture) : std::vector<std::string>{});
        s.expert_mode = true;
        read_advanced(c.key);
        const std::string name = "adv" + std::to_string(c.key);
        const auto record = sim->record(name);
        auto env = sim->record("envproc");
        EXPECT_EQ(ok_untouched(c.key), c.codes);
        EXPECT_EQ(sim->record(name), record);
        std::fill(env.begin(), env.begin() + 8, 0);
        EXPECT_EQ(sim->record("envproc"), env);
        EXPECT_TRUE(logged(std::string("Serial ") + char('1' + c.key) + " Advanced Interface Set"));
    }
}

// The editor's rewrites: PAP below 319 outside expert mode goes
// as dial-in disabled; an environmental processor's reserved words as 0.
TEST_F(AdvancedSerialSim, RewritesOutsideExpertMode) {
    start_with(persona_fixture("dialppp.txt"), 318);
    read_advanced(1);
    auto record = sim->record("adv1");
    EXPECT_EQ(ok_untouched(1), std::vector<int>{80});
    put_be16(&record[adv::kFlags], uint16_t(be16(&record[adv::kFlags]) & ~adv::kDialCtrl));
    EXPECT_EQ(sim->record("adv1"), record);
}

// POTS on serial 2 gives 10.2.2.100 and the golden image; 90 % on
// firmware 340 goes out as 230 and reopens as 90 through 192; on 331 with
// four quarter shares 50 % of data port 4 is 1,048,497 bytes and reopens
// as 50.
TEST_F(AdvancedSerialSim, PotsPresetAndTheFillTriggerThroughTheDatalogger) {
    start_with({}, 340);
    read_advanced(1);
    form.open(*ctx, 1);
    form.dial_clicked(*ctx);
    form.sdef_clicked(true);
    form.preset(TModemPreset::pots);
    EXPECT_EQ(form.f.altip, "10.2.2.100");
    form.f.ip = "192.0.2.10";
    form.f.user_isp = "isp";
    form.f.pass_isp = "isppass";
    form.f.pass_610 = "pw610";
    form.f.tp = "90";
    const size_t before = request_count();
    ASSERT_TRUE(form.ok(*ctx));
    settle();
    EXPECT_EQ(codes_since(before), std::vector<int>{80});
    std::vector<uint8_t> golden(180, 0);
    put_be16(&golden[0], 1);
    auto put_string = [&](size_t at, const std::string& t) {
        golden[at] = uint8_t(t.size());
        std::copy(t.begin(), t.end(), golden.begin() + long(at) + 1);
    };
    put_string(adv::kModemInit, "atz;ats0=1");
    put_string(adv::kPhone, "atdt-phonenumber");
    put_string(adv::kUserIsp, "isp");
    put_string(adv::kUser610, "V610Uname");
    put_string(adv::kPassIsp, "isppass");
    put_string(adv::kPass610, "pw610");
    put_be32(&golden[adv::kTrigger], 230);
    // PPP, dial, PAP, buffer fill, maximum interval, DTR.
    put_be16(&golden[adv::kFlags], 0x0001 | 0x0002 | 2 << 2 | 0x0080 | 0x0100 | 0x0400);
    put_be16(&golden[adv::kRetryInt], 2);
    put_be16(&golden[adv::kInterval], 240);
    put_be32(&golden[adv::kPocIp], 0xC000020A);
    put_be32(&golden[adv::kLog2Ip], 0x0A020264);
    put_be16(&golden[adv::kPocPort], 2254);
    put_be16(&golden[adv::kRetries], 3);
    put_be16(&golden[adv::kRegTo], 3);
    put_be16(&golden[adv::kRoutedTo], 2);
    EXPECT_EQ(sim->record("adv1"), golden);
    EXPECT_EQ(vec(d.advanced_interfaces[1].received), golden);
    EXPECT_TRUE(logged("Serial 2 Advanced Interface Set"));
    // Read back through 192: the percentage comes from the record.
    d.advanced_power_percent[1] = 0;
    read_advanced(1);
    form.open(*ctx, 1);
    EXPECT_EQ(form.f.tp, "90");

    start_with({"dp0 4 0040", "dp1 4 0040", "dp2 4 0040", "dp3 4 0040"}, 331);
    ASSERT_EQ(d.packet_shares, (std::array<uint16_t, 4>{64, 64, 64, 64}));
    read_advanced(0);
    form.open(*ctx, 0);
    form.dial_clicked(*ctx);
    form.f.ip = "192.0.2.10";
    form.f.dial = "atdt";
    form.f.bf = true;
    form.f.tp = "50";
    form.f.lognum = 3;
    ASSERT_TRUE(form.ok(*ctx));
    settle();
    EXPECT_EQ(be32(&sim->record("adv0")[adv::kTrigger]), 1048497u);
    read_advanced(0);
    form.open(*ctx, 0);
    EXPECT_EQ(form.f.tp, "50");
}

// A V610/S's serial 2 opens as its storage device: an untouched OK stores
// the device's record (bits 0-3 cleared, bit 13, data port 4, base port
// 2560 with router octet 1, DHCP, continuously powered).
TEST_F(AdvancedSerialSim, V610SSerial2OpensAsItsStorageDevice) {
    start_with(persona_fixture("v610s.txt"));
    read_advanced(1);
    auto expected = sim->record("adv1");
    const auto codes = ok_untouched(1);
    EXPECT_EQ(codes.back(), 80);
    EXPECT_EQ(form.caption, "SIMST Crell66 on Serial 2");
    put_be16(&expected[adv::kFlags],
             uint16_t((be16(&expected[adv::kFlags]) & ~0x0F) | adv::kCrell66 | 3 << 4));
    put_be16(&expected[adv::kLognum], 3);
    put_be32(&expected[adv::kPocIp], 0x0A000001);
    put_be32(&expected[adv::kLog2Ip], 0xFFFFFFFE);
    EXPECT_EQ(sim->record("adv1"), expected);
    EXPECT_EQ(sim->record("adv1"), vec(d.advanced_interfaces[1].received));
}

// Over the wire a changed heater goes as 114 before 80, and the
// processor's configuration the datalogger stores holds it.
TEST_F(AdvancedSerialSim, AChangedHeaterIsSentBeforeTheRecord) {
    start_with(persona_fixture("envproc.txt"));
    read_advanced(1);
    form.open(*ctx, 1);
    form.env_proc_clicked(*ctx);
    EXPECT_FALSE(form.f.heat_cont);
    form.heater_clicked(*ctx, true);
    const size_t before = request_count();
    ASSERT_TRUE(form.ok(*ctx));
    settle();
    EXPECT_EQ(codes_since(before), (std::vector<int>{114, 80}));
    const auto env = sim->record("envproc");
    EXPECT_EQ(be32(&env[adv::heater_offset(0)]), 1u);
    EXPECT_EQ(be32(&env[adv::heater_offset(1)]), 1u);
    EXPECT_EQ(be16(&sim->record("adv1")[adv::kSensor]), adv::kEnvProcWord);
    EXPECT_TRUE(logged("Environmental Processor Configuration sent to V610"));
    EXPECT_EQ(boxes->texts(), std::vector<std::string>{"Serial Sensor and Environmental Processor "
                                                       "changes require saving to EEPROM and "
                                                       "re-booting V610 to take effect"});
}

} // namespace
