// The station report. Every value is read from the station's copies of the
// datalogger's records as they stand; a record not read yet reads as zeros
// and so gives zero texts, never a refusal.
#include "lib610/libverbose.h"

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "lib610/liblogs.h"
#include "lib610/libmsgs.h"
#include "lib610/libstrucs.h"

namespace lib610 {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
using Lines = std::vector<std::pair<uint16_t, std::string>>;

// Status block slots and the fields read by offset.
enum : size_t {
    // fixed values
    kFvBootTime = 0,
    // Offsets count bytes into the host copies, so they depend on the field lists in v610cvrt.cpp.
    // In the fixed values four longs fill bytes 0 to 15, which puts the first word at 16; ten
    // words and a long then put the first quad at 40 and the second at 48. A field added to a list
    // moves the offsets after it.
    kFvBootCount = 4,
    kFvCalibratorType = 16,
    kFvCalibratorVersion = 18,
    kFvAuxBoard = 20,
    kFvAuxVersion = 22,
    kFvClockType = 24,
    kFvFlagWord = 26,
    kFvSystemVersion = 28,
    kFvSlaveVersion = 30,
    kFvPldVersion = 32,
    kFvAmbSerial = 48,
    kFvSensorASerial = 56,
    kFvSensorBSerial = 64,
    kFvChip1Serial = 72,
    kFvChip2Serial = 76,
    // general status
    kGsMinutesSinceLock = 4,
    kGsTotalSeconds = 16,
    kGsPowerOnSeconds = 20,
    kGsResyncTime = 24,
    kGsResyncCount = 28,
    kGsPtpByte = 32,
    kGsStatusInputs = 44,
    kGsInputFlags = 46,
    // global programming
    kGpOptionWord = 6,
    kGpChannelMap = 8,
    kGpInputWord = 12,
    kGpDriftTolerance = 18,
    // First of six signed words, one per channel: channel 5 reads at 144 + 10 = 154.
    kGpGains = 144,
    // GPS parameters
    kGpModeWord = 0,
    // From kGpModeWord on, the offsets belong to gps_parameters, although the prefix is the one
    // used for global_programming. Read from the wrong block they still give plausible numbers.
    kGpPowerMode = 2,
    kGpOffTime = 4,
    kGpResync = 6,
    kGpMaxOn = 8,
    kGpLockUsec = 10,
    kGpInterval = 16,
    kGpPllFlags = 18,
    kGpPfrac = 20,
    kGpVcoSlope = 24,
    kGpVcoIntercept = 28,
    kGpKmDelta = 48,
};

// The format must hold exactly one floating-point conversion, since one double is passed. A text
// longer than 63 characters would be cut, not overrun the buffer.
std::string printf_text(const char* format, double value) {
    char b[64];
    std::snprintf(b, sizeof b, format, value);
    return b;
}

// High byte, a dot, low byte, both decimal and without padding: 0x010A gives "1.10" and 0 gives
// "0.0".
std::string version_text(uint16_t v) {
    return std::to_string(v >> 8) + "." + std::to_string(v & 0xFF);
}

std::string on_off(bool on) {
    return on ? "On" : "Off";
}

// A string field of a host copy: its length byte, then the characters.
std::string string_field(const uint8_t* field, size_t size) {
    // The length byte came from outside, so it is held to the field: a 32-byte field claiming 40
    // characters yields at most 31. A zero byte inside the text ends it earlier, and an all-zero
    // field gives an empty string.
    const size_t n = std::min<size_t>(field[0], size - 1);
    std::string s(reinterpret_cast<const char*>(field + 1), n);
    const size_t end = s.find('\0');
    if (end != std::string::npos) s.resize(end);
    return s;
}

// The low 32 bits lie first, the order in which load_layout stores a Q field. The high word is
// widened before the shift, as shifting a 32-bit value by 32 is undefined.
template <size_t N> uint64_t quad(const THostBlock<N>& b, size_t off) {
    return uint64_t(b.u32(off + 4)) << 32 | b.u32(off);
}

// The bytes already are a float in host order; memcpy takes them over without an alignment or
// aliasing problem.
template <size_t N> float single(const THostBlock<N>& b, size_t off) {
    float f;
    std::memcpy(&f, &b.bytes[off], 4);
    return f;
}

// A status block's copy as a host block of its size.
template <size_t N> THostBlock<N> status_copy(const TStationContext& ctx, size_t slot) {
    THostBlock<N> b;
    // N must not exceed the size of the slot's buffer, because nothing here checks it.
    std::memcpy(b.bytes.data(), ctx.session.status[slot].data(), N);
    return b;
}

// What the report reads, copied under the context lock at once so that the
// lines agree with one another.
struct Snapshot {
    // Full copies rather than references, so the texts can be built after the lock is released.
    TFixedValues fv;
    TGlobalProgramming gp;
    THostBlock<60> gps_parameters;
    THostBlock<288> gps_ids;
    THostBlock<48> calibration;
    THostBlock<52> general;
    THostBlock<84> gps;
    THostBlock<36> analog;
    THostBlock<28> pll;
    THostBlock<32> port;
    // Raw bytes in the datalogger's order, unlike the blocks above, which are in host order.
    std::array<uint8_t, 16> clock{};
    int clock_quality = 0;
    uint16_t data_port = 0;
    bool newer = false;
};

Snapshot take_snapshot(TStationContext& ctx) {
    // The lock is held for the copying alone; formatting and sending come later and do not hold up
    // other threads.
    Lock g(ctx.context_lock);
    Snapshot s;
    s.fv = ctx.session.fixed_values;
    s.gp = ctx.session.global_programming;
    s.gps_parameters = ctx.session.gps_parameters;
    s.gps_ids = ctx.session.gps_ids;
    s.calibration = ctx.session.calibration_results;
    s.general = status_copy<52>(ctx, 0);
    s.gps = status_copy<84>(ctx, 1);
    s.analog = status_copy<36>(ctx, 3);
    s.pll = status_copy<28>(ctx, 5);
    // The mask keeps the port in 0..3, so the slot chosen on the next line stays within 8..11:
    // port 2 reads slot 10. The port has to be set before that line uses it.
    s.data_port = uint16_t(ctx.create.data_port & 3);
    s.port = status_copy<32>(ctx, 8 + s.data_port);
    s.clock = ctx.clock_quality;
    s.clock_quality = ctx.stats.clock_quality;
    s.newer = ctx.newer_architecture;
    return s;
}

void identity(const Snapshot& s, Lines& out) {
    auto add = [&](const std::string& t) { out.push_back({600, t}); };
    add("V610 Serial Number: " + serial_text(quad(s.fv, kFvSerial)));
    add("AMB Serial Number: " + serial_text(quad(s.fv, kFvAmbSerial)));
    add("Seismo 1 Serial Number: " + serial_text(quad(s.fv, kFvSensorASerial)));
    add("Seismo 2 Serial Number: " + serial_text(quad(s.fv, kFvSensorBSerial)));
    add("VAPCHP 1 Serial Number: " + std::to_string(s.fv.u32(kFvChip1Serial)));
    add("VAPCHP 2 Serial Number: " + std::to_string(s.fv.u32(kFvChip2Serial)));
    add("NRV Property Tag Number: " + std::to_string(s.fv.u32(kFvPropertyTag)));
    add("System Software Version: " + version_text(s.fv.u16(kFvSystemVersion)));
    add("Slave Processor Version: " + version_text(s.fv.u16(kFvSlaveVersion)));
    // The type is a character code held in a word, so it is compared with character constants;
    // zero, as in a record not yet read, gives "Unknown".
    const uint16_t calibrator = s.fv.u16(kFvCalibratorType);
    add(std::string("Calibrator Type: ") + (calibrator == '!'   ? "VCAL610"
                                            : calibrator == '#' ? "VCAL615"
                                                                : "Unknown"));
    add("Calibrator Version: " + version_text(s.fv.u16(kFvCalibratorVersion)));
    if (s.fv.u16(kFvAuxBoard) == 32) {
        add("Auxiliary Board Type: AUXAD");
        add("Auxiliary Board Version: " + version_text(s.fv.u16(kFvAuxVersion)));
    } else {
        add("Auxiliary Board Type: None");
    }
    const uint16_t clock = s.fv.u16(kFvClockType);
    std::string clock_text = "None";
    if (clock == 1) {
        clock_text = "Motorola M12";
    } else if (clock == 2) {
        // Clock type 2 covers two sources. PTP is reported if bit 1 of the fixed values' flag word
        // and bit 0 of the current status byte are both set; if either is clear, the receiver is
        // named instead.
        const bool ptp = (s.fv.u16(kFvFlagWord) & 0x0002) && (s.general.u8(kGsPtpByte) & 1);
        clock_text = ptp ? "External PTP" : "u-blox 8";
    }
    add("Clock Type: " + clock_text);
    add("PLD Version: " + version_text(s.fv.u16(kFvPldVersion)));
}

void gps_engine(const Snapshot& s, Lines& out) {
    const std::string first = string_field(s.gps_ids.bytes.data(), 32);
    // An empty first string drops the whole section with its heading, even if later strings hold
    // text.
    if (first.empty()) return;
    out.push_back({601, "GPS Engine Identification"});
    // Nine strings of 32 bytes fill the 288-byte copy exactly. Blank ones are skipped, so the
    // number of lines varies.
    for (size_t i = 0; i < 9; ++i) {
        const std::string t = string_field(s.gps_ids.bytes.data() + 32 * i, 32);
        if (!t.empty()) out.push_back({601, t});
    }
}

void general(const Snapshot& s, Lines& out) {
    auto add = [&](const std::string& t) { out.push_back({602, t}); };
    // Dividing by 3600.0 keeps the fraction: 5400 seconds give "1.50".
    add("Total Hours: " + printf_text("%4.2f", s.general.u32(kGsTotalSeconds) / 3600.0));
    add("Power On Hours: " + printf_text("%4.2f", s.general.u32(kGsPowerOnSeconds) / 3600.0));
    add("Time of Last Boot: " + date_time_text(s.fv.u32(kFvBootTime)));
    add("Total Number of Boots: " + std::to_string(s.fv.u32(kFvBootCount)));
    add("Time of Last Re-Sync: " + date_time_text(s.general.u32(kGsResyncTime)));
    add("Total Number of Re-Syncs: " + std::to_string(s.general.u32(kGsResyncCount)));
    // The inputs are listed when bit 8 or bit 9 of the option word is set; otherwise the line is
    // left out, not shown as zeros.
    if (s.gp.u16(kGpOptionWord) & 0x0300) {
        const uint16_t inputs = s.general.u16(kGsStatusInputs);
        std::string digits;
        // The highest bit goes first, so inputs of 0x05 read "00000101"; bits 8 to 15 are not
        // shown.
        for (int bit = 7; bit >= 0; --bit)
            digits += (inputs >> bit) & 1 ? '1' : '0';
        add("Status Inputs: " + digits);
    }
    const uint16_t f = s.general.u16(kGsInputFlags);
    add("AC OK: " + on_off(f & 1) + ",   Input 1,2: " + on_off(f & 2) + "," + on_off(f & 4) +
        ",   Analog Fault: " + on_off(f & 8));
}

void clock(const Snapshot& s, Lines& out) {
    auto add = [&](const std::string& t) { out.push_back({603, t}); };
    add("Clock Quality: " + std::to_string(s.clock_quality) + "%");
    // The clock table of the tokens, as the datalogger sends it (big-endian).
    const auto& k = s.clock;
    // The bytes are widened to unsigned before shifting, so a top byte of 0x80 or more does not
    // shift into a sign bit. The final cast gives zones west of zero their negative value.
    const int32_t zone =
        int32_t(uint32_t(k[0]) << 24 | uint32_t(k[1]) << 16 | uint32_t(k[2]) << 8 | uint32_t(k[3]));
    add("Clock quality mapping: L=" + std::to_string(k[6]) + " T=" + std::to_string(k[7]) + " H=" +
        std::to_string(k[8]) + " N=" + std::to_string(k[13]) + " zone=" + std::to_string(zone));
    // The count runs through one second, so its upper half is shown as a negative distance to the
    // next second: 999990 becomes -10 and 499999 stays. The 64-bit signed type lets the
    // subtraction go below zero.
    int64_t phase = s.general.u32(kGsMicroseconds);
    if (phase > 499999) phase -= 1000000;
    add("Clock Phase: " + std::to_string(phase) +
        " usec. max allowed=" + std::to_string(s.gp.u16(kGpDriftTolerance)));
}

void analog(const Snapshot& s, Lines& out) {
    auto add = [&](const std::string& t) { out.push_back({604, t}); };
    add("Boom positions:");
    std::string booms;
    // Six signed words from offset 0, shown as channels 1 to 6.
    for (int ch = 0; ch < 6; ++ch)
        booms += "Ch" + std::to_string(ch + 1) + ": " +
                 std::to_string(s.analog.s16(size_t(2 * ch))) + " ";
    add(booms);
    add("Analog Status");
    // Counts are scaled to volts: 1250 x 0.01 gives 12.50 here, and 80 x 0.15 gives 12.00 for the
    // input voltage below.
    add("Analog Positive Supply: " + printf_text("%.2f", s.analog.u16(12) * 0.01) + "V");
    add("Input Voltage: " + printf_text("%.2f", s.analog.u16(16) * 0.15) + "V");
    add("System Temperature: " + std::to_string(s.analog.s16(18)) + "C");
    add("Main Current: " + std::to_string(s.analog.u16(20)) + "ma");
    add("Antenna Current: " + std::to_string(s.analog.u16(22)) + "ma");
    // 666 says no sensor is fitted.
    if (s.analog.s16(24) != 666)
        add("Seismo 1 Temperature: " + std::to_string(s.analog.s16(24)) + "C");
    // Tested apart from the first sensor, so either one can be listed alone.
    if (s.analog.s16(26) != 666)
        add("Seismo 2 Temperature: " + std::to_string(s.analog.s16(26)) + "C");
}

void gps(const Snapshot& s, Lines& out) {
    auto add = [&](const std::string& t) { out.push_back({605, t}); };
    const uint8_t* b = s.gps.bytes.data();
    add("GPS Status");
    // The widths include the length byte: 10 bytes hold up to 9 characters. They must match the S
    // fields of the GPS field list, since each string starts where the one before ends, 8 + 10 =
    // 18 and so on.
    add("Time: " + string_field(b + 8, 10));
    add("Date: " + string_field(b + 18, 12));
    add("Fix Type: " + string_field(b + 30, 6));
    add("Height: " + string_field(b + 36, 12));
    add("Latitude: " + string_field(b + 48, 14));
    add("Longitude: " + string_field(b + 62, 14));
    // Word 2 chooses the label and word 0 holds the minutes for either case.
    add(std::string(s.gps.u16(2) ? "On Time: " : "Off Time: ") + std::to_string(s.gps.u16(0)) +
        "min");
    add("Sat. Used: " + std::to_string(s.gps.u16(4)));
    add("In View: " + std::to_string(s.gps.u16(6)));
    add("Checksum Errors: " + std::to_string(s.gps.u32(80)));
    // A zero time means there is no mark to show, so the line is dropped instead of printing the
    // epoch.
    if (s.gps.u32(76)) add("Last GPS timemark: " + date_time_text(s.gps.u32(76)));
}

void pll(const Snapshot& s, Lines& out) {
    auto add = [&](const std::string& t) { out.push_back({606, t}); };
    add("PLL Status");
    // The whole word is compared, so a state with any further bit set reads "Unknown".
    const uint16_t state = s.pll.u16(26);
    add(std::string("State: ") + (state == 64    ? "Hold"
                                  : state == 128 ? "Track"
                                  : state == 192 ? "Lock"
                                                 : "Unknown"));
    add("Intitial VCO: " + printf_text("%8.6f", single(s.pll, 0)));
    add("Time Error: " + printf_text("%8.6f", single(s.pll, 4)));
    add("RMS VCO: " + printf_text("%9.7f", single(s.pll, 8)));
    // The stored value is relative to 2048, as is the control value below: a stored -48 is shown
    // as 2000.
    add("Best VCO: " + printf_text("%4.2f", double(single(s.pll, 12)) + 2048));
    // Milliseconds to seconds: 1500 gives "1.5".
    add("Seconds Since Track or Lock: " + printf_text("%3.1f", s.pll.u32(20) / 1000.0));
    add("Vco Control: " + std::to_string(int(s.pll.s16(24)) + 2048));
}

void timing(const Snapshot& s, Lines& out) {
    auto add = [&](const std::string& t) { out.push_back({608, t}); };
    const THostBlock<60>& g = s.gps_parameters;
    static const char* const kModes[] = {"internal GPS", "external GPS", "external seascan",
                                         "network timing", "external access to internal GPS"};
    static const char* const kPower[] = {"Continuous Operation", "Until maximum on time",
                                         "Until PLL lock", "Until GPS time acquisition"};
    // Three bits give 0..7 but there are five names, so 5 to 7 must be caught before the table is
    // indexed.
    const uint16_t mode = g.u16(kGpModeWord) & 7;
    add(std::string("timing mode: ") + (mode < 5 ? kModes[mode] : "Unknown"));
    const uint16_t power = g.u16(kGpPowerMode);
    // Power management is reported for timing mode 0 alone, and a value outside the table is
    // passed over without a line.
    if (mode == 0 && power < 4)
        add(std::string("internal GPS power management mode: ") + kPower[power]);
    const uint16_t flags = g.u16(kGpPllFlags);
    add(std::string(flags & 1 ? "PLL enabled, " : "PLL DISABLED, ") +
        (flags & 2 ? "allow 2D, " : "REQUIRE 3D, ") +
        (flags & 4 ? "WARNING: EXPERIMENTAL TEMPCO ENABLED" : "tempco normal"));
    // This test accepts any nonzero power mode, so a value of 4 or more still gets its times here
    // although it got no name above.
    if (mode == 0 && power != 0)
        add("power off-time: " + std::to_string(g.u16(kGpOffTime)) + "m max on-time: " +
            std::to_string(g.u16(kGpMaxOn)) + "m resync at: " + std::to_string(g.u16(kGpResync)));
    add("PLL update: " + std::to_string(g.u16(kGpInterval)) + "s " +
        " PLL lock criterion: " + std::to_string(g.u16(kGpLockUsec)) + "us");
    add("Pfrac: " + printf_text("%4.2f", single(g, kGpPfrac)));
    add("VCO slope: " + printf_text("%9.7f", single(g, kGpVcoSlope)));
    add("VCO intercept: " + printf_text("%9.7f", single(g, kGpVcoIntercept)));
    add("Km delta: " + printf_text("%9.7f", single(g, kGpKmDelta)));
}

void data_port(const Snapshot& s, Lines& out) {
    auto add = [&](const std::string& t) { out.push_back({607, t}); };
    // Ports are 0..3 inside the library and 1..4 in the text.
    add("Logical Port " + std::to_string(s.data_port + 1) + " Status");
    add("Data Packets Sent: " + std::to_string(s.port.u32(0)));
    add("Flood Packets Sent: " + std::to_string(s.port.u32(8)));
    add("Packets Re-Sent: " + std::to_string(s.port.u32(4)));
    add("Sequence Errors: " + std::to_string(s.port.u32(12)));
    add("Packet Buffer Used: " + std::to_string(s.port.u32(16)));
    // The top bit of the last word is a memory fault flag; the other bits of that word are not
    // reported.
    if (s.port.u16(30) & 0x8000) add("WARNING: PACKET MEMORY REDUCED BECAUSE OF V610 MEMORY FAULT");
    static const char* const kPhysical[] = {"Serial 1", "Serial 2", "Serial 3", "Ethernet"};
    // Values of 4 and up have no name in the table and read "None".
    const uint16_t phy = s.port.u16(24);
    add(std::string("Physical Port: ") + (phy < 4 ? kPhysical[phy] : "None"));
}

void send(TStationContext& ctx, const Lines& lines) {
    // Messages go out in the order the sections were added, which is not strictly by number: 608
    // comes before 607.
    for (const auto& l : lines)
        add_station_message(ctx, l.first, l.second);
}

} // namespace

