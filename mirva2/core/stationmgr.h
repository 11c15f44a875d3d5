// What the station manager and its "Create New Directories" dialog decide,
// without windows: the ID rule, the list of stations it offers, what a
// selected ID shows, the directories a new station gets, the Brannox station
// whose settings a new one may start from, and what Delete removes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mirva2/core/csclient.h"

class TMainView;

// "<code>_<digit>": the code before the first "_", the digit after it (1 when
// "_" ends the ID, 0 when a non-digit follows). No "_": code "BAD", port 0.
struct TStationId {
    std::string code;
    int data_port = 0;
};
TStationId split_station_id(const std::string& id);

// The ID the manager works with: the first 7 characters, upper case.
std::string normalize_station_id(const std::string& typed);
// A code of 3 to 5 letters or digits, "_" and a data port 1..4 (what follows
// is kept). The code is checked character by character too: the ID names a
// directory, and "." or "/" would lead it outside the program directory.
bool station_id_valid(const std::string& id);
inline constexpr const char* kStationIdMessage =
    "ID must be in the form <station>_<port> where station is 3 to 5 characters and port is "
    "a single digit from 1 to 4";

// A station that runs (has a library context): never listed, deleted or
// allocated, as its files are in use.
bool managed_station_running(const std::string& id);

// The Mirva2 stations of the station list that no running station (one with
// a library context) holds, in file order; the window sorts them.
std::vector<std::string> managed_station_list();

// What the manager shows for an ID and which buttons it offers.
struct TManagedSelection {
    std::string description;
    std::string directory;
    bool update_enabled = false;
    bool existing = false; // Update (else Create); Delete offered
    bool close_is_cancel = false;
};
TManagedSelection select_managed_station(const std::string& id);

// The station directory for a typed directory field: empty gives the program
// directory + ID; the result ends in "/".
std::string station_directory_for(const std::string& id, const std::string& dir_text);

// "Create New Directories": makes the station directory and its two
// subdirectories and records them in its station.ini. On failure shows
// "Could not create the station directory" and writes nothing.
bool create_station_directories(const std::string& station_dir, const std::string& data_name,
                                const std::string& index_name);

// The first section of Brannox (source "V610") whose station code is `code`,
// offered with "Use Information from <section>?"; "" when none or declined.
std::string choose_station_template(const std::string& code);

// Create or Update as the manager's button does. `run_directories` shows the
// "Create New Directories" dialog for the station directory (which it may
// change) and reports whether the directories were made. Returns the
// normalized ID when a station was created or updated, else "".
struct TManagerRequest {
    std::string typed_id;
    std::string description;
    std::string dir_text;
    std::vector<std::string> listed;
    // Ask for a Brannox station to start from; only a caller that has a
    // settings dialog to fill from it asks.
    bool offer_template = true;
    // A created station's settings dialogs, run before the main window's
    // record of it reloads them.
    std::function<void(const struct TManagerOutcome&)> edit_settings = {};
};
struct TManagerOutcome {
    bool done = false;
    bool created = false;
    std::string id;
    std::string directory;
    std::string template_section;
};
TManagerOutcome
create_or_update_station(const TManagerRequest& req,
                         const std::function<bool(std::string& station_dir)>& run_directories,
                         TMainView& view);

// Delete after "Do you really want to delete this station?": the station's
// serial number key in auth.ini, the archive's own files, the continuity
// file and station.ini, then each directory when empty, then its section of
// the station list. Only files inside the station directory go; a running
// station is never deleted. False when not asked to or refused.
bool delete_managed_station(const std::string& id, const std::string& station_dir);

// The station a configuration server hands back: its ID (the chosen data
// port's station id, else the datalogger's tag id, the part after "-", "_"
// and the port) and description. Empty ID after the refusing message.
struct TConfigServerPick {
    std::string id;
    std::string description;
};
TConfigServerPick configserver_station_pick(const TConfigServerStation& station);
