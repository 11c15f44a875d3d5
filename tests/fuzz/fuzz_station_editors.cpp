// The sensor control, recentering, operating limits and GPS/PLL form models
// over records as a datalogger sent them and edits as a user typed them:
// every image opens, what goes out keeps the fields the forms do not edit,
// stays within the fields' widths, and a refused GPS form queues nothing.
#include <cmath>
#include <cstring>
#include <string>

#include "brannox/devicedlg/automassform.h"
#include "brannox/devicedlg/gprogform.h"
#include "brannox/devicedlg/gpscfgform.h"
#include "brannox/devicedlg/sensform.h"
#include "brannox/devicedlg/slaveform.h"
#include "common/byteorder.h"
#include "platform/msgbox.h"
#include "tests/fuzz/fuzz_bytes.h"
#include "tests/fuzz/fuzz_editors.h"

namespace {

using fuzz_editors::fill;
using fuzz_editors::Sink;
using fuzz_editors::text;

void sensor(TDeviceContext& ctx, FuzzBytes& in) {
    TSensorControlForm f;
    f.open(ctx);
    for (int i = in.u8() % 4; i > 0; --i) {
        const int first = (in.u8() & 1) ? 5 : 1;
        switch (in.u8() % 5) {
        case 0:
            f.preset_sts2(first);
            break;
        case 1:
            f.preset_gur(first, true);
            break;
        case 2:
            f.preset_gur(first, false);
            break;
        case 3:
            f.preset_none(first);
            break;
        default:
            f.preset_sts5(first);
        }
    }
    f.ok(ctx);
    const auto& w = ctx.d.sensor_control.edited;
    for (size_t n = 0; n < 8; ++n)
        FUZZ_CHECK((be32(&w[4 * n]) & ~0x1FFu) == 0);
    // Only the sensor map of the global programming changes.
    auto g = ctx.d.global_programming.edited;
    std::memcpy(&g[gp::kSensorMap], &ctx.d.global_programming.received[gp::kSensorMap], 2);
    if (w != ctx.d.sensor_control.received) FUZZ_CHECK(g == ctx.d.global_programming.received);
}

void recenter(TDeviceContext& ctx, FuzzBytes& in) {
    TAutoRecenterForm f;
    f.open(ctx);
    const bool moved = in.u8() & 1;
    if (moved) f.v[in.u8() & 1][in.u8() % amass::kSliders] = in.u16() % 1001;
    f.ok(ctx);
    const auto& r = ctx.d.auto_recenter.received;
    const auto& w = ctx.d.auto_recenter.edited;
    for (size_t g = 0; g < 2; ++g) {
        FUZZ_CHECK(be16(&w[g * amass::kGroup + amass::kSensorMap]) <= 0xFF);
        if (moved) continue;
        for (size_t k = 0; k < amass::kGroup; ++k)
            if (k != amass::kSensorMap && k != amass::kSensorMap + 1)
                FUZZ_CHECK(w[g * amass::kGroup + k] == r[g * amass::kGroup + k]);
    }
}

void limits(TDeviceContext& ctx, Sink& sink, FuzzBytes& in) {
    TOperatingLimitsForm f;
    f.open(ctx);
    if (in.u8() & 1) f.toggle_limit();
    if (in.u8() & 1) f.defaults();
    const int before = sink.queued;
    f.ok(ctx);
    if (f.read_only) {
        FUZZ_CHECK(sink.queued == before);
        return;
    }
    const auto& w = ctx.d.operating_limits.edited;
    const int max_main = be16(&w[slave::kMaxMain]);
    FUZZ_CHECK(max_main == 0 || (max_main >= 125 && max_main <= 350));
    FUZZ_CHECK(be16(&w[slave::kMinPs]) >= 60 && be16(&w[slave::kMinPs]) <= 255);
    FUZZ_CHECK(int16_t(be16(&w[slave::kMinTemp])) >= -60 &&
               int16_t(be16(&w[slave::kMinTemp])) <= 0);
    FUZZ_CHECK(be16(&w[slave::kDefVco]) ==
               be16(&ctx.d.global_programming.received[gp::kInitialVco]));
    FUZZ_CHECK(w[18] == ctx.d.operating_limits.received[18] &&
               w[19] == ctx.d.operating_limits.received[19]);
}

void gps(TDeviceContext& ctx, Sink& sink, FuzzBytes& in) {
    TGpsConfigForm f;
    f.open(ctx);
    for (int i = in.u8() % 4; i > 0; --i) {
        f.f.ie = in.u8() % 3;
        f.f.dgps = in.u8() % 3;
        switch (in.u8() % 7) {
        case 0:
            f.click_internal(ctx);
            break;
        case 1:
            f.click_external(ctx);
            break;
        case 2:
            f.click_seascan(ctx);
            break;
        case 3:
            f.click_use(ctx);
            break;
        case 4:
            f.click_internal2(ctx);
            break;
        case 5:
            f.click_network(ctx);
            break;
        default:
            f.defaults(ctx);
        }
    }
    if (in.u8() & 1) f.f.interval = text(in);
    if (in.u8() & 1) f.f.usec = text(in);
    if (in.u8() & 1) f.f.reals[in.u8() % gpscfg::kFloatCount] = text(in);
    const bool good = f.validate().empty();
    const int before = sink.queued;
    FUZZ_CHECK(f.ok(ctx) == good);
    if (!good) {
        FUZZ_CHECK(sink.queued == before);
        return;
    }
    const auto& r = ctx.d.gps_parameters.received;
    const auto stored = ctx.d.gps_parameters.edited;
    FUZZ_CHECK(std::equal(stored.begin() + 60, stored.end(), r.begin() + 60));
    FUZZ_CHECK(be32(&stored[gpscfg::kZero1]) == 0 && be32(&stored[gpscfg::kZero2]) == 0 &&
               be32(&stored[gpscfg::kZero3]) == 0);
    for (size_t i = 0; i < gpscfg::kFloatCount; ++i) {
        const float v = load_be_float(&stored[gpscfg::kFloats + 4 * i]);
        const bool same =
            be32(&stored[gpscfg::kFloats + 4 * i]) == be32(&r[gpscfg::kFloats + 4 * i]);
        FUZZ_CHECK(same || std::isfinite(v));
    }
    // What was stored opens as a good form whose untouched OK keeps the
    // singles and the tail bit for bit.
    ctx.d.gps_parameters.received = stored;
    TGpsConfigForm again;
    again.open(ctx);
    FUZZ_CHECK(again.validate().empty());
    FUZZ_CHECK(again.ok(ctx));
    const auto& twice = ctx.d.gps_parameters.edited;
    FUZZ_CHECK(std::equal(twice.begin() + 4, twice.end(), stored.begin() + 4));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static platform::MessageCapture boxes;
    boxes.clear();
    FuzzBytes in(data, size);
    TSessionGlobals s;
    TDeviceGlobals d;
    const uint8_t modes = in.u8();
    d.newer_model = modes & 1;
    s.expert_mode = modes & 2;
    d.template_mode = modes & 4;
    s.fixed_values[26] = in.u8();
    s.fixed_values[27] = in.u8();
    fill(d.sensor_control.received, in);
    fill(d.auto_recenter.received, in);
    fill(d.operating_limits.received, in);
    fill(d.gps_parameters.received, in);
    fill(d.global_programming.received, in);
    fill(d.manufacturer_area.received, in);
    Sink sink;
    TNotifier notify;
    TDeviceContext ctx{s, d, sink, notify};
    sensor(ctx, in);
    recenter(ctx, in);
    limits(ctx, sink, in);
    gps(ctx, sink, in);
    return 0;
}
