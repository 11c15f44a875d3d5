/*
 * Decodes raw station records into what the Configuration page displays, and encodes the edited
 * controls back into a 52-byte data port record. A full show copies the received record over the
 * edited one; config_page_form decodes the edited one, and apply_config_page encodes the controls
 * into a copy, keeps it and hands it to the library. Both directions share the same offsets, flag
 * bits and scroll ranges, so a changed scale on one side needs its inverse on the other.
 */
#include "mirva2/core/configpage.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lib610/libclient.h"
#include "mirva2/core/gensup.h"
#include "mirva2/core/station.h"
#include "mirva2/core/statustab.h"

namespace {

// 1-Wire CRC-8 (x^8 + x^5 + x^4 + 1, reflected).
constexpr std::array<uint8_t, 256> make_crc8_table() {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint8_t c = uint8_t(i);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? uint8_t((c >> 1) ^ 0x8C) : uint8_t(c >> 1);
        t[size_t(i)] = c;
    }
    return t;
}
constexpr std::array<uint8_t, 256> kCrc8 = make_crc8_table();
static_assert(kCrc8[1] == 94 && kCrc8[2] == 188);

// Keeps only the low 16 bits, in host byte order. The offset must leave two bytes within the
// record.
void wr16(std::array<uint8_t, 52>& b, size_t off, uint32_t v) {
    const auto w = uint16_t(v);
    std::memcpy(&b[off], &w, 2);
}

// Offsets of the host-order data port record.
enum : size_t {
    kPort = 0,
    kFlags = 2,
    kShare = 4,
    kMtu = 6,
    kGroupSize = 8,
    kMaxTimeout = 10,
    kGroupTimeout = 12,
    kMinTimeout = 14,
    kWindow = 16,
    kAfterWindow = 18,
    kAckCount = 32,
    kAckTimeout = 34,
    // Four bytes wide, unlike the other fields, so the next one starts at 40.
    kFlushTime = 36,
    kThrottle = 40,
    kFullAlert = 42,
    kBlocking = 44,
};

// Option flag bits.
enum : uint16_t {
    kOptFlooding = 0x0001,
    kOptFlushOlder = 0x0002,
    kOptStopOutput = 0x0004,
    kOptStopGeneration = 0x0008,
    kOptKeepOldest = 0x0010,
    kOptPiggyback = 0x0100,
    kOptFlushFault = 0x0200,
    kOptHotswap = 0x0400,
    kOptBase96 = 0x4000,
    kOptSaveEeprom = 0x8000,
};

// Compared with a version word whose high byte is the major number: 333 is 1 * 256 + 77, which
// version_text shows as 1.77.
constexpr uint16_t kBase96Version = 333;

std::string tenths(int value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%3.1f", value * 0.1);
    return buf;
}

int clamp_to(int tag, bool base96, int value) {
    const TScrollRange r = scroll_range(tag, base96);
    return value < r.minimum ? r.minimum : value > r.maximum ? r.maximum : value;
}

// A whole edit box as a signed 32-bit integer.
bool parse_int(const std::string& text, int64_t& value) {
    const char* b = text.data();
    const char* e = b + text.size();
    if (b != e && *b == '+') ++b;
    int32_t v = 0;
    const auto r = std::from_chars(b, e, v);
    // Empty text, a value beyond 32 bits and trailing characters all fail: "12x" stops at the x,
    // short of the end. The caller's value is not touched then.
    if (b == e || r.ec != std::errc() || r.ptr != e) return false;
    value = v;
    return true;
}

} // namespace

bool serial_check_passes(uint32_t low, uint32_t high) {
    const uint8_t order[8] = {uint8_t(high >> 24), uint8_t(low >> 8), uint8_t(low >> 16),
                              uint8_t(low >> 24),  uint8_t(high),     uint8_t(high >> 8),
                              uint8_t(high >> 16), uint8_t(low)};
    uint8_t c = 0;
    // Each of the 64 bits, lowest of its byte first, goes through the table as a value of its own,
    // 0 or 1, so a byte takes eight lookups. An all-zero number also ends at 0 and passes.
    for (uint8_t byte : order)
        for (int k = 0; k < 8; ++k)
            c = kCrc8[uint8_t(c ^ ((byte >> k) & 1))];
    return c == 0;
}

