// The manufacturer's area (30 -> 168 reads, 29 sets, 88 bytes): the factory
// record of the datalogger, with two layouts (the older model's boards and
// reference counts, the newer model's front ends with DAC and VCO values).
// The factory password goes only as its access digest; the New Unit dialog
// fills the record with a new unit's values.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "brannox/devicedlg/devicedlg.h"

namespace manuf {
constexpr size_t kDigest = 0, kType1 = 16, kVersion1 = 18, kType2 = 20, kVersion2 = 22,
                 kSerial1 = 24, kSerial2 = 28, kCalib = 32, kBorn = 56, kPacketMemory = 60,
                 kClockModel = 64, kSystemModel = 66, kCalOffset = 68, kAmbStep = 70, kFlags = 71,
                 kPropertyTag = 72, kMaxSeconds = 76, kVcoOffset = 82, kVco1 = 84, kVco2 = 86;
constexpr uint8_t kClearCounters = 1 << 0, kBoard1Bits26 = 1 << 3, kBoard2Bits26 = 1 << 4,
                  kNetworkTiming = 1 << 5, kV610S = 1 << 6;
constexpr int kAmbMin = -7, kAmbMax = 6;
constexpr int kPasswordMin = 20; // the console template mode's least password
} // namespace manuf

struct TManufacturerFields {
    std::string password;
    std::array<std::string, 2> type, version, serial;
    std::array<std::string, 6> counts; // older model, channels 1-6
    std::array<std::string, 12> dacs;  // newer model: board 1's 1A, 1B .. 3B, then board 2's
    std::string vco_offset, vco1, vco2;
    std::string clock_model, system_model, cal_offset, packet_memory, property_tag, hours;
    // The AMB slider: its position and whether the user moved it.
    int amb_step = 0;
    bool amb_moved = false;
    bool clear_counters = false, reset_born = false;
    bool bits26_1 = false, bits26_2 = false, network_timing = false, v610s = false;
};

// What the dialog shows besides the values.
struct TManufacturerView {
    bool newer = false;
    bool calc_vco_visible = false;
    bool mb_button_visible = false;
    std::string mb_button_caption;
    bool hours_visible = false, net_visible = false, v610s_enabled = false;
    bool cancel_visible = true;
    std::string born_text;
    std::string amb_label;
};

// New Unit's fields.
struct TNewUnitFields {
    std::string property_tag;
    bool six_channels = true;
    bool motorola_gps = true;
    bool memory_32mb = false;
    bool memory_32mb_visible = true;
};

class TManufacturerForm {
  public:
    TManufacturerFields f;
    TManufacturerView view;
    std::string caption;
    // -MP=: kept over every clearing of the password.
    std::string preset_password;

    // The received record over the working copy, the edits filled; in the
    // console template mode New Unit (`new_unit`) runs first and fills the
    // working copy.
    void open(TDeviceContext& ctx);
    // The edits from the working copy (also after New Unit).
    void fill(const TDeviceContext& ctx);
    // The first bad field's text; "" when all are good.
    std::string validate(const TDeviceContext& ctx) const;
    // A good form stored into the working copy and 29 queued; false (message
    // shown, nothing changed) on a bad field. `make_station` runs in the
    // console template mode when no station directory is set.
    bool apply(TDeviceContext& ctx, const std::function<void()>& make_station = {});
    // Empties the password unless one came with the command line.
    void clear_password();

    // B DACs of board 0 or 1 show when its type reads exactly "1".
    bool b_dacs_visible(int board) const { return f.type[size_t(board)] == "1"; }
    // The default buttons, by group.
    void vapchp_default(int board, int kind);   // kind 1, 2, 3; 0 = "None" (board 2)
    void channels_default(int board, int kind); // kind 1, 2; 0 = "None" (board 2)
    void set_to_defaults(const TDeviceContext& ctx);
    void packet_memory_button(const TDeviceContext& ctx);
    void calculate_vco(const TDeviceContext& ctx);
    void set_amb(int step);
    static std::string amb_text(int step);
};

// New Unit: "Bad Property Tag, Cancelled" until the tag is a whole number.
std::string validate_new_unit(const TNewUnitFields& n);
// The working copy filled with a new unit's values and the station id
// derived from the tag; `station_changed` runs when the id changed (the
// station directory is forgotten, no file is touched).
void new_unit_defaults(TDeviceContext& ctx, const TNewUnitFields& n,
                       const std::function<void()>& station_changed = {});
// The property tag's decimal text cut to five characters, padded to four
// with leading zeros.
std::string station_id_of_tag(int32_t tag);
// Whether New Unit offers "32MB Memory Board".
bool new_unit_32mb_visible(const TDeviceContext& ctx);
