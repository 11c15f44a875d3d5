// The XML line layer: texts and numbers, the reader's parsing and its error
// table, the section CRC, and what reaches the disk when.
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/byteorder.h"
#include "common/crc32.h"
#include "platform/atomicfile.h"
#include "platform/clock.h"
#include "tests/brannox/config/xml_fixture.h"

using namespace xmltest;

namespace {

// ---------------------------------------------------------------- texts

TEST(XmlText, FixedPoint) {
    // Each row gives a value, the most decimals to keep and the exact text. Rounding comes first,
    // then zeros are dropped down to one digit after the point, and blanks fill on the left up to
    // decimals + 2 characters. So 9.9999999 at 2 becomes 10.00, then "10.0", while NaN at 2 needs
    // one blank to reach four characters and "-INF" needs none.
    struct Case {
        double v;
        int decimals;
        const char* text;
    } cases[] = {
        {1.0, 7, "1.0"}, // trailing zeros down to one digit
        {0.9765625, 7, "0.9765625"},
        {5, 0, " 5"}, // width decimals + 2
        {123456, 0, "123456"},
        {0.125, 2, "0.13"}, // an exact tie goes away from zero
        {-0.125, 2, "-0.13"},
        {2.5, 0, " 3"},
        {0.00390625, 7, "0.0039063"},
        {0.145, 2, "0.14"}, // the double is below the tie: no tie
        {0.135, 2, "0.14"}, // ... and this one above it
        {-0.004, 2, "0.0"}, // no sign on a zero
        {0.0, 3, "0.0"},
        {9.9999999, 2, "10.0"}, // the carry reaches the whole part
        {256 / double(2.56f), 0, "100"},
        {1e10, 1, "10000000000.0"},
        {1e22, 0, "10000000000000000000000"},
        {0.25, 1, "0.3"},   // a tie one digit in
        {0.05, 1, "0.1"},   // the double lies above 0.05
        {1e-300, 2, "0.0"}, // far below the last digit
        {5e-324, 7, "0.0"}, // the smallest subnormal
        {std::numeric_limits<double>::quiet_NaN(), 2, " NAN"},
        {std::numeric_limits<double>::infinity(), 2, " INF"},
        {-std::numeric_limits<double>::infinity(), 2, "-INF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xml_float_text(c.v, c.decimals), c.text) << c.v << " " << c.decimals;
    // Unlike xml_float_text, format_fixed keeps its trailing zeros and takes the width as an
    // argument: "0.500" is five characters, so three blanks bring it to 8.
    EXPECT_EQ(format_fixed(0.5, 3, 8), "   0.500");
}

// The windowed program runs in the user's locale; numbers in files do not.
class XmlLocale : public XmlTest {};

// The locale is built into the test's own directory, so the test does not depend on which locales
// are installed. Where localedef is missing or fails, the test is skipped rather than failed.
TEST_F(XmlLocale, NumbersIgnoreADecimalComma) {
    const std::string cmd =
        "localedef -i de_DE -f UTF-8 " + path("de_DE.UTF-8") + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "localedef cannot build a German locale";
    const char* old_path = std::getenv("LOCPATH");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    const std::string saved_path = old_path ? old_path : "";
    setenv("LOCPATH", dir.c_str(), 1);
    // A call with nullptr only asks for the current locale. The answer is copied because the next
    // setlocale may overwrite the buffer it points to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char probe[16];
    // Proves that plain printf formatting now writes a comma. Without this check the assertions
    // below would also pass in a locale that changes nothing.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5") << "the locale is in force";

    EXPECT_EQ(xml_float_text(1.5, 2), "1.5");
    // Written and read back in that locale.
    std::array<uint8_t, 116> gps{}, back{};
    // Record fields are big-endian at fixed offsets. The float at offset 20 comes out as pfrac,
    // and 0.75 is exact in binary, so the text and the value read back can be compared for
    // equality.
    store_be_float(gps.data() + 20, 0.75f);
    put_be16(gps.data() + 10, 1234);
    TXmlSupport x;
    golden_header(x, false, true);
    open_xml_output(x, path("l.xml"));
    write_xml_section(x, kXmlPll, {gps.data(), gps.size()});
    ASSERT_TRUE(save_xml_output(x));
    EXPECT_NE(read_file(path("l.xml")).find("<pfrac>0.75</pfrac>"), std::string::npos);
    ASSERT_EQ(open_xml_input(x, path("l.xml")), 0);
    EXPECT_EQ(read_xml_section(x, kXmlPll, {back.data(), back.size()}, ""), 0);
    // Compares the whole record, so a field that came back changed, or a byte written where the
    // original holds zero, would fail as well.
    EXPECT_EQ(back, gps);

    // Locale and environment belong to the whole process. Both are put back, and a variable that
    // was unset before is removed rather than left empty, so later tests see what they would have
    // seen alone.
    std::setlocale(LC_ALL, saved.c_str());
    if (old_path)
        setenv("LOCPATH", saved_path.c_str(), 1);
    else
        unsetenv("LOCPATH");
}

TEST(XmlText, EscapingAndSmallConversions) {
    EXPECT_EQ(xml_escape("a&b<c>d'e\"f"), "a&amp;b&lt;c&gt;d&apos;e&quot;f");
    // One pass: a text that holds an entity's letters comes back as it was.
    for (const char* s : {"&lt;", "&amp;amp;", "x & y", "&&;", "&quot&apos;"})
        EXPECT_EQ(xml_unescape(xml_escape(s)), s) << s;
    // The text after the replaced "&amp;" is not looked at again. A second pass would turn the
    // "&lt;" into "<".
    EXPECT_EQ(xml_unescape("&amp;lt;"), "&lt;");
    // An ampersand that starts no known entity is kept as it stands and is no error.
    EXPECT_EQ(xml_unescape("&unknown; &"), "&unknown; &");

    // Printable means blank (0x20) to tilde (0x7E). The empty text passes, while 0x1F and 0x7F
    // just outside the range fail, and so does a byte above 0x7F such as 0xE9.
    EXPECT_TRUE(is_printable_text(""));
    EXPECT_TRUE(is_printable_text(" ~"));
    EXPECT_FALSE(is_printable_text("a\x7f"));
    EXPECT_FALSE(is_printable_text("\x1f"));
    EXPECT_FALSE(is_printable_text("\xe9"));

    // The highest bit comes first: 5 is 4 + 1, so the ones stand in the third place from the right
    // and in the last.
    EXPECT_EQ(byte_to_bit_text(5), "00000101");
    EXPECT_EQ(byte_to_bit_text(0xE0), "11100000");
    uint8_t b = 0;
    EXPECT_TRUE(bit_text_to_byte("10000001", b));
    EXPECT_EQ(b, 0x81);
    // The text must be exactly eight characters of 0 and 1. Seven, nine, a foreign character and
    // the empty text are refused through the return value.
    for (const char* bad : {"1000000", "100000001", "1000000x", ""})
        EXPECT_FALSE(bit_text_to_byte(bad, b)) << bad;

    EXPECT_EQ(trim_blanks("  a b \t"), "a b");
    EXPECT_EQ(trim_fraction_zeros("1.500"), "1.5");
    // Zeros are dropped only behind a decimal point; without that condition 100 would shrink to 1.
    EXPECT_EQ(trim_fraction_zeros("100"), "100");
    EXPECT_EQ(xml_indent(2), "    ");

    // CR LF, a lone LF and a lone CR each end one line, and a last line without an ending still
    // counts.
    EXPECT_EQ(split_xml_lines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    // Blank lines are kept, so line positions stay true to the file, but the ending of the last
    // line does not open another empty one.
    EXPECT_EQ(split_xml_lines("a\r\n\r\nb\r\n"), (std::vector<std::string>{"a", "", "b"}));
    // The length is given because the literal would otherwise stop at the NUL byte. The NUL must
    // survive inside the line.
    EXPECT_EQ(split_xml_lines(std::string("x\0y\n", 4)),
              (std::vector<std::string>{std::string("x\0y", 3)}));
}

TEST(XmlText, TimeStamps) {
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so month 11 is December; weekday 2 is Tuesday.
    t.tm_year = 2026 - 1900, t.tm_mon = 11, t.tm_mday = 15, t.tm_wday = 2;
    t.tm_hour = 0, t.tm_min = 26, t.tm_sec = 24;
    EXPECT_EQ(format_xml_timestamp(t), "Tue, 15 Dec 2026 00:26:24 GMT");

    // The local time with " GMT" after it, whatever the zone.
    const char* old_tz = std::getenv("TZ");
    const std::string saved = old_tz ? old_tz : "";
    // The fake clock counts in microseconds. The cast makes the product 64 bits wide; in 32 bits
    // the multiplication would overflow.
    platform::FakeClock clock(int64_t(1797294384) * 1000000); // 2026-12-15 00:26:24 UTC
    platform::set_clock(&clock);
    struct Zone {
        const char* tz;
        const char* text;
    } zones[] = {{"UTC0", "Tue, 15 Dec 2026 00:26:24 GMT"},
                 {"EST5", "Mon, 14 Dec 2026 19:26:24 GMT"}};
    // EST5 lies five hours behind UTC, so the same instant falls on the evening before and the
    // weekday and the day change along with the hour.
    for (const Zone& z : zones) {
        setenv("TZ", z.tz, 1);
        // Makes the C library take up the changed TZ before the local time is computed.
        tzset();
        EXPECT_EQ(xml_timestamp_now(), z.text) << z.tz;
    }
    // The global clock pointer must be cleared before this function ends, since the clock it
    // refers to is a local variable.
    platform::set_clock(nullptr);
    if (old_tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// ---------------------------------------------------------------- reading lines

class XmlRead : public XmlTest {
  protected:
    TXmlSupport x;

    // A V610 file holding `body` after the writer block.
    std::string frame(const std::vector<std::string>& body) const {
        // The lines of the body are joined with CR LF between a fixed head and the root's end tag,
        // so a test states just the lines it is about.
        std::string s = "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\r\n\r\n"
                        "<V610_Configuration>\r\n<writer>\r\n</writer>\r\n";
        for (const auto& l : body)
            s += l + "\r\n";
        return s + "</V610_Configuration>\r\n";
    }
    void open(const std::vector<std::string>& body) {
        // The header settings go in before the file is opened, since opening checks the root name
        // against the model. Each call overwrites in.xml, so a test that opens several bodies
        // closes the input in between.
        golden_header(x, false, true);
        write_file(path("in.xml"), frame(body));
        ASSERT_EQ(open_xml_input(x, path("in.xml")), 0);
    }
};

// Every message of the reader, with the line it quotes, and its result.
TEST_F(XmlRead, ErrorTable) {
    // A value that cannot be stored gives 2, as does an empty one. A line that is malformed or has
    // a bad array index is reported but still gives 0, and so does a text cut to fit. Unknown
    // elements and a line with no end tag pass in silence. The numeric rows sit on the edges of
    // the types: 65536 and -1 fail for clock_to, -32769 for cal_offset, while 4294967295 still
    // fits user_tag.
    struct Case {
        const char* section; // also selects the table
        const char* line;
        const char* box; // "" none; a warning when it starts "String truncated"
        int result;
    } cases[] = {
        {"global", "  <clock_to>abc</clock_to>",
         "Conversion error in line=\"  <clock_to>abc</clock_to>\"", 2},
        {"global", "  <clock_to>65536</clock_to>",
         "Conversion error in line=\"  <clock_to>65536</clock_to>\"", 2},
        {"global", "  <clock_to>-1</clock_to>",
         "Conversion error in line=\"  <clock_to>-1</clock_to>\"", 2},
        {"global", "  <cal_offset>-32769</cal_offset>",
         "Conversion error in line=\"  <cal_offset>-32769</cal_offset>\"", 2},
        {"global", "  <user_tag>4294967296</user_tag>",
         "Conversion error in line=\"  <user_tag>4294967296</user_tag>\"", 2},
        {"global", "  <user_tag>4294967295</user_tag>", "", 0},
        {"global", "  <samp_phase>1,5</samp_phase>",
         "Conversion error in line=\"  <samp_phase>1,5</samp_phase>\"", 2},
        {"global", "  <crc>XYZ</crc>", "Conversion error in line=\"  <crc>XYZ</crc>\"", 2},
        {"global", "  <clock_to></clock_to>",
         "Invalid line, no value string=\"  <clock_to></clock_to>\"", 2},
        {"global", "  <clock_to>   </clock_to>",
         "Invalid line, no value string=\"  <clock_to>   </clock_to>\"", 2},
        {"global", "  <clock_to>5</clock_t>", "Invalid line=\"  <clock_to>5</clock_t>\"", 0},
        {"global", "  <clock_to>5</clock_to", "Invalid line=\"  <clock_to>5</clock_to\"", 0},
        {"global", "  <scaling7>", "Array index out of range in line=\"  <scaling7>\"", 0},
        {"global", "  <offsets0>5</offsets0>",
         "Array index out of range in line=\"  <offsets0>5</offsets0>\"", 0},
        {"global", "  <unknown_element>x</unknown_element>", "", 0},
        {"global", "  <clock_to>5", "", 0},
        {"comm", "  <hour_00>4294967296</hour_00>",
         "Conversion error in line=\"  <hour_00>4294967296</hour_00>\"", 2},
        {"comm", "  <hour_23>4294967295</hour_23>", "", 0},
        {"interfaces", "  <ser1_baud>300</ser1_baud>",
         "Unknown baud in line=\"  <ser1_baud>300</ser1_baud>\"", 2},
        {"interfaces", "  <ser1_baud>fast</ser1_baud>",
         "Unknown baud in line=\"  <ser1_baud>fast</ser1_baud>\"", 2},
        {"interfaces", "  <ser1_ip>1.2.3</ser1_ip>",
         "Conversion error in line=\"  <ser1_ip>1.2.3</ser1_ip>\"", 2},
        {"interfaces", "  <ser1_ip>1.2.3.256</ser1_ip>",
         "Conversion error in line=\"  <ser1_ip>1.2.3.256</ser1_ip>\"", 2},
        {"interfaces", "  <ser1_ip>1.2.3.4.5</ser1_ip>",
         "Conversion error in line=\"  <ser1_ip>1.2.3.4.5</ser1_ip>\"", 2},
        {"interfaces", "  <ser1_ip>1..3.4</ser1_ip>",
         "Conversion error in line=\"  <ser1_ip>1..3.4</ser1_ip>\"", 2},
        {"interfaces", "  <ser1_throt>0</ser1_throt>",
         "Conversion error in line=\"  <ser1_throt>0</ser1_throt>\"", 2},
        {"data1", "  <perc>25600</perc>", "Conversion error in line=\"  <perc>25600</perc>\"", 2},
        {"advser1", "  <user_610>\"0123456789\"</user_610>",
         "String truncated in line=\"  <user_610>\"0123456789\"</user_610>\"", 0},
        // A password's value never shows.
        {"advser1", "  <pass_610>\"0123456789\"</pass_610>",
         "String truncated in line=\"  <pass_610>********</pass_610>\"", 0},
        {"advser1", "  <pass_610></pass_610>",
         "Invalid line, no value string=\"  <pass_610>********</pass_610>\"", 2},
        {"advser1", "  <pass_610>\"secret\"</pass_61>",
         "Invalid line=\"  <pass_610>********</pass_61>\"", 0},
        {"advser1", "  <trigger>70000</trigger>",
         "Conversion error in line=\"  <trigger>70000</trigger>\"", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Messages of the row before are dropped, so that the count of exactly one below belongs
        // to this line alone.
        boxes->clear();
        const std::string s = c.section;
        open({"<" + s + ">", c.line, "</" + s + ">"});
        // Fresh targets for each row, so a value stored by an earlier row cannot carry over.
        TDeviceGlobals d{};
        TConfigFileValues v;
        // Any name not listed falls through to advser1. A row for another section needs its own
        // branch here, or it would be read with the wrong table.
        TConfigSection which = s == "global"       ? TConfigSection::global
                               : s == "comm"       ? TConfigSection::comm
                               : s == "interfaces" ? TConfigSection::interfaces
                               : s == "data1"      ? TConfigSection::data1
                                                   : TConfigSection::advser1;
        EXPECT_EQ(read_xml_section(x, config_section_table(which, false),
                                   config_section_binding(which, d, v, true), "label"),
                  c.result);
        const auto m = boxes->messages();
        if (*c.box == 0) {
            // The streamed text is evaluated only when the check fails, so front() is not called
            // on an empty list.
            EXPECT_TRUE(m.empty()) << m.front().text;
        } else {
            // Stops the test when the count is wrong, because the next lines index m[0].
            ASSERT_EQ(m.size(), 1u);
            EXPECT_EQ(m[0].text, c.box);
            const bool warning = std::string(c.box).rfind("String truncated", 0) == 0;
            EXPECT_EQ(m[0].kind, warning ? platform::MsgKind::warning : platform::MsgKind::error);
        }
        close_xml_input(x);
    }
}

TEST_F(XmlRead, FileAndSectionMessages) {
    golden_header(x, false, true);
    // Opening gives 1 both for a file that is not there and for one with another model's root; the
    // texts compared at the end tell the two apart.
    EXPECT_EQ(open_xml_input(x, path("none.xml")), 1);
    write_file(path("v615.xml"), "<V615_Configuration>\r\n</V615_Configuration>\r\n");
    EXPECT_EQ(open_xml_input(x, path("v615.xml")), 1);
    // The root name counts only within the first 100 lines, in any case.
    std::vector<std::string> late(100, "<!-- -->");
    late.push_back("<v610_configuration>");
    std::string s;
    for (const auto& l : late)
        s += l + "\n";
    write_file(path("late.xml"), s);
    EXPECT_EQ(open_xml_input(x, path("late.xml")), 1);
    late.erase(late.begin());
    s.clear();
    for (const auto& l : late)
        s += l + "\n";
    write_file(path("early.xml"), s);
    EXPECT_EQ(open_xml_input(x, path("early.xml")), 0);
    TDeviceGlobals d{};
    TConfigFileValues v;
    // The two reads differ only in the last argument. Both give 1, yet the list below holds a
    // single section message, so the missing section is reported for just one of them. The message
    // quotes the element name and not the title "Operating Limits".
    EXPECT_EQ(read_xml_section(x, kXmlSlave,
                               config_section_binding(TConfigSection::slave, d, v, true),
                               "Operating Limits"),
              1);
    EXPECT_EQ(read_xml_section(x, kXmlSlave,
                               config_section_binding(TConfigSection::slave, d, v, true), ""),
              1);
    // The list is compared as a whole and in order, which also proves that opening early.xml
    // raised no message.
    EXPECT_EQ(texts(),
              (std::vector<std::string>{
                  "File \"" + path("none.xml") + "\" not found, Cancelled",
                  "File \"" + path("v615.xml") + "\" is not valid for this system, Cancelled",
                  "File \"" + path("late.xml") + "\" is not valid for this system, Cancelled",
                  "Section \"slave\" not found, Cancelled",
              }));
}

TEST_F(XmlRead, LinesTheReaderTakesAndPassesOver) {
    // Two decoys come before the real section: a slave tag inside CDATA, and a complete slave
    // element inside an HTML block whose end tag differs in case. If either were searched, the
    // read would stop early or store 1. A second slave section follows with 99, which must not
    // replace the 7.
    open({
        "<!-- a comment -->",
        "<web_page>",
        "  <![CDATA[",
        "<slave>",     // a page's markup is no section ...
        "<b>bold</i>", // ... and no bad line
        "  ]]>",
        "</web_page>",
        "<notes>",
        "<html>",
        "<slave><max_main>1</max_main></slave>",
        "<p>unclosed</q>",
        "</HTML>",
        "</notes>",
        "<slave>",
        "  <max_main> 7 </max_main>",
        "  <unknown>x</unknown>",
        "  <max_ant>3</max_ant> trailing text",
        "  no tags here",
        "  <min_temp>-5</min_temp>",
        "</slave>",
        "<slave>",
        "  <max_main>99</max_main>",
        "</slave>",
    });
    std::array<uint8_t, 20> r{};
    EXPECT_EQ(read_xml_section(x, kXmlSlave, {r.data(), r.size()}, "Operating Limits"), 0);
    EXPECT_EQ(be16(r.data()), 7); // the first section of the name, its value trimmed
    // Text behind the end tag is ignored, and the line is neither refused nor reported.
    EXPECT_EQ(be16(r.data() + 6), 3);
    // The cast restores the sign: -5 is stored as 0xFFFB, which reads as 65531 when taken as
    // unsigned.
    EXPECT_EQ(int16_t(be16(r.data() + 8)), -5);
    EXPECT_TRUE(texts().empty()) << texts().front();

    // Sections are read in any order: the position goes back each time.
    std::array<uint8_t, 20> again{};
    // If the search went on from where the first read stopped, it would find the second slave
    // section and store 99.
    EXPECT_EQ(read_xml_section(x, kXmlSlave, {again.data(), again.size()}, ""), 0);
    EXPECT_EQ(again, r);

    // A raw line comes unchanged; past the end the web page's end mark.
    ASSERT_EQ(find_xml_section(x, "web_page", ""), 0);
    // Finding a section leaves the position on the line after its start tag, so the next raw read
    // returns the first line of the content, indentation included.
    EXPECT_EQ(read_raw_xml_line(x), "  <![CDATA[");
    // The position is an index into the lines, so the line count itself is the first value past
    // the end. The fixed end mark lets a caller that reads until it sees the mark stop on a
    // truncated file.
    x.in.position = x.in.lines.size();
    EXPECT_EQ(read_raw_xml_line(x), "  </html>");
}

TEST_F(XmlRead, NamesLongerThanElevenCannotEndALineOfTheirOwn) {
    // "chanmask127" is eleven characters: its end tag still closes it.
    open({"<envproc>", "  <chanmask127>5</chanmask127>", "</envproc>"});
    std::array<uint8_t, 276> r{};
    EXPECT_EQ(read_xml_section(x, kXmlEnvProc, {r.data(), r.size()}, ""), 0);
    // The masks start at offset 20 with two bytes each, so number 127 lies at 20 + 2 * 127 = 274,
    // the last two bytes of the record.
    EXPECT_EQ(be16(r.data() + 20 + 254), 5);
    close_xml_input(x);
    // A twelve-character section name is never closed by its end line.
    open({"<section_name>", "  <a>1</a>", "</section_name>", "  <a>2</a>", "<x>"});
    // A table made for this test: a section name of twelve characters and one byte field. Both
    // elements named "a" go to offset 0, so the stored byte tells how far the reader went.
    const TXmlField table[] = {xml_section("section_name"),
                               xml_field("a", TXmlFieldType::xtByte, 0),
                               xml_section_end("section_name")};
    uint8_t b = 0;
    // The section's own end line does not stop the reader. It goes on to the second element, which
    // overwrites 1 with 2, and running out of lines without an end is still a result of 0.
    EXPECT_EQ(read_xml_section(x, table, {&b, 1}, ""), 0);
    EXPECT_EQ(b, 2);
}

// ---------------------------------------------------------------- the section CRC

TEST(XmlCrc, TextOfAbc) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(compute_crc32(abc, 3), 0xB0DC1C60u);
    // The text gives the bytes lowest first in upper-case hex: 0xB0DC1C60 is written as 60 1C DC
    // B0.
    EXPECT_EQ(xml_crc_text(compute_crc32(abc, 3)), "601CDCB0");
}

class XmlCrcFile : public XmlRead {};

TEST_F(XmlCrcFile, CoversTheLinesBeforeIt) {
    std::array<uint8_t, 180> rec{};
    // A pattern that changes from byte to byte gives the fields differing values, so the CRC
    // covers more than zeros.
    for (size_t i = 0; i < rec.size(); ++i)
        rec[i] = uint8_t(i * 7 + 1);
    // A text is stored as a length byte followed by its characters, so the length goes to offset
    // 44 and the letters start at 45.
    rec[44] = 5; // phone "ABCDE"
    std::memcpy(&rec[45], "ABCDE", 5);
    rec[4] = 3;
    std::memcpy(&rec[5], "ATZ", 3);
    // The pattern would leave large values here: at 136 it gives 136 * 7 + 1 = 953, which is 185
    // as a byte. Zero replaces them before the section is written.
    rec[104] = rec[136] = rec[84] = rec[116] = 0;
    // This value lives outside the 180-byte record and is passed by pointer, both for writing and
    // for reading.
    uint16_t trigger = 40;
    TXmlSupport w;
    golden_header(w, false, true);
    open_xml_output(w, path("crc.xml"));
    write_xml_section(w, kXmlAdvSer1, {rec.data(), rec.size(), nullptr, &trigger});
    ASSERT_TRUE(save_xml_output(w));
    const std::string good = read_file(path("crc.xml"));

    // Each row makes one replacement in the good file. The CRC covers the lines as text, from the
    // start tag up to the crc element, so even an added blank breaks it. Changes behind the crc
    // element do not count.
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        bool matches;
    } cases[] = {
        {"as written", "", "", true},
        {"a covered value", "<lognum>", "<lognum>1", false},
        {"the indentation of a covered line", "  <ppp>", "   <ppp>", false},
        {"the section's start line", "<advser1>", "<advser1> ", false},
        {"a value after the crc", "\"ABCDE\"", "\"ABCDF\"", true},
        {"a line added after the crc", "  <poc_port>", "  <extra>1</extra>\r\n  <poc_port>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = good;
        // An empty search text means the file is used as written. Otherwise the text must be
        // found, so a renamed element fails the test instead of leaving the row without effect.
        if (*c.from) {
            const size_t at = text.find(c.from);
            ASSERT_NE(at, std::string::npos);
            text.replace(at, std::strlen(c.from), c.to);
        }
        write_file(path("in.xml"), text);
        golden_header(x, false, true);
        ASSERT_EQ(open_xml_input(x, path("in.xml")), 0);
        std::array<uint8_t, 180> r{};
        uint16_t t = 0;
        // A wrong CRC does not fail the read. The result stays 0 and the values are delivered; a
        // caller has to look at crc_matches to learn of it.
        EXPECT_EQ(read_xml_section(x, kXmlAdvSer1, {r.data(), r.size(), nullptr, &t}, ""), 0);
        EXPECT_EQ(x.in.crc_matches, c.matches);
        close_xml_input(x);
    }
    // A section without a crc element counts as matching.
    open({"<slave>", "  <max_main>1</max_main>", "</slave>"});
    std::array<uint8_t, 20> r{};
    EXPECT_EQ(read_xml_section(x, kXmlSlave, {r.data(), r.size()}, ""), 0);
    EXPECT_TRUE(x.in.crc_matches);
}

// ---------------------------------------------------------------- the disk

class XmlDisk : public XmlTest {};

TEST_F(XmlDisk, NothingIsWrittenBeforeTheSave) {
    const std::string file = path("config.xml");
    const std::string old =
        "<V610_Configuration>\r\n<slave>\r\n</slave>\r\n</V610_Configuration>\r\n";
    write_file(file, old);
    // Keeps the inode number of the old file, which later shows whether the file was replaced or
    // written in place.
    struct stat before {};
    ::stat(file.c_str(), &before);
    std::array<uint8_t, 20> r{};
    // The low byte of the first big-endian 16-bit field, so max_main is 9.
    r[1] = 9;

    // True only when the directory holds config.xml and nothing else, which catches a temporary
    // file under whatever name.
    auto only_the_file = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        return names == std::vector<std::string>{"config.xml"};
    };

    // Written, then discarded: the old file stays, and no temporary is left.
    TXmlSupport x;
    golden_header(x, false, true);
    // Set here so that the check after the discard can see it cleared: the permission to write
    // passwords lasts for one output and must be given again.
    x.include_passwords = true;
    open_xml_output(x, file);
    write_xml_section(x, kXmlSlave, {r.data(), r.size()});
    write_xml_section(x, kXmlGps, {r.data(), r.size()});
    EXPECT_EQ(read_file(file), old);
    EXPECT_TRUE(only_the_file());
    discard_xml_output(x);
    EXPECT_EQ(read_file(file), old);
    EXPECT_FALSE(x.include_passwords);

    // A save that cannot write keeps the old file and says so.
    const std::string tmp = platform::atomic_temp_path(file);
    // A directory under the temporary name makes opening that file for writing fail. This works
    // even when the tests run as root, whom a read-only directory would not stop.
    fs::create_directory(tmp);
    open_xml_output(x, file);
    write_xml_section(x, kXmlSlave, {r.data(), r.size()});
    EXPECT_FALSE(save_xml_output(x));
    EXPECT_EQ(read_file(file), old);
    EXPECT_EQ(texts(),
              std::vector<std::string>{"File \"" + file + "\" could not be written, Cancelled"});
    // The directory has to go before the next save, which needs the same temporary name.
    fs::remove(tmp);

    // The save replaces the file by renaming a new one over it.
    open_xml_output(x, file);
    write_xml_section(x, kXmlSlave, {r.data(), r.size()});
    ASSERT_TRUE(save_xml_output(x));
    struct stat after {};
    ::stat(file.c_str(), &after);
    // Old and new file exist side by side until the rename, so their inode numbers must differ.
    // Writing into the existing file would have kept the number.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_NE(read_file(file).find("  <max_main>9</max_main>\r\n"), std::string::npos);
    EXPECT_TRUE(only_the_file());
}

TEST_F(XmlDisk, APasswordMakesTheFileTheOwnersAlone) {
    const std::string file = path("adv.xml");
    write_file(file, "<V610_Configuration>\r\n</V610_Configuration>\r\n");
    ::chmod(file.c_str(), 0640);
    std::array<uint8_t, 180> rec{};
    // Keeps just the nine permission bits; st_mode also holds the file type.
    auto mode = [&] {
        struct stat st {};
        ::stat(file.c_str(), &st);
        return st.st_mode & 0777;
    };
    // The rows work on the same file and depend on their order. The third tightens the mode to
    // 0600, and the fourth shows that a later save without the password does not open it up again.
    // The mode is tightened when a password is really written, not merely when writing one is
    // allowed.
    struct Case {
        const char* what;
        bool include;
        uint8_t password_length;
        mode_t after;
    } cases[] = {
        {"no password in the record", true, 0, 0640},
        {"a password left out", false, 3, 0640},
        {"a password written", true, 3, 0600},
        {"the mode stays for the next save", false, 3, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The password is a length byte at 136 with its characters from 137. With length 0 the
        // letters are still in the record but do not count as a password.
        rec[136] = c.password_length;
        std::memcpy(&rec[137], "abc", 3);
        TXmlSupport x;
        golden_header(x, false, true);
        x.include_passwords = c.include;
        open_xml_output(x, file);
        write_xml_section(x, kXmlAdvEther, {rec.data(), rec.size()});
        ASSERT_TRUE(save_xml_output(x));
        EXPECT_EQ(mode(), c.after);
    }
}

// A section that a reader of the saved file would not find is not saved:
// the file stays as it was and the save says why. Each existing file below
// makes the line rewrite put the section where the reader does not look.
TEST_F(XmlDisk, ASaveThatCannotBeReadBackIsRefused) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\r\n";
    struct Case {
        const char* what;
        std::string old;
    } cases[] = {
        // The rewrite copied up to the end and added the section behind the
        // root's end; the reader passes over everything after "<![CDATA[".
        {"an unclosed CDATA block",
         head + "<V610_Configuration>\r\n<![CDATA[\r\n</V610_Configuration>\r\n"},
        {"an unclosed HTML block",
         head + "<V610_Configuration>\r\n<HTML>\r\n</V610_Configuration>\r\n"},
        // The other model's file: the reader refuses its root.
        {"the other model's root", head + "<V615_Configuration>\r\n</V615_Configuration>\r\n"},
    };
    // The parts add up to 46 bytes for the XML line, 22 for the root's start, 11 for the CDATA
    // line and 23 for the root's end, 102 in all.
    ASSERT_LE(cases[0].old.size(), 110u) << "the smallest file that shows the fault";
    std::array<uint8_t, 20> r{};
    r[1] = 9;
    TXmlSupport x;
    // The existing file `old` rewritten with the section.
    auto save_over = [&](const std::string& file, const std::string& old) {
        write_file(file, old);
        boxes->clear();
        golden_header(x, false, true);
        open_xml_output(x, file);
        write_xml_section(x, kXmlSlave, {r.data(), r.size()});
        return save_xml_output(x);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path("config.xml");
        EXPECT_FALSE(save_over(file, c.old));
        EXPECT_EQ(read_file(file), c.old);
        EXPECT_EQ(texts(),
                  std::vector<std::string>{"Section \"slave\" would not be found in file \"" +
                                           file + "\", Cancelled"});
        // A refused save still ends the output, so the same object can be opened again for the
        // next row.
        EXPECT_FALSE(x.out.open);
    }

    // A CDATA block that closes leaves the section readable in front of the
    // root's end; it is read back with the value written.
    const std::string file = path("closed.xml");
    // The slave tag inside the CDATA block must not be taken for an existing section, neither when
    // the file is rewritten nor when it is read back.
    ASSERT_TRUE(save_over(file, head + "<V610_Configuration>\r\n<![CDATA[\r\n<slave>\r\n]]>\r\n"
                                       "</V610_Configuration>\r\n"));
    EXPECT_TRUE(texts().empty());
    ASSERT_EQ(open_xml_input(x, file), 0);
    std::array<uint8_t, 20> back{};
    EXPECT_EQ(read_xml_section(x, kXmlSlave, {back.data(), back.size()}, "Operating Limits"), 0);
    EXPECT_EQ(back, r);
    const std::string saved = read_file(file);
    // The search includes the max_main line, because the bare slave tag in the CDATA block would
    // match too and prove nothing about the section written.
    EXPECT_LT(saved.find("<slave>\r\n  <max_main>"), saved.find("</V610_Configuration>"));
}

// ---------------------------------------------------------------- writing

TEST_F(XmlDisk, OptimizedFilesLeaveOutZerosButNotEverything) {
    std::array<uint8_t, 56> rec{}; // every field zero
    // The same zero record is written in both modes; the last argument of golden_header decides
    // whether plain zeros appear.
    for (bool verbose : {true, false}) {
        SCOPED_TRACE(verbose ? "verbose" : "optimized");
        TXmlSupport x;
        golden_header(x, false, verbose);
        open_xml_output(x, path("i.xml"));
        write_xml_section(x, kXmlInterfaces, {rec.data(), rec.size()});
        ASSERT_TRUE(save_xml_output(x));
        const std::string s = read_file(path("i.xml"));
        // The line ending is part of the search, so extra text after the end tag does not count as
        // a match.
        auto has = [&](const std::string& l) { return s.find(l + "\r\n") != std::string::npos; };
        EXPECT_EQ(has("  <base_port>0</base_port>"), verbose);
        EXPECT_EQ(has("  <ser1_enable>0</ser1_enable>"), verbose);
        // These lines stay even in the optimized form. A record of zeros still yields an address
        // and a baud rate, so the section is not left empty.
        EXPECT_TRUE(has("  <ser1_ip>0.0.0.0</ser1_ip>"));
        EXPECT_TRUE(has("  <ser1_baud>19200</ser1_baud>"));
        // Takes the eight characters behind "<crc>", which is five long, and expects the end tag
        // directly after them: the CRC has exactly eight digits.
        EXPECT_TRUE(has("  <crc>" + s.substr(s.find("<crc>") + 5, 8) + "</crc>"));
        // This holds in the verbose form too. The reader answers a throt of 0 with a conversion
        // error and result 2, so a file containing one could not be read back.
        EXPECT_EQ(s.find("throt"), std::string::npos) << "an inverse-scaled 0 is left out";
    }
}

} // namespace
