/*
 * Converts the datalogger's factory record between big-endian bytes and the texts of a dialog,
 * checks those texts and queues the changed record for sending. open() copies the received bytes
 * over a working copy, and fill() spreads that copy into the fields f and the display state view.
 * The default buttons change fields, not bytes; apply() runs validate() and then writes the fields
 * back over the same working copy. new_unit_defaults() instead writes bytes straight into the
 * working copy, so fill() has to follow before the form shows them.
 */
#include "brannox/devicedlg/manform.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "brannox/core/accessdigest.h"
#include "brannox/core/utils.h"
#include "brannox/devicedlg/gprogform.h"
#include "common/byteorder.h"
#include "common/v610cmds.h"

namespace {

using namespace manuf;

// Text form of the reference count that new_unit_defaults() writes as a number; a change has to be
// made in both places.
constexpr const char* kOlderCount = "8380220";
constexpr uint32_t kSecondsPerHour = 3600;
// Sizes in bytes: 33554432 is 32 * 1024 * 1024 and 8388608 is 8 * 1024 * 1024, whereas the newer
// model's 64 MB is a decimal 64000000.
constexpr int32_t kNewerPacketMemory = 64000000, k32MbPacketMemory = 33554432,
                  k8MbPacketMemory = 8388608;

// Both bounds are inclusive. The 64-bit value lets 40000 or 3000000000 be seen as out of range
// before apply() narrows it to the width of its field.
bool in_range(const std::string& text, int64_t lo, int64_t hi, int64_t& v) {
    return parse_integer(text, v) && v >= lo && v <= hi;
}
bool u16_field(const std::string& t, int64_t& v) {
    return in_range(t, 0, 65535, v);
}
bool s16_field(const std::string& t, int64_t& v) {
    return in_range(t, -32768, 32767, v);
}
bool s32_field(const std::string& t, int64_t& v) {
    return in_range(t, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), v);
}

// "major.minor", each part a whole number 0..255; the minor part is all
// that follows the first ".".
bool version_field(const std::string& t, uint8_t& major, uint8_t& minor) {
    // "1.10" gives major 1 and minor 10, so the minor part is a number of its own and no decimal
    // fraction. A text without a dot fails.
    const size_t dot = t.find('.');
    if (dot == std::string::npos) return false;
    int64_t a, b;
    if (!in_range(t.substr(0, dot), 0, 255, a) || !in_range(t.substr(dot + 1), 0, 255, b))
        return false;
    // Written after both parts have passed, so a bad text leaves the caller's values as they were.
    major = uint8_t(a);
    minor = uint8_t(b);
    return true;
}

std::string version_text(const uint8_t* p) {
    return std::to_string(p[0]) + "." + std::to_string(p[1]);
}

std::string s16_text(const uint8_t* p) {
    return std::to_string(int16_t(be16(p)));
}
std::string s32_text(const uint8_t* p) {
    return std::to_string(int32_t(be32(p)));
}

// For texts that validate() has already accepted; the result of the parse is therefore not checked
// here.
int64_t value_of(const std::string& text) {
    int64_t v = 0;
    parse_integer(text, v);
    return v;
}

const char* board_name(int board) {
    return board == 0 ? "VAPCHP1" : "VAPCHP2";
}

} // namespace

// Step 0 reads 5.45, the lowest step -7 reads 5.10 and the highest step 6 reads 5.75.
// std::to_chars ignores the locale, so the decimal sign is a point everywhere.
std::string TManufacturerForm::amb_text(int step) {
    char b[32];
    auto r = std::to_chars(b, b + sizeof b, 5.45 + 0.05 * step, std::chars_format::fixed, 2);
    return std::string(b, r.ptr);
}

// Clamps to the slider's range, so 9 becomes 6, and marks the slider as moved, which lets apply()
// overwrite the stored step. Code that merely displays a received step must not go through here.
void TManufacturerForm::set_amb(int step) {
    f.amb_step = std::clamp(step, kAmbMin, kAmbMax);
    f.amb_moved = true;
    view.amb_label = amb_text(f.amb_step);
}

void TManufacturerForm::clear_password() {
    f.password = preset_password;
}

void TManufacturerForm::open(TDeviceContext& ctx) {
    ctx.d.manufacturer_area.edited = ctx.d.manufacturer_area.received;
    view.cancel_visible = !ctx.d.template_mode;
    fill(ctx);
    // fill() leaves these two boxes alone, so they are set here: ticked in template mode, cleared
    // otherwise.
    f.clear_counters = f.reset_born = ctx.d.template_mode;
}

