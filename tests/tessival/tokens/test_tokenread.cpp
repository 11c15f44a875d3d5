// The token reader over DataSets, station-library hour files and device
// records built like the library's configuration records.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tessival/data/IndexFile.h"
#include "tessival/data/tessglobals.h"
#include "tessival/data/tokenread.h"
#include "tessival/plots/hoursel.h"
#include "tessival/plots/plotdraw.h"
#include "tessival/plots/plottokens.h"
#include "tests/tessival/tess_fixture.h"
#include "tests/tessival/tokens/token_records.h"

using namespace tess;
using namespace tokentest;

namespace {

// A first of March in a leap year, so that going back one hour crosses both a month's end and 29
// February.
const TPackedDate kDay{2024, 3, 1};

// Start time of a record written ten minutes into the hour `offset` hours from 00:00 of kDay.
// Negative offsets run into the days before: -30 gives 28 February, 18:10.
double hour_start(int offset) {
    TCalendarFields f;
    f.year = kDay.year, f.month = kDay.month, f.day = kDay.day;
    return double(fields_to_seconds(f)) + offset * 3600.0 + 600.0;
}

// Globals with their own temporary data directory and a captured log. The log callback holds
// `this`, so a fixture must stay where it was constructed and not be copied or moved.
struct TFixture {
    tesstest::TempDir dir;
    TViewerGlobals g;
    std::vector<std::string> log;

    TFixture() {
        g.data_dir = dir.str();
        g.data_port = 1;
        g.on_log_line = [this](const std::string& s) { log.push_back(s); };
    }
    // One file of records indexed into the only selected DataSet.
    void dataset(const std::vector<Bytes>& records) {
        // The ASSERT macros only leave this method, not the calling test, and need it to return
        // void. The log is emptied last, so that tests see only the lines of the token read and
        // not those of building the index.
        const auto path = dir.path / "src" / "ocf.msd";
        tesstest::write_file(path, records);
        ASSERT_TRUE(build_dataset(g, "TOK.IDX", {path.string()}));
        ASSERT_TRUE(g.dataset_mode);
        log.clear();
    }
    TTokenLookup lookup(const std::string& location, const std::string& channel,
                        const std::string& rate = "100") {
        return find_channel_description(g, 0, location, channel, rate);
    }
    TTokenState& state() { return *token_state(g, 0); }
    // Parses an image straight into node 0's state.
    void parse(const Bytes& image) {
        // scan_token_image works on g.tokens, so the target state, the bytes and their count must
        // all be set first. The copy does not check the size: the image has to fit g.tokens.image.
        // Neither a DataSet nor a search is involved, and the state's day is left to the caller.
        g.tokens.current = &state();
        std::copy(image.begin(), image.end(), g.tokens.image.begin());
        g.tokens.used = uint16_t(image.size());
        scan_token_image(g);
    }
    bool files_closed() const {
        return std::none_of(g.fetch.slots.begin(), g.fetch.slots.end(),
                            [](const TFetchSlot& s) { return bool(s.file); });
    }
    size_t count(const std::string& line) const {
        // Counts whole lines equal to `line`, not lines that merely contain it.
        return size_t(std::count(log.begin(), log.end(), line));
    }
};

// Distinct images tell which configuration write a read used.
struct TWrite {
    int hour;          // offset from 00:00 of the wanted day
    int image;         // 0 none; 1, 2, 3: "VEA" is SMU battery voltage, input voltage, current
    // The map is kept as an int because each 16-bit value, 0 included, is a valid map; -1 is
    // therefore outside its range.
    int gain_map = -1; // -1 no global programming record
};

// Numbers 1, 2 and 3 become parameters 3, 4 and 5 of source 0xC0, which gives "VEA" a different
// description for each write.
Bytes image_number(int n) {
    return channel_image(0xC0, uint8_t(2 + n));
}

// Keeps the order of the list, which need not be the order of time, so a case can put a later
// write first in the file. A write without an image yields the global record alone, and one
// without either yields no record. Record sequence numbers start at 1 again for each write.
std::vector<Bytes> writes_to_records(const std::vector<TWrite>& writes, int port = 1) {
    std::vector<Bytes> records;
    for (const TWrite& w : writes) {
        const Bytes gl = w.gain_map >= 0 ? global_programming(uint16_t(w.gain_map)) : Bytes{};
        const Bytes image = w.image ? image_number(w.image) : Bytes{};
        for (Bytes& r : config_write(hour_start(w.hour), gl, image, port))
            records.push_back(std::move(r));
    }
    return records;
}

// Two bits per channel, channel 1 lowest: kMapA is 2 + (1 << 4) + (3 << 6) + (2 << 8) + (2 << 10)
// = 0x0AD2, kMapB is 0x0AA8. Only the value 2 means pre-amplifier on, so channel 1 is on in kMapA
// and off in kMapB, and its flag tells which global record was used.
const uint16_t kMapA = gain_map({2, 0, 1, 3, 2, 2});
const uint16_t kMapB = gain_map({0, 2, 2, 2, 2, 2});

} // namespace

