// The global programming record (160 bytes; 27 -> 166 reads, 26 sets) as
// the Global Programming dialog edits it, with its Scaling sub-dialog (the
// per-channel scaling, offsets and gains, edited in the working copy at
// once) and the two engineering switches kept for the program's run.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "brannox/devicedlg/devicedlg.h"

namespace gp {
constexpr size_t kClockTo = 0, kInitialVco = 2, kGpsBackup = 4, kFlags = 6, kChannelMap = 8,
                 kFilterMap = 10, kInputWord = 12, kWebPort = 14, kDpTo = 16, kDriftTol = 18,
                 kJumpFilt = 20, kJumpThresh = 22, kCalOffset = 24, kSensorMap = 26,
                 kSampPhase = 28, kGpsCold = 30, kUserTag = 32, kScaling = 36, kOffsets = 132,
                 kGains = 144, kSensorIdA = 156, kSensorIdB = 158;
constexpr size_t scaling_offset(int ch, int index) {
    return kScaling + size_t(ch) * 16 + size_t(index) * 2;
}
// Bit position of channel ch's (0..5) two programmable-gain bits in the input word.
constexpr int pga_shift(int ch) {
    return ch < 3 ? 2 * ch : 8 + 2 * (ch - 3);
}
} // namespace gp

// The newer model's gain labels of gain code 0..10.
std::string gain_label(int code);
std::string voltage_label(int code);
bool is_standard_gain(int code);

// Kept for the program's run (the Engineering Tests switches).
struct TGprogSwitches {
    bool gain_test_mode = false;
    bool all_gains_enabled = false;
};

struct TGprogFields {
    int clkto = 0, ivco = 0, servto = 60, drift = 0, jfilt = 0, jthresh = 0, caloff = 0,
        coldto = 20;
    bool gback = false;
    int aux = 0;  // 0 "Off", 1 "On"
    int stat = 0; // 0 "Off", 1 "On"
    bool cpwr = false, link = false, showsn = false, fsd = false;
    int wsperm = 0; // 0..3
    std::array<bool, 6> ckc{}, ckp{}, ckm{};
    std::array<int, 6> gain{}; // newer model: gain codes
    int mux1 = 0, mux2 = 0;    // 0 "0.05Hz", 1 "Reference", 2 "Calibrator Output", 3 "Ground"
    int filt1 = 0, filt2 = 0;  // 0 "All Frequencies", 1 "100Hz", 2 "40Hz", 3 "20Hz"
    std::string wport, utag, phase;
    int hf = 1; // 0 "250 SPS", 1 "500 SPS", 2 "1000 SPS"
    int sa = 0, sb = 0;
};

class TGlobalProgrammingForm {
  public:
    explicit TGlobalProgrammingForm(TGprogSwitches& sw) : sw_(sw) {}

    TGprogFields f;
    bool newer = false;
    bool expert = false;
    bool special_visible = false;
    bool cancel_visible = true;
    bool fsd_visible = true;
    bool wport_visible = true;
    int gain_max = 7;
    // Gain display (newer model).
    bool standard = true;
    bool warning_visible = false;
    std::array<bool, 6> gain_visible{};
    std::string chan1_label = "Chan 1", chan4_label = "Chan 4";
    std::string caption;

    // False when the dialog may not open (calibration running: shown).
    bool open(TDeviceContext& ctx);
    // The newer model's enable box of channel ch clicked.
    void enable_clicked(int ch, bool on);
    // A gain slider moved to v.
    void gain_moved(int ch, int v);
    void check_standard_gains();
    // Engineering Tests' Apply.
    void set_switches(bool gain_test_mode, bool all_gains_enabled);
    const TGprogSwitches& switches() const { return sw_; }
    // OK ("Apply"): validation in order; then the fields into the working
    // copy, 26 queued with a copy of the image (not in the template mode)
    // and the EEPROM notice. False on a bad field (shown;
    // the dialog stays open, nothing queued).
    bool apply(TDeviceContext& ctx);
    std::string validate() const;
    // The fields into an image (valid fields only).
    void store(uint8_t* w) const;

  private:
    void show_channel_gain(int ch);
    TGprogSwitches& sw_;
    TGprogFields opened_;      // the fields as shown at opening
    std::string opened_phase_; // the sampling phase as shown at opening
    uint16_t opened_phase_value_ = 0;
    uint16_t old_channel_map_ = 0, old_filter_map_ = 0, old_input_ = 0, old_sa_ = 0, old_sb_ = 0;
};

// The Scaling dialog over the Global Programming working copy.
class TScalingForm {
  public:
    int chan = 0, freq = 0, freq_max = 6;
    int scale = 0, offset = 0, gain = 0;
    std::string chan_label, freq_label, scale_label, offset_label, gain_label;
    std::string caption;

    void open(TDeviceContext& ctx);
    // Reads the shown words; a word outside its slider's range is clamped
    // and the clamped value stored, as the slider's change handler would.
    void show(TDeviceContext& ctx);
    void set_channel(TDeviceContext& ctx, int c);
    void set_frequency(TDeviceContext& ctx, int i);
    void set_scale(TDeviceContext& ctx, int v);
    void set_offset(TDeviceContext& ctx, int v);
    void set_gain(TDeviceContext& ctx, int v);
    void all_channels(TDeviceContext& ctx);
    void all_frequencies(TDeviceContext& ctx);
    void reset_defaults(TDeviceContext& ctx);

  private:
    void labels(const TDeviceContext& ctx);
};