std::string serial_text(uint64_t serial) {
    char b[20];
    // Both halves are padded to eight digits, so a serial of 0x10000000A reads "000000010000000A".
    // The 16 digits and the end mark need 17 of the 20 bytes.
    std::snprintf(b, sizeof b, "%08X%08X", unsigned(serial >> 32), unsigned(serial & 0xFFFFFFFFu));
    return b;
}

void report_line_if_set(TStationContext& ctx, const std::string& text) {
    if (!text.empty()) add_station_message(ctx, 601, text);
}

int channel_gain_factor(TStationContext& ctx, int channel) {
    // A factor of 1 leaves a sensitivity unchanged, so a bad channel number does no harm to a
    // division.
    if (channel < 0 || channel > 5) return 1;
    uint16_t word;
    {
        Lock g(ctx.context_lock);
        word = ctx.session.global_programming.u16(kGpInputWord);
    }
    // Channels 0 to 2 use shifts 0, 2 and 4; channels 3 to 5 use 8, 10 and 12, leaving bits 6 and
    // 7 out. With a word of 0x0200, channel 3 shifts by 8, gets 2 and returns 4.
    const int shift = channel < 3 ? 2 * channel : 2 * channel + 2;
    return 1 << ((word >> shift) & 3);
}

std::string gain_error_text(TStationContext& ctx, int channel) {
    if (channel < 0 || channel > 5) return "Disabled  ";
    int32_t measured, expected;
    {
        Lock g(ctx.context_lock);
        // The calibration block holds six 32-bit offsets in bytes 0 to 23 and then six measured
        // gains, so channel 2 reads its gain at 32.
        measured = ctx.session.calibration_results.s32(size_t(24 + 4 * channel));
        expected = ctx.session.global_programming.s16(size_t(kGpGains + 2 * channel));
    }
    // Besides marking the channel as disabled, this keeps zero out of the division below. The two
    // trailing spaces separate the entries on a calibration line.
    if (expected < 1) return "Disabled  ";
    const double x = expected;
    // The difference is taken in floating point, where it cannot overflow. Measured 1010 against
    // expected 1000 gives "1.000%".
    return printf_text("%5.3f", (measured - x) / x * 100) + "%  ";
}

