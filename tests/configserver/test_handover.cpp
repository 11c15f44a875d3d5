// The grid, the tree, the choice of interface and data port for the three
// callers, the record they receive and what each makes of it, and the ids
// from a server that must never become a name.
#include <gtest/gtest.h>

#include "configserver/cshandover.h"
#include "tests/configserver/cs_fixture.h"

using namespace cshandover;

namespace {

// Checks the ConfigServer logic without a window or a server. The fixture stations become nodes
// here, in fixture order. The tests take them through the grid rows and the item tree, then
// through a TChoice that follows the selected items, and last through handed_over to the record
// the callers' functions read. A TChoice needs a reset with the caller's profile, then an
// interface, and only then a data port. Other tests fill nodes or records by hand to reach texts
// the fixture does not hold.
std::deque<TStationNode> fixture_nodes() {
    std::deque<TStationNode> list;
    for (const auto& s : fixture_stations())
        list.push_back(expected_node(s));
    return list;
}

// One number serves as sort key and as column of grid_row, so a sorted list is checked by reading
// back the column it was sorted on.
std::vector<std::string> keys(const std::vector<TStationNode*>& sorted, int key) {
    std::vector<std::string> out;
    for (const TStationNode* n : sorted)
        out.push_back(grid_row(*n)[size_t(key)]);
    return out;
}

// Searches depth first, an item before its children, so the first of several equal texts in tree
// order wins. The whole text must match. The pointer leads into the tree passed in and is good
// only while that tree lives; null means no such item.
const TTreeItem* find_item(const TTreeItem& t, const std::string& text) {
    if (t.text == text) return &t;
    for (const TTreeItem& c : t.children)
        if (const TTreeItem* f = find_item(c, text)) return f;
    return nullptr;
}

TEST(CsGrid, RowsAndSorting) {
    auto list = fixture_nodes();
    EXPECT_EQ(grid_row(list[0]), (std::vector<std::string>{"T500", "NET-ABCDE", "NET-ABCDE", "", "",
                                                           "Vault near the dam"}));
    EXPECT_EQ(grid_row(list[2])[5], "Hilltop");
    struct Case {
        int key;
        std::vector<std::string> order;
    };
    // Stations with nothing in the sorted column come first and are not dropped: by key 3 two of
    // the three are blank, so the order is two blanks and then XX-ZZZ.
    for (const Case& c : {Case{0, {"T123", "T500", "T900"}}, Case{1, {"", "NET-ABCDE", "XX-QRSTU"}},
                          Case{3, {"", "", "XX-ZZZ"}}}) {
        EXPECT_EQ(keys(sort_stations(list, c.key), c.key), c.order) << c.key;
    }
    // A prefix sorts first; bytes compare unsigned.
    std::deque<TStationNode> more(4);
    more[0].station.tag_id = "AB";
    more[1].station.tag_id = "A";
    // Byte 0xC4 is 196 unsigned and sorts after B, which is 66; as a signed char it would be -60
    // and come before A. The escape ends before Z because Z is no hex digit.
    more[2].station.tag_id = "\xC4Z";
    more[3].station.tag_id = "B";
    EXPECT_EQ(keys(sort_stations(more, 0), 0), (std::vector<std::string>{"A", "AB", "B", "\xC4Z"}));
}

TEST(CsTree, ItemsInOrder) {
    auto list = fixture_nodes();
    const TTreeItem t = station_tree(list[0]);
    std::vector<std::string> top;
    for (const TTreeItem& c : t.children)
        top.push_back(c.text);
    EXPECT_EQ(top,
              (std::vector<std::string>{"DESCRIPTION=Vault near the dam", "Network=NET",
                                        "Owner=Operations", "V610", "DP1", "DP2", "DP3", "DP4"}));
    const TTreeItem* v610 = find_item(t, "V610");
    std::vector<std::string> v;
    for (const TTreeItem& c : v610->children)
        v.push_back(c.text);
    EXPECT_EQ(v, (std::vector<std::string>{"Tag=T500", "Serial Number=00A1B2C3D4E5F601", "Serial1",
                                           "Serial2", "Ethernet", "Model=V610", "Firmware=3.41"}));
    const TTreeItem* eth = find_item(t, "Ethernet");
    ASSERT_EQ(eth->children.size(), 3u);
    EXPECT_EQ(eth->children[0].text, "IP Address=192.168.7.20");
    EXPECT_EQ(eth->children[1].text, "Base Port=5630");
    EXPECT_EQ(eth->children[2].text, "Web Port=5380");
    EXPECT_EQ(find_item(t, "Serial1")->children.size(), 2u); // no web port
    const TTreeItem* dp2 = find_item(t, "DP2");
    std::vector<std::string> d;
    for (const TTreeItem& c : dp2->children)
        d.push_back(c.text);
    EXPECT_EQ(d, (std::vector<std::string>{"Rate=100", "Channels=HHZ HHN HHE", "ID=NET-ABCDE",
                                           "IP Address=192.168.7.22", "Web Port=5382"}));
    // A data port without settings keeps its place in the tree as an item with no children, unlike
    // an interface, which can be missing altogether.
    EXPECT_TRUE(find_item(t, "DP3")->children.empty());
    // An interface without a base port is not offered.
    EXPECT_EQ(find_item(station_tree(list[1]), "Serial1"), nullptr);
}

TEST(CsHandover, ThreeCallersChooseAndReceive) {
    auto list = fixture_nodes();
    const TTreeItem t = station_tree(list[0]);
    const TTreeItem& eth = *find_item(t, "Ethernet");
    const TTreeItem& dp2 = *find_item(t, "DP2");
    const TTreeItem& tag = *find_item(t, "Tag=T500");
    struct Case {
        std::string caller;
        TCallerProfile profile;
        std::string first_instruction;
        std::string after_interface;
        int data_port;
    };
    // The profile says first whether a data port is needed, then whether the primary interface is
    // asked for. Brannox needs no data port, so its instruction is blank once an interface is
    // selected, and it receives data port 0, meaning none.
    for (const Case& c : {Case{"Mirva2", {true, true}, kSelectPrimary, kSelectDp, 2},
                          Case{"Brannox", {false, true}, kSelectPrimary, "", 0},
                          Case{"Tessival", {true, false}, kSelectInterface, kSelectDp, 2}}) {
        SCOPED_TRACE(c.caller);
        TChoice ch;
        ch.reset(c.profile);
        EXPECT_EQ(ch.instruction(), c.first_instruction);
        EXPECT_FALSE(ch.ok_enabled());
        ch.select(dp2); // no data port before an interface
        EXPECT_EQ(ch.chosen_data_port(), 0);
        ch.select(eth);
        EXPECT_EQ(ch.instruction(), c.after_interface);
        EXPECT_EQ(ch.ok_enabled(), !c.profile.need_data_port);
        if (c.profile.need_data_port) {
            ch.select(dp2);
            EXPECT_TRUE(ch.ok_enabled());
            EXPECT_EQ(ch.instruction(), "");
        }
        ch.select(tag); // any other item disables the button again
        EXPECT_FALSE(ch.ok_enabled());
        // The DP2 choice outlives the detour over the tag: for Mirva2 and Tessival the interface
        // alone brings the button back, and data port 2 is still handed over below.
        ch.select(eth);
        EXPECT_TRUE(ch.ok_enabled());

        const csxfer::TConfigServerStation st = handed_over(list[0], ch);
        // Interfaces count from 0 and data ports from 1: Ethernet is interfaces[2], while data
        // port 2 is data_ports[1].
        EXPECT_EQ(st.chosen_interface, 2);
        EXPECT_EQ(st.chosen_data_port, c.data_port);
        EXPECT_EQ(st.interfaces[2].base_port, 5630);
        if (c.caller == "Brannox") {
            // The id is what follows the dash in NET-ABCDE. Brannox gets it although no data port
            // was chosen.
            const TCallerId id = brannox_station_id(st);
            EXPECT_EQ(id.id, "ABCDE");
            EXPECT_EQ(id.error, "");
            const TDataloggerValues v = datalogger_values(st);
            // Ethernet is 3 here but 2 in the record, so the two numbers must not be exchanged.
            EXPECT_EQ(v.phy, 3);
            EXPECT_EQ(v.base_port, "5630");
            EXPECT_EQ(v.ser1, "10.0.1.5");
            EXPECT_EQ(v.ser2, "10.0.2.5");
            EXPECT_EQ(v.eth, "192.168.7.20");
            EXPECT_EQ(v.serial, "00A1B2C3D4E5F601");
        } else if (c.caller == "Mirva2") {
            // The chosen data port is appended to the id: ABCDE with data port 2 gives ABCDE_2, so
            // two data ports with the same id still get different names.
            EXPECT_EQ(mirva2_station_id(st).id, "ABCDE_2");
        } else {
            const TDeviceStationResult r = tessival_device_station(st);
            ASSERT_TRUE(r.entry);
            EXPECT_EQ(r.entry->name, "ABCDE_2");
            // The url takes the address and web port of the data port, while the address and
            // web_port checked below are those of the chosen interface.
            EXPECT_EQ(r.entry->url, "http://192.168.7.22:5382");
            EXPECT_EQ(r.entry->address, "192.168.7.20");
            EXPECT_EQ(r.entry->web_port, "5380");
            EXPECT_EQ(r.entry->serial, "00A1B2C3D4E5F601");
        }
    }
}

// Brannox uses the id as a directory name and as a section of stations.ini, so a path part, a
// bracket, an equals sign or a line end in it could reach another file or break the ini text. The
// id is refused whole, not cleaned up.
TEST(CsHandover, HostileIdsAreRefusedByEveryCaller) {
    struct Case {
        std::string name;
        std::string dp_id; // DP1 and DP2
        std::string tag;
    };
    for (const Case& c : {Case{"dot dot", "NET-../X", ""}, Case{"slash", "NET-A/B", ""},
                          Case{"bracket", "NET-A]B", ""}, Case{"line end", "NET-AB\r\nC", ""},
                          Case{"non-ASCII", "NET-AB\xC9", ""}, Case{"blank in a tag", "", "T 12"},
                          Case{"equals", "NET-A=B", ""}, Case{"empty after dash", "NET-", "T1"}}) {
        SCOPED_TRACE(c.name);
        csxfer::TConfigServerStation st;
        st.chosen_data_port = 2;
        st.chosen_interface = 2;
        // Both data ports get the id, so the outcome does not depend on whether a caller reads the
        // first one or the chosen one, data_ports[1].
        st.data_ports[0].station_id = c.dp_id;
        st.data_ports[1].station_id = c.dp_id;
        st.tag_id = c.tag;
        EXPECT_EQ(brannox_station_id(st).error, kInvalidStationId);
        EXPECT_EQ(brannox_station_id(st).id, "");
        // The case with only a tag has no data port id to judge, so there just Brannox, which
        // falls back to the tag, is held to this error.
        if (!c.dp_id.empty()) {
            EXPECT_EQ(mirva2_station_id(st).error, kInvalidStationId);
            EXPECT_EQ(tessival_device_station(st).error, kInvalidStationId);
            EXPECT_FALSE(tessival_device_station(st).entry);
        }
    }
    // Nothing at all: each caller's own message.
    csxfer::TConfigServerStation none;
    none.chosen_data_port = 1;
    EXPECT_EQ(brannox_station_id(none).error, "No DP Station ID or V610 Tag Number Found");
    EXPECT_EQ(mirva2_station_id(none).error, "No DP Station ID or V610 TAGID Found");
    EXPECT_EQ(tessival_device_station(none).error, "No DP Station ID");
    // Brannox wants 3 to 5, the others 1 to 5.
    none.data_ports[0].station_id = "N-AB";
    // N-AB leaves AB, two characters: one too few for Brannox, enough for Mirva2, which adds data
    // port 1.
    EXPECT_EQ(brannox_station_id(none).error, kInvalidStationId);
    EXPECT_EQ(mirva2_station_id(none).id, "AB_1");
}

TEST(CsHandover, StoredTextsAreChecked) {
    TStationNode n;
    n.station.interfaces[0].ip_address = "10.0.0.1";
    n.station.interfaces[1].ip_address = "bad host\r\nname";
    n.station.interfaces[2].ip_address = "host-1.example.net";
    // The last number is above 255. A dotted number that is no valid address is not let through as
    // a host name either, though host-1.example.net is.
    n.station.data_ports[0].address.ip_address = "10.0.0.300";
    n.station.data_ports[1].address.ip_address = "1.2.3.4:99";
    // The length of the text counts, not its value, which is only 1; the serial number accepted
    // further down has 16 digits.
    n.station.serial_number = "00000000000000001"; // 17 digits
    n.station.description = "desc\nwith a line end";
    // Nothing is selected: handed_over fills the record all the same. A bad text blanks its own
    // field and leaves its neighbours alone.
    TChoice ch;
    ch.reset({false, true});
    const csxfer::TConfigServerStation st = handed_over(n, ch);
    EXPECT_EQ(st.interfaces[0].ip_address, "10.0.0.1");
    EXPECT_EQ(st.interfaces[1].ip_address, "");
    EXPECT_EQ(st.interfaces[2].ip_address, "host-1.example.net");
    EXPECT_EQ(st.data_ports[0].address.ip_address, "");
    EXPECT_EQ(st.data_ports[1].address.ip_address, "");
    EXPECT_EQ(st.serial_number, "");
    EXPECT_EQ(st.description, "");
    n.station.serial_number = "00A1B2C3D4E5F601";
    n.station.description = "Vault";
    // The same choice with good texts, which shows that the blanks above came from the texts.
    EXPECT_EQ(handed_over(n, ch).serial_number, "00A1B2C3D4E5F601");
    EXPECT_EQ(handed_over(n, ch).description, "Vault");
}

} // namespace

