// The editors against the simulated datalogger through the real engine: a
// record read at registration, edited, written back and read again; the
// bodies the datalogger stores; the forced V610/S save; the model switch.
#include "brannox/devicedlg/alllinkform.h"
#include "brannox/devicedlg/cfgform.h"
#include "brannox/devicedlg/gprogform.h"
#include "brannox/devicedlg/installform.h"
#include "tests/brannox/devicedlg/sample_records.h"
#include "tests/brannox/devicedlg/sim_fixture.h"

namespace {

class Editors : public SimEditorTest {
  protected:
    // Global Programming applied and Data Ports OK'd with every tab visited,
    // no control of either touched.
    void apply_untouched() {
        TGprogSwitches sw;
        TGlobalProgrammingForm gform(sw);
        ASSERT_TRUE(gform.open(*ctx));
        ASSERT_TRUE(gform.apply(*ctx));
        TDataPortsForm pform;
        pform.open(*ctx);
        for (int t = 1; t < 4; ++t)
            ASSERT_TRUE(pform.change_tab(*ctx, t));
        ASSERT_TRUE(pform.ok(*ctx));
    }
};

TEST_F(Editors, GlobalProgrammingApplySendsOneGoldenRecordAndReadsItBack) {
    start(v610sim::Model::V610, global_persona(false));
    ASSERT_EQ(vec(d.global_programming.received), sim->record("global"));
    TGprogSwitches sw;
    TGlobalProgrammingForm form(sw);
    ASSERT_TRUE(form.open(*ctx));
    form.f.ckc[5] = true;
    form.f.utag = "610610";
    const size_t before = request_count();
    ASSERT_TRUE(form.apply(*ctx));
    settle();
    auto golden = sample_global_programming(false);
    put_be16(&golden[8], 0x0655);
    put_be32(&golden[32], 610610);
    const std::vector<uint8_t> want(golden.begin(), golden.end());
    EXPECT_EQ(codes_since(before), std::vector<int>{26});
    EXPECT_EQ(sim->record("global"), want);
    EXPECT_TRUE(logged("Global Programming sent to V610"));
    EXPECT_EQ(boxes->texts(), std::vector<std::string>{"Channel Enable/Preamp/Filter changes "
                                                       "require saving to EEPROM and re-booting "
                                                       "V610 to take effect"});
    EXPECT_EQ(vec(d.global_programming.received), want);
    EXPECT_TRUE(s.config_unsaved);
    // Read again: the datalogger serves what it stored.
    e->queue_command(27, 160);
    settle();
    EXPECT_EQ(vec(d.global_programming.received), want);
    EXPECT_EQ(e->log.count("Global Programming Received"), 2);
}

TEST_F(Editors, UnchangedEditorsWriteBackTheRecordsByteForByte) {
    for (auto model : {v610sim::Model::V610, v610sim::Model::V615}) {
        const bool newer = model == v610sim::Model::V615;
        SCOPED_TRACE(newer ? "V615" : "V610");
        if (sim) {
            e.reset();
            sim->stop();
            init_globals(s, d);
        }
        auto persona = global_persona(newer);
        for (auto& l : port_persona(newer))
            persona.push_back(l);
        // Speeds a user could have chosen (serial 3's is always 1).
        persona.push_back("phys 32 00080001");
        persona.push_back("phys 36 00080001");
        persona.push_back("phys 40 00010001");
        start(model, persona);
        const auto global = sim->record("global");
        const size_t before = request_count();
        s.expert_mode = true;
        ASSERT_NO_FATAL_FAILURE(apply_untouched());
        std::vector<int> want_codes{26};
        std::vector<uint8_t> phys;
        if (!newer) {
            phys = sim->record("phys");
            TPhysicalInterfacesForm f;
            f.open(*ctx);
            ASSERT_TRUE(f.close(*ctx, true));
            want_codes.push_back(21);
        }
        settle();
        // The data ports did not change, so nothing went for them.
        EXPECT_EQ(codes_since(before), want_codes);
        EXPECT_EQ(sim->record("global"), global);
        if (!newer) {
            EXPECT_EQ(sim->record("phys"), phys);
        }
        EXPECT_TRUE(boxes->texts().empty());
    }
}

// The simulated datalogger's own records hold words outside the sliders'
// ranges (a group time-out of 0, a data-port time-out of 0, no GPS cold
// start): an untouched Global Programming (in and outside expert mode) and
// Data Ports dialog write nothing different, and the data ports nothing at all,
// on both models (the newer model's ports keep a stored MTU other than 576).
TEST_F(Editors, UntouchedEditorsLeaveTheDefaultRecordsAsTheyAre) {
    for (const auto model : {v610sim::Model::V610, v610sim::Model::V615})
        for (const bool expert : {false, true}) {
            SCOPED_TRACE(std::string(model == v610sim::Model::V615 ? "V615, " : "V610, ") +
                         (expert ? "expert" : "not expert"));
            if (sim) {
                e.reset();
                sim->stop();
                init_globals(s, d);
            }
            start(model);
            const auto global = sim->record("global");
            std::vector<std::vector<uint8_t>> ports;
            for (int dp = 0; dp < 4; ++dp)
                ports.push_back(sim->record("dp" + std::to_string(dp)));
            const size_t before = request_count();
            s.expert_mode = expert;
            ASSERT_NO_FATAL_FAILURE(apply_untouched());
            settle();
            EXPECT_EQ(codes_since(before), std::vector<int>{26});
            EXPECT_EQ(sim->record("global"), global);
            for (int dp = 0; dp < 4; ++dp)
                EXPECT_EQ(sim->record("dp" + std::to_string(dp)), ports[size_t(dp)]) << dp;
        }
}

TEST_F(Editors, DataPortsEditingOnlyTab3SendsOne23WithKey2) {
    start(v610sim::Model::V610, port_persona());
    std::vector<std::vector<uint8_t>> before_records;
    for (int dp = 0; dp < 4; ++dp)
        before_records.push_back(sim->record("dp" + std::to_string(dp)));
    TDataPortsForm form;
    form.open(*ctx);
    ASSERT_TRUE(form.change_tab(*ctx, 2));
    form.preset(*ctx, TDataPortPreset::vsat);
    const size_t before = request_count();
    ASSERT_TRUE(form.ok(*ctx));
    settle();
    EXPECT_EQ(codes_since(before), std::vector<int>{23});
    EXPECT_TRUE(logged("Data Port 3 Programming Changed on V610"));
    for (int dp : {0, 1, 3})
        EXPECT_EQ(sim->record("dp" + std::to_string(dp)), before_records[size_t(dp)]);
    const auto dp2 = sim->record("dp2");
    EXPECT_EQ(be16(&dp2[16]), 64);
    EXPECT_EQ(be16(&dp2[40]), 128); // "8000" bytes per second
    EXPECT_EQ(be16(&dp2[46]), 0x0004);
    EXPECT_TRUE(std::equal(dp2.begin() + 20, dp2.begin() + 32, before_records[2].begin() + 20));
    EXPECT_TRUE(std::equal(dp2.begin() + 44, dp2.begin() + 46, before_records[2].begin() + 44));
    EXPECT_TRUE(std::equal(dp2.begin() + 48, dp2.end(), before_records[2].begin() + 48));
    EXPECT_EQ(vec(d.data_ports[2].received), vec(d.data_ports[2].edited));
}

TEST_F(Editors, DataPortSharesOverTheWholeDisableOk) {
    auto persona = port_persona();
    persona.push_back("dp3 4 0042"); // 64 + 64 + 64 + 66
    start(v610sim::Model::V610, persona);
    TDataPortsForm form;
    form.open(*ctx);
    EXPECT_FALSE(form.ok_enabled);
    EXPECT_TRUE(form.total_red);
    EXPECT_EQ(form.total_gauge, 100);
}

TEST_F(Editors, V610SCancelSendsTheForcedSerial2AndTheSave) {
    start(v610sim::Model::V610, {"manuf 71 40"});
    TPhysicalInterfacesForm form;
    form.open(*ctx);
    const size_t before = request_count();
    ASSERT_TRUE(form.close(*ctx, false));
    settle();
    EXPECT_EQ(codes_since(before), (std::vector<int>{21, 25}));
    const auto phys = sim->record("phys");
    EXPECT_EQ(be16(&phys[36]), 9);
    EXPECT_EQ(be16(&phys[38]), 1);
    EXPECT_EQ(sim->record("phys", true), phys); // saved to EEPROM
    auto ops = sim->operator_commands();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.back().code, 25);
    EXPECT_EQ(ops.back().body, (std::vector<uint8_t>{0, 1}));
    EXPECT_TRUE(logged("Configuration Set in V610"));
    EXPECT_TRUE(logged("Operation Set in V610"));
}