// Reads the station's current records under its own lock instead of the report's snapshot, so it
// can be called alone. The figure per channel is a base step divided by the gain that its setting
// implies.
void report_channels(TStationContext& ctx) {
    uint16_t map, options;
    bool newer;
    {
        Lock g(ctx.context_lock);
        map = ctx.session.global_programming.u16(kGpChannelMap);
        // The low byte of the option word chooses the finer steps of the older model.
        options = ctx.session.global_programming.u16(kGpOptionWord) & 0xFF;
        newer = ctx.newer_architecture;
    }
    const double base = 2.384;
    std::string enabled, preamps, values;
    for (int ch = 0; ch < 6; ++ch) {
        // Two bits per channel without a gap, so channel index 3 sits in bits 6 and 7, unlike in
        // the gain word. 0 is off, 1 is on without preamp, and 2 and 3 count as preamp on.
        const int setting = (map >> (2 * ch)) & 3;
        if (setting == 0) continue;
        const char digit = char('1' + ch);
        enabled += digit;
        if (setting >= 2) preamps += digit;
        double unit = base;
        // Bit 3 of the options covers the first three channels and bit 4 the last three. Both give
        // the same step, as 2.384 / 4 is 0.596.
        if (!newer && ch < 3 && (options & 0x08)) unit = 0.596;
        if (!newer && ch >= 3 && (options & 0x10)) unit = base / 4;
        // The older model has no gain word to apply, so its factor is 1. The call takes the
        // context lock itself; it was released above.
        const int gain = newer ? channel_gain_factor(ctx, ch) : 1;
        // On the newer model setting 2 with gain 2 divides by 16, so 2.384 gives 0.1490. On the
        // older one setting 2 divides by 30 and gives 0.0795; setting 3 there divides by 128 and
        // gives 0.0186.
        double divisor = 1;
        if (setting == 1)
            divisor = gain;
        else if (setting == 2)
            divisor = newer ? gain * 8 : 30;
        else
            divisor = gain * 128;
        const double sensitivity = unit / divisor;
        if (sensitivity > 0)
            values += std::string(1, digit) + ":" + printf_text("%6.4f", sensitivity) + " ";
    }
    add_station_message(ctx, 609,
                        "Channels Enabled: " + enabled + "  Preamps ON channels: " + preamps);
    add_station_message(ctx, 609, "Channel Sensitivities (uV per count):");
    add_station_message(ctx, 609, values);
}

