// What the Add Station and Message Buffer Size dialogs decide: the station
// list's Mirva2 stations not loaded yet, what a chosen name shows, and the
// steps of the message depth.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The station list's sections with a "source=Mirva" line whose name holds
// "_" and is not the tab name of a loaded station, sorted. The file is read
// as lines: a "[" line opens a section whose name is the text up to the
// first "]" within the next 9 characters (a longer name reads as empty).
// The station list read as lines: section names (up to "]" within the first
// 9 characters) and upper-cased lines, as the Add Station list and the
// station manager see it.
void walk_station_list(
    const std::function<void(const std::string& section, const std::string& line)>& on_line);
std::vector<std::string> add_station_choices();

struct TStationChoice {
    std::string description;
    std::string directory;
    bool can_add = false;
};
// What the dialog shows for a typed or chosen name: a station of Brannox
// ("V610") reads "Non-Mirva Station" and cannot be added; others can be
// added when the station list gives a directory.
TStationChoice show_station_choice(const std::string& name);

// The message depth spin: up doubles below 4096, down halves above the
// minimum, which is the depth in use once a station has been started (the
// rings never shrink under running stations' messages), else 64.
uint32_t message_depth_minimum(uint32_t current, bool started);
uint32_t step_message_depth(uint32_t value, bool up, uint32_t minimum);