TStatusCell format_serial_cell(uint32_t low, uint32_t high, bool group_grey) {
    TStatusCell cell{serial_to_hex(high, low), 0};
    // Zero is tested first because it would pass the check and show black. Grey also wins over
    // red, so a failed check is not flagged in a grey group.
    if ((low == 0 && high == 0) || group_grey)
        cell.state = 1;
    else if (!serial_check_passes(low, high))
        cell.state = 2;
    return cell;
}

TStatusCell format_number_cell(uint32_t number, bool group_grey) {
    return {std::to_string(number), uint8_t(number == 0 || group_grey ? 1 : 0)};
}

std::string version_text(uint16_t word) {
    return std::to_string(word >> 8) + "." + std::to_string(word & 0xFF);
}

THardwareTexts hardware_texts(const uint8_t* fixed, const uint8_t* general_status,
                              bool group_grey) {
    THardwareTexts t;
    auto serial = [&](size_t off) {
        return format_serial_cell(rd32(fixed, off), rd32(fixed, off + 4), group_grey);
    };
    t.serial = serial(40);
    t.amb = serial(48);
    t.seis1 = serial(56);
    t.seis2 = serial(64);
    t.vap1 = format_number_cell(rd32(fixed, 72), group_grey);
    t.vap2 = format_number_cell(rd32(fixed, 96), group_grey);
    t.ptag = format_number_cell(rd32(fixed, 36), group_grey);
    t.sys = version_text(rd16(fixed, 28));
    t.sp = version_text(rd16(fixed, 30));
    const uint16_t calibrator = rd16(fixed, 16);
    t.calt = calibrator == 33 ? "VCAL610" : calibrator == 35 ? "VCAL615" : "Unknown";
    t.calv = version_text(rd16(fixed, 18));
    if (rd16(fixed, 20) == 32) {
        t.auxt = "AUXAD";
        t.auxv = version_text(rd16(fixed, 22));
    }
    switch (rd16(fixed, 24)) {
    case 1:
        t.clk = "Motorola M12";
        break;
    case 2:
        // External PTP needs both the flag in the fixed word at 26 and bit 0 of the status byte.
        // The status block is read only when the clock type is 2 and that flag is set.
        t.clk =
            (rd16(fixed, 26) & 0x0200) && (general_status[32] & 1) ? "External PTP" : "u-blox 8";
        break;
    default:
        t.clk = "None";
    }
    t.pldv = version_text(rd16(fixed, 32));
    return t;
}

TScrollRange scroll_range(int tag, bool base96) {
    switch (tag) {
    case kScrMinTimeout:
    case kScrMaxTimeout:
        return {2, 2400};
    case kScrGroupTimeout:
    case kScrAckTimeout:
        return {2, 300};
    case kScrGroupSize:
        return {0, 128};
    case kScrMtu:
        // Positions count steps of 4: 69 is an MTU of 276, 90 is 360 and 144 is 576.
        return {base96 ? 90 : 69, 144};
    case kScrFullAlert:
        return {0, 100};
    default:
        return {1, 128};
    }
}

std::string scroll_label(int tag, int position) {
    switch (tag) {
    case kScrMinTimeout:
    case kScrMaxTimeout:
    case kScrGroupTimeout:
    case kScrAckTimeout:
        return tenths(position);
    case kScrMtu:
        return std::to_string(position * 4);
    case kScrFullAlert:
        return position == 0 ? "Off" : std::to_string(position) + "%";
    default:
        return std::to_string(position);
    }
}