void report_digitizer_calibration(TStationContext& ctx) {
    add_station_message(ctx, 610, "Digitizer Calibration Results:");
    // Builds "channel:offset,gain error". The offset and the gain error are read under separate
    // locks, so a calibration record replaced in between could mix old and new values.
    auto entry = [&](int ch) {
        int32_t offset;
        {
            Lock g(ctx.context_lock);
            offset = ctx.session.calibration_results.s32(size_t(4 * ch));
        }
        return std::to_string(ch + 1) + ":" + std::to_string(offset) + "," +
               gain_error_text(ctx, ch);
    };
    add_station_message(ctx, 610, entry(0) + " " + entry(1) + " " + entry(2));
    add_station_message(ctx, 610, entry(3) + " " + entry(4) + " " + entry(5));
}

void report_station(TStationContext& ctx) {
    // The sections up to the data port share this one snapshot and use no lock of their own.
    const Snapshot s = take_snapshot(ctx);
    Lines lines;
    identity(s, lines);
    gps_engine(s, lines);
    general(s, lines);
    clock(s, lines);
    analog(s, lines);
    gps(s, lines);
    pll(s, lines);
    timing(s, lines);
    data_port(s, lines);
    // Sent before the next calls, which send their messages at once; otherwise the channel lines
    // would come out ahead of the rest.
    send(ctx, lines);
    report_channels(ctx);
    // The digitizer calibration section is for the older model; the newer one ends with the
    // channels.
    if (!s.newer) report_digitizer_calibration(ctx);
}

