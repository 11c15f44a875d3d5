/*
 * Holds two form models over the working copy of the global programming record.
 * TGlobalProgrammingForm copies the received record, decodes it into fields and writes back when
 * apply() has validated them, then queues the image and tells the user which changes need a
 * reboot. TScalingForm has no separate apply step: each slider move goes straight into the working
 * copy, and it queues nothing itself. Channel gains are single codes in the fields but split
 * between the channel map and the input word in the record.
 */
#include "brannox/devicedlg/gprogform.h"

#include <algorithm>
#include <cstdio>

#include "common/byteorder.h"

using namespace gp;

namespace {

int clamp(int v, int lo, int hi) {
    return std::min(std::max(v, lo), hi);
}

std::string fixed3(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", v);
    return b;
}

} // namespace

// A gain code is (channel code - 1) * 4 plus the two gain bits. Codes 3 and 4 both read "Gain 8",
// reached without and with the next channel code. The last table entry is 10, while channel code 3
// with bits 3 makes 11.
std::string gain_label(int code) {
    static const char* const kText[] = {"Gain 1", "Gain 2",  "Gain 4",  "Gain 8",
                                        "Gain 8", "Gain 16", "Gain 32", "Gain 64",
                                        "Gn 128", "Gn 256",  "Gn 512"};
    // A channel code 3 with gain bits 3 names a code the table does not have.
    return code >= 0 && code <= 10 ? kText[code] : "Gain ?";
}

std::string voltage_label(int code) {
    return code < 4 ? "High V" : "Low V";
}

// The standard codes stand for gains 1, 8, 8 and 32.
bool is_standard_gain(int code) {
    return code == 0 || code == 3 || code == 4 || code == 6;
}

