// Writes a station library's data folder for the end-to-end run of the
// camera pictures: one day folder (2024-11-21) with a camera stream 00-CAM
// in hour 09 holding one 384 x 288 picture (grey shift 1) as fragments from
// the tests' own camera encoder, each packed by libmseed into a 512-byte
// record of its own; and the picture as the window must show it, as a PGM.
// Usage: tess_camera_library DATA_DIR PICTURE.pgm
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tessival/mseed_ref.h"
#include "tests/tessival_plots/camera_encoder.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tess_camera_library DATA_DIR PICTURE.pgm\n");
        return 2;
    }
    camera_test::Picture p;
    p.size_code = 1;
    p.shift = 1;
    constexpr int kWidth = 384, kHeight = 288;
    unsigned v = 17;
    static const int steps[] = {1, -2, 5, -30, 100};
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            v += unsigned(steps[(x / 9 + y / 5) % 5]);
            p.values.push_back(uint8_t(v & 0x7F));
        }
    std::vector<std::vector<uint8_t>> records;
    int k = 0;
    for (const camera_test::Fragment& f : camera_test::fragments_of(p, 500)) {
        const std::string fields = "CNPB~";
        std::vector<uint8_t> data(6 + 2 * f.words.size(), 0);
        data[1] = 20;
        if (f.kind == 1) data[2] = uint8_t(f.size_code | f.shift << 3);
        data[4] = uint8_t(f.pixels);
        for (size_t w = 0; w < f.words.size(); ++w) {
            data[6 + 2 * w] = uint8_t(f.words[w] >> 8);
            data[7 + 2 * w] = uint8_t(f.words[w]);
        }
        // libmseed's layout of the blockette body, in host order: length,
        // data offset, record number, word order, flags, header count, data.
        std::vector<uint8_t> body(11 + fields.size() + data.size());
        const uint16_t length = uint16_t(4 + body.size()), offset = uint16_t(15 + fields.size());
        std::memcpy(&body[0], &length, 2);
        std::memcpy(&body[2], &offset, 2);
        std::memcpy(&body[4], &f.number, 4);
        body[8] = 1;
        body[9] = uint8_t(f.kind << 2);
        body[10] = 1;
        std::copy(fields.begin(), fields.end(), body.begin() + 11);
        std::copy(data.begin(), data.end(), body.begin() + 11 + long(fields.size()));
        tesstest::TPackParams pack;
        pack.station = "E2E1";
        pack.location = "00";
        pack.channel = "CAM";
        pack.start_us = tesstest::unix_us(2024, 11, 21, 9, k / 60, k % 60);
        records.push_back(tesstest::pack_blockette_record(pack, {{2000, body}}, true));
        ++k;
    }
    const std::filesystem::path day = std::filesystem::path(argv[1]) / "D241121";
    std::filesystem::create_directories(day);
    std::ofstream out(day / "CBL90000.CAM", std::ios::binary);
    for (const auto& r : records)
        out.write(reinterpret_cast<const char*>(r.data()), std::streamsize(r.size()));
    std::ofstream pgm(argv[2], std::ios::binary);
    pgm << "P5\n" << kWidth << " " << kHeight << "\n255\n";
    for (uint8_t value : p.values)
        pgm.put(char(uint8_t(value << p.shift)));
    return out && pgm ? 0 : 1;
}
