// The log viewers' lines from records libmseed packed: the columns of every
// timing, calibration and event blockette, the message-log text, the
// library's fixed-size log records, and damaged records.
#include <gtest/gtest.h>
#include <libmseed.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tessival/data/loglines.h"
#include "tests/tessival/mseed_ref.h"

namespace {

using tess::TLogKind;
using tesstest::blockette;
using tesstest::TBlockette;
using tesstest::TPackParams;

// A NaN in a float field shows which columns turn to question marks because the value has no
// decimal form.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// 2024-03-10 (day 70) 14:30:05.0002.
BTime onset() {
    // Value-initialising zeroes the remaining members of the structure before the named ones are
    // set.
    BTime t{};
    t.year = 2024;
    // 2024 is a leap year, so day 70 is 31 + 29 + 10, that is 10 March.
    t.day = 70;
    t.hour = 14;
    t.min = 30;
    t.sec = 5;
    // The unit is a ten-thousandth of a second, so 2 appears as .0002 in the expected lines.
    t.fract = 2;
    return t;
}

// SEED text fields are blank-padded.
template <size_t N> void put(char (&field)[N], const std::string& text, char fill = ' ') {
    // The whole field is filled first, so text shorter than N ends in the fill character. Text of
    // N characters or more fills it completely and is cut there, with no terminating zero, so a
    // reader has to go by the field's width.
    std::memset(field, fill, N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

// The fraction in the line joins two fields: 2 ten-thousandths from onset() and 50 microseconds
// give .000250. The clock model is padded with zero bytes while the other texts have blanks, so
// one line covers both paddings.
blkt_500_s timing(float vco = 37.5f) {
    blkt_500_s b{};
    b.vco_correction = vco;
    b.time = onset();
    b.usec = 50;
    b.reception_qual = 100;
    b.exception_count = 12;
    put(b.exception_type, "UNEXPECTED");
    put(b.clock_model, "GPS", '\0');
    put(b.clock_status, "Locked");
    return b;
}

// Durations count ten-thousandths of a second, so 6000000 shows as 600. The line gives the
// frequency instead of the period: the default 0.5 becomes 2.0000. Flag value 4 sets bit 2, which
// shows as A.
blkt_310_s sine(float period = 0.5f, float amplitude = 1.0f) {
    blkt_310_s b{};
    b.time = onset();
    b.flags = 4;
    b.duration = 6000000;
    b.period = period;
    b.amplitude = amplitude;
    // The three characters fill the channel field exactly, which leaves no room for a terminator.
    std::memcpy(b.input_channel, "BHC", 3);
    put(b.coupling, "Resistive");
    put(b.rolloff, "3DB@10Hz");
    return b;
}

// Bit 0 of the flags chooses between Plus and Minus, and bit 2 between A and M. The duration of
// 100000 shows as 10 seconds.
blkt_300_s step(uint8_t flags, float amplitude) {
    blkt_300_s b{};
    b.time = onset();
    b.numcalibrations = 1;
    b.flags = flags;
    b.step_duration = 100000;
    b.amplitude = amplitude;
    std::memcpy(b.input_channel, "BHC", 3);
    put(b.coupling, "Capacitive");
    // An all-blank rolloff makes the expected line end right after the channel and its blank.
    put(b.rolloff, "");
    return b;
}

// The noise text must hold at least 8 characters, because exactly 8 are copied from it whatever
// its length. That is why the callers pad it, as in "WHITE" followed by three blanks.
blkt_320_s random_cal(const std::string& noise) {
    blkt_320_s b{};
    b.time = onset();
    b.flags = 4;
    b.duration = 1200000;
    b.ptp_amplitude = 100.0f;
    std::memcpy(b.input_channel, "BHC", 3);
    put(b.coupling, "Resistive");
    put(b.rolloff, "3DB@10Hz");
    std::memcpy(b.noise_type, noise.data(), 8);
    return b;
}

// The duration stays zero, and the expected line ends after the time without any duration column.
blkt_395_s abort_cal() {
    blkt_395_s b{};
    b.time = onset();
    return b;
}

// Flags 0 show as c and 1 as d, while 200 shows as a question mark although its bit 0 is clear
// too, so the letter depends on the whole byte.
blkt_201_s murdock(float amplitude, float period, float background, uint8_t flags = 0) {
    blkt_201_s b{};
    b.amplitude = amplitude;
    b.period = period;
    b.background_estimate = background;
    b.flags = flags;
    b.time = onset();
    // The line shows five of the six values, as 31000. The last is 9 so that it would stand out if
    // it were printed.
    const uint8_t snr[6] = {3, 1, 0, 0, 0, 9};
    std::memcpy(b.snr_values, snr, 6);
    b.loopback = 2;
    b.pick_algorithm = 0;
    put(b.detector, "Z_SPWWSS");
    return b;
}

blkt_200_s generic_event(float amplitude, float background, const std::string& name = "DET1") {
    blkt_200_s b{};
    b.amplitude = amplitude;
    // The period is set to a non-zero value although the 200 line has no column for it, so a
    // formatter that printed it would fail the comparison.
    b.period = 2.0f;
    b.background_estimate = background;
    b.time = onset();
    put(b.detector, name);
    return b;
}

TPackParams params(int reclen, const std::string& location = "00") {
    TPackParams p;
    p.reclen = reclen;
    p.location = location;
    // The record starts in the same second as onset(), which lets kTime serve both the lines timed
    // by a blockette and the message lines timed by the record.
    p.start_us = tesstest::unix_us(2024, 3, 10, 14, 30, 5);
    return p;
}

// The lines are copied into strings of their own, so the result stays usable after the cache is
// freed.
std::vector<std::string> lines_of(const tess::TListCache& c) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < c.count; ++i)
        out.emplace_back(c.line(i));
    return out;
}

// Each call starts from an empty cache and passes the vector's current size as the record length,
// so a test can shorten a record just by resizing it. The lines are taken out before the cache is
// released.
std::vector<std::string> walk(TLogKind kind, const std::vector<uint8_t>& record) {
    tess::TListCache c;
    tess::scan_record_blockettes(c, kind, record.data(), record.size());
    std::vector<std::string> out = lines_of(c);
    tess::free_list_cache(c);
    return out;
}

// The fraction is left out because it differs by line: blockette lines append four or six digits,
// message lines none.
const std::string kTime = "2024-03-10 14:30:05";
// A 200 named DET1: its name column padded to 21, eleven blanks and one.
const std::string k200Blanks(10 + 11 + 1, ' ');

// The kind picks the viewer that walks the record, and make builds the blockette anew for each
// record size.
struct TLineCase {
    const char* name;
    TLogKind kind;
    std::string location;
    std::function<TBlockette()> make;
    std::string line;
};

// Each blockette alone in a DataSet record of both sizes gives exactly its line.
TEST(LogLines, BlocketteLinesFromLibmseedRecords) {
    const std::vector<TLineCase> cases = {
        {"timing: model padded, microseconds, quality, VCO, count", TLogKind::timing, "00",
         [] { return blockette(500, timing()); },
         "GPS        UNEXPECTED     " + kTime + ".000250 100% 37.50%       12 Locked"},
        {"timing: NaN VCO correction", TLogKind::timing, "00",
         [] { return blockette(500, timing(kNaN)); },
         "GPS        UNEXPECTED     " + kTime + ".000250 100% ?.??%       12 Locked"},
        {"timing: fraction 12 and 7 microseconds", TLogKind::timing, "00",
         [] {
             blkt_500_s b = timing();
             b.time.fract = 12;
             b.usec = 7;
             return blockette(500, b);
         },
         "GPS        UNEXPECTED     " + kTime + ".001207 100% 37.50%       12 Locked"},
        {"sine", TLogKind::calibrations, "00", [] { return blockette(310, sine()); },
         "00-BHZ Sine Cal    " + kTime + ".0002   600   1 2.0000 R A BHC 3DB@10Hz"},
        {"sine: period 0 and infinite amplitude", TLogKind::calibrations, "00",
         [] { return blockette(310, sine(0.0f, kInf)); },
         "00-BHZ Sine Cal    " + kTime +
             ".0002   600????"
             "??.???? R A BHC 3DB@10Hz"},
        {"step: bit 0 and bit 2 clear, half rounds to even", TLogKind::calibrations, "",
         [] { return blockette(300, step(0, 2.5f)); },
         "   BHZ Step Cal    " + kTime + ".0002    10   2  Minus C M BHC "},
        {"step: bits 0 and 2 set", TLogKind::calibrations, "",
         [] { return blockette(300, step(5, 3.5f)); },
         "   BHZ Step Cal    " + kTime + ".0002    10   4   Plus C A BHC "},
        {"pseudo-random Telegraf", TLogKind::calibrations, "00",
         [] { return blockette(320, random_cal("Telegraf")); },
         "00-BHZ Telegraph   " + kTime + ".0002   120 100        R A BHC 3DB@10Hz"},
        {"pseudo-random other noise", TLogKind::calibrations, "00",
         [] { return blockette(320, random_cal("WHITE   ")); },
         "00-BHZ WHITE       " + kTime + ".0002   120 100        R A BHC 3DB@10Hz"},
        {"abort", TLogKind::calibrations, "00", [] { return blockette(395, abort_cal()); },
         "00-BHZ Abort Cal   " + kTime + ".0002 "},
        {"201 without location, sixth SNR hidden", TLogKind::events, "",
         [] { return blockette(201, murdock(12345.6f, 0.75f, 310.5f)); },
         "   BHZ:Z_SPWWSS      c A 2 31000 " + kTime + ".0002      12346   0.75     310 "},
        {"201 dilatation, period 1000, negative background and amplitude", TLogKind::events, "",
         [] { return blockette(201, murdock(-5.0f, 1000.0f, -1.0f, 1)); },
         "   BHZ:Z_SPWWSS      d A 2 31000 " + kTime + ".0002 ?????????? ???.?? ??????? "},
        {"201 NaN period and background", TLogKind::events, "",
         [] { return blockette(201, murdock(1.0f, kNaN, kNaN)); },
         "   BHZ:Z_SPWWSS      c A 2 31000 " + kTime + ".0002          1 ???.?? ??????? "},
        {"201 flags beyond printable ASCII", TLogKind::events, "",
         [] { return blockette(201, murdock(1.0f, 1.0f, 1.0f, 200)); },
         "   BHZ:Z_SPWWSS      ? A 2 31000 " + kTime + ".0002          1   1.00       1 "},
        {"200: eleven blanks, no period", TLogKind::events, "00",
         [] { return blockette(200, generic_event(7.0f, 42.0f)); },
         "00-BHZ:DET1" + k200Blanks + kTime + ".0002          7             42 "},
        {"200: NaN amplitude, infinite background", TLogKind::events, "00",
         [] { return blockette(200, generic_event(kNaN, -kInf)); },
         "00-BHZ:DET1" + k200Blanks + kTime + ".0002 ?????????? ?????????????? "},
        {"200: detector name beyond printable ASCII", TLogKind::events, "00",
         [] { return blockette(200, generic_event(7.0f, 42.0f, "D\x01\xE9")); },
         "00-BHZ:D?? " + k200Blanks + kTime + ".0002          7             42 "},
    };
    for (const TLineCase& c : cases) {
        for (int reclen : {512, 4096}) {
            SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(reclen));
            const std::vector<uint8_t> record =
                tesstest::pack_blockette_record(params(reclen, c.location), {c.make()});
            // This stops the test before the walk if packing did not give a record of the
            // requested size.
            ASSERT_EQ(record.size(), size_t(reclen));
            // Comparing whole vectors also catches a second line or a missing one, not just a
            // wrong text.
            EXPECT_EQ(walk(c.kind, record), std::vector<std::string>{c.line});
            // Anything libmseed logged along the way fails the case, even when the line itself
            // came out right.
            EXPECT_TRUE(tesstest::take_mseed_log().empty());
        }
    }
}

