// The operator commands' form models: each fills its controls from the
// session, checks the fields on "Apply", lays the body out in the device
// block's body area and queues the command through send_record (a command
// of the same kind still waiting is reported, not dropped). The windows in
// brannox/opercmd only show these fields.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "brannox/devicedlg/devicedlg.h"

namespace opercmd {

// Control flags of command 25.
constexpr uint16_t kSave = 0x0001, kReboot = 0x0002, kResync = 0x0004, kGpsOn = 0x0008,
                   kGpsOff = 0x0010, kColdstart = 0x0020, kProcessor1 = 0x0040,
                   kProcessor2 = 0x0080;

// ---------------------------------------------------------------- 25
struct TSystemControl {
    bool save = false, reboot = false, resync = false;
    bool power_on = false, power_off = false, coldstart = false;
    bool processor1 = false, processor2 = false;

    // The processor group: shown with an auxiliary channel processor (one
    // box, "ACP Reboot") or the environmental processor feature flag.
    bool processor_group = false;
    bool acp = false;
    std::string caption;

    enum class Box { save, reboot, resync, power_on, power_off, coldstart };
    void open(const TDeviceContext& ctx, bool reboot_preset);
    // The exclusions among the boxes as the operator checks one.
    void toggled(Box b, bool checked);
    uint16_t flags() const;
    // "Apply": asks to save first when a reboot would lose changes; queues 25.
    bool apply(TDeviceContext& ctx);
};

// ---------------------------------------------------------------- 33
struct TVcoControl {
    bool automatic = false;
    int slider = 0; // 0..4095
    std::string caption;
    void open(const TDeviceContext& ctx);
    // The label: the slider under manual control, the status's value otherwise.
    int shown_value(const TSessionGlobals& s) const;
    std::array<uint8_t, 4> body(const TSessionGlobals& s) const;
    bool apply(TDeviceContext& ctx);
};

// ---------------------------------------------------------------- 34
// Off times of the power sliders' positions 0..8, seconds.
extern const uint32_t kPowerOffSeconds[9];
extern const char* const kPowerTexts[9];

// A control line's word of the sensor control record: function and active level.
struct TLine {
    int function = 0;
    bool high = false;
};
std::array<TLine, 8> sensor_lines(const TSessionGlobals& s);
// Level bit of a line at rest: set when idle and active high, or assigned and active low.
bool resting_level(const TLine& l);

struct TPulseControl {
    std::vector<std::string> items; // functions of the assigned lines, in line order
    std::vector<int> item_function;
    std::array<int, 17> function_index{}; // list index of each function, -1 not listed
    int selected = -1;                    // list index, -1 none
    bool power_shown = false;
    int power_a = 0, power_b = 0; // 0..8
    int duration = 300;           // 1..2000, 10 ms
    bool deploy = true;           // false: Remove
    std::string caption;

    void open(const TDeviceContext& ctx);
    // The deploy/remove choice replaces the duration slider for the item
    // of function 15 or 16 (and as if the first item were chosen while none is).
    bool choice_shown() const;
    std::vector<uint8_t> body(const TSessionGlobals& s) const; // 4 or 16 bytes
    bool apply(TDeviceContext& ctx);
};
std::string duration_text(int position);

// ---------------------------------------------------------------- 32, 43
struct TStatusOutputs {
    std::array<bool, 8> bits{};
    std::string caption;
    void open(const TDeviceContext& ctx);
    bool apply(TDeviceContext& ctx);
};
struct TOptoOutputs {
    bool output1 = false, output2 = false;
    std::string caption;
    void open(const TDeviceContext& ctx);
    bool apply(TDeviceContext& ctx);
};

// ---------------------------------------------------------------- 48
constexpr size_t kUserMessageText = 79;
std::string user_message_caption(const TSessionGlobals& s);
// Nothing goes for an empty text; the sender address of the record stays.
bool send_user_message(TDeviceContext& ctx, const std::string& text);

// ---------------------------------------------------------------- 55
struct TDeviceOptions {
    std::string port;         // at most 3 characters
    std::string option = "1"; // at most 5 characters
    std::string caption;
    void open(const TDeviceContext& ctx);
    std::string validate() const;
    bool apply(TDeviceContext& ctx);
    // The four fixed buttons: device port 255 with option 0..3.
    bool send_fixed(TDeviceContext& ctx, uint16_t option);
};

// ---------------------------------------------------------------- 89
// Interface buttons' enabling from the advanced interface records' flags word at 152.
uint16_t advanced_flags(const TDeviceGlobals& d, int key);

struct TCrellPower {
    enum class Iface { serial1, serial2, ethernet };
    enum class Action { manual_on, vacuum, keep, power_off, none };
    std::array<bool, 3> enabled{};
    Iface iface = Iface::serial1;
    Action action = Action::none;
    std::string timeout = "120", lockout = "300", connection = "600";
    bool clear_errors = false;
    bool vacuum_group = false; // "If Crell is Connected to V610"
    bool chosen = false;       // the first enabled button is checked once a run
    std::string caption;

    void open(TDeviceContext& ctx);
    // Re-evaluated when the manual power-on box changes.
    void update_group(const TSessionGlobals& s);
    std::string validate() const;
    std::array<uint8_t, 4> body() const; // of fields that passed validate()
    bool apply(TDeviceContext& ctx);
};

struct TDialOut {
    std::array<bool, 2> enabled{};
    bool serial2 = false;
    bool dial = false, hangup = false, clear = false; // none: "No Action"
    bool chosen = false;
    std::string caption;
    void open(TDeviceContext& ctx);
    std::array<uint8_t, 4> body() const;
    bool apply(TDeviceContext& ctx);
};

} // namespace opercmd

class TEngine;
namespace opercmd {
// "DialOut Control": reads what the dialog needs and is not yet held (the
// environmental processor's configuration, the serial interfaces' advanced
// records); true when nothing was queued and the dialog opens at once,
// otherwise the last record's arrival opens it.
bool request_dial_out_records(TEngine& e);
} // namespace opercmd
