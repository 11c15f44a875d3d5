/*
 * Turns raw big-endian thread, route and ARP records into rows of text cells for grids, and such
 * rows into comma-separated text. The three row builders first bound their entry count, then sort
 * a list of indexes instead of the records, so a row's sort key, name and cells are still read by
 * the entry's original index. The functions keep no state; the caller must supply buffers as long
 * as the bounded counts imply.
 */
#include "brannox/status/model/threads.h"

#include <algorithm>
#include <numeric>

#include "brannox/status/model/stattext.h"
#include "common/addrtext.h"
#include "common/byteorder.h"

namespace {

// A 48-bit millisecond count held as a 32-bit high part and a 16-bit low
// part, in single precision as the datalogger's own tools show it.
float ms48(const uint8_t* p) {
    // A high part of 1 and a low part of 5 give 65541 ms. The sum is exact in double; the final
    // float keeps 24 significant bits, so beyond 16777216 ms single milliseconds can be lost.
    return float(double(be32(p)) * 65536.0 + be16(p + 4));
}

const char* yes_no(bool b) {
    return b ? "Yes" : "No";
}

std::string interface_text(uint16_t n) {
    static const char* const kNames[4] = {"Serial 1", "Serial 2", "Serial 3", "Ethernet"};
    return n < 4 ? kNames[n] : "None";
}

} // namespace

TThreadView thread_view(const uint8_t* rec, const uint8_t* names, size_t name_count) {
    TThreadView v;
    const float total = ms48(rec + 4);
    // The total divides each run time below, so a zero total returns here with only the flag set.
    if (total == 0) {
        v.total_zero = true;
        return v;
    }
    const size_t n = std::min(name_count, kMaxThreadEntries);
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    auto priority = [&](size_t i) { return rec[kThreadHead + kThreadEntry * i + 6]; };
    // Stable, so threads of equal priority stay in record order.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return priority(a) > priority(b); });
    float percent_sum = 0;
    for (size_t i : order) {
        const uint8_t* e = rec + kThreadHead + kThreadEntry * i;
        const float run = ms48(e), last = ms48(e + 8);
        // Bit 13 says whether the low 13 bits hold a number: 0x2005 gives No, No and 5 in the flag
        // cells, while 0x8005 gives Yes, No and N/A.
        const uint16_t flags = be16(e + 14);
        std::string last_run = "N/A";
        // Stored times are whole milliseconds, so this only separates zero, shown as N/A, from a
        // real time.
        if (last >= 0.001f) {
            const float since = total - last;
            last_run = since > 999999000.0f ? "999999.999" : fixed_text(since / 1000.0f, 5, 3);
        }
        const float percent = run / total * 100.0f;
        percent_sum += percent;
        v.rows.push_back({short_string_text(names + kThreadNameLength * i, kThreadNameLength),
                          yes_no(flags & 0x8000), std::to_string(e[6]), std::to_string(e[7]),
                          yes_no(flags & 0x4000), last_run,
                          flags & 0x2000 ? std::to_string(flags & 0x1FFF) : "N/A",
                          fixed_text(percent, 6, 4), fixed_text(run / 1000.0f, 5, 3)});
    }
    v.seconds_since_boot = fixed_text(total / 1000.0f, 5, 3);
    v.total_percentage = fixed_text(percent_sum, 4, 2);
    return v;
}

std::string route_port_text(uint16_t port, int base_port) {
    const int b = base_port;
    // Port 2 with base 3000 gives "Data Port 3 (3006/3007)".
    if (port <= 3)
        return "Data Port " + std::to_string(port + 1) + " (" + std::to_string(b + 2 + 2 * port) +
               "/" + std::to_string(b + 3 + 2 * port) + ")";
    if (port == 4) return "Configuration (" + std::to_string(b) + ")";
    if (port == 5) return "Special Func. (" + std::to_string(b + 1) + ")";
    return "Not Valid";
}

std::vector<TGridRow> routing_rows(const uint8_t* entries, size_t count, int base_port) {
    count = std::min(count, kMaxRouteEntries);
    std::vector<size_t> order(count);
    std::iota(order.begin(), order.end(), size_t(0));
    auto heard = [&](size_t i) { return be32(entries + kRouteEntry * i + 8); };
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return heard(a) < heard(b); });
    std::vector<TGridRow> rows;
    for (size_t i : order) {
        const uint8_t* e = entries + kRouteEntry * i;
        rows.push_back({address_text(e), interface_text(be16(e + 4)),
                        route_port_text(be16(e + 6), base_port), std::to_string(heard(i))});
    }
    return rows;
}

size_t arp_count(const uint8_t* block) {
    const size_t length = be16(block + 2);
    // A length of 40 leaves room for (40 - 4) / 12 = 3 entries; below the 4-byte head the unsigned
    // subtraction would wrap, hence the 0.
    const size_t fits = length < kArpHead ? 0 : (length - kArpHead) / kArpEntry;
    return std::min({size_t(be16(block)), fits, kMaxArpEntries});
}

std::vector<TGridRow> arp_rows(const uint8_t* block) {
    const size_t n = arp_count(block);
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    auto timeout = [&](size_t i) { return be16(block + kArpHead + kArpEntry * i + 10); };
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return timeout(a) > timeout(b); });
    std::vector<TGridRow> rows;
    for (size_t i : order) {
        const uint8_t* e = block + kArpHead + kArpEntry * i;
        rows.push_back({address_text(e), mac_to_text(e + 4), std::to_string(timeout(i))});
    }
    return rows;
}

std::string grid_csv(const TGridRow& header, const std::vector<TGridRow>& rows) {
    std::string out;
    auto line = [&](const TGridRow& r) {
        // The comma precedes each cell but the first, so none trails.
        for (size_t i = 0; i < r.size(); ++i)
            out += (i ? "," : "") + r[i];
        out += "\r\n";
    };
    line(header);
    for (const TGridRow& r : rows)
        line(r);
    return out;
}
