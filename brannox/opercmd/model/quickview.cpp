/*
 * Turns the raw records in the device block into kept seconds of samples, and those into paint
 * steps. The session drives a chain: opening sends a request for time 0, and a reply taken while
 * not stopped is decoded, stored by the view, and answered with a request for the time the view
 * has moved on to. Painting is separate from the chain: it reads what the rings hold at that
 * moment and writes its statistics back into the traces. Conversion factors must be set before a
 * volts drawing, because they start at zero and the locked scale divides by them.
 */
#include "brannox/opercmd/model/quickview.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/byteorder.h"

namespace quickview {

namespace {

long round_half_even(double v) {
    return std::lrint(v); // the default rounding mode takes halves to the even neighbour
}

// The width is a minimum: short numbers are padded with spaces and longer ones are kept whole, so
// 1234.56 with width 3 and one decimal gives "1234.6".
std::string fixed(double v, int width, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, v);
    return buf;
}

} // namespace

// The result is emptied first, so a failed decode leaves no entries of an earlier reply behind.
// Fields are big-endian.
bool decode_reply(const uint8_t* data, size_t length, TQuickReply& out) {
    out = TQuickReply{};
    if (length < kReplyHead) return false;
    out.base_time = be32(data);
    out.advance = be16(data + 4);
    out.mask = be16(data + 8);
    const size_t count = be16(data + 6);
    // Whole entries only: 120 bytes leave 108 after the head, which is two entries, and the 4
    // bytes left over are ignored.
    const size_t held = (length - kReplyHead) / kEntrySize;
    for (size_t i = 0; i < std::min(count, held); ++i) {
        const uint8_t* e = data + kReplyHead + i * kEntrySize;
        const int channel = be16(e);
        // The view uses the channel as an array index without checking it, so this test is what
        // keeps that index in range.
        if (channel >= kChannels) continue;
        TQuickEntry entry;
        entry.channel = channel;
        entry.shift = be16(e + 2) & 0x1F;
        entry.second_offset = be16(e + 4);
        const int64_t first = int32_t(be32(e + 8));
        // The 39 signed differences that follow sit in bytes 12 to 50 of the entry. With a first
        // sample of 1000, a shift of 4 and a byte of 0xFE (-2), the sample is 1000 - 32 = 968.
        entry.samples[0] = first;
        // Each difference is taken from the first sample, not the previous one.
        for (int k = 1; k < kSamples; ++k)
            entry.samples[size_t(k)] =
                first + int64_t(int8_t(e[12 + k - 1])) * (int64_t(1) << entry.shift);
        out.entries.push_back(entry);
    }
    return true;
}

std::array<uint8_t, kRequestSize> request_body(uint32_t next_time, uint16_t mask) {
    std::array<uint8_t, kRequestSize> b{};
    put_be32(b.data(), next_time);
    put_be16(b.data() + 4, mask);
    return b;
}

// The status word comes from the caller instead of the session record, so the factors match the
// word the session has kept.
TFactorInputs factor_inputs(const TSessionGlobals& s, const TDeviceGlobals& d,
                            uint16_t status_word) {
    TFactorInputs in{};
    in.newer_model = d.newer_model;
    in.gain_map = be16(s.global_programming_received.data() + 8);
    in.pga_word = be16(s.global_programming_received.data() + 12);
    const uint8_t* m = d.manufacturer_area.received.data();
    in.manufacturer_flags = be16(m + 70);
    in.chip_type_low = be16(m + 16);
    in.chip_type_high = be16(m + 20);
    in.status_word = status_word;
    in.monitor_mask = be16(d.calibration_start.data() + 18);
    return in;
}

// Two bits per channel, channel 0 lowest: a map of 0x0024 gives code 1 for channel 1 and code 2
// for channel 2.
int gain_code(uint16_t gain_map, int channel) {
    return (gain_map >> (2 * channel)) & 3;
}

