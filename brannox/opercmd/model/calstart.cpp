/*
 * Turns the calibration controls into the 36-byte start record and queues it. open() sets the
 * flags for the model and mode and forces a proposed start; choose() and the range functions keep
 * duration and frequency within what the waveform takes, and the text functions render the slider
 * positions. apply() turns the shown local start into UTC, has body() pack the record big-endian
 * into the device block and sends it from there. open() has to run first, because the ranges and
 * the sine divider depend on the flags it sets.
 */
#include "brannox/opercmd/model/calstart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "brannox/opercmd/model/opercmds.h"
#include "common/byteorder.h"
#include "common/v610cmds.h"

namespace calstart {
namespace {

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

std::string fmt(const char* f, double v) {
    char t[32];
    std::snprintf(t, sizeof t, f, v);
    return t;
}

} // namespace

double local_datalogger_time(const TSessionGlobals& s, int32_t tz_offset) {
    return datalogger_time(s) + tz_offset;
}

bool special_inputs_selected(const TSessionGlobals& s) {
    return (be16(s.global_programming_received.data() + 12) & 0x3F) != 0;
}

// Both cases of "n" are replaced, so "hh:nn:ss" becomes "hh:mm:ss"; other characters pass through.
std::string picker_format(const std::string& timeformat) {
    std::string f = timeformat;
    for (char& c : f)
        if (c == 'n' || c == 'N') c = 'm';
    return f;
}

std::string TCalibrationForm::open(const TSessionGlobals& s, const TDeviceGlobals& d,
                                   int32_t tz_offset) {
    newer_model = d.newer_model;
    // Refused before the remaining fields are touched, so a form that may not open keeps its
    // earlier start and caption.
    if (!newer_model && special_inputs_selected(s))
        return "Calibration not allowed when special inputs are selected";
    timing_test_visible = newer_model && s.expert_mode;
    wide_telegraph = s.expert_mode || s.factory_mode;
    // A timing test kept from an earlier showing falls back to sine once it is no longer offered.
    // This comes before the clamp because frequency_range() depends on the waveform.
    if (waveform == Waveform::timing_test && !timing_test_visible) waveform = Waveform::sine;
    const TRange f = frequency_range();
    frequency = std::clamp(frequency, f.lo, f.hi);
    caption = s.station_id + " Start Calibration";
    round_start(local_datalogger_time(s, tz_offset), true);
    return {};
}

// The numbers are clamped but not converted between units: a step of 60 seconds becomes 60 minutes
// of sine, and 14400 seconds becomes 240 minutes. For a step the frequency field carries the
// polarity, 1 positive and 2 negative.
void TCalibrationForm::choose(Waveform w) {
    waveform = w;
    if (w == Waveform::step)
        frequency = 1;
    else
        duration = std::min(duration, 240);
    const TRange d = duration_range(), f = frequency_range();
    duration = std::clamp(duration, d.lo, d.hi);
    frequency = std::clamp(frequency, f.lo, f.hi);
}

TRange TCalibrationForm::duration_range() const {
    return waveform == Waveform::step ? TRange{1, 14400} : TRange{1, 240};
}

TRange TCalibrationForm::frequency_range() const {
    switch (waveform) {
    case Waveform::sine:
        return {newer_model ? -18 : 1, 200};
    case Waveform::step:
        return {1, 2};
    case Waveform::random_telegraph:
        return {1, wide_telegraph ? 255 : 100};
    default:
        return {1, 100};
    }
}

std::string TCalibrationForm::duration_caption() const {
    return waveform == Waveform::step ? "Duration in Seconds" : "Duration in Minutes";
}

std::string TCalibrationForm::frequency_caption() const {
    switch (waveform) {
    case Waveform::sine:
        return "Sine Freq.";
    case Waveform::step:
        return "Step Polarity";
    default:
        return "Random Freq.";
    }
}

std::string TCalibrationForm::frequency_text() const {
    switch (waveform) {
    case Waveform::sine:
        // Positions from 0 downwards count up from 2: 0 shows 2.00 and -18 shows 20.00. Positive
        // positions are divisors, so 4 shows 0.2500. Above 25 a fifth decimal keeps neighbours
        // apart: 199 and 200 would both read 0.0050 with four.
        if (frequency <= 0) return fmt("%.2f", std::abs(frequency) + 2);
        return fmt(frequency > 25 ? "%.5f" : "%.4f", 1.0 / frequency);
    case Waveform::step:
        return frequency > 1 ? "Negative" : "Positive";
    default:
        // Position 1 shows 125.000 and 100 shows 1.250; the lower bound of 1 keeps the division
        // away from zero.
        return fmt("%.3f", 125.0 / std::max(frequency, 1));
    }
}

// Each step halves the 5 V level and adds 6 dB: 0 gives -6dB and 5.000V, 2 gives -18dB and 1.250V.
// The plus-minus sign is a single byte, not UTF-8.
std::string TCalibrationForm::amplitude_text() const {
    return "-" + std::to_string(6 * amplitude + 6) + "dB (\xB1" +
           fmt("%.3f", 5 * std::pow(0.5, amplitude)) + "V)";
}

bool TCalibrationForm::round_start(double datalogger_local, bool force) {
    // The settling time is added before rounding up to a whole minute. With the clock at 1000 and
    // 1 minute of settling, 1060 becomes 1080; a sum already on a minute stays.
    int64_t t = int64_t(std::llround(datalogger_local)) + int64_t(settling) * 60;
    t = (t + 59) / 60 * 60;
    // A shown start at or after the earliest one stands, so a later time picked by the operator is
    // not pulled back.
    if (!force && shown_start() >= t) return false;
    start_day = t / 86400;
    picker_seconds = int32_t(t % 86400);
    return true;
}

std::array<uint8_t, kBodySize> TCalibrationForm::body(const TSessionGlobals& s,
                                                      uint32_t start_utc) const {
    std::array<uint8_t, kBodySize> b{};
    b[0] = uint8_t(start_utc >> 24);
    b[1] = uint8_t(start_utc >> 16);
    b[2] = uint8_t(start_utc >> 8);
    b[3] = uint8_t(start_utc);
    uint16_t wave = 0;
    switch (waveform) {
    case Waveform::sine:
        wave = 0;
        break;
    case Waveform::red_noise:
        wave = 1;
        break;
    case Waveform::white_noise:
        wave = 2;
        break;
    case Waveform::step:
        // Bit 0x40 on top of the step code 3 marks negative polarity.
        wave = frequency > 1 ? 0x0043 : 3;
        break;
    case Waveform::random_telegraph:
        wave = 4;
        break;
    case Waveform::timing_test:
        wave = 7;
        break;
    }
    put16(&b[4], wave);
    put16(&b[6], uint16_t(std::clamp(amplitude, 0, 6)));
    uint16_t divider = 0;
    if (waveform == Waveform::step) {
        put16(&b[8], uint16_t(std::clamp(duration, 1, 14400)));
        divider = 1;
    } else {
        // Both branches store seconds; 240 minutes give 14400, the same ceiling as a step.
        put16(&b[8], uint16_t(std::clamp(duration, 1, 240) * 60));
        if (waveform == Waveform::sine && newer_model && frequency <= 0)
            divider = uint16_t(0x8000 + std::abs(frequency) + 2);
        else
            divider = uint16_t(frequency);
    }
    put16(&b[10], uint16_t(std::clamp(settling, 0, 100) * 60));
    uint16_t cal = 0, mon = 0;
    for (size_t i = 0; i < 6; ++i) {
        if (calibrate[i]) cal |= uint16_t(1u << i);
        if (monitor[i]) mon |= uint16_t(1u << i);
    }
    // Clearing the mask before the lines are worked out also leaves both sensors' calibration
    // enables at rest.
    if (waveform == Waveform::timing_test) cal = 0;
    put16(&b[12], cal);
    put16(&b[14], uint16_t(std::clamp(trailer, 0, 100) * 60));
    // The lines rest at their inactive levels except the calibration enables
    // of the sensor whose channels are calibrated.
    const bool sensor_a = (cal & 0x07) != 0, sensor_b = (cal & 0x38) != 0;
    uint16_t lines = 0;
    const auto sl = opercmd::sensor_lines(s);
    for (size_t i = 0; i < 8; ++i) {
        const int f = sl[i].function;
        bool bit = opercmd::resting_level(sl[i]);
        // An assigned line rests opposite to `high`, so taking `high` drives it active: functions
        // 1 and 3 for channel bits 0-2, 4 and 6 for bits 3-5.
        if ((sensor_a && (f == 1 || f == 3)) || (sensor_b && (f == 4 || f == 6))) bit = sl[i].high;
        if (bit) lines |= uint16_t(1u << i);
    }
    put16(&b[16], lines);
    put16(&b[18], mon);
    put16(&b[20], divider);
    put16(&b[22], 0);
    const char* coupling = capacitive ? "CAPACITIVE  " : "RESISTIVE   ";
    // Both texts are padded to 12 characters and fill bytes 24 to 35 exactly; the terminator is
    // not copied.
    std::memcpy(&b[24], coupling, 12);
    return b;
}

bool TCalibrationForm::apply(TDeviceContext& ctx, int32_t tz_offset) {
    const int64_t start = shown_start() - tz_offset;
    // The record holds the start as 32-bit unsigned seconds, so a value that is negative after
    // taking off the offset, or too large, is refused before the cast could wrap it. The minute
    // test applies to the UTC value.
    if (start % 60 != 0 || start < 0 || start > int64_t(UINT32_MAX)) {
        ctx.notify.error("Calibrations must start at the beginning of a minute, Cancelled");
        return false;
    }
    ctx.d.calibration_start = body(ctx.s, uint32_t(start));
    return send_record(ctx, code_byte(TCommandCode::start_calibration), 0,
                       ctx.d.calibration_start.data(), kBodySize, "Calibration Start");
}

} // namespace calstart
