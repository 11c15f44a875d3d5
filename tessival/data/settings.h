// The viewer's settings in the two INI files it shares with the suite's other
// programs: its colours and file-name templates in the station list
// (stations.ini in the program directory) and its own keys in the library's
// station.ini. Only the viewer's keys are written, one at a time, and only
// its own sections are erased, so every other program's keys survive.
#pragma once

#include <string>

#include "platform/inifile.h"
#include "tessival/data/shellsettings.h"

namespace tess {

struct TViewerGlobals;

// The colour keys of [colors], in TPlotColor order.
extern const char* const kPlotColorKeys[12];

// base_dir + "/stations.ini" and library_dir + "station.ini".
std::string stations_ini_path(const TViewerGlobals& g);
std::string library_ini_path(const TViewerGlobals& g);

// "showtime": true when the text's first character is 1, J, T or Y, or the
// text is ON (any case).
bool parse_showtime(const std::string& text);
// The data port of a device station's name: the digit after "_", 4 when "_"
// ends the name, 0 without "_".
int data_port_from_name(const std::string& name);

// From stations.ini: the colours and the two templates.
void read_stations_settings(TViewerGlobals& g, const platform::TIniFile& stations);
// Writes the colours and the two templates; false at the first failed key.
bool write_stations_settings(const TViewerGlobals& g, platform::TIniFile& stations);

// From the library's station.ini, in the settings' order: retrieve keys,
// directories, the DataSet list (each listed index file that exists is loaded
// checked), the search paths (when none, one active path, the download
// folder), the highlighter's phrases, the device stations and the date and
// time formats.
void read_library_settings(TViewerGlobals& g, const platform::TIniFile& station);
// Writes the viewer's keys in their order; false at the first failed key
// (the keys after it are not written).
bool write_library_settings(const TViewerGlobals& g, platform::TIniFile& station);

} // namespace tess
