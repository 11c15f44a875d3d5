// The token section: image -> model -> XML -> model -> image over the token
// fixtures, what the XML form cannot carry, the reader's block errors, and
// the clone editor's header read.
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "brannox/config/xmltokens.h"
#include "tests/brannox/config/config_fixture.h"
#include "tests/brannox/config/xml_fixture.h"

namespace fs = std::filesystem;

namespace {

// Fixture for the token XML tests. The one TXmlSupport x serves both directions: write() puts a
// file out through it and load() reads one in through it. load() fills the model t, which is a
// different object from the model a test passes to write(), so a round trip cannot succeed by
// finding the old values still in place.
class TokenXml : public TokenEngineTest {
  protected:
    fs::path dir;
    TXmlSupport x;
    // What write_token_xml_section reports through its callback. Nothing empties it between
    // writes, so a check for an empty log covers each write the test has made so far.
    std::vector<std::string> writer_log;

    void SetUp() override {
        TokenEngineTest::SetUp();
        // The process id and the test name keep tests that run at the same time in different
        // directories. The directory is removed before it is created because an id can come round
        // again and an interrupted run leaves its files behind.
        dir = fs::temp_directory_path() /
              ("brannox_tokxml_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        xmltest::golden_header(x, false, true);
    }
    void TearDown() override {
        fs::remove_all(dir);
        TokenEngineTest::TearDown();
    }
    std::string path(const std::string& n) const { return (dir / n).string(); }

    // The model of `t` written as data port 1's section of a new file.
    std::string write(TTokenGlobals& from, bool verbose, const std::string& name = "t.xml") {
        // The header is set up again for each file because verbose is part of it: one test can
        // write a verbose file and then an optimized one through the same x. The calls after it
        // keep a fixed order of open, section, save.
        xmltest::golden_header(x, false, verbose);
        open_xml_output(x, path(name));
        write_token_xml_section(x, from, 0, [&](const std::string& l) { writer_log.push_back(l); });
        // A failed save is recorded but does not stop the test here; the path is returned all the
        // same and the load that follows would then fail as well.
        EXPECT_TRUE(save_xml_output(x));
        return path(name);
    }
    // Loads data port 1's section into the fixture's model.
    int load(const std::string& file) { return load_xml_tokens(x, *e, t, file, 0); }
    Bytes encode() {
        EXPECT_TRUE(encode_token_image(t).written);
        return image_bytes(t);
    }
    // A file holding `body` as the tokens1 section.
    std::string file_with(const std::vector<std::string>& body, const std::string& name = "f.xml") {
        // Only the root and the section tags are added, with the CRLF line ends of a written file.
        // There is no crc line unless the body brings one, so a table case can hold just the
        // elements it is about.
        std::string s = "<V610_Configuration>\r\n<tokens1>\r\n";
        for (const auto& l : body)
            s += l + "\r\n";
        s += "</tokens1>\r\n</V610_Configuration>\r\n";
        xmltest::write_file(path(name), s);
        return path(name);
    }
};

std::string texts_of(const platform::MessageCapture& c) {
    std::string s;
    for (const auto& t : c.texts())
        s += t + "\n";
    return s;
}

// Offsets in a canonical image (fixed tokens 1, 2, 3, 4, 5, 9, 6 first): the
// data subscription server's two pass-through bytes and the clock's spare
// byte, which have no element.
constexpr size_t kDssPassThrough = 14 + 38;
// The sums are offset 71 here and 52 above, where bytes 52 and 53 are meant. They hold only while
// the fixed tokens in front keep their order and sizes; after a change there the test would zero
// other bytes.
constexpr size_t kClockSpare = 61 + 10;

// ---- image -> model -> optimized XML -> model -> image.

TEST_F(TokenXml, OptimizedRoundTripOverTheFixtures) {
    struct Case {
        const char* file;
        bool dec10_only;
    } cases[] = {{"min98.bin", true},
                 {"438.bin", false},
                 {"440.bin", false},
                 {"noncanonical_canonical.bin", false},
                 {"full.bin", false}};
    // t is not replaced between fixtures, only given its filters again, so anything a load kept
    // from the fixture before it could show in the image comparison. Both models get the same
    // dec10_only choice, so that filter names resolve alike on both sides.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes image = fixture(c.file);
        TTokenGlobals from;
        load_test_firs(from, c.dec10_only);
        decode_token_image(from, image.data(), image.size(), nullptr);
        // The fixture's own encoding is itself (a canonical image).
        ASSERT_TRUE(encode_token_image(from).written);
        // This separates the two conversions: once the image is known to survive decoding and
        // encoding alone, a difference further down must come from the XML step.
        ASSERT_EQ(image_bytes(from), image);

        load_test_firs(t, c.dec10_only);
        ASSERT_EQ(load(write(from, false)), 0) << texts_of(*boxes);
        // The expected image starts as the fixture and is changed only at the bytes the XML form
        // loses, so a loss anywhere else fails the comparison.
        Bytes want = image;
        // What the XML form does not carry.
        want[kDssPassThrough] = want[kDssPassThrough + 1] = 0;
        want[kClockSpare] = 0;
        if (std::string(c.file) == "full.bin") {
            // CTL2's operand names the eighth detector use of 00-HHZ, a second
            // use of TH1: "00-HHZ:TH1" names the first one (use 1).
            const Bytes ctl2 = {4, 'C', 'T', 'L', '2', 0x47};
            // The search pattern is the length byte, the name and the old operand together, so it
            // finds the definition and not some other mention of the name. The assertion has to
            // come before the write below, which would otherwise go past the end.
            auto at = std::search(want.begin(), want.end(), ctl2.begin(), ctl2.end());
            ASSERT_NE(at, want.end());
            // The low bits count detector uses from 0: 0x47 is index 7, the eighth use, and 0x41
            // is index 1. Both uses carry the same channel and detector name, and the text form
            // has nothing more to tell them apart.
            at[5] = 0x41;
        }
        EXPECT_EQ(encode(), want);
        // front() is evaluated only when the expectation fails, and then there is at least one
        // text, so the empty list of a passing run is not touched.
        EXPECT_TRUE(boxes->texts().empty()) << boxes->texts().front();
        EXPECT_TRUE(writer_log.empty());
        // Loaded as an XML set: state 7 and the menu item.
        EXPECT_EQ(d.session_state, SessionState::operating);
        EXPECT_TRUE(logged("DP Configuration loaded"));
        EXPECT_FALSE(logged("CRC mismatch"));
    }
}

// Verbose files keep every LCQ's gap and calibration delay with their bits.
TEST_F(TokenXml, VerboseRoundTripGivesEveryChannelGapAndDelay) {
    const Bytes image = fixture("full.bin");
    TTokenGlobals from;
    load_test_firs(from);
    decode_token_image(from, image.data(), image.size(), nullptr);
    load_test_firs(t);
    const std::string file = write(from, true);
    EXPECT_NE(xmltest::read_file(file).find("  <tokever>0</tokever>"), std::string::npos);
    ASSERT_EQ(load(file), 0);
    // Equal sizes must be certain before the loop, which indexes both lists with one counter.
    ASSERT_EQ(t.header.lcqs.size(), from.header.lcqs.size());
    for (size_t i = 0; i < t.header.lcqs.size(); ++i) {
        const TTokenLcq& a = *from.header.lcqs[i];
        const TTokenLcq& b = *t.header.lcqs[i];
        SCOPED_TRACE(seed_channel_name(b));
        // The detector bits are the encoder's; every channel gains bits 4 and 5.
        EXPECT_EQ(b.options, (a.options & ~lcq_option::detectors) | lcq_option::gap_threshold |
                                 lcq_option::calibration_delay);
        EXPECT_EQ(b.gap_threshold, a.gap_threshold);
        EXPECT_EQ(b.calibration_delay, a.calibration_delay);
    }
    // Statistics channels are in a list of their own, which the loop above does not reach. 1.5 has
    // an exact binary form, so plain equality is enough for the float.
    const TTokenLcq& st = *t.header.statistics_lcqs.at(0);
    EXPECT_TRUE(st.options & lcq_option::gap_threshold);
    EXPECT_EQ(st.gap_threshold, 1.5f);
    // Written under a second name, so the verbose file stays as it was. The version element that
    // the verbose file carried with value 0 is left out of an optimized one.
    EXPECT_FALSE(xmltest::read_file(write(from, false, "o.xml")).find("<tokever>") !=
                 std::string::npos);
}

// ---- The reader's cases, one table.

struct ReadCase {
    const char* what;
    std::vector<std::string> body;
    // What load() returns: 0 when the section was taken, 1 when it was refused. Some cases return
    // 0 and still show a message box.
    int result;
    // The complete list of message texts in order; an empty list states that no box may appear.
    std::vector<std::string> boxes;
    const char* log; // a line the load logs, or ""
    // Looks at the loaded model. Left empty where the load is refused, as the loop then has no
    // finished model to look at.
    std::function<void(TTokenGlobals&)> check;
};

// Each name is defined before it is used: filter, then detector, then channel, since a filter or
// detector name that is not found ends the load at its line. The references differ from the
// definitions in case ("lp" for "LP", "TRIG" for "trig") to exercise matching without regard to
// case. The odd xth1 of 5 is needed by the image case.
const std::vector<std::string> kDefinitions = {
    "  <iir>",
    "    <name>\"LP\"</name>",
    "    <sections>1</sections>",
    "    <gain>1.0</gain>",
    "    <reffreq>100.0</reffreq>",
    "    <sect0>",
    "      <cutratio>0.1</cutratio>",
    "      <poles>2</poles>",
    "    </sect0>",
    "  </iir>",
    "  <murdock>",
    "    <filter>\"lp\"</filter>",
    "    <xth1>5</xth1>",
    "    <name>\"trig\"</name>",
    "  </murdock>",
    "  <lcq>",
    "    <loc>\"00\"</loc>",
    "    <seed>\"BHZ\"</seed>",
    "    <chan>11100000</chan>",
    "    <rate>40</rate>",
    "    <detect>",
    "      <name>\"TRIG\"</name>",
    "      <run>1</run>",
    "    </detect>",
    "  </lcq>",
};

// The first list is taken by value and extended, so the shared kDefinitions stays unchanged. The
// order is kept, which matters because the reader meets the definitions first.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds channel 10-LHZ, different from the 00-BHZ of kDefinitions. When both are in one body,
// 00-BHZ is lcqs[0] and this one is lcqs[1].
std::vector<std::string> lcq(const std::vector<std::string>& inner) {
    return with(with({"  <lcq>", "    <loc>\"10\"</loc>", "    <seed>\"LHZ\"</seed>"}, inner),
                {"  </lcq>"});
}

std::vector<std::string> control(const std::vector<std::string>& operands,
                                 const std::string& name = "C") {
    return with(with({"  <controldet>", "    <name>\"" + name + "\"</name>"}, operands),
                {"  </controldet>"});
}

// An opaque block of `bytes` bytes, 34 a line.
std::vector<std::string> opaque(size_t bytes) {
    std::vector<std::string> v = {"  <opaque>", "    <![CDATA["};
    std::string line;
    for (size_t i = 0; i < bytes; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", unsigned(i & 0xFF));
        line += b;
        // 34 bytes make 68 hex digits, and the second condition flushes a short last line. For
        // 7,700 bytes that is 226 full lines with 7,684 bytes and one more line with 16.
        if (line.size() == 68 || i + 1 == bytes) {
            v.push_back("    " + line);
            line.clear();
        }
    }
    v.push_back("    ]]>");
    v.push_back("  </opaque>");
    return v;
}

TEST_F(TokenXml, ReaderCases) {
    const ReadCase cases[] = {
        {"tokever 1 is refused", {"  <tokever>1</tokever>"}, 1, {}, "Invalid Token Version", {}},
        {"commname_33",
         {"  <commname_33>\"X\"</commname_33>"},
         1,
         {"Invalid Tag in line=\"<  <commname_33>\"X\"</commname_33>>\""},
         "",
         {}},
        {"commname_x",
         {"  <commname_x>\"X\"</commname_x>"},
         1,
         {"Invalid Tag in line=\"<  <commname_x>\"X\"</commname_x>>\""},
         "",
         {}},
        {"commname_05 names event 5",
         {"  <commname_05>\"Door\"</commname_05>"},
         0,
         {},
         "",
         [](TTokenGlobals& t) { EXPECT_EQ(t.comm_event_names[4], "Door"); }},
        {"a det operand finds its use ignoring case",
         with(kDefinitions, control({"    <det>\"00-bhz:Trig\"</det>"})),
         0,
         {},
         "",
         [](TTokenGlobals& t) {
             const TTokenOperand& op = t.header.control_detectors.at(0)->operands.at(0);
             EXPECT_EQ(op.code, kOperandDetectorUse);
             // Compared by address: the operand must point at the very use the channel owns, not
             // at an equal copy.
             EXPECT_EQ(op.use, t.header.lcqs.at(0)->detectors.at(0).get());
         }},
        {"a det operand without a colon",
         with(kDefinitions, control({"    <det>\"00-BHZ\"</det>"})),
         1,
         {"Invalid Detector in line=\"<    <det>\"00-BHZ\"</det>>\""},
         "",
         {}},
        {"a det operand naming a detector the channel lacks",
         with(kDefinitions, control({"    <det>\"00-BHZ:OTHER\"</det>"})),
         1,
         {"Detector not found in line=\"<    <det>\"00-BHZ:OTHER\"</det>>\""},
         "",
         {}},
        {"a comm operand by its current name, in any case",
         with({"  <commname_3>\"Door\"</commname_3>"},
              control({"    <comm>\"DOOR\"</comm>", "    <op>\"Not\"</op>",
                       "    <comm>\"comm:4\"</comm>"})),
         0,
         {},
         "",
         [](TTokenGlobals& t) {
             // Events count from 1 in the file and from 0 in the model: commname_3 gives code 2
             // and "comm:4" gives code 3, event 4 still having its default name. The operator
             // stays in its place between them as 0xC2.
             const auto& ops = t.header.control_detectors.at(0)->operands;
             ASSERT_EQ(ops.size(), 3u);
             EXPECT_EQ(ops[0].code, 2);
             EXPECT_EQ(ops[1].code, 0xC2);
             EXPECT_EQ(ops[2].code, 3);
         }},
        {"an unknown comm event",
         control({"    <comm>\"COMM:33\"</comm>"}),
         1,
         {"COMM Detector not found in line=\"<    <comm>\"COMM:33\"</comm>>\""},
         "",
         {}},
        {"an unknown operator",
         control({"    <op>\"xor\"</op>"}),
         1,
         {"Unknown Operator in line=\"<    <op>\"xor\"</op>>\""},
         "",
         {}},
        {"a cal operand naming no channel",
         control({"    <cal>\"99-XXX\"</cal>"}),
         1,
         {"Channel not found in line=\"<    <cal>\"99-XXX\"</cal>>\""},
         "",
         {}},
        {"an lcq without caldly keeps 60 with bit 5 clear; maxframe 255 leaves bit 6 clear",
         lcq({"    <maxframe>255</maxframe>"}),
         0,
         {},
         "",
         [](TTokenGlobals& t) {
             // A value and its option bit are separate. The two elements left out give their
             // defaults, 60 and 0.5, with the bits clear, while maxframe is present and stored as
             // 255 but still does not set its bit.
             const TTokenLcq& q = *t.header.lcqs.at(0);
             EXPECT_EQ(q.calibration_delay, 60);
             EXPECT_FALSE(q.options & lcq_option::calibration_delay);
             EXPECT_EQ(q.max_frames, 255);
             EXPECT_FALSE(q.options & lcq_option::max_frames);
             EXPECT_EQ(q.gap_threshold, 0.5f);
             EXPECT_FALSE(q.options & lcq_option::gap_threshold);
         }},
        {"firmult 1.0 loses bit 7",
         lcq({"    <firmult>1.0</firmult>"}),
         0,
         {},
         "",
         [](TTokenGlobals& t) {
             EXPECT_FALSE(t.header.lcqs.at(0)->options & lcq_option::fir_multiplier);
         }},
        {"a control detector defined later is resolved",
         with(lcq({"    <ctrldet>\"LATER\"</ctrldet>"}), control({}, "later")),
         0,
         {},
         "",
         [](TTokenGlobals& t) {
             // The channel stands before the control detector in the file, so the name cannot be
             // resolved when it is read. It waits in control_detector_name until the definitions
             // are in, then becomes a pointer and the name is emptied.
             const TTokenLcq& q = *t.header.lcqs.at(0);
             EXPECT_EQ(q.control_detector, t.header.control_detectors.at(0).get());
             EXPECT_TRUE(q.options & lcq_option::control_detector);
             EXPECT_TRUE(q.control_detector_name.empty());
         }},
        {"an unresolved control detector keeps bit 9 clear",
         with(lcq({"    <ctrldet>\"nothing\"</ctrldet>"}), control({})),
         0,
         {"Control Detector \"nothing\" not found"},
         "",
         [](TTokenGlobals& t) {
             // Unlike an unknown detector or filter, this does not refuse the file: the load
             // returns 0 after a message, with the pointer null and the bit clear to match it.
             const TTokenLcq& q = *t.header.lcqs.at(0);
             EXPECT_EQ(q.control_detector, nullptr);
             EXPECT_FALSE(q.options & lcq_option::control_detector);
         }},
        {"an odd xth1 comes back even through the image",
         kDefinitions,
         0,
         {},
         "",
         [](TTokenGlobals& t) {
             // The reader keeps the 5 as given; it is the image that loses the lowest bit, so
             // encoding and decoding gives 4. The decode goes into a separate model, which leaves
             // t as the load made it.
             EXPECT_EQ(t.header.detectors.at(0)->params[kXth1], 5);
             ASSERT_TRUE(encode_token_image(t).written);
             TTokenGlobals back;
             add_builtin_fir_filters(back.fir_filters);
             decode_token_image(back, t.image.bytes.data(), t.image.length, nullptr);
             EXPECT_EQ(back.header.detectors.at(0)->params[kXth1], 4);
         }},
        {"a detector's unknown filter",
         {"  <threshold>", "    <filter>\"NONE\"</filter>", "  </threshold>"},
         1,
         {"Filter not found in line=\"<    <filter>\"NONE\"</filter>>\""},
         "",
         {}},
        {"an unknown averaging filter",
         lcq({"    <avgfilt>\"NONE\"</avgfilt>"}),
         1,
         {"Filter not found in line=\"<    <avgfilt>\"NONE\"</avgfilt>>\""},
         "",
         {}},
        {"an unknown decimation source",
         lcq({"    <decsource>\"00-XXX\"</decsource>"}),
         1,
         {"Channel not found in line=\"<    <decsource>\"00-XXX\"</decsource>>\""},
         "",
         {}},
        {"an unknown decimation filter",
         with(kDefinitions,
              lcq({"    <decsource>\"00-bhz\"</decsource>", "    <decfilt>\"NONE\"</decfilt>"})),
         1,
         {"Filter not found in line=\"<    <decfilt>\"NONE\"</decfilt>>\""},
         "",
         {}},
        {"a decimation source and filter",
         with(kDefinitions,
              lcq({"    <decsource>\"00-bhz\"</decsource>", "    <decfilt>\"vlp389\"</decfilt>"})),
         0,
         {},
         "",
         [](TTokenGlobals& t) {
             // The link is held at both ends: the channel points to its source and the source
             // lists the channels decimated from it. Code that changes one end must change the
             // other. VLP389 is not defined in the body but comes from the filters loaded
             // beforehand.
             const TTokenLcq& src = *t.header.lcqs.at(0);
             const TTokenLcq& q = *t.header.lcqs.at(1);
             EXPECT_EQ(q.decimation_source, &src);
             EXPECT_EQ(src.decimating, std::vector<TTokenLcq*>{t.header.lcqs.at(1).get()});
             EXPECT_EQ(q.decimation_filter->name, "VLP389");
             EXPECT_TRUE(q.options & lcq_option::decimation);
         }},
        {"a detector use naming no detector",
         lcq({"    <detect>", "      <name>\"NONE\"</name>", "    </detect>"}),
         1,
         {"Detector not found in line=\"<      <name>\"NONE\"</name>>\""},
         "",
         {}},
        {"a value the layer cannot convert",
         {"  <cfginterval>x</cfginterval>"},
         1,
         {"Conversion error in line=\"  <cfginterval>x</cfginterval>\""},
         "",
         {}},
        {"an opaque block of 7,700 bytes",
         opaque(7700),
         0,
         {},
         "",
         [](TTokenGlobals& t) { EXPECT_EQ(t.header.opaque.size(), 7700u); }},
        {"an opaque block of 7,701 bytes is dropped",
         opaque(7701),
         0,
         {"Opaque Configuration exceeds maximum size of 7700"},
         "",
         [](TTokenGlobals& t) { EXPECT_TRUE(t.header.opaque.empty()); }},
        {"a crc that does not match still loads",
         {"  <cfginterval>5</cfginterval>", "  <crc>00000000</crc>", "  <network>\"XY\"</network>"},
         0,
         {},
         "WARNING: Tokens 1 CRC mismatch",
         [](TTokenGlobals& t) {
             // One value stands before the crc line and one after it; both must arrive, which
             // shows that a mismatch only logs a warning and reading goes on.
             EXPECT_EQ(t.header.config_interval, 5);
             EXPECT_EQ(std::string(t.header.network.data(), 2), "XY");
         }},
        {"unknown elements and blocks are passed over",
         {"  <future>1</future>", "  <block>", "    <x>1</x>", "  </block>",
          "  <cfgflgint>1</cfgflgint>", "  <firname>\"ANY\"</firname>"},
         0,
         {},
         "",
         [](TTokenGlobals& t) { EXPECT_EQ(t.header.config_flags, 4); }},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        boxes->clear();
        e->log.clear();
        // Each case starts from a new model, and a new model needs its filters before the load,
        // since filter names in the body are looked up among them.
        t = TTokenGlobals{};
        load_test_firs(t);
        EXPECT_EQ(load(file_with(c.body)), c.result);
        EXPECT_EQ(boxes->texts(), c.boxes);
        if (*c.log) {
            EXPECT_TRUE(logged(c.log)) << c.log;
        }
        // The expected result decides here, not the actual one. If a load fails unexpectedly the
        // check still runs, and its at() calls then throw on an empty list instead of reading past
        // it.
        if (c.check && c.result == 0) c.check(t);
    }
}

TEST_F(TokenXml, OpaqueBlockThatDoesNotEnd) {
    // Both endings stop the file inside the block, with no closing tags. In the second the end
    // marker follows data on the same line instead of having a line to itself, and the block still
    // counts as unfinished.
    for (const std::string last : {"    0102", "    0102]]>"}) {
        SCOPED_TRACE(last);
        boxes->clear();
        xmltest::write_file(path("o.xml"), "<V610_Configuration>\r\n<tokens1>\r\n  <opaque>\r\n"
                                           "    <![CDATA[\r\n" +
                                               last);
        // The load succeeds even so; only the opaque data is given up, not the whole section.
        EXPECT_EQ(load(path("o.xml")), 0);
        EXPECT_EQ(boxes->texts(),
                  std::vector<std::string>{"Error loading Opaque Configuration from XML file"});
        EXPECT_TRUE(t.header.opaque.empty());
    }
}

// ---- The load's frame: missing files and sections, template mode, cloning.

TEST_F(TokenXml, MissingSectionOrFile) {
    const std::string other = file_with({}, "other.xml");
    // Data port 2's section is not in the file.
    EXPECT_EQ(load_xml_tokens(x, *e, t, other, 1), 1);
    EXPECT_TRUE(logged("Tokens 2 not found"));
    EXPECT_EQ(boxes->texts(), std::vector<std::string>{"Section \"tokens2\" not found, Cancelled"});
    boxes->clear();
    EXPECT_EQ(load(path("none.xml")), 1);
    EXPECT_EQ(boxes->texts(),
              std::vector<std::string>{"File \"" + path("none.xml") + "\" not found, Cancelled"});

    // Template mode: the empty-port image, and success.
    d.template_mode = true;
    // Set to zero so that the length checked below can only come from this load. The call is the
    // same one that returned 1 above; template mode alone changes the outcome.
    t.image.length = 0;
    EXPECT_EQ(load_xml_tokens(x, *e, t, other, 1), 0);
    EXPECT_EQ(t.image.length, 38);
    EXPECT_EQ(image_bytes(t)[0], 6);
    EXPECT_FALSE(logged("DP Configuration loaded"));
}

TEST_F(TokenXml, LoadOpensTheEditorWhenAsked) {
    const std::string file = file_with({"  <tokenset>\"Port one\"</tokenset>"});
    d.session_end_reason = EndReason::token_editor_port;
    // Disabled first, so that finding it enabled afterwards proves the load did it.
    e->menus["mn_rec"].enabled = false;
    EXPECT_EQ(load(file), 0);
    EXPECT_TRUE(hooks.was_called("open_token_editor"));
    EXPECT_TRUE(e->menus["mn_rec"].enabled);
    EXPECT_EQ(t.token_set_descriptions[0], "Port one");
    EXPECT_FALSE(x.in.open) << "the input it opened is closed";

    // Cloning reads the input already open, with no messages for a missing section.
    hooks.calls.clear();
    // With this set, the empty file name in the calls below is accepted, because the load works on
    // the input opened by the caller. That input also remains the caller's to close, as the last
    // check shows.
    d.transfer_caller = 1;
    d.session_end_reason = EndReason::none;
    xmltest::golden_header(x, false, true);
    ASSERT_EQ(open_xml_input(x, file), 0);
    // A marker value: the file has "Port one" for this port, so finding "kept" after a successful
    // load shows that cloning leaves the description alone.
    t.token_set_descriptions[0] = "kept";
    EXPECT_EQ(load_xml_tokens(x, *e, t, "", 0), 0);
    EXPECT_EQ(t.token_set_descriptions[0], "kept");
    // Port index 2 asks for the tokens3 section, which the file lacks. The result is 1 as usual,
    // but no box is shown.
    EXPECT_EQ(load_xml_tokens(x, *e, t, "", 2), 1);
    EXPECT_TRUE(boxes->texts().empty());
    EXPECT_TRUE(x.in.open);
}

TEST_F(TokenXml, WriterReportsBitsWithoutTheirObjects) {
    TTokenGlobals from;
    auto q = std::make_unique<TTokenLcq>();
    q->channel = {'H', 'H', 'Z'};
    // Both bits claim an object while the pointers are still null. The writer must test the
    // pointers and not trust the bits; it reports each one and still completes a file that can be
    // saved.
    q->options = lcq_option::control_detector | lcq_option::decimation;
    from.header.lcqs.push_back(std::move(q));
    write(from, false);
    EXPECT_EQ(writer_log, (std::vector<std::string>{"bogus control detector on HHZ",
                                                    "bogus decimation on HHZ"}));
}

// Fixed-width names are written byte for byte: the configuration stream's
// default zero bytes come back; what would break the line goes as blanks.
TEST_F(TokenXml, FixedWidthNamesByteForByte) {
    TTokenGlobals from;
    from.header.config_location = {'\0', '\0'};
    from.header.config_name = {'\0', '\xe9', '\0'};
    from.header.network = {'\r', 'X'};
    from.header.station = {'A', '<', '/', 'B', '\n'};
    std::vector<std::string> log;
    xmltest::golden_header(x, false, false);
    // This sink takes the XML layer's own warnings, apart from writer_log. write() calls
    // golden_header again after this line, so that call has to leave x.log in place for the
    // warnings to arrive.
    x.log = [&](const std::string& l) { log.push_back(l); };
    const std::string file = write(from, false);
    const std::string text = xmltest::read_file(file);
    // The length of 28 is given explicitly because the text holds zero bytes; without it the
    // string would end at the first one. It is 12 characters up to and including the opening
    // quote, 3 for the name, 1 closing quote, 10 for the end tag and 2 for CRLF.
    EXPECT_NE(text.find(std::string("  <cfgname>\"\0\xe9\0\"</cfgname>\r\n", 28)),
              std::string::npos);
    EXPECT_NE(text.find("  <station>\"A  B \"</station>\r\n"), std::string::npos);
    // One warning for each field, however many characters were replaced: station loses three and
    // is named once. The zero bytes and 0xE9 in the other names pass without a warning.
    EXPECT_EQ(
        log, (std::vector<std::string>{
                 "WARNING: network holds characters a file line cannot carry, written as blanks",
                 "WARNING: station holds characters a file line cannot carry, written as blanks"}));
    ASSERT_EQ(load(file), 0);
    EXPECT_EQ(t.header.config_location, from.header.config_location);
    EXPECT_EQ(t.header.config_name, from.header.config_name);
    EXPECT_EQ(std::string(t.header.network.data(), 2), " X");
    EXPECT_EQ(std::string(t.header.station.data(), 5), "A  B ");
}

TEST_F(TokenXml, CloneHeadersOfEveryPort) {
    std::string s = "<V610_Configuration>\r\n";
    // Only ports 1 and 3 have a section, so header indexes 0 and 2 are filled while 1 and 3 must
    // come out blank. The port number is worked into each value, so a value taken from the wrong
    // section would show.
    for (int port : {1, 3}) {
        const std::string n = std::to_string(port);
        s += "<tokens" + n + ">\r\n  <tokenset>\"Set " + n +
             "\"</tokenset>\r\n  <dss>\r\n"
             "    <portnum>530" +
             n + "</portnum>\r\n  </dss>\r\n  <network>\"N" + n +
             "\"</network>\r\n  <station>\"ST" + n + "\"</station>\r\n  <netport>400" + n +
             "</netport>\r\n  <webport>8" + n + "</webport>\r\n</tokens" + n + ">\r\n";
    }
    xmltest::write_file(path("c.xml"), s + "</V610_Configuration>\r\n");
    ASSERT_EQ(open_xml_input(x, path("c.xml")), 0);
    std::array<TCloneTokenHeader, 4> h;
    // Left in a header whose port has no section, to show that the read clears old contents
    // instead of skipping the port.
    h[1].description = "stale";
    std::vector<int> shown;
    read_clone_token_headers(x, h, [&](int p) { shown.push_back(p); });
    // The callback runs for each of the four ports in order, including those without a section, so
    // a display can also be refreshed for an empty one.
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(h[0].description, "Set 1");
    EXPECT_EQ(std::string(h[0].network.data(), 2), "N1");
    // Shorter names are filled with blanks to the fixed width of five, and a missing station is
    // five blanks. The arrays carry no terminator, hence the explicit lengths.
    EXPECT_EQ(std::string(h[0].station.data(), 5), "ST1  ");
    EXPECT_EQ(h[0].net_server_port, 4001);
    EXPECT_EQ(h[0].web_server_port, 81);
    // This number comes from inside the dss block, while the other two ports are read from the
    // section itself.
    EXPECT_EQ(h[0].data_server_port, 5301);
    EXPECT_EQ(h[2].data_server_port, 5303);
    EXPECT_EQ(h[1].description, "");
    EXPECT_EQ(std::string(h[1].station.data(), 5), "     ");
    EXPECT_TRUE(boxes->texts().empty());
    EXPECT_TRUE(t.header.lcqs.empty()) << "the model is untouched";
}

} // namespace
