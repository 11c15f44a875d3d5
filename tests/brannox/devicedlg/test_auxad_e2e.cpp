// The aux A/D board's editor against the simulated datalogger through the
// real engine: the read message the board receives, the reply that opens the
// editor, the write message and what the board then holds, and the replies
// that must not open it.
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "brannox/config/xmlsup.h"
#include "brannox/devicedlg/auxadform.h"
#include "tests/brannox/devicedlg/sim_fixture.h"

namespace {

// Routes reply 173 as the main window does: to the editor while its read is
// pending.
class AuxAdHooks : public TEngineHooks {
  public:
    TAuxAdForm* form = nullptr;
    TDeviceGlobals* d = nullptr;
    TDeviceContext* ctx = nullptr;
    int replies = 0, opened = 0;
    bool window_showing(TWindow w) override {
        // The form pointer is null until start_with has run the engine's start, so questions asked
        // before then get false.
        return w == TWindow::aux_ad_editor_waiting && form && form->pending;
    }
    void edit_aux_ad_config(int length) override {
        // Counts replies that reached the hook, refused ones included; opened counts just those
        // take_reply accepted, so the two together tell a refused reply from one that never came.
        ++replies;
        if (form->take_reply(*ctx, std::span<const uint8_t>(d->cnp_reply.data(), size_t(length))))
            ++opened;
    }
};

class AuxAdBoard : public SimEditorTest {
  protected:
    AuxAdHooks aux_hooks;
    TAuxAdForm form;

