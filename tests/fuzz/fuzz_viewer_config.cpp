// The station database, the IIR filter file and a library's station.ini as
// the viewer reads them at start-up: any text. A filter offered has 1 to 4
// sections of order 0 to 8 and a unique upper-case name; an ASL entry keeps
// to its field widths; a station name is never empty.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "tessival/data/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const tess::TStationPlace& p : tess::parse_station_database(text))
        if (p.name.empty()) __builtin_trap();
    size_t lines = 0;
    const auto filters = tess::parse_iir_filters(text, [&](const std::string&) { ++lines; });
    std::set<std::string> names;
    for (const tess::TIirFilter& f : filters) {
        if (f.section_count < 1 || f.section_count > tess::kMaxIirSections || f.name.empty() ||
            !names.insert(f.name).second)
            __builtin_trap();
        for (char c : f.name)
            if (std::islower(static_cast<unsigned char>(c))) __builtin_trap();
        for (int s = 0; s < f.section_count; ++s)
            if (f.sections[size_t(s)].order < 0 || f.sections[size_t(s)].order > tess::kMaxIirOrder)
                __builtin_trap();
    }
    // Each filter offered logged its loading.
    if (lines < filters.size()) __builtin_trap();
    for (const tess::TAslSpec& a : tess::parse_asl_specifications(text))
        if (a.location.size() > 2 || a.channel.size() > 3 || a.sensitivity.size() > 15 ||
            a.period.size() > 7 || a.transfer.size() > 15)
            __builtin_trap();
    return 0;
}
