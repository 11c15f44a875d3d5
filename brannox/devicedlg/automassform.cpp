/*
 * Moves the recentering record between its bytes and the slider values, and formats the slider
 * labels. open starts a fresh working copy from the received record and fills v; ok writes v back,
 * derives each group's line map from the received sensor control record and queues the result
 * outside the template mode.
 */
#include "brannox/devicedlg/automassform.h"

#include <cstdio>

#include "brannox/devicedlg/sensform.h"
#include "common/byteorder.h"
#include "common/v610cmds.h"

namespace amass {

std::string format_tolerance(int v) {
    return v == 0 ? "Off" : std::to_string(v);
}

// 1000 gives "10.00" and 5 gives "0.05"; the padding keeps the hundredths in place.
std::string format_duration(int v) {
    char b[32];
    std::snprintf(b, sizeof b, "%d.%02d", v / 100, v % 100);
    return b;
}

std::string slider_label(int k, int v) {
    if (k <= tol_c) return format_tolerance(v);
    if (k == duration) return format_duration(v);
    return std::to_string(v);
}

uint16_t recenter_map(const uint8_t* sensor_control, int group) {
    const int centering = group == 0 ? sens::kCentering : sens::kCentering + sens::kSensorB;
    uint16_t map = 0;
    for (int n = 0; n < sens::kLines; ++n) {
        const uint32_t w = be32(sensor_control + 4 * n);
        const bool level =
            int(w & 0xFF) == centering ? (w & sens::kHigh) != 0 : sens::rests_high(w);
        if (level) map |= uint16_t(1u << n);
    }
    return map;
}

} // namespace amass

void TAutoRecenterForm::open(TDeviceContext& ctx) {
    cancel_visible = !ctx.d.template_mode;
    ctx.d.auto_recenter.edited = ctx.d.auto_recenter.received;
    for (size_t g = 0; g < 2; ++g)
        for (int k = 0; k < amass::kSliders; ++k)
            v[g][size_t(k)] =
                be16(&ctx.d.auto_recenter.edited[g * amass::kGroup + amass::kOffsets[k]]);
    caption = ctx.s.station_id + " Automatic Mass Recenter";
}

void TAutoRecenterForm::ok(TDeviceContext& ctx) {
    auto& w = ctx.d.auto_recenter.edited;
    for (size_t g = 0; g < 2; ++g) {
        uint8_t* group = &w[g * amass::kGroup];
        for (int k = 0; k < amass::kSliders; ++k)
            put_be16(group + amass::kOffsets[k], uint16_t(v[g][size_t(k)]));
        // The map has no slider and is missing from kOffsets, so the loop above leaves it to be
        // written here.
        put_be16(group + amass::kSensorMap,
                 amass::recenter_map(ctx.d.sensor_control.received.data(), int(g)));
    }
    if (!ctx.d.template_mode)
        send_record(ctx, code_byte(TCommandCode::set_auto_recenter), 0, w.data(), w.size(),
                    "Automatic Recenter", uint16_t(rec::kAutoRecenter));
}
