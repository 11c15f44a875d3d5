// The manufacturer's area's form model: the access digest, each field
// against its width with its own text on both layouts, the stored bytes,
// New Unit's values and station id, and the buttons that show by state.
#include <cstring>
#include <functional>

#include "brannox/core/accessdigest.h"
#include "brannox/devicedlg/gprogform.h"
#include "brannox/devicedlg/manform.h"
#include "tests/brannox/devicedlg/form_fixture.h"

namespace {

using namespace manuf;

// Drives the manufacturer's form on records in memory and looks at what it queues, which texts it
// shows and what it leaves in the working copy. A test first fills the received record and opens
// the form, then changes fields, applies them and examines the body queued under code 29. The
// refusal tests run from tables of this type: a name for the trace, a change to a freshly opened
// form, and the exact text expected. Rows of a table share one form and one set of captures, so
// the queue and the message boxes are cleared between rows.
struct BadField {
    const char* what;
    std::function<void(TManufacturerFields&)> set;
    const char* text;
};

class ManForm : public FormTest {
  protected:
    // One form serves a whole test, so what survives an open, such as a typed password, carries
    // over from one receive() to the next.
    TManufacturerForm form;

    // A received record of a working unit: property tag 4711, board 1 type 1
    // with serial 11, board 2 type 2 with serial 22.
    void receive(bool newer) {
        // Set before form.open at the end, because what the form shows depends on the model as
        // well as on the record.
        d.newer_model = newer;
        auto& r = d.manufacturer_area.received;
        // Zeroing first means that flags, offsets, calibration values and the ambient step are 0
        // unless a test sets them, and that nothing stays from an earlier row.
        r.fill(0);
        put_be16(&r[kType1], 1);
        r[kVersion1] = 1;
        r[kVersion1 + 1] = 3;
        put_be16(&r[kType2], 2);
        r[kVersion2] = 1;
        // Both boards get a type and a serial number other than 0, so the older layout's "not set"
        // checks pass until a test breaks one of them.
        put_be32(&r[kSerial1], 11);
        put_be32(&r[kSerial2], 22);
        put_be32(&r[kPropertyTag], 4711);
        put_be16(&r[kSystemModel], newer ? 615 : 610);
        put_be16(&r[kClockModel], 1);
        put_be32(&r[kPacketMemory], 8388608);
        put_be32(&r[kMaxSeconds], 7200);
        form.open(ctx);
    }
    template <size_t N> static std::vector<uint8_t> vec(const std::array<uint8_t, N>& a) {
        return std::vector<uint8_t>(a.begin(), a.end());
    }
    std::vector<uint8_t> sent() const {
        // Expects exactly one queued command, so a test that applies twice must clear the queue in
        // between. The expectation does not stop the test; the 88 zero bytes below let callers go
        // on indexing the body when nothing was queued.
        EXPECT_EQ(codes(), std::vector<int>{29});
        return sink.queued.empty() ? std::vector<uint8_t>(88) : sink.queued[0].body;
    }
    void expect_refused(bool newer, const std::vector<BadField>& cases);
    static std::vector<uint8_t> digest_bytes(const std::string& password) {
        const TMd5Digest dg = access_digest(password);
        return std::vector<uint8_t>(dg.begin(), dg.end());
    }
};

TEST_F(ManForm, TheAccessDigestMatchesItsGoldenVectors) {
    const auto hex = [](const TMd5Digest& d) { return bytes_to_hex(d.data(), d.size()); };
    // The fixed hex strings pin the algorithm itself. The tests of the sent body compare it with
    // access_digest, so they would still pass if the digest changed.
    EXPECT_EQ(hex(access_digest("")), "b1df2cb0281408949cc0ce566cb4620b");
    EXPECT_EQ(hex(access_digest("Secret-Pass")), "7308f79047293ff2c88a9184fbf1d33b");
    // The text is lower-cased before the digest.
    EXPECT_EQ(access_digest("SECRET-PASS"), access_digest("secret-pass"));
    EXPECT_EQ(access_digest("SECRET-PASS"), access_digest("Secret-Pass"));
}

TEST_F(ManForm, AnUntypedPasswordSendsThePrefixAndSuffixDigest) {
    receive(false);
    ASSERT_TRUE(form.apply(ctx));
    const auto body = sent();
    // The digest fills the first 16 bytes of the body. receive() left those bytes 0 in the record,
    // so a match shows that apply writes a digest even for an empty password.
    EXPECT_EQ(std::vector<uint8_t>(body.begin(), body.begin() + 16), digest_bytes(""));
}

TEST_F(ManForm, VersionsAreTwoBytesOfAtMost255) {
    struct Case {
        const char* text;
        bool good;
        uint8_t major, minor;
    };
    // 255 is the largest value in either part, and 256.0 and 1.256 go one beyond it on each side
    // of the dot. In the refused rows the two numbers are fillers that are not compared.
    const Case cases[] = {
        {"1.3", true, 1, 3},    {"0.0", true, 0, 0},    {"255.255", true, 255, 255},
        {"13", false, 0, 0},    {"1.", false, 0, 0},    {".3", false, 0, 0},
        {"256.0", false, 0, 0}, {"1.256", false, 0, 0}, {"1.3.4", false, 0, 0},
        {"-1.0", false, 0, 0},  {"1.x", false, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The globals, the queue and the boxes start afresh for each row, since sent() and texts()
        // expect the results of one apply only.
        init_globals(s, d);
        sink.queued.clear();
        boxes->clear();
        receive(false);
        form.f.version[0] = c.text;
        EXPECT_EQ(form.apply(ctx), c.good);
        if (c.good) {
            const auto body = sent();
            EXPECT_EQ(body[kVersion1], c.major);
            EXPECT_EQ(body[kVersion1 + 1], c.minor);
        } else {
            EXPECT_EQ(texts(), std::vector<std::string>{"Bad VAPCHP1 Version, Cancelled"});
            EXPECT_TRUE(sink.queued.empty());
        }
    }
}

// One bad field at a time: its own text, nothing queued, the working copy
// as the opening left it.

void ManForm::expect_refused(bool newer, const std::vector<BadField>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sink.queued.clear();
        boxes->clear();
        // Opening again after each row undoes the previous row's change, so one bad entry cannot
        // cause the next row's message.
        receive(newer);
        // Taken after the opening and before the change. Comparing with it afterwards shows that a
        // refusal leaves no partial result, not even from fields that passed their check before
        // the bad one.
        const auto before = d.manufacturer_area.edited;
        c.set(form.f);
        EXPECT_FALSE(form.apply(ctx));
        // The list must hold this one text, so apply has to stop at the first bad field and not
        // report several.
        EXPECT_EQ(texts(), std::vector<std::string>{c.text});
        EXPECT_TRUE(sink.queued.empty());
        EXPECT_EQ(d.manufacturer_area.edited, before);
    }
}

TEST_F(ManForm, EachFieldIsCheckedAgainstItsWidthOnTheOlderLayout) {
    // Hours are read in expert mode only; without it the rows with bad hours would be accepted.
    s.expert_mode = true;
    // Many entries sit just past a limit: 65536 is 2^16, 32768 is one above the signed 16-bit
    // range and 2147483648 one above the signed 32-bit range. For the hours, 1193047 x 3600 =
    // 4294969200, which exceeds 4294967295. The rows with a serial number of 0 rely on the board
    // types that receive() fills in.
    const std::vector<BadField> cases = {
        {"type 1 not a number", [](auto& f) { f.type[0] = "x"; }, "Bad VAPCHP1 Type, Cancelled"},
        {"type 2 beyond 16 bits", [](auto& f) { f.type[1] = "65536"; },
         "Bad VAPCHP2 Type, Cancelled"},
        {"type negative", [](auto& f) { f.type[0] = "-1"; }, "Bad VAPCHP1 Type, Cancelled"},
        {"version 2", [](auto& f) { f.version[1] = "2"; }, "Bad VAPCHP2 Version, Cancelled"},
        {"serial 1 beyond 32 bits", [](auto& f) { f.serial[0] = "2147483648"; },
         "Bad VAPCHP1 Serial Number, Cancelled"},
        {"serial 1 of a fitted board not set", [](auto& f) { f.serial[0] = "0"; },
         "VAPCHP1 Serial Number not set, Cancelled"},
        {"serial 2 not a number", [](auto& f) { f.serial[1] = "1e3"; },
         "Bad VAPCHP2 Serial Number, Cancelled"},
        {"serial 2 of a fitted board not set", [](auto& f) { f.serial[1] = "0"; },
         "VAPCHP2 Serial Number not set, Cancelled"},
        {"channel 4 counts", [](auto& f) { f.counts[3] = "4294967296"; },
         "Bad Channel 4 - Reference Counts value, Cancelled"},
        {"channel 2 before channel 6",
         [](auto& f) {
             // Two fields are bad, the higher channel being set first. The expected text names
             // channel 2, so the order of checking decides, not the order of typing.
             f.counts[5] = "x";
             f.counts[1] = "y";
         },
         "Bad Channel 2 - Reference Counts value, Cancelled"},
        {"clock model", [](auto& f) { f.clock_model = "70000"; }, "Bad Clock Type, Cancelled"},
        {"system model", [](auto& f) { f.system_model = ""; }, "Bad Model Number, Cancelled"},
        {"calibrator offset", [](auto& f) { f.cal_offset = "32768"; },
         "Bad Calibrator Offset, Cancelled"},
        {"packet memory", [](auto& f) { f.packet_memory = "4294967295"; },
         "Bad Packet Memory Size, Cancelled"},
        {"property tag", [](auto& f) { f.property_tag = "12a"; }, "Bad Property Tag, Cancelled"},
        {"property tag 0", [](auto& f) { f.property_tag = "0"; },
         "Property Tag not set, Cancelled"},
        {"hours beyond 32 bits of seconds", [](auto& f) { f.hours = "1193047"; },
         "Bad Maximum hours, Cancelled"},
        {"hours negative", [](auto& f) { f.hours = "-1"; }, "Bad Maximum hours, Cancelled"},
    };
    expect_refused(false, cases);
}

TEST_F(ManForm, EachFieldIsCheckedAgainstItsWidthOnTheNewerLayout) {
    s.expert_mode = true;
    // This layout has VCO and DAC fields where the older one has reference counts. The offsets are
    // signed 16-bit values, so -32769 is one below the lowest that fits.
    const std::vector<BadField> cases = {
        {"type 1", [](auto& f) { f.type[0] = "1.0"; }, "Bad VAPCHP1 Type, Cancelled"},
        {"version 1 part beyond a byte", [](auto& f) { f.version[0] = "1.300"; },
         "Bad VAPCHP1 Version, Cancelled"},
        {"serial 2 below 32 bits", [](auto& f) { f.serial[1] = "-2147483649"; },
         "Bad VAPCHP2 Serial Number, Cancelled"},
        {"VCO offset", [](auto& f) { f.vco_offset = "-32769"; }, "Bad VCO Offset value, Cancelled"},
        {"VCO of channels 1-3", [](auto& f) { f.vco1 = "40000"; },
         "Bad Channels 1-3 VCO value, Cancelled"},
        {"VCO of channels 4-6", [](auto& f) { f.vco2 = "v"; },
         "Bad Channels 4-6 VCO value, Cancelled"},
        {"a DAC of channels 1-3", [](auto& f) { f.dacs[5] = "65536"; },
         "Bad Channels 1-3 A/D DAC value, Cancelled"},
        {"a DAC of channels 4-6 before a later one of 1-3",
         [](auto& f) {
             // The indexes do not give the order of checking: entry 6, of channels 4-6, is
             // reported before entry 1, of channels 1-3. A loop running straight from 0 upward
             // would give the other text.
             f.dacs[6] = "-1";
             f.dacs[1] = "x";
         },
         "Bad Channels 4-6 A/D DAC value, Cancelled"},
        {"calibrator offset", [](auto& f) { f.cal_offset = "-32769"; },
         "Bad Calibrator Offset, Cancelled"},
        {"property tag 0", [](auto& f) { f.property_tag = "0"; },
         "Property Tag not set, Cancelled"},
    };
    expect_refused(true, cases);
    // A serial number of 0 is allowed on the newer model.
    receive(true);
    sink.queued.clear();
    // Board 1 still has type 1 here, the same state in which the older layout refuses a serial
    // number of 0.
    form.f.serial[0] = "0";
    EXPECT_TRUE(form.apply(ctx));
}

TEST_F(ManForm, StoredFieldsTakeTheirBytes) {
    // Needed for the hours and the V610/S flag to be taken from the form at all.
    s.expert_mode = true;
    receive(false);
    form.f.hours = "1193046"; // the most that fits in 32 bits of seconds
    form.f.cal_offset = "-2";
    form.f.counts[5] = "-5";
    form.f.password = "Secret-Pass";
    form.f.clear_counters = true;
    form.f.bits26_2 = true;
    form.f.v610s = true;
    ASSERT_TRUE(form.apply(ctx));
    const auto b = sent();
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 16), digest_bytes("Secret-Pass"));
    // 1193046 x 3600 = 4294965600, just under 2^32. The unsigned suffixes matter, as a signed
    // 32-bit product would overflow.
    EXPECT_EQ(be32(&b[kMaxSeconds]), 1193046u * 3600u);
    // Negative entries are stored as big-endian two's complement: -2 in 16 bits is FFFE. Below, -5
    // in 32 bits is FFFFFFFB, at offset 20 because the sixth count follows five of 4 bytes each.
    EXPECT_EQ(be16(&b[kCalOffset]), 0xFFFEu);
    EXPECT_EQ(be32(&b[kCalib + 20]), 0xFFFFFFFBu);
    EXPECT_EQ(be32(&b[kPropertyTag]), 4711u);
    // Compares the whole byte, so a flag that was not ticked must be 0.
    EXPECT_EQ(b[kFlags], kClearCounters | kBoard2Bits26 | kV610S);
    EXPECT_EQ(vec(d.manufacturer_area.edited), b);
    // The received copy waits for the acknowledgement.
    EXPECT_EQ(be32(&d.manufacturer_area.received[kPropertyTag]), 4711u);
}

