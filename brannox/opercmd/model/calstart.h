// The calibration start: the 36-byte start record of command 35 from the
// dialog's controls, the control-line levels during the calibration, and the
// proposed start that never lies in the datalogger's past. Times are whole
// seconds since 2000-01-01 in the datalogger's local clock (its UTC time plus
// the token set's time-zone offset) unless named UTC.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "brannox/devicedlg/devicedlg.h"

namespace calstart {

constexpr size_t kBodySize = 36;

enum class Waveform { sine, red_noise, white_noise, step, random_telegraph, timing_test };

struct TRange {
    int lo = 1, hi = 240;
};

struct TCalibrationForm {
    Waveform waveform = Waveform::sine;
    int amplitude = 0; // 0..6
    int duration = 1;  // minutes; seconds for a step
    int settling = 1;  // minutes 0..100
    int trailer = 1;   // minutes 0..100
    int frequency = 1; // the frequency slider's position
    std::array<bool, 6> calibrate{}, monitor{};
    bool capacitive = false;
    // The remembered start's date (days since 2000) and the picker's time of day.
    int64_t start_day = 0;
    int32_t picker_seconds = 0;

    bool newer_model = false;
    bool timing_test_visible = false;
    bool wide_telegraph = false; // expert or factory mode: Random Telegraph to 255
    std::string caption;

    // Every showing: the model's limits, the caption, the start forced.
    // Returns the refusal message when the dialog may not open.
    std::string open(const TSessionGlobals& s, const TDeviceGlobals& d, int32_t tz_offset);
    // Choosing a waveform: the ranges follow; the duration clamps to 240
    // when leaving Step, the polarity starts at Positive.
    void choose(Waveform w);
    TRange duration_range() const;
    TRange frequency_range() const;
    std::string duration_caption() const;
    std::string frequency_caption() const;
    std::string frequency_text() const;
    std::string amplitude_text() const;
    // Moves the proposed start to the earliest allowed one; without force
    // only when the shown start has fallen behind it. True when it moved.
    bool round_start(double datalogger_local, bool force);
    int64_t shown_start() const { return start_day * 86400 + picker_seconds; }

    // The start record of these controls, start `start_utc`.
    std::array<uint8_t, kBodySize> body(const TSessionGlobals& s, uint32_t start_utc) const;
    // "Apply": the whole-minute check, then the record into the device block
    // and 35 queued.
    bool apply(TDeviceContext& ctx, int32_t tz_offset);
};

// The datalogger's time with the time-zone offset, as the start is proposed in.
double local_datalogger_time(const TSessionGlobals& s, int32_t tz_offset);

// The special inputs (bits 0-5 of the global programming's word at 12)
// forbid a calibration on the older model.
bool special_inputs_selected(const TSessionGlobals& s);

// The picker's display format: the program's time format with minutes as "m".
std::string picker_format(const std::string& timeformat);

} // namespace calstart
