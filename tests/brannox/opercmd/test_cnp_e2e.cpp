// The operator's CNP window and the power unit's parameter sequence against
// the simulated datalogger through the real engine: the bytes the bus
// receives, the responses shown, the blocks the power unit holds after a
// write, and the XML section written beside the file's other sections.
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "brannox/config/xmlsections.h"
#include "brannox/config/xmlsup.h"
#include "brannox/opercmd/model/cnpform.h"
#include "brannox/opercmd/model/smuseq.h"
#include "common/byteorder.h"
#include "tests/brannox/devicedlg/sim_fixture.h"

namespace {

// Routes reply 173 as the main window does: the SMU sequence while it
// waits, else the CNP window when it shows.
class CnpHooks : public TEngineHooks {
  public:
    // Filled in by start_with(). Only seq is tested for null before use, so form, ctx and d must
    // be set before a reply arrives.
    TSmuSequence* seq = nullptr;
    TCnpForm* form = nullptr;
    TDeviceContext* ctx = nullptr;
    TDeviceGlobals* d = nullptr;
    bool window_shown = true;
    std::vector<TSmuStep> steps;
    bool window_showing(TWindow w) override {
        // The answer follows the sequence's own cnp_to_smu flag, so the routing changes as soon as
        // the sequence starts or stops waiting.
        if (w == TWindow::smu_dialog_waiting) return seq && seq->cnp_to_smu;
        if (w == TWindow::cnp_message) return window_shown;
        return false;
    }
    void handle_smu_reply(int length) override {
        // The span covers only the bytes received, since the buffer behind them can still hold
        // part of an older reply.
        const TSmuStep st =
            seq->take_reply(*ctx, std::span<const uint8_t>(d->cnp_reply.data(), size_t(length)));
        if (st != TSmuStep::none) steps.push_back(st);
    }
    void show_cnp_reply(int length) override {
        form->show_reply(std::span<const uint8_t>(d->cnp_reply.data(), size_t(length)));
    }
};

class CnpTunnel : public SimEditorTest {
  protected:
    CnpHooks cnp_hooks;
    TSmuSequence seq;
    TCnpForm form;