void TManufacturerForm::fill(const TDeviceContext& ctx) {
    const uint8_t* w = ctx.d.manufacturer_area.edited.data();
    const bool newer = ctx.d.newer_model;
    view.newer = newer;
    const uint8_t lock = ctx.s.general_status[3];
    // The button needs the newer model, an initial VCO of 2048 in the received global programming,
    // and a status byte of at least 0xC0, which means that its two top bits are both set.
    view.calc_vco_visible =
        newer && be16(ctx.d.global_programming.received.data() + gp::kInitialVco) == 2048 &&
        lock >= 0xC0;
    // The older model must meet both conditions: 7 or more in the fixed values byte and system
    // software above 340. Version 340 itself does not qualify.
    view.mb_button_visible =
        newer || (ctx.s.fixed_values[32] >= 7 && system_software_version(ctx.s) > 340);
    view.mb_button_caption = newer ? "Set 64MB Packet" : "Set 32MB Packet";
    view.hours_visible = ctx.s.expert_mode;
    view.net_visible = ctx.s.expert_mode && !newer;
    view.v610s_enabled = ctx.s.expert_mode;
    for (int b = 0; b < 2; ++b) {
        f.type[size_t(b)] = std::to_string(be16(w + (b ? kType2 : kType1)));
        f.version[size_t(b)] = version_text(w + (b ? kVersion2 : kVersion1));
        f.serial[size_t(b)] = s32_text(w + (b ? kSerial2 : kSerial1));
    }
    // Counts and DACs are two readings of the same 24 bytes: six 32-bit values or twelve 16-bit
    // ones. Both are filled whatever the model, but validate() and apply() use the set that
    // belongs to the model.
    for (size_t k = 0; k < 6; ++k)
        f.counts[k] = s32_text(w + kCalib + 4 * k);
    for (size_t k = 0; k < 12; ++k)
        f.dacs[k] = std::to_string(be16(w + kCalib + 2 * k));
    f.vco_offset = s16_text(w + kVcoOffset);
    f.vco1 = s16_text(w + kVco1);
    f.vco2 = s16_text(w + kVco2);
    f.clock_model = std::to_string(be16(w + kClockModel));
    f.system_model = std::to_string(be16(w + kSystemModel));
    f.cal_offset = s16_text(w + kCalOffset);
    f.packet_memory = s32_text(w + kPacketMemory);
    f.property_tag = s32_text(w + kPropertyTag);
    // Rounded down to whole hours: 7199 seconds show as 1, and apply() in expert mode then stores
    // 3600.
    f.hours = std::to_string(be32(w + kMaxSeconds) / kSecondsPerHour);
    // The byte is signed, so 0xFE is step -2. It is assigned directly and not through set_amb(),
    // so a step outside the slider's range is neither clamped nor marked as moved.
    f.amb_step = int8_t(w[kAmbStep]);
    f.amb_moved = false;
    view.amb_label = amb_text(f.amb_step);
    f.bits26_1 = w[kFlags] & kBoard1Bits26;
    f.bits26_2 = w[kFlags] & kBoard2Bits26;
    f.network_timing = w[kFlags] & kNetworkTiming;
    f.v610s = w[kFlags] & kV610S;
    view.born_text = format_local_time(quote_date_format(ctx.s.dateformat + " " + ctx.s.timeformat),
                                       double(be32(w + kBorn)));
    caption = ctx.s.station_id + " Manufacturer's Area";
}