// The search: the hours of the day and back over 30 days, the nearest
// earlier configuration first; only when no tokens were found back, 72
// hours forward.
TEST(TokenReader, ScansDownThenUp) {
    struct Case {
        const char* name;
        std::vector<TWrite> writes;
        const char* vea; // description of "VEA"
        bool global;
        bool preamp1; // main channel 1's pre-amplifier
        int data_port = 1;
    };
    // The limits are hours from 00:00 of the day: -720 is exactly 30 days back and still found,
    // -721 is not, and 73 lies one hour past the forward limit. Global record and tokens are
    // searched for separately and may come from different writes. With data port 2 the "T1" pieces
    // are passed over but the global record still counts; the pre-amplifier flag stays false there
    // because BHZ itself is unknown without an image.
    const Case cases[] = {
        {"same hour", {{0, 1, kMapA}}, "SMU Battery Voltage", true, true},
        {"three days back", {{-72, 2, kMapA}}, "SMU Input Voltage", true, true},
        {"the hour before a first of March is 29 February",
         {{-1, 3, kMapA}},
         "SMU Battery Current",
         true,
         true},
        {"the nearest earlier write wins",
         {{-5, 2, kMapB}, {-1, 1, kMapA}},
         "SMU Battery Voltage",
         true,
         true},
        {"a global record older than the tokens",
         {{-3, 0, kMapB}, {-1, 1, -1}},
         "SMU Battery Voltage",
         true,
         false},
        {"no global record: the whole month back, never forward",
         {{-10, 2, -1}, {-2, 1, -1}, {1, 3, kMapA}},
         "SMU Battery Voltage",
         false,
         false},
        {"at the 30-day limit", {{-720, 2, kMapA}}, "SMU Input Voltage", true, true},
        {"older than 30 days", {{-721, 2, kMapA}}, "Unknown", false, false},
        {"nothing back: the first write after the day",
         {{10, 2, kMapB}, {3, 1, kMapA}},
         "SMU Battery Voltage",
         true,
         true},
        {"a global record back, the tokens after the day",
         {{-3, 0, kMapA}, {2, 2, -1}},
         "SMU Input Voltage",
         true,
         true},
        {"more than 72 hours after the day", {{73, 1, kMapA}}, "Unknown", false, false},
        {"another data port's tokens", {{0, 1, kMapA}}, "Unknown", true, false, 2},
        {"no data port: any T header", {{0, 1, kMapA}}, "SMU Battery Voltage", true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFixture fx;
        fx.g.data_port = c.data_port;
        fx.dataset(writes_to_records(c.writes));
        read_tokens(fx.g, 0, kDay);
        const TTokenState& s = fx.state();
        // The lookup answers "Unknown" for a channel it does not have, and every image here holds
        // "VEA", so the expected text also says whether tokens are to be found.
        const bool found = std::string(c.vea) != "Unknown";
        EXPECT_EQ(s.found, found);
        // A day counts as cached only when its tokens were found; a global record alone does not
        // mark it.
        EXPECT_EQ(tokens_cached(fx.g, 0, kDay), found);
        EXPECT_EQ(s.global_found, c.global);
        EXPECT_EQ(fx.lookup("", "VEA").description, c.vea);
        EXPECT_EQ(fx.lookup("00", "BHZ").preamp, c.preamp1);
        EXPECT_TRUE(fx.files_closed());
        EXPECT_TRUE(fx.log.empty()) << fx.log.front();
    }
}

// An archive's records of 4,096 bytes hold a whole configuration write, the
// fixed values and the data port's record between the global record and the
// token pieces, in one chain.
TEST(TokenReader, ArchiveRecords) {
    TFixture fx;
    const Bytes image = channel_image(0xC0, 4, 60); // three pieces
    std::vector<TPiece> pieces = config_pieces(global_programming(kMapA), image);
    // Inserted right behind the global record, so the reader has to step over two blockettes with
    // other tags before it reaches the first token piece.
    pieces.insert(pieces.begin() + 1, {{"FX", Bytes(188, 1), 0, 0}, {"L1", Bytes(52, 2), 0, 0}});
    const std::vector<Bytes> records = pack_records(hour_start(-4), pieces, 12);
    // The steps add up to at most 56 + 180 + 208 + 72 + 3 * 456 = 1884 bytes, well within 4,096.
    // In a record of 512 bytes one full piece takes all the room by itself, 56 + 456, so only the
    // larger record tests a chain this long.
    ASSERT_EQ(records.size(), 1u);
    fx.dataset(records);
    read_tokens(fx.g, 0, kDay);
    EXPECT_TRUE(fx.state().found);
    EXPECT_TRUE(fx.state().global_found);
    EXPECT_EQ(fx.lookup("", "VEA").description, "SMU Input Voltage");
    EXPECT_TRUE(fx.log.empty());
}

TEST(TokenReader, TokenStreamSettingNamesTheChannel) {
    struct Case {
        const char* stream;
        bool found;
    };
    // The records carry a blank location, written as "__" in the setting. Another channel or
    // another location must find nothing, although the records are in the DataSet.
    for (const Case& c : {Case{"__.OCF", true}, Case{"__.OCX", false}, Case{"10.OCF", false}}) {
        SCOPED_TRACE(c.stream);
        TFixture fx;
        fx.g.token_stream = c.stream;
        fx.dataset(writes_to_records({{0, 1, kMapA}}));
        read_tokens(fx.g, 0, kDay);
        EXPECT_EQ(fx.state().found, c.found);
    }
}

TEST(TokenReader, DescriptionsOfTheSources) {
    struct Case {
        uint8_t s1, s2;
        const char* text;
    };
    // The pair is source byte and parameter. Parameters without a name give an empty text,
    // including those just past a list's end, such as 20 behind 0x7F's last name at 19. With 0xFC
    // the top bit of the parameter turns EP1 into EP2, so 0x80 | 35 is parameter 35 of EP2.
    const Case cases[] = {
        {0xC0, 3, "SMU Battery Voltage"},
        {0xD0, 1, "SMU Input Voltage"},
        {0x83, 4, "Main Power Input"},
        {0x83, 5, "Main Power Input"},
        {0x82, 8, "Status Bit 7"},
        {0x85, 2, "Spare 2 Input @1Hz"},
        {0x80, 1, "System Temperature"},
        {0x81, 1, "Antenna Current"},
        {0x84, 1, "Sensor B Current"},
        {0x88, 0, "VCO Value"},
        {0x89, 0, "Buffer Usage"},
        {0x93, 0, "Serial2 Int. Temp."},
        {0x98, 1, "Clock Phase"},
        {0x98, 2, "Clock Quality"},
        {0x98, 3, "Clock Loss Minutes"},
        {0x98, 4, ""},
        {0xA0, 2, "Boom 3"},
        {0xA1, 1, "Boom 5"},
        {0xA2, 1, "Sensor 2 Temperature"},
        {0xA9, 0, "AMB Positive"},
        {0xAA, 0, "AMB Negative"},
        {0xB1, 2, "FE-B Clock Phase"},
        {0xD3, 1, "AuxAD 8"},
        {0xE2, 7, "Channel 3 100Hz"},
        {0xE6, 1, "Boom 2"},
        {0xE7, 1, "System Temperature"},
        {0xFA, 3, "CNP Port 3"},
        {0xFA, 0, ""},
        {0xFA, 200, ""},
        {0xFC, 19, "EP1 Input Voltage"},
        {0xFC, 0x80 | 35, "EP2 WXT520 Temperature"},
        {0xFC, 6, "EP1 Analog 2 Input 10Hz"},
        {0xFC, 12, ""},
        {0xFD, 0, "ACP Analog 1 Input"},
        {0xFD, 26, "ACP WXT5x0 Reference"},
        {0xFD, 10, ""},
        {0x7F, 5, "Comm. Sucesses"},
        {0x7F, 19, "Status Latency"},
        {0x7F, 20, ""},
        {0x55, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.s1) + "/" + std::to_string(c.s2));
        TFixture fx;
        fx.parse(channel_image(c.s1, c.s2, 0));
        const TTokenLookup l = fx.lookup("", "VEA");
        EXPECT_EQ(l.description, c.text);
        // An unnamed source still has its channel entry. That is how the empty description differs
        // from "Unknown", which comes with a null channel.
        EXPECT_EQ(l.channel != nullptr, true);
    }
}

