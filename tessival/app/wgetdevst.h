// The device-station list operations the download and power-on dialogs use
// on the viewer's list of device stations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "data/tessglobals.h"

namespace tess::wgetst {

// By name (cut to 7 characters), compared upper-cased; nullptr when none.
TRetrievalStation* find_device_station(TViewerGlobals& g, const std::string& name);
// Sorted by upper-cased name, keeping the order of equal names.
void sort_device_stations(TViewerGlobals& g);
void remove_device_station(TViewerGlobals& g, const std::string& name);
// A web port text: a decimal number 1..65535.
std::optional<uint16_t> web_port_number(const std::string& text);

} // namespace tess::wgetst
