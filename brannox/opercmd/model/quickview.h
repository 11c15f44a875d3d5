// QuickView's headless core: the decoder of the datalogger's one-second
// blocks (reply 202), the per-channel rings, the conversion factors from the
// gain settings, the strip layout and the drawing worked out as a list of
// paint operations the window carries out as returned.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "brannox/core/broxglob.h"

namespace quickview {

constexpr int kChannels = 6;
constexpr int kSamples = 40; // samples in one second's entry
constexpr int kMaxSeconds = 120;
constexpr size_t kReplyHead = 12;
constexpr size_t kEntrySize = 52;
constexpr size_t kRequestSize = 6;
constexpr double kBaseFactor = 2.384e-6;
// The left margin of the strips: labels on the left, traces from here on.
constexpr int kTraceLeft = 90;

struct TQuickEntry {
    int channel = 0; // 0..5
    int shift = 0;   // low five bits of the shift word
    uint16_t second_offset = 0;
    // Worked out in 64 bits: a 32-bit first sample plus a difference shifted
    // by up to 31 bits does not fit in 32.
    std::array<int64_t, kSamples> samples{};
};

struct TQuickReply {
    uint32_t base_time = 0;
    uint16_t advance = 0;
    uint16_t mask = 0; // channels present
    std::vector<TQuickEntry> entries;
};

// Decodes reply 202. False when the reply is shorter than its 12-byte head.
// Entries are taken only as far as the reply holds them, whatever their count
// says, and an entry naming a channel above 5 is left out.
bool decode_reply(const uint8_t* data, size_t length, TQuickReply& out);

// The request body of command 95: the time to continue from and the mask.
std::array<uint8_t, kRequestSize> request_body(uint32_t next_time, uint16_t mask);

// What the conversion factors are worked out from.
struct TFactorInputs {
    bool newer_model = false;
    uint16_t gain_map = 0;           // global programming offset 8
    uint16_t pga_word = 0;           // global programming offset 12
    uint16_t manufacturer_flags = 0; // manufacturer's area offset 70
    uint16_t chip_type_low = 0;      // manufacturer's area offset 16 (channels 1-3)
    uint16_t chip_type_high = 0;     // manufacturer's area offset 20 (channels 4-6)
    uint16_t status_word = 0;        // general status offset 34 as kept
    uint16_t monitor_mask = 0;       // the last calibration start record's monitor channels
};
TFactorInputs factor_inputs(const TSessionGlobals& s, const TDeviceGlobals& d,
                            uint16_t status_word);
// The channel's gain code 0..3 from the gain map.
int gain_code(uint16_t gain_map, int channel);
// Volts per count of each channel.
std::array<double, kChannels> conversion_factors(const TFactorInputs& in);

struct TQuickTrace {
    int channel = 0;
    int baseline = 0;
    int write_pos = 0;
    int count = 0;
    int64_t minimum = 0, maximum = 0;
    std::array<uint32_t, kMaxSeconds> times{};
    double scale = 0, average = 0, rms = 0, midpoint = 0;
    std::array<std::array<int64_t, kSamples>, kMaxSeconds> samples{};
};

// One drawing step, in the plot's pixel coordinates.
struct TPaintOp {
    enum Kind { fill_white, label, grey_line, blue_move, blue_line, red_line };
    Kind kind = fill_white;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    std::string text;
    bool operator==(const TPaintOp&) const = default;
};

struct TTakeResult {
    bool taken = false;  // false: stopped, the reply is ignored
    bool relaid = false; // the strips were laid out again
    int largest = 0;     // the largest count of held seconds
    int channels = 0;    // channels present in the reply
};

// The window's state without the window.
class TQuickView {
  public:
    TQuickView();

    // The plot's size in pixels; a change lays the strips out again.
    void set_plot_size(int width, int height);
    int plot_width() const { return plot_width_; }
    int plot_height() const { return plot_height_; }
    // 10, 30, 60 or 120 seconds; lays the strips out again.
    void set_duration(int seconds);
    int duration() const { return duration_; }
    // Boost 2^position, position 0..20.
    void set_boost_position(int position);
    double boost() const { return boost_; }

    // The opening: the traces emptied, the next time 0, nothing laid out.
    void reset();
    void stop() { stopped_ = true; }
    void start() { stopped_ = false; }
    bool stopped() const { return stopped_; }
    uint32_t next_time() const { return next_time_; }

    void set_factors(const std::array<double, kChannels>& f) { factors_ = f; }
    const std::array<double, kChannels>& factors() const { return factors_; }

    // Takes one decoded reply: lays out, stores the entries, moves the next time.
    TTakeResult take(const TQuickReply& reply);

    // Works out the statistics and the drawing of every laid-out trace.
    std::vector<TPaintOp> paint(bool scale_lock, bool volts);

    const TQuickTrace& trace(int strip) const { return traces_[size_t(strip)]; }
    int laid_count() const { return laid_count_; }
    uint16_t laid_mask() const { return laid_mask_; }
    int strip_height() const { return strip_height_; }
    // The strip of a channel, -1 when the channel is not laid out.
    int strip_of(int channel) const { return strip_of_[size_t(channel)]; }

  private:
    void lay_out(int n, uint16_t mask);
    void statistics(TQuickTrace& t) const;

    int plot_width_ = 470;
    int plot_height_ = 360;
    int duration_ = 10;
    double boost_ = 1;
    int strip_height_ = 0;
    int laid_count_ = 0;
    uint16_t laid_mask_ = 0;
    bool relayout_ = false;
    bool stopped_ = true;
    uint32_t next_time_ = 0;
    std::array<int, kChannels> strip_of_{};
    std::array<double, kChannels> factors_{};
    std::vector<TQuickTrace> traces_;
};

// The label under the plot after a reply ("" leaves it as it is).
std::string duration_label(const TTakeResult& r);
constexpr const char* kSelectChannel = "Please select a channel";

// The exchange as the window runs it: opening, each reply, stopping. The
// window owns one and binds `queue_request` to the engine (command 95 with
// the body in the device block's QuickView request).
class TQuickViewSession {
  public:
    TQuickViewSession(TSessionGlobals& s, TDeviceGlobals& d) : s_(s), d_(d) {}

    TQuickView view;
    // Queues command 95 with the body already in d.quickview_request.
    std::function<void()> queue_request;
    // The channels the boxes have checked (the remembered mask follows it).
    uint16_t mask = 7;

    // Keeps the general status word and clears the stopped flag; with
    // `fresh` (the window was hidden) also works out the factors, empties
    // the traces and sends the first request.
    void open(bool fresh);
    void stop() { view.stop(); }
    void send_request();
    // The reply in d.quickview (d.quickview_length bytes); false when it
    // was ignored.
    bool take(TTakeResult* result = nullptr);
    uint16_t status_word() const { return status_word_; }
    // The factors now, from the records and the kept status word.
    std::array<double, kChannels> factors() const;

  private:
    TSessionGlobals& s_;
    TDeviceGlobals& d_;
    uint16_t status_word_ = 0;
};

} // namespace quickview
