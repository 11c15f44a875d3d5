/*
 * Moves the GPS and PLL record between its big-endian working copy and the dialog's controls.
 * Opening takes a fresh working copy from the received record, and fill derives the fields and the
 * visible groups from it; each mode button writes a new mode word and runs fill again. Other edits
 * live only in the fields until ok validates them, writes them back and queues the record. The
 * text shown for each real is remembered, so that an untouched one keeps its exact bits.
 */
#include "brannox/devicedlg/gpscfgform.h"

#include <charconv>
#include <cmath>

#include "common/byteorder.h"
#include "common/textutil.h"
#include "common/v610cmds.h"

namespace gpscfg {

// 59 gives "59min", 60 gives "1.00hr" and 100 gives "1.67hr"; only the label is rounded, not the
// minutes behind it.
std::string format_cycle_minutes(int minutes) {
    if (minutes < 60) return std::to_string(minutes) + "min";
    // Whole minutes over 60 have at most two decimals' worth of rounding.
    return format_real(float(minutes) / 60.0f, 2) + "hr";
}

std::string format_hour(int hour) {
    return std::to_string(hour) + ":00";
}

// The largest single has 39 digits before the point, so 64 characters hold it with its sign, the
// point and the five decimals at most that this dialog asks for.
std::string format_real(float v, int decimals) {
    char b[64];
    // to_chars is the same in every locale, unlike printf once the window
    // toolkit has set the user's.
    const auto r = std::to_chars(b, b + sizeof b, double(v), std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return std::isnan(v) ? "nan" : (v < 0 ? "-inf" : "inf");
    return std::string(b, r.ptr);
}

// from_chars takes a leading minus but no plus, so one plus is stripped first. It must use up the
// whole text, which refuses "1.5x". It also reads "inf" and "nan", and 1e39 fits a double but not
// a single; the finite tests refuse these. On failure v is left as it was.
bool parse_real(const std::string& text, float& v) {
    std::string_view t = textutil::trim_view(text);
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    if (t.empty() || t[0] == '+') return false;
    double d = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), d);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return false;
    const float f = float(d);
    if (!std::isfinite(d) || !std::isfinite(f)) return false;
    v = f;
    return true;
}

} // namespace gpscfg

namespace {

using namespace gpscfg;

// The index is shared by these tables, f.reals and the record, where real i lies at kFloats + 4 *
// i; a change of order must be made in all of them.
constexpr int kDecimals[kFloatCount] = {2, 5, 5, 3, 3, 3, 3, 3};
constexpr const char* kRealNames[kFloatCount] = {"PFRAC",       "VCO Slope",  "VCO Intercept",
                                                 "MAX IKM RMS", "IKM Weight", "KM Weight",
                                                 "Best Weight", "KM Delta"};
constexpr const char* kDefaultsNewer[kFloatCount] = {"2400.00", "-0.01000", "7.00000", "0.250",
                                                     "0.250",   "0.120",    "0.050",   "6000.000"};
constexpr const char* kDefaultsOlder[kFloatCount] = {"150.0", "-0.0175", "7.11", "0.25",
                                                     "0.25",  "0.12",    "0.1",  "600.0"};

} // namespace

bool TGpsConfigForm::timing_source_unit(const TDeviceContext& ctx) const {
    return (fixed_values_flags(ctx.s) & kTimingSource) != 0;
}

// RS-422 is tested first because its word carries the export bit as well. With "None" disabled, a
// word without either bit shows as RS-232.
void TGpsConfigForm::set_import_export(uint16_t word, bool none_disabled) {
    v.ie_none_enabled = !none_disabled;
    if (word & kRs422)
        f.ie = 2;
    else if (none_disabled || (word & kExport))
        f.ie = 1;
    else
        f.ie = 0;
}

// External and seascan pass false: RS-232 is then implied and its bit left out, and
// set_import_export reads the bare word back as RS-232.
uint16_t TGpsConfigForm::import_export_bits(bool allow_rs232) const {
    if (f.ie == 2) return kExport | kRs422;
    if (f.ie == 1 && allow_rs232) return kExport;
    return 0;
}

uint16_t TGpsConfigForm::dgps_bits() const {
    return f.dgps == 2 ? kNetDgps : f.dgps == 1 ? kSerialDgps : 0;
}