namespace {

TEST(CsHandover, HandsTheChosenInterfaceAndDataPortToTheCaller) {
    auto list = fixture_nodes();
    TChoice ch;
    ch.reset({true, true});
    const TTreeItem t = station_tree(list[0]);
    // The interface has to come first, as a data port selected before it is not taken.
    ch.select(*find_item(t, "Ethernet"));
    ch.select(*find_item(t, "DP2"));
    // Mirva2's and Tessival's hooks receive this record as it is.
    const csxfer::TConfigServerStation to = handed_over(list[0], ch);
    EXPECT_EQ(to.chosen_data_port, 2);
    EXPECT_EQ(to.chosen_interface, 2);
    EXPECT_EQ(to.tag_id, "T500");
    EXPECT_EQ(to.serial_number, "00A1B2C3D4E5F601");
    EXPECT_EQ(to.interfaces[2].ip_address, "192.168.7.20");
    EXPECT_EQ(to.interfaces[2].base_port, 5630);
    EXPECT_EQ(to.interfaces[2].web_port, 5380);
    EXPECT_EQ(to.data_ports[1].present, 1);
    EXPECT_EQ(to.data_ports[1].station_id, "NET-ABCDE");
    EXPECT_EQ(to.data_ports[1].address.ip_address, "192.168.7.22");
    EXPECT_EQ(to.data_ports[1].address.web_port, 5382);
    // This is DP3, which the fixture station does not have; the data port after the chosen one
    // must not be marked present.
    EXPECT_EQ(to.data_ports[2].present, 0);
    EXPECT_EQ(to.description, "Vault near the dam");
}

} // namespace
