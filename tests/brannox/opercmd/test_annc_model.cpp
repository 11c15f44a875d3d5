// The announcements editor without its window: what each tab shows, what
// leaving a tab stores, and the record "Apply" queues.
#include <gtest/gtest.h>

#include <cstring>

#include "brannox/opercmd/model/annc.h"
#include "common/addrtext.h"
#include "tests/brannox/devicedlg/form_fixture.h"

using namespace annc;

namespace {

// The form is used as its window would use it: load() shows the received record, the fields are
// edited as texts, change_tab() stores one entry and shows another, and apply() queues the record
// that sent() returns.
class AnncTest : public FormTest {
  protected:
    TAnncForm form;

    // Entry t of a record as (receiver text, flags).
    static std::string receiver(const std::vector<uint8_t>& rec, int t) {
        uint32_t a = 0;
        // The address is copied byte for byte without a swap, while the 16-bit words of an entry
        // go through be16(). A zero address means no receiver and reads as empty text.
        std::memcpy(&a, rec.data() + kFirstEntry + size_t(t) * kEntrySize, 4);
        return a ? ip_to_text(a) : "";
    }
    static uint16_t word(const std::vector<uint8_t>& rec, int t, size_t at) {
        // Byte offsets used within an entry: 8 is the time-out, 10 the resume value, 12 the flags
        // and 14 the port.
        return be16(rec.data() + kFirstEntry + size_t(t) * kEntrySize + at);
    }
    void set_received_entry(int t, const char* ip, uint16_t flags) {
        // Fills one entry only. The number of entries is the word at byte 4 of the record, which
        // the case has to set as well.
        uint8_t* e = d.announcements.received.data() + kFirstEntry + size_t(t) * kEntrySize;
        const uint32_t a = parse_dotted_ip(ip);
        std::memcpy(e, &a, 4);
        put_be16(e + 8, 30);
        put_be16(e + 10, 45);
        put_be16(e + 12, flags);
        put_be16(e + 14, 2254);
    }
    const std::vector<uint8_t>& sent() {
        EXPECT_EQ(sink.queued.size(), 1u);
        // The ASSERT_ macros cannot be used in a function that returns a value, so a missing
        // record is handled by hand; the static gives the reference something that outlives the
        // call.
        static const std::vector<uint8_t> none;
        if (sink.queued.empty()) return none;
        EXPECT_EQ(sink.queued[0].code, 105);
        EXPECT_EQ(sink.queued[0].key, 2);
        EXPECT_EQ(sink.queued[0].body.size(), kRecordSize);
        return sink.queued[0].body;
    }
};

} // namespace

TEST_F(AnncTest, EntriesOneAndThreeAreSentAsTwoPackedEntries) {
    form.load(ctx);
    form.fields.receiver = "10.0.0.1";
    form.fields.router = "10.0.0.254";
    form.fields.port = "2254";
    // Leaving the tab is what stores entry 1. Entry 3 was never filled, so its fields come up
    // blank.
    form.change_tab(ctx, 2);
    EXPECT_EQ(form.fields.receiver, "");
    form.fields.receiver = "10.0.0.3";
    form.fields.timeout = "60";
    ASSERT_TRUE(form.apply(ctx));
    const auto& rec = sent();
    EXPECT_EQ(be16(rec.data()), 2);
    EXPECT_EQ(be16(rec.data() + 4), 2);
    EXPECT_EQ(receiver(rec, 0), "10.0.0.1");
    // Entry 2 is unused and closed up: the texts of the third tab land in slot 1, and the count is
    // 2, not 3. apply() has also stored that tab, which was still showing.
    EXPECT_EQ(receiver(rec, 1), "10.0.0.3");
    EXPECT_EQ(receiver(rec, 2), "");
    EXPECT_EQ(word(rec, 0, 14), 2254);
    EXPECT_EQ(word(rec, 1, 8), 60);
    EXPECT_TRUE(texts().empty());
}

