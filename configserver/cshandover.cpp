/*
 * Turns the station nodes read from a server into grid rows and a tree, and the user's choice into
 * a checked record for the calling programs. The sort, the grid and the tree leave the nodes
 * unchanged. TChoice follows the clicks in the tree, and its interface and data port go into the
 * copy that handed_over makes, where texts failing a check are blanked. The functions for the
 * callers then work on such a record alone; two of them refuse it without a chosen data port.
 */
#include "configserver/cshandover.h"

#include <strings.h>

#include "common/textutil.h"

namespace cshandover {

const char* const kGridHeader[6] = {"TAG ID", "DP 1", "DP 2", "DP 3", "DP 4", "Description"};
const char* const kSelectPrimary = "Select the Primary V610 Interface";
const char* const kSelectInterface = "Select a V610 Interface";
const char* const kSelectDp = "Select a DP";
const char* const kInvalidStationId = "Invalid Station ID from ConfigServer, Cancelled";

namespace {

using textutil::upper;

bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The cast matters where char is signed: a byte of 0x80 or more would be negative there and count
// as a control character, while here it passes.
bool no_controls(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

const std::string& sort_key(const TStationNode& n, int key) {
    return key == 0 ? n.station.tag_id : n.station.data_ports[key - 1].station_id;
}

// Names match without regard to case and the first match wins. The result refers into the list, or
// to the static empty string, so it must not outlive the list.
const std::string& attribute_value(const csxfer::TAttributeList& list, const std::string& name) {
    static const std::string kNone;
    for (const auto& a : list)
        if (a.name.size() == name.size() &&
            ::strncasecmp(a.name.data(), name.data(), name.size()) == 0)
            return a.value;
    return kNone;
}

TTreeItem item(std::string text) {
    TTreeItem t;
    t.text = std::move(text);
    return t;
}

const char* const kInterfaceNames[3] = {"Serial1", "Serial2", "Ethernet"};

} // namespace

// Only pointers are moved; the list keeps its order, and the result is good only while the nodes
// stay where they are. With 5 stations the gaps are 2 and then 1. Stations with equal keys may
// change places.
std::vector<TStationNode*> sort_stations(std::deque<TStationNode>& list, int key) {
    std::vector<TStationNode*> a;
    for (TStationNode& n : list)
        a.push_back(&n);
    if (key < 0 || key > 4) key = 0;
    // Shell sort, the gap halving from half the count down to 1.
    for (size_t gap = a.size() / 2; gap > 0; gap /= 2)
        for (size_t i = gap; i < a.size(); ++i) {
            TStationNode* v = a[i];
            size_t j = i;
            while (j >= gap && sort_key(*v, key).compare(sort_key(*a[j - gap], key)) < 0) {
                a[j] = a[j - gap];
                j -= gap;
            }
            a[j] = v;
        }
    return a;
}

const std::string& grid_cell(const TStationNode& n, int column) {
    static const std::string kDescription = "DESCRIPTION";
    if (column == 0) return n.station.tag_id;
    if (column >= 1 && column <= 4) return n.station.data_ports[column - 1].station_id;
    return attribute_value(n.station_attributes, kDescription);
}

std::vector<std::string> grid_row(const TStationNode& n) {
    std::vector<std::string> row;
    for (int c = 0; c < 6; ++c)
        row.push_back(grid_cell(n, c));
    return row;
}

// Port 1 goes before port 2 and so on: "AB-1234567" in the first filled port gives "12345",
// whatever the others hold. The "~" is the mark by which csxfer::build_request asks by tag instead
// of by station.
std::string request_id(const TConfigServerStation& st) {
    for (const auto& dp : st.data_ports)
        if (!dp.station_id.empty()) {
            const size_t dash = dp.station_id.find('-');
            return dash == std::string::npos ? dp.station_id : dp.station_id.substr(dash + 1, 5);
        }
    if (!st.tag_id.empty()) return "~" + st.tag_id;
    return {};
}

std::string realm_text(int button, const std::string& edit) {
    switch (button) {
    case 1:
        return "Local";
    case 2:
        return "Internet";
    case 3:
        return edit;
    default:
        return {};
    }
}

TTreeItem station_tree(const TStationNode& n) {
    const TConfigServerStation& st = n.station;
    TTreeItem root = item("Station");
    root.expanded = true;
    for (const auto& a : n.station_attributes)
        root.children.push_back(item(a.name + "=" + a.value));
    TTreeItem v610 = item("V610");
    v610.expanded = true;
    v610.children.push_back(item("Tag=" + st.tag_id));
    v610.children.push_back(item("Serial Number=" + st.serial_number));
    for (int i = 0; i < 3; ++i) {
        const auto& e = st.interfaces[i];
        // A base port of 0 also results from text the parser could not read as a port; such an
        // interface gets no item and so cannot be chosen.
        if (e.base_port == 0) continue;
        TTreeItem it = item(kInterfaceNames[i]);
        it.kind = TItemKind::Interface;
        it.index = i;
        it.expanded = true;
        if (!e.ip_address.empty()) it.children.push_back(item("IP Address=" + e.ip_address));
        it.children.push_back(item("Base Port=" + std::to_string(e.base_port)));
        if (e.web_port != 0) it.children.push_back(item("Web Port=" + std::to_string(e.web_port)));
        v610.children.push_back(std::move(it));
    }
    for (const auto& a : n.datalogger_attributes)
        v610.children.push_back(item(a.name + "=" + a.value));
    root.children.push_back(std::move(v610));
    for (int d = 0; d < 4; ++d) {
        const auto& dp = st.data_ports[d];
        TTreeItem it = item("DP" + std::to_string(d + 1));
        it.kind = TItemKind::DataPort;
        it.index = d + 1;
        it.expanded = true;
        for (const auto& a : n.data_port_attributes[d])
            it.children.push_back(item(a.name + "=" + a.value));
        if (!dp.station_id.empty()) it.children.push_back(item("ID=" + dp.station_id));
        if (!dp.address.ip_address.empty())
            it.children.push_back(item("IP Address=" + dp.address.ip_address));
        if (dp.address.web_port != 0)
            it.children.push_back(item("Web Port=" + std::to_string(dp.address.web_port)));
        if (dp.address.net_port != 0)
            it.children.push_back(item("Net Port=" + std::to_string(dp.address.net_port)));
        if (dp.address.dss_port != 0)
            it.children.push_back(item("DSS Port=" + std::to_string(dp.address.dss_port)));
        root.children.push_back(std::move(it));
    }
    return root;
}

void TChoice::reset(const TCallerProfile& caller) {
    caller_ = caller;
    interface_ = -1;
    data_port_ = 0;
    ok_ = false;
    instruction_ = caller.primary_interface ? kSelectPrimary : kSelectInterface;
}

// OK is withdrawn first, so a click on a plain item disables it while the earlier choice stays
// stored. For a caller that needs a data port the interface comes first: Ethernet sets interface_
// to 2 and asks for a DP, then DP3 sets data_port_ to 3 and enables OK. A data port clicked while
// that instruction is not showing is not taken.
void TChoice::select(const TTreeItem& it) {
    ok_ = false;
    if (it.kind == TItemKind::Interface) {
        interface_ = it.index;
        if (caller_.need_data_port && data_port_ == 0) {
            instruction_ = kSelectDp;
        } else {
            instruction_.clear();
            ok_ = true;
        }
    } else if (it.kind == TItemKind::DataPort && instruction_ == kSelectDp) {
        data_port_ = it.index;
        instruction_.clear();
        ok_ = true;
    }
}

// Borrows the server address parser by putting the scheme in front. That parser wants at least
// three characters after it and accepts a port, so "host:80" passes here; handed_over looks for
// the colon itself.
bool valid_address_text(const std::string& s) {
    csxfer::TServerAddress a;
    return s.empty() || csxfer::parse_server_address("http://" + s, a);
}

bool valid_serial_text(const std::string& s) {
    if (s.size() > 16) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// The node stays untouched, as the checks work on a copy. A text that fails is emptied and the
// rest is still handed over, so callers must cope with empty addresses and serial numbers.
TConfigServerStation handed_over(const TStationNode& node, const TChoice& choice) {
    TConfigServerStation st = node.station;
    st.chosen_data_port = choice.chosen_data_port();
    st.chosen_interface = uint8_t(choice.chosen_interface() < 0 ? 0 : choice.chosen_interface());
    for (auto& e : st.interfaces)
        if (!valid_address_text(e.ip_address) || e.ip_address.find(':') != std::string::npos)
            e.ip_address.clear();
    for (auto& dp : st.data_ports)
        if (!valid_address_text(dp.address.ip_address) ||
            dp.address.ip_address.find(':') != std::string::npos)
            dp.address.ip_address.clear();
    if (!valid_serial_text(st.serial_number)) st.serial_number.clear();
    if (!no_controls(st.tag_id)) st.tag_id.clear();
    if (!no_controls(st.description)) st.description.clear();
    return st;
}

// Text without a dash comes back whole, so valid_cut_id can still refuse it for its length.
std::string cut_station_id(const std::string& id) {
    const size_t dash = id.find('-');
    return dash == std::string::npos ? id : id.substr(dash + 1, 5);
}

bool valid_cut_id(const std::string& id, size_t min_length) {
    if (id.size() < min_length || id.size() > 5) return false;
    for (char c : id)
        if (!is_alnum(c)) return false;
    return true;
}

// The tag id serves only when all four port ids are empty, and it keeps its letter case. An id
// "ab-12" ends as an error, because the cut leaves two characters where three are needed.
TCallerId brannox_station_id(const TConfigServerStation& st) {
    std::string text;
    for (const auto& dp : st.data_ports)
        if (!dp.station_id.empty()) {
            text = upper(dp.station_id);
            break;
        }
    if (text.empty()) text = st.tag_id;
    if (text.empty()) return {{}, "No DP Station ID or V610 Tag Number Found"};
    // Without a "-" the whole text must already be a station id.
    text = cut_station_id(text);
    if (!valid_cut_id(text, 3)) return {{}, kInvalidStationId};
    return {text, {}};
}

// The range test guards the index below, since the ports are numbered from 1. The suffix is added
// after the check, because valid_cut_id would refuse the underscore: port 2 with "ab-x17" gives
// "X17_2".
TCallerId mirva2_station_id(const TConfigServerStation& st) {
    if (st.chosen_data_port < 1 || st.chosen_data_port > 4)
        return {{}, "No DP Station ID or V610 TAGID Found"};
    std::string text = upper(st.data_ports[st.chosen_data_port - 1].station_id);
    if (text.empty()) text = st.tag_id;
    if (text.empty()) return {{}, "No DP Station ID or V610 TAGID Found"};
    text = cut_station_id(text);
    if (!valid_cut_id(text)) return {{}, kInvalidStationId};
    return {text + "_" + std::to_string(st.chosen_data_port), {}};
}

TDataloggerValues datalogger_values(const TConfigServerStation& st) {
    TDataloggerValues v;
    // Indexes above 2 are taken as Ethernet, which keeps the array access in range. Interface 1
    // gives phy 1, interface 2 gives phy 3.
    const int i = st.chosen_interface < 3 ? st.chosen_interface : 2;
    v.phy = i == 2 ? 3 : i;
    v.base_port = std::to_string(st.interfaces[i].base_port);
    v.ser1 = st.interfaces[0].ip_address;
    v.ser2 = st.interfaces[1].ip_address;
    v.eth = st.interfaces[2].ip_address;
    v.serial = st.serial_number;
    return v;
}

// Unlike mirva2_station_id this has no fallback to the tag id. Address and web port come from the
// chosen interface, but the URL is built from the data port's own address.
TDeviceStationResult tessival_device_station(const TConfigServerStation& st) {
    if (st.chosen_data_port < 1 || st.chosen_data_port > 4)
        return {std::nullopt, "No DP Station ID"};
    const auto& dp = st.data_ports[st.chosen_data_port - 1];
    const std::string id = upper(dp.station_id);
    if (id.empty()) return {std::nullopt, "No DP Station ID"};
    const std::string cut = cut_station_id(id);
    if (!valid_cut_id(cut)) return {std::nullopt, kInvalidStationId};
    TDeviceStation e;
    e.name = cut + "_" + std::to_string(st.chosen_data_port);
    const int i = st.chosen_interface < 3 ? st.chosen_interface : 2;
    e.address = st.interfaces[i].ip_address;
    e.web_port = std::to_string(st.interfaces[i].web_port);
    e.url = "http://" + dp.address.ip_address + ":" + std::to_string(dp.address.web_port);
    e.serial = st.serial_number.substr(0, 17);
    return {e, {}};
}

} // namespace cshandover
