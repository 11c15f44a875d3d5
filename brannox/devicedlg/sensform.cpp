/*
 * Converts sensor control words, four bytes per line, to an editable table of function and level,
 * and back. open decodes the received record into lines, the presets overwrite four lines at a
 * time, and image encodes the table again. ok sends that image and, if it differs from what was
 * received, also derives a bit map of resting levels and puts it into the global programming
 * record. In template mode both records are updated but not sent.
 */
#include "brannox/devicedlg/sensform.h"

#include "brannox/devicedlg/gprogform.h"
#include "common/byteorder.h"
#include "common/v610cmds.h"
#include "platform/msgbox.h"

namespace sens {

std::string function_name(int function) {
    static const char* const kNames[kFunctions] = {"Idle",
                                                   "Sensor A Calibrate",
                                                   "Sensor A Centering",
                                                   "Sensor A Capacitive",
                                                   "Sensor B Calibrate",
                                                   "Sensor B Centering",
                                                   "Sensor B Capacitive",
                                                   "Sensor A Lock",
                                                   "Sensor A Unlock",
                                                   "Sensor A Aux1",
                                                   "Sensor A Aux2",
                                                   "Sensor B Lock",
                                                   "Sensor B Unlock",
                                                   "Sensor B Aux1",
                                                   "Sensor B Aux2",
                                                   "Sensor A Deploy/Remove",
                                                   "Sensor B Deploy/Remove"};
    // The table index is the function number, so the order of the names matters. A number outside
    // it still gets a readable text.
    if (function >= 0 && function < kFunctions) return kNames[function];
    return "Function " + std::to_string(function);
}

// An idle line rests at the level its high bit gives; a line with a function rests at the opposite
// of its active level. So a working function with the high bit set gives false, and without it
// true.
bool rests_high(uint32_t word) {
    const bool idle = (word & 0xFF) == kIdle;
    const bool high = (word & kHigh) != 0;
    return idle == high;
}

uint16_t sensor_map(const uint8_t* record) {
    uint16_t map = 0;
    for (int n = 0; n < kLines; ++n)
        if (rests_high(be32(record + 4 * n))) map |= uint16_t(1u << n);
    return map;
}

} // namespace sens

void TSensorControlForm::open(TDeviceContext& ctx) {
    cancel_visible = !ctx.d.template_mode;
    // Starts again from the received record, so edits left from an earlier opening are dropped.
    ctx.d.sensor_control.edited = ctx.d.sensor_control.received;
    for (int n = 0; n < sens::kLines; ++n) {
        const uint32_t w = be32(&ctx.d.sensor_control.edited[size_t(4 * n)]);
        // Only the low byte and the high bit are kept; image writes the other bits of the word as
        // zero.
        lines[size_t(n)] = {int(w & 0xFF), (w & sens::kHigh) != 0};
    }
    caption = ctx.s.station_id + " Sensor Control Configuration";
}

std::vector<std::string> TSensorControlForm::items(int line) const {
    std::vector<std::string> v;
    for (int i = 0; i < sens::kFunctions; ++i)
        v.push_back(sens::function_name(i));
    const int f = lines[size_t(line)].function;
    // Keeps an unknown stored function selectable. Its position in the list is kFunctions,
    // whatever its number, so index and function number differ for this entry.
    if (f >= sens::kFunctions) v.push_back(sens::function_name(f));
    return v;
}

// First is a one-based line number: 5 fills indexes 4 to 7. There is no range check, so three more
// lines must follow it.
void TSensorControlForm::set(int first, const std::array<std::pair<int, bool>, 4>& four) {
    for (size_t i = 0; i < 4; ++i)
        lines[size_t(first - 1) + i] = {four[i].first, four[i].second};
}

// The A group's function numbers; the B group's are their counterparts.
namespace {
// A first line of 1 means sensor A; any other value selects B. The distance between counterparts
// varies: in the name table Calibrate is 1 and 4, Lock 7 and 11, Deploy/Remove 15 and 16. Hence
// the separate cases; the presets reach the default only with centering and calibrate.
int for_sensor(int first, int a_function) {
    if (first == 1 || a_function == sens::kIdle) return a_function;
    switch (a_function) {
    case sens::kLock:
        return sens::kLockB;
    case sens::kUnlock:
        return sens::kUnlockB;
    case sens::kDeploy:
        return sens::kDeployB;
    default:
        return a_function + sens::kSensorB;
    }
}
} // namespace

void TSensorControlForm::preset_sts2(int first) {
    set(first, {{{for_sensor(first, sens::kCentering), true},
                 {sens::kIdle, false},
                 {sens::kIdle, false},
                 {for_sensor(first, sens::kCalibrate), true}}});
}

// The caller picks one level for the whole group here, where the other presets fix it line by
// line.
void TSensorControlForm::preset_gur(int first, bool high) {
    set(first, {{{for_sensor(first, sens::kCentering), high},
                 {for_sensor(first, sens::kLock), high},
                 {for_sensor(first, sens::kUnlock), high},
                 {for_sensor(first, sens::kCalibrate), high}}});
}

void TSensorControlForm::preset_none(int first) {
    set(first,
        {{{sens::kIdle, false}, {sens::kIdle, false}, {sens::kIdle, false}, {sens::kIdle, false}}});
}

void TSensorControlForm::preset_sts5(int first) {
    set(first, {{{for_sensor(first, sens::kCentering), true},
                 {for_sensor(first, sens::kDeploy), true},
                 {sens::kIdle, false},
                 {for_sensor(first, sens::kCalibrate), true}}});
}

std::array<uint8_t, rec::kSensorControl> TSensorControlForm::image() const {
    std::array<uint8_t, rec::kSensorControl> r{};
    for (int n = 0; n < sens::kLines; ++n) {
        const TSensorLine& l = lines[size_t(n)];
        // Masking keeps a function number from spilling into the level bit or its neighbours.
        put_be32(&r[size_t(4 * n)], uint32_t(l.function & 0xFF) | (l.high ? sens::kHigh : 0));
    }
    return r;
}

void TSensorControlForm::ok(TDeviceContext& ctx) {
    TDeviceGlobals& d = ctx.d;
    d.sensor_control.edited = image();
    const bool console = d.template_mode;
    if (!console)
        send_record(ctx, code_byte(TCommandCode::set_sensor_control), 0,
                    d.sensor_control.edited.data(), d.sensor_control.edited.size(),
                    "Sensor Control");
    // An unchanged record has still been sent above, but it leaves global programming alone and
    // shows no warning.
    if (d.sensor_control.edited == d.sensor_control.received) return;
    // Built on the received copy, so the sensor map is the only field changed and other pending
    // edits in this record are discarded.
    d.global_programming.edited = d.global_programming.received;
    put_be16(&d.global_programming.edited[gp::kSensorMap],
             sens::sensor_map(d.sensor_control.edited.data()));
    if (!console) {
        ctx.s.config_unsaved = true;
        send_record(ctx, code_byte(TCommandCode::set_global_programming), 0,
                    d.global_programming.edited.data(), d.global_programming.edited.size(),
                    "Global Programming");
    }
    platform::message_box(sens::kChangedWarning, platform::MsgKind::warning);
}