TEST_F(AnncTest, ARouterWithoutAReceiverIsDropped) {
    form.load(ctx);
    // An entry counts by its receiver, so a router alone is not kept: entry 2 moves to the first
    // slot, and loading again shows the router gone.
    form.fields.router = "10.0.0.254";
    form.change_tab(ctx, 1);
    form.fields.receiver = "10.0.0.2";
    ASSERT_TRUE(form.apply(ctx));
    const auto& rec = sent();
    EXPECT_EQ(be16(rec.data() + 4), 1);
    EXPECT_EQ(receiver(rec, 0), "10.0.0.2");
    form.load(ctx);
    EXPECT_EQ(form.fields.router, "");
}

TEST_F(AnncTest, StopAllSetsTheStopFlagOnEveryEntry) {
    put_be16(d.announcements.received.data() + 4, 3);
    for (int t = 0; t < 3; ++t)
        set_received_entry(t, ("10.0.1." + std::to_string(t + 1)).c_str(), kEthernet);
    form.load(ctx);
    EXPECT_FALSE(form.fields.stop);
    // The flag goes into the stored entries, not just the box on the tab showing, and the
    // kEthernet bit of each stays.
    form.stop_all(ctx);
    EXPECT_TRUE(form.fields.stop);
    ASSERT_TRUE(form.apply(ctx));
    const auto& rec = sent();
    EXPECT_EQ(be16(rec.data() + 4), 3);
    for (int t = 0; t < 3; ++t)
        EXPECT_EQ(word(rec, t, 12), kEthernet | kStop) << t;
}

TEST_F(AnncTest, TheNewerModelAnnouncesOnEthernetAndUnlocksOnlyEthernet) {
    d.newer_model = true;
    put_be16(d.announcements.received.data() + 4, 1);
    put_be16(d.announcements.received.data() + 6, kUnlockSerial1 | kUnlockSerial2);
    // The received entry names serial 1, yet the newer model shows and sends Ethernet for it. Bit
    // 0x0001, data port 1, comes through unchanged.
    set_received_entry(0, "10.0.2.1", kSerial1 | 0x0001);
    d.packet_shares = {10, 0, 0, 0};
    form.load(ctx);
    EXPECT_FALSE(form.unlock_serial1);
    EXPECT_TRUE(form.fields.ethernet);
    EXPECT_FALSE(form.fields.serial1);
    EXPECT_TRUE(form.fields.random_enabled);
    // The serial boxes set here must not reach the record, and of the three unlock boxes only the
    // Ethernet one does. Clearing Ethernet on the second tab has no effect either.
    form.fields.serial1 = form.fields.serial2 = true;
    form.unlock_serial1 = form.unlock_serial2 = form.unlock_ethernet = true;
    form.change_tab(ctx, 1);
    form.fields.receiver = "10.0.2.2";
    form.fields.ethernet = false;
    ASSERT_TRUE(form.apply(ctx));
    const auto& rec = sent();
    EXPECT_EQ(be16(rec.data() + 6), kUnlockEthernet);
    EXPECT_EQ(word(rec, 0, 12), kEthernet | 0x0001);
    EXPECT_EQ(word(rec, 1, 12), kEthernet);
}

TEST_F(AnncTest, TheOlderModelTakesTheInterfaceAndUnlockBoxes) {
    // The two bytes together read as 0x0158. The random box comes up disabled in this case, yet it
    // still shows the received kRandomPort, and apply() keeps that flag.
    s.fixed_values[28] = 0x01;
    s.fixed_values[29] = 0x58; // below 0x0159
    put_be16(d.announcements.received.data() + 4, 1);
    put_be16(d.announcements.received.data() + 6, kUnlockSerial2 | kUnlockEthernet);
    set_received_entry(0, "10.0.3.1", kSerial2 | kRandomPort | 0x0002);
    d.packet_shares = {10, 0, 5, 0};
    form.load(ctx);
    EXPECT_TRUE(form.unlock_serial2);
    EXPECT_TRUE(form.unlock_ethernet);
    EXPECT_FALSE(form.unlock_serial1);
    EXPECT_FALSE(form.fields.ethernet);
    EXPECT_TRUE(form.fields.serial2);
    EXPECT_FALSE(form.fields.random_enabled);
    EXPECT_TRUE(form.fields.random);
    // Data port 2 has no share of the packet memory: its box is off.
    EXPECT_EQ(form.fields.data_port_enabled, (std::array<bool, 4>{true, false, true, false}));
    EXPECT_EQ(form.fields.data_port, (std::array<bool, 4>{false, false, false, false}));
    form.fields.serial1 = true;
    // Data port n is flag bit 1 << (n - 1), so ports 1 and 3 become 0x0001 and 0x0004. Port 2 has
    // no share: ticking it adds nothing, and the 0x0002 received for it is gone too.
    form.fields.data_port = {true, true, true, false};
    ASSERT_TRUE(form.apply(ctx));
    const auto& rec = sent();
    EXPECT_EQ(be16(rec.data() + 6), kUnlockSerial2 | kUnlockEthernet);
    EXPECT_EQ(word(rec, 0, 12), kSerial1 | kSerial2 | kRandomPort | 0x0001 | 0x0004);
}

