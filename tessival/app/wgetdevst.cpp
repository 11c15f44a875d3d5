#include "app/wgetdevst.h"

#include <cctype>

namespace tess::wgetst {

namespace {

std::string upper(std::string s) {
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

TRetrievalStation* find_device_station(TViewerGlobals& g, const std::string& name) {
    const std::string want = upper(name.substr(0, 7));
    for (TRetrievalStation& s : g.device_stations)
        if (upper(s.name) == want) return &s;
    return nullptr;
}

void sort_device_stations(TViewerGlobals& g) {
    g.device_stations.sort([](const TRetrievalStation& a, const TRetrievalStation& b) {
        return upper(a.name) < upper(b.name);
    });
}

void remove_device_station(TViewerGlobals& g, const std::string& name) {
    TRetrievalStation* s = find_device_station(g, name);
    if (!s) return;
    if (g.current_device_station == s) g.current_device_station = nullptr;
    g.device_stations.remove_if([s](const TRetrievalStation& e) { return &e == s; });
}

std::optional<uint16_t> web_port_number(const std::string& text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 65535) return std::nullopt;
    return uint16_t(v);
}

} // namespace tess::wgetst