// Starts from the base factor and divides by the gain in force, so a higher gain means fewer volts
// per count. Code 0 leaves the factor undivided.
std::array<double, kChannels> conversion_factors(const TFactorInputs& in) {
    std::array<double, kChannels> out{};
    for (int i = 0; i < kChannels; ++i) {
        const bool high_group = i >= 3;
        double f = kBaseFactor;
        if (!in.newer_model && (in.manufacturer_flags & (high_group ? 0x0010 : 0x0008))) f *= 0.25;
        const int g = gain_code(in.gain_map, i);
        // Channels 0 to 2 use bits 0 to 5 and channels 3 to 5 use bits 8 to 13, so channel 4
        // shifts by 10. The two bits are a power of two, giving a divisor of 1, 2, 4 or 8.
        const int pga_shift = high_group ? 8 + 2 * (i - 3) : 2 * i;
        const double p = double(1 << ((in.pga_word >> pga_shift) & 3));
        switch (g) {
        case 1:
            if (in.newer_model) f /= p;
            break;
        case 2:
            if (in.newer_model)
                f /= p * 8;
            else
                f /= (high_group ? in.chip_type_high : in.chip_type_low) >= 2 ? 20 : 30;
            break;
        case 3:
            f /= p * 128;
            break;
        default:
            break;
        }
        // A monitored channel of a running calibration reads the calibrator.
        if (in.newer_model && in.status_word != 0 && (in.monitor_mask & (1u << i))) f = kBaseFactor;
        out[size_t(i)] = f;
    }
    return out;
}

TQuickView::TQuickView() : traces_(kChannels) {
    strip_of_.fill(-1);
}

// The lower limits keep the trace area at least one pixel wide. The new strip height takes effect
// with the next reply taken, which also empties the rings.
void TQuickView::set_plot_size(int width, int height) {
    if (width == plot_width_ && height == plot_height_) return;
    plot_width_ = std::max(width, kTraceLeft + 1);
    plot_height_ = std::max(height, 1);
    relayout_ = true;
}

void TQuickView::set_duration(int seconds) {
    // The duration is the modulus of the ring positions, so it must be at least 1 and no more than
    // the slots a trace has.
    duration_ = std::clamp(seconds, 1, kMaxSeconds);
    relayout_ = true;
    // The rings start again with the next reply; until then nothing is drawn
    // from slots the new length does not have.
    for (TQuickTrace& t : traces_) {
        t.write_pos = 0;
        t.count = 0;
    }
}

void TQuickView::set_boost_position(int position) {
    boost_ = std::ldexp(1.0, std::clamp(position, 0, 20));
}

void TQuickView::reset() {
    for (TQuickTrace& t : traces_)
        t = TQuickTrace{};
    strip_of_.fill(-1);
    next_time_ = 0;
    laid_count_ = 0;
    laid_mask_ = 0;
}

// Packs the channels of the mask into consecutive strips; n must be the number of bits set. In a
// plot 360 high, mask 0x05 gives strips of 180, with channel 0 at baseline 94 and channel 2 at
// 274. The rings are emptied because a strip may now belong to another channel.
void TQuickView::lay_out(int n, uint16_t mask) {
    strip_height_ = n > 0 ? plot_height_ / n : plot_height_;
    strip_of_.fill(-1);
    int j = 0;
    for (int c = 0; c < kChannels; ++c) {
        if (!(mask & (1u << c))) continue;
        TQuickTrace& t = traces_[size_t(j)];
        t.channel = c;
        t.baseline = strip_height_ / 2 + 4 + j * strip_height_;
        t.write_pos = 0;
        t.count = 0;
        strip_of_[size_t(c)] = j++;
    }
    laid_count_ = n;
    laid_mask_ = mask;
    relayout_ = false;
}

TTakeResult TQuickView::take(const TQuickReply& reply) {
    TTakeResult r;
    if (stopped_) return r;
    r.taken = true;
    // Dropping the bits above the sixth keeps the strip count within the traces allocated.
    const uint16_t mask = reply.mask & 0x3F;
    const int n = std::popcount(mask);
    r.channels = n;
    // Must come before the entries are stored, since it assigns their strips and clears the rings.
    if (n != laid_count_ || mask != laid_mask_ || relayout_) {
        lay_out(n, mask);
        r.relaid = true;
    }
    for (const TQuickEntry& e : reply.entries) {
        const int strip = strip_of_[size_t(e.channel)];
        if (strip < 0) continue; // a channel the reply's mask does not lay out
        TQuickTrace& t = traces_[size_t(strip)];
        t.samples[size_t(t.write_pos)] = e.samples;
        t.times[size_t(t.write_pos)] = reply.base_time + e.second_offset;
        t.write_pos = (t.write_pos + 1) % duration_;
        t.count = std::min(t.count + 1, duration_);
    }
    for (int j = 0; j < laid_count_; ++j)
        r.largest = std::max(r.largest, traces_[size_t(j)].count);
    // Moves on even when no entry was stored, so the next request does not ask for the same time
    // again unless the advance is 0.
    next_time_ = reply.base_time + reply.advance;
    return r;
}