TEST_F(ManForm, OutsideExpertModeHoursAndBuildFlagsGoBackAsReceived) {
    receive(false);
    // Written after the opening, so the working copy and the form's tick boxes disagree. The bits
    // expected in the body show that the working copy wins outside expert mode.
    d.manufacturer_area.edited[kFlags] = kNetworkTiming | kV610S;
    // In expert mode this text would be refused; here apply must succeed and send the record's
    // 7200 seconds.
    form.f.hours = "not read outside expert mode";
    form.f.network_timing = form.f.v610s = false;
    ASSERT_TRUE(form.apply(ctx));
    const auto b = sent();
    EXPECT_EQ(be32(&b[kMaxSeconds]), 7200u);
    EXPECT_EQ(b[kFlags], kNetworkTiming | kV610S);
    EXPECT_FALSE(form.view.hours_visible);
    EXPECT_FALSE(form.view.v610s_enabled);
}

TEST_F(ManForm, AnUnmovedAmbSliderGoesBackAsReceivedAMovedOneWithinItsRange) {
    receive(false);
    // The step is a signed byte. It is changed after receive() has already opened the form, hence
    // the second opening.
    d.manufacturer_area.received[kAmbStep] = uint8_t(int8_t(-20));
    form.open(ctx);
    EXPECT_EQ(form.f.amb_step, -20);
    EXPECT_EQ(form.view.amb_label, "4.45");
    ASSERT_TRUE(form.apply(ctx));
    EXPECT_EQ(int8_t(sent()[kAmbStep]), -20);
    sink.queued.clear();
    form.open(ctx);
    // The same number as in the record, but coming from the slider it is limited to kAmbMin, and
    // the label follows. An opened value outside the range is kept as long as the slider is not
    // moved.
    form.set_amb(-20);
    EXPECT_EQ(form.view.amb_label, "5.10");
    ASSERT_TRUE(form.apply(ctx));
    EXPECT_EQ(int8_t(sent()[kAmbStep]), kAmbMin);
}

