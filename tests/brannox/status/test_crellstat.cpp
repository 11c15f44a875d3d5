// The storage-device and dialer block's texts, the Crell Control window's
// choice of interface, its refresh counter and the command 89 bodies, and the
// newer model's Recording and Comm. window.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "brannox/status/model/crelltext.h"
#include "brannox/status/model/ucrelcmd.h"
#include "common/byteorder.h"

namespace {

// Quoted parts are copied as they stand; mm is the month and nn the minute. 100 seconds come out
// as 2000-01-01 00:01:40.
const std::string kFormat = "yyyy\"-\"mm\"-\"dd\" \"HH\":\"nn\":\"ss";

// Builds the 48-byte status block, high bytes first. Entries 0 and 1 fill bytes 0 to 23 and entry
// 3 bytes 36 to 47. Between them lie the three back-offs at 28 to 30 and the connection word at
// 32, so entry must not be called with 2: it would write over both.
struct Block {
    std::array<uint8_t, 48> b{};
    // An entry is twelve bytes: last power-up in seconds, number of power-ups, state word, minutes
    // on. Returning the block lets the calls be chained.
    Block& entry(int n, uint32_t power_up, uint32_t count, uint16_t state, uint16_t minutes) {
        uint8_t* e = b.data() + (n == 3 ? 36 : 12 * n);
        put_be32(e, power_up);
        put_be32(e + 4, count);
        put_be16(e + 8, state);
        put_be16(e + 10, minutes);
        return *this;
    }
    Block& bits(uint16_t v) {
        put_be16(b.data() + 32, v);
        return *this;
    }
};

TEST(CrellDialerTexts, EntryLines) {
    struct Case {
        uint16_t state;
        uint16_t connection;
        uint32_t power_up;
        const char* status;
        const char* last;
    };
    // In a Crell's state word 0x2000 marks the device, the top two bits give the mode, 0x1000 is
    // the lockout and the low bits count time-outs, so automatic with lockout and three time-outs
    // is 0xB003. With 0x8000 set and 0x2000 clear the word is a dialer's: lockout moves to 0x4000,
    // the mode starts at bit 11 and the phase at bit 5. Mode 2, phase 13 and three time-outs make
    // 0x91A3.
    const Case cases[] = {
        {0x0000, 0, 0, "Not a Crell or Dialer", ""},
        {0x2000, 0, 0, "Off", "Never"},
        {0x6000, 0x0001, 86400, "Manual On, Connected", "2000-01-02 01:00:00"},
        {0xA000 | 0x1000 | 3, 0x0010, 0, "Automatic On, Lockout, 3 Timeouts, Accept Any", "Never"},
        {0xE000, 0x0011, 86400, "Continuous, Connected, Accept Any", ""},
        // A dialer: mode 2 manual, phase 13, three time-outs; connection bits ignored.
        {uint16_t(0x8000 | 2 << 11 | 13 << 5 | 3), 0x0011, 0, "Manual, 3 Timeouts, Link Open",
         "Never"},
        {uint16_t(0x8000 | 3 << 11 | 0x4000 | 0 << 5), 0, 0, "Automatic, Lockout, Not Dial In-Out",
         "Never"},
        // A phase past the table adds no phase text.
        {uint16_t(0x8000 | 1 << 11 | 23 << 5), 0, 0, "Answer", "Never"},
    };
    for (const Case& c : cases) {
        Block k;
        k.entry(0, c.power_up, 7, c.state, 42).bits(c.connection);
        // The 3600 is added to the device's seconds: 86400 + 3600 is one day and one hour into
        // 2000. A power-up time of 0 gives Never without the offset, and a continuous Crell gets
        // an empty text.
        const TCrellEntryTexts t = crell_entry_texts(k.b.data(), 0, 3600, kFormat);
        EXPECT_EQ(t.status, c.status) << std::hex << c.state;
        EXPECT_EQ(t.last_power_up, c.last) << std::hex << c.state;
        if (std::string(c.status) != "Not a Crell or Dialer") {
            EXPECT_EQ(t.power_ups, "7");
            EXPECT_EQ(t.minutes, "42Mins");
        } else {
            EXPECT_EQ(t.power_ups, "");
            EXPECT_EQ(t.minutes, "");
        }
    }
}

TEST(CrellDialerTexts, EntriesByInterfaceNumber) {
    Block k;
    k.entry(0, 0, 0, 0x2000, 0).entry(1, 0, 0, 0x4000 | 0x2000, 0).entry(3, 0, 0, 0xA000, 0);
    k.bits(0x0008); // ethernet connected
    // Bit 0 of the connection word is entry 0's and bit 3 is entry 3's, so 0x0008 adds Connected
    // to the last of these three. There is no entry 2, and asking for it gives a null pointer.
    EXPECT_EQ(crell_entry_texts(k.b.data(), 0, 0, kFormat).status, "Off");
    EXPECT_EQ(crell_entry_texts(k.b.data(), 1, 0, kFormat).status, "Manual On");
    EXPECT_EQ(crell_entry_texts(k.b.data(), 3, 0, kFormat).status, "Automatic On, Connected");
    EXPECT_EQ(crell_entry(k.b.data(), 2), nullptr);
}

TEST(CrellControl, StayOnAndExtendTimes) {
    using Check = TCrellTimeCheck (*)(const std::string&);
    const Check on = check_stay_on_time, extend = check_extend_time;
    struct Case {
        Check check;
        const char* text;
        bool ok;
        uint16_t word;
        const char* message;
    };
    // The time sits in the low 12 bits below the command's top four: 120 is 0x078 and gives
    // 0xC078, 600 is 0x258 and gives 0x9258. 4095 is 0xFFF, the most these bits hold; 4096 would
    // spill into the command. Text that is not wholly a number gets another message than a number
    // out of range.
    const Case cases[] = {
        {on, "120", true, 0xC078, ""},
        {on, "4095", true, 0xCFFF, ""},
        {on, "119", false, 0, "Timeout must be between 120 and 4095, Cancelled"},
        {on, "4096", false, 0, "Timeout must be between 120 and 4095, Cancelled"},
        {on, "12x", false, 0, "Bad Stay-On Time, Cancelled"},
        {on, "", false, 0, "Bad Stay-On Time, Cancelled"},
        {extend, "30", true, 0x901E, ""},
        {extend, "600", true, 0x9258, ""},
        {extend, "29", false, 0, "Extend Time must be between 30 and 4095, Cancelled"},
        {extend, "4096", false, 0, "Extend Time must be between 30 and 4095, Cancelled"},
        {extend, "ten", false, 0, "Bad Extend Time, Cancelled"},
    };
    for (const Case& c : cases) {
        const TCrellTimeCheck r = c.check(c.text);
        EXPECT_EQ(r.ok, c.ok) << c.text;
        EXPECT_EQ(r.word, c.word) << c.text;
        EXPECT_EQ(r.message, c.message) << c.text;
    }
    // The body is the interface number and then the word, two bytes each with the high byte first;
    // 0xC078 ends it as 0xC0, 0x78.
    EXPECT_EQ(crell_command_body(0, 0xC078), (std::array<uint8_t, 4>{0x00, 0x00, 0xC0, 0x78}));
    EXPECT_EQ(crell_command_body(3, kCrellAllowVacuumWord),
              (std::array<uint8_t, 4>{0x00, 0x03, 0xA0, 0xB4}));
}

TEST(CrellControl, InterfaceChoice) {
    struct Case {
        // One value per button, where anything but 0 means a Crell to control. The button's index
        // is not the entry number: ethernet is button 2 here but entry 3 in the block.
        std::array<int, 3> ctrl;
        uint16_t state1;     // serial 1's state word
        uint32_t power_up1;  // serial 1's last power-up
        uint16_t connection; // connection bits
        int chosen;          // button index, -1 none
    };
    // With two candidates, a last power-up of 500 is enough for serial 1 in state 0x2000, but not
    // in the continuous state 0xE000. There the connection bit decides, even with a power-up time
    // of 0.
    const Case cases[] = {
        // Only serial 1 carries a Crell: chosen whatever its state.
        {{1, 0, 0}, 0x0000, 0, 0, 0},
        // Only ethernet: chosen and controllable at once.
        {{0, 0, 2}, 0x0000, 0, 0, 2},
        // Serial 1 and ethernet: serial 1 only once it has powered up or is connected.
        {{1, 0, 1}, 0x2000, 0, 0, 2},
        {{1, 0, 1}, 0x2000, 500, 0, 0},
        {{1, 0, 1}, 0xE000, 500, 0, 2},
        {{1, 0, 1}, 0xE000, 0, 0x0001, 0},
        // None: nothing chosen.
        {{0, 0, 0}, 0x2000, 500, 0, -1},
    };
    for (const Case& c : cases) {
        Block k;
        k.entry(0, c.power_up1, 1, c.state1, 0).bits(c.connection);
        TCrellControl cc;
        TCrellControlInput in{k.b.data(), c.ctrl, 10, 0, kFormat};
        // The -1 says that no button is checked yet, which is when refresh makes the choice
        // itself.
        const TCrellControlView v = cc.refresh(in, -1);
        EXPECT_EQ(v.checked, c.chosen);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(v.button_enabled[i], c.ctrl[i] != 0);
        // The choice is made once: a later refresh keeps the user's button.
        if (c.chosen >= 0) {
            EXPECT_EQ(cc.refresh(in, 1).checked, 1);
        }
    }
}

// After a command the controls return at the first status refresh at 10 s and
// the note clears at the third; at 2 s the fifth and the eleventh.
TEST(CrellControl, RefreshCounterAfterACommand) {
    struct Case {
        int interval;
        int controls_back;
        int note_cleared;
    };
    // In seconds the three rows agree. The controls return when 10 s have passed (1 x 10, 5 x 2, 2
    // x 5), and the note clears at the first refresh beyond 20 s, which falls at 30, 22 and 25 s.
    for (const Case& c : {Case{10, 1, 3}, Case{2, 5, 11}, Case{5, 2, 5}}) {
        Block k;
        k.entry(0, 0, 0, 0x2000, 0); // a Crell that is off
        TCrellControl cc;
        TCrellControlInput in{k.b.data(), {1, 0, 0}, c.interval, 0, kFormat};
        TCrellControlView v = cc.refresh(in, -1);
        EXPECT_TRUE(v.on_group_enabled);
        EXPECT_TRUE(v.clear_command_status);
        // The button: queued, counter reset, refreshed at once.
        cc.command_sent();
        // This refresh belongs to the command and is left out of the count, which starts at 1 in
        // the loop.
        v = cc.refresh(in, 0);
        EXPECT_FALSE(v.on_group_enabled);
        EXPECT_FALSE(v.clear_command_status);
        // 0 stands for not seen yet, so the first refresh that qualifies is the one kept. Twenty
        // rounds are enough for the slowest row, which needs eleven.
        int back = 0, cleared = 0;
        for (int refresh = 1; refresh <= 20; ++refresh) {
            v = cc.refresh(in, 0);
            if (!back && v.on_group_enabled) back = refresh;
            if (!cleared && v.clear_command_status) cleared = refresh;
        }
        EXPECT_EQ(back, c.controls_back) << c.interval;
        EXPECT_EQ(cleared, c.note_cleared) << c.interval;
    }
}

TEST(CrellControl, GroupsAndTexts) {
    struct Case {
        uint16_t state;
        uint16_t connection;
        bool fill;
        const char* status;
        const char* last;
        bool on_group, off_group, lockout_seen;
    };
    // The on group needs a Crell that is off, the off group one switched on by hand and connected;
    // a continuous one gets neither. 0x3005 is the device bit 0x2000, the lockout bit 0x1000 and
    // five time-outs, and the lockout leaves the on group enabled.
    const Case cases[] = {
        {0x2000, 0, true, "Off", "2000-01-01 00:01:40", true, false, false},
        {0x6000, 0, true, "Manual On", "2000-01-01 00:01:40", false, false, false},
        {0x6000, 0x0001, true, "Manual On, Connected", "2000-01-01 00:01:40", false, true, false},
        {0x3005, 0, true, "Off, Lockout, 5 Timeouts", "2000-01-01 00:01:40", true, false, true},
        {0xE000, 0, true, "Continuous", "", false, false, false},
        // No Crell on the entry: labels kept, both groups disabled.
        {0x0000, 0, false, "", "", false, false, false},
    };
    for (const Case& c : cases) {
        Block k;
        k.entry(0, 100, 4, c.state, 9).bits(c.connection);
        // A new control for each row, because lockout_seen is asked of the control and not of the
        // view; a shared one could carry it over from the row before.
        TCrellControl cc;
        const TCrellControlView v = cc.refresh({k.b.data(), {1, 0, 0}, 10, 0, kFormat}, -1);
        EXPECT_EQ(v.fill_labels, c.fill) << std::hex << c.state;
        EXPECT_EQ(v.current_status, c.status) << std::hex << c.state;
        EXPECT_EQ(v.last_power_up, c.last) << std::hex << c.state;
        EXPECT_EQ(v.on_group_enabled, c.on_group) << std::hex << c.state;
        EXPECT_EQ(v.off_group_enabled, c.off_group) << std::hex << c.state;
        EXPECT_EQ(cc.lockout_seen(), c.lockout_seen) << std::hex << c.state;
        // With no Crell on the entry the window keeps the labels it already shows, so the view's
        // counts are compared just for the rows that fill them.
        if (c.fill) {
            EXPECT_EQ(v.power_ups, "4");
            EXPECT_EQ(v.time_on, "9Mins");
        }
    }
}

TEST(CommStatus, EntryAndBackOffs) {
    Block k;
    // This view reads entry 1 and takes 0x4000 | 3 as manual on with three time-outs, without the
    // 0x2000 that the Crell texts require.
    k.entry(1, 0, 2, 0x4000 | 3, 15);
    // The back-offs lie between entry 1 and the connection word. 0 reads None, while 255, the
    // largest a byte holds, is shown as a plain number.
    k.b[28] = 0;
    k.b[29] = 5;
    k.b[30] = 255;
    TCommStatusView v = comm_status_view(k.b.data(), 0, kFormat);
    EXPECT_TRUE(v.keep_controls);
    EXPECT_EQ(v.current_status, "Manual On, 3 Timeouts");
    EXPECT_EQ(v.last_power_up, "Never");
    EXPECT_EQ(v.power_ups, "2");
    EXPECT_EQ(v.time_on, "15Mins");
    EXPECT_EQ(v.back_off, (std::array<std::string, 3>{"None", "5", "255"}));
    // Writing entry 1 again touches bytes 12 to 23, so the back-offs stay as they were. In the
    // continuous mode, 0xC000, the view no longer asks to keep the controls.
    k.entry(1, 0, 2, 0xC000, 15);
    v = comm_status_view(k.b.data(), 0, kFormat);
    EXPECT_FALSE(v.keep_controls);
    EXPECT_EQ(v.current_status, "Continuous");
    EXPECT_EQ(crell_command_body(0, kClearBackOffsWord),
              (std::array<uint8_t, 4>{0x00, 0x00, 0xE0, 0x00}));
}

} // namespace