// Needs at least one held second, as it divides by the number of samples. The mean is finished in
// a first pass because the second sums squared deviations from it; the RMS is therefore free of
// any constant offset.
void TQuickView::statistics(TQuickTrace& t) const {
    // Until the ring is full the oldest second is in slot 0; after that it is in the slot to be
    // overwritten next. With 10 slots and a write position of 3, the order is 3 to 9, then 0 to 2.
    const int first = t.count < duration_ ? 0 : t.write_pos;
    const double n = double(t.count) * kSamples;
    double sum = 0;
    t.minimum = std::numeric_limits<int64_t>::max();
    t.maximum = std::numeric_limits<int64_t>::min();
    for (int k = 0; k < t.count; ++k)
        for (int64_t x : t.samples[size_t((first + k) % duration_)]) {
            sum += double(x);
            t.minimum = std::min(t.minimum, x);
            t.maximum = std::max(t.maximum, x);
        }
    t.average = sum / n;
    double sq = 0;
    for (int k = 0; k < t.count; ++k)
        for (int64_t x : t.samples[size_t((first + k) % duration_)])
            sq += (double(x) - t.average) * (double(x) - t.average);
    t.rms = std::sqrt(sq / n);
    const double h = strip_height_;
    // Pixels per count that fit the range into the strip, at most 2. A height of 120 and samples
    // from -100 to 134 give 117 / 234 = 0.5; a flat trace gets 0, which avoids dividing by zero.
    t.scale = t.maximum == t.minimum
                  ? 0
                  : std::min((h - 3) / (double(t.maximum) - double(t.minimum)), 2.0);
    t.midpoint = (double(t.maximum) + double(t.minimum)) / 2;
}

