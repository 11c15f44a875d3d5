// The Configuration page's logic: the hardware and software cells from the
// fixed values, the data port group's controls from a data port record, and
// the record Apply sends from the controls. The window only shows these.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// A display cell: its text and how it is shown (0 black, 1 grey, 2 red).
struct TStatusCell {
    std::string text;
    uint8_t state = 0;
};

// True when the 64-bit serial number (low word, high word) passes its
// 1-Wire CRC-8 check.
bool serial_check_passes(uint32_t low, uint32_t high);
// Sixteen hexadecimal digits, high half first; grey when 0 or the group is
// grey, else black when the check passes and red when it fails.
TStatusCell format_serial_cell(uint32_t low, uint32_t high, bool group_grey);
// The unsigned decimal number; grey when 0 or the group is grey.
TStatusCell format_number_cell(uint32_t number, bool group_grey);
// A version word as "major.minor" in decimal.
std::string version_text(uint16_t word);

// The "Hardware && Software" group.
struct THardwareTexts {
    TStatusCell serial, amb, seis1, seis2, vap1, vap2, ptag;
    std::string sys, sp, calt, calv, auxt, auxv, clk, pldv;
};
// From the host-order fixed values (188 bytes) and the general status block
// (its byte at offset 32 tells an external PTP clock).
THardwareTexts hardware_texts(const uint8_t* fixed, const uint8_t* general_status, bool group_grey);

// The nine scroll bars, by tag.
enum TPortScroll : int {
    kScrMinTimeout,
    kScrMaxTimeout,
    kScrGroupTimeout,
    kScrGroupSize,
    kScrWindow,
    kScrMtu,
    kScrAckTimeout,
    kScrAckCount,
    kScrFullAlert,
    kPortScrolls
};
struct TScrollRange {
    int minimum, maximum;
};
// The range of a scroll bar; the MTU's minimum is 90 with Base-96, else 69.
TScrollRange scroll_range(int tag, bool base96);
// The label beside a scroll bar at a position.
std::string scroll_label(int tag, int position);

// What the "Data Port Configuration" group's controls hold.
struct TLogicalPortForm {
    bool apply_visible = false;
    bool link_flooding = false, flush_older = false, stop_output = false, stop_generation = false;
    bool keep_oldest = false, piggyback = false, flush_fault = false, hotswap = false;
    bool save_eeprom = false;
    bool base96_visible = false, base96 = false;
    bool gps_power = false, digitizer_phase = false, smu_charging = false, calibration = false;
    bool config_change = false;
    int share_percent = 0; // "This Port:"
    std::array<int, kPortScrolls> position{};
    std::string flush_minutes = "0";
    std::string max_bps = "0";
};

// The group from the edited record (host order, 52 bytes); positions are
// held within their scroll bars' ranges.
TLogicalPortForm logical_port_form(const std::array<uint8_t, 52>& edited, bool running,
                                   bool newer_model, uint16_t system_version);
// "Send Base-96" toggled: the MTU position raised to the new minimum.
void set_base96_mtu_limit(TLogicalPortForm& form, bool base96);

enum class TApplyOutcome { sent, bad_flush_time, bad_bps };
// The record Apply sends: the edited one with the controls' values, the
// station's data port and the flush time measured back from `utc_now`
// (seconds since 2000). On a bad edit box the record is left as it was.
TApplyOutcome apply_logical_port(const TLogicalPortForm& form, uint16_t data_port, uint32_t utc_now,
                                 std::array<uint8_t, 52>& block);
// The modal message of a refused Apply, "" when it was sent.
std::string apply_outcome_text(TApplyOutcome outcome);

// ---- The status-page pattern and the page's work on the station record.

struct TStationRecord;

// How a status page's group box shows: hidden while the status latency is not
// known, black text up to 120 s, grey above.
enum class TGroupShade { hidden, black, grey };
TGroupShade status_group_shade(const TStationRecord& station);

// The page is shown: page 3 recorded and its status requested; a missing
// data port record is asked of the library (stored here when it has it). In
// full, the received record is copied over the edited one.
void show_config_page_state(TStationRecord& station, bool full);
// The form of the station's edited record.
TLogicalPortForm config_page_form(const TStationRecord& station);
// Apply: the edited record takes the form's values and goes to the library.
TApplyOutcome apply_config_page(TStationRecord& station, const TLogicalPortForm& form,
                                uint32_t utc_now);
// Revert and a new record while the page shows: the received record over the edited one.
void revert_logical_port(TStationRecord& station);
