// The Threads, Routing Table and ARP grids: their orderings, texts and the
// clipboard's comma-separated text.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "brannox/status/model/threads.h"
#include "common/byteorder.h"

namespace {

// One row of test input. A last_ms of 0 comes out as N/A in the sixth column; otherwise that
// column is the time from last_ms to the total, in seconds, up to a limit.
struct Thread {
    const char* name;
    uint8_t priority;
    uint64_t run_ms, last_ms;
    uint16_t flags;
};

// Stores the low 48 bits big-endian: bits 47 to 16 in the first four bytes, bits 15 to 0 in the
// last two. 2,000,000,000 is 0x77359400 and becomes 00 00 77 35 94 00.
void put48(uint8_t* p, uint64_t ms) {
    put_be32(p, uint32_t(ms >> 16));
    put_be16(p + 4, uint16_t(ms & 0xFFFF));
}

// Builds the two buffers that thread_view reads side by side, entry i of one belonging to entry i
// of the other. Both have room for 30 entries and the constructor does not check, so a longer list
// would write past their ends. Unused slots stay zero.
struct ThreadFixture {
    std::vector<uint8_t> record = std::vector<uint8_t>(kThreadHead + kThreadEntry * 30);
    std::vector<uint8_t> names = std::vector<uint8_t>(kThreadNameLength * 30);
    size_t count = 0;
    ThreadFixture(uint64_t total_ms, const std::vector<Thread>& threads) {
        put_be16(&record[0], uint16_t(threads.size()));
        put_be16(&record[2], uint16_t(kThreadHead + kThreadEntry * threads.size()));
        put48(&record[4], total_ms);
        for (const Thread& t : threads) {
            uint8_t* e = &record[kThreadHead + kThreadEntry * count];
            put48(e, t.run_ms);
            e[6] = t.priority;
            e[7] = 3;
            put48(e + 8, t.last_ms);
            put_be16(e + 14, t.flags);
            uint8_t* n = &names[kThreadNameLength * count];
            // A name is a length byte and then its characters without a terminator, so more than
            // kThreadNameLength - 1 characters would run into the next slot.
            n[0] = uint8_t(std::strlen(t.name));
            std::memcpy(n + 1, t.name, n[0]);
            ++count;
        }
    }
};

TEST(ThreadGrid, OrderAndTexts) {
    // 2,000,000 s; the times are in single precision, so the fixture's
    // differences are whole multiples of its steps.
    const uint64_t total = 2000000000;
    // Data last ran 1,500,000 s before the total, which is over the limit and shows as 999999.999;
    // Idle ran 2048 ms before it, giving 2.048. Gps has none of the top three flag bits, so its
    // low bits alone give N/A in the seventh column.
    const ThreadFixture f(total, {{"Idle", 1, 1000000000, total - 2048, 0},
                                  {"Comm", 9, 500000000, 0, 0x8000 | 0x2000 | 17},
                                  {"Data", 9, 250, total - 1500000000, 0x4000},
                                  {"Gps", 4, 0, total - 500000000, 0x1FFF},
                                  {"Log", 9, 0, 1, 0}});
    const TThreadView v = thread_view(f.record.data(), f.names.data(), f.count);
    ASSERT_FALSE(v.total_zero);
    ASSERT_EQ(v.rows.size(), 5u);
    // Equal priorities in name order.
    EXPECT_EQ(v.rows[0],
              (TGridRow{"Comm", "Yes", "9", "3", "No", "N/A", "17", "25.0000", "500000.000"}));
    EXPECT_EQ(v.rows[1][0], "Data");
    EXPECT_EQ(v.rows[1][5], "999999.999");
    EXPECT_EQ(v.rows[1][4], "Yes");
    EXPECT_EQ(v.rows[1][6], "N/A");
    EXPECT_EQ(v.rows[2][0], "Log");
    EXPECT_EQ(v.rows[3][0], "Gps");
    EXPECT_EQ(v.rows[3][5], "500000.000");
    EXPECT_EQ(v.rows[3][6], "N/A");
    EXPECT_EQ(v.rows[4],
              (TGridRow{"Idle", "No", "1", "3", "No", "2.048", "N/A", "50.0000", "1000000.000"}));
    EXPECT_EQ(v.seconds_since_boot, "2000000.000");
    // 1,000,000,000 + 500,000,000 + 250 ms out of 2,000,000,000 ms is 75.0000125 percent, shown
    // with two decimals.
    EXPECT_EQ(v.total_percentage, "75.00");
}

TEST(ThreadGrid, TotalZeroShowsNothing) {
    const ThreadFixture f(0, {{"Idle", 1, 10, 10, 0}});
    const TThreadView v = thread_view(f.record.data(), f.names.data(), f.count);
    EXPECT_TRUE(v.total_zero);
    EXPECT_TRUE(v.rows.empty());
}

TEST(ThreadGrid, NameLengthsAndCountBounded) {
    ThreadFixture f(1000, {{"Idle", 1, 10, 10, 0}});
    // Must follow the constructor, which writes the true length here.
    f.names[0] = 200;
    const TThreadView v = thread_view(f.record.data(), f.names.data(), 99);
    // The head says 1 thread and the argument 99, yet 30 rows come back: the argument decides, up
    // to the record's room. Idle's priority 1 beats the 0 of the empty slots, so the overlong name
    // is in row 0.
    ASSERT_EQ(v.rows.size(), 30u);
    EXPECT_EQ(v.rows[0][0].size(), kThreadNameLength - 1);
}

// Packs 12 big-endian bytes per route. The buffer holds no count, so the caller passes it to
// routing_rows separately.
std::vector<uint8_t>
routes(const std::vector<std::tuple<uint32_t, uint16_t, uint16_t, uint32_t>>& e) {
    std::vector<uint8_t> b;
    for (const auto& [ip, iface, port, heard] : e) {
        uint8_t r[12];
        put_be32(r, ip);
        put_be16(r + 4, iface);
        put_be16(r + 6, port);
        put_be32(r + 8, heard);
        b.insert(b.end(), r, r + 12);
    }
    return b;
}

// Port numbers are offsets from the base: data port index n uses base + 2 + 2n and the one after
// it, so index 3 with 5610 gives 5618/5619. Configuration is the base itself and Special Func. the
// base + 1.
TEST(RoutingGrid, PortTexts) {
    const std::pair<uint16_t, const char*> cases[] = {
        {0, "Data Port 1 (5612/5613)"},
        {1, "Data Port 2 (5614/5615)"},
        {2, "Data Port 3 (5616/5617)"},
        {3, "Data Port 4 (5618/5619)"},
        {4, "Configuration (5610)"},
        {5, "Special Func. (5611)"},
        {6, "Not Valid"},
        {7, "Not Valid"},
        {0xFFFF, "Not Valid"},
    };
    for (const auto& [port, text] : cases)
        EXPECT_EQ(route_port_text(port, 5610), text);
    EXPECT_EQ(route_port_text(4, 6000), "Configuration (6000)");
}

TEST(RoutingGrid, MostRecentlyHeardFirstAndClipboard) {
    const auto b = routes({{0x0A000001, 3, 4, 30},
                           {0xC0A80102, 0, 0, 5},
                           {0xC0A80103, 1, 7, 30},
                           {0x7F000001, 9, 5, 0xFFFFFFFF},
                           {0x7F000002, 2, 1, 5}});
    const std::vector<TGridRow> rows = routing_rows(b.data(), 5, 5610);
    const std::string golden = "IP Address,Interface,Port,Last Heard\r\n"
                               "192.168.1.2,Serial 1,Data Port 1 (5612/5613),5\r\n"
                               "127.0.0.2,Serial 3,Data Port 2 (5614/5615),5\r\n"
                               "10.0.0.1,Ethernet,Configuration (5610),30\r\n"
                               "192.168.1.3,Serial 2,Not Valid,30\r\n"
                               "127.0.0.1,None,Special Func. (5611),4294967295\r\n";
    EXPECT_EQ(grid_csv({"IP Address", "Interface", "Port", "Last Heard"}, rows), golden);
    // The count never passes the record's 40 entries.
    std::vector<uint8_t> many(kRouteEntry * 40);
    EXPECT_EQ(routing_rows(many.data(), 1000, 5610).size(), 40u);
}

// A negative count or length means the true value for e; any other value goes into the head as
// given, so a test can make the head disagree with the entries.
std::vector<uint8_t> arp(const std::vector<std::pair<uint32_t, uint16_t>>& e, int count = -1,
                         int length = -1) {
    std::vector<uint8_t> b(kArpHead + kArpEntry * kMaxArpEntries);
    put_be16(&b[0], uint16_t(count < 0 ? int(e.size()) : count));
    put_be16(&b[2], uint16_t(length < 0 ? int(kArpHead + kArpEntry * e.size()) : length));
    for (size_t i = 0; i < e.size(); ++i) {
        uint8_t* p = &b[kArpHead + kArpEntry * i];
        put_be32(p, e[i].first);
        // Gives each entry its own MAC address, so a row sorted with the wrong one would show:
        // entry 1 gets B0 to B5.
        for (int k = 0; k < 6; ++k)
            p[4 + k] = uint8_t(0xA0 + i * 16 + k);
        put_be16(p + 10, e[i].second);
    }
    return b;
}

TEST(ArpGrid, LargestTimeoutFirstAndClipboard) {
    const auto b = arp({{0x0A000001, 1200}, {0x0A000002, 3600}, {0x0A000003, 1200}});
    const std::string golden = "IP Address,MAC Address,Timeout\r\n"
                               "10.0.0.2,B0:B1:B2:B3:B4:B5,3600\r\n"
                               "10.0.0.1,A0:A1:A2:A3:A4:A5,1200\r\n"
                               "10.0.0.3,C0:C1:C2:C3:C4:C5,1200\r\n";
    EXPECT_EQ(grid_csv({"IP Address", "MAC Address", "Timeout"}, arp_rows(b.data())), golden);
}

TEST(ArpGrid, CountsBoundedAndEmptyBlockKeepsTheHeader) {
    // The temporary vector lives until the end of the full expression, so the pointer stays valid
    // during the call.
    EXPECT_EQ(grid_csv({"IP Address", "MAC Address", "Timeout"}, arp_rows(arp({}).data())),
              "IP Address,MAC Address,Timeout\r\n");
    // The count is held to what the length covers and to kMaxArpEntries: 9 claimed with the length
    // of two entries gives 2, and a length of 15 is too short for even one.
    EXPECT_EQ(arp_count(arp({{1, 1}, {2, 2}}, 9).data()), 2u);
    EXPECT_EQ(arp_count(arp({{1, 1}, {2, 2}}, 2, 15).data()), 0u);
    EXPECT_EQ(arp_count(arp({}, 0xFFFF, 0xFFFF).data()), kMaxArpEntries);
}

} // namespace
