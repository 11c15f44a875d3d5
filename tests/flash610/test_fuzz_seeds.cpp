// The seeds of flash610's fuzz targets, made from the same builders as the
// tests: for the boot-loader replies, whole sessions in both of the target's
// input forms and a few faults; for the module files, the directories of the
// download and refusal tests and modules changed during a download. The
// files under tests/fuzz/corpus/flash_reply and flash_modules must be what
// these builders make; V610_WRITE_FUZZ_SEEDS=1 writes them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/flash610/flash_fixture.h"
#include "tools/v610boot/bootwire.h"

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

// ---- Module directories for the module-file target: the layouts of the
// download and refusal tests, and modules changed during the download.

enum Kind : uint8_t {
    seeded = 0,
    end_bytes = 1,
    sparse = 2,
    directory = 3,
    fifo = 4,
    nowhere = 5,
    link_back = 6,
    escape_bytes = 7
};

// An entry named prefix + stem + suffix (prefix 0 "V610", 1 "v610", 2 "V61",
// 3 "X610"; suffix 0 ".MOD", 1 ".mod", 2 ".MoD", 3 ".MODX"); the stem's
// letters are indices into "ABCabc0_"; a sparse size counts 64-byte units.
Bytes entry(Kind kind, const std::string& stem, uint16_t size, int prefix = 0, int suffix = 0) {
    static const std::string kStem = "ABCabc0_";
    Bytes e = {uint8_t(prefix | suffix << 2 | kind << 4), uint8_t(stem.size())};
    for (char c : stem)
        e.push_back(uint8_t(kStem.find(c)));
    e.push_back(uint8_t(size >> 8));
    e.push_back(uint8_t(size));
    return e;
}

Bytes change(uint16_t at_request, uint8_t entry_index, uint8_t action) {
    return {uint8_t(at_request >> 8), uint8_t(at_request), entry_index, action};
}

Bytes modules(bool no_erase, const std::vector<Bytes>& entries,
              const std::vector<Bytes>& changes = {}) {
    Bytes s = {uint8_t(no_erase ? 1 : 0), uint8_t(entries.size())};
    for (const auto& e : entries)
        add(s, e);
    for (const auto& c : changes)
        add(s, c);
    return s;
}

// Two modules, one change during the download.
Bytes changed(const Bytes& one_change) {
    return modules(false, {entry(seeded, "A", 3000), entry(seeded, "B", 1000)}, {one_change});
}

std::vector<std::pair<std::string, Bytes>> module_seeds() {
    std::vector<Bytes> many;
    for (int i = 0; i < 36; ++i)
        many.push_back(entry(seeded, {"ABCabc0_"[i / 8], "ABCabc0_"[i % 8]}, uint16_t(i)));
    // Requests: 1 the answer to alive, 2..33 the erases, then the blocks.
    constexpr uint16_t kFirstBlock = 34;
    return {
        {"two_modules", modules(false, {entry(seeded, "A", 10000), entry(seeded, "B", 5000)})},
        {"mixed_case",
         modules(false, {entry(seeded, "ab", 900, 1, 1), entry(seeded, "Ba", 8193),
                         entry(seeded, "A0", 100), entry(directory, "C", 0), entry(fifo, "_", 0),
                         entry(link_back, "a", 0, 0, 2), entry(seeded, "A", 10, 3),
                         entry(seeded, "A", 10, 2), entry(seeded, "A", 10, 0, 3)})},
        {"no_erase_end_bytes",
         modules(true, {entry(end_bytes, "A", 512), entry(escape_bytes, "B", 600)})},
        {"empty_then_one_block", modules(false, {entry(seeded, "A", 0), entry(seeded, "B", 512)})},
        {"flash_filled", modules(true, {entry(sparse, "A", 0x7F80), entry(seeded, "B", 8192)})},
        {"no_module", modules(false, {entry(seeded, "A", 1, 0, 3), entry(directory, "B", 0)})},
        {"thirty_six", modules(false, many)},
        {"larger_than_flash", modules(false, {entry(sparse, "A", 0x8001)})},
        {"alignment_pushes_out",
         modules(false, {entry(sparse, "A", 0x7F81), entry(seeded, "B", 1)})},
        {"link_to_nothing", modules(false, {entry(seeded, "A", 100), entry(nowhere, "B", 0)})},
        // Module A (3000 bytes, 6 blocks) is being written; B comes next.
        {"current_module_truncated", changed(change(kFirstBlock + 1, 0, 0))},
        {"next_module_removed", changed(change(kFirstBlock + 1, 1, 1))},
        {"next_module_grown", changed(change(kFirstBlock + 1, 1, 2))},
        {"next_module_replaced_by_fifo", changed(change(kFirstBlock + 1, 1, 3))},
        {"current_module_removed",
         modules(false, {entry(seeded, "A", 3000), entry(seeded, "B", 100)},
                 {change(kFirstBlock, 0, 1)})},
    };
}

void check_corpus(const std::string& target,
                  const std::vector<std::pair<std::string, Bytes>>& seeds) {
    const std::filesystem::path dir = std::filesystem::path(V610_FUZZ_CORPUS) / target;
    bool write = std::getenv("V610_WRITE_FUZZ_SEEDS") != nullptr;
    for (const auto& [name, bytes] : seeds) {
        if (write) {
            std::filesystem::create_directories(dir);
            std::ofstream(dir / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        std::ifstream f(dir / name, std::ios::binary);
        Bytes got{std::istreambuf_iterator<char>(f), {}};
        EXPECT_EQ(got, bytes) << target << "/" << name
                              << " differs from its builder; rerun with "
                                 "V610_WRITE_FUZZ_SEEDS=1";
    }
}

} // namespace

TEST(FuzzSeeds, CorpusIsWhatTheBuildersMake) {
    check_corpus("flash_reply", {{"raw_session", raw_session()},
                                 {"raw_junk", raw_junk()},
                                 {"framed_session", framed_session()},
                                 {"framed_faults", framed_faults()}});
    check_corpus("flash_modules", module_seeds());
}
