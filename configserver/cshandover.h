// What the ConfigServer window shows of a server's stations and how it hands
// one over: the sorted grid, the request a row leads to, the station tree, the
// choice of interface and data port, and the record a caller receives. Below
// them, what each calling program makes of the record; every text that will
// become a directory, a section, a key or a stored value is checked here
// first.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "configserver/csxfer.h"

namespace cshandover {

using csxfer::TConfigServerStation;
using csxfer::TStationNode;

// ---- The grid.

constexpr int kColumnWidths[6] = {50, 55, 55, 55, 55, 255};
extern const char* const kGridHeader[6];

// Sort keys: 0 the tag id, 1 to 4 the station id of that data port.
// Ascending, byte by byte, a prefix first.
std::vector<TStationNode*> sort_stations(std::deque<TStationNode>& list, int key);
// The six cells of a station's row.
std::vector<std::string> grid_row(const TStationNode& node);
// One cell of that row (0 the tag id, 1 to 4 the data ports' ids, 5 the description).
const std::string& grid_cell(const TStationNode& node, int column);

// The id a row asks for: the first non-empty data-port station id (the part
// after its first "-", at most five characters), else "~" and the tag id;
// empty when the station has neither.
std::string request_id(const TConfigServerStation& st);

// The realm of the "Realm Requested" buttons: 0 Automatic (none), 1 Local,
// 2 Internet, 3 the edit's text.
std::string realm_text(int button, const std::string& edit);

// ---- The tree.

enum class TItemKind { Plain, Interface, DataPort };

struct TTreeItem {
    std::string text;
    TItemKind kind = TItemKind::Plain;
    int index = 0; // the interface 0..2, or the data port 1..4
    bool expanded = false;
    std::vector<TTreeItem> children;
};

// The root "Station" with its attributes, "V610" and "DP1" to "DP4".
TTreeItem station_tree(const TStationNode& node);

// ---- Choosing and handing over.

extern const char* const kSelectPrimary;   // "Select the Primary V610 Interface"
extern const char* const kSelectInterface; // "Select a V610 Interface"
extern const char* const kSelectDp;        // "Select a DP"

struct TCallerProfile {
    bool need_data_port = false;
    bool primary_interface = false;
};

class TChoice {
  public:
    // The tree was shown: nothing chosen, the instruction for the caller.
    void reset(const TCallerProfile& caller);
    // An item of the tree was selected.
    void select(const TTreeItem& item);

    const std::string& instruction() const { return instruction_; }
    bool ok_enabled() const { return ok_; }
    int chosen_interface() const { return interface_; }
    int chosen_data_port() const { return data_port_; }

  private:
    TCallerProfile caller_;
    std::string instruction_;
    bool ok_ = false;
    int interface_ = -1;
    int data_port_ = 0;
};

// The record handed to the caller: the station part of the node with the
// choice, every stored text checked (addresses dotted IPv4 or host names,
// serial number up to 16 hexadecimal digits, tag and description without
// control characters; else empty). Station ids are checked by the caller's
// own cut (below).
TConfigServerStation handed_over(const TStationNode& node, const TChoice& choice);

bool valid_address_text(const std::string& s);
bool valid_serial_text(const std::string& s);

// ---- The callers.

extern const char* const kInvalidStationId; // "Invalid Station ID from ConfigServer, Cancelled"

// The part of a station id after its first "-", at most five characters.
std::string cut_station_id(const std::string& id);
// 1 to 5 letters or digits (`min_length` lets Brannox ask for 3).
bool valid_cut_id(const std::string& id, size_t min_length = 1);

// Brannox's station manager: the first non-empty data-port station id
// upper-cased, else the tag id, cut; with the message that refuses it.
struct TCallerId {
    std::string id;
    std::string error; // empty when the id may be used
};
TCallerId brannox_station_id(const TConfigServerStation& st);

// Mirva2's station manager: the chosen data port's station id (upper case),
// else the tag id, cut, "_" and the data port digit.
TCallerId mirva2_station_id(const TConfigServerStation& st);

// The datalogger parameters the server's record supplies (both station
// managers): the interface index as station.ini keeps it (Ethernet 3), the
// base port of the chosen interface, the three addresses, the serial number.
struct TDataloggerValues {
    int phy = 3;
    std::string base_port;
    std::string ser1, ser2, eth;
    std::string serial;
};
TDataloggerValues datalogger_values(const TConfigServerStation& st);

// Tessival's device station lists: the entry the chosen station makes.
struct TDeviceStation {
    std::string name;     // id after "-" (at most five), "_" and the data port
    std::string address;  // the chosen interface's address
    std::string web_port; // its web port in decimal
    std::string url;      // "http://" + the data port's web address + ":" + its web port
    std::string serial;   // at most 17 characters
};
struct TDeviceStationResult {
    std::optional<TDeviceStation> entry;
    std::string error;
};
TDeviceStationResult tessival_device_station(const TConfigServerStation& st);

} // namespace cshandover
