// The sensor control record (32 bytes, 47 -> 175 reads, 46 sets): one word
// per control line, its function in bits 0-7 and bit 8 set for a line active
// at 5 V. A change of the assignment also changes the global programming
// record's sensor map, which is sent after it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "brannox/devicedlg/devicedlg.h"

namespace sens {
constexpr int kLines = 8;
constexpr int kFunctions = 17; // 0 "Idle" .. 16 "Sensor B Deploy/Remove"
constexpr uint32_t kHigh = 0x100;
// Function numbers the presets and the recentering maps use; for sensor B
// add kSensorB.
constexpr int kIdle = 0, kCalibrate = 1, kCentering = 2, kLock = 7, kUnlock = 8, kDeploy = 15;
constexpr int kSensorB = 3;
constexpr int kLockB = 11, kUnlockB = 12, kDeployB = 16;
constexpr const char* kChangedWarning = "Sensor Control changes require updating Automatic "
                                        "Recenter then saving to EEPROM and re-booting V610";

// The combo item of a function number; a number without an item of its own
// is shown as "Function n".
std::string function_name(int function);
// Whether a line word leaves its line at 5 V while its function is not in
// use: "Idle" marked 5V, or any other function marked 0V (active low).
bool rests_high(uint32_t word);
// The global programming sensor map of a received record: bit n-1 for each
// line n that rests at 5 V.
uint16_t sensor_map(const uint8_t* record);
} // namespace sens

struct TSensorLine {
    int function = 0; // the combo's item, or a received number above 16
    bool high = false;
};

class TSensorControlForm {
  public:
    std::array<TSensorLine, sens::kLines> lines{};
    bool cancel_visible = true;
    std::string caption;

    // Every opening: the received record over the working copy, the lines
    // from it.
    void open(TDeviceContext& ctx);
    // The combo items of line i (0..7): the 17 functions, and "Function n"
    // after them when the line holds such a number.
    std::vector<std::string> items(int line) const;
    // Presets on the four lines of one sensor, `first` being 1 (A) or 5 (B).
    void preset_sts2(int first);
    void preset_gur(int first, bool high);
    void preset_none(int first);
    void preset_sts5(int first);
    // OK: 46 with the lines, and, when they differ from the received record,
    // 26 with the derived sensor map and the warning.
    void ok(TDeviceContext& ctx);
    // The eight words as the lines give them (bits 9-31 clear).
    std::array<uint8_t, rec::kSensorControl> image() const;

  private:
    void set(int first, const std::array<std::pair<int, bool>, 4>& four);
};