bool TGlobalProgrammingForm::open(TDeviceContext& ctx) {
    const TSessionGlobals& s = ctx.s;
    special_visible = s.factory_mode;
    cancel_visible = !ctx.d.template_mode;
    standard = false;
    // Refuse before the working copy is replaced, so it stays as it was during a calibration.
    if (be16(s.general_status.data() + 34) != 0) {
        ctx.notify.error("Global Programming cannot be changed during Calibration");
        return false;
    }
    auto& wr = ctx.d.global_programming.edited;
    wr = ctx.d.global_programming.received;
    const uint8_t* w = wr.data();
    newer = ctx.d.newer_model;
    expert = s.expert_mode;
    const uint16_t fixed = fixed_values_flags(s);
    gain_max = (fixed & 0x0200) ? 10 : 7;
    wport_visible = !newer || (fixed & 0x0001);
    fsd_visible = !newer && system_software_version(s) >= 398;
    // Keep the words as opened; apply() compares against them to choose its reboot notice.
    old_channel_map_ = be16(w + kChannelMap);
    old_filter_map_ = be16(w + kFilterMap);
    old_input_ = be16(w + kInputWord);
    old_sa_ = be16(w + kSensorIdA);
    old_sb_ = be16(w + kSensorIdB);

    f = TGprogFields{};
    f.clkto = clamp(be16(w + kClockTo), 0, 1200);
    f.ivco = clamp(be16(w + kInitialVco), 0, 4095);
    f.gback = be16(w + kGpsBackup) != 0;
    f.servto = clamp(be16(w + kDpTo), 60, 1200);
    // The slider holds tenths of the stored value; store() multiplies by 10 again.
    f.drift = clamp(be16(w + kDriftTol) / 10, 0, 600);
    f.jfilt = clamp(be16(w + kJumpFilt), 0, 100);
    f.jthresh = clamp(be16(w + kJumpThresh), 0, 1000);
    // The cast to int16_t must come before the clamp, or a stored -5 would be read as 65531 and
    // end up at 25.
    f.caloff = clamp(int16_t(be16(w + kCalOffset)), -25, 25);
    // The upper end 1092 is the largest value whose product with 60, 65520, still fits the 16-bit
    // word.
    f.coldto = clamp(be16(w + kGpsCold) / 60, 20, 1092);
    f.wport = std::to_string(be16(w + kWebPort));
    f.utag = std::to_string(int32_t(be32(w + kUserTag)));
    // Integer division loses the fraction: 33 shows as 51, and 51 * 64 / 100 would give 32. The
    // stored value is therefore kept beside the text.
    f.phase = std::to_string(be16(w + kSampPhase) * 100 / 64);
    opened_phase_ = f.phase;
    opened_phase_value_ = be16(w + kSampPhase);

    const uint16_t fl = be16(w + kFlags);
    f.aux = (fl & 3) ? 1 : 0;
    // Bits 2 and 3 are stored inverted: a set bit means the option is off.
    f.cpwr = !(fl & 4);
    f.link = !(fl & 8);
    f.showsn = fl & 16;
    f.wsperm = fl >> 5 & 3;
    f.stat = (fl & 0x300) ? 1 : 0;
    f.fsd = fl & 0x1000;

    const uint16_t map = be16(w + kChannelMap);
    const uint16_t input = be16(w + kInputWord);
    for (int ch = 0; ch < 6; ++ch) {
        // Two map bits per channel: 0 is off, 1 on, 2 and 3 on with preamp. Code 2 with gain bits
        // 2 gives (2 - 1) * 4 + 2 = 6, "Gain 32". A channel that is off gets gain 0.
        const int c = map >> (2 * ch) & 3;
        f.ckc[size_t(ch)] = c > 0;
        f.ckp[size_t(ch)] = c >= 2;
        f.gain[size_t(ch)] = c == 0 ? 0 : (c - 1) * 4 + (input >> pga_shift(ch) & 3);
        f.ckm[size_t(ch)] = input >> ch & 1;
    }
    const int hf = input >> 6 & 3;
    // Stored 1 becomes choice 0, 2 stays 2, and both 0 and 3 show as choice 1. kHfBits in store()
    // is the way back.
    f.hf = hf == 1 ? 0 : hf == 2 ? 2 : 1;
    f.sa = be16(w + kSensorIdA) < 2 ? be16(w + kSensorIdA) : 0;
    f.sb = be16(w + kSensorIdB) < 2 ? be16(w + kSensorIdB) : 0;
    f.mux1 = input >> 8 & 3;
    f.mux2 = input >> 10 & 3;
    const uint16_t filt = be16(w + kFilterMap);
    f.filt1 = filt & 3;
    f.filt2 = filt >> 2 & 3;
    if (newer) check_standard_gains();
    // Taken after all fields are filled; store() compares the sliders with it to find the
    // untouched ones.
    opened_ = f;
    caption = s.station_id + " Global Programming" + (expert ? "" : " - partial Read Only");
    return true;
}

void TGlobalProgrammingForm::show_channel_gain(int ch) {
    gain_visible[size_t(ch)] = true;
}

// Gains are standard when each code is a standard one and channels 1-3 and 4-6 agree among
// themselves. Disabled channels count too: one at code 0 beside neighbours at 6 breaks the group.
// When standard, one slider stands for three channels unless all gains are enabled.
void TGlobalProgrammingForm::check_standard_gains() {
    const auto& g = f.gain;
    standard = std::all_of(g.begin(), g.end(), is_standard_gain) && g[0] == g[1] && g[1] == g[2] &&
               g[3] == g[4] && g[4] == g[5];
    warning_visible = !standard;
    if (!standard || sw_.all_gains_enabled) {
        for (int ch = 0; ch < 6; ++ch)
            gain_visible[size_t(ch)] = f.ckc[size_t(ch)];
        chan1_label = "Chan 1";
        chan4_label = "Chan 4";
    } else {
        gain_visible = {};
        // The group's slider shows as soon as one of its three channels is on.
        gain_visible[0] = f.ckc[0] || f.ckc[1] || f.ckc[2];
        gain_visible[3] = f.ckc[3] || f.ckc[4] || f.ckc[5];
        chan1_label = "Channels 1-3";
        chan4_label = "Channels 4-6";
    }
}