// Adding works like or-ing here, since the mode fills the low three bits and the options start at
// 0x08: seascan with RS-422 is 2 + 0x18 = 0x1a.
uint16_t TGpsConfigForm::timing_mode_word() const {
    switch (f.timing) {
    case internal:
        return uint16_t(import_export_bits(true) | dgps_bits());
    case external:
        return uint16_t(external + import_export_bits(false));
    case seascan:
        return uint16_t(seascan + import_export_bits(false));
    default:
        return uint16_t(use_internal + import_export_bits(true));
    }
}

// Sets the controls from the working copy, but also writes to it: the power mode is zeroed when
// the mode has no power cycling. The expert flag is not touched, so it survives every reload.
void TGpsConfigForm::fill(const TDeviceContext& ctx) {
    auto& w = ctx.d.gps_parameters.edited;
    const uint16_t word = be16(&w[kMode]);
    const bool newer = ctx.d.newer_model;
    bool cycling = false;
    // The Timing Mode group shows wherever one of its buttons is what the
    // word says; it is hidden only where the Part's units have no choice.
    switch (word & kModeMask) {
    case internal:
        if (timing_source_unit(ctx)) {
            v.timing_source = true;
            v.timing_mode = false;
            f.source = 0;
        } else {
            v.timing_source = false;
            v.timing_mode = !newer;
        }
        v.import_export = v.dgps = !newer;
        v.power_cycling = cycling = true;
        f.timing = internal;
        set_import_export(word, false);
        // Serial wins if both bits are set, so a word with 0x60 shows as "Serial" and dgps_bits
        // then gives 0x20.
        f.dgps = (word & kSerialDgps) ? 1 : (word & kNetDgps) ? 2 : 0;
        break;
    case external:
    case seascan:
    case use_internal:
        v.timing_source = false;
        v.dgps = false;
        v.import_export = true;
        v.timing_mode = true;
        v.power_cycling = cycling = (word & kModeMask) == external;
        f.timing = word & kModeMask;
        set_import_export(word, true);
        break;
    case network:
        v.import_export = v.dgps = v.power_cycling = v.timing_mode = false;
        v.timing_source = true;
        f.source = network;
        break;
    default:
        break;
    }
    v.temp_comp = !newer;
    // Only internal and external timing cycle the power. Going to seascan and back to internal
    // therefore shows power mode 0, not the earlier one.
    if (!cycling) put_be16(&w[kPowerMode], 0);
    const int power = be16(&w[kPowerMode]);
    f.power = power <= 3 ? power : -1;
    f.off = be16(&w[kOffTime]);
    f.sync = be16(&w[kResync]);
    f.max = be16(&w[kMaxOn]);
    f.interval = std::to_string(be16(&w[kInterval]));
    f.usec = std::to_string(be16(&w[kLockUsec]));
    for (int i = 0; i < kFloatCount; ++i)
        f.reals[size_t(i)] = format_real(load_be_float(&w[kFloats + 4 * size_t(i)]), kDecimals[i]);
    shown_reals_ = f.reals;
    const uint16_t pll = be16(&w[kPllFlags]);
    f.pll = pll & kEnabPll;
    f.lock2d = pll & kLock2d;
    f.temp = pll & kVcoTemp;
}

void TGpsConfigForm::open(TDeviceContext& ctx) {
    cancel_visible = !ctx.d.template_mode;
    ctx.d.gps_parameters.edited = ctx.d.gps_parameters.received;
    // Nothing carries over from the last opening: a selection left in a
    // group this record hides would otherwise decide the mode word.
    f = TGpsFields{};
    // This reset has to come before fill, which sets only some of the flags in certain modes, and
    // before the expert flag is set below.
    v = TGpsVisibility{};
    fill(ctx);
    v.expert = ctx.s.expert_mode;
    caption = ctx.s.station_id + (ctx.s.expert_mode ? " GPS & PLL Configuration"
                                                    : " GPS Configuration partially Read Only");
}

// Sliders moved, or defaults loaded, since the last reload are lost here too, because only ok
// writes them into the working copy.
void TGpsConfigForm::set_mode(TDeviceContext& ctx, uint16_t word) {
    put_be16(&ctx.d.gps_parameters.edited[kMode], word);
    fill(ctx);
}

