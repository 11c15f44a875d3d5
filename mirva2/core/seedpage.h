// The Seed page's logic: the rows of the detector, control-detector and LCQ
// grids from the library's lists, the detector switch, the communication
// events' table, and the stream slot whose written records the LCQ grid
// shows. The window calls the library; these decide what it shows and sends.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib610/libtokens.h"
#include "mirva2/archive/files.h"

// The lists of the last fetch; a switch or an event change applies to them.
struct TSeedLists {
    std::vector<lib610::TDetectorListEntry> detectors;
    std::vector<lib610::TControlDetectorListEntry> controls;
    std::array<uint8_t, 416> comm_events{};
    bool comm_events_read = false;
};

// At most as many rows as the library lists: 40 detectors, 20 control
// detectors, 128 LCQs.
constexpr size_t kMaxDetectors = 40, kMaxControlDetectors = 20, kMaxLcqs = 128;

// "Detector Name", "Active", "Declared", "First", "Enab."
std::vector<std::array<std::string, 5>>
detector_rows(const std::vector<lib610::TDetectorListEntry>& list);
// "Control Detector", "On/Off"
std::vector<std::array<std::string, 2>>
control_detector_rows(const std::vector<lib610::TControlDetectorListEntry>& list);
// "Channel", "512 Rec", "Age", "4K Rec", "4K Over", "4K Age", "4K Writ";
// the archive is read under the station lock the caller holds.
std::vector<std::array<std::string, 7>> lcq_rows(const std::vector<lib610::TLcqListEntry>& list,
                                                 const mirva2::TStationArchive& archive);
// "LL-CCC", or the channel alone without a location.
std::string lcq_channel_text(const lib610::TLcqListEntry& entry);
// The stream slot the archive keeps the LCQ's records in; -1 when none.
int lcq_stream_slot(const lib610::TLcqListEntry& entry, const mirva2::TStationArchive& archive);

// A click on the detector grid (row 0 the headings): column 4 of a listed
// detector flips its enabled state and returns the request to send (the
// name and, in the first state byte, the new state); any other cell
// returns nothing.
std::optional<lib610::TDetectorListEntry> toggle_detector_enable(TSeedLists& lists, int column,
                                                                 int row);
// "Yes" or "No" of a detector's state byte (0 active, 1 declared, 2 first, 3 enabled).
std::string yes_no(uint8_t state);

// Event n (0..31) of the table: its name and state.
struct TCommEventView {
    std::string name;
    bool on = false;
};
TCommEventView comm_event(const std::array<uint8_t, 416>& table, int n);
// The box was set to `on` for event n: true when that changes the stored
// state (which is then stored and is to be sent); false without the table.
bool set_comm_event_state(TSeedLists& lists, int n, bool on);