TEST_F(ManForm, BDacsShowOnlyForTypeOne) {
    receive(true);
    // The text itself is compared, not its numeric value: "01" and "1 " would both read as 1, yet
    // they hide the DACs.
    for (const auto& [text, shown] : std::vector<std::pair<std::string, bool>>{
             {"1", true}, {"2", false}, {"01", false}, {"1 ", false}, {"", false}}) {
        form.f.type[1] = text;
        EXPECT_EQ(form.b_dacs_visible(1), shown) << '"' << text << '"';
    }
    // The loop changed board 2 only, so board 1 still has type 1.
    EXPECT_TRUE(form.b_dacs_visible(0));
}

TEST_F(ManForm, CalculateVcoShowsWithInitialVco2048AndALockedPll) {
    struct Case {
        bool newer;
        uint16_t initial_vco;
        uint8_t clock;
        bool shown;
    };
    // Each hidden row departs from the first in one condition. 0x80 lacks bit 0x40 of the clock
    // status, while 0xC1 shows that the lowest bit does not matter.
    const Case cases[] = {{true, 2048, 0xC0, true},
                          {true, 2048, 0xC1, true},
                          {true, 2048, 0x80, false},
                          {true, 2047, 0xC0, false},
                          {false, 2048, 0xC0, false}};
    for (const auto& c : cases) {
        // Both inputs are in place before receive(), because the button's visibility is examined
        // as the opening left it.
        put_be16(d.global_programming.received.data() + gp::kInitialVco, c.initial_vco);
        s.general_status[3] = c.clock;
        receive(c.newer);
        EXPECT_EQ(form.view.calc_vco_visible, c.shown)
            << c.newer << " " << c.initial_vco << " " << int(c.clock);
    }
    // Best VCO 3.25 with an offset of 0: 3.25 x 2.44140625 = 7.93, rounded 8.
    store_be_float(s.pll_status.data() + 12, 3.25f);
    receive(true);
    form.calculate_vco(ctx);
    EXPECT_EQ(form.f.vco_offset, "8");
    // The working copy's offset is added.
    put_be16(d.manufacturer_area.edited.data() + kVcoOffset, uint16_t(-10));
    form.calculate_vco(ctx);
    EXPECT_EQ(form.f.vco_offset, "-2");
}

