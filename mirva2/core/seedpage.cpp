/*
 * Builds the page's grid rows and applies its switches to the fetched lists. The row builders only
 * read, and cut each list to its grid's limit. For the LCQ grid an entry is matched to a stream
 * slot of the station's archive, whose written count fills the last column. The two changers edit
 * the caller's TSeedLists in place, so the lists already hold the new state when the caller sends
 * it.
 */
#include "mirva2/core/seedpage.h"

#include <algorithm>

#include "mirva2/core/statustab.h"

namespace {

// Field positions of an LCQ entry's values.
enum : size_t {
    // The grid has no column for positions 2 to 4.
    kRecords512 = 0,
    kAge512 = 1,
    kRecords4k = 5,
    kOverwritten4k = 6,
    kAge4k = 7,
};

// Going through uint32_t first makes a count with its top bit set a large positive number: -1 is
// formatted as 4294967295.
std::string count_text(int32_t v) {
    return format_count(int64_t(uint32_t(v)));
}

// A negative age gives an empty cell, while an age of 0 is still shown.
std::string age_text(int32_t v) {
    return v < 0 ? std::string() : format_count(v);
}

} // namespace

std::string yes_no(uint8_t state) {
    return state ? "Yes" : "No";
}

std::vector<std::array<std::string, 5>>
detector_rows(const std::vector<lib610::TDetectorListEntry>& list) {
    std::vector<std::array<std::string, 5>> rows;
    for (size_t i = 0; i < std::min(list.size(), kMaxDetectors); ++i) {
        const auto& d = list[i];
        rows.push_back({d.name.substr(0, 40), yes_no(d.state[0]), yes_no(d.state[1]),
                        yes_no(d.state[2]), yes_no(d.state[3])});
    }
    return rows;
}

std::vector<std::array<std::string, 2>>
control_detector_rows(const std::vector<lib610::TControlDetectorListEntry>& list) {
    std::vector<std::array<std::string, 2>> rows;
    for (size_t i = 0; i < std::min(list.size(), kMaxControlDetectors); ++i)
        rows.push_back({list[i].name.substr(0, 79), list[i].state ? "On" : "Off"});
    return rows;
}

std::string lcq_channel_text(const lib610::TLcqListEntry& e) {
    // "00" and "BHZ" give "00-BHZ". Only an empty location drops the dash; one made of blanks
    // keeps it.
    const std::string location = e.location.substr(0, 2), channel = e.channel.substr(0, 3);
    return location.empty() ? channel : location + "-" + channel;
}

int lcq_stream_slot(const lib610::TLcqListEntry& e, const mirva2::TStationArchive& archive) {
    // Numbered entries lie directly behind the named slots, so number 3 takes slot kNamedSlotCount
    // + 3, or -1 if that is past the table. Number 255 means that the entry has to be found by its
    // names instead.
    if (e.number != 255)
        return mirva2::kNamedSlotCount + e.number < mirva2::kStreamSlotCount
                   ? mirva2::kNamedSlotCount + e.number
                   : -1;
    for (int i = 0; i < mirva2::kNamedSlotCount; ++i) {
        const mirva2::TStreamSlot& s = archive.slots[size_t(i)];
        // The comparison uses the whole texts, not the shortened ones lcq_channel_text shows, and
        // the first match wins.
        if (s.location == e.location && s.channel == e.channel) return i;
    }
    return -1;
}

std::vector<std::array<std::string, 7>> lcq_rows(const std::vector<lib610::TLcqListEntry>& list,
                                                 const mirva2::TStationArchive& archive) {
    std::vector<std::array<std::string, 7>> rows;
    for (size_t i = 0; i < std::min(list.size(), kMaxLcqs); ++i) {
        const auto& e = list[i];
        const int slot = lcq_stream_slot(e, archive);
        std::string written;
        // Without a slot in use the cell stays empty, which keeps "not archived" apart from a
        // written count of 0.
        if (slot >= 0 && archive.slots[size_t(slot)].in_use)
            written = format_count(archive.slots[size_t(slot)].written);
        rows.push_back({lcq_channel_text(e), count_text(e.values[kRecords512]),
                        age_text(e.values[kAge512]), count_text(e.values[kRecords4k]),
                        count_text(e.values[kOverwritten4k]), age_text(e.values[kAge4k]), written});
    }
    return rows;
}

std::optional<lib610::TDetectorListEntry> toggle_detector_enable(TSeedLists& lists, int column,
                                                                 int row) {
    // Rows count from 1 below the headings, so row 1 is detectors[0]. The upper limit is the one
    // detector_rows uses, so a click reaches only detectors that have a row.
    if (column != 4 || row < 1 || size_t(row) > std::min(lists.detectors.size(), kMaxDetectors))
        return std::nullopt;
    lib610::TDetectorListEntry& d = lists.detectors[size_t(row - 1)];
    d.state[3] = d.state[3] ? 0 : 1;
    // The library takes the name followed by the one state byte to set.
    lib610::TDetectorListEntry request;
    request.name = d.name;
    request.state[0] = d.state[3];
    return request;
}

TCommEventView comm_event(const std::array<uint8_t, 416>& table, int n) {
    TCommEventView v;
    if (n < 0 || n > 31) return v;
    // An event takes 13 bytes: a length, 11 name characters and the state, and 32 of them fill the
    // 416. Event 2 starts at byte 26 and has its state at 38. Capping the length at 11 keeps the
    // name from running into the state byte.
    const uint8_t* p = table.data() + 13 * n;
    v.name.assign(reinterpret_cast<const char*>(p + 1), std::min<size_t>(p[0], 11));
    v.on = p[12] != 0;
    return v;
}

bool set_comm_event_state(TSeedLists& lists, int n, bool on) {
    if (!lists.comm_events_read || n < 0 || n > 31) return false;
    uint8_t& state = lists.comm_events[size_t(13 * n + 12)];
    // Any non-zero state counts as on, so switching on an event stored as 5 changes nothing and
    // leaves the 5.
    if ((state != 0) == on) return false;
    state = on ? 1 : 0;
    return true;
}
