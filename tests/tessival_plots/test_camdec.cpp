#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tessival/plots/camdec.h"
#include "tests/tessival_plots/camera_encoder.h"

using namespace tess;
using camera_test::Picture;

namespace {

// A decoder over a list of records, with the label's notes recorded in order.
struct Rig {
    std::vector<std::vector<uint8_t>> records;
    size_t at = 0;
    std::vector<TCameraNote> notes;
    TCameraDecoder dec{[this](std::vector<uint8_t>& r) {
                           if (at >= records.size()) return false;
                           r = records[at++];
                           return true;
                       },
                       [this](TCameraNote n) { notes.push_back(n); }};
};

// A picture whose values use every word kind and wrap through 255 -> 0.
Picture test_picture(int size_code, int shift, int seed) {
    Picture p;
    p.size_code = size_code;
    p.shift = shift;
    int w = 0, h = 0;
    camera_picture_size(size_code, w, h);
    unsigned v = unsigned(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Runs of small steps, medium and large jumps, and wraps.
            const int kind = (x / 7 + y) % 5;
            static const int steps[] = {1, -3, 6, 29, 120};
            v += unsigned(steps[kind] * ((x + y) % 2 ? 1 : -1) + (kind == 4 ? 200 : 0));
            p.values.push_back(uint8_t(v & (0xFF >> shift)));
        }
    return p;
}

// The displayed grey of the picture at the bitmap's (x, y) relative to its origin.
uint8_t shown(const Picture& p, int width, int x, int y) {
    return uint8_t(p.values[size_t(y) * size_t(width) + size_t(x)] << p.shift);
}

} // namespace

TEST(CameraWords, TheWordTable) {
    struct Case {
        uint16_t word;
        std::vector<int> values;
    };
    const Case cases[] = {
        {0x2AAA, {-2, -2, -2, -2, -2, -2, -2}},
        {0x1555, {1, 1, 1, 1, 1, 1, 1}},
        {0x0000, {0, 0, 0, 0, 0, 0, 0}},
        {0x8000, {0, 0, 0, 0, 0}},
        {0xFFFF, {-1, -1, -1, -1, -1}},
        {0x8718, {0, 3, -4, 3, 0}},
        {0x8E38, {0, -1, 0, -1, 0}},
        {0x4F80, {-1, -8, 0}},
        {0x6080, {-128}},
        {0x607F, {127}},
        {0x5FFF, {-1, -1}},
        {0x5820, {-32, -32}},
        {0x7000, {}},
        {0x7FFF, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        int8_t out[7];
        const int n = unpack_pixel_word(c.word, out);
        EXPECT_EQ(std::vector<int>(out, out + n), c.values);
    }
}

// Pictures of each size and grey shift decode to the camera's own values,
// each centred in the bitmap; consecutive pictures follow one another.
TEST(CameraPictures, DecodeToTheOriginalsCentred) {
    struct Case {
        int size_code, shift;
        int x0, y0, width, height;
    };
    const Case cases[] = {
        {7, 0, 144, 108, 96, 72}, {6, 1, 120, 90, 144, 108}, {5, 2, 96, 72, 192, 144},
        {3, 3, 96, 72, 192, 144}, {2, 0, 48, 36, 288, 216},  {1, 3, 0, 0, 384, 288},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size_code * 10 + c.shift);
        Rig rig;
        const Picture first = test_picture(c.size_code, c.shift, 11);
        const Picture second = test_picture(c.size_code, c.shift, 99);
        std::vector<camera_test::Fragment> f = camera_test::fragments_of(first, 500);
        const std::vector<camera_test::Fragment> g =
            camera_test::fragments_of(second, 500 + uint32_t(f.size()), 131);
        f.insert(f.end(), g.begin(), g.end());
        rig.records = camera_test::records_of(f);
        for (const Picture* p : {&first, &second}) {
            ASSERT_TRUE(rig.dec.decode_camera_picture());
            EXPECT_TRUE(rig.dec.picture_complete());
            const TCameraRect r = rig.dec.rect();
            EXPECT_EQ(r.x0, c.x0);
            EXPECT_EQ(r.y0, c.y0);
            EXPECT_EQ(r.width, c.width);
            EXPECT_EQ(r.height, c.height);
            int wrong = 0;
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    wrong += rig.dec.bitmap()[size_t(c.y0 + y) * kCameraWidth + size_t(c.x0 + x)] !=
                             shown(*p, c.width, x, y);
            EXPECT_EQ(wrong, 0);
        }
        EXPECT_EQ(rig.notes, std::vector<TCameraNote>(2, TCameraNote::picture_taken));
        EXPECT_FALSE(rig.dec.decode_camera_picture()); // the records are used up
    }
}

// The grey shift scales the running value and keeps its low eight bits.
TEST(CameraPictures, GreyShiftWrapsAtEightBits) {
    Picture p;
    p.size_code = 7;
    p.shift = 2;
    p.values.assign(96 * 72, 0);
    p.values[0] = 63;
    p.values[1] = 64;
    Rig rig;
    rig.records = camera_test::records_of(camera_test::fragments_of(p, 1));
    ASSERT_TRUE(rig.dec.decode_camera_picture());
    EXPECT_EQ(rig.dec.bitmap()[108 * kCameraWidth + 144], 252);
    EXPECT_EQ(rig.dec.bitmap()[108 * kCameraWidth + 145], 0);
}

