// The sensor control, recentering, operating limits and GPS/PLL editors
// against the simulated datalogger through the real engine: what the
// datalogger stores after OK, the reads that open the recentering and GPS
// editors, and the persona units the limits and GPS rules depend on.
#include <fstream>

#include "brannox/devicedlg/automassform.h"
#include "brannox/devicedlg/gprogform.h"
#include "brannox/devicedlg/gpscfgform.h"
#include "brannox/devicedlg/sensform.h"
#include "brannox/devicedlg/slaveform.h"
#include "common/byteorder.h"
#include "common/v610cmds.h"
#include "tests/brannox/devicedlg/sim_fixture.h"

namespace {

class StationEditors : public SimEditorTest {
  protected:
    static std::vector<std::string> persona(const char* file) {
        std::ifstream in(std::string(V610_SOURCE_DIR "/tests/fixtures/personas/") + file);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        EXPECT_FALSE(lines.empty()) << file;
        return lines;
    }
    void restart(v610sim::Model model, std::vector<std::string> lines) {
        if (sim) {
            e.reset();
            sim->stop();
            init_globals(s, d);
            boxes->clear();
        }
        start(model, std::move(lines));
    }
    // Reads a record as its menu item does and waits for the reply.
    void read(TCommandCode code, size_t length) {
        ASSERT_TRUE(e->queue_command(code_byte(code), uint16_t(length)));
        settle();
    }
    std::vector<uint32_t> sensor_words() const {
        const auto r = sim->record("sensor");
        std::vector<uint32_t> w;
        for (size_t i = 0; i + 4 <= r.size(); i += 4)
            w.push_back(be32(&r[i]));
        return w;
    }
};

// "Gur-Lo" on sensor A: the lines, then the sensor map, and the warning; an
// unchanged OK then sends the lines only.
TEST_F(StationEditors, GurLoOnSensorAThenUnchanged) {
    start();
    TSensorControlForm form;
    const size_t before = request_count();
    form.open(*ctx);
    form.preset_gur(1, false);
    form.ok(*ctx);
    settle();
    EXPECT_EQ(codes_since(before), (std::vector<int>{46, 26}));
    EXPECT_EQ(sensor_words(), (std::vector<uint32_t>{2, 7, 8, 1, 0, 0, 0, 0}));
    EXPECT_EQ(be16(&sim->record("global")[gp::kSensorMap]), 0x000F);
    EXPECT_EQ(boxes->texts(), std::vector<std::string>{sens::kChangedWarning});
    EXPECT_TRUE(logged("Sensor Control set"));
    EXPECT_TRUE(s.config_unsaved);

    const size_t again = request_count();
    form.open(*ctx);
    form.ok(*ctx);
    settle();
    EXPECT_EQ(codes_since(again), std::vector<int>{46});
    EXPECT_EQ(boxes->texts().size(), 1u);
}

// Idle at 5V sets its bit; stray high bits of a stored word go.
TEST_F(StationEditors, IdleAt5VAndStrayBits) {
    start(v610sim::Model::V610, {"sensor 0 12345702", "sensor 12 00000100"});
    TSensorControlForm form;
    form.open(*ctx);
    form.ok(*ctx);
    settle();
    EXPECT_EQ(sensor_words(), (std::vector<uint32_t>{0x102, 0, 0, 0x100, 0, 0, 0, 0}));
    // Line 1 active high is no resting 5 V; line 4 idle at 5 V is.
    EXPECT_EQ(be16(&sim->record("global")[gp::kSensorMap]), 0x0008);
}

// "Automatic Recenter..." reads the record; its reply asks for the editor,
// whose maps come from the lines; the zero record goes back unchanged.
TEST_F(StationEditors, RecenterReadOpensAndMapsFollowTheLines) {
    start(v610sim::Model::V610, {"sensor 0 00000002", "sensor 4 00000100"});
    const size_t before = request_count();
    read(TCommandCode::request_auto_recenter, rec::kAutoRecenter);
    EXPECT_EQ(codes_since(before), std::vector<int>{88});
    EXPECT_EQ(d.deferred_dialog, DeferredDialog::auto_recenter);
    TAutoRecenterForm form;
    form.open(*ctx);
    EXPECT_EQ(amass::slider_label(amass::tol_a, form.v[0][amass::tol_a]), "Off");
    form.ok(*ctx);
    settle();
    const auto r = sim->record("recenter");
    EXPECT_EQ(be16(&r[amass::kSensorMap]), 0x0002);
    EXPECT_EQ(be16(&r[amass::kGroup + amass::kSensorMap]), 0x0003);
    EXPECT_TRUE(logged("Automatic Recentering Configuration Set"));

    restart(v610sim::Model::V610, {});
    const auto zero = sim->record("recenter");
    read(TCommandCode::request_auto_recenter, rec::kAutoRecenter);
    form.open(*ctx);
    form.ok(*ctx);
    settle();
    EXPECT_EQ(sim->record("recenter"), zero);
    EXPECT_EQ(zero, std::vector<uint8_t>(rec::kAutoRecenter, 0));
}

// The limits against the persona units: the V610HR's current warning, the
// high-current board's range and defaults, the V615's initial VCO.
TEST_F(StationEditors, LimitsByUnit) {
    struct Case {
        const char* what;
        v610sim::Model model;
        const char* file;
        std::vector<std::string> extra;
        bool expert;
        bool defaults_off; // limit off, then Defaults
        std::vector<std::string> warnings;
        int max_main;
        int def_vco;
    };
    const std::vector<std::string> low = {"limits 0 00C8", "limits 4 0032", "limits 8 FFD7"};
    const Case cases[] = {
        {"V610HR",
         v610sim::Model::V610,
         "v610hr.txt",
         low,
         true,
         false,
         {slave::kLowVoltage, slave::kLowTemperature, slave::kLowCurrent},
         250,
         0},
        {"V615 with VCO 2048",
         v610sim::Model::V615,
         "v615vco2048.txt",
         {"manuf 16 0002", "limits 0 00C8"},
         true,
         false,
         {},
         200,
         2048},
        {"high-current board, limit off, Defaults",
         v610sim::Model::V610,
         "highcurrent.txt",
         {"limits 0 012C"},
         true,
         true,
         {},
         0,
         0},
        {"not expert",
         v610sim::Model::V610,
         "v610hr.txt",
         {"limits 0 00C8"},
         false,
         false,
         {slave::kLowCurrent},
         -1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto lines = persona(c.file);
        // Limits within every range, then the case's own.
        lines.push_back("limits 0 00FA025800460022FFE400370005000D");
        lines.insert(lines.end(), c.extra.begin(), c.extra.end());
        restart(c.model, lines);
        s.expert_mode = c.expert;
        const auto stored = sim->record("limits");
        TOperatingLimitsForm form;
        form.open(*ctx);
        EXPECT_EQ(boxes->texts(), c.warnings);
        if (c.defaults_off) {
            EXPECT_EQ(form.maxm_max, 350);
            form.toggle_limit();
            form.defaults();
            EXPECT_EQ(form.f.maxm, 320);
        }
        const size_t before = request_count();
        form.ok(*ctx);
        settle();
        const auto r = sim->record("limits");
        if (c.max_main < 0) {
            EXPECT_EQ(codes_since(before), std::vector<int>{});
            EXPECT_EQ(r, stored);
            continue;
        }
        EXPECT_EQ(codes_since(before), std::vector<int>{44});
        EXPECT_EQ(be16(&r[slave::kMaxMain]), c.max_main);
        EXPECT_EQ(be16(&r[slave::kDefVco]), c.def_vco);
        if (c.model == v610sim::Model::V610 && !c.defaults_off) {
            EXPECT_EQ(be16(&r[slave::kMinPs]), 60);
            EXPECT_EQ(int16_t(be16(&r[slave::kMinTemp])), -41);
        }
        EXPECT_TRUE(logged("Operating Limits set in V610"));
        EXPECT_TRUE(s.config_unsaved);
    }
}

// "GPS and PLL..." reads the record and its reply asks for the editor; the
// mode words the datalogger stores; the unit with the timing-source flag;
// untouched singles and the tail as received.
TEST_F(StationEditors, GpsModesAndUntouchedFields) {
    struct Case {
        const char* what;
        const char* file; // nullptr: the plain V610
        std::vector<std::string> extra;
        void (*act)(TGpsConfigForm&, TDeviceContext&);
        uint16_t mode, power;
    };
    const std::vector<std::string> record = {
        "gpsparm 0 0000000200B4000000780005", "gpsparm 16 000A0003451600233C23D70B",
        "gpsparm 60 0102030405060708090A0B0C0D0E0F10", "gpsparm 112 CAFEF00D"};
    const Case cases[] = {
        {"External GPS, RS-232", nullptr, record,
         [](TGpsConfigForm& f, TDeviceContext& c) { f.click_external(c); }, 0x0001, 2},
        {"External GPS, RS-422", nullptr, record,
         [](TGpsConfigForm& f, TDeviceContext& c) {
             f.click_external(c);
             f.f.ie = 2;
         },
         0x0019, 2},
        {"SeaScan", nullptr, record,
         [](TGpsConfigForm& f, TDeviceContext& c) { f.click_seascan(c); }, 0x0002, 0},
        {"timing-source unit, export set",
         "timingsource.txt",
         {"gpsparm 0 00190002"},
         [](TGpsConfigForm&, TDeviceContext&) {},
         0x0000,
         2},
        {"timing-source unit, network timing",
         "timingsource.txt",
         {},
         [](TGpsConfigForm& f, TDeviceContext& c) { f.click_network(c); },
         0x0003,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines = c.file ? persona(c.file) : std::vector<std::string>{};
        if (c.file) lines.insert(lines.end(), record.begin(), record.end());
        lines.insert(lines.end(), c.extra.begin(), c.extra.end());
        restart(v610sim::Model::V610, lines);
        s.expert_mode = true;
        const auto stored = sim->record("gpsparm");
        const size_t before = request_count();
        read(TCommandCode::request_gps_parameters, rec::kGpsParameters);
        EXPECT_EQ(d.deferred_dialog, DeferredDialog::gps_configuration);
        TGpsConfigForm form;
        form.open(*ctx);
        EXPECT_EQ(form.max_label(), "2.00hr");
        c.act(form, *ctx);
        ASSERT_TRUE(form.ok(*ctx)) << boxes->texts().back();
        settle();
        EXPECT_EQ(codes_since(before), (std::vector<int>{83, 82}));
        const auto r = sim->record("gpsparm");
        EXPECT_EQ(be16(&r[gpscfg::kMode]), c.mode);
        EXPECT_EQ(be16(&r[gpscfg::kPowerMode]), c.power);
        // Singles not typed in go back with their bits; so does the tail.
        for (size_t at = gpscfg::kFloats; at < gpscfg::kZero2; ++at)
            EXPECT_EQ(r[at], stored[at]) << "offset " << at;
        for (size_t at = 60; at < 116; ++at)
            EXPECT_EQ(r[at], stored[at]) << "offset " << at;
        EXPECT_TRUE(logged("GPS Configuration Set"));
    }
}

} // namespace
