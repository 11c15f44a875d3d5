/*
 * Moves the operating limits between the device record and a set of slider positions. Opening
 * copies the received record over the working copy, scales and clamps the values into the fields
 * and warns about some that are too low. The labels read those fields, and accepting writes them
 * back, then queues the record unless a template is being edited. Opening has to come first, as it
 * also sets the main-current range that the defaults depend on.
 */
#include "brannox/devicedlg/slaveform.h"

#include <algorithm>
#include <cstdio>

#include "brannox/devicedlg/gprogform.h"
#include "common/byteorder.h"
#include "common/v610cmds.h"
#include "platform/msgbox.h"

namespace {

struct TRange {
    int lo, hi;
};
constexpr TRange kMinOff{1, 6500}, kMinV{60, 255}, kMaxA{5, 128}, kMinT{-60, 0}, kMaxT{50, 85},
    kTHyst{1, 20}, kVHyst{5, 20};

int clamp(int v, TRange r) {
    return std::clamp(v, r.lo, r.hi);
}

void warn(const char* text) {
    platform::message_box(text, platform::MsgKind::warning);
}

} // namespace

// 13 steps make 195 hundredths, shown as "1.95V"; the %02d keeps the zero in "9.00V" for 60 steps.
std::string volt_steps_label(int steps) {
    // Whole hundredths: 0.15 V is 15 of them, so no rounding is involved.
    const int h = steps * 15;
    char b[32];
    std::snprintf(b, sizeof b, "%d.%02dV", h / 100, h % 100);
    return b;
}

void TOperatingLimitsForm::open(TDeviceContext& ctx) {
    limit_on = true;
    cancel_visible = !ctx.d.template_mode;
    read_only = !ctx.s.expert_mode;
    auto& w = ctx.d.operating_limits.edited;
    w = ctx.d.operating_limits.received;
    // Stored in seconds, shown in tens: 65 becomes 6 and goes back as 60.
    f.minoff = clamp(be16(&w[slave::kMinOff]) / 10, kMinOff);
    const int min_ps = be16(&w[slave::kMinPs]);
    f.minv = clamp(min_ps, kMinV);
    // Tests the raw value, since the clamped one can't be below 60 steps (9.0 V).
    if (min_ps < kMinV.lo) warn(slave::kLowVoltage);
    // Signed in the record: 0xFFE4 is -28. The slider reaches -60, so a value such as -50 is kept
    // and still warned about.
    const int min_temp = int16_t(be16(&w[slave::kMinTemp]));
    f.mint = clamp(min_temp, kMinT);
    if (min_temp < -40) warn(slave::kLowTemperature);
    f.maxt = clamp(int16_t(be16(&w[slave::kMaxTemp])), kMaxT);
    f.maxa = clamp(be16(&w[slave::kMaxAnt]), kMaxA);
    f.thyst = clamp(be16(&w[slave::kTempHyst]), kTHyst);
    f.vhyst = clamp(be16(&w[slave::kVoltHyst]), kVHyst);
    // No slider shows this word; it follows the global programming record and goes out with the
    // limits.
    put_be16(&w[slave::kDefVco], be16(&ctx.d.global_programming.received[gp::kInitialVco]));

    const bool high_current = fixed_values_flags(ctx.s) & slave::kHighCurrent;
    maxm_min = high_current ? 250 : 125;
    maxm_max = high_current ? 350 : 250;
    const int max_main = be16(&w[slave::kMaxMain]);
    limit_on = max_main != 0;
    const auto& manuf = ctx.d.manufacturer_area.received;
    const bool hr_board = be16(&manuf[slave::kBoardType1]) == slave::kHrBoard ||
                          be16(&manuf[slave::kBoardType2]) == slave::kHrBoard;
    // Zero is left out because it means the limit is off, not a low current.
    if (!ctx.d.newer_model && max_main >= 1 && max_main <= 249 && hr_board) {
        warn(slave::kLowCurrent);
        f.maxm = std::clamp(250, maxm_min, maxm_max);
    } else {
        f.maxm = std::clamp(max_main, maxm_min, maxm_max);
    }
    caption = ctx.s.station_id + " Operational Limits" + (read_only ? " - Read Only" : "");
}

void TOperatingLimitsForm::defaults() {
    f.minoff = 6;
    f.minv = 60;
    f.mint = -28;
    f.maxt = 55;
    f.maxa = 34;
    f.thyst = 5;
    f.vhyst = 13;
    // The upper bound of 350 tells that open found the high-current board, so its default is 320
    // rather than 250.
    f.maxm = maxm_max == 350 ? 320 : 250;
}

std::string TOperatingLimitsForm::main_label() const {
    return limit_on ? std::to_string(f.maxm) + "ma" : "Off";
}
std::string TOperatingLimitsForm::minoff_label() const {
    return std::to_string(f.minoff * 10) + "Sec";
}
std::string TOperatingLimitsForm::minv_label() const {
    return volt_steps_label(f.minv);
}
std::string TOperatingLimitsForm::maxa_label() const {
    return std::to_string(f.maxa) + "ma";
}
std::string TOperatingLimitsForm::mint_label() const {
    return std::to_string(f.mint) + "C";
}
std::string TOperatingLimitsForm::maxt_label() const {
    return std::to_string(f.maxt) + "C";
}
std::string TOperatingLimitsForm::thyst_label() const {
    return std::to_string(f.thyst) + "C";
}
std::string TOperatingLimitsForm::vhyst_label() const {
    return volt_steps_label(f.vhyst);
}

void TOperatingLimitsForm::ok(TDeviceContext& ctx) {
    // The record is only shown outside expert mode: its OK is no change.
    if (read_only) return;
    auto& w = ctx.d.operating_limits.edited;
    put_be16(&w[slave::kMinOff], uint16_t(f.minoff * 10));
    put_be16(&w[slave::kMinPs], uint16_t(f.minv));
    put_be16(&w[slave::kMinTemp], uint16_t(int16_t(f.mint)));
    put_be16(&w[slave::kMaxTemp], uint16_t(int16_t(f.maxt)));
    put_be16(&w[slave::kMaxAnt], uint16_t(f.maxa));
    put_be16(&w[slave::kTempHyst], uint16_t(f.thyst));
    put_be16(&w[slave::kVoltHyst], uint16_t(f.vhyst));
    // Zero stores "off"; the next open then clears limit_on and puts the slider at its lower
    // bound.
    put_be16(&w[slave::kMaxMain], uint16_t(limit_on ? f.maxm : 0));
    if (!ctx.d.template_mode)
        send_record(ctx, code_byte(TCommandCode::set_operating_limits), 0, w.data(), w.size(),
                    "Operational Limits");
}