void TGlobalProgrammingForm::enable_clicked(int ch, bool on) {
    f.ckc[size_t(ch)] = on;
    if (!newer) return;
    show_channel_gain(ch);
    check_standard_gains();
}

// In grouped mode only standard codes are accepted. Moving from 4 to 5 steps on to 6, and from 3
// to 2 steps down to 0. From 6 to 7 the search runs past the end and the slider returns to 6. The
// first channel of a group passes the result to the other two.
void TGlobalProgrammingForm::gain_moved(int ch, int v) {
    const int p = f.gain[size_t(ch)];
    const bool leader = ch == 0 || ch == 3;
    if (!standard || sw_.all_gains_enabled) {
        f.gain[size_t(ch)] = v;
    } else {
        int r = v;
        if (!is_standard_gain(v)) {
            // The slider snaps to the next standard code in the direction of
            // the move, or back where it was when there is none.
            const int step = v > p ? 1 : -1;
            while (r >= 0 && r <= 7 && !is_standard_gain(r))
                r += step;
            if (r < 0 || r > 7) r = p;
        }
        f.gain[size_t(ch)] = r;
        if (leader) f.gain[size_t(ch + 1)] = f.gain[size_t(ch + 2)] = r;
    }
    // The move may have made or broken the standard pattern, so labels and visible sliders are
    // worked out again.
    check_standard_gains();
}

void TGlobalProgrammingForm::set_switches(bool gain_test_mode, bool all_gains_enabled) {
    sw_.gain_test_mode = gain_test_mode;
    sw_.all_gains_enabled = all_gains_enabled;
    if (newer) check_standard_gains();
}

std::string TGlobalProgrammingForm::validate() const {
    int64_t v;
    // 0 turns the web server off; the field is 16 bits wide.
    if (!parse_integer(f.wport, v) || v < 0 || v > 65535) return "Bad Web Port Number, Cancelled";
    if (!parse_integer(f.utag, v) || v < INT32_MIN || v > INT32_MAX)
        return "Bad User Tag Number, Cancelled";
    // The phase is checked just in expert mode, matching store(), which writes it under the same
    // condition.
    if (expert && (!parse_integer(f.phase, v) || v < 0 || v > 999))
        return "Bad Sampling Phase, Cancelled";
    return "";
}

