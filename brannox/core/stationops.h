// What the station chooser, the station manager and the Dataless Station
// dialog do to the settings files and the station directories. The windows
// call these and show the message a failed operation returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "brannox/core/settings.h"

struct TStationOpResult {
    bool ok = false;
    std::string message;            // error text for the box (empty when ok)
    std::vector<std::string> notes; // lines for the message list
};

// A station id that names a directory: 1 to 5 letters or digits.
bool valid_station_id(const std::string& id);

// "<dir>/" unless it already ends with "/".
std::string add_slash(const std::string& path);

// working_dir + "/" + id + "/": the default directory of a new station.
std::string default_station_dir(const std::string& working_dir, const std::string& id);

std::string stations_ini_path(const std::string& working_dir);
std::string station_ini_path(const std::string& station_dir);

// The sorted station list and the index the chooser preselects: the first
// entry equal to `preselect`, else 0.
std::vector<std::string> sorted_station_list(const std::string& working_dir);
int preselect_index(const std::vector<std::string>& list, const std::string& preselect);

// Update (the id is listed) or Create (new id). `dir` is the typed directory;
// an empty one becomes the default, and a trailing "/" is added; the final
// directory is returned in `dir`.
TStationOpResult update_station(const std::string& working_dir, const std::string& id,
                                std::string& dir, const std::string& desc, bool listed);

// Mirva2's per-data-port entry for a new station: the first section whose name
// holds "_", whose part before "_" equals `id` and that is a datalogger
// station (source v610). Empty when none.
std::string find_data_port_entry(const std::string& working_dir, const std::string& id);

// Deletes a station: its Config and Special codes in auth.ini, its own files
// and directory, its section of stations.ini. Files are removed only from a
// directory strictly inside the program directory; any other directory is
// left alone with a note.
TStationOpResult delete_station(const std::string& working_dir, const std::string& id);

// The station.ini that supplies a parameter dialog's values: the station's
// own, or the one in the directory that stations.ini gives for `source_id`.
std::string settings_source_path(const std::string& working_dir, const std::string& station_dir,
                                 const std::string& source_id);

// The station id taken from a configuration server's record: the first
// non-empty data-port station name upper-cased, else the tag number text;
// after a "-" only the 5 characters that follow it. Empty when there is none.
std::string configserver_station_id(const std::vector<std::string>& port_station_names,
                                    const std::string& tag_text);

// The Dataless Station dialog's fields.
struct TDatalessFields {
    std::string id;
    std::string dir;
    std::string desc;
    std::string ser1 = "0.0.0.0";
    std::string ser2 = "0.0.0.0";
    std::string eth = "0.0.0.0";
};

// The id rules of a dataless station; an empty text when the id may be used.
std::string check_dataless_id(const std::string& id);

// Creates the directory and writes stations.ini and station.ini from the
// session's settings (`s`, the serial number in s.comlink.v610sn) and the
// fields; `fields.dir` gets its trailing "/".
TStationOpResult make_dataless_station(const std::string& working_dir, TDatalessFields& fields,
                                       const TStationSettings& s, bool newer_model);
