/*
 * Turns raw status blocks into the strings the page shows. The block functions read fields at
 * fixed offsets through rd16 and rd32, so a caller must pass complete blocks. Both status
 * functions fill one shared set of texts, while the two grid functions limit the claimed count,
 * sort entry indexes and then format the rows in that order.
 */
#include "mirva2/core/interfacepage.h"

#include <algorithm>
#include <numeric>

#include "mirva2/core/gensup.h"

namespace {

std::string count(const uint8_t* b, size_t off) {
    return std::to_string(rd32(b, off));
}

// Entry indexes ordered by a key, ties in block order.
template <class Key> std::vector<size_t> ordered(size_t n, Key key) {
    // Indexes are sorted in place of the 12-byte entries, so the caller's block stays untouched.
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return key(a) < key(b); });
    return order;
}

} // namespace

std::string link_text(uint16_t link) {
    // Bit 15 and bit 4 are tested independently: 0x8010 gives "ON/OK" and 0x8000 gives "ON/REV".
    return std::string(link & 0x8000 ? "ON" : "OFF") + "/" + (link & 0x0010 ? "OK" : "REV");
}

TInterfaceTexts ethernet_texts(const uint8_t* e, const uint8_t* dynamic_ip) {
    TInterfaceTexts t;
    t.values[0] = count(e, 0);
    t.values[1] = count(e, 4);
    // These words fill bytes 12 to 67, right up to the link word; bytes 8 to 11 are skipped.
    for (size_t i = 0; i < 14; ++i)
        t.values[2 + i] = count(e, 12 + 4 * i);
    t.values[16] = link_text(rd16(e, 68));
    const uint32_t address = rd32(dynamic_ip, 12);
    t.address_shown = address != 0;
    if (t.address_shown) t.address = format_ip_address(address);
    return t;
}

TInterfaceTexts serial_texts(const uint8_t* s, const uint8_t* dynamic_ip) {
    TInterfaceTexts t;
    t.values[0] = count(s, 0);
    t.values[1] = count(s, 4);
    // Values 8 to 16 stay empty for a serial interface.
    for (size_t i = 0; i < 6; ++i)
        t.values[2 + i] = count(s, 12 + 4 * i);
    // The interface the block names picks the address: serial 1 to 3, Ethernet.
    const uint16_t interface = rd16(s, 8);
    // Interface 2 reads bytes 8 to 11. A number above 3 would index past the four addresses, so it
    // counts as no address.
    const uint32_t address = interface < 4 ? rd32(dynamic_ip, 4 * interface) : 0;
    t.address_shown = address != 0;
    if (t.address_shown) t.address = format_ip_address(address);
    return t;
}

std::vector<std::array<std::string, 3>> arp_rows(const uint8_t* arp) {
    const size_t n = std::min<size_t>(rd16(arp, 0), kMaxArpEntries);
    // Entries follow a 4-byte head, so entry 2 starts at byte 28.
    auto entry = [&](size_t i) { return arp + 4 + 12 * i; };
    std::vector<std::array<std::string, 3>> rows;
    // Negating the key turns the ascending sort into a descending one; widening to int first keeps
    // 65535 from wrapping.
    for (size_t i : ordered(n, [&](size_t i) { return -int(rd16(entry(i), 10)); })) {
        const uint8_t* e = entry(i);
        rows.push_back({format_ip_address(rd32(e, 0)), mac_to_text(rd16(e, 8), rd32(e, 4)),
                        std::to_string(rd16(e, 10))});
    }
    return rows;
}

std::string route_port_text(uint16_t kind, uint16_t base_port) {
    const unsigned b = base_port;
    // With base port 5330, kind 1 gives "Data Port 2 (5334/5335)".
    if (kind < 4)
        return "Data Port " + std::to_string(kind + 1) + " (" + std::to_string(b + 2 + 2 * kind) +
               "/" + std::to_string(b + 3 + 2 * kind) + ")";
    if (kind == 4) return "Configuration (" + std::to_string(b) + ")";
    if (kind == 5) return "Special Func. (" + std::to_string(b + 1) + ")";
    return "Not Valid";
}

std::vector<std::array<std::string, 4>> route_rows(const uint8_t* routes, uint16_t base_port) {
    const size_t n = std::min<size_t>(rd16(routes, 0), kMaxRoutes);
    auto entry = [&](size_t i) { return routes + 4 + 12 * i; };
    static const char* const interfaces[4] = {"Serial 1", "Serial 2", "Serial 3", "Ethernet"};
    std::vector<std::array<std::string, 4>> rows;
    for (size_t i : ordered(n, [&](size_t i) { return rd32(entry(i), 8); })) {
        const uint8_t* e = entry(i);
        const uint16_t interface = rd16(e, 4);
        rows.push_back({format_ip_address(rd32(e, 0)),
                        interface < 4 ? interfaces[interface] : "None",
                        route_port_text(rd16(e, 6), base_port), std::to_string(rd32(e, 8))});
    }
    return rows;
}

std::string arp_clipboard_text(const std::vector<std::array<std::string, 3>>& rows) {
    std::string text = "IP Address,MAC Address,Timeout\r\n";
    // Fields are joined unquoted, so none may contain a comma; the rows of arp_rows hold none.
    for (const auto& r : rows)
        text += r[0] + "," + r[1] + "," + r[2] + "\r\n";
    return text;
}
