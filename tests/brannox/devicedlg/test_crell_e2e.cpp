// The storage-device editors against the simulated datalogger through the
// real engine: the option string read with 105 sub 4 reaches the editor
// showing, its OK stores 105 sub 5 before 80, and the Interfaces dialog's OK
// or Cancel stores the serial speed a Crell66 forced, then saves it.
#include <fstream>

#include "brannox/devicedlg/cfgform.h"
#include "brannox/devicedlg/crellform.h"
#include "brannox/devicedlg/sphy2form.h"
#include "common/byteorder.h"
#include "common/v610cmds.h"
#include "tests/brannox/devicedlg/sim_fixture.h"

namespace {

// The main window's answers: which editor shows, and its show operation.
class CrellHooks : public TEngineHooks {
  public:
    TAdvancedSerialForm* serial = nullptr;
    TAdvancedEthernetForm* ethernet = nullptr;
    TDeviceContext* ctx = nullptr;
    bool window_showing(TWindow w) override {
        return (w == TWindow::advanced_serial && serial) ||
               (w == TWindow::advanced_ethernet && ethernet);
    }
    void show_crell_options_serial() override { serial->show_crell_options(*ctx); }
    void show_crell_options_ethernet() override { ethernet->show_crell_options(*ctx); }
};

class StorageSim : public SimEditorTest {
  protected:
    CrellHooks crell_hooks;
    TAdvancedSerialForm form;
    TAdvancedEthernetForm eth;

    void SetUp() override {
        SimEditorTest::SetUp();
        custom_hooks = &crell_hooks;
    }
    void start_with(const std::vector<std::string>& persona) {
        start(v610sim::Model::V610, persona);
        crell_hooks.ctx = ctx.get();
    }
    static std::vector<std::string> fixture(const std::string& name) {
        std::ifstream in(std::string(V610_SOURCE_DIR) + "/tests/fixtures/personas/" + name);
        EXPECT_TRUE(in.good()) << name;
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
    void read_advanced(int key) {
        e->queue_keyed_command(code_byte(TCommandCode::request_advanced_interface), uint16_t(key),
                               180);
        settle();
        ASSERT_TRUE(d.advanced_read[size_t(key == 3 ? 2 : key)]);
        EXPECT_EQ(d.deferred_dialog, key == 0   ? DeferredDialog::advanced_serial1
                                     : key == 1 ? DeferredDialog::advanced_serial2
                                                : DeferredDialog::advanced_ethernet);
        d.deferred_dialog = DeferredDialog::none;
    }
    // The serial editor opened (and showing) on `key`, the option string
    // read while it shows.
    void open_serial(int key) {
        crell_hooks.serial = &form;
        form.open(*ctx, key);
        settle();
    }
};

// In expert mode an untouched OK on a Crell66 writes back the record and
// the option string as the datalogger holds them.
TEST_F(StorageSim, ExpertModeUnchangedCrell66WritesBackRecordAndOptionString) {
    start_with(fixture("crell66.txt"));
    s.expert_mode = true;
    read_advanced(0);
    const auto adv0 = sim->record("adv0");
    const auto crell = sim->record("crell");
    open_serial(0);
    EXPECT_EQ(form.caption, "SIMST Crell66 on Serial 1");
    ASSERT_TRUE(form.options_visible);
    EXPECT_EQ(form.f.options, "circ=sdata cs=med");
    EXPECT_EQ(form.net.port, "6610");
    EXPECT_EQ(form.net.router, "10.1.2.1");
    EXPECT_EQ(form.f.tp, "80");
    EXPECT_TRUE(logged("Crell Configuration received from V610"));
    const size_t before = request_count();
    ASSERT_TRUE(form.ok(*ctx));
    settle();
    EXPECT_EQ(codes_since(before), (std::vector<int>{105, 80}));
    EXPECT_EQ(sim->record("adv0"), adv0);
    auto sent = crell;
    put_be16(&sent[0], 5);
    put_be16(&sent[2], 0);
    EXPECT_EQ(sim->record("crell"), sent);
    EXPECT_TRUE(logged("Crell Configuration sent to V610"));
    EXPECT_TRUE(logged("Serial 1 Advanced Interface Set"));
}

// Crell66 chosen on serial 1 at 19.2K, unlocked, preset "Crell", OK: the
// option string then the record; the Interfaces dialog's OK, and in a
// second run its Cancel, stores serial 1 at 230.4K enabled and saves.
TEST_F(StorageSim, Crell66OnSerial1ForcesItsSpeedThroughTheInterfacesDialog) {
    for (const bool interfaces_ok : {true, false}) {
        SCOPED_TRACE(interfaces_ok ? "Interfaces OK" : "Interfaces Cancel");
        if (sim) {
            crell_hooks.serial = nullptr;
            ctx.reset();
            sink.reset();
            e.reset();
            sim->stop();
            init_globals(s, d);
            boxes->clear();
        }
        start_with({"phys 32 00050001"});
        TPhysicalInterfacesForm phy;
        phy.open(*ctx);
        EXPECT_EQ(phy.ifs[0].speed, 5);
        form.phy = &phy;
        read_advanced(0);
        open_serial(0);
        form.crell66_clicked(*ctx);
        settle();
        ASSERT_TRUE(form.options_visible);
        form.bdef_clicked(true);
        form.crell_preset();
        EXPECT_EQ(form.net.router, "192.168.33.14");
        form.f.options = "circ=sdata auth=u,pw";
        const size_t before = request_count();
        ASSERT_TRUE(form.ok(*ctx));
        settle();
        EXPECT_EQ(codes_since(before), (std::vector<int>{105, 80}));
        const auto crell = sim->record("crell");
        EXPECT_EQ(be16(&crell[0]), 5);
        EXPECT_EQ(be16(&crell[crell::kLengthAt]), 240);
        EXPECT_EQ(be16(&crell[crell::kPhyportAt]), 0);
        EXPECT_EQ(be16(&crell[crell::kTypeAt]), 44);
        EXPECT_EQ(be16(&crell[crell::kVersionAt]), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&crell[13]), crell[12]),
                  "circ=sdata auth=u,pw");
        const auto adv0 = sim->record("adv0");
        EXPECT_EQ(be16(&adv0[adv::kFlags]), 0x2BB0);
        EXPECT_EQ(be32(&adv0[adv::kPocIp]), 0x0A01000Eu);
        EXPECT_EQ(boxes->texts(), std::vector<std::string>{"Baud forced to 230400 on Serial1"});
        EXPECT_FALSE(e->log.contains("auth=u,pw"));