// Stops at the first bad field, so the order of the tests decides which message is shown. v, a and
// b are scratch values; the form itself is not changed.
std::string TManufacturerForm::validate(const TDeviceContext& ctx) const {
    const bool newer = ctx.d.newer_model;
    int64_t v;
    uint8_t a, b;
    for (int k = 0; k < 2; ++k)
        if (!u16_field(f.type[size_t(k)], v))
            return std::string("Bad ") + board_name(k) + " Type, Cancelled";
    for (int k = 0; k < 2; ++k)
        if (!version_field(f.version[size_t(k)], a, b))
            return std::string("Bad ") + board_name(k) + " Version, Cancelled";
    for (int k = 0; k < 2; ++k) {
        if (!s32_field(f.serial[size_t(k)], v))
            return std::string("Bad ") + board_name(k) + " Serial Number, Cancelled";
        // On the older model a board that is present needs a serial number: type "1" with serial
        // "0" is refused, type "0" with serial "0" passes. The type has been checked by the first
        // loop, so value_of() can be relied on here.
        if (!newer && v == 0 && value_of(f.type[size_t(k)]) != 0)
            return std::string(board_name(k)) + " Serial Number not set, Cancelled";
    }
    if (newer) {
        if (!s16_field(f.vco_offset, v)) return "Bad VCO Offset value, Cancelled";
        if (!s16_field(f.vco1, v)) return "Bad Channels 1-3 VCO value, Cancelled";
        if (!s16_field(f.vco2, v)) return "Bad Channels 4-6 VCO value, Cancelled";
        // The two boards are tested in turn for each k. With dacs[1] and dacs[6] both bad, dacs[6]
        // is reached first and the message names channels 4-6.
        for (size_t k = 0; k < 6; ++k) {
            if (!u16_field(f.dacs[k], v)) return "Bad Channels 1-3 A/D DAC value, Cancelled";
            if (!u16_field(f.dacs[6 + k], v)) return "Bad Channels 4-6 A/D DAC value, Cancelled";
        }
    } else {
        // Tests the channels in the order 1, 4, 2, 5, 3, 6.
        for (size_t k = 0; k < 3; ++k)
            for (size_t ch : {k, k + 3})
                if (!s32_field(f.counts[ch], v))
                    return "Bad Channel " + std::to_string(ch + 1) +
                           " - Reference Counts value, Cancelled";
    }
    if (!u16_field(f.clock_model, v)) return "Bad Clock Type, Cancelled";
    if (!u16_field(f.system_model, v)) return "Bad Model Number, Cancelled";
    if (!s16_field(f.cal_offset, v)) return "Bad Calibrator Offset, Cancelled";
    if (!s32_field(f.packet_memory, v)) return "Bad Packet Memory Size, Cancelled";
    if (!s32_field(f.property_tag, v)) return "Bad Property Tag, Cancelled";
    // v still holds the property tag parsed by the line above; a test put between the two would
    // break this one.
    if (v == 0) return "Property Tag not set, Cancelled";
    // The limit is 4294967295 / 3600 = 1193046 hours, which is 4294965600 seconds and still fits
    // the 32-bit field. Outside expert mode apply() does not store the hours, so they are not
    // tested.
    if (ctx.s.expert_mode &&
        !in_range(f.hours, 0, std::numeric_limits<uint32_t>::max() / kSecondsPerHour, v))
        return "Bad Maximum hours, Cancelled";
    if (ctx.d.template_mode && f.password.size() < size_t(kPasswordMin))
        return "Password Not Set, Cancelled";
    return "";
}

bool TManufacturerForm::apply(TDeviceContext& ctx, const std::function<void()>& make_station) {
    // Validation comes before the first write, which keeps the working copy whole when a field is
    // bad.
    const std::string bad = validate(ctx);
    if (!bad.empty()) {
        ctx.notify.error(bad);
        return false;
    }
    const bool newer = ctx.d.newer_model;
    uint8_t* w = ctx.d.manufacturer_area.edited.data();
    // The record takes the 16-byte digest in its first bytes, ahead of the board types. It is
    // written on every successful apply, also when the password was left empty outside template
    // mode.
    const TMd5Digest digest = access_digest(f.password);
    std::copy(digest.begin(), digest.end(), w + kDigest);
    for (int k = 0; k < 2; ++k) {
        put_be16(w + (k ? kType2 : kType1), uint16_t(value_of(f.type[size_t(k)])));
        uint8_t major = 0, minor = 0;
        version_field(f.version[size_t(k)], major, minor);
        w[k ? kVersion2 : kVersion1] = major;
        w[(k ? kVersion2 : kVersion1) + 1] = minor;
        // A negative number is stored as two's complement: -1 becomes 0xFFFFFFFF, which s32_text()
        // reads back as -1.
        put_be32(w + (k ? kSerial2 : kSerial1), uint32_t(value_of(f.serial[size_t(k)])));
    }
    // Just one layout may be written, because DACs and counts occupy the same bytes and the second
    // would overwrite the first.
    if (newer) {
        put_be16(w + kVcoOffset, uint16_t(value_of(f.vco_offset)));
        put_be16(w + kVco1, uint16_t(value_of(f.vco1)));
        put_be16(w + kVco2, uint16_t(value_of(f.vco2)));
        for (size_t k = 0; k < 12; ++k)
            put_be16(w + kCalib + 2 * k, uint16_t(value_of(f.dacs[k])));
    } else {
        for (size_t k = 0; k < 6; ++k)
            put_be32(w + kCalib + 4 * k, uint32_t(value_of(f.counts[k])));
    }
    put_be16(w + kClockModel, uint16_t(value_of(f.clock_model)));
    put_be16(w + kSystemModel, uint16_t(value_of(f.system_model)));
    put_be16(w + kCalOffset, uint16_t(value_of(f.cal_offset)));
    put_be32(w + kPacketMemory, uint32_t(value_of(f.packet_memory)));
    put_be32(w + kPropertyTag, uint32_t(value_of(f.property_tag)));
    if (ctx.s.expert_mode) put_be32(w + kMaxSeconds, uint32_t(value_of(f.hours)) * kSecondsPerHour);
    if (f.reset_born) put_be32(w + kBorn, uint32_t(std::llround(seconds_since_2000())));
    // Replaces the clear-counters bit and carries the others over from the working copy, so on the
    // newer model the remaining flags go back as they came.
    uint8_t flags =
        uint8_t((w[kFlags] & ~kClearCounters) | (f.clear_counters ? kClearCounters : 0));
    if (!newer) {
        // An untouched slider sends back what came, also outside its range.
        if (f.amb_moved) w[kAmbStep] = uint8_t(int8_t(f.amb_step));
        flags = uint8_t(flags & ~(kBoard1Bits26 | kBoard2Bits26));
        if (f.bits26_1) flags |= kBoard1Bits26;
        if (f.bits26_2) flags |= kBoard2Bits26;
        // Outside expert mode these two flags keep their received values, matching the hidden or
        // disabled controls.
        if (ctx.s.expert_mode) {
            flags = uint8_t(flags & ~(kNetworkTiming | kV610S));
            if (f.network_timing) flags |= kNetworkTiming;
            if (f.v610s) flags |= kV610S;
        }
    }
    w[kFlags] = flags;
    // Comes after the last write to w, since these bytes are what is queued.
    send_record(ctx, code_byte(TCommandCode::set_manufacturer_area), 0, w,
                ctx.d.manufacturer_area.edited.size(), "Manufacturer's Area");
    // A directory text of no or one character counts as not set. The callback may be empty and is
    // then skipped.
    if (ctx.d.template_mode && ctx.s.station_dir.size() < 2 && make_station) make_station();
    return true;
}