TEST_F(Editors, V615AnswersTheInterfaceReadWith180AndShowsTheGains) {
    start(v610sim::Model::V615, global_persona(true));
    EXPECT_TRUE(d.newer_model);
    EXPECT_TRUE(logged("V615 Communications Programming Received"));
    TGprogSwitches sw;
    TGlobalProgrammingForm form(sw);
    ASSERT_TRUE(form.open(*ctx));
    EXPECT_TRUE(form.newer);
    EXPECT_TRUE(form.gain_visible[0] || form.gain_visible[3]);
}

TEST_F(Editors, TheConfirmedBodyIsSentAndInstalledWhateverHappensMeanwhile) {
    start(v610sim::Model::V610, global_persona(false));
    TGprogSwitches sw;
    TGlobalProgrammingForm form(sw);
    ASSERT_TRUE(form.open(*ctx));
    form.f.utag = "1";
    ASSERT_TRUE(form.apply(*ctx));
    const auto confirmed = vec(d.global_programming.edited);
    // The 26 goes out and waits for its acknowledgement (an unsent one would
    // take the newer image instead).
    ASSERT_TRUE(run_until([&] { return s.engine_state == EngineState::waiting; }, 5));
    // Re-opened and edited while the 26 still waits: not confirmed.
    ASSERT_TRUE(form.open(*ctx));
    form.f.utag = "2";
    form.store(d.global_programming.edited.data());
    // And a second Apply while the first waits is reported, not dropped.
    boxes->clear();
    ASSERT_TRUE(form.apply(*ctx));
    const std::string refused = "ERROR: Global Programming not sent: the previous one is still "
                                "waiting for the datalogger";
    EXPECT_TRUE(logged(refused));
    EXPECT_EQ(boxes->texts().at(0), refused);
    settle();
    EXPECT_EQ(sim->record("global"), confirmed);
    EXPECT_EQ(vec(d.global_programming.received), confirmed);
    EXPECT_EQ(vec(s.global_programming_received), confirmed);
}

} // namespace

