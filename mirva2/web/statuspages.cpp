/*
 * Writes the Information and Status pages as lines of label and value. Each page first takes one
 * copy of the station's state with read_station_state, so that all its sections come from the same
 * reading, then sends the heading, its sections in order and the page's end. The section functions
 * read words at fixed offsets of their block in that copy, scale them and send a line for each
 * value. The offsets are the datalogger's layout, so a wrong one shows another value under the
 * label rather than failing.
 */
#include "mirva2/web/statuspages.h"

#include <cmath>
#include <cstdio>

#include "lib610/libsupport.h"
#include "mirva2/core/clockpage.h"
#include "mirva2/core/gensup.h"
#include "mirva2/core/statustab.h"
#include "mirva2/web/pages.h"
#include "mirva2/web/skymap.h"
#include "mirva2/web/webmain.h"
#include "mirva2/web/webserver.h"

namespace mirva2 {

namespace {

constexpr size_t kGpsIdLine = 35;

// Fixed point with `decimals` decimals right-aligned in at least `width`.
std::string fixed(double value, int decimals, int width = 4) {
    // Wide enough for the largest double, which has 309 digits before the point.
    char t[400];
    std::snprintf(t, sizeof t, "%*.*f", width, decimals, value);
    return t;
}

// Reads a word as two's complement: 0xFFF6 is -10.
int16_t s16(const uint8_t* b, size_t off) {
    return int16_t(rd16(b, off));
}

std::string n16(const uint8_t* b, size_t off) {
    return std::to_string(rd16(b, off));
}

std::string n32(const uint8_t* b, size_t off) {
    return std::to_string(rd32(b, off));
}

const char* on_off(uint16_t word, int bit) {
    return (word >> bit) & 1 ? "On" : "Off";
}

// Sends label and value as they stand, so text from the datalogger must be escaped by the caller.
// An ending replaces the default line break rather than adding to it; a unit such as "%" therefore
// brings its own break.
void line(TWebContext& ctx, const std::string& label, const std::string& value,
          const char* ending = "<BR>") {
    send_line(ctx, label + value + ending);
}

void send_main_status(TWebContext& ctx, const TWebStationState& st) {
    const uint8_t* g = st.blocks.general.data();
    const uint8_t* f = st.blocks.fixed_values.data();
    const uint8_t* gp = st.blocks.global_programming.data();
    send_line(ctx, "<H3>Main Status</H3>");
    line(ctx, "Total Hours: ", fixed(rd32(g, 16) / 3600.0, 2));
    line(ctx, "Power On Hours: ", fixed(rd32(g, 20) / 3600.0, 2));
    line(ctx, "Time of Last Boot: ", lib610::seconds_to_text(rd32(f, 0)));
    line(ctx, "Total Number of Boots: ", n32(f, 4));
    line(ctx, "Time of Last Re-Sync: ", lib610::seconds_to_text(rd32(g, 24)));
    line(ctx, "Total Number of Re-Syncs: ", n32(g, 28));
    // The status inputs are listed only when at least one of these two programming bits is set;
    // the low eight bits are then shown high bit first, 5 as 00000101.
    if (rd16(gp, 6) & 0x0300) {
        std::string bits;
        for (int bit = 7; bit >= 0; --bit)
            bits += (rd16(g, 44) >> bit) & 1 ? '1' : '0';
        line(ctx, "Status Inputs: ", bits);
    }
    // Bit 5 of this word is not shown.
    const uint16_t inputs = rd16(g, 46);
    send_line(ctx, std::string("AC OK: ") + on_off(inputs, 0) +
                       ",   Input 1: " + on_off(inputs, 1) + ",   Input 2: " + on_off(inputs, 2) +
                       ",   Analog Fault: " + on_off(inputs, 3) + "<BR>");
    send_line(ctx, std::string("Main Power Request: ") + on_off(inputs, 4) +
                       ",   Analog Power Request: " + on_off(inputs, 6) +
                       ",   Recording Request: " + on_off(inputs, 7) + "<BR>");
    line(ctx, "Clock Quality: ",
         std::to_string(compute_clock_quality(st.clock_processing, rd16(g, 2), rd16(g, 4))),
         "%<BR>");
    const uint32_t us = rd32(g, 12);
    // Microseconds past the half second count as early for the next second: with a tolerance of
    // 200, 999900 becomes -100 and shows as -50%. A tolerance of 0 shows 0% instead of dividing by
    // it.
    const int64_t phase = us > 499999 ? int64_t(us) - 1000000 : int64_t(us);
    const uint16_t tolerance = rd16(gp, 18);
    const long percent = tolerance == 0 ? 0 : std::lround(double(phase) * 100.0 / tolerance);
    line(ctx, "Clock Phase: ", std::to_string(percent), "%<BR>");
    send_line(ctx, "<HR>");
}

void send_analog_status(TWebContext& ctx, const TWebStationState& st) {
    const uint8_t* a = st.blocks.analog.data();
    send_line(ctx, "<H3>Analog Status</H3>");
    // Six signed words at offsets 0 to 10, labelled Channel 1 to 6.
    for (size_t n = 0; n < 6; ++n)
        line(ctx, "Channel " + std::to_string(n + 1) + " Boom: ", std::to_string(s16(a, 2 * n)));
    line(ctx, "Analog Positive Supply: ", fixed(rd16(a, 12) * 0.01, 2), "V<BR>");
    // Offset 14 has two meanings: the negative supply when newer_model is false, left out when it
    // is 0, and the backup voltage when it is true, shown further down even when it is 0.
    if (!st.newer_model && rd16(a, 14) != 0)
        line(ctx, "Analog Negative Supply: ", fixed(rd16(a, 14) * 0.01, 2), "V<BR>");
    line(ctx, "Input Voltage: ", fixed(rd16(a, 16) * 0.15, 2), "V<BR>");
    line(ctx, "System Temperature: ", std::to_string(s16(a, 18)), "C<BR>");
    line(ctx, "Main Current: ", n16(a, 20), "ma<BR>");
    line(ctx, "Antenna Current: ", n16(a, 22), "ma<BR>");
    // 666 is the value that leaves the temperature line out; any other, 0 included, is shown.
    if (s16(a, 24) != 666) line(ctx, "Seismo 1 Temperature: ", std::to_string(s16(a, 24)), "C<BR>");
    if (s16(a, 26) != 666) line(ctx, "Seismo 2 Temperature: ", std::to_string(s16(a, 26)), "C<BR>");
    if (st.newer_model) {
        line(ctx, "Backup Voltage: ", fixed(rd16(a, 14) * 0.01, 2), "V<BR>");
        // Signed, in steps of 5 mA: 12 shows as 60ma.
        line(ctx, "Sensor A Current: ", std::to_string(s16(a, 32) * 5), "ma<BR>");
        line(ctx, "Sensor B Current: ", std::to_string(s16(a, 34) * 5), "ma<BR>");
    }
    send_line(ctx, "<HR>");
}

void send_gps_status(TWebContext& ctx, const TWebStationState& st) {
    const uint8_t* b = st.blocks.gps.data();
    send_line(ctx, "<H3>GPS Status</H3>");
    const struct {
        const char* label;
        size_t offset, size;
    } texts[] = {{"Time: ", 8, 10},    {"Date: ", 18, 12},     {"Fix Type: ", 30, 6},
                 {"Height: ", 36, 12}, {"Latitude: ", 48, 14}, {"Longitude: ", 62, 14}};
    // The texts are fixed-width fields taken from the datalogger, so each is escaped before it
    // enters the page.
    for (const auto& t : texts)
        line(ctx, t.label, html_escape(block_text(b, t.offset, t.size)));
    // A nonzero word at offset 2 turns the same count of minutes from off time into on time.
    line(ctx, rd16(b, 2) != 0 ? "On Time: " : "Off Time: ", n16(b, 0), "min<BR>");
    line(ctx, "Sat. Used: ", n16(b, 4));
    line(ctx, "In View: ", n16(b, 6));
    line(ctx, "Checksum Errors: ", n32(b, 80));
    send_line(ctx, "<HR>");
}

void send_pll_status(TWebContext& ctx, const TWebStationState& st) {
    const uint8_t* b = st.blocks.pll.data();
    send_line(ctx, "<H3>PLL Status</H3>");
    const uint16_t state = rd16(b, 26);
    // The whole word is compared, so 0 or one of these values with a further bit set, such as 65,
    // shows as Unknown.
    line(ctx, "State: ",
         state == 64    ? "Hold"
         : state == 128 ? "Track"
         : state == 192 ? "Lock"
                        : "Unknown");
    line(ctx, "Initial VCO: ", fixed(rdf(b, 0), 6, 8));
    line(ctx, "Time Error: ", fixed(rdf(b, 4), 6, 8));
    line(ctx, "RMS VCO: ", fixed(rdf(b, 8), 7, 9));
    // The stored value is an offset from 2048, as is the control value below, where -48 shows as
    // 2000.
    line(ctx, "Best VCO: ", fixed(double(rdf(b, 12)) + 2048.0, 2));
    // Stored in milliseconds: 12340 shows as 12.3.
    line(ctx, "Seconds Since Track or Lock: ", fixed(rd32(b, 20) / 1000.0, 1, 3));
    line(ctx, "Vco Control: ", std::to_string(s16(b, 24) + 2048));
    send_line(ctx, "<HR>");
}

void send_power_supply_status(TWebContext& ctx, const TWebStationState& st) {
    const uint8_t* b = st.blocks.power_supply.data();
    // A battery voltage of 0 leaves the whole section out, as with a block not received yet and
    // still zero-filled.
    if (rd16(b, 8) == 0) return;
    send_line(ctx, "<H3>Power Supply Status</H3>");
    static const char* const kPhases[4] = {"Not Charging", "Bulk", "Absorption", "Float"};
    const uint16_t phase = rd16(b, 0);
    // Values above 3 fall back to the first text, which keeps the index within the four.
    line(ctx, "Charging Phase: ", kPhases[phase <= 3 ? phase : 0]);
    line(ctx, "Battery Temperature: ", std::to_string(s16(b, 2)), "C<BR>");
    line(ctx, "Battery Capacity: ", n16(b, 4), "%<BR>");
    line(ctx, "Depth of Discharge: ", n16(b, 6), "%<BR>");
    // Millivolts and milliamperes; the current is signed, so the power is too: 13200 and -500 give
    // -6.600W.
    const double volts = rd16(b, 8) / 1000.0, amperes = s16(b, 12) / 1000.0;
    line(ctx, "Battery Voltage: ", fixed(volts, 2));
    line(ctx, "Input Voltage: ", fixed(rd16(b, 10) / 1000.0, 2));
    line(ctx, "Battery Current: ", fixed(amperes, 3, 5), "A<BR>");
    line(ctx, "Battery Power: ", fixed(volts * amperes, 3, 5), "W<BR>");
    line(ctx, "Absorption Setpoint: ", fixed(rd16(b, 14) / 1000.0, 2));
    line(ctx, "Float Setpoint: ", fixed(rd16(b, 16) / 1000.0, 2), "<BR><HR>");
}

void send_data_port_status(TWebContext& ctx, const TWebStationState& st) {
    const uint8_t* b = st.blocks.data_port.data();
    // The heading numbers ports 1 to 4, whichever group of four data_port lies in: 5 gives 2.
    send_line(ctx, "<H3>Logical Port " + std::to_string(st.data_port % 4 + 1) + " Status</H3>");
    line(ctx, "Data Packets Sent: ", n32(b, 0));
    line(ctx, "Flood Packets Sent: ", n32(b, 8));
    line(ctx, "Packets Re-Sent: ", n32(b, 4));
    line(ctx, "Sequence Errors: ", n32(b, 12));
    line(ctx, "Packet Buffer Used: ", n32(b, 16));
    static const char* const kPorts[5] = {"Serial 1", "Serial 2", "Serial 3", "Ethernet", "None"};
    // Numbers from 4 up show as None; a zero-filled block shows as Serial 1.
    line(ctx, "Physical Port: ", kPorts[std::min<uint16_t>(rd16(b, 20), 4)], "<BR><HR>");
}

void send_interface_status(TWebContext& ctx, const TWebStationState& st) {
    const uint8_t* b = st.blocks.interface_status.data();
    static const char* const kHeadings[5] = {"Serial Port 1 Status", "Serial Port 2 Status",
                                             "Serial Port 3 Status", "Ethernet Status", "Unknown"};
    const uint16_t number = st.interface_number;
    send_line(ctx, std::string("<H3>") + kHeadings[std::min<uint16_t>(number, 4)] + "</H3>");
    line(ctx, "Checksum Errors: ", n32(b, 0));
    line(ctx, "I/O Errors: ", n32(b, 4));
    line(ctx, "Destination Unreachable: ", n32(b, 12));
    line(ctx, "Echo Replies: ", n32(b, 20));
    line(ctx, "Source Quench: ", n32(b, 16));
    line(ctx, "Redirect: ", n32(b, 24));
    // Offsets 28 and 32 hold different counters by interface: runt frames and CRC errors on
    // Ethernet (3), overruns and framing errors on the others, numbers above 3 included.
    if (number == 3) {
        const struct {
            const char* label;
            size_t offset;
        } counters[] = {{"Runt Frames: ", 28},       {"CRC Errors: ", 32},
                        {"Broadcast Frames: ", 36},  {"Unicast Frames: ", 40},
                        {"Total Good Frames: ", 44}, {"Jabber Errors: ", 48},
                        {"Out of Window: ", 52},     {"Transmit OK: ", 56},
                        {"Packets Missed: ", 60},    {"Collisions: ", 64}};
        for (const auto& c : counters)
            line(ctx, c.label, n32(b, c.offset));
        const uint16_t link = rd16(b, 68);
        send_line(ctx, std::string("Link Status: ") + (link & 0x8000 ? "ON" : "OFF") +
                           ",    Polarity: " + (link & 0x0010 ? "OK" : "REV") + "<BR><HR>");
    } else {
        line(ctx, "Character Overruns: ", n32(b, 28));
        line(ctx, "Framing Errors: ", n32(b, 32), "<BR><HR>");
    }
}

} // namespace

// The text enters the page unescaped; states other than 1 and 2 get no colour.
std::string colour_value_text(const TStatusCell& cell) {
    switch (cell.state) {
    case 1:
        return "<FONT COLOR=#808080>" + cell.text + "</FONT>";
    case 2:
        return "<FONT COLOR=#FF0000>" + cell.text + "</FONT>";
    default:
        return cell.text;
    }
}

void send_info_page(TWebContext& ctx) {
    const TWebStationState st = read_station_state(ctx);
    // When begin_page returns false the page stops here, without its body and without end_page.
    if (!begin_page(ctx, true)) return;
    send_station_heading(ctx, "Information");
    send_line(ctx, "<HR>");
    send_line(ctx, "<H3>Hardware and Software</H3>");
    const uint8_t* f = st.blocks.fixed_values.data();
    // The clock and calibrator texts are the Configuration page's.
    const THardwareTexts t = hardware_texts(f, st.blocks.general.data(), false);
    line(ctx, "V610 Serial Number: ", colour_value_text(t.serial));
    line(ctx, "AMB Serial Number: ", colour_value_text(t.amb));
    line(ctx, "Seismo 1 Serial Number: ", colour_value_text(t.seis1));
    line(ctx, "Seismo 2 Serial Number: ", colour_value_text(t.seis2));
    line(ctx,
         "VAPCHP 1 Serial Number: ", colour_value_text(format_number_cell(rd32(f, 72), false)));
    line(ctx,
         "VAPCHP 2 Serial Number: ", colour_value_text(format_number_cell(rd32(f, 76), false)));
    line(ctx, "NRV Property Tag Number: ", colour_value_text(t.ptag));
    line(ctx, "System Software Version: ", t.sys);
    line(ctx, "Slave Processor Version: ", t.sp);
    line(ctx, "Calibrator Type: ", t.calt);
    line(ctx, "Calibrator Version: ", t.calv);
    line(ctx, "Clock Type: ", t.clk);
    line(ctx, "PLD Version: ", t.pldv);
    const std::array<std::string, 9> ids = gps_id_texts(st.blocks.gps_identification.data());
    // The first text decides: when it is empty the section is left out, even if others are filled.
    if (!ids[0].empty()) {
        send_line(ctx, "<H3>GPS Engine Identification</H3>");
        // Each text is cut to 35 characters before escaping, since a cut afterwards could split a
        // character reference.
        for (const std::string& id : ids)
            line(ctx, "", html_escape(id.substr(0, kGpsIdLine)));
    }
    end_page(ctx);
}

void send_status_page(TWebContext& ctx) {
    const TWebStationState st = read_station_state(ctx);
    if (!begin_page(ctx, true)) return;
    send_station_heading(ctx, "Status");
    send_line(ctx, "<HR>");
    send_main_status(ctx, st);
    send_analog_status(ctx, st);
    send_gps_status(ctx, st);
    // Sends nothing when no satellite is in use, so the PLL section then follows the GPS section
    // directly.
    draw_satellite_map(ctx, st.blocks.satellites.data());
    send_pll_status(ctx, st);
    send_power_supply_status(ctx, st);
    send_data_port_status(ctx, st);
    send_interface_status(ctx, st);
    end_page(ctx);
}

} // namespace mirva2
