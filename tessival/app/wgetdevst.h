// The operations on the viewer's list of device stations that "Select
// Orvanta", the download and the power-on dialogs share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tessival/data/shellsettings.h"

namespace tess {

struct TViewerGlobals;

// Bubble sort by name (upper-cased), at most 5000 passes; equal names keep
// their order.
void sort_device_stations(TViewerGlobals& g);
// The first station whose name, cut to 7 characters, equals `name`, both
// upper-cased; nullptr when none.
TRetrievalStation* find_device_station(TViewerGlobals& g, const std::string& name);
void remove_device_station(TViewerGlobals& g, const std::string& name);

} // namespace tess

namespace tess::wgetst {

using tess::find_device_station;
using tess::remove_device_station;
using tess::sort_device_stations;
// A web port text: a decimal number 1..65535.
std::optional<uint16_t> web_port_number(const std::string& text);

} // namespace tess::wgetst