// The flush_older and flush_minutes fields are not taken from the record and keep their defaults,
// so a fresh form asks for no flush.
TLogicalPortForm logical_port_form(const std::array<uint8_t, 52>& edited, bool running,
                                   bool newer_model, uint16_t system_version) {
    const uint8_t* b = edited.data();
    const uint16_t opt = rd16(b, kFlags);
    const uint16_t blocking = rd16(b, kBlocking);
    TLogicalPortForm f;
    f.apply_visible = running;
    f.link_flooding = opt & kOptFlooding;
    f.keep_oldest = opt & kOptKeepOldest;
    f.stop_output = opt & kOptStopOutput;
    f.stop_generation = opt & kOptStopGeneration;
    f.piggyback = opt & kOptPiggyback;
    f.flush_fault = opt & kOptFlushFault;
    f.hotswap = opt & kOptHotswap;
    f.save_eeprom = opt & kOptSaveEeprom;
    f.base96_visible = newer_model || system_version >= kBase96Version;
    // Must be settled before the positions below, because the MTU's lower limit depends on it.
    // Where the option is not offered it reads as off even if its bit is set.
    f.base96 = f.base96_visible && (opt & kOptBase96);
    f.gps_power = blocking & 0x01;
    f.digitizer_phase = blocking & 0x02;
    f.smu_charging = blocking & 0x04;
    f.calibration = blocking & 0x08;
    f.config_change = blocking & 0x10;
    // The record counts in 256ths: 128 shows as 50 percent and 256 as 100.
    f.share_percent = int(std::lround(rd16(b, kShare) / 2.56));
    // Clamping can make the form differ from the record: with Base-96 an MTU of 300 gives 75,
    // which is raised to 90, and Apply then sends 360.
    auto set = [&](int tag, long value) {
        f.position[size_t(tag)] = clamp_to(tag, f.base96, int(value));
    };
    set(kScrWindow, rd16(b, kWindow));
    set(kScrGroupSize, rd16(b, kGroupSize));
    set(kScrAckCount, rd16(b, kAckCount));
    set(kScrMinTimeout, rd16(b, kMinTimeout));
    set(kScrMaxTimeout, rd16(b, kMaxTimeout));
    set(kScrGroupTimeout, rd16(b, kGroupTimeout));
    set(kScrAckTimeout, rd16(b, kAckTimeout));
    set(kScrMtu, rd16(b, kMtu) / 4);
    set(kScrFullAlert, std::lround(rd16(b, kFullAlert) / 2.56));
    // The throttle is 1024000 divided by the bit rate, with 0 handled apart to avoid dividing by
    // it. Integer division loses a little each way: 9600 is sent as 106 and reads back as 9660.
    const uint16_t throttle = rd16(b, kThrottle);
    f.max_bps = throttle == 0 ? "0" : std::to_string(1024000 / throttle);
    return f;
}

void set_base96_mtu_limit(TLogicalPortForm& form, bool base96) {
    form.base96 = base96;
    form.position[kScrMtu] = clamp_to(kScrMtu, base96, form.position[kScrMtu]);
}

TApplyOutcome apply_logical_port(const TLogicalPortForm& f, uint16_t data_port, uint32_t utc_now,
                                 std::array<uint8_t, 52>& block) {
    int64_t minutes = 0, bps = 0;
    if (!parse_int(f.flush_minutes, minutes)) return TApplyOutcome::bad_flush_time;
    if (!parse_int(f.max_bps, bps)) return TApplyOutcome::bad_bps;
    // Built from zero, so bits outside this list are cleared in the record; the blocking word is
    // rebuilt the same way.
    uint16_t opt = 0;
    const std::pair<bool, uint16_t> bits[] = {{f.link_flooding, kOptFlooding},
                                              {f.flush_older, kOptFlushOlder},
                                              {f.stop_output, kOptStopOutput},
                                              {f.stop_generation, kOptStopGeneration},
                                              {f.keep_oldest, kOptKeepOldest},
                                              {f.piggyback, kOptPiggyback},
                                              {f.flush_fault, kOptFlushFault},
                                              {f.hotswap, kOptHotswap},
                                              {f.base96 && f.base96_visible, kOptBase96},
                                              {f.save_eeprom, kOptSaveEeprom}};
    for (const auto& [on, bit] : bits)
        if (on) opt = uint16_t(opt | bit);
    const uint16_t blocking = uint16_t((f.gps_power ? 0x01 : 0) | (f.digitizer_phase ? 0x02 : 0) |
                                       (f.smu_charging ? 0x04 : 0) | (f.calibration ? 0x08 : 0) |
                                       (f.config_change ? 0x10 : 0));
    // The share word and bytes 20 to 31 and 46 to 51 are not written here, so the block must
    // already hold a record.
    wr16(block, kPort, data_port);
    wr16(block, kFlags, opt);
    wr16(block, kBlocking, blocking);
    wr16(block, kWindow, uint32_t(f.position[kScrWindow]));
    wr16(block, kMaxTimeout, uint32_t(f.position[kScrMaxTimeout]));
    wr16(block, kMinTimeout, uint32_t(f.position[kScrMinTimeout]));
    wr16(block, kGroupSize, uint32_t(f.position[kScrGroupSize]));
    wr16(block, kGroupTimeout, uint32_t(f.position[kScrGroupTimeout]));
    wr16(block, kAckTimeout, uint32_t(f.position[kScrAckTimeout]));
    wr16(block, kAckCount, uint32_t(f.position[kScrAckCount]));
    wr16(block, kMtu, uint32_t(f.position[kScrMtu] * 4));
    wr16(block, kAfterWindow, 0);
    // An absolute time: 10 minutes at a clock of 1000000 gives 999400. The product is taken in 64
    // bits because a large minute count times 60 would overflow 32.
    const uint32_t flush = minutes == 0 ? 0 : uint32_t(int64_t(utc_now) - minutes * 60);
    std::memcpy(&block[kFlushTime], &flush, 4);
    // Rates from 1 to 15, and negative ones, become 16, the lowest whose quotient fits 16 bits:
    // 1024000 / 16 is 64000, while 15 would give 68266.
    const int64_t b = bps == 0 ? 0 : bps < 16 ? 16 : bps;
    wr16(block, kThrottle, b == 0 ? 0 : uint32_t(1024000 / b));
    // Inverse of the form's scaling: 33 percent is 84.48, stored as 84, and 84 / 2.56 rounds back
    // to 33.
    wr16(block, kFullAlert, uint32_t(std::lround(f.position[kScrFullAlert] * 2.56)));
    return TApplyOutcome::sent;
}