uint64_t report_records_written(TStationContext& ctx) {
    // Without acquisition structures there are no queues to count, and no message is sent.
    if (!ctx.sampling) return 0;
    // The message queue's record still holding text counts as written: it
    // goes out as the station ends.
    const TLogicalChannelQueue* message_queue =
        ctx.datapath.message_record_held ? ctx.datapath.message_record_held(ctx) : nullptr;
    uint64_t total = 0;
    std::string line;
    // Adds one queue to the sum and to the current line. Queues without records are left out, so a
    // station that wrote nothing sends no line.
    auto take = [&](const TLogicalChannelQueue& q) {
        uint64_t n = q.records_built;
        if (&q == message_queue) ++n;
        if (n == 0) return;
        total += n;
        line += " " + q.name + "-" + std::to_string(n);
        // Checked after appending, so a line may pass 60 characters by part of an entry, but no
        // entry is split between two messages.
        if (line.size() >= 60) {
            add_station_message(ctx, 126, "written:" + line);
            line.clear();
        }
    };
    for (const auto& q : ctx.sampling->data_queues)
        take(*q);
    for (const auto& q : ctx.sampling->special_queues)
        take(*q);
    // Sends the remainder; after a flush on the last queue there is none, and an empty "written:"
    // line is avoided.
    if (!line.empty()) add_station_message(ctx, 126, "written:" + line);
    return total;
}

} // namespace lib610