std::vector<TPaintOp> TQuickView::paint(bool scale_lock, bool volts) {
    std::vector<TPaintOp> ops;
    ops.push_back({TPaintOp::fill_white, 0, 0, plot_width_, plot_height_, {}});
    const int h = strip_height_;
    // A strip that holds no second yet has nothing to work on and stays empty.
    auto held = [&](int j) { return traces_[size_t(j)].count > 0; };
    for (int j = 0; j < laid_count_; ++j) {
        if (!held(j)) continue;
        TQuickTrace& t = traces_[size_t(j)];
        statistics(t);
        // Makes the scales comparable in volts before the smallest is picked. With relative
        // factors 1 and 0.5 and scales 0.5 and 0.2, this gives 0.5 and 0.4; the common 0.4 then
        // becomes 0.4 and 0.2 per count, so equal voltages are drawn equally high.
        if (scale_lock && volts) t.scale /= factors_[size_t(t.channel)] / kBaseFactor;
    }
    if (scale_lock) {
        double common = 1e20;
        for (int j = 0; j < laid_count_; ++j)
            if (held(j)) common = std::min(common, traces_[size_t(j)].scale);
        for (int j = 0; j < laid_count_; ++j) {
            if (!held(j)) continue;
            TQuickTrace& t = traces_[size_t(j)];
            t.scale = volts ? factors_[size_t(t.channel)] / kBaseFactor * common : common;
        }
    }
    // Raises the first label line according to how many lines the height allows: six, four, three
    // or one, spaced 14 pixels apart.
    const int a = h > 89 ? 50 : h > 59 ? 36 : h > 39 ? 22 : 7;
    for (int j = 0; j < laid_count_; ++j) {
        if (!held(j)) continue;
        const TQuickTrace& t = traces_[size_t(j)];
        const int y0 = t.baseline - a;
        auto text = [&](int dy, std::string s) {
            ops.push_back({TPaintOp::label, 2, y0 + dy, 0, 0, std::move(s)});
        };
        text(0, "Channel " + std::to_string(t.channel + 1));
        const double mult = volts ? factors_[size_t(t.channel)] * 1000 : 1;
        const std::string unit = volts ? "mV" : "";
        if (h > 39) {
            text(14, "RMS" + unit + "=" + (volts ? fixed(t.rms * mult, 7, 5) : fixed(t.rms, 3, 1)));
            text(28, "AVG" + unit + "=" + fixed(t.average * mult, 3, 1));
        }
        const double sb = t.scale * boost_;
        // The counts the strip's height spans at the current scale and boost: 117 pixels at 0.5
        // per count show 234. A scale near zero reports 0 instead of dividing by it.
        const double w = std::fabs(sb) < 1e-10 ? 0 : (h - 3) / sb;
        if (h > 59) text(42, "WIN=" + std::to_string(round_half_even(w)));
        if (h > 89) {
            text(56, "MAX=" + std::to_string(t.maximum));
            text(70, "MIN=" + std::to_string(t.minimum));
        }
        ops.push_back({TPaintOp::grey_line, kTraceLeft, t.baseline, plot_width_, t.baseline, {}});

        const int first = t.count < duration_ ? 0 : t.write_pos;
        const double per_sample = double(plot_width_ - kTraceLeft) / (duration_ * kSamples);
        const int top = t.baseline - h / 2 + 1, bottom = t.baseline + h / 2 - 1;
        int p = kTraceLeft;
        bool moved = false;
        uint32_t previous = 0;
        for (int k = 0; k < t.count; ++k) {
            const size_t slot = size_t((first + k) % duration_);
            const int x_second = int(round_half_even((p - kTraceLeft) * per_sample)) + kTraceLeft;
            // A red line marks a break where a second does not directly follow the one before. The
            // missing time takes no width, because x advances only with samples held.
            if (k > 0 && t.times[slot] != previous + 1)
                ops.push_back({TPaintOp::red_line,
                               x_second,
                               t.baseline - h / 2,
                               x_second,
                               t.baseline + h / 2,
                               {}});
            previous = t.times[slot];
            for (int64_t v : t.samples[slot]) {
                const int x = int(round_half_even((p - kTraceLeft) * per_sample)) + kTraceLeft;
                // A sample far off the scale lands on the strip's edge; bounded before
                // rounding so that no value can overflow on the way there.
                double offset = (double(v) - t.midpoint) * t.scale * boost_;
                if (std::isnan(offset)) offset = 0;
                const long dy = round_half_even(std::clamp(offset, -1e9, 1e9));
                // Larger samples go up, so the offset is subtracted. In a very low strip the
                // bottom can lie above the top, and the inner maximum keeps the bounds in the
                // order clamp requires.
                const int y = int(std::clamp<long>(t.baseline - dy, top, std::max(top, bottom)));
                ops.push_back({moved ? TPaintOp::blue_line : TPaintOp::blue_move, x, y, 0, 0, {}});
                moved = true;
                ++p;
            }
        }
    }
    return ops;
}

std::string duration_label(const TTakeResult& r) {
    if (!r.taken || r.channels == 0) return {};
    return std::to_string(r.largest) + " Seconds of data";
}

std::array<double, kChannels> TQuickViewSession::factors() const {
    return conversion_factors(factor_inputs(s_, d_, status_word_));
}

// The status word is kept first because the factors read it, and the view is reset before the
// request so that it asks for time 0. Without fresh, the traces stay and nothing is sent.
void TQuickViewSession::open(bool fresh) {
    status_word_ = be16(s_.general_status.data() + 34);
    view.start();
    if (!fresh) return;
    view.set_factors(factors());
    view.reset();
    send_request();
}

void TQuickViewSession::send_request() {
    // The body must be in the device block before the callback runs, since the callback is given
    // no arguments.
    d_.quickview_request = request_body(view.next_time(), mask);
    if (queue_request) queue_request();
}

bool TQuickViewSession::take(TTakeResult* result) {
    if (view.stopped()) return false;
    // Only the newer model's factors depend on the status word, so other models skip the
    // comparison.
    if (d_.newer_model) {
        const uint16_t w = be16(s_.general_status.data() + 34);
        if (w != status_word_) {
            status_word_ = w;
            view.set_factors(factors());
        }
    }
    TQuickReply reply;
    const size_t length = std::min(d_.quickview_length, d_.quickview.size());
    TTakeResult r;
    if (decode_reply(d_.quickview.data(), length, reply)) {
        r = view.take(reply);
    } else {
        r.taken = true; // a reply without its head moves nothing: the same time is asked again
    }
    if (result) *result = r;
    // Sent after the view has moved its next time. A stopped view returns earlier, which ends the
    // chain of requests.
    send_request();
    return true;
}

} // namespace quickview
