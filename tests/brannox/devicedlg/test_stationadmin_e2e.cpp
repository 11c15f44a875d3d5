// The station's editors against the simulated datalogger through the real
// engine: authorization codes sent, kept in auth.ini and used by the next
// registrations; the factory record refused without the factory password;
// the schedules read, edited with a time-zone offset and written back.
#include <fstream>

#include "brannox/devicedlg/authform.h"
#include "brannox/devicedlg/manform.h"
#include "brannox/devicedlg/schedform.h"
#include "common/authcode.h"
#include "common/byteorder.h"
#include "platform/authcodes.h"
#include "tests/brannox/devicedlg/sim_fixture.h"
#include "tools/v610sim/tests/simclient.h"

namespace {

// Loads a persona file as one simulator directive per line. The stream check is an EXPECT, so a
// missing file marks the test failed but still returns an empty list, and the caller carries on
// with a datalogger that has no persona lines.
std::vector<std::string> fixture(const std::string& name) {
    std::ifstream in(std::string(V610_SOURCE_DIR) + "/tests/fixtures/personas/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// ---- Authorization codes.

class AuthSim : public SimEditorTest {
  protected:
    TAuthorizationForm form;
};

TEST_F(AuthSim, CodesGoToTheDataloggerAndTheNextRegistrationsFindThemInAuthIni) {
    start(v610sim::Model::V610, {"fixed 26 0040"});
    // The form's auth.ini goes into the test's own directory. The second engine and load_auth_code
    // further down are given the same directory, which is how they find the codes.
    s.working_dir = dir.string();
    // The older model reads the advanced records (and the unread
    // environmental processor) first; the editor opens on the deferred code.
    const size_t before = request_count();
    // False means the editor cannot open yet: the call has queued reads and left the dialog to be
    // opened later. After settling, deferred_dialog must name this editor and
    // adv_for_authorization must be down again.
    EXPECT_FALSE(request_authorization_codes(*e));
    settle();
    EXPECT_EQ(codes_since(before), (std::vector<int>{113, 81, 81, 81}));
    EXPECT_EQ(d.deferred_dialog, DeferredDialog::authorization_codes);
    EXPECT_FALSE(d.adv_for_authorization);

    form.open(*ctx);
    // The codes are hexadecimal text. The fifth is two adjacent literals that join into 17 digits,
    // 0000000010ABCDEF0; the extra leading zero does not change the value 0x10ABCDEF0, so the form
    // has to accept it.
    form.f.codes = {"1111",
                    "2222",
                    "3333",
                    "4444",
                    "000000001"
                    "0ABCDEF0",
                    "5555"};
    ASSERT_TRUE(form.close_query(*ctx));
    const size_t sent_from = request_count();
    form.ok(*ctx);
    settle();
    EXPECT_EQ(codes_since(sent_from), std::vector<int>{19});
    // Eight bytes come before the codes, then six big-endian 64-bit codes in form order. Code
    // index i starts at byte 8 + 8 * i, so index 4 fills bytes 40 to 47 as 00 00 00 01 0A BC DE
    // F0.
    const std::vector<uint8_t> golden = {
        0x00, 0x00, 0x06, 0x10, 0x00, 0x00, 0x12, 0x34, 0,    0,    0,    0,    0,    0,
        0x11, 0x11, 0,    0,    0,    0,    0,    0,    0x22, 0x22, 0,    0,    0,    0,
        0,    0,    0x33, 0x33, 0,    0,    0,    0,    0,    0,    0x44, 0x44, 0,    0,
        0,    1,    0x0A, 0xBC, 0xDE, 0xF0, 0,    0,    0,    0,    0,    0,    0x55, 0x55};
    EXPECT_EQ(sim->record("auth"), golden);
    EXPECT_TRUE(logged("Authorization Code changed"));
    EXPECT_TRUE(s.config_unsaved);

    // Brannox registers again with the configuration code auth.ini keeps.
    const auto saved = e->load_saved_auth_code();
    ASSERT_TRUE(saved);
    // The saved text is written back from the value as exactly 16 digits, so the 17 digits typed
    // above lose one leading zero.
    EXPECT_EQ(*saved, "000000010ABCDEF0");
    e->begin_deregistration();
    // The first engine must be both unregistered and idle before the second one registers with the
    // same datalogger, otherwise the two sessions would overlap.
    ASSERT_TRUE(run_until([&] { return !s.registered && idle(); }, 30));
    // New globals and a new engine carry nothing over from the first session, so a successful
    // registration can rest only on the code text read back from auth.ini.
    TSessionGlobals s2;
    TDeviceGlobals d2;
    TEngineHooks h2;
    TEngine e2(s2, d2, h2);
    TStationSettings st;
    st.comlink.baseport = sim->base_port();
    st.comlink.v610sn = v610sim::kDefaultSerial;
    st.comlink.v610eth = sim->address();
    e2.load_station(st, "SIMST", dir.string(), dir.string());
    TRegisterRequest r;
    r.code_text = *saved;
    r.save_code = true;
    ASSERT_EQ(e2.confirm_registration(r), RegisterOutcome::opened);
    e2.begin_session();
    bool registered = false;
    // This engine is not the fixture's own, so the loop steps it by hand. Both clocks move by the
    // same 27 ms before each ms100_step, and the limit of 4000 turns is 108 seconds of simulated
    // time, so a registration that never completes ends the loop and fails below.
    for (int t = 0; t < 4000 && !registered; ++t) {
        e2.poll_step();
        sclock->advance(std::chrono::milliseconds(27));
        pclock.advance_ms(27);
        e2.ms100_step();
        registered = s2.registered;
    }
    EXPECT_TRUE(registered);
    // The acquisition client's reader (data port 1's section) registers on
    // data port 1's control port with what it finds.
    const auto dp1 = load_auth_code(dir.string(), "Logical1", s.serial_number);
    ASSERT_TRUE(dp1);
    // The first code, typed as 1111, is kept under Logical1 and padded to 16 digits like the
    // configuration code.
    EXPECT_EQ(*dp1, "0000000000001111");
    simtest::UdpLink link(sim->address(), uint16_t(sim->base_port() + 2));
    // The stored text has no 0x prefix, so base 16 must be given: the digits mean 0x1111, which is
    // 4369, and not decimal 1111.
    auto reply = link.register_with(v610sim::kDefaultSerial, std::stoull(*dp1, nullptr, 16));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, 160);
}

TEST_F(AuthSim, TheNewerModelOpensAtOnceWithDataPort4Unsaved) {
    start(v610sim::Model::V615);
    s.working_dir = dir.string();
    const size_t before = request_count();
    // True means the editor may open at once. This model needs no reads first, so no request may
    // have gone out and no settle is needed before open.
    EXPECT_TRUE(request_authorization_codes(*e));
    EXPECT_TRUE(codes_since(before).empty());
    form.open(*ctx);
    // Index 3 is data port 4, the one code whose save box starts cleared; the other five start
    // set.
    EXPECT_EQ(form.f.save, (std::array<bool, 6>{true, true, true, false, true, true}));
}

// ---- Manufacturer's area.

class ManufSim : public SimEditorTest {
  protected:
    TManufacturerForm form;
    // The simulator's settings are given through configure_sim, which has to be filled in before
    // start brings the datalogger up.
    void start_with_password(v610sim::Model model) {
        configure_sim = [](v610sim::SimConfig& c) {
            c.factory_password_set = true;
            c.factory_password = "Secret-Pass";
        };
        start(model);
    }
    // What the datalogger answered to the last 29.
    std::string last_29_outcome() const {
        // The log is held in a local so that rbegin and rend walk the same container. Going
        // backwards finds the latest 29, which matters where a test sends a refused record and
        // then an accepted one.
        const auto log = sim->request_log();
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if (it->code == 29) return it->outcome;
        return "";
    }
};

TEST_F(ManufSim, TheDataloggerTakesTheRightPasswordOnly) {
    start_with_password(v610sim::Model::V610);
    // Read at start-up: no digest ever comes back.
    EXPECT_EQ(be32(d.manufacturer_area.received.data() + manuf::kPropertyTag),
              v610sim::kDefaultPropertyTag);
    // Copied before the first attempt, so that the refused write can be shown to leave every byte
    // of the record alone.
    const auto stored = sim->record("manuf");
    form.open(*ctx);
    form.f.serial = {"101", "102"};
    form.f.type = {"1", "1"};
    form.f.password = "wrong";
    // apply succeeds even with the wrong password: the form only builds and sends the record, and
    // the datalogger decides. The refusal shows as outcome 162, an unchanged record and no log
    // line.
    ASSERT_TRUE(form.apply(*ctx));
    settle();
    EXPECT_EQ(last_29_outcome(), "162");
    EXPECT_EQ(sim->record("manuf"), stored);
    EXPECT_FALSE(logged("Manufacturer's area set in V610"));
    form.open(*ctx);
    form.f.serial = {"101", "102"};
    form.f.type = {"1", "1"};
    // The case differs from the configured Secret-Pass and the datalogger still accepts it, so the
    // password is compared without regard to case.
    form.f.password = "SECRET-pass";
    // Lowered here so that the mark found after settling can only come from this accepted write.
    s.config_unsaved = false;
    ASSERT_TRUE(form.apply(*ctx));
    settle();
    EXPECT_TRUE(s.config_unsaved); // the older model must save it
    EXPECT_TRUE(logged("Manufacturer's area set in V610"));
    EXPECT_EQ(last_29_outcome(), "160");
    EXPECT_EQ(be32(sim->record("manuf").data() + manuf::kSerial1), 101u);
    // The engine's received copy must follow the accepted write too, not just the datalogger's
    // record.
    EXPECT_EQ(be32(d.manufacturer_area.received.data() + manuf::kSerial2), 102u);
}

TEST_F(ManufSim, TheNewerModelStoresAtOnceAndClearsTheUnsavedMark) {
    start_with_password(v610sim::Model::V615);
    form.open(*ctx);
    form.f.password = "Secret-Pass";
    form.f.property_tag = "815";
    // Raised first, because the test must see the accepted write lower it; the older model does
    // the reverse and raises it.
    s.config_unsaved = true;
    ASSERT_TRUE(form.apply(*ctx));
    settle();
    EXPECT_FALSE(s.config_unsaved);
    EXPECT_EQ(be32(sim->record("manuf", true).data() + manuf::kPropertyTag), 815u);
}

TEST_F(ManufSim, TheTemplateModeSetsUpANewUnit) {
    configure_sim = [](v610sim::SimConfig& c) { c.factory_password_set = false; };
    start(v610sim::Model::V610);
    d.template_mode = true;
    s.station_dir = "";
    form.open(*ctx);
    TNewUnitFields n;
    n.property_tag = "7";
    int changed = 0;
    // Turns the property tag into the station's identity, with 7 padded to the four-digit id 0007,
    // and reports the change once through the callback. The form is opened before this step and
    // filled after it, so that fill works from the new defaults.
    new_unit_defaults(*ctx, n, [&] { ++changed; });
    form.fill(*ctx);
    EXPECT_EQ(s.station_id, "0007");
    EXPECT_EQ(changed, 1);
    // The new unit's boards are fitted: their serial numbers are typed.
    form.f.serial = {"31", "32"};
    // 19 characters is one short of the minimum. This apply returns false with a message box; the
    // same field with 20 characters passes just below.
    form.f.password = std::string(19, 'x');
    EXPECT_FALSE(form.apply(*ctx));
    EXPECT_EQ(boxes->texts().back(), "Password Not Set, Cancelled");
    form.f.password = std::string(20, 'x');
    int made = 0;
    // Counted after the refused apply, so the single 29 expected below belongs to the second one.
    const size_t before = request_count();
    ASSERT_TRUE(form.apply(*ctx, [&] { ++made; }));
    settle();
    EXPECT_EQ(codes_since(before), std::vector<int>{29});
    EXPECT_EQ(made, 1);
    const auto rec = sim->record("manuf");
    EXPECT_EQ(be32(rec.data() + manuf::kPropertyTag), 7u);
    // The type was never typed in this test, so the 1 comes from the new unit's defaults. The flag
    // check after it masks with kClearCounters and ignores the other bits.
    EXPECT_EQ(be16(rec.data() + manuf::kType1), 1);
    EXPECT_EQ(rec[manuf::kFlags] & manuf::kClearCounters, manuf::kClearCounters);
}

// ---- Scheduling.

constexpr int32_t kOffset = 3600;

// Gives the engine a fixed offset and lets each test plug in what happens when a schedules reply
// arrives. A callback left empty does nothing.
class SchedHooks : public TEngineHooks {
  public:
    std::function<void()> on_show, on_offer;
    int32_t time_zone_offset() override { return kOffset; }
    void show_schedules() override {
        if (on_show) on_show();
    }
    void offer_schedule_erase() override {
        if (on_offer) on_offer();
    }
};

class SchedSim : public SimEditorTest {
  protected:
    TSchedulesForm form;
    SchedHooks sched_hooks;
    int shown = 0;

    void start_with(const std::string& fixture_name) {
        sched_hooks.on_show = [this] {
            ++shown;
            form.show_schedules(*ctx, kOffset);
        };
        custom_hooks = &sched_hooks;
        start(v610sim::Model::V610, fixture(fixture_name));
    }
    void read() {
        const size_t before = request_count();
        // Raised on purpose: request_schedules must lower it, because a reply that arrives with
        // the flag up goes to offer_schedule_erase and the window is never shown.
        d.schedule_check_pending = true;
        request_schedules(*e);
        EXPECT_FALSE(d.schedule_check_pending);
        settle();
        EXPECT_EQ(codes_since(before), std::vector<int>{85});
    }
};

TEST_F(SchedSim, TheWindowsReadGoBackWithTheNewOneLessTheOffset) {
    start_with("schedules.txt");
    read();
    ASSERT_EQ(shown, 1);
    const auto rows = form.rows(*ctx, kOffset);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].status, "Expired");
    EXPECT_EQ(rows[1].status, "Active");
    EXPECT_EQ(rows[2].status, "Active");
    EXPECT_EQ(rows[2].duration, "3600");
    EXPECT_TRUE(form.acquisition);
    const auto read_record = sim->record("sched");
    // The new window starts ten minutes after the form's proposed start and lasts 1800 seconds,
    // both in local time.
    const double start_local = form.start_time + 600;
    form.start_time = start_local;
    form.stop_time = start_local + 1800;
    ASSERT_TRUE(form.add(*ctx, kOffset));
    const size_t before = request_count();
    ASSERT_TRUE(form.apply(*ctx, kOffset));
    settle();
    EXPECT_EQ(codes_since(before), std::vector<int>{84});
    EXPECT_TRUE(logged("Schedules Set"));
    // The expected record is the one read, with only the count and the fourth window changed.
    // Windows take 8 bytes each, so the fourth starts 24 bytes in, with its stop 4 bytes later.
    // Comparing the whole record also proves that the three windows already there went back
    // untouched.
    auto want = read_record;
    put_be16(want.data() + sched::kCount, 4);
    put_be32(want.data() + sched::kWindows + 24, uint32_t(start_local - kOffset));
    put_be32(want.data() + sched::kWindows + 28, uint32_t(start_local + 1800 - kOffset));
    EXPECT_EQ(sim->record("sched"), want);
}