// The word is built from the current selections before fill reloads them. External timing leaves
// f.dgps alone, so a "Serial" choice made earlier comes back with internal timing.
void TGpsConfigForm::click_internal(TDeviceContext& ctx) {
    set_mode(ctx, uint16_t(import_export_bits(true) | dgps_bits()));
}
void TGpsConfigForm::click_external(TDeviceContext& ctx) {
    set_mode(ctx, uint16_t(external + import_export_bits(false)));
}
void TGpsConfigForm::click_seascan(TDeviceContext& ctx) {
    set_mode(ctx, uint16_t(seascan + import_export_bits(false)));
}
void TGpsConfigForm::click_use(TDeviceContext& ctx) {
    set_mode(ctx, uint16_t(use_internal + import_export_bits(true)));
}
// The "Timing Source" buttons write the bare mode, which clears the export and DGPS bits.
void TGpsConfigForm::click_internal2(TDeviceContext& ctx) {
    set_mode(ctx, internal);
}
void TGpsConfigForm::click_network(TDeviceContext& ctx) {
    set_mode(ctx, network);
}

// Changes the fields only; nothing reaches the record before ok. Outside expert mode just the
// three sliders are set, to 3 hours off, 0:00 and 2 hours at most.
void TGpsConfigForm::defaults(const TDeviceContext& ctx) {
    f.off = 180;
    f.sync = 0;
    f.max = 120;
    if (!ctx.s.expert_mode) return;
    f.interval = "10";
    f.usec = "5";
    const auto& table = ctx.d.newer_model ? kDefaultsNewer : kDefaultsOlder;
    for (int i = 0; i < kFloatCount; ++i)
        f.reals[size_t(i)] = table[i];
    f.pll = true;
    f.lock2d = true;
    f.temp = false;
}

std::string TGpsConfigForm::validate() const {
    int64_t n;
    if (!field16(f.interval, n)) return "Interval not Valid, Cancelled";
    if (!field16(f.usec, n)) return "Max. Lock Error not Valid, Cancelled";
    for (int i = 0; i < kFloatCount; ++i) {
        float r;
        // An untouched real is not parsed: a received NaN shows as "nan", which parse_real
        // refuses, and would otherwise block OK.
        if (f.reals[size_t(i)] == shown_reals_[size_t(i)]) continue;
        if (!parse_real(f.reals[size_t(i)], r))
            return std::string(kRealNames[i]) + " not Valid, Cancelled";
    }
    return "";
}

bool TGpsConfigForm::ok(TDeviceContext& ctx) {
    const std::string bad = validate();
    if (!bad.empty()) {
        ctx.notify.error(bad);
        return false;
    }
    auto& w = ctx.d.gps_parameters.edited;
    uint16_t word;
    if (timing_source_unit(ctx))
        word = f.source == network ? network : internal;
    else if (v.timing_source && f.source == network)
        // Network timing shows no Timing Mode button: it stays network timing.
        word = network;
    else
        word = timing_mode_word();
    put_be16(&w[kMode], word);
    // A received power mode without a button stays as it came.
    if (f.power >= 0) put_be16(&w[kPowerMode], uint16_t(f.power));
    put_be16(&w[kOffTime], uint16_t(f.off));
    put_be16(&w[kResync], uint16_t(f.sync));
    put_be16(&w[kMaxOn], uint16_t(f.max));
    int64_t n = 0;
    // The results of these conversions go unchecked because validate has already accepted the same
    // texts.
    textutil::parse_integer(f.interval, n);
    put_be16(&w[kInterval], uint16_t(n));
    textutil::parse_integer(f.usec, n);
    put_be16(&w[kLockUsec], uint16_t(n));
    for (int i = 0; i < kFloatCount; ++i) {
        float r;
        // An edit left as shown keeps the received bits: the text has fewer
        // digits than the single.
        if (f.reals[size_t(i)] == shown_reals_[size_t(i)]) continue;
        parse_real(f.reals[size_t(i)], r);
        store_be_float(&w[kFloats + 4 * size_t(i)], r);
    }
    put_be16(&w[kPllFlags],
             uint16_t((f.pll ? kEnabPll : 0) | (f.lock2d ? kLock2d : 0) | (f.temp ? kVcoTemp : 0)));
    put_be32(&w[kZero1], 0);
    put_be32(&w[kZero2], 0);
    put_be32(&w[kZero3], 0);
    // In the template mode the edits stay in the working copy and nothing is queued, yet the
    // dialog still closes as accepted.
    if (!ctx.d.template_mode)
        send_record(ctx, code_byte(TCommandCode::set_gps_parameters), 0, w.data(), w.size(),
                    "GPS Configuration", uint16_t(rec::kGpsParameters));
    return true;
}
