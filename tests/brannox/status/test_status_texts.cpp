// Every block's texts as its window shows them: the general status and fault
// code, PLL and front end, data ports, interfaces and the user message.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "brannox/status/model/genstat.h"
#include "brannox/status/model/link4stat.h"
#include "brannox/status/model/msgrecv.h"
#include "brannox/status/model/phystat.h"
#include "brannox/status/model/pll.h"
#include "brannox/status/model/stattext.h"
#include "common/byteorder.h"

namespace {

// Moves the bits with memcpy, which avoids reading a float through an integer pointer, and stores
// them high byte first like the integer fields. Four bytes must be free at p.
void put_float(uint8_t* p, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put_be32(p, bits);
}

// The quoted parts are literal characters and the bare letters are date fields. Minutes are
// written nn because mm is already the month.
const std::string kFormat = "yyyy\"-\"mm\"-\"dd\" \"HH\":\"nn\":\"ss";

// The vectors start as zeros, so a field not written here reads as 0. Hours are seconds divided by
// 3600, so 5400 gives 1.50. Dates count seconds from the start of 2000, and the zone offset of
// 3600 s moves the boot stamp 0 to 01:00:00 and the resync stamp 86461 to 01:01:01 on the second
// day.
TEST(GeneralStatusTexts, Labels) {
    std::vector<uint8_t> gs(52), fixed(188), global(160);
    put_be32(gs.data() + 16, 5400);       // 1.5 h
    put_be32(gs.data() + 20, 36000);      // 10 h
    put_be32(gs.data() + 24, 86400 + 61); // 2000-01-02 00:01:01
    put_be32(gs.data() + 28, 3);
    put_be16(gs.data() + 6, 0xF123);
    // Four bits are set, but of the seven input labels just ACOK, Input 2 and Analog On Input may
    // read On. The other four must stay Off, so a label has to test its own bit and not the word
    // as a whole.
    put_be16(gs.data() + 46, 0x0001 | 0x0004 | 0x0040 | 0x0100);
    gs[45] = 0xA5;
    put_be32(fixed.data(), 0);
    put_be32(fixed.data() + 4, 17);
    TGeneralStatusContext c;
    c.date_time_format = kFormat;
    c.time_zone_offset = 3600;
    TGeneralStatusView v = general_status_view(gs.data(), fixed.data(), global.data(), c);
    EXPECT_EQ(v.total_hours, "1.50hrs");
    EXPECT_EQ(v.power_on_time, "10.00hrs");
    EXPECT_EQ(v.last_boot, "2000-01-01 01:00:00");
    EXPECT_EQ(v.boots, "17");
    EXPECT_EQ(v.last_resync, "2000-01-02 01:01:01");
    EXPECT_EQ(v.resyncs, "3");
    EXPECT_EQ(v.acok, "ACOK Input On");
    EXPECT_EQ(v.input1, "Input 1 Off");
    EXPECT_EQ(v.input2, "Input 2 On");
    EXPECT_EQ(v.analog_fault, "Analog Fault Off");
    EXPECT_EQ(v.power_on_input, "Power On Input Off");
    EXPECT_EQ(v.analog_on_input, "Analog On Input On");
    EXPECT_EQ(v.trigger_input, "Trigger Input Off");
    EXPECT_EQ(v.amb_voltage, "61731");
    // The magnetic switch only on the newer model.
    EXPECT_FALSE(v.magnetic_switch);
    c.newer_model = true;
    EXPECT_TRUE(general_status_view(gs.data(), fixed.data(), global.data(), c).magnetic_switch);
    // Status inputs: off in the global programming, whatever byte 45 holds.
    EXPECT_FALSE(v.status_inputs_enabled);
    EXPECT_EQ(v.status_inputs, "");
    EXPECT_FALSE(v.status_outputs_item);
}

TEST(GeneralStatusTexts, StatusInputsFollowTheGlobalProgramming) {
    std::vector<uint8_t> gs(52), fixed(188), global(160);
    // 0x0100 and 0x0200 turn the inputs on, while 0x00FF shows that the low byte has no say. With
    // special_port set they stay off even for 0x0300. The outputs item appears in the one row with
    // 0x0200, expert mode and no special port. The text is byte 45 in binary, high bit first.
    gs[45] = 0xA5;
    struct Case {
        uint16_t flags;
        bool special, expert;
        bool enabled;
        const char* text;
        bool outputs;
    } cases[] = {
        {0x0000, false, true, false, "", false},
        {0x0100, false, false, true, "10100101", false},
        {0x0200, false, true, true, "10100101", true},
        {0x0300, true, true, false, "", false},
        {0x00FF, false, true, false, "", false},
    };
    for (const Case& k : cases) {
        put_be16(global.data() + 6, k.flags);
        TGeneralStatusContext c;
        c.special_port = k.special;
        c.expert_mode = k.expert;
        const TGeneralStatusView v = general_status_view(gs.data(), fixed.data(), global.data(), c);
        EXPECT_EQ(v.status_inputs_enabled, k.enabled) << std::hex << k.flags;
        EXPECT_EQ(v.status_inputs, k.text) << std::hex << k.flags;
        EXPECT_EQ(v.status_outputs_item, k.outputs) << std::hex << k.flags;
    }
}

TEST(GeneralStatusTexts, FaultCodes) {
    // The high four bits are the main code and the low four the subcode, printed in decimal: 0x6F
    // splits into 6, Packet Memory Size, and 15. A main code without a name is shown by its
    // number, as 0xF4 is.
    struct Case {
        uint8_t byte;
        const char* main;
        const char* sub;
    } cases[] = {
        {0x00, "Cleared", "0"},
        {0x31, "Front-End Fault", "1"},
        {0x12, "Packet Memory Error", "2"},
        {0x20, "Unknown: 2", "0"},
        {0x6F, "Packet Memory Size", "15"},
        {0xF4, "Unknown: 15", "4"},
    };
    for (const Case& c : cases) {
        const TFaultCodeView v = fault_code_view(c.byte);
        EXPECT_EQ(v.main_code, c.main) << std::hex << int(c.byte);
        EXPECT_EQ(v.subcode, c.sub) << std::hex << int(c.byte);
    }
}

TEST(GeneralStatusTexts, MainWindowTimeAndCalibrationErrors) {
    std::vector<uint8_t> gs(52);
    EXPECT_EQ(datalogger_time_text(gs.data(), 0, kFormat), ""); // time not known
    // Seconds at offset 8, microseconds at 12 and a correction in seconds at 48 are combined with
    // the zone offset: 86400 + 30 - 60 = 86370, which is 23:59:30 on the first day. The 42
    // microseconds are padded to six digits.
    put_be32(gs.data() + 8, 86400);
    put_be32(gs.data() + 12, 42);
    put_be32(gs.data() + 48, 30);
    EXPECT_EQ(datalogger_time_text(gs.data(), -60, kFormat), "2000-01-01 23:59:30.000042");
    // The digits are channel numbers run together, not one number: 0x05 has bits 0 and 2 set, so
    // 13 means channels 1 and 3.
    EXPECT_EQ(digitizer_error_text(0x05), "DigCalErr 13");
    EXPECT_EQ(digitizer_error_text(0x3F), "DigCalErr 123456");
    EXPECT_EQ(digitizer_error_text(0xC0), ""); // only channels 1..6 count
    EXPECT_EQ(digitizer_error_text(0), "");
}

TEST(PllTexts, StateWords) {
    // The whole word must match one of the four states. 0x41 contains the Hold bit and 0x40C0 both
    // Lock bits, yet one extra bit makes either Unknown.
    struct Case {
        uint16_t word;
        const char* text;
    } cases[] = {{0x00, "Off"},     {0x40, "Hold"},      {0x80, "Track"},    {0xC0, "Lock"},
                 {0x41, "Unknown"}, {0x00C1, "Unknown"}, {0x40C0, "Unknown"}};
    for (const Case& c : cases)
        EXPECT_EQ(pll_state_text(c.word), c.text) << std::hex << c.word;
}

TEST(PllTexts, PllWindow) {
    std::vector<uint8_t> b(28);
    put_float(b.data(), 2051.25f);
    put_float(b.data() + 4, -0.000125f);
    put_float(b.data() + 8, 0.5f);
    put_float(b.data() + 12, 0.0f);
    put_be32(b.data() + 20, 12345);
    put_be16(b.data() + 24, 0xFFFF);
    put_be16(b.data() + 26, 0x0080);
    const TPllView v = pll_view(b.data());
    EXPECT_EQ(v.state, "Track");
    EXPECT_EQ(v.initial_vco, "2051.25");
    EXPECT_EQ(v.time_error, "-0.000125");
    EXPECT_EQ(v.rms_vco, "0.5000000");
    EXPECT_EQ(v.best_vco, "2048.00"); // stored 2048 below the value shown
    EXPECT_EQ(v.since_lock, "12.3sec");
    EXPECT_EQ(v.vco_control, "2047");
    put_float(b.data(), 1.5f);
    put_be32(b.data() + 20, 500);
    EXPECT_EQ(pll_view(b.data()).initial_vco, "1.50");
    EXPECT_EQ(pll_view(b.data()).since_lock, "0.5sec");
}

// Builds a four-byte head with the count and the length, then two sides of 60 bytes at offsets 4
// and 64. Both sides are filled whatever the count says, so a block with count 1 can show that the
// count, not the bytes, decides whether side B is used.
std::vector<uint8_t> front_end(uint16_t count) {
    std::vector<uint8_t> b(124);
    put_be16(b.data(), count);
    put_be16(b.data() + 2, 124);
    for (size_t side : {4u, 64u}) {
        uint8_t* s = b.data() + side;
        put_float(s, 2047.5f);
        put_float(s + 4, 0.00025f);
        put_float(s + 8, 2047.75f);
        put_be32(s + 12, 61000);
        put_be32(s + 16, 2047);
        put_be16(s + 20, 0xC0);
        put_be32(s + 24, 600);
        put_be32(s + 28, 2);
        put_be32(s + 32, 86400);
        put_be32(s + 36, 5);
        put_be16(s + 40, uint16_t(-125));
        put_be16(s + 42, 0x0005);
        // The low two bits, 2, have no calibrator text, so the whole word is shown in decimal,
        // 8706. The relays take two bits each from bit 8 up: 10, 00 and 10 read LowV, HighV and
        // LowV.
        put_be16(s + 44, 0x2202);
    }
    // The state word is stored high byte first, so its low byte is at offset 21 of the side.
    // Replacing 0xC0 there turns Lock into Hold for side B alone.
    b[64 + 20 + 1] = 0x40; // side B holds
    return b;
}

TEST(PllTexts, FrontEndSides) {
    const auto b = front_end(2);
    const TFrontEndView v = front_end_view(b.data(), b.size());
    ASSERT_TRUE(v.side_b);
    EXPECT_EQ(v.a.state, "Lock");
    EXPECT_EQ(v.b.state, "Hold");
    EXPECT_EQ(v.a.initial_vco, "2047.50");
    EXPECT_EQ(v.a.time_error, "0.000250");
    EXPECT_EQ(v.a.best_vco, "2047.75"); // shown as stored
    EXPECT_EQ(v.a.since_lock, "61.0sec");
    EXPECT_EQ(v.a.vco_control, "2047");
    EXPECT_EQ(v.a.since_resync, "600");
    EXPECT_EQ(v.a.resyncs, "2");
    EXPECT_EQ(v.a.since_boot, "86400");
    EXPECT_EQ(v.a.comm_errors, "5");
    EXPECT_EQ(v.a.input_voltage, "-12.5");
    EXPECT_EQ(v.a.sensor_bitmap, "0101");
    // Calibrator bits 2: the whole word; relays LowV, HighV, LowV.
    EXPECT_EQ(v.a.calibrator, "8706");
    EXPECT_EQ(v.a.gain_relay[0], "LowV");
    EXPECT_EQ(v.a.gain_relay[1], "HighV");
    EXPECT_EQ(v.a.gain_relay[2], "LowV");
    // One front end: side B is not filled.
    const auto one = front_end(1);
    const TFrontEndView w = front_end_view(one.data(), one.size());
    EXPECT_FALSE(w.side_b);
    EXPECT_EQ(w.b.state, "");
    // A block cut after side A reads side B's bytes as zeros.
    const TFrontEndView cut = front_end_view(b.data(), 64);
    // The count still says two, so the side counts as present. The 64 bytes hold just the head and
    // side A, and a state word read as 0 is Off.
    EXPECT_TRUE(cut.side_b);
    EXPECT_EQ(cut.b.state, "Off");
}

TEST(PllTexts, CalibratorAndGainRelays) {
    // In 0x1D00 the relay pairs, lowest first, are 01, 11 and 01, which read Test, Fault and Test.
    // The calibrator bits 0 and 1 are clear there and read Off.
    struct Case {
        uint16_t word;
        const char* calibrator;
        const char* relays[3];
    } cases[] = {
        {0x0000, "Off", {"HighV", "HighV", "HighV"}},
        {0x0001, "Relays On", {"HighV", "HighV", "HighV"}},
        {0x0003, "Signal On", {"HighV", "HighV", "HighV"}},
        {0x0002, "2", {"HighV", "HighV", "HighV"}},
        {0x1D00, "Off", {"HighV-Test", "HighV-Fault", "HighV-Test"}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> s(60);
        put_be16(s.data() + 44, c.word);
        const TFrontEndSideView v = front_end_side_view(s.data());
        EXPECT_EQ(v.calibrator, c.calibrator) << std::hex << c.word;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(v.gain_relay[i], c.relays[i]) << std::hex << c.word << " " << i;
    }
}

TEST(DataPortTexts, GaugeRounding) {
    // The percentage gets 0.5 added and is then rounded with ties going to the even number. A
    // quarter full gives 25.5 and shows 26, half full gives 50.5 and shows 50. Plain rounding of
    // the percentage would turn that 26 into 25.
    struct Case {
        uint32_t used, memory;
        int percent;
    } cases[] = {
        {512, 4096, 13},
        {0, 4096, 0},
        {1024, 4096, 26},
        {4096, 4096, 100},
        {2048, 4096, 50},
        {6, 400, 2},  // 1.5 + 0.5 = 2.0
        {10, 400, 3}, // 2.5 + 0.5 = 3.0
        // More used than the port has: a full gauge, not an overflow.
        {4097, 4096, 100},
        {0xFFFFFFFF, 1, 100},
        {4095, 4096, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(packet_buffer_percent(c.used, c.memory), c.percent) << c.used << "/" << c.memory;
}

TEST(DataPortTexts, Column) {
    std::vector<uint8_t> b(32);
    put_be32(b.data(), 1000);
    put_be32(b.data() + 4, 7);
    put_be32(b.data() + 8, 3);
    put_be32(b.data() + 12, 1);
    put_be32(b.data() + 16, 512);
    put_be16(b.data() + 24, 3);
    put_be16(b.data() + 28, 25);
    // 0x8006 is three flags: 0x0002 and 0x0004 become the text, joined by a comma, while 0x8000 is
    // reported apart as reduced_memory and adds no words.
    put_be16(b.data() + 30, 0x8006);
    TDataPortColumn c = data_port_column(b.data(), 4096);
    EXPECT_EQ(c.sent, "1000");
    EXPECT_EQ(c.resent, "7");
    EXPECT_EQ(c.flood, "3");
    EXPECT_EQ(c.sequence_errors, "1");
    EXPECT_EQ(c.buffer_used, "512");
    EXPECT_EQ(c.retransmission, "2.5");
    EXPECT_EQ(c.interface_, "Ethernet");
    EXPECT_TRUE(c.gauge_changes);
    EXPECT_EQ(c.gauge_percent, 13);
    EXPECT_EQ(c.flags, "Stay Connected, Shutdown Requested");
    EXPECT_TRUE(c.reduced_memory);
    // No packet memory: the gauge stays as it was.
    put_be16(b.data() + 24, 0xFFFF);
    put_be16(b.data() + 30, 0x0004);
    // The used count is still 512, but with a memory of 0 there is no share to work out, so the
    // column says to leave the gauge alone.
    c = data_port_column(b.data(), 0);
    EXPECT_FALSE(c.gauge_changes);
    EXPECT_EQ(c.interface_, "None");
    EXPECT_EQ(c.flags, "Shutdown Requested");
    EXPECT_FALSE(c.reduced_memory);
    std::vector<uint8_t> fixed(188);
    // The sizes are 32-bit words from offset 100, one per port counted from 0, so index 2 is read
    // at 108.
    put_be32(fixed.data() + 100 + 8, 2097152);
    EXPECT_EQ(data_port_packet_memory(fixed.data(), 2), 2097152u);
}

// Gives the counter at offset n the value n + 1, so an expected text tells where it was read: 13
// comes from offset 12. The loop stops before the link word at 68. The interface number has to be
// written after the loop, which also fills offset 8.
std::vector<uint8_t> interface_record(uint16_t number) {
    std::vector<uint8_t> r(76);
    for (size_t off = 0; off < 68; off += 4)
        put_be32(r.data() + off, uint32_t(off + 1));
    put_be16(r.data() + 8, number);
    return r;
}

TEST(InterfaceTexts, EthernetAndSerial) {
    std::vector<uint8_t> dyn(16);
    auto eth = interface_record(3);
    put_be16(eth.data() + 68, 0x8000);
    TInterfaceView v = interface_view(eth.data(), dyn.data(), "ST - Config -");
    EXPECT_EQ(v.caption, "ST - Config - Ethernet");
    EXPECT_EQ(v.checksum_errors, "1");
    EXPECT_EQ(v.io_errors, "5");
    EXPECT_EQ(v.unreachable, "13");
    EXPECT_EQ(v.redirect, "25");
    EXPECT_EQ(v.label28, "Runt Frames:");
    EXPECT_EQ(v.value28, "29");
    EXPECT_EQ(v.label32, "CRC Errors:");
    EXPECT_TRUE(v.ethernet_rows);
    EXPECT_EQ(v.broadcast, "37");
    EXPECT_EQ(v.collisions, "65");
    EXPECT_EQ(v.link, "ON/REV");
    EXPECT_TRUE(v.broadcast_row);
    EXPECT_EQ(v.broadcast_label, "Broadcast Frames:");
    EXPECT_FALSE(v.ip_row); // no dynamic address
    // Four bytes per interface, indexed by its number: serial 2 is 1 and finds its address at
    // offset 4, Ethernet is 3 and finds it at 12. Four zeros mean no address, as for serial 1 at
    // offset 0.
    dyn = {0, 0, 0, 0, 10, 1, 2, 3, 0, 0, 0, 0, 192, 168, 7, 9};
    put_be16(eth.data() + 68, 0x0010);
    v = interface_view(eth.data(), dyn.data(), "P");
    EXPECT_EQ(v.link, "OFF/OK");
    EXPECT_TRUE(v.ip_row);
    EXPECT_EQ(v.ip_address, "192.168.7.9");

    // Serial 2 with its dynamic address: the broadcast row carries it.
    const auto ser2 = interface_record(1);
    v = interface_view(ser2.data(), dyn.data(), "P");
    EXPECT_EQ(v.caption, "P Serial 2");
    EXPECT_EQ(v.label28, "Character Overrun:");
    EXPECT_EQ(v.label32, "Framing Errors:");
    EXPECT_FALSE(v.ethernet_rows);
    EXPECT_FALSE(v.ip_row);
    EXPECT_TRUE(v.broadcast_row);
    EXPECT_EQ(v.broadcast_label, "IP Address:");
    EXPECT_EQ(v.broadcast, "10.1.2.3");
    // Serial 1 without one: no address row at all.
    const auto ser1 = interface_record(0);
    v = interface_view(ser1.data(), dyn.data(), "P");
    EXPECT_FALSE(v.broadcast_row);
    EXPECT_FALSE(v.ip_row);
    // An interface number the table does not know.
    EXPECT_EQ(interface_view(interface_record(9).data(), dyn.data(), "P").caption, "P Unknown");
}

TEST(InterfaceTexts, SelectorChoice) {
    EXPECT_EQ(interface_choice_for(3), TInterfaceChoice::ethernet);
    EXPECT_EQ(interface_choice_for(0), TInterfaceChoice::serial1);
    EXPECT_EQ(interface_choice_for(1), TInterfaceChoice::serial2);
    EXPECT_EQ(interface_choice_for(2), TInterfaceChoice::serial3);
    EXPECT_EQ(selected_interface_for(TInterfaceChoice::ethernet), 3);
    EXPECT_EQ(selected_interface_for(TInterfaceChoice::serial1), 0);
    EXPECT_EQ(selected_interface_for(TInterfaceChoice::serial2), 1);
    EXPECT_EQ(selected_interface_for(TInterfaceChoice::serial3), 2);
}

TEST(UserMessageTexts, SenderAndText) {
    // The slot is a four-byte address, a length byte and 79 characters, 84 bytes together. The x
    // filling makes text read past the length show up as extra letters after hi.
    std::vector<uint8_t> m(84, 'x');
    m[0] = 10, m[1] = 1, m[2] = 2, m[3] = 3;
    m[4] = 2;
    m[5] = 'h', m[6] = 'i';
    TUserMessageView v = user_message_view(m.data());
    EXPECT_EQ(v.log_line, "Msg From 10.1.2.3:hi");
    m[4] = 255; // a length beyond the slot: 79 characters at most
    v = user_message_view(m.data());
    EXPECT_EQ(v.text.size(), 79u);
}

TEST(StatusTexts, FixedWidths) {
    // The arguments are value, least width and decimals. 1.25 is exact in binary, so the tie is
    // real and goes to 1.2. -3.0 needs four characters and is not cut to the width of 3.
    EXPECT_EQ(fixed_text(1.5, 4, 2), "1.50");
    EXPECT_EQ(fixed_text(0.25, 8, 6), "0.250000");
    EXPECT_EQ(fixed_text(1.25, 8, 1), "     1.2"); // right-aligned, rounded to even
    EXPECT_EQ(fixed_text(-3.0, 3, 1), "-3.0");
}

} // namespace