TEST_F(SchedSim, DeleteExpiredThenCancelKeepsTheDeletionUntilTheNextRead) {
    start_with("schedules.txt");
    read();
    form.delete_expired(*ctx, kOffset);
    EXPECT_EQ(form.count, 2);
    form.cancel();
    // Deleting the expired first window moves the others up one place. The second slot now holds
    // what the datalogger still keeps as its third window, whose start is at byte 4 + 2 * 8 = 20.
    // cancel does not undo this; only the read below brings the count back to 3.
    EXPECT_EQ(be32(d.schedules.data() + sched::kWindows + 8),
              be32(sim->record("sched").data() + 20));
    read();
    EXPECT_EQ(form.count, 3);
    EXPECT_EQ(std::vector<uint8_t>(d.schedules.begin(), d.schedules.end()), sim->record("sched"));
}

TEST_F(SchedSim, ACountOf60IsShownAndSentAs55) {
    start_with("schedules60.txt");
    read();
    EXPECT_EQ(form.count, 55);
    EXPECT_EQ(form.rows(*ctx, kOffset).size(), 55u);
    EXPECT_TRUE(logged("Schedules: 60 windows reported, the first 55 kept"));
    // Applied with no edits, so the count written back is the limited 55 and the datalogger's own
    // 60 is replaced.
    ASSERT_TRUE(form.apply(*ctx, kOffset));
    settle();
    EXPECT_EQ(be16(sim->record("sched").data() + sched::kCount), 55);
}

TEST_F(SchedSim, TheFirmwareCheckWithoutFunctionsAsksNothing) {
    int offered = 0;
    sched_hooks.on_offer = [&] {
        ++offered;
        offer_schedule_erase(*ctx, false, {});
    };
    start_with("onehertz.txt"); // a record of zeros
    d.schedule_check_pending = true;
    // Queued directly, because request_schedules would lower schedule_check_pending and send the
    // reply to the window. With the flag up the reply makes one offer, shows nothing and lowers
    // the flag.
    e->queue_command(85, 444);
    settle();
    EXPECT_EQ(offered, 1);
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(boxes->texts().empty());
    EXPECT_FALSE(d.schedule_check_pending);
}

} // namespace