// A record holding every kind: each viewer formats only its own blockettes,
// in chain order.
TEST(LogLines, EachViewerTakesItsOwnBlockettes) {
    // The kinds are interleaved, so each viewer has to step over foreign blockettes to reach its
    // own. The 390 is a calibration type that yields no line, which is why the calibrations viewer
    // has two lines and not three.
    const std::vector<uint8_t> record = tesstest::pack_blockette_record(
        params(4096), {blockette(500, timing()), blockette(310, sine()),
                       blockette(201, murdock(1.0f, 1.0f, 1.0f)), blockette(390, blkt_390_s{}),
                       blockette(200, generic_event(7.0f, 42.0f)), blockette(395, abort_cal())});
    ASSERT_EQ(record.size(), 4096u);
    EXPECT_EQ(walk(TLogKind::timing, record).size(), 1u);
    const auto calibrations = walk(TLogKind::calibrations, record);
    ASSERT_EQ(calibrations.size(), 2u);
    // The location, the dash, the channel and one blank take 7 characters, as in "00-BHZ ", and
    // the type's name fills the next 12.
    EXPECT_EQ(calibrations[0].substr(7, 12), "Sine Cal    ");
    EXPECT_EQ(calibrations[1].substr(7, 12), "Abort Cal   ");
    const auto events = walk(TLogKind::events, record);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].substr(0, 15), "00-BHZ:Z_SPWWSS");
    EXPECT_EQ(events[1].substr(0, 11), "00-BHZ:DET1");
}

