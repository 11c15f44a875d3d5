// The section tables through the layer: seeded random records written in
// both formats and read back into zeroed records, every section; the lossy
// conversions pinned one by one; the clone editor's subsets.
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>

#include "tests/brannox/config/xml_fixture.h"
#include "tests/brannox/config/xml_model.h"

using namespace xmltest;

namespace {

// One table to round-trip. The size is the length in bytes of the record that the table's offsets
// index into, so it has to cover the furthest field the table names.
struct Section {
    const char* name;
    TXmlTable table;
    size_t size;
};

// Both global tables lay out a 160-byte record, and gps and pll are each given 116 bytes. Of the
// four data port tables, the first and the last are run here.
const Section kSections[] = {
    {"global V610", kXmlGlobalV610, 160},
    {"global V615", kXmlGlobalV615, 160},
    {"interfaces", kXmlInterfaces, 56},
    {"comm", kXmlComm, 500},
    {"data1", kXmlData[0], 52},
    {"data4", kXmlData[3], 52},
    {"sensctrl", kXmlSensCtrl, 32},
    {"slave", kXmlSlave, 20},
    {"advser1", kXmlAdvSer1, 180},
    {"advser2", kXmlAdvSer2, 180},
    {"advether", kXmlAdvEther, 180},
    {"gps", kXmlGps, 116},
    {"pll", kXmlPll, 116},
    {"automass", kXmlAutoMass, 32},
    {"announce", kXmlAnnounce, 104},
    {"crelcfg", kXmlCrelCfg, 244},
    {"envproc", kXmlEnvProc, 276},
    {"epusercfg1", kXmlEpUserCfg1, kEpUserConfigSize},
    {"epusercfg2 short", kXmlEpUserCfg2Short, kEpUserConfigSize},
    {"smucfg", kXmlSmuCfg, kSmuConfigSize},
    {"auxadcfg", kXmlAuxAdCfg, kAuxAdConfigSize},
};

class XmlSections : public XmlTest {};

// Each round goes random record, file, zeroed record. The result is compared with what expected()
// derives from the source, not with the source itself, because the conversions lose precision and
// bytes that no field names never reach the file.
TEST_F(XmlSections, RandomRecordsComeBack) {
    // The fixed seed makes a failure repeatable. One generator runs through the whole table list,
    // so adding or reordering a section changes the values that later sections get.
    std::mt19937 g(20261215);
    for (const Section& s : kSections)
        for (int round = 0; round < 24; ++round) {
            // The two flags step through their four combinations every four rounds: round 0 is
            // verbose with passwords, 1 optimized with, 2 verbose without, 3 optimized without.
            // With 24 rounds each combination gets six different records per section.
            const bool verbose = round % 2 == 0;
            const bool passwords = round % 4 < 2;
            SCOPED_TRACE(std::string(s.name) + (verbose ? " verbose" : " optimized") + " round " +
                         std::to_string(round));
            std::vector<uint8_t> rec(s.size);
            randomize(s.table, rec, g);
            // The length asked for runs from 0 to 250, so the empty text can come up as well as
            // the longest.
            std::string text = printable(g, g() % 251);
            uint16_t word = uint16_t(g());

            TXmlSupport x;
            golden_header(x, false, verbose);
            x.include_passwords = passwords;
            open_xml_output(x, path("r.xml"));
            // The text and the word travel beside the record, for fields whose area is text or
            // word instead of a place in the record. They are passed for every table, including
            // those that have no such field.
            write_xml_section(x, s.table, {rec.data(), rec.size(), &text, &word});
            ASSERT_TRUE(save_xml_output(x));

            // Starting from zero matters: a byte that the reader sets without a field naming it
            // shows up as a difference in the comparison below.
            std::vector<uint8_t> back(s.size, 0);
            std::string text_back;
            uint16_t word_back = 0;
            ASSERT_EQ(open_xml_input(x, path("r.xml")), 0);
            ASSERT_EQ(read_xml_section(x, s.table,
                                       {back.data(), back.size(), &text_back, &word_back}, "x"),
                      0);
            EXPECT_TRUE(x.in.crc_matches);
            close_xml_input(x);
            // The password flag goes into the expectation too, since it decides whether the
            // password fields were written to the file at all.
            EXPECT_EQ(back, expected(s.table, rec, passwords));
            // The values outside the record are compared just where the table has a field for
            // them. For other tables nothing is expected to fill text_back and word_back.
            for (const TXmlField& f : s.table) {
                if (f.area == TXmlArea::text) {
                    EXPECT_EQ(text_back, text);
                }
                if (f.area == TXmlArea::word) {
                    EXPECT_EQ(word_back, word);
                }
            }
            ASSERT_TRUE(texts().empty()) << texts().front();
        }
}

// ---------------------------------------------------------------- lossy conversions

TEST_F(XmlSections, LossyConversionsReadingAFile) {
    // Each case is a small handwritten section read into a zeroed record. The rounding cases show
    // the rule: 0.25 x 10 is 2.5 and goes to the even 2, 0.75 x 10 is 7.5 and goes to the even 8.
    // An exact 25.5 would go to 26, but 2.55 held in single precision lies just below, so rsnd_max
    // gives 25.
    struct Case {
        const char* what;
        TXmlTable table;
        size_t size;
        std::vector<std::string> lines; // inside the section
        size_t at;
        // Words are high byte first unless the case says otherwise: perc 100 becomes 256, stored
        // as 01 00. The host word with neg 3, gain 5 and signed 1 is 0x8503, stored as 03 85. For
        // pga2, gain 5 and chop in bit 3 make 0x0D, and the zeros around it check that the
        // neighbouring bytes stay untouched. Strings begin with a length byte.
        std::vector<uint8_t> bytes; // expected from `at`
    } cases[] = {
        {"perc 100 -> 256 (100 x 2.56)", kXmlData[0], 52, {"  <perc>100</perc>"}, 4, {0x01, 0x00}},
        {"V610 samp_phase 10 -> 6 (6.4 rounded)",
         kXmlGlobalV610,
         160,
         {"  <samp_phase>10</samp_phase>"},
         28,
         {0, 6}},
        {"V615 samp_phase 10 -> 10",
         kXmlGlobalV615,
         160,
         {"  <samp_phase>10</samp_phase>"},
         28,
         {0, 10}},
        {"throttle 1024000 -> 1",
         kXmlInterfaces,
         56,
         {"  <ser1_throt>1024000</ser1_throt>"},
         48,
         {0, 1}},
        {"rsnd_max 2.55 -> 25 (2.55 in single is below 2.55)",
         kXmlData[0],
         52,
         {"  <rsnd_max>2.55</rsnd_max>"},
         10,
         {0, 25}},
        {"ack_to 0.25 -> 2 (2.5, ties to even)",
         kXmlData[0],
         52,
         {"  <ack_to>0.25</ack_to>"},
         34,
         {0, 2}},
        {"ack_to 0.75 -> 8 (7.5, ties to even)",
         kXmlData[0],
         52,
         {"  <ack_to>0.75</ack_to>"},
         34,
         {0, 8}},
        {"baud 19200 -> index 5",
         kXmlInterfaces,
         56,
         {"  <ser1_baud>19200</ser1_baud>"},
         32,
         {0, 5}},
        {"adc_gain1 0.5 -> 131072",
         kXmlEpUserCfg1,
         88,
         {"  <adc_gain1>0.5</adc_gain1>"},
         64,
         {0x00, 0x02, 0x00, 0x00}},
        {"pga2's gain and chop in byte 53",
         kXmlEpUserCfg1,
         88,
         {"  <pga2>", "    <gain>5</gain>", "    <chop>1</chop>", "  </pga2>"},
         52,
         {0, 0x0D, 0}},
        {"a host word is little-endian",
         kXmlAuxAdCfg,
         18,
         {"  <auxchans1>", "    <neg>3</neg>", "    <gain>5</gain>", "    <signed>1</signed>",
          "  </auxchans1>"},
         2,
         {0x03, 0x85}},
        {"a bit field takes its bits of the value",
         kXmlGlobalV610,
         160,
         {"  <aux_rate>7</aux_rate>", "  <fsdetect>1</fsdetect>"},
         6,
         {0x10, 0x03}},
        {"bit 31 of a long word",
         kXmlComm,
         500,
         {"  <trigger_4>1</trigger_4>"},
         28,
         {0x80, 0, 0, 0}},
        {"a value is trimmed: < 500> x 0.01 -> 5",
         kXmlGlobalV610,
         160,
         {"  <offsets1> 500</offsets1>"},
         132,
         {0, 5}},
        {"an element the table does not name",
         kXmlSlave,
         20,
         {"  <max_main>3</max_main>", "  <no_such>9</no_such>"},
         0,
         {0, 3}},
        {"a string keeps its entities' characters",
         kXmlAdvSer1,
         180,
         {"  <user_610>\"a&amp;b&lt;\"</user_610>"},
         104,
         {4, 'a', '&', 'b', '<', 0}},
        {"an unquoted string is taken whole",
         kXmlAdvSer1,
         180,
         {"  <user_610>ab c</user_610>"},
         104,
         {4, 'a', 'b', ' ', 'c'}},
        {"a string that is not printable is empty",
         kXmlAdvSer1,
         180,
         {"  <user_610>\"a\tb\"</user_610>"},
         104,
         {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The table's first entry is the section itself, so its name gives the enclosing element.
        // The root is the V610's even for the V615 samp_phase case: the table passed to the reader
        // picks the conversion, 10 staying 10 there and becoming 6 with the V610 table.
        std::string s = "<V610_Configuration>\r\n<" + std::string(c.table[0].name) + ">\r\n";
        for (const auto& l : c.lines)
            s += l + "\r\n";
        s += "</" + std::string(c.table[0].name) + ">\r\n</V610_Configuration>\r\n";
        write_file(path("l.xml"), s);
        TXmlSupport x;
        golden_header(x, false, true);
        ASSERT_EQ(open_xml_input(x, path("l.xml")), 0);
        std::vector<uint8_t> rec(c.size, 0);
        // These sections carry no crc element, and the reader must still return 0. For that reason
        // crc_matches is not looked at here.
        ASSERT_EQ(read_xml_section(x, c.table, {rec.data(), rec.size()}, "x"), 0);
        // The comparison covers the listed bytes alone. A case that wants a neighbour to stay zero
        // has to list it.
        EXPECT_EQ(std::vector<uint8_t>(rec.begin() + long(c.at),
                                       rec.begin() + long(c.at + c.bytes.size())),
                  c.bytes);
        close_xml_input(x);
    }
}

TEST_F(XmlSections, LossyConversionsWritingARecord) {
    // The opposite direction: a few record bytes and the line they must produce. Some values do
    // not survive a round trip: baud indexes 0 and 10 are both written as 19200, which reads back
    // as index 5. A gains1 word of 4 is 4/1024 = 0.00390625, which at seven decimals is a tie and
    // is written as 0.0039063.
    struct Case {
        const char* what;
        TXmlTable table;
        size_t size;
        size_t at;
        std::vector<uint8_t> bytes;
        const char* line; // "" when the element must be absent
        // Text that may not occur anywhere in the file, or "" for no such check. It is searched as
        // a plain substring, so it must not be part of another element's name in that section.
        const char* absent;
    } cases[] = {
        {"perc 256 -> 100", kXmlData[0], 52, 4, {0x01, 0x00}, "  <perc>100</perc>", ""},
        {"throttle 1 -> 1024000",
         kXmlInterfaces,
         56,
         48,
         {0, 1},
         "  <ser1_throt>1024000</ser1_throt>",
         ""},
        {"throttle 0 absent", kXmlInterfaces, 56, 48, {0, 0}, "", "ser1_throt"},
        {"baud index 0 -> 19200",
         kXmlInterfaces,
         56,
         32,
         {0, 0},
         "  <ser1_baud>19200</ser1_baud>",
         ""},
        {"baud index 10 -> 19200",
         kXmlInterfaces,
         56,
         32,
         {0, 10},
         "  <ser1_baud>19200</ser1_baud>",
         ""},
        {"adc_gain1 262144 -> 1.0",
         kXmlEpUserCfg1,
         88,
         64,
         {0, 4, 0, 0},
         "  <adc_gain1>1.0</adc_gain1>",
         ""},
        {"pga2 from byte 53",
         kXmlEpUserCfg1,
         88,
         52,
         {0, 0x0D, 0},
         "    <chop>1</chop>\r\n  </pga2>",
         ""},
        {"a zero scaled value is written",
         kXmlGlobalV610,
         160,
         132,
         {0, 0},
         "  <offsets1> 0</offsets1>",
         ""},
        {"gains tie at 7 decimals goes up",
         kXmlGlobalV610,
         160,
         144,
         {0, 4},
         "  <gains1>0.0039063</gains1>",
         ""},
        {"a string longer than its field is cut",
         kXmlAdvSer1,
         180,
         104,
         {12, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'},
         "  <user_610>\"abcdefghi\"</user_610>",
         ""},
    };
    // Every case runs in both formats with the same expected line, so a line listed here must be
    // one that the verbose and the optimized form share.
    for (const Case& c : cases)
        for (bool verbose : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (verbose ? " verbose" : " optimized"));
            std::vector<uint8_t> rec(c.size, 0);
            std::copy(c.bytes.begin(), c.bytes.end(), rec.begin() + long(c.at));
            TXmlSupport x;
            golden_header(x, false, verbose);
            open_xml_output(x, path("w.xml"));
            write_xml_section(x, c.table, {rec.data(), rec.size()});
            ASSERT_TRUE(save_xml_output(x));
            const std::string s = read_file(path("w.xml"));
            if (*c.line) {
                // The added line end makes the match run to the end of the line. The pga2 case
                // spans two lines, which also pins chop as the last element inside its group.
                EXPECT_NE(s.find(std::string(c.line) + "\r\n"), std::string::npos) << s;
            }
            if (*c.absent) {
                EXPECT_EQ(s.find(c.absent), std::string::npos);
            }
        }
}

// ---------------------------------------------------------------- subsets, model choices

TEST_F(XmlSections, CloneEditorSubsetsReadOnlyTheirFields) {
    // A whole advser1 section read through the subset: only its fields land.
    std::mt19937 g(7);
    std::vector<uint8_t> rec(180);
    randomize(kXmlAdvSer1, rec, g);
    uint16_t trigger = 77;
    TXmlSupport x;
    golden_header(x, false, true);
    // With passwords in the file, a password field in the subset has something to read, and the
    // expectation below is built with the same setting.
    x.include_passwords = true;
    open_xml_output(x, path("c.xml"));
    write_xml_section(x, kXmlAdvSer1, {rec.data(), rec.size(), nullptr, &trigger});
    ASSERT_TRUE(save_xml_output(x));
    ASSERT_EQ(open_xml_input(x, path("c.xml")), 0);
    std::vector<uint8_t> back(180, 0);
    ASSERT_EQ(read_xml_section(x, kXmlCloneAdvSer1, {back.data(), back.size()}, ""), 0);
    // What a read through the full table would give. The wanted record takes from it just the
    // bytes of the subset's fields and leaves the rest zero, so a field that lands without being
    // in the subset fails the comparison.
    const std::vector<uint8_t> all = expected(kXmlAdvSer1, rec, true);
    std::vector<uint8_t> want(180, 0);
    for (const Placed& p : fields_of(kXmlCloneAdvSer1)) {
        // Width of the field in the record. Strings and passwords take a length byte plus their
        // characters, so a 9-character string covers 10 bytes; an IP address takes 4, and the
        // remaining kinds are counted as one 2-byte word.
        const size_t n = p.f->kind == K::xtBeWordBits ? 2
                         : p.f->kind == K::xtString || p.f->kind == K::xtPassword
                             ? size_t(p.f->length) + 1
                         : p.f->kind == K::xtIpAddress ? 4
                                                       : 2;
        for (size_t i = 0; i < n; ++i)
            want[size_t(p.offset) + i] = all[size_t(p.offset) + i];
    }
    // dial and crell_ctrl share a word: only their bits of it.
    put_be16(&want[152], uint16_t(be16(&all[152]) & 0x0032));
    // The loop copied the word at 152 whole, so the mask has to come after it. 0x0032 keeps bits
    // 1, 4 and 5: a source word of 0xFFFF would be wanted as 0x0032.
    EXPECT_EQ(back, want);
    for (const TXmlTable t :
         {kXmlCloneGlobal, kXmlCloneAdvSer1, kXmlCloneAdvSer2, kXmlCloneAdvEther,
          kXmlCloneInterfaces, kXmlCloneComm, kXmlCloneAnnounce})
        for (const TXmlField& f : t)
            EXPECT_NE(f.kind, K::xtSectionCrc) << t[0].name;
}

// The lists are compared as vectors, so the order counts as well as the membership. A V615 list
// has comm in the place of interfaces and drops the three advanced interface sections.
TEST(XmlSectionList, FileOrderFollowsTheModel) {
    using S = TConfigSection;
    EXPECT_EQ(config_file_sections(false, false, false),
              (std::vector<S>{S::global, S::interfaces, S::data1, S::data2, S::data3, S::data4,
                              S::sensctrl, S::slave, S::advser1, S::advser2, S::advether, S::gps,
                              S::pll, S::automass, S::announce}));
    // The second and third arguments add crelcfg and envproc, in that order, at the end of the
    // list.
    EXPECT_EQ(config_file_sections(true, true, true),
              (std::vector<S>{S::global, S::comm, S::data1, S::data2, S::data3, S::data4,
                              S::sensctrl, S::slave, S::gps, S::pll, S::automass, S::announce,
                              S::crelcfg, S::envproc}));
    TSessionGlobals s{};
    TDeviceGlobals d{};
    // The big-endian word at offset 28 of the fixed values decides for a device that is not the
    // newer model. 363 and 364 sit on either side of the limit.
    put_be16(s.fixed_values.data() + 28, 363);
    EXPECT_FALSE(crell_config_in_file(s, d));
    put_be16(s.fixed_values.data() + 28, 364);
    EXPECT_TRUE(crell_config_in_file(s, d));
    // The word goes back below the limit first, so that the true result can come from newer_model
    // alone.
    put_be16(s.fixed_values.data() + 28, 100);
    d.newer_model = true;
    EXPECT_TRUE(crell_config_in_file(s, d));
    EXPECT_EQ(config_section_table(S::global, true)[1].name, "basetag");
    // The counts include entry 0, the section itself. Adding or removing a field in either global
    // table means changing the number here.
    EXPECT_EQ(config_section_table(S::global, true).size(), 51u);
    EXPECT_EQ(config_section_table(S::global, false).size(), 54u);
}

} // namespace
