// The operating limits record (20 bytes, 45 -> 174 reads, 44 sets): when the
// power supervisor switches the datalogger off and back on. Read-only
// outside expert mode. Unlike the other editors a stored value outside its
// slider's range goes back as the slider's bound: the opening warnings tell
// the user so.
#pragma once

#include <cstdint>
#include <string>

#include "brannox/devicedlg/devicedlg.h"

namespace slave {
constexpr size_t kMaxMain = 0, kMinOff = 2, kMinPs = 4, kMaxAnt = 6, kMinTemp = 8, kMaxTemp = 10,
                 kTempHyst = 12, kVoltHyst = 14, kDefVco = 16;
// Fixed values' hardware flag of the high-current main board.
constexpr uint16_t kHighCurrent = 0x0020;
// The older model's A/D board type word that needs 250 mA.
constexpr uint16_t kHrBoard = 2;
constexpr size_t kBoardType1 = 16, kBoardType2 = 20;
constexpr const char* kLowVoltage = "The minimum operating voltage is set too small. Save "
                                    "operating limits with valid parameters, at least 9.0V. ";
constexpr const char* kLowTemperature =
    "The minimum operating temperature is set below -40C. Operation below -40C is not "
    "recommended and may cause permanent damage. ";
constexpr const char* kLowCurrent = "The maximum operating current is set too small for a "
                                    "V610HR. Save operating limits with valid parameters, at "
                                    "least 250mA. ";
} // namespace slave

// Slider positions, each within its range.
struct TLimitsFields {
    int maxm = 250; // mA
    int minoff = 6; // tens of seconds
    int minv = 60;  // 0.15 V steps
    int maxa = 34;  // mA
    int mint = -28; // C
    int maxt = 55;  // C
    int thyst = 5;  // C
    int vhyst = 13; // 0.15 V steps
};

class TOperatingLimitsForm {
  public:
    TLimitsFields f;
    bool limit_on = true; // main-current limit
    int maxm_min = 125, maxm_max = 250;
    bool cancel_visible = true;
    bool read_only = false; // outside expert mode
    std::string caption;

    // Every opening: the received record over the working copy, the sliders
    // from it (clamped to their ranges) and the opening warnings.
    void open(TDeviceContext& ctx);
    // "Defaults": slider positions; the limit flag stays.
    void defaults();
    // The hidden 3 x 3 button.
    void toggle_limit() { limit_on = !limit_on; }
    // The main-current label: its value and "ma", or "Off".
    bool main_slider_visible() const { return limit_on; }
    std::string main_label() const;
    // OK: in expert mode the sliders into the working copy and 44 queued;
    // read-only, nothing.
    void ok(TDeviceContext& ctx);

    // The labels of the other sliders.
    std::string minoff_label() const;
    std::string minv_label() const;
    std::string maxa_label() const;
    std::string mint_label() const;
    std::string maxt_label() const;
    std::string thyst_label() const;
    std::string vhyst_label() const;
};

// 0.15 V steps as volts with 2 decimals and "V".
std::string volt_steps_label(int steps);