// Chains that turn back or leave the record, and records cut short, end the
// walk without reading beyond the record.
TEST(LogLines, DamagedChainsEndTheWalk) {
    const std::vector<uint8_t> good = tesstest::pack_blockette_record(
        params(512), {blockette(500, timing()), blockette(500, timing())});
    // The undamaged record gives both lines, so a lower count in the cases below comes from the
    // damage.
    ASSERT_EQ(walk(TLogKind::timing, good).size(), 2u);
    // Bytes 46 and 47 of the fixed header hold the offset of the first blockette, high byte first.
    // Within a blockette, bytes 0 and 1 are its type and bytes 2 and 3 the offset of the next one.
    const size_t first = size_t(good[46]) << 8 | good[47];
    // The damage edits a record in place and may shorten it; lines is the number that must still
    // come out.
    struct TCut {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        size_t lines;
    };
    // A blockette 500 is 200 bytes long, so a cut 300 bytes after the start of the first leaves
    // that one whole and half of the second, and a cut after 100 leaves neither. The offset 0xFFF0
    // is 65520, far beyond 512 bytes. The fixed header takes 48 bytes, so a first blockette at 20
    // lies inside it and 40 bytes do not even hold the header.
    const std::vector<TCut> cases = {
        {"next points at itself",
         [&](auto& r) { r[first + 2] = r[first], r[first + 3] = r[first + 1]; }, 1},
        {"next points back into the header", [&](auto& r) { r[first + 2] = 0, r[first + 3] = 8; },
         1},
        {"next beyond the record", [&](auto& r) { r[first + 2] = 0xFF, r[first + 3] = 0xF0; }, 1},
        {"record cut inside the second blockette", [&](auto& r) { r.resize(first + 300); }, 1},
        {"record cut inside the first blockette", [&](auto& r) { r.resize(first + 100); }, 0},
        {"first blockette inside the fixed header", [&](auto& r) { r[46] = 0, r[47] = 20; }, 0},
        {"header only", [&](auto& r) { r.resize(40); }, 0},
    };
    for (const TCut& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages a fresh copy, so the effects do not add up.
        std::vector<uint8_t> r = good;
        c.damage(r);
        EXPECT_EQ(walk(TLogKind::timing, r).size(), c.lines);
    }
}