namespace {

// The installer command as the datalogger takes it: the bodies it records,
// the acknowledge's line, and the data-port boxes that follow the shares the
// datalogger reports (at registration and after a data-port write).
class Installer : public SimEditorTest {
  protected:
    std::vector<uint8_t> last_installer_body() const {
        std::vector<uint8_t> body;
        for (const auto& c : sim->operator_commands())
            if (c.code == 94) body = c.body;
        return body;
    }
};

TEST_F(Installer, BodiesTheDataloggerRecords) {
    struct Case {
        const char* router;
        std::vector<uint8_t> body;
    };
    const Case cases[] = {
        {"1.2.3",
         {0xC0, 0x00, 0x02, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x01, 0x11, 0x08,
          0xCE}},
        {"1.2.3.4",
         {0xC0, 0x00, 0x02, 0x0A, 0x01, 0x02, 0x03, 0x04, 0x00, 0x3C, 0x00, 0x00, 0x01, 0x11, 0x08,
          0xCE}},
    };
    start();
    TInstallerForm form;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.router);
        form.open(*ctx);
        EXPECT_EQ(form.f.port, "2254");
        form.f.dp = "192.0.2.10";
        form.f.router = c.router;
        form.f.data_ports[0] = true;
        form.f.p1 = true;
        form.f.u1 = true;
        const size_t before = request_count();
        const int acks = e->log.count("Installer Command sent to V610");
        ASSERT_TRUE(form.ok(*ctx));
        settle();
        EXPECT_EQ(codes_since(before), std::vector<int>{94});
        EXPECT_EQ(last_installer_body(), c.body);
        EXPECT_EQ(e->log.count("Installer Command sent to V610"), acks + 1);
    }
    EXPECT_TRUE(boxes->texts().empty());
}

TEST_F(Installer, ADataPortWithoutShareHasItsBoxDisabled) {
    start(v610sim::Model::V610, {"dp2 4 0000"});
    TInstallerForm form;
    form.open(*ctx);
    EXPECT_EQ(form.data_port_enabled, (std::array<bool, 4>{true, true, false, true}));
    // Data port 2's share taken to 0 in the Data Ports dialog: once the
    // datalogger acknowledged it, its box is disabled too.
    TDataPortsForm ports;
    ports.open(*ctx);
    ASSERT_TRUE(ports.change_tab(*ctx, 1));
    while (ports.perc_label > 0)
        ports.perc_down(*ctx);
    ASSERT_TRUE(ports.ok(*ctx));
    settle();
    ASSERT_EQ(be16(&sim->record("dp1")[4]), 0);
    form.open(*ctx);
    EXPECT_EQ(form.data_port_enabled, (std::array<bool, 4>{true, false, false, true}));
    // A port given a share again is offered again.
    sim->set_record("dp2", 4, {0x00, 0x40});
    e->queue_keyed_command(24, 0xFFFF, 208);
    settle();
    form.open(*ctx);
    EXPECT_EQ(form.data_port_enabled, (std::array<bool, 4>{true, false, true, true}));
}

} // namespace