    // The hooks go in before start, and their pointers are filled only after it, since ctx is
    // taken from the started fixture.
    void start_with(std::vector<std::string> persona = {}) {
        custom_hooks = &aux_hooks;
        start(v610sim::Model::V610, std::move(persona));
        aux_hooks.form = &form;
        aux_hooks.d = &d;
        aux_hooks.ctx = ctx.get();
    }
    // The bus's record of a message it received.
    bool board_received(const std::string& hex, const std::string& outcome) const {
        const auto ev = sim->events();
        // The whole event text has to match: the message in upper-case hex without spaces, and the
        // outcome. 140 is the 8C in the third byte of the messages.
        return std::find(ev.begin(), ev.end(), "cnp message " + hex + " to 140: " + outcome) !=
               ev.end();
    }
    // An ASSERT in here leaves only this helper, not the calling test. pending is checked before
    // settle because the reply, good or bad, clears it.
    void read_board() {
        ASSERT_TRUE(form.request(*ctx));
        EXPECT_TRUE(form.pending);
        settle();
    }
};

TEST_F(AuxAdBoard, ReadEditAndWriteChannelThreeAtGainFive) {
    start_with();
    read_board();
    EXPECT_TRUE(board_received("03FB8C0D9826", "aux A/D configuration read"));
    EXPECT_EQ(aux_hooks.opened, 1);
    EXPECT_FALSE(form.pending);
    EXPECT_EQ(form.caption, "8 Single Ended Channels");
    EXPECT_TRUE(form.hi_panel);
    EXPECT_EQ(form.gain_label[2], gain_text(0));
    EXPECT_EQ(gain_text(0), std::string("\xB1") + "50.38") << "Latin-1, as the windows show it";

    // Channels count from 0 here, so 2 is channel three; 5 is a gain code, not a gain.
    form.set_gain(2, 5);
    EXPECT_EQ(form.gain_label[2], std::string("\xB1") + "1.57");
    ASSERT_TRUE(form.send(*ctx));
    settle();
    // The first byte counts what follows it without the two closing sums: 0x15 = 21, so 1 + 21 + 2
    // = 24 bytes. The 18 bytes after 15FB8C0F are the configuration.
    EXPECT_TRUE(board_received("15FB8C0F0805080018002805380048005800680078"
                               "00C07E",
                               "aux A/D configuration stored"));
    // Byte 0 is the channel count and byte 1 the highest gain code in use, then come two bytes per
    // channel, the gain in the second. Channel index 2 is at 2 + 2 * 2 = 6, hence 0x28, 0x05, and
    // its 5 also raises byte 1.
    const std::vector<uint8_t> held = {0x08, 0x05, 0x08, 0x00, 0x18, 0x00, 0x28, 0x05, 0x38,
                                       0x00, 0x48, 0x00, 0x58, 0x00, 0x68, 0x00, 0x78, 0x00};
    EXPECT_EQ(sim->record("auxad"), held);
    // The copy kept for the XML file follows what was sent, so a file updated after the send
    // agrees with the board.
    EXPECT_EQ(vec(form.xml_copy), held);
    EXPECT_EQ(aux_hooks.opened, 1) << "the write's answer opens nothing";
}

TEST_F(AuxAdBoard, FourDifferentialEmptiesChannelsFiveToEight) {
    start_with();
    read_board();
    form.preset(true);
    EXPECT_EQ(form.caption, "4 Differential Channels");
    EXPECT_FALSE(form.hi_panel);
    form.set_gain(0, 3);
    ASSERT_TRUE(form.send(*ctx));
    settle();
    // In differential mode a used channel has bit 0x80 set beside its gain: code 3 on the first
    // channel gives 0x83, the others stay at 0x80. Channels five to eight are still sent, as 0x88,
    // 0x00, so the record keeps its 18 bytes.
    const std::vector<uint8_t> held = {0x04, 0x03, 0x01, 0x83, 0x23, 0x80, 0x45, 0x80, 0x67,
                                       0x80, 0x88, 0x00, 0x88, 0x00, 0x88, 0x00, 0x88, 0x00};
    EXPECT_EQ(sim->record("auxad"), held);
}

TEST_F(AuxAdBoard, AnInvalidCountOpensAsTheDifferentialPreset) {
    // The count byte is 6, neither 8 nor 4. Such a record is not refused: the editor opens, but
    // with the whole body replaced by the preset.
    start_with({"auxad 0 06000100"});
    read_board();
    EXPECT_EQ(aux_hooks.opened, 1);
    EXPECT_EQ(vec(form.body), vec(preset_differential()));
    EXPECT_EQ(form.caption, "4 Differential Channels");
}

TEST_F(AuxAdBoard, ASignedBitStaysAsTheBoardHadIt) {
    // Count 4 with a first channel of 0x01, 0x00: differential, yet without the 0x80 bit the
    // preset would give it. set_gain(0, 2) must therefore give 0x02 and not 0x82.
    start_with({"auxad 0 04000100"});
    read_board();
    form.set_gain(0, 2);
    ASSERT_TRUE(form.send(*ctx));
    settle();
    const auto held = sim->record("auxad");
    EXPECT_EQ(held[2], 0x01);
    EXPECT_EQ(held[3], 0x02) << "gain bits only; the signed bit stays clear";
}

TEST_F(AuxAdBoard, NoBoardLogsTheCnpErrorAndOpensNothing) {
    // The device list names nobody at 140.
    start_with({"cnpdev 0 0000"});
    read_board();
    EXPECT_TRUE(logged("CNP Error 1"));
    // The failure arrives as an ordinary reply through the same hook; take_reply turns it down and
    // still ends the wait.
    EXPECT_EQ(aux_hooks.replies, 1);
    EXPECT_EQ(aux_hooks.opened, 0);
    EXPECT_FALSE(form.pending);
}

// Replies that carry no configuration, as the dispatcher hands them on.
TEST(AuxAdReply, OnlyAReplyCarryingAConfigurationOpens) {
    // Keeps the logged lines for comparison. queue accepts everything and records nothing, so a
    // command queued from take_reply would go unnoticed here.
    struct Sink : TCommandSink {
        std::vector<std::string> lines;
        bool queue(uint8_t, uint16_t, const std::vector<uint8_t>&, uint16_t) override {
            return true;
        }
        void log(const std::string& t) override { lines.push_back(t); }
    } sink;
    TSessionGlobals s;
    TDeviceGlobals d;
    TNotifier notify;
    TDeviceContext ctx{s, d, sink, notify};
    // A length byte, 21 counted bytes and two sums. Index 4 is the first configuration byte, the
    // channel count. The rest stays zero and is still accepted, so take_reply checks neither the
    // echoed header bytes nor the sums.
    std::vector<uint8_t> full(24, 0);
    full[0] = 21;
    full[4] = 8;
    // All 24 bytes are present and only the length byte is one too low, so that byte alone causes
    // the refusal.
    std::vector<uint8_t> low_l = full;
    low_l[0] = 20;
    // The number logged is the reply's first byte, whatever made it unusable: 1 for {1, 0}, 21 for
    // a good length byte with only 21 of the needed 1 + 21 bytes, and 0 for an empty reply.
    struct Case {
        const char* what;
        std::vector<uint8_t> reply;
        bool opens;
        std::string log;
    } cases[] = {
        {"a configuration", full, true, ""},
        {"22 bytes, no sums", std::vector<uint8_t>(full.begin(), full.begin() + 22), true, ""},
        {"no device", {1, 0}, false, "CNP Error 1"},
        {"bad sums", {2, 0}, false, "CNP Error 2"},
        {"the write's answer", {3, 251, 140, 15, 0x9A, 0x28}, false, "CNP Error 3"},
        {"L 20", low_l, false, "CNP Error 20"},
        {"cut short", std::vector<uint8_t>(full.begin(), full.begin() + 21), false, "CNP Error 21"},
        {"nothing", {}, false, "CNP Error 0"},
    };
    for (const Case& c : cases) {
        TAuxAdForm form;
        // Set again for each case, since every reply clears it, the refused and the empty ones
        // too.
        form.pending = true;
        sink.lines.clear();
        EXPECT_EQ(form.take_reply(ctx, c.reply), c.opens) << c.what;
        EXPECT_FALSE(form.pending) << c.what;
        EXPECT_EQ(sink.lines,
                  c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log})
            << c.what;
    }
}

} // namespace

