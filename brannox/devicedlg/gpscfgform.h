// The GPS and PLL record (116 bytes, 83 -> 193 reads, 82 sets): where the
// timing comes from, how the GPS is power-cycled, and the phase-locked
// loop's parameters (expert mode only). The mode buttons rewrite the
// working copy's mode word at once and reload every control from it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "brannox/devicedlg/devicedlg.h"

namespace gpscfg {
constexpr size_t kMode = 0, kPowerMode = 2, kOffTime = 4, kResync = 6, kMaxOn = 8, kLockUsec = 10,
                 kZero1 = 12, kInterval = 16, kPllFlags = 18, kFloats = 20, kZero2 = 52,
                 kZero3 = 56;
constexpr int kFloatCount = 8; // pfrac, slope, intercept, rms, ikm, km, best, delta
// Mode word.
constexpr uint16_t kModeMask = 0x07, kExport = 0x08, kRs422 = 0x10, kSerialDgps = 0x20,
                   kNetDgps = 0x40;
enum Mode { internal = 0, external = 1, seascan = 2, network = 3, use_internal = 4 };
// PLL flags.
constexpr uint16_t kEnabPll = 1, kLock2d = 2, kVcoTemp = 4;
// Fixed values' hardware flag of the units whose time comes from the
// internal GPS or the network only.
constexpr uint16_t kTimingSource = 0x0200;

// Below 60 minutes the number and "min", else hours with 2 decimals and "hr".
std::string format_cycle_minutes(int minutes);
// The starting hour and ":00".
std::string format_hour(int hour);
// A real as the edits show it, with `decimals` decimals, C locale.
std::string format_real(float v, int decimals);
// A real as typed: optional blanks around a C-locale decimal number whose
// value is finite as a single.
bool parse_real(const std::string& text, float& v);
} // namespace gpscfg

struct TGpsFields {
    // Radio groups; -1 when no button is selected.
    int timing = -1; // "Timing Mode": rb_int 0, rb_ext 1, rb_ss 2, rb_use 4
    int source = -1; // "Timing Source": rb_int2 0, rb_nt 3
    int ie = 0;      // "Import/Export Type": 0 "None", 1 "RS-232", 2 "RS-422"
    int dgps = 0;    // "Differential DGPS Input": 0 "None", 1 "Serial", 2 "Network"
    int power = 0;   // 0..3, or -1 (a received power mode above 3)
    // Sliders; one the user never moves keeps the received value.
    int off = 0, sync = 0, max = 0;
    std::string interval, usec;
    std::array<std::string, gpscfg::kFloatCount> reals;
    bool pll = false, lock2d = false, temp = false;
};

struct TGpsVisibility {
    bool timing_source = false; // grp_ptp
    bool timing_mode = true;
    bool import_export = true;
    bool dgps = true;
    bool power_cycling = true;
    bool temp_comp = true;
    bool ie_none_enabled = true;
    // Expert mode: the three cycling sliders, "Max. Time Only" and "GPS Lock
    // or Max." enabled and "PLL Parameters" shown.
    bool expert = false;
};

class TGpsConfigForm {
  public:
    TGpsFields f;
    TGpsVisibility v;
    bool cancel_visible = true;
    std::string caption;

    void open(TDeviceContext& ctx);
    // Mode buttons: the new mode word into the working copy, then every
    // control reloaded from it (typed PLL values are dropped).
    void click_internal(TDeviceContext& ctx);  // rb_int
    void click_external(TDeviceContext& ctx);  // rb_ext
    void click_seascan(TDeviceContext& ctx);   // rb_ss
    void click_use(TDeviceContext& ctx);       // rb_use
    void click_internal2(TDeviceContext& ctx); // rb_int2
    void click_network(TDeviceContext& ctx);   // rb_nt
    void defaults(const TDeviceContext& ctx);
    // The first edit that does not convert, its "... not Valid, Cancelled"
    // text; "" when all convert.
    std::string validate() const;
    // OK: on good edits the controls into the working copy and 82 queued;
    // false (message shown, nothing queued) on a bad one.
    bool ok(TDeviceContext& ctx);

    // Labels.
    std::string off_label() const { return gpscfg::format_cycle_minutes(f.off); }
    std::string max_label() const { return gpscfg::format_cycle_minutes(f.max); }
    std::string sync_label() const { return gpscfg::format_hour(f.sync); }

  private:
    void fill(const TDeviceContext& ctx);
    void set_mode(TDeviceContext& ctx, uint16_t word);
    void set_import_export(uint16_t word, bool none_disabled);
    uint16_t import_export_bits(bool allow_rs232) const;
    uint16_t dgps_bits() const;
    // The mode word the "Timing Mode" buttons give.
    uint16_t timing_mode_word() const;
    bool timing_source_unit(const TDeviceContext& ctx) const;
    // The reals as the last reload showed them: an edit left as shown goes
    // back with the received bits.
    std::array<std::string, gpscfg::kFloatCount> shown_reals_;
};