void TGlobalProgrammingForm::store(uint8_t* w) const {
    put_be16(w + kGpsBackup, f.gback ? 1 : 0);
    // A slider shows a stored value outside its range at the range's end and
    // one that its units do not hold rounded; left where it was shown, the
    // stored word stays as it is.
    auto word = [&](size_t off, int now, int shown, uint16_t value) {
        if (now != shown) put_be16(w + off, value);
    };
    // For example a stored 1000 divides to 16 and shows as 20; left alone it stays 1000 instead of
    // becoming 1200.
    word(kGpsCold, f.coldto, opened_.coldto, uint16_t(f.coldto * 60));
    word(kDriftTol, f.drift, opened_.drift, uint16_t(f.drift * 10));
    word(kClockTo, f.clkto, opened_.clkto, uint16_t(f.clkto));
    word(kJumpFilt, f.jfilt, opened_.jfilt, uint16_t(f.jfilt));
    word(kJumpThresh, f.jthresh, opened_.jthresh, uint16_t(f.jthresh));
    word(kInitialVco, f.ivco, opened_.ivco, uint16_t(f.ivco));
    word(kCalOffset, f.caloff, opened_.caloff, uint16_t(int16_t(f.caloff)));
    word(kDpTo, f.servto, opened_.servto, uint16_t(f.servto));
    int64_t v = 0;
    parse_integer(f.wport, v);
    put_be16(w + kWebPort, uint16_t(v));
    parse_integer(f.utag, v);
    put_be32(w + kUserTag, uint32_t(int32_t(v)));
    if (expert) {
        // The shown value is rounded down from the stored one; an untouched
        // field keeps what the datalogger holds instead of rounding it again.
        parse_integer(f.phase, v);
        put_be16(w + kSampPhase,
                 f.phase == opened_phase_ ? opened_phase_value_ : uint16_t(v * 64 / 100));
    }
    // Built from zero, so flag bits without a field here are cleared.
    uint16_t fl = 0;
    if (f.aux) fl |= 1;
    if (!f.cpwr) fl |= 4;
    if (!f.link) fl |= 8;
    if (f.showsn) fl |= 16;
    // Choice 3 is stored as 0; the others go into bits 5-6 as they are.
    fl = uint16_t(fl | (f.wsperm == 3 ? 0 : f.wsperm) << 5);
    if (f.stat) fl |= 0x100;
    if (newer && sw_.gain_test_mode) fl |= 0x800;
    if (f.fsd) fl |= 0x1000;
    put_be16(w + kFlags, fl);

    uint16_t map = 0, input = 0;
    for (int ch = 0; ch < 6; ++ch) {
        // A disabled channel leaves its map, gain and input bits at zero, so its gain choice is
        // not kept in the record.
        if (!f.ckc[size_t(ch)]) continue;
        int c;
        if (newer) {
            const int g = f.gain[size_t(ch)];
            // Reverses the split made in open(): code 6 gives channel code 2 and gain bits 2;
            // codes 8 to 10 give channel code 3.
            c = g <= 3 ? 1 : g <= 7 ? 2 : 3;
            input = uint16_t(input | (g % 4) << pga_shift(ch));
        } else {
            c = f.ckp[size_t(ch)] ? 2 : 1;
            if (f.ckm[size_t(ch)]) input = uint16_t(input | 1 << ch);
        }
        map = uint16_t(map | c << (2 * ch));
    }
    if (newer) {
        static const int kHfBits[] = {1, 0, 2};
        input = uint16_t(input | kHfBits[f.hf] << 6);
        put_be16(w + kSensorIdA, uint16_t(f.sa));
        put_be16(w + kSensorIdB, uint16_t(f.sb));
    } else {
        input = uint16_t(input | f.mux1 << 8 | f.mux2 << 10);
    }
    put_be16(w + kChannelMap, map);
    put_be16(w + kInputWord, input);
    put_be16(w + kFilterMap, uint16_t(f.filt1 | f.filt2 << 2));
}

// Validates, stores and, outside template mode, queues the whole image. Differences from the
// received record mark the configuration as unsaved, leaving out the two bytes of the input word.
bool TGlobalProgrammingForm::apply(TDeviceContext& ctx) {
    const std::string bad = validate();
    if (!bad.empty()) {
        ctx.notify.error(bad);
        return false;
    }
    auto& wr = ctx.d.global_programming.edited;
    store(wr.data());
    if (ctx.d.template_mode) return true;
    send_record(ctx, 26, 0, wr.data(), wr.size(), "Global Programming");
    const auto& rc = ctx.d.global_programming.received;
    for (size_t i = 0; i < wr.size(); ++i)
        if (i != kInputWord && i != kInputWord + 1 && wr[i] != rc[i]) ctx.s.config_unsaved = true;
    const uint8_t* w = wr.data();
    // At most one notice appears, and the channel map and filter test comes first. Gain changes
    // that alter the channel code are therefore reported by the first message.
    if (be16(w + kChannelMap) != old_channel_map_ || be16(w + kFilterMap) != old_filter_map_)
        ctx.notify.info("Channel Enable/Preamp/Filter changes require saving to EEPROM and "
                        "re-booting V610 to take effect");
    else if (newer && be16(w + kInputWord) != old_input_)
        ctx.notify.info("High Frequency or PGA gain changes require saving to EEPROM and "
                        "re-booting V615 to take effect");
    else if (newer && (be16(w + kSensorIdA) != old_sa_ || be16(w + kSensorIdB) != old_sb_))
        ctx.notify.info("Sensor Identification changes require saving to EEPROM and re-booting "
                        "V615 to take effect");
    return true;
}

// ---------------------------------------------------------------- scaling