TEST(TokenReader, LookupLocationsScalesAndLinks) {
    TFixture fx;
    fx.parse(channel_image(0xC0, 3));
    struct Case {
        const char* location;
        const char* channel;
        const char* text;
        float scale;
    };
    // A location has to match in full after it is cut to two characters: "000" becomes "00" and
    // finds BHZ, while "0" and "1" do not match "00" and "10". A channel without a scale field,
    // and a channel that is not found, both have scale 1.
    const Case cases[] = {
        {"00", "BHZ", "Channel 1 100Hz", 1.0f},
        {"00", "LHZ", "From 00-BHZ", 2.5f}, // every optional field read in order
        {"", "VEP", "EP1 Input Voltage", 10.0f},
        {"1", "LXA", "Unknown", 1.0f}, // "10" is not "1"
        {"10", "LXA", "System Current", 1.0f},
        {"00", "XXX", "Unknown", 1.0f},
        {"0", "BHZ", "Unknown", 1.0f},
        {"000", "BHZ", "Channel 1 100Hz", 1.0f}, // a longer location is cut
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.location) + "-" + c.channel);
        const TTokenLookup l = fx.lookup(c.location, c.channel);
        EXPECT_EQ(l.description, c.text);
        EXPECT_FLOAT_EQ(l.scale, c.scale);
        EXPECT_EQ(l.channel == nullptr, std::string(c.text) == "Unknown");
        // No global record has been processed here, so even main channel 1 must not report a
        // pre-amplifier.
        EXPECT_FALSE(l.preamp);
    }
    // The scan also puts the station codes into the globals; the image holds "TOKS " with a blank,
    // which is dropped.
    EXPECT_EQ(fx.g.network, "XX");
    EXPECT_EQ(fx.g.station, "TOKS");
}

