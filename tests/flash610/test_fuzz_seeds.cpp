// The seeds of the boot-loader reply fuzz target, made from the same packet
// builders as the tests: whole sessions in both of the target's input forms
// and a few faults. The files under tests/fuzz/corpus/flash_reply must be
// what these builders make; V610_WRITE_FUZZ_SEEDS=1 writes them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "flash_fixture.h"
#include "v610boot/bootwire.h"

namespace {

Bytes frame(uint8_t command, uint16_t ack, const Bytes& data = {}) {
    return v610boot::slip_frame(v610boot::make_packet(command, 0x0100, ack, data));
}

void add(Bytes& to, const Bytes& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// The fuzz target's modules (1500 and 600 bytes) take 3 and 2 blocks.
constexpr int kBlocks = 5;

Bytes raw_session() {
    Bytes s = {0x00};
    add(s, frame(0xF8, 0));
    add(s, frame(0xFE, 0));
    for (uint16_t i = 1; i <= 32; ++i)
        add(s, frame(0xFC, i));
    for (uint16_t i = 0; i < kBlocks; ++i)
        add(s, frame(0xFA, uint16_t(33 + i)));
    return s;
}

Bytes raw_junk() {
    Bytes s = {0x00, 0xC0, 0xC0};
    add(s, Bytes(533, 0x41));
    add(s, frame(0xF8, 0, {0xC0, 0xDB}));
    add(s, Bytes(20, 0x42));
    add(s, {0xC0, 0xDB, 0x41, 0xDC, 0xC0});
    add(s, frame(0xFE, 0, Bytes(513, 1)));
    return s;
}

Bytes record(uint8_t flags, uint8_t command, const Bytes& payload = {}) {
    Bytes r = {flags, command, uint8_t(payload.size())};
    add(r, payload);
    return r;
}

Bytes framed_session() {
    Bytes s = {0x02};
    add(s, record(0, 0xF8));
    add(s, record(0, 0xFE));
    for (int i = 0; i < 32; ++i)
        add(s, record(0, 0xFC));
    for (int i = 0; i < kBlocks; ++i)
        add(s, record(0, 0xFA));
    return s;
}

Bytes framed_faults() {
    Bytes s = {0x03}; // no erase
    add(s, record(0, 0xF8, {1, 2, 3, 4}));
    add(s, record(2, 0xFE));
    add(s, record(0, 0xFE));
    add(s, record(1, 0xFA));
    add(s, record(4, 0xFA));
    add(s, record(8, 0xFA, {9, 9}));
    add(s, record(0, 0xF8));
    add(s, record(0, 0xFA, {0xC0, 0xDB}));
    add(s, record(0, 0xFA));
    add(s, record(0, 0xFA));
    return s;
}

} // namespace

TEST(FuzzSeeds, CorpusIsWhatTheBuildersMake) {
    const std::filesystem::path dir = V610_FUZZ_CORPUS "/flash_reply";
    std::vector<std::pair<std::string, Bytes>> seeds = {{"raw_session", raw_session()},
                                                        {"raw_junk", raw_junk()},
                                                        {"framed_session", framed_session()},
                                                        {"framed_faults", framed_faults()}};
    bool write = std::getenv("V610_WRITE_FUZZ_SEEDS") != nullptr;
    for (const auto& [name, bytes] : seeds) {
        if (write) {
            std::filesystem::create_directories(dir);
            std::ofstream(dir / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        std::ifstream f(dir / name, std::ios::binary);
        Bytes got{std::istreambuf_iterator<char>(f), {}};
        EXPECT_EQ(got, bytes) << name
                              << " differs from its builder; rerun with "
                                 "V610_WRITE_FUZZ_SEEDS=1";
    }
}
