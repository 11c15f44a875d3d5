// The automatic mass recentering record (32 bytes, 88 -> 196 reads, 87
// sets): per sensor, three channel tolerances, the tries, two intervals, the
// pulse duration and the levels of the control lines during the pulse, the
// last derived from the received sensor control record, never edited.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "brannox/devicedlg/devicedlg.h"

namespace amass {
constexpr size_t kGroup = 16;
constexpr size_t kTolA = 0, kTolB = 2, kTolC = 4, kMaxTry = 6, kNormInt = 8, kSquelchInt = 10,
                 kSensorMap = 12, kDuration = 14;
// The sliders of one group in the order of the fields: three tolerances,
// tries, in-range interval, squelch interval, duration.
constexpr int kSliders = 7;
constexpr size_t kOffsets[kSliders] = {kTolA,    kTolB,       kTolC,    kMaxTry,
                                       kNormInt, kSquelchInt, kDuration};
constexpr int kMin[kSliders] = {0, 0, 0, 1, 1, 1, 1};
constexpr int kMax[kSliders] = {127, 127, 127, 100, 240, 60, 1000};
enum Slider { tol_a, tol_b, tol_c, tries, norm, squelch, duration };

// "Off" for 0, else the number.
std::string format_tolerance(int v);
// Hundredths of a second (0..65535) as seconds with 2 decimals.
std::string format_duration(int v);
// The label of slider `k` at `v`.
std::string slider_label(int k, int v);
// Group g's (0 or 1) control-line levels while its sensor is recentred,
// from a sensor control record.
uint16_t recenter_map(const uint8_t* sensor_control, int group);
} // namespace amass

class TAutoRecenterForm {
  public:
    // Slider values by group; a slider the user never moves keeps the
    // received value, also one outside its range.
    std::array<std::array<int, amass::kSliders>, 2> v{};
    bool cancel_visible = true;
    std::string caption;

    void open(TDeviceContext& ctx);
    // OK: the sliders and the derived maps into the working copy, 87 queued.
    void ok(TDeviceContext& ctx);
};