    void start_with(bool smu, int version = 2, uint16_t tag = 7) {
        // The hooks and the simulator settings go in before start(), which needs them; the context
        // pointer is taken after it. The lambda captures by copy because it outlives the arguments
        // of this call.
        custom_hooks = &cnp_hooks;
        configure_sim = [=](v610sim::SimConfig& c) {
            c.smu = smu;
            c.smu_version = uint8_t(version);
            c.smu_tag_id = tag;
        };
        start();
        s.station_id = "SIMST";
        cnp_hooks.seq = &seq;
        cnp_hooks.form = &form;
        cnp_hooks.ctx = ctx.get();
        cnp_hooks.d = &d;
    }
    // The bus's record of the messages it received, in order, as hex.
    std::vector<std::string> bus_events() const {
        std::vector<std::string> v;
        // The prefix is 12 characters long; what remains is the body in hex followed by the
        // simulator's remark.
        for (const auto& ev : sim->events())
            if (ev.rfind("cnp message ", 0) == 0) v.push_back(ev.substr(12));
        return v;
    }
    void send_texts(const std::string& dest, const std::string& text) {
        form.open();
        form.destination = dest;
        form.message = text;
        // A failed ASSERT_ here leaves only this helper, not the test that called it.
        ASSERT_TRUE(form.send(*ctx));
        settle();
    }
    void read_smu() {
        // The read takes three exchanges, the identity and then blocks A and B, before open_editor
        // is reported. Only then can fill_editor() build the view from what was read.
        ASSERT_TRUE(seq.start(*ctx));
        EXPECT_EQ(seq.wait_text, "Reading from SMU.");
        settle();
        ASSERT_EQ(cnp_hooks.steps, std::vector<TSmuStep>{TSmuStep::open_editor});
        seq.fill_editor(s.station_id);
    }
};

TEST_F(CnpTunnel, WindowTextsReachTheBusAsBuiltAndRepliesReadAsShown) {
    start_with(true);
    form.open();
    EXPECT_EQ(form.destination, "140");
    EXPECT_EQ(form.message, "1");

    std::string all32;
    for (int i = 1; i <= 32; ++i)
        all32 += (i > 1 ? "," : "") + std::to_string(i);
    struct Case {
        const char* what;
        // The bus text starts with the whole body in hex. For 140 and "1" that is L 03, the marker
        // FB, the address 8C, the type 01 and the sums 8C and 1A. The 07 and 02 near the end of
        // the last response are the tag and version start_with() sets by default.
        std::string dest, text, bus, response;
    } cases[] = {
        {"the window's first texts", "140", "1", "03FB8C018C1A to 140: type 1 unknown",
         "CNP Error 3"},
        {"an empty message, padded", "140", "", "02FB8C8A8A00 to 140: empty", "CNP Error 3"},
        {"an absent address", "99", "1", "03FB630163C7 to 99: no device", "CNP Error 1"},
        {"the power unit's identity", "100", "6", "03FB640669CE to 100: SMU identity",
         "7,$00,$00,$00,$00,$00,$07,$02,$00"},
    };
    for (const Case& c : cases) {
        // The record grows through the test, so each row looks for exactly one new entry at its
        // end.
        const size_t before = bus_events().size();
        send_texts(c.dest, c.text);
        const auto ev = bus_events();
        ASSERT_EQ(ev.size(), before + 1) << c.what;
        EXPECT_EQ(ev.back(), c.bus) << c.what;
        EXPECT_EQ(form.response, c.response) << c.what;
    }

    // 31 items of 32: L 33, a 36-byte body.
    send_texts("140", all32);
    // The 32nd item is left out. L is 31 + 2 = 33, or 21 in hex, and 36 bytes make 72 hex digits,
    // which puts the first blank at position 72.
    const std::string last = bus_events().back();
    EXPECT_EQ(last.substr(0, 8), "21FB8C01") << last;
    EXPECT_EQ(last.find(' '), 72u) << last;
}

TEST_F(CnpTunnel, ABadTextIsRefusedAndNothingQueued) {
    start_with(false);
    for (auto [dest, text, box] : {std::tuple{"256", "1", "Bad Destination Port, Cancelled"},
                                   std::tuple{"14O", "1", "Bad Destination Port, Cancelled"},
                                   std::tuple{"140", "1,256", "Bad Message Byte, Cancelled"}}) {
        const size_t before = request_count();
        form.destination = dest;
        form.message = text;
        // send() has to clear this even when it refuses, or an old response would stand beside a
        // message that never went out.
        form.response = "old";
        EXPECT_FALSE(form.send(*ctx));
        EXPECT_TRUE(form.response.empty());
        ASSERT_FALSE(boxes->messages().empty());
        EXPECT_EQ(boxes->messages().back().text, box);
        settle();
        EXPECT_EQ(request_count(), before) << dest << " " << text;
    }
    EXPECT_TRUE(bus_events().empty());
}

TEST_F(CnpTunnel, SmuDefaultsSentAreWhatTheUnitHolds) {
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        // One test serves both versions, so the second pass takes the fixture down and sets it up
        // by hand. The steps and the sequence are members of the fixture object and would
        // otherwise carry over from version 1.
        if (sim) {
            TearDown();
            SetUp();
            cnp_hooks.steps.clear();
            seq = TSmuSequence{};
        }
        start_with(true, version, 7);
        read_smu();
        EXPECT_EQ(bus_events(),
                  (std::vector<std::string>{"03FB640669CE to 100: SMU identity",
                                            "03FB640A6DD2 to 100: SMU block A read",
                                            "03FB640D70D5 to 100: SMU block B read"}));
        EXPECT_EQ(seq.view.caption, "SIMST SMU Parameters for TAGID 7");
        EXPECT_EQ(seq.version, version);
        EXPECT_EQ(seq.view.auto_eq_shown, version > 1);
        EXPECT_FALSE(seq.cnp_to_smu) << "no reply is routed while the editor is open";
        EXPECT_TRUE(seq.wait_text.empty());
        EXPECT_EQ(seq.block_a,
                  (TSmuBlock{50, 30, 50, 30, 50, 30, 50, 30, 50, 30, 50, 30, 50, 30, 50, 30}));

        seq.defaults();
        EXPECT_EQ(seq.view.amp_hours, 73);
        EXPECT_EQ(seq.view.auto_eq, version > 1 ? 30 : 0);
        ASSERT_TRUE(seq.send(*ctx));
        EXPECT_EQ(seq.wait_text, "Writing to SMU.");
        settle();
        // The steps add up from read_smu() on, so open_editor is still first in the list.
        EXPECT_EQ(cnp_hooks.steps,
                  (std::vector<TSmuStep>{TSmuStep::open_editor, TSmuStep::offer_xml_update}));
        EXPECT_EQ(seq.state, smu::kIdle);
        EXPECT_FALSE(seq.cnp_to_smu);
        EXPECT_TRUE(seq.wait_text.empty());

        // The unit holds block A followed directly by block B, so the expected bytes are joined in
        // that order.
        const auto [a, b] = smu_defaults(uint8_t(version));
        std::vector<uint8_t> want(a.begin(), a.end());
        want.insert(want.end(), b.begin(), b.end());
        EXPECT_EQ(sim->smu_blocks(), want);
        const auto held = sim->smu_blocks();
        // Block B starts at byte 16, and its first four bytes hold the amp hours times 360000: 73
        // * 360000 = 26280000. The auto_eq value is the word ten bytes into B and stays 0 for
        // version 1.
        EXPECT_EQ(be32(&held[16]), 26280000u);
        EXPECT_EQ(be16(&held[26]), version > 1 ? 30 : 0);
        const auto ev = bus_events();
        ASSERT_EQ(ev.size(), 5u);
        // 13 in hex is L 19: the type, 16 block bytes and 2. Types 08 and 0B store the blocks that
        // 0A and 0D read.
        EXPECT_EQ(ev[3].substr(0, 8), "13FB6408");
        EXPECT_NE(ev[3].find("SMU block A stored"), std::string::npos);
        EXPECT_EQ(ev[4].substr(0, 8), "13FB640B");
        EXPECT_NE(ev[4].find("SMU block B stored"), std::string::npos);
    }
}

