// The Interface page's texts from the interface, dynamic address, ARP and
// routing blocks.
#include <gtest/gtest.h>

#include <cstring>

#include "mirva2/core/interfacepage.h"

namespace {

// Takes a block of any size N, as the blocks here differ; bytes go in host order and the offset is
// not checked against N.
template <size_t N> void put16(std::array<uint8_t, N>& b, size_t off, uint16_t v) {
    std::memcpy(&b[off], &v, 2);
}
template <size_t N> void put32(std::array<uint8_t, N>& b, size_t off, uint32_t v) {
    std::memcpy(&b[off], &v, 4);
}

// An ARP entry as the library leaves it: address, MAC low 32 bits, high 16
// bits, time-out.
void arp_entry(std::array<uint8_t, 484>& b, size_t i, uint32_t ip, uint16_t timeout) {
    // Entries are 12 bytes each, after a 4-byte header that starts with the count. The index goes
    // into the last MAC byte, so a sorted row can be traced back to its entry.
    put32(b, 4 + 12 * i, ip);
    put32(b, 8 + 12 * i, 0x2C3D4E00 + uint32_t(i));
    put16(b, 12 + 12 * i, 0x000A);
    put16(b, 14 + 12 * i, timeout);
}

TEST(InterfacePageTexts, ArpOrderAndClipboard) {
    std::array<uint8_t, 484> b{};
    put16(b, 0, 3);
    arp_entry(b, 0, 0x0A000001, 10);
    arp_entry(b, 1, 0x0A000002, 30);
    arp_entry(b, 2, 0x0A000003, 10);
    // The longest time-out comes first: 30 precedes the two 10s, and those keep their block order,
    // entry 0 before entry 2.
    const auto rows = arp_rows(b.data());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::array<std::string, 3>{"10.0.0.2", "00:0A:2C:3D:4E:01", "30"}));
    EXPECT_EQ(rows[1][0], "10.0.0.1");
    EXPECT_EQ(rows[2][0], "10.0.0.3");
    EXPECT_EQ(rows[2][2], "10");

    put16(b, 0, 2);
    EXPECT_EQ(arp_clipboard_text(arp_rows(b.data())), "IP Address,MAC Address,Timeout\r\n"
                                                      "10.0.0.2,00:0A:2C:3D:4E:01,30\r\n"
                                                      "10.0.0.1,00:0A:2C:3D:4E:00,10\r\n");
    // A count beyond the block's sixteen entries reads sixteen.
    put16(b, 0, 0xFFFF);
    EXPECT_EQ(arp_rows(b.data()).size(), kMaxArpEntries);
}

TEST(InterfacePageTexts, RoutesPortsAndInterfaces) {
    // Data port n uses base + 2n and base + 2n + 1, so port 4 with base 5610 is 5618/5619; kinds 4
    // and 5 are base and base + 1.
    struct Case {
        uint16_t kind;
        const char* text;
    } const ports[] = {
        {0, "Data Port 1 (5612/5613)"}, {1, "Data Port 2 (5614/5615)"},
        {3, "Data Port 4 (5618/5619)"}, {4, "Configuration (5610)"},
        {5, "Special Func. (5611)"},    {6, "Not Valid"},
    };
    for (const Case& c : ports)
        EXPECT_EQ(route_port_text(c.kind, 5610), c.text) << c.kind;

    std::array<uint8_t, 484> b{};
    put16(b, 0, 3);
    // Rows are sorted by this number, smallest first: entry 1 with 7 leads, and the two 50s keep
    // their order, Ethernet before the unknown interface 9.
    const uint32_t heard[3] = {50, 7, 50};
    const uint16_t interface[3] = {3, 1, 9};
    for (size_t i = 0; i < 3; ++i) {
        put32(b, 4 + 12 * i, 0xC0A80001 + uint32_t(i));
        put16(b, 8 + 12 * i, interface[i]);
        put16(b, 10 + 12 * i, 1);
        put32(b, 12 + 12 * i, heard[i]);
    }
    const auto rows = route_rows(b.data(), 5610);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::array<std::string, 4>{"192.168.0.2", "Serial 2",
                                                   "Data Port 2 (5614/5615)", "7"}));
    EXPECT_EQ(rows[1][1], "Ethernet");
    EXPECT_EQ(rows[2][1], "None");
    put16(b, 0, 0xFFFF);
    EXPECT_EQ(route_rows(b.data(), 5610).size(), kMaxRoutes);
}

TEST(InterfacePageTexts, CountersLinkAndDynamicAddress) {
    // Bit 15 decides between ON and OFF, bit 4 between OK and REV.
    EXPECT_EQ(link_text(0x8010), "ON/OK");
    EXPECT_EQ(link_text(0), "OFF/REV");
    EXPECT_EQ(link_text(0x8000), "ON/REV");

    std::array<uint8_t, 76> e{};
    // Word i holds 100 + i. Word 2 is skipped, so from there on `values[i]` is word i + 1, and
    // `values[15]` is word 16 = 116.
    for (size_t i = 0; i < 17; ++i)
        put32(e, i * 4, uint32_t(100 + i));
    put16(e, 68, 0x8010);
    std::array<uint8_t, 16> ip{};
    TInterfaceTexts t = ethernet_texts(e.data(), ip.data());
    EXPECT_EQ(t.values[0], "100");
    EXPECT_EQ(t.values[1], "101");
    EXPECT_EQ(t.values[2], "103"); // past the unused field
    EXPECT_EQ(t.values[15], "116");
    EXPECT_EQ(t.values[16], "ON/OK");
    EXPECT_FALSE(t.address_shown);
    // Offset 12 is the fourth address, the one for interface 3, Ethernet; while it was zero no
    // address was shown.
    put32(ip, 12, 0x0A010203);
    t = ethernet_texts(e.data(), ip.data());
    EXPECT_TRUE(t.address_shown);
    EXPECT_EQ(t.address, "10.1.2.3");

    std::array<uint8_t, 36> s{};
    // Word 2 is left out because its bytes hold the interface number, written next. Interface 1
    // then selects the address at 4 * 1 = 4.
    for (size_t i : {0u, 1u, 3u, 4u, 5u, 6u, 7u, 8u})
        put32(s, i * 4, uint32_t(i));
    put16(s, 8, 1);
    std::array<uint8_t, 16> ip2{};
    put32(ip2, 4, 0x0A000009);
    t = serial_texts(s.data(), ip2.data());
    EXPECT_EQ(t.values[2], "3");
    EXPECT_EQ(t.values[7], "8");
    EXPECT_TRUE(t.address_shown);
    EXPECT_EQ(t.address, "10.0.0.9");
    // An interface number beyond the four addresses has none.
    put16(s, 8, 77);
    EXPECT_FALSE(serial_texts(s.data(), ip2.data()).address_shown);
}

} // namespace