TEST_F(ManForm, TheTemplateModeAsksForALongPasswordAndMakesTheStation) {
    // Set before the form opens, since the opening hides Cancel and ticks the two boxes checked
    // below.
    d.template_mode = true;
    s.station_dir = "";
    receive(false);
    EXPECT_FALSE(form.view.cancel_visible);
    EXPECT_TRUE(form.f.clear_counters);
    EXPECT_TRUE(form.f.reset_born);
    // 19 characters are one short of what template mode accepts; the 20 below are just enough.
    form.f.password = std::string(19, 'p');
    EXPECT_FALSE(form.apply(ctx));
    EXPECT_EQ(texts(), std::vector<std::string>{"Password Not Set, Cancelled"});
    int made = 0;
    form.f.password = std::string(20, 'p');
    // The callback must run once, for the accepted apply. The single 29 expected next also shows
    // that the refused attempt queued nothing.
    ASSERT_TRUE(form.apply(ctx, [&] { ++made; }));
    EXPECT_EQ(codes(), std::vector<int>{29});
    EXPECT_EQ(made, 1);
    EXPECT_EQ(sink.queued[0].body[kFlags] & kClearCounters, kClearCounters);
}

TEST_F(ManForm, NewUnitFillsEitherModelAndNamesTheStation) {
    struct Case {
        const char* what;
        bool newer, six, mb32, mb32_visible;
        const char* tag;
        std::string id;
        uint16_t type2, system;
        uint32_t packet;
    };
    // Tags are padded to four digits and cut to five: 7 gives 0007 and 1234567 gives 12345. The
    // second row ticks 32 MB while its box is hidden and still expects 8388608, so a hidden tick
    // does not count.
    const Case cases[] = {
        {"older, six channels, 32 MB", false, true, true, true, "7", "0007", 1, 610, 33554432},
        {"older, three channels", false, false, true, false, "1234567", "12345", 0, 610, 8388608},
        {"newer, six channels", true, true, false, false, "99", "0099", 2, 615, 64000000},
        {"newer, three channels", true, false, false, false, "123456", "12345", 0, 615, 64000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        init_globals(s, d);
        s.station_id = "STN";
        s.station_dir = "/stations/STN";
        d.newer_model = c.newer;
        // A pattern other than 0, so the zeros expected below prove that the defaults were written
        // and not merely left over.
        d.manufacturer_area.edited.fill(0xAA);
        TNewUnitFields n;
        n.property_tag = c.tag;
        n.six_channels = c.six;
        n.memory_32mb = c.mb32;
        n.memory_32mb_visible = c.mb32_visible;
        EXPECT_EQ(validate_new_unit(n), "");
        int changed = 0;
        new_unit_defaults(ctx, n, [&] { ++changed; });
        const uint8_t* w = d.manufacturer_area.edited.data();
        EXPECT_EQ(be16(w + kType1), c.newer ? 2 : 1);
        EXPECT_EQ(be16(w + kType2), c.type2);
        EXPECT_EQ(be16(w + kSystemModel), c.system);
        EXPECT_EQ(be32(w + kPacketMemory), c.packet);
        EXPECT_EQ(be32(w + kSerial1), 0u);
        EXPECT_EQ(be16(w + kClockModel), 1);
        EXPECT_EQ(w[kAmbStep], 0);
        EXPECT_EQ(w[kFlags], 0);
        if (c.newer) {
            EXPECT_EQ(be16(w + kCalib + 22), 2048);
        } else {
            // Offset 12 is the fourth 4-byte count, that of channel 4, which stays 0 on a unit
            // with three channels.
            EXPECT_EQ(be32(w + kCalib + 12), c.six ? 8380220u : 0u);
        }
        EXPECT_EQ(s.station_id, c.id);
        // The directory is forgotten, nothing on disk is touched.
        EXPECT_EQ(s.station_dir, "");
        EXPECT_EQ(changed, 1);
    }
    // The same id again changes nothing.
    s.station_dir = "/stations/0007";
    s.station_id = "0007";
    TNewUnitFields n;
    n.property_tag = "7";
    int changed = 0;
    new_unit_defaults(ctx, n, [&] { ++changed; });
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(s.station_dir, "/stations/0007");
    // The tag must be a whole number within signed 32 bits; 2147483648 is one too many, and "7.0"
    // is refused for its form although its value is whole.
    for (const char* bad : {"", "x", "2147483648", "7.0"}) {
        n.property_tag = bad;
        EXPECT_EQ(validate_new_unit(n), "Bad Property Tag, Cancelled") << bad;
    }
    EXPECT_EQ(station_id_of_tag(7), "0007");
    EXPECT_EQ(station_id_of_tag(1234567), "12345");
}

TEST_F(ManForm, ThePasswordStaysUntilClearedExceptAPreset) {
    receive(false);
    form.f.password = "typed";
    // Opening loads the fields from the record again, but leaves the typed password alone.
    form.open(ctx);
    EXPECT_EQ(form.f.password, "typed");
    form.clear_password();
    EXPECT_EQ(form.f.password, "");
    // Clearing puts the preset back in the field; the empty text above is what results when there
    // is none.
    form.preset_password = "from the command line";
    form.clear_password();
    EXPECT_EQ(form.f.password, "from the command line");
}

} // namespace