// Fixed decimals are printf's: the float's exact binary value rounded, halves
// to even; the column's question marks only where printf would not fit it.
// The VCO correction ("%4.2f" of the float), the sine's frequency ("%7.4f"
// of 1 over the period, a full double) and the 201's period ("%6.2f") over
// exact ties, signed zeros, extremes and floats drawn from every binade.
TEST(LogLines, FixedDecimalsAsPrintf) {
    // Describes one number column and where its float lies in the packed record, so that a single
    // loop can test all three formats.
    struct TColumn {
        const char* name;
        TLogKind kind;
        TBlockette blockette;
        std::string shown; // the column's text in the blockette's own line
        // The offset counts from the blockette's type code, so the 4 bytes of type and next offset
        // are included. The sine's period follows those 4, a time of 10, two single bytes and a
        // 4-byte duration, which makes 20.
        size_t float_at;   // in the blockette
        // The width includes the decimal point and the decimals, and as in printf it is a minimum:
        // the VCO's 37.50 takes five characters in a width of 4.
        int width, decimals;
        bool reciprocal;
        bool period; // only a period above 0 and below 1000 has its number
    };
    const std::vector<TColumn> columns = {
        {"VCO", TLogKind::timing, blockette(500, timing()), "37.50", 4, 4, 2, false, false},
        {"sine frequency", TLogKind::calibrations, blockette(310, sine()), " 2.0000", 20, 7, 4,
         true, false},
        {"201 period", TLogKind::events, blockette(201, murdock(1.0f, 1.0f, 1.0f)), "  1.00", 8, 6,
         2, false, true},
    };
    // 0.125 and 0.375 are exact ties at two decimals and round to 0.12 and 0.38, whereas 2.675 and
    // 1.005 have no exact float and round by their stored value. 2147483520 is the largest float
    // below 2 to the 31st. Zero and 1e-40 have reciprocals that are infinite or far too large for
    // the frequency column.
    std::vector<float> values = {0.125f,   0.375f,    2.675f,        1.005f,         -0.005f,
                                 0.0f,     -0.0f,     99.995f,       999.995f,       1e-40f,
                                 0.00005f, -0.00015f, 2147483520.0f, -2147483520.0f, 0.5f,
                                 8.0f,     0.0001f,   1.0f / 3,      -2.5f,          123456.789f};
    uint32_t bits = 12345;
    while (values.size() < 20000) {
        // Unsigned arithmetic wraps at 32 bits, so the sequence is the same in every run and a
        // failure can be repeated.
        bits = bits * 1664525u + 1013904223u; // a fixed walk over all bit patterns
        float v;
        std::memcpy(&v, &bits, 4);
        // Patterns that are NaN or infinite are dropped here; the table of line cases covers
        // those.
        if (std::isfinite(v)) values.push_back(v);
    }
    for (const TColumn& col : columns) {
        SCOPED_TRACE(col.name);
        // The record is packed once for each column and then patched in place, which spares
        // packing it again for every value.
        std::vector<uint8_t> record = tesstest::pack_blockette_record(params(512), {col.blockette});
        const size_t at = size_t(record[46]) << 8 | record[47];
        const std::string own = walk(col.kind, record).at(0);
        const size_t column = own.find(col.shown);
        ASSERT_NE(column, std::string::npos);
        // The sample text must occur only once in the line, otherwise the split below could fall
        // on another column.
        ASSERT_EQ(own.find(col.shown, column + 1), std::string::npos);
        // These two parts must stay unchanged whatever number stands between them, even when its
        // text grows longer.
        const std::string before = own.substr(0, column),
                          after = own.substr(column + col.shown.size());
        int mismatches = 0;
        for (float v : values) {
            // Periods outside that range get question marks instead of a number, so they have no
            // printf text to compare with here.
            if (col.period && !(v > 0 && v < 1000)) continue;
            uint32_t u;
            std::memcpy(&u, &v, 4);
            // The record keeps its numbers high byte first, so the top byte of the float's bits is
            // written first: 0.125 is 0x3E000000 and goes in as 3E 00 00 00.
            for (size_t i = 0; i < 4; ++i)
                record[at + col.float_at + i] = uint8_t(u >> (24 - 8 * i));
            // The value is widened before the division, because a quotient rounded to float could
            // differ in the printed decimals.
            const double x = col.reciprocal ? 1.0 / double(v) : double(v);
            // Beyond 2 to the 31st a number has no place in its column.
            std::string text = std::string(size_t(col.width - col.decimals - 1), '?') + "." +
                               std::string(size_t(col.decimals), '?');
            if (std::isfinite(x) && std::fabs(x) < 2147483648.0) {
                // Below 2 to the 31st the longest text is a sign, ten digits, the point and four
                // decimals, so 64 bytes are ample.
                char printed[64];
                std::snprintf(printed, sizeof printed, "%*.*f", col.width, col.decimals, x);
                text = printed;
            }
            const std::string line = walk(col.kind, record).at(0);
            // The counter rises with every mismatch but only the first five are reported, which
            // keeps a systematic error from flooding the output.
            if (line != before + text + after && ++mismatches <= 5)
                ADD_FAILURE() << v << " gives " << line << ", printf " << text;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// DataSet message records: every non-empty CR-ended piece is one line after the
// record's start time; the LF after a CR goes with it.
TEST(LogLines, MessageRecordLines) {
    struct TCase {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    };
    // In the first text the pieces are "A", an empty one and "B", so two lines remain. In the
    // second, "two" has no CR and is ended by the end of the data.
    const std::vector<TCase> cases = {
        {"letter CR LF CR LF letter CR LF", "A\r\n\r\nB\r\n", {kTime + " A", kTime + " B"}},
        {"text without CR ends at the record's samples",
         "one\r\ntwo",
         {kTime + " one", kTime + " two"}},
        {"quotes and markup as they stand", "& < > \" '\r\n", {kTime + " & < > \" '"}},
        {"empty pieces only", "\r\n\r\n", {}},
    };
    for (const TCase& c : cases) {
        for (int reclen : {512, 4096}) {
            SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(reclen));
            const auto records = tesstest::pack_text_records(params(reclen), c.text);
            // Each text must fit one record, because only the first record is handed to the
            // formatter.
            ASSERT_EQ(records.size(), 1u);
            tess::TListCache cache;
            tess::add_message_record_lines(cache, records[0].data(), records[0].size());
            EXPECT_EQ(lines_of(cache), c.lines);
            tess::free_list_cache(cache);
        }
    }
}

// The library's log files: records of 256 (messages, timing) and 128 bytes
// (calibrations, events) with their text or blockette at 56.
TEST(LogLines, LibraryLogRecords) {
    struct TCase {
        const char* name;
        TLogKind kind;
        std::function<std::vector<uint8_t>()> make;
        std::vector<std::string> lines;
    };
    // The record length follows from the kind, and the final argument asks the packer for the
    // library's layout, whose offsets are asserted in the loop below.
    const auto one = [](TLogKind kind, TBlockette b) {
        return tesstest::pack_blockette_record(params(int(tess::log_record_size(kind))),
                                               {std::move(b)}, true);
    };
    // Taking the first element with at() throws if packing gave no record, instead of reading from
    // an empty vector.
    const auto text = [](const std::string& t) {
        return tesstest::pack_text_records(params(256), t).at(0);
    };
    // Here a message ends at its first CR and the rest is dropped, unlike in the DataSet records,
    // where the text after a CR becomes a further line. A message that is empty before the CR
    // gives no line, and neither does a 390.
    const std::vector<TCase> cases = {
        {"message up to the first CR",
         TLogKind::messages,
         [&] { return text("Clock locked\r\nnot shown"); },
         {kTime + " Clock locked"}},
        {"message without CR", TLogKind::messages, [&] { return text("Boot"); }, {kTime + " Boot"}},
        {"empty message", TLogKind::messages, [&] { return text("\r\n"); }, {}},
        {"timing",
         TLogKind::timing,
         [&] { return one(TLogKind::timing, blockette(500, timing())); },
         {"GPS        UNEXPECTED     " + kTime + ".000250 100% 37.50%       12 Locked"}},
        {"calibration",
         TLogKind::calibrations,
         [&] { return one(TLogKind::calibrations, blockette(320, random_cal("Telegraf"))); },
         {"00-BHZ Telegraph   " + kTime + ".0002   120 100        R A BHC 3DB@10Hz"}},
        {"other calibration type",
         TLogKind::calibrations,
         [&] { return one(TLogKind::calibrations, blockette(390, blkt_390_s{})); },
         {}},
        {"event 201",
         TLogKind::events,
         [&] { return one(TLogKind::events, blockette(201, murdock(1.0f, 1.0f, 1.0f))); },
         {"00-BHZ:Z_SPWWSS      c A 2 31000 " + kTime + ".0002          1   1.00       1 "}},
        {"event 200",
         TLogKind::events,
         [&] { return one(TLogKind::events, blockette(200, generic_event(7.0f, 42.0f))); },
         {"00-BHZ:DET1" + k200Blanks + kTime + ".0002          7             42 "}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> record = c.make();
        ASSERT_EQ(record.size(), tess::log_record_size(c.kind));
        // Message records carry text instead of a blockette at 56, so the chain is checked for the
        // other kinds only.
        if (c.kind != TLogKind::messages) {
            ASSERT_EQ(record[46] << 8 | record[47], 48); // blockette 1000 first
            // Bytes 50 and 51 are the next offset inside the blockette 1000 at 48. That blockette
            // is 8 bytes long, so the one with the data follows directly at 56.
            ASSERT_EQ(record[50] << 8 | record[51], 56);
        }
        tess::TListCache cache;
        tess::add_library_record_lines(cache, c.kind, record.data(), record.size());
        EXPECT_EQ(lines_of(cache), c.lines);
        tess::free_list_cache(cache);
        EXPECT_TRUE(tesstest::take_mseed_log().empty());
    }
}

TEST(LogLines, TrimTrailingBlanks) {
    // The length is passed explicitly because the literal contains zero bytes, at which the string
    // would otherwise end. Blanks and zero bytes are trimmed in any mixture.
    EXPECT_EQ(tess::trim_trailing_blanks(std::string("GPS \0 \0", 7)), "GPS");
    // A zero byte between letters stays, since trimming stops at the last character that is
    // neither a blank nor a zero byte.
    EXPECT_EQ(tess::trim_trailing_blanks(std::string("A\0B ", 4)), std::string("A\0B", 3));
    EXPECT_EQ(tess::trim_trailing_blanks("   "), "");
}

} // namespace