void TManufacturerForm::vapchp_default(int board, int kind) {
    const size_t b = size_t(board);
    const size_t first = board == 0 ? 0 : 3;
    auto counts = [&](const char* c) {
        for (size_t k = first; k < first + 3; ++k)
            f.counts[k] = c;
    };
    // The other board's type decides the AMB step below, so pressing the buttons in a different
    // order can end in a different step.
    const std::string other = f.type[1 - b];
    if (kind == 1) {
        f.type[b] = "1";
        f.version[b] = "1.3";
        (board == 0 ? f.bits26_1 : f.bits26_2) = false;
        counts(kOlderCount);
        // For board 0 a partner of type "1" or "0" gives step 0; for board 1 the partner has to
        // read "1". In the remaining cases the step is 2, shown as 5.55.
        set_amb((board == 0 ? other == "1" || other == "0" : other == "1") ? 0 : 2);
    } else if (kind == 0) {
        f.type[b] = "0";
        f.version[b] = "0.0";
        (board == 0 ? f.bits26_1 : f.bits26_2) = false;
        counts("0");
        // Zero passes validate() here because the type is "0" as well.
        f.serial[b] = "0";
        set_amb(other == "1" ? 0 : 2);
    } else {
        f.type[b] = kind == 2 ? "2" : "3";
        // Kind 2 turns the board's 26-bit flag on and kind 3 turns it off. The serial number stays
        // as entered.
        f.version[b] = "1.0";
        (board == 0 ? f.bits26_1 : f.bits26_2) = kind == 2;
        counts(kind == 2 ? "5608000" : "5616000");
        set_amb(2);
    }
}

void TManufacturerForm::channels_default(int board, int kind) {
    const size_t b = size_t(board);
    f.type[b] = std::to_string(kind);
    f.version[b] = kind == 0 ? "0.0" : "1.0";
    (board == 0 ? f.vco1 : f.vco2) = "0";
    f.serial[b] = "0";
    // Board 0 owns entries 0 to 5 and board 1 entries 6 to 11.
    for (size_t k = 0; k < 6; ++k)
        f.dacs[6 * b + k] = "2048";
}

void TManufacturerForm::set_to_defaults(const TDeviceContext& ctx) {
    f.clock_model = "1";
    f.system_model = ctx.d.newer_model ? "615" : "610";
    f.cal_offset = "0";
    auto plain = [](const std::string& t) { return t == "1" || t == "0"; };
    // Step 0 needs both boards to read "0" or "1"; a single "2" or "3" gives step 2. The board
    // fields themselves are not reset.
    set_amb(plain(f.type[0]) && plain(f.type[1]) ? 0 : 2);
    f.clear_counters = f.reset_born = false;
}