std::string apply_outcome_text(TApplyOutcome outcome) {
    switch (outcome) {
    case TApplyOutcome::bad_flush_time:
        return "Bad Flush Time, Cancelled";
    case TApplyOutcome::bad_bps:
        return "Bad BPS, Cancelled";
    default:
        return "";
    }
}

TGroupShade status_group_shade(const TStationRecord& s) {
    const int32_t latency = s.statistics.status_latency;
    if (latency == kNotAvailable) return TGroupShade::hidden;
    return latency > 120 ? TGroupShade::grey : TGroupShade::black;
}

void revert_logical_port(TStationRecord& s) {
    std::memcpy(s.edited_logical_port.data(), s.config_copy[2].data(),
                s.edited_logical_port.size());
}

void show_config_page_state(TStationRecord& s, bool full) {
    if (full)
        set_visible_page(s, kPageConfiguration);
    else
        s.visible_page = kPageConfiguration;
    // A partial call leaves the edited record alone, so edits in progress survive.
    if (!full) return;
    lib610::TStationContext* ctx = s.context.load();
    if (ctx && !(s.config_present & (1u << 2))) {
        // Only the first 52 bytes of the block are kept. The present bit is set only on success,
        // so a failed request is tried again at the next full show.
        std::array<uint8_t, 484> block{};
        if (lib610::get_config_block(ctx, 2, block.data()) == 0) {
            std::memcpy(s.config_copy[2].data(), block.data(), 52);
            s.config_present |= 1u << 2;
        }
    }
    revert_logical_port(s);
}

TLogicalPortForm config_page_form(const TStationRecord& s) {
    const bool running = lib610::TStationState(s.library_state) == lib610::TStationState::running;
    return logical_port_form(s.edited_logical_port, running, s.newer_model,
                             rd16(s.config_copy[1].data(), 28));
}

TApplyOutcome apply_config_page(TStationRecord& s, const TLogicalPortForm& form, uint32_t utc_now) {
    // Works on a copy so that a refused Apply leaves the edited record untouched. The received
    // copy is not updated here, so Revert still returns to its values.
    std::array<uint8_t, 52> block = s.edited_logical_port;
    const TApplyOutcome outcome = apply_logical_port(form, uint16_t(s.data_port()), utc_now, block);
    if (outcome != TApplyOutcome::sent) return outcome;
    s.edited_logical_port = block;
    lib610::set_config_block(s.context.load(), 2, block.data());
    return outcome;
}
