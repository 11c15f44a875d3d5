// The Communications editor against the simulated V615 through the real
// engine: the option string asked for at opening and routed to the showing
// editor, the records the datalogger stores after OK, and an OK pressed
// before the option string came.
#include <fstream>

#include "brannox/devicedlg/commform.h"
#include "common/byteorder.h"
#include "tests/brannox/devicedlg/sim_fixture.h"

namespace {

// Routes the option string's reply to the form while the test says the
// dialog shows, as the main window's hooks do.
class CommHooks : public TEngineHooks {
  public:
    TCommunicationsForm* form = nullptr;
    TDeviceContext* ctx = nullptr;
    bool showing = false;
    int shown = 0;
    bool window_showing(TWindow w) override { return w == TWindow::communications && showing; }
    void show_crell_options_comm() override {
        ++shown;
        form->show_crell_options(*ctx);
    }
};

class CommEditor : public SimEditorTest {
  protected:
    CommHooks comm_hooks;
    TCommunicationsForm form;

    void start_v615(std::vector<std::string> persona = {}) {
        custom_hooks = &comm_hooks;
        start(v610sim::Model::V615, std::move(persona));
        comm_hooks.form = &form;
        comm_hooks.ctx = ctx.get();
    }
    // Opens the editor and waits for the option string it asks for.
    void open_and_read() {
        comm_hooks.showing = true;
        form.open(*ctx);
        EXPECT_FALSE(form.bc_enabled);
        settle();
        ASSERT_EQ(comm_hooks.shown, 1);
        ASSERT_TRUE(form.bc_enabled);
    }
    // OK as the dialog presses it: true when it closed.
    bool press_ok() {
        const bool closed = form.ok(*ctx);
        if (closed) comm_hooks.showing = false;
        return closed;
    }
    static std::vector<std::string> persona_file() {
        std::ifstream in(V610_SOURCE_DIR "/tests/fixtures/personas/v615comm.txt");
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        EXPECT_FALSE(lines.empty());
        return lines;
    }
    // Requests the configuration port took since `from`: (code, length).
    std::vector<std::pair<int, int>> requests_since(size_t from) const {
        std::vector<std::pair<int, int>> v;
        size_t n = 0;
        for (const auto& l : sim->request_log())
            if (l.local_port == sim->base_port() && n++ >= from && l.code != 31)
                v.emplace_back(l.code, l.length);
        return v;
    }
};

// The default record: a storage base port of 6615 is refused with the
// dialog open and nothing sent, 6610 passes; untouched in expert mode the
// datalogger gets its own record back byte for byte, the option string
// before the record.
TEST_F(CommEditor, DefaultRecordStorageBaseAndUnchangedOk) {
    start_v615();
    ASSERT_TRUE(d.newer_model);
    s.expert_mode = true;
    const auto comm = sim->record("comm");
    ASSERT_EQ(be16(&comm[comm::kCrellBase]), 6610);
    const size_t before = request_count();
    open_and_read();
    EXPECT_EQ(codes_since(before), std::vector<int>{105});
    EXPECT_EQ(form.f.bbase, "6610");
    EXPECT_TRUE(logged("Crell Configuration received from V610"));

    const size_t opened = request_count();
    form.f.bbase = "6615";
    EXPECT_FALSE(press_ok());
    EXPECT_EQ(boxes->texts(),
              std::vector<std::string>{
                  "Crell Base Port must be between 5610 and 65530 and be divisible by 10, "
                  "Cancelled"});
    settle();
    EXPECT_EQ(request_count(), opened);

    form.f.bbase = "6610";
    ASSERT_TRUE(press_ok());
    settle();
    EXPECT_EQ(codes_since(opened), (std::vector<int>{105, 57}));
    EXPECT_EQ(sim->record("comm"), comm);
    EXPECT_EQ(vec(d.communications.received), comm);
    const auto crell = sim->record("crell");
    EXPECT_EQ(be16(&crell[0]), 5);
    EXPECT_EQ(be16(&crell[4]), 240);
    EXPECT_EQ(be16(&crell[6]), 3);
    EXPECT_EQ(be16(&crell[8]), 44);
    EXPECT_TRUE(logged("Writing crell configuration structure"));
    EXPECT_TRUE(logged("Crell Configuration sent to V610"));
    EXPECT_TRUE(logged("Communications Set in V610"));
    EXPECT_TRUE(s.config_unsaved);
}

// The persona's record (continuously powered, bits 24-31, address choices
// mixed) after an untouched OK: what each mode and firmware rewrites.
TEST_F(CommEditor, PersonaRewritesByModeAndFirmware) {
    struct Case {
        const char* what;
        bool expert;
        std::vector<std::string> extra;
        uint32_t activation;
        uint16_t comm_hold;
    };
    const Case cases[] = {
        // Bits 26 (below 39321), 27 (no control) and 28-30 (expert only) go.
        {"not expert", false, {}, 0x83000000, 60},
        // From 39321 the inhibit bit stays; the MTU then shows and is checked.
        {"expert from 39321", true, {"fixed 28 9999", "comm 12 05DC"}, 0xF7000000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (sim) {
            e.reset();
            sim->stop();
            init_globals(s, d);
            comm_hooks.shown = 0;
        }
        auto persona = persona_file();
        persona.insert(persona.end(), c.extra.begin(), c.extra.end());
        start_v615(persona);
        s.expert_mode = c.expert;
        const auto before = sim->record("comm");
        ASSERT_NO_FATAL_FAILURE(open_and_read());
        EXPECT_TRUE(form.v.base);
        EXPECT_EQ(form.f.choice, (std::array<int, 3>{2, 2, 2}));
        ASSERT_TRUE(press_ok()) << boxes->texts().back();
        settle();
        auto want = before;
        put_be32(&want[comm::kActivation], c.activation);
        put_be32(&want[comm::kOptions], 0x2A); // sent as the gateway's
        put_be16(&want[comm::kCommHold], c.comm_hold);
        EXPECT_EQ(sim->record("comm"), want);
    }
}

// The option string's first answer is lost; OK before the resend sends the
// record alone and leaves the device's option string as it was.
TEST_F(CommEditor, OkBeforeTheOptionStringArrivesSendsOnlyTheRecord) {
    start_v615();
    const auto crell = sim->record("crell");
    sim->drop_reply(105, 1);
    const size_t before = request_count();
    comm_hooks.showing = true;
    form.open(*ctx);
    // Wait for the request the datalogger took (and left unanswered).
    ASSERT_TRUE(run_until([&] { return request_count() > before; }, 5));
    ASSERT_EQ(codes_since(before), std::vector<int>{105});
    EXPECT_FALSE(form.bc_enabled);
    form.f.min_off = "45";
    ASSERT_TRUE(press_ok());
    settle();
    const auto sent = requests_since(before);
    ASSERT_EQ(sent.size(), 3u);
    // The read, its resend, and the record; no option string went out.
    EXPECT_EQ(sent[0], sent[1]);
    EXPECT_EQ(sent[0].first, 105);
    EXPECT_EQ(sent[2].first, 57);
    EXPECT_EQ(comm_hooks.shown, 0);
    EXPECT_EQ(sim->record("crell"), crell);
    EXPECT_EQ(be16(&sim->record("comm")[comm::kMinOff]), 45);
    EXPECT_FALSE(logged("Writing crell configuration structure"));
}

} // namespace
