// The Seed page's grids from the library's lists, its detector switch, the
// communication events and the stream slot of an LCQ.
#include <gtest/gtest.h>

#include "mirva2/core/seedpage.h"

namespace {

// Feeds hand-made library lists to the Seed page's functions and checks the grid texts, the clicks
// and the requests that follow. The row functions turn entries into strings and cut long lists to
// the page's limits. toggle_detector_enable and set_comm_event_state change the lists they are
// given and also tell the caller whether there is something to send, so the order of calls in a
// test matters.
lib610::TLcqListEntry lcq(const std::string& location, uint8_t number, const std::string& channel,
                          std::array<int32_t, 9> values) {
    lib610::TLcqListEntry e;
    e.location = location;
    e.number = number;
    e.channel = channel;
    std::copy(values.begin(), values.end(), e.values);
    return e;
}

TEST(SeedPage, LcqRowsWithTheArchivesWrittenRecords) {
    mirva2::TStationArchive archive;
    // A numbered LCQ uses slot 32 plus its number, so number 3 finds its written count in slot 35.
    archive.slots[32 + 3].in_use = true;
    archive.slots[32 + 3].written = 123456;
    archive.slots[32 + 4].written = 9; // not in use: blank
    // Number 255 marks an LCQ without a slot number. It is looked up by location and channel
    // instead, which is how 00-LOG finds slot 5 while 10-ACE finds nothing and gets -1.
    archive.slots[5].location = "00";
    archive.slots[5].channel = "LOG";
    archive.slots[5].in_use = true;
    archive.slots[5].written = 17;
    const std::vector<lib610::TLcqListEntry> list = {
        lcq("00", 3, "BHZ", {12, 4, 0, 0, 0, 100000, 2, -1, 0}),
        lcq("", 4, "HHN", {0, -1, 0, 0, 0, 0, 0, 5, 0}),
        lcq("00", 255, "LOG", {-1, 0, 0, 0, 0, 12345678, 0, 0, 0}),
        lcq("10", 255, "ACE", {1, 1, 0, 0, 0, 1, 1, 1, 0}), // no named slot
    };
    // The columns come from values 0, 1, 5, 6 and 7, followed by the archive's written count. A -1
    // leaves its cell blank except in the first column, which is read as unsigned: there it is
    // 4294967295 and shows as 4294.97M. Large counts are shortened, as 123456 to 123.5K.
    const auto rows = lcq_rows(list, archive);
    const std::vector<std::array<std::string, 7>> expected = {
        {"00-BHZ", "12", "4", "100.0K", "2", "", "123.5K"},
        {"HHN", "0", "", "0", "0", "5", ""},
        {"00-LOG", "4294.97M", "0", "12.35M", "0", "0", "17"},
        {"10-ACE", "1", "1", "1", "1", "1", ""},
    };
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(lcq_stream_slot(list[0], archive), 35);
    EXPECT_EQ(lcq_stream_slot(list[2], archive), 5);
    EXPECT_EQ(lcq_stream_slot(list[3], archive), -1);
    // A number the slots cannot hold has none.
    EXPECT_EQ(lcq_stream_slot(lcq("", 200, "X", {}), archive), -1);
    // More than the library lists are not shown.
    EXPECT_EQ(lcq_rows(std::vector<lib610::TLcqListEntry>(200), archive).size(), kMaxLcqs);
}

TEST(SeedPage, DetectorRowsAndTheSwitch) {
    TSeedLists lists;
    lists.detectors.resize(2);
    lists.detectors[0].name = "00-BHZ:STALTA";
    lists.detectors[0].state[0] = 1;
    lists.detectors[0].state[3] = 1;
    // A name longer than its column is cut to 40 characters.
    lists.detectors[1].name = std::string(60, 'N');
    const auto rows = detector_rows(lists.detectors);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::array<std::string, 5>{"00-BHZ:STALTA", "Yes", "No", "No", "Yes"}));
    EXPECT_EQ(rows[1][0].size(), 40u);

    struct Click {
        int column, row;
        bool sends;
        uint8_t enabled_after; // of detector 1
    };
    // Only column 4 switches a detector. Grid row 0 holds the headings, so row 1 is detector 0,
    // and with two detectors row 3 is already past the end.
    const Click clicks[] = {
        {3, 1, false, 1},                  // another column: nothing
        {4, 0, false, 1},                  // the headings
        {4, 3, false, 1},                  // beyond the list
        {4, 1, true, 0},  {4, 1, true, 1}, // twice: two requests, state restored
    };
    for (const Click& c : clicks) {
        SCOPED_TRACE(testing::Message() << c.column << "," << c.row);
        // A click that counts flips state[3] in the list itself and returns the changed entry for
        // the request. The cases share one list, so each starts from the state the one before it
        // left.
        const auto sent = toggle_detector_enable(lists, c.column, c.row);
        EXPECT_EQ(sent.has_value(), c.sends);
        if (sent) {
            EXPECT_EQ(sent->name, "00-BHZ:STALTA");
            EXPECT_EQ(sent->state[0], c.enabled_after);
        }
        EXPECT_EQ(lists.detectors[0].state[3], c.enabled_after);
    }
    TSeedLists none;
    // With no detectors even row 1 is past the end, so the click is ignored rather than reading an
    // empty list.
    EXPECT_FALSE(toggle_detector_enable(none, 4, 1));

    // 25 entries are more than the grid takes; the rest are dropped.
    std::vector<lib610::TControlDetectorListEntry> controls(25);
    controls[0].name = "TRIG";
    controls[0].state = 1;
    const auto control_rows = control_detector_rows(controls);
    ASSERT_EQ(control_rows.size(), kMaxControlDetectors);
    EXPECT_EQ(control_rows[0], (std::array<std::string, 2>{"TRIG", "On"}));
    EXPECT_EQ(control_rows[1][1], "Off");
}

TEST(SeedPage, CommEvents) {
    TSeedLists lists;
    // Each event takes 13 bytes, a length followed by the name, so event 3 starts at byte 39. The
    // loop writes B onwards and byte 12 is then zeroed, which leaves the eleven letters B to L as
    // the name.
    uint8_t* e3 = lists.comm_events.data() + 13 * 3;
    e3[0] = 200; // a length beyond the field reads only the field
    for (int i = 1; i < 13; ++i)
        e3[i] = uint8_t('A' + i);
    e3[12] = 0;
    EXPECT_EQ(comm_event(lists.comm_events, 3).name, "BCDEFGHIJKL");
    EXPECT_FALSE(comm_event(lists.comm_events, 3).on);
    EXPECT_EQ(comm_event(lists.comm_events, 32).name, "");

    // The result says whether a request has to go out. It stays false until the table has been
    // read, as there is no known state to change.
    EXPECT_FALSE(set_comm_event_state(lists, 3, true)) << "without the table nothing is sent";
    lists.comm_events_read = true;
    EXPECT_TRUE(set_comm_event_state(lists, 3, true));
    EXPECT_TRUE(comm_event(lists.comm_events, 3).on);
    // Setting the state an event already has sends nothing. Without this, filling the check boxes
    // from the table would send each state back to the datalogger.
    EXPECT_FALSE(set_comm_event_state(lists, 3, true)) << "the box set from the table";
    EXPECT_TRUE(set_comm_event_state(lists, 3, false));
    // An event number outside the table is refused even though the table has been read.
    EXPECT_FALSE(set_comm_event_state(lists, 40, true));
}

} // namespace