        const size_t at_close = request_count();
        ASSERT_TRUE(phy.close(*ctx, interfaces_ok));
        settle();
        EXPECT_EQ(codes_since(at_close), (std::vector<int>{21, 25}));
        const auto phys = sim->record("phys");
        EXPECT_EQ(std::vector<uint8_t>(phys.begin() + 32, phys.begin() + 36),
                  (std::vector<uint8_t>{0, 9, 0, 1}));
        EXPECT_EQ(sim->record("phys", true), phys); // saved to EEPROM
        const auto ops = sim->operator_commands();
        ASSERT_FALSE(ops.empty());
        EXPECT_EQ(ops.back().code, 25);
        EXPECT_EQ(ops.back().body, (std::vector<uint8_t>{0, 1}));
    }
}

// The ethernet record opens the ethernet editor; a storage device's serial
// speed of 0 goes back as 19.2K, the rest as received.
TEST_F(StorageSim, EthernetStorageRecordGoesBackWithItsSerialSpeedMended) {
    start_with({"adv3 152 0330", "adv3 160 C0A8210E0A01010E"});
    s.expert_mode = true;
    read_advanced(3);
    auto expected = sim->record("adv3");
    crell_hooks.ethernet = &eth;
    eth.open(*ctx);
    EXPECT_EQ(eth.f.kind, TEthKind::crell22);
    EXPECT_EQ(eth.f.ip, "192.168.33.14");
    EXPECT_EQ(eth.f.sip, "10.1.1.14");
    const size_t before = request_count();
    ASSERT_TRUE(eth.ok(*ctx));
    settle();
    EXPECT_EQ(codes_since(before), std::vector<int>{80});
    put_be16(&expected[adv::kSerialBaud], 5);
    EXPECT_EQ(sim->record("adv3"), expected);
    EXPECT_TRUE(logged("Ethernet Advanced Interface Set"));
}

} // namespace