TEST(TokenReader, LocationsWithBlanksAndSourcesNamedLater) {
    // This image starts with a queue and has no version token, which the scan accepts.
    Image im;
    im.lcq("0 ", "HHZ", 1, 0xE0, 0, 0, 200);
    // Derived from itself: the source does not stand before it.
    im.lcq("  ", "LOP", 7, 0x00, 0, 0x400, 1, {7, 0});
    // Derived from a number no channel has.
    im.lcq("  ", "LOQ", 8, 0x00, 0, 0x400, 1, {99, 0});
    TFixture fx;
    fx.parse(im.b);
    // The stored location is "0 "; its trailing blank must not keep "0" from matching.
    EXPECT_EQ(fx.lookup("0", "HHZ", "200").description, "Channel 1 200Hz");
    // The channel exists but its source cannot be resolved, so the text is empty and not
    // "Unknown".
    EXPECT_EQ(fx.lookup("", "LOP").description, "");
    EXPECT_EQ(fx.lookup("", "LOQ").description, "");
}

TEST(TokenReader, LibrarySampleImage) {
    // The image the client library's tests decode: 44 queues, a statistics
    // queue, filters and detectors stepped over by their lengths.
    TFixture fx;
    fx.parse(sample_image().b);
    EXPECT_TRUE(fx.state().found);
    // The 44 ordinary queues and the statistics queue all become channels. A wrong length for one
    // of the filters or detectors would put the scan out of step and change this count.
    EXPECT_EQ(fx.state().channels.size(), 45u);
    EXPECT_EQ(fx.lookup("00", "LHZ").description, "From 00-BHZ");
    EXPECT_EQ(fx.lookup("", "ST1").description, ""); // source byte 5 names nothing
}