TEST_F(CnpTunnel, SmuCancelWritesNothing) {
    start_with(true);
    const auto before = sim->smu_blocks();
    read_smu();
    seq.defaults();
    seq.cancel();
    EXPECT_EQ(seq.state, smu::kIdle);
    settle();
    // These three are the reads made by read_smu(); a write would be a fourth.
    EXPECT_EQ(bus_events().size(), 3u);
    EXPECT_EQ(sim->smu_blocks(), before);
}

TEST_F(CnpTunnel, SmuAbsentLeavesTheSequenceWaiting) {
    start_with(false);
    ASSERT_TRUE(seq.start(*ctx));
    settle();
    EXPECT_EQ(bus_events(), std::vector<std::string>{"03FB640669CE to 100: no device"});
    // The bus answers with an error instead of an identity. The sequence neither advances nor ends
    // on it and goes on claiming replies for itself.
    EXPECT_EQ(seq.state, smu::kIdentifying);
    EXPECT_TRUE(seq.cnp_to_smu);
    EXPECT_EQ(seq.wait_text, "Reading from SMU.");
    EXPECT_TRUE(cnp_hooks.steps.empty());
}

TEST_F(CnpTunnel, SmuXmlUpdateKeepsOtherSectionsAndLoadsBack) {
    start_with(true);
    read_smu();
    seq.defaults();
    // Two values moved away from the defaults, so that values loaded from the file cannot be
    // mistaken for defaults.
    seq.view.on[0] = 99;
    seq.view.off[0] = 11;
    ASSERT_TRUE(seq.send(*ctx));
    settle();

    const std::string path = (dir / "0007.xml").string();
    const TAuxAdXmlHeader h;
    TXmlSupport x;
    // This section goes into the file first, so the update has something to keep. Its two bytes
    // other than zero tell it apart from the zeroed buffer it is read back into.
    std::array<uint8_t, kAuxAdConfigSize> aux{};
    aux.fill(0);
    aux[0] = 4;
    aux[1] = 3;
    init_config_xml_header(x, h.newer_model, h.software_version, h.verbose);
    open_xml_output(x, path);
    write_xml_section(x, kXmlAuxAdCfg, {aux.data(), aux.size()});
    ASSERT_TRUE(save_xml_output(x));

    // update_file() works on an existing file only: it must refuse this path and must not create
    // the file.
    EXPECT_FALSE(seq.update_file(*ctx, x, h, (dir / "missing.xml").string()));
    EXPECT_EQ(boxes->messages().back().text,
              "XML File \"" + (dir / "missing.xml").string() + "\" does not exist, not written");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.xml"));
    ASSERT_TRUE(seq.update_file(*ctx, x, h, path));

    std::array<uint8_t, kAuxAdConfigSize> aux_back{};
    init_config_xml_header(x, h.newer_model, h.software_version, h.verbose);
    ASSERT_EQ(open_xml_input(x, path), 0);
    EXPECT_EQ(read_xml_section(x, kXmlAuxAdCfg, {aux_back.data(), aux_back.size()}, "AuxAD"), 0);
    close_xml_input(x);
    EXPECT_EQ(aux_back, aux);

    TSmuSequence other;
    // No unit was read for this sequence, so its version is given by hand.
    other.version = 2;
    ASSERT_TRUE(other.load_file(x, h, path));
    EXPECT_EQ(other.block_a, seq.block_a);
    EXPECT_EQ(other.block_b, seq.block_b);
    EXPECT_EQ(other.view.on[0], 99);
    EXPECT_EQ(other.view.off[0], 11);

    // A refused file leaves the blocks as they were.
    const auto kept = other.block_a;
    EXPECT_FALSE(other.load_file(x, h, (dir / "nothere.xml").string()));
    EXPECT_EQ(other.block_a, kept);
}

} // namespace
