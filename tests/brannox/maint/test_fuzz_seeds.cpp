// The seeds of the engineering tools' fuzz target, made here: a console
// exchange, replies whose lengths pass what arrived, and an EEPROM write and
// verify with good, misaddressed and short replies. The files under
// tests/fuzz/corpus/maint_replies must be what these builders make
// (V610_WRITE_FUZZ_SEEDS=1 writes them); the target's own body runs over each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Builds the seed inputs in memory, compares each with its corpus file and passes it to this entry
// point, which is linked in from the fuzz target. A seed is one leading byte, 0 for the two
// console seeds and 1 for the EEPROM seed, followed by steps. The reply builders make the step
// contents, and the test can also write the files before it compares them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
// A step is the selector byte, the chunk's size in two bytes, high byte first, and then the chunk.
// The size field limits a chunk to 65535 bytes.
void step(Bytes& s, uint8_t selector, const Bytes& chunk) {
    s.push_back(selector);
    put16(s, uint16_t(chunk.size()));
    s.insert(s.end(), chunk.begin(), chunk.end());
}
// Four 16-bit words, then the text. A negative length states the true size; another value is
// written as it is, so the reply can claim 0xFFFF bytes and carry three.
Bytes debug_reply(const std::string& text, uint16_t unit_word, int length = -1) {
    Bytes r;
    put16(r, 6);
    put16(r, 7);
    put16(r, unit_word);
    put16(r, uint16_t(length < 0 ? text.size() : size_t(length)));
    r.insert(r.end(), text.begin(), text.end());
    return r;
}
Bytes contents(uint32_t address, uint16_t type, uint16_t count, size_t data_bytes) {
    Bytes r;
    put16(r, uint16_t(address >> 16));
    put16(r, uint16_t(address));
    put16(r, count);
    put16(r, type);
    // Segments count from 1 and start 448 apart, so address 448 gives segment 2.
    put16(r, uint16_t(address / 448 + 1));
    put16(r, 18);
    // The data size is independent of the stated count, which is how the short reply claims 442
    // and carries 10 bytes.
    r.resize(r.size() + data_bytes, 0x5A);
    return r;
}

std::vector<std::pair<std::string, Bytes>> seeds() {
    Bytes console = {0};
    step(console, 4, {13, 'h', 'i'});
    step(console, 0, debug_reply("hi\r", 0));
    step(console, 0, debug_reply(std::string(400, 'd'), 0x0004));
    step(console, 4, {});
    step(console, 4, {27});

    Bytes lengths = {0};
    step(lengths, 0, debug_reply(std::string(300, 'a'), 0));
    step(lengths, 0, debug_reply("ab\r", 0, 0xFFFF));
    // Two bytes only, less than the eight-byte header.
    step(lengths, 0, {0, 6});

    Bytes eeprom = {1};
    // The mask checks blocks 2 and 5; the second byte is 1 for the write and 0 for the verify
    // below.
    step(eeprom, 3, {1 << 2 | 1 << 5, 1});
    for (int i = 0; i < 20; ++i)
        step(eeprom, 2, {});
    step(eeprom, 3, {1 << 2, 0});
    step(eeprom, 1, contents(0, 2, 442, 438));
    step(eeprom, 1, contents(448, 7, 442, 438));
    step(eeprom, 1, contents(448, 2, 442, 10));
    // Ends in the middle of the second header word.
    step(eeprom, 1, {0, 0, 1});
    return {{"console", console}, {"lengths", lengths}, {"eeprom", eeprom}};
}

TEST(MaintFuzzSeeds, CorpusIsWhatTheBuildersMakeAndTheTargetTakesIt) {
    const std::filesystem::path dir = std::filesystem::path(V610_FUZZ_CORPUS) / "maint_replies";
    // Only the variable's presence counts, so setting it to 0 writes the files as well.
    const bool write = std::getenv("V610_WRITE_FUZZ_SEEDS") != nullptr;
    for (const auto& [name, bytes] : seeds()) {
        if (write) {
            std::filesystem::create_directories(dir);
            // The temporary stream closes at the end of this statement, so the read below sees the
            // complete file.
            std::ofstream(dir / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        // A missing file reads as empty and fails the comparison, and the loop still goes on to
        // the other seeds.
        std::ifstream f(dir / name, std::ios::binary);
        const Bytes got{std::istreambuf_iterator<char>(f), {}};
        EXPECT_EQ(got, bytes) << name
                              << " differs from its builder; rerun with V610_WRITE_FUZZ_SEEDS=1";
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    }
}

} // namespace