// Broken streams: the label says what happened, and decoding goes on with the
// next picture that starts whole.
TEST(CameraPictures, SequenceErrorsNewFramesAndEnds) {
    const Picture p = test_picture(7, 0, 5);
    auto fragments = [&](uint32_t first) { return camera_test::fragments_of(p, first); };
    using N = TCameraNote;
    struct Case {
        const char* what;
        std::function<std::vector<camera_test::Fragment>()> make;
        std::vector<N> notes;
        int pictures; // completed before the end
    };
    const Case cases[] = {
        {"fragments 10, 11, 13 abandon the picture",
         [&] {
             auto f = fragments(10);
             f[2].number = 13;
             auto g = fragments(100);
             f.insert(f.end(), g.begin(), g.end());
             return f;
         },
         {N::sequence_error, N::picture_taken},
         1},
        {"a first fragment with 100 pixels missing starts the new picture",
         [&] {
             auto f = fragments(10);
             // The last fragment of the first picture loses its last 100 pixels.
             camera_test::Fragment& last = f.back();
             last.pixels -= 100;
             last.kind = 0;
             Picture q = p;
             q.values.assign(p.values.begin(), p.values.begin() + long(p.values.size() - 100));
             auto cut = camera_test::fragments_of(q, 10);
             cut.back().kind = 0;
             auto g = fragments(uint32_t(10 + cut.size()));
             cut.insert(cut.end(), g.begin(), g.end());
             return cut;
         },
         {N::unexpected_new_frame, N::picture_taken},
         1},
        {"a last fragment before the picture is whole",
         [&] {
             Picture q = p;
             q.values.resize(p.values.size() - 500);
             return camera_test::fragments_of(q, 10); // its last fragment is flagged last
         },
         {N::unexpected_end},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.records = camera_test::records_of(c.make());
        int pictures = 0;
        while (rig.dec.decode_camera_picture())
            ++pictures;
        EXPECT_EQ(pictures, c.pictures);
        EXPECT_EQ(rig.notes, c.notes);
    }
}

// Hostile records end the walk or the picture; nothing is read or drawn
// outside the record, the blockette or the picture (the sanitizer runs watch).
TEST(CameraPictures, HostileRecordsEndCleanly) {
    const Picture p = test_picture(7, 1, 3);
    struct Case {
        const char* what;
        std::function<void(std::vector<std::vector<uint8_t>>&)> spoil;
        int pictures;
    };
    auto first_next = [](std::vector<uint8_t>& r) -> uint8_t* { return &r[56 + 2]; };
    const Case cases[] = {
        {"untouched", [](auto&) {}, 1},
        {"a blockette pointing at itself", [&](auto& rs) { camera_test::put16(rs[0], 58, 56); }, 0},
        {"a blockette pointing back into the header",
         [&](auto& rs) {
             uint8_t* n = first_next(rs[0]);
             n[0] = 0, n[1] = 50;
         },
         0},
        {"a first blockette offset past the record",
         [](auto& rs) { camera_test::put16(rs[0], 50, 600); }, 0},
        {"a blockette length past the record",
         [](auto& rs) { camera_test::put16(rs[0], 60, 0xFFFF); }, 1},
        {"a data offset past the blockette",
         [](auto& rs) { camera_test::put16(rs[0], 62, 0xFFF0); }, 0},
        {"pixel words running past the record",
         [](auto& rs) {
             camera_test::put16(rs[0], 60, 0xFFFF);
             // The first fragment claims every word up to the record's end and beyond.
             rs[0][56 + 15 + 4] = 255;
             std::fill(rs[0].begin() + 56 + 15 + 6, rs[0].end(), 0x70);
         },
         0},
        {"more pixels than the picture has left",
         [](auto& rs) {
             // The last fragment claims 255 pixels, all small steps.
             std::vector<uint8_t>& r = rs.back();
             size_t at = 56, last = 56;
             while (at != 0) {
                 last = at;
                 at = size_t(r[at + 2] << 8 | r[at + 3]);
             }
             r[last + 15 + 4] = 255;
             camera_test::put16(r, last + 4, unsigned(r.size() - last));
             std::fill(r.begin() + long(last) + 15 + 6, r.end(), 0x15);
         },
         1},
        {"size code 0 before any size", [](auto& rs) { rs[0][56 + 15 + 2] = 0; }, 0},
        {"a record shorter than its header", [](auto& rs) { rs[0].resize(40); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        // Small fragments, several to a record.
        rig.records = camera_test::records_of(camera_test::fragments_of(p, 7, 40));
        ASSERT_GT(rig.records.size(), 2u);
        c.spoil(rig.records);
        int pictures = 0;
        for (int calls = 0; calls < 10 && rig.dec.decode_camera_picture(); ++calls)
            ++pictures;
        EXPECT_EQ(pictures, c.pictures);
        EXPECT_EQ(rig.at, rig.records.size()); // every record was walked to its end
        const TCameraRect r = rig.dec.rect();
        int outside = 0;
        for (int y = 0; y < kCameraHeight; ++y)
            for (int x = 0; x < kCameraWidth; ++x)
                outside += (x < r.x0 || x >= r.x0 + r.width || y < r.y0 || y >= r.y0 + r.height) &&
                           rig.dec.bitmap()[size_t(y) * kCameraWidth + size_t(x)] != 0;
        EXPECT_EQ(outside, 0); // nothing drawn outside the picture
    }
}