TEST(TokenReader, PreampFlagsFromTheGlobalRecord) {
    struct Case {
        const char* name;
        Bytes gl;
        std::vector<bool> preamp;
    };
    Bytes prefixed = global_programming(kMapB);
    // The four bytes in front move the gain map from offset 8 to offset 12, so the reader has to
    // recognise the prefix before it takes the map.
    prefixed.insert(prefixed.begin(), {0xFB, 0x01, 0x00, 0xA0});
    const Case cases[] = {
        {"values 2 only", global_programming(kMapA), {true, false, false, false, true, true}},
        {"behind a 0xFB01 word", prefixed, {false, true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFixture fx;
        // process_token_record stores into the current state. read_tokens is not called here, so
        // the test has to choose the state itself.
        fx.g.tokens.current = &fx.state();
        for (const Bytes& r : pack_records(hour_start(0), {{"GL", c.gl, 0, 0}}))
            process_token_record(fx.g, r.data(), r.size());
        Image im;
        // Eight channels HH1 to HH8 on sources 0xE0 to 0xE7, in main channel order for the first
        // six. The map has bits for six channels only, so HH7, on 0xE6, must stay without a flag.
        for (int k = 0; k < 8; ++k)
            im.lcq("00", "HH" + std::string(1, char('1' + k)), uint8_t(k), uint8_t(0xE0 + k), 0, 0,
                   100);
        fx.parse(im.b);
        ASSERT_TRUE(fx.state().global_found);
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(fx.lookup("00", "HH" + std::string(1, char('1' + k))).preamp,
                      c.preamp[size_t(k)])
                << k;
        EXPECT_FALSE(fx.lookup("00", "HH7").preamp);
    }
}

TEST(TokenReader, EngineeringUnits) {
    struct Case {
        uint8_t s1, s2;
        double counts;
        const char* text;
    };
    // The text ends with its separator, ready to stand in front of the counts, and is empty for a
    // source without a unit. Worked values: 20000 * 0.0005 = 10.0000 V and 100 * 0.15 = 15.00
    // Volts. Exact halves go to the even digit: 2.5 gives 2, 3.5 gives 4, and 12.125 * 100 =
    // 1212.5 gives 1212. The units are single-byte characters; the literal is split after \xB5
    // because the "ba" of "bar" would otherwise be read as more hex digits.
    const Case cases[] = {
        {0xFD, 0, 20000, "10.0000 V, "},
        {0x7F, 11, 1234, "12.34S/S "},
        {0x7F, 7, 456, "45.6% "},
        {0xFC, 19, 138, "13.8 Volts, "},
        {0xFC, 0x80 | 19, 138, "13.8 Volts, "},
        {0xFC, 16, 2.5,
         "2 \xB5"
         "bar, "},
        {0xFC, 16, 3.5,
         "4 \xB5"
         "bar, "},
        {0xFC, 34, 12.125,
         "1212 \xB5"
         "bar, "},
        {0xFC, 38, 12, "1.2 hits/cm\xB2h, "},
        {0xFC, 42, 3300, "3.300 Volts, "},
        {0xFD, 5, 121, "12.1 V, "},
        {0xFD, 9, 35, "3.5 ma, "},
        {0xFD, 9, -35, "-3.5 ma, "},
        {0x7F, 11, 5, "0.05S/S "},
        {0xFD, 21, 10, "1.0 mm/hour, "},
        {0xFD, 0, 2, "0.0010 V, "},
        {0x80, 0, 100, "15.00 Volts, "},
        {0x80, 1, 1500, "1500 C, "},
        {0x81, 1, 250.5, "250.5 mA, "},
        {0x84, 0, 3, "15 ma, "},
        {0x98, 1, 7,
         "7.00 \xB5"
         "sec, "},
        {0xA1, 5, 127, "10.50 Volts, "},
        {0xAA, 0, 1380, "13.80 Volts, "},
        {0xC0, 3, 138, ""},
        {0xFD, 10, 1, ""},
        {0x00, 0, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.s1) + "/" + std::to_string(c.s2));
        // The two source bytes are enough to choose unit and factor, so the entry needs no image
        // or lookup.
        TTokenChannel ch;
        ch.source1 = c.s1;
        ch.source2 = c.s2;
        EXPECT_EQ(format_channel_value(ch, c.counts, &format_axis_number), c.text);
    }
}

// Bad records are reported once and ignored; the read goes on.
TEST(TokenReader, BadRecordsAreIgnored) {
    const std::string kOutside = "Token record with a blockette outside the record, ignoring";
    const std::string kLong = "Token image longer than 7884 bytes, ignoring";
    const std::string kInvalid = "Invalid Token Blockette found, ignoring";
    const Bytes good = image_number(1);
    Bytes exact = good;
    // At 436 bytes a piece, 7,884 bytes make 18 full pieces and a last one of 36. The zeros are
    // stepped over as padding, so the channels in front of them must still be found.
    exact.resize(kTokenImageSize, 0); // padding tokens up to the memory's size
    Bytes too_long = good;
    too_long.resize(kTokenImageSize + 1, 0);

    auto records = [](const std::vector<TPiece>& pieces) {
        return pack_records(hour_start(0), pieces);
    };
    // Overwrites a big-endian 16-bit field of the first record. The list is taken by value, so
    // gl_first stays intact for the next case. The first blockette starts at byte 56, with the
    // offset of the next blockette at +2, its own length at +4 and the offset of its data at +6.
    auto with = [](std::vector<Bytes> rs, size_t at, uint16_t value) {
        put_be16(rs.front().data() + at, value);
        return rs;
    };
    const std::vector<Bytes> gl_first = records({{"GL", global_programming(kMapA), 0, 0}});

    // A first piece whose later pieces never came, then a whole image.
    const Bytes other = image_number(2);
    // The lone first piece comes from image 2 and the whole image is number 1. If the reader
    // joined the two or kept the old bytes, "VEA" would not come out as the battery voltage.
    std::vector<Bytes> unfinished =
        records({{"T1", Bytes(other.begin(), other.begin() + 436), 5, 0}});
    for (Bytes& r : config_write(hour_start(0), {}, good))
        unfinished.push_back(std::move(r));

    struct Case {
        const char* name;
        std::vector<Bytes> records;
        bool found, global;
        std::string message;
    };
    // A bad link to the next blockette costs only what follows it, so the global record in front
    // still counts. A bad length or data offset costs the blockette itself. Offset 500 lies inside
    // the 512 bytes but leaves too little room for a blockette's head, and 56 points the chain at
    // itself, which would never end if it were followed. The data offset must be 18: 15 fixed
    // bytes and a tag of three, such as "T1~". A middle piece without a first one is dropped
    // without a message.
    const Case cases[] = {
        {"an unfinished image before a whole one", unfinished, true, false, ""},
        {"an image of exactly 7,884 bytes", config_write(hour_start(0), {}, exact), true, false,
         ""},
        {"an image one byte longer", config_write(hour_start(0), {}, too_long), false, false,
         kLong},
        {"next blockette past the record", with(gl_first, 56 + 2, 600), false, true, kOutside},
        {"next blockette running off the record's end", with(gl_first, 56 + 2, 500), false, true,
         kOutside},
        {"a chain pointing back", with(gl_first, 56 + 2, 56), false, true, kOutside},
        {"blockette length past the record",
         with(config_write(hour_start(0), {}, good), 56 + 4, 600), false, false, kOutside},
        {"blockette length shorter than its head",
         with(config_write(hour_start(0), {}, good), 56 + 4, 10), false, false, kOutside},
        {"data offset other than 18", with(config_write(hour_start(0), {}, good), 56 + 6, 20),
         false, false, kInvalid},
        {"a global record with its data elsewhere", with(gl_first, 56 + 6, 22), false, false,
         kInvalid},
        {"a lone middle piece", records({{"T1", Bytes(good.begin(), good.begin() + 436), 13, 1}}),
         false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFixture fx;
        std::vector<Bytes> rs = c.records;
        // The same damage twice: one message per read.
        rs.insert(rs.end(), c.records.begin(), c.records.end());
        fx.dataset(rs);
        read_tokens(fx.g, 0, kDay);
        EXPECT_EQ(fx.state().found, c.found);
        EXPECT_EQ(fx.state().global_found, c.global);
        if (c.found) {
            EXPECT_EQ(fx.lookup("", "VEA").description, "SMU Battery Voltage");
        }
        if (c.message.empty()) {
            EXPECT_TRUE(fx.log.empty()) << fx.log.front();
        } else {
            EXPECT_EQ(fx.count(c.message), 1u);
            // No other line may come with the expected one, so damage must not set off further
            // messages.
            EXPECT_EQ(fx.log.size(), 1u);
        }
    }
}

TEST(TokenReader, ShortRecordsAndImages) {
    TFixture fx;
    fx.g.tokens.current = &fx.state();
    const Bytes rec = config_write(hour_start(0), {}, image_number(1)).front();
    // The lengths cut the record before its header, right after the header, inside the blockette's
    // 15-byte head (56 + 15 = 71) and inside its data. None may be read past its end, and the four
    // calls together may log the message only once.
    for (size_t n : {size_t(0), size_t(56), size_t(70), size_t(100)})
        process_token_record(fx.g, rec.data(), n);
    EXPECT_EQ(fx.count("Token record with a blockette outside the record, ignoring"), 1u);
    // A token cut inside its body: the channels before it stay.
    Bytes cut = channel_image(0xC0, 3, 0);
    // Without fillers VEA is the last queue, so the cut hits it and VEP in front of it stays
    // complete.
    cut.resize(cut.size() - 5);
    fx.parse(cut);
    EXPECT_TRUE(fx.state().found);
    EXPECT_EQ(fx.lookup("", "VEP").description, "EP1 Input Voltage");
    Bytes version = channel_image(0xC0, 3, 0);
    // Byte 0 is the version token and byte 1 its value; anything but 0 here must refuse the whole
    // image. A second fixture is used because the first already holds channels and a log line.
    version[1] = 1;
    TFixture other;
    other.parse(version);
    EXPECT_FALSE(other.state().found);
    EXPECT_EQ(other.log, std::vector<std::string>{"Invalid Token Version"});
}

TEST(TokenReader, StationLibraryHourFiles) {
    struct Names {
        int offset;
        TPackedDate day;
        const char* folder;
        const char* file;
    };
    // The folder is "D" with year, month and day in two digits each. In the file name month, day
    // and hour follow the leading "C" as one character each, where A stands for 10: December is C,
    // day 31 is V and hour 23 is N. Offset -1 has to move folder and name to the last day of
    // February, the 29th in 2024 and the 28th in 2023.
    for (const Names& n : {Names{0, {2024, 12, 31}, "D241231", "CCV000__.OCF"},
                           Names{23, {2024, 12, 31}, "D241231", "CCVN00__.OCF"},
                           Names{-1, {2024, 3, 1}, "D240229", "C2TN00__.OCF"},
                           Names{-1, {2023, 3, 1}, "D230228", "C2SN00__.OCF"}}) {
        std::string folder, file;
        build_token_file_names("__.OCF", n.offset, n.day, folder, file);
        EXPECT_EQ(folder, n.folder);
        EXPECT_EQ(file, n.file);
    }
    TFixture fx;
    fx.g.halvenor_mode = true;
    tesstest::write_file(fx.dir.path / "D240229" / "C2TI00__.OCF",
                         writes_to_records({{-6, 2, kMapA}}));
    read_tokens(fx.g, 0, kDay);
    EXPECT_TRUE(fx.state().found);
    EXPECT_EQ(fx.lookup("", "VEA").description, "SMU Input Voltage");
    EXPECT_TRUE(fx.lookup("00", "BHZ").preamp);
}

// Device mode: the read only starts the transfer; its records come in
// through the device entry, which notes the scan position.
TEST(TokenReader, DeviceTransferRecords) {
    TFixture fx;
    fx.g.device_mode = true;
    std::vector<std::string> trail;
    fx.g.start_transfer = [&](int kind, const std::string& caption) {
        trail.push_back(std::to_string(kind) + " " + caption);
    };
    read_tokens(fx.g, 0, kDay);
    EXPECT_EQ(trail, std::vector<std::string>{"5 Reading Tokens"});
    EXPECT_TRUE(fx.state().reading);
    // No tokens have come in yet, so the scan is not finished and the state stays in reading.
    EXPECT_FALSE(finish_device_token_scan(fx.g));

    // A downward window notes its first record's hour only; an upward one
    // every record's.
    const std::vector<Bytes> first = writes_to_records({{-30, 0, kMapA}});
    const std::vector<Bytes> second = writes_to_records({{-29, 1, -1}});
    TTokenScanMark down;
    for (const Bytes& r : first)
        process_device_token_record(fx.g, r.data(), r.size(), down);
    for (const Bytes& r : second)
        process_device_token_record(fx.g, r.data(), r.size(), down);
    EXPECT_TRUE(down.noted);
    EXPECT_EQ(down.hour.day, 28);
    EXPECT_EQ(down.hour.hour, 18);
    // The mark holds the start of the hour, not the record's own ten minutes past.
    EXPECT_EQ(down.hour.minute, 0);
    TTokenScanMark up;
    // The mark is downward unless told otherwise. The same records are sent again, and this time
    // the last one decides, so the hour is 19 and not 18.
    up.down = false;
    for (const Bytes& r : first)
        process_device_token_record(fx.g, r.data(), r.size(), up);
    for (const Bytes& r : second)
        process_device_token_record(fx.g, r.data(), r.size(), up);
    EXPECT_EQ(up.hour.hour, 19);

    // With the tokens in, finishing ends the reading state and marks the day as cached, just as a
    // direct read does.
    EXPECT_TRUE(finish_device_token_scan(fx.g));
    EXPECT_FALSE(fx.state().reading);
    EXPECT_TRUE(tokens_cached(fx.g, 0, kDay));
    EXPECT_EQ(fx.lookup("", "VEA").description, "SMU Battery Voltage");
    EXPECT_TRUE(fx.lookup("00", "BHZ").preamp);
}

// A new read frees the channel list, but the entries rows already point at
// stay where they are.
TEST(TokenReader, EntriesOutliveANewRead) {
    TFixture fx;
    fx.dataset(writes_to_records({{0, 1, kMapA}}));
    read_tokens(fx.g, 0, kDay);
    // A plain pointer like the one a stream row keeps in token_channel; it has to stay valid
    // through the clearing and the second read.
    const TTokenChannel* held = fx.lookup("", "VEP").channel;
    ASSERT_NE(held, nullptr);
    clear_token_cache(fx.g, 0);
    EXPECT_FALSE(tokens_cached(fx.g, 0, kDay));
    // The only write lies on 1 March, 31 days before 1 April and so outside the 30 days searched.
    // The read finds nothing and leaves the state without channels.
    read_tokens(fx.g, 0, TPackedDate{2024, 4, 1});
    EXPECT_FALSE(fx.state().found);
    EXPECT_EQ(fx.lookup("", "VEP").channel, nullptr);
    EXPECT_EQ(format_channel_value(*held, 138, &format_axis_number), "13.8 Volts, ");
}

// The hour selection's rows take description, gain and pre-amplifier flag
// from the tokens only while a token stream is named and descriptions are on.
TEST(TokenReader, HourSelectionRows) {
    struct Case {
        const char* name;
        std::string stream;
        bool decode;
        const char* bhz;
        const char* vep;
        uint8_t preamp;
        float gain;
    };
    // Without tokens the description falls back to the rate alone: code 100 reads "100Hz", and
    // -10, one sample in ten seconds, reads ".100Hz". The pre-amplifier flag is checked on BHZ and
    // the gain on VEP, whose image entry is scaled by 10.
    const Case cases[] = {
        {"descriptions on", "__.OCF", true, "Channel 1 100Hz", "EP1 Input Voltage", 1, 10.0f},
        {"descriptions off", "__.OCF", false, "100Hz", ".100Hz", 0, 1.0f},
        {"no token stream", "", true, "100Hz", ".100Hz", 0, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFixture fx;
        fx.dataset(writes_to_records({{-2, 1, kMapA}}));
        fx.g.token_stream = c.stream;
        fx.g.decode_descriptions = c.decode;
        TPlotShell shell;
        shell.g = &fx.g;
        attach_token_lookup(shell, fx.g);
        TDataSelection sel;
        sel.first_selected_day = kDay;
        TStreamRow bhz, vep;
        bhz.location = "00", bhz.channel = "BHZ", bhz.rate_code = 100;
        vep.channel = "VEP", vep.rate_code = -10;
        // The table holds pointers to rows on the stack, so these must live as long as `sel` is
        // used.
        sel.row_table = {&bhz, &vep};
        set_row_texts(shell, sel);
        EXPECT_EQ(bhz.description, c.bhz);
        EXPECT_EQ(bhz.preamp_on, c.preamp);
        EXPECT_EQ(vep.description, c.vep);
        EXPECT_FLOAT_EQ(vep.gain, c.gain);
        // In the two cases without descriptions the row has no token channel; the shell's
        // formatter must take the null pointer and return an empty text.
        const std::string value = shell.format_channel_value(vep.token_channel, 138);
        EXPECT_EQ(value, vep.token_channel ? "13.8 Volts, " : "");
    }
}

// Device mode: the day selection fetches the tokens of the chosen day before
// the hour selection, unless they are at hand or not wanted.
TEST(TokenReader, DeviceDaySelection) {
    struct Case {
        const char* name;
        bool decode;
        bool cached;
        bool ready;
        std::vector<std::string> trail;
    };
    // Not ready means that a transfer has just been started and the caller has to wait for it;
    // ready means that no transfer was started. The trail is therefore empty exactly when `ready`
    // is true.
    const Case cases[] = {
        {"tokens wanted, none at hand", true, false, false, {"5 Reading Tokens"}},
        {"tokens of that day at hand", true, true, true, {}},
        {"descriptions off", false, true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFixture fx;
        fx.g.device_mode = true;
        fx.g.decode_descriptions = c.decode;
        std::vector<std::string> trail;
        fx.g.start_transfer = [&](int kind, const std::string& caption) {
            trail.push_back(std::to_string(kind) + " " + caption);
        };
        if (c.cached) {
            fx.parse(image_number(1));
            // Parsing fills the channels but not the day, and tokens count as cached only for the
            // day they were read for.
            fx.state().day = kDay;
        }
        TPlotShell shell;
        shell.g = &fx.g;
        attach_token_lookup(shell, fx.g);
        EXPECT_EQ(device_tokens_ready(shell, kDay), c.ready);
        EXPECT_EQ(trail, c.trail);
        // In the last case the tokens and their day are set, yet they must not count as cached
        // while descriptions are off.
        EXPECT_EQ(tokens_cached(fx.g, 0, kDay), c.cached && c.decode);
    }
}

// A source file that cannot be read ends the read with the fetch's message;
// the day is not marked and the source files are closed.
TEST(TokenReader, UnreadableSourceEndsTheRead) {
    TFixture fx;
    fx.dataset(writes_to_records({{-1, 1, kMapA}}));
    // Removed only after indexing, so the index still leads the read to a file that is gone. This
    // reaches the failure while fetching, which is different from a search that finds no records
    // and logs nothing.
    std::filesystem::remove(fx.dir.path / "src" / "ocf.msd");
    read_tokens(fx.g, 0, kDay);
    EXPECT_FALSE(fx.state().found);
    EXPECT_FALSE(tokens_cached(fx.g, 0, kDay));
    EXPECT_FALSE(fx.log.empty());
    EXPECT_TRUE(fx.files_closed());
}