void TScalingForm::open(TDeviceContext& ctx) {
    chan = 0;
    freq = 0;
    freq_max = ctx.d.newer_model ? 7 : 6;
    caption = ctx.s.station_id + " Digitizer Scaling";
    show(ctx);
}

// Loads the three sliders for the current channel and frequency. A stored value beyond a slider's
// range is also corrected in the working copy: an offset of -32768 becomes -32767.
void TScalingForm::show(TDeviceContext& ctx) {
    uint8_t* w = ctx.d.global_programming.edited.data();
    auto take = [&](size_t off, int lo, int hi) {
        const int v = int16_t(be16(w + off));
        const int c = clamp(v, lo, hi);
        if (c != v) put_be16(w + off, uint16_t(int16_t(c)));
        return c;
    };
    scale = take(scaling_offset(chan, freq), -8192, 8192);
    offset = take(kOffsets + size_t(chan) * 2, -32767, 32767);
    gain = take(kGains + size_t(chan) * 2, -8192, 8192);
    labels(ctx);
}

// Scale and gain are stored in 1/1024 units, so 1024 reads "1.000" and 512 "0.500". The offset
// label is the stored number times 100.
void TScalingForm::labels(const TDeviceContext& ctx) {
    chan_label = std::to_string(chan + 1);
    freq_label = std::to_string(get_channel_rate(ctx.s, freq));
    scale_label = fixed3(scale / 1024.0);
    offset_label = std::to_string(offset * 100);
    gain_label = fixed3(gain / 1024.0);
}

// Switching needs no saving step, since the previous channel's values are already in the record.
void TScalingForm::set_channel(TDeviceContext& ctx, int c) {
    chan = clamp(c, 0, 5);
    show(ctx);
}

void TScalingForm::set_frequency(TDeviceContext& ctx, int i) {
    freq = clamp(i, 0, freq_max);
    show(ctx);
}

void TScalingForm::set_scale(TDeviceContext& ctx, int v) {
    scale = clamp(v, -8192, 8192);
    // Going through int16_t keeps the sign in two's complement: -8192 is stored as 0xE000.
    put_be16(ctx.d.global_programming.edited.data() + scaling_offset(chan, freq),
             uint16_t(int16_t(scale)));
    labels(ctx);
}

void TScalingForm::set_offset(TDeviceContext& ctx, int v) {
    offset = clamp(v, -32767, 32767);
    put_be16(ctx.d.global_programming.edited.data() + kOffsets + size_t(chan) * 2,
             uint16_t(int16_t(offset)));
    labels(ctx);
}

void TScalingForm::set_gain(TDeviceContext& ctx, int v) {
    gain = clamp(v, -8192, 8192);
    put_be16(ctx.d.global_programming.edited.data() + kGains + size_t(chan) * 2,
             uint16_t(int16_t(gain)));
    labels(ctx);
}

// Copies the scale now shown to all six channels at the current frequency; offsets and gains are
// not touched.
void TScalingForm::all_channels(TDeviceContext& ctx) {
    for (int c = 0; c < 6; ++c)
        put_be16(ctx.d.global_programming.edited.data() + scaling_offset(c, freq),
                 uint16_t(int16_t(scale)));
}

void TScalingForm::all_frequencies(TDeviceContext& ctx) {
    // Covers all eight entries, even when freq_max stops the selector at 6.
    for (int i = 0; i < 8; ++i)
        put_be16(ctx.d.global_programming.edited.data() + scaling_offset(chan, i),
                 uint16_t(int16_t(scale)));
}

// Resets every channel and frequency, not just the selected ones, to offset 0 and factor 1.000.
// show() then reloads the sliders, which would otherwise keep the old values.
void TScalingForm::reset_defaults(TDeviceContext& ctx) {
    uint8_t* w = ctx.d.global_programming.edited.data();
    for (int c = 0; c < 6; ++c) {
        put_be16(w + kOffsets + size_t(c) * 2, 0);
        put_be16(w + kGains + size_t(c) * 2, 1024);
        for (int i = 0; i < 8; ++i)
            put_be16(w + scaling_offset(c, i), 1024);
    }
    show(ctx);
}