void TManufacturerForm::packet_memory_button(const TDeviceContext& ctx) {
    f.packet_memory = std::to_string(ctx.d.newer_model ? kNewerPacketMemory : k32MbPacketMemory);
}

void TManufacturerForm::calculate_vco(const TDeviceContext& ctx) {
    const float best = load_be_float(ctx.s.pll_status.data() + 12);
    // The offset comes from the working copy, not from the edit, so pressing the button twice
    // gives the same result instead of adding up.
    const float offset = float(int16_t(be16(ctx.d.manufacturer_area.edited.data() + kVcoOffset)));
    const float v = best * 2.44140625f + offset;
    // A best value of 100 with offset 10 gives 254.14 and so "254". A NaN or infinity cannot be
    // rounded and leaves the edit alone. The result is not limited here; validate() refuses it
    // outside the signed 16-bit range.
    f.vco_offset = std::isfinite(v) ? std::to_string(std::lround(v)) : f.vco_offset;
}

std::string validate_new_unit(const TNewUnitFields& n) {
    int64_t v;
    // A tag of 0 passes here, while validate() refuses it when the form is applied.
    if (!s32_field(n.property_tag, v)) return "Bad Property Tag, Cancelled";
    return "";
}

bool new_unit_32mb_visible(const TDeviceContext& ctx) {
    return !(ctx.d.newer_model || ctx.s.fixed_values[32] < 7);
}

std::string station_id_of_tag(int32_t tag) {
    // 1234567 gives "12345" and 42 gives "0042". Tags that share their first five digits therefore
    // share a station id.
    std::string id = std::to_string(tag).substr(0, 5);
    if (id.size() < 4) id.insert(0, 4 - id.size(), '0');
    return id;
}

void new_unit_defaults(TDeviceContext& ctx, const TNewUnitFields& n,
                       const std::function<void()>& station_changed) {
    // Expects a tag that validate_new_unit() has accepted. The digest, born time, calibrator
    // offset, VCO values and maximum seconds are not written and keep what the working copy held.
    uint8_t* w = ctx.d.manufacturer_area.edited.data();
    auto board = [&](int b, uint16_t type, uint8_t major, uint8_t minor) {
        put_be16(w + (b ? kType2 : kType1), type);
        w[b ? kVersion2 : kVersion1] = major;
        w[(b ? kVersion2 : kVersion1) + 1] = minor;
    };
    // On the older model the zero serials make validate() refuse the form until a number is
    // entered for each board present.
    put_be32(w + kSerial1, 0);
    put_be32(w + kSerial2, 0);
    if (ctx.d.newer_model) {
        board(0, 2, 1, 0);
        if (n.six_channels)
            board(1, 2, 1, 0);
        else
            board(1, 0, 0, 0);
        for (size_t k = 0; k < 12; ++k)
            put_be16(w + kCalib + 2 * k, 2048);
        put_be16(w + kSystemModel, 615);
        put_be32(w + kPacketMemory, uint32_t(kNewerPacketMemory));
    } else {
        board(0, 1, 1, 3);
        for (size_t k = 0; k < 3; ++k)
            put_be32(w + kCalib + 4 * k, 8380220);
        if (n.six_channels)
            board(1, 1, 1, 3);
        else
            board(1, 0, 0, 0);
        // Without a second board the counts of channels 4-6 are zeroed, so no earlier values
        // remain under type 0.
        for (size_t k = 3; k < 6; ++k)
            put_be32(w + kCalib + 4 * k, n.six_channels ? 8380220 : 0);
        put_be16(w + kSystemModel, 610);
        // The tick counts only while its box is offered; a hidden box that is still ticked gives 8
        // MB.
        put_be32(w + kPacketMemory,
                 uint32_t(n.memory_32mb && n.memory_32mb_visible ? k32MbPacketMemory
                                                                 : k8MbPacketMemory));
    }
    w[kAmbStep] = 0;
    w[kFlags] = 0;
    put_be16(w + kClockModel, n.motorola_gps ? 1 : 0);
    const int32_t tag = int32_t(value_of(n.property_tag));
    put_be32(w + kPropertyTag, uint32_t(tag));
    const std::string id = station_id_of_tag(tag);
    if (id != ctx.s.station_id) {
        // The station directory is forgotten, not emptied on disk.
        ctx.s.station_dir.clear();
        // The new id is set before the callback runs, so the callback sees it together with the
        // cleared directory.
        ctx.s.station_id = id;
        if (station_changed) station_changed();
    }
}