namespace {

// Padding sets a minimum width, not a maximum: 7 gives 0007 and 12345 keeps its five digits. From
// six digits on the name is 99999 rather than a shortened tag, so different long tags share one
// file name.
TEST(AuxAdFileName, TheTagPaddedToFourDigitsAndAnythingPastFiveIsAllNines) {
    const std::pair<uint32_t, const char*> cases[] = {
        {7, "0007.xml"},       {0, "0000.xml"},        {1234, "1234.xml"},    {12345, "12345.xml"},
        {123456, "99999.xml"}, {1234567, "99999.xml"}, {610123, "99999.xml"},
    };
    for (const auto& [tag, name] : cases)
        EXPECT_EQ(aux_ad_file_name(tag), name) << tag;
}

} // namespace

namespace {

// The XML layer's refusals leave the editor's copy as it was.
TEST(AuxAdFile, AMissingFileIsReportedAndNothingIsWrittenOrLoaded) {
    struct Sink : TCommandSink {
        bool queue(uint8_t, uint16_t, const std::vector<uint8_t>&, uint16_t) override {
            return true;
        }
        void log(const std::string&) override {}
    } sink;
    TSessionGlobals s;
    TDeviceGlobals d;
    TNotifier notify;
    TDeviceContext ctx{s, d, sink, notify};
    platform::MessageCapture boxes;
    // The process id keeps test runs going on side by side from meeting in the same name.
    const auto missing = std::filesystem::temp_directory_path() /
                         ("auxad_missing_" + std::to_string(::getpid()) + ".xml");
    TXmlSupport x;
    TAuxAdXmlHeader h;
    TAuxAdForm form;
    // Two different presets, so that a refused load which still copied one over the other would
    // show.
    form.xml_copy = preset_single_ended();
    form.body = preset_differential();
    // update_file changes an existing file and does not create one.
    EXPECT_FALSE(form.update_file(ctx, x, h, missing.string()));
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_FALSE(form.load_file(x, h, missing.string()));
    EXPECT_EQ(form.xml_copy, preset_single_ended());
    EXPECT_EQ(form.body, preset_differential());
    // The full list is compared in order, so each refusal reports exactly once, the update first.
    EXPECT_EQ(boxes.texts(),
              (std::vector<std::string>{"XML File \"" + missing.string() +
                                            "\" does not exist, not written",
                                        "File \"" + missing.string() + "\" not found, Cancelled"}));
}

} // namespace