TEST_F(AnncTest, ABadFieldOnApplyIsRefusedAndNothingIsSent) {
    struct Case {
        const char* what;
        // A pointer to member lets one loop spoil a different field in each row.
        std::string TEntryFields::*field;
        const char* text;
        const char* message;
    } cases[] = {
        {"receiver", &TEntryFields::receiver, "10.0.0", kBadReceiver},
        {"short receiver", &TEntryFields::receiver, "1.2", kBadReceiver},
        {"router", &TEntryFields::router, "10.0.0.x", kBadRouter},
        {"port above 16 bits", &TEntryFields::port, "65536", kBadPort},
        {"port not a number", &TEntryFields::port, "22a", kBadPort},
        {"time-out below 0", &TEntryFields::timeout, "-1", kBadTimeout},
        {"time-out empty", &TEntryFields::timeout, "", kBadTimeout},
        {"resume above 16 bits", &TEntryFields::resume, "70000", kBadResume},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes->clear();
        sink.queued.clear();
        // Loading again throws away the bad text of the row before.
        form.load(ctx);
        // Without a receiver the entry would be dropped instead of sent, so a good one goes in
        // first. The receiver rows overwrite it on the next line.
        form.fields.receiver = "10.0.0.1";
        form.fields.*c.field = c.text;
        EXPECT_FALSE(form.apply(ctx));
        EXPECT_TRUE(sink.queued.empty());
        EXPECT_EQ(texts(), std::vector<std::string>{c.message});
    }
    // The widest values are taken whole.
    boxes->clear();
    form.load(ctx);
    form.fields.receiver = "10.0.0.1";
    // 65535 and 0 sit right at the limits; the rows above refuse 65536 and -1.
    form.fields.port = "65535";
    form.fields.timeout = "0";
    ASSERT_TRUE(form.apply(ctx));
    EXPECT_EQ(word(sent(), 0, 14), 65535);
}

TEST_F(AnncTest, LeavingATabWithABadNumberKeepsTheRestAndStillChanges) {
    put_be16(d.announcements.received.data() + 4, 1);
    set_received_entry(0, "10.0.4.1", kEthernet);
    form.load(ctx);
    EXPECT_EQ(form.fields.timeout, "30");
    form.fields.receiver = "10.0.4.9";
    form.fields.port = "3000";
    form.fields.timeout = "many";
    form.fields.resume = "99";
    // The fields are stored one after another up to the first bad one. Receiver and port are
    // taken, the time-out stays 30, and the good resume value 99 is lost because it comes after.
    form.change_tab(ctx, 3);
    EXPECT_EQ(form.tab, 3);
    EXPECT_EQ(texts(), std::vector<std::string>{kBadTimeout});
    form.change_tab(ctx, 0);
    // Stored up to the bad field, the rest as they were.
    EXPECT_EQ(form.fields.receiver, "10.0.4.9");
    EXPECT_EQ(form.fields.port, "3000");
    EXPECT_EQ(form.fields.timeout, "30");
    EXPECT_EQ(form.fields.resume, "45");
}

TEST_F(AnncTest, APendingWriteIsReportedNotDropped) {
    form.load(ctx);
    form.fields.receiver = "10.0.0.1";
    // The sink turns the record away, so apply() must return false and show one box instead of
    // losing the edit silently.
    sink.refuse = true;
    EXPECT_FALSE(form.apply(ctx));
    EXPECT_EQ(texts().size(), 1u);
}
