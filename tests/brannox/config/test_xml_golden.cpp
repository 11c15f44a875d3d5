// Files written by the XML layer against the golden files of an independent
// writer (tests/xml/golden/make_golden.py): every configuration section of a
// V610 and a V615 record set in both formats, a token section, and the
// auxiliary devices' sections, byte for byte; then a file rewritten in place.
#include <sys/stat.h>

#include <cstring>

#include "brannox/config/xmltokens.h"
#include "tests/brannox/config/config_fixture.h"
#include "tests/brannox/config/xml_fixture.h"

using namespace xmltest;

namespace {

class Golden : public XmlTest {};

mode_t file_mode(const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST_F(Golden, ConfigurationFiles) {
    struct Case {
        const char* golden;
        const char* records;
        bool v615;
        bool verbose;
        bool passwords;
    } cases[] = {
        {"v610_verbose.xml", "records_v610.txt", false, true, true},
        {"v610_optimized.xml", "records_v610.txt", false, false, false},
        {"v615_verbose.xml", "records_v615.txt", true, true, false},
        {"v615_optimized.xml", "records_v615.txt", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        TDeviceGlobals d{};
        load_device_block(d, read_records(c.records));
        d.newer_model = c.v615;
        TConfigFileValues v = golden_values();
        TXmlSupport x;
        golden_header(x, c.v615, c.verbose);
        x.include_passwords = c.passwords;
        const std::string out = path(c.golden);
        open_xml_output(x, out);
        for (TConfigSection s : config_file_sections(c.v615, true, true))
            write_xml_section(x, config_section_table(s, c.v615),
                              config_section_binding(s, d, v, true));
        ASSERT_TRUE(save_xml_output(x));
        EXPECT_EQ(read_file(out), read_file(golden_path(c.golden)));
        // A file with a dial-out password is the owner's alone.
        EXPECT_EQ(file_mode(out), c.passwords ? 0600u : 0644u);
        EXPECT_FALSE(x.include_passwords) << "the flag lasts one save";
    }
    EXPECT_TRUE(texts().empty());
}

TEST_F(Golden, TokenSection) {
    for (bool verbose : {true, false}) {
        SCOPED_TRACE(verbose ? "verbose" : "optimized");
        TTokenGlobals t;
        load_test_firs(t);
        const Bytes image = fixture("full.bin");
        decode_token_image(t, image.data(), image.size(), nullptr);
        t.token_set_descriptions[0] = kTokenSet;
        TXmlSupport x;
        golden_header(x, false, verbose);
        const std::string name = verbose ? "tokens_verbose.xml" : "tokens_optimized.xml";
        open_xml_output(x, path(name));
        std::vector<std::string> log;
        write_token_xml_section(x, t, 0, [&](const std::string& l) { log.push_back(l); });
        ASSERT_TRUE(save_xml_output(x));
        EXPECT_EQ(read_file(path(name)), read_file(golden_path(name)));
        EXPECT_TRUE(log.empty());
        // The data subscription server's passwords are in it.
        EXPECT_EQ(file_mode(path(name)), 0600u);
    }
}

TEST_F(Golden, AuxiliaryDeviceSections) {
    auto r = read_records("records_aux.txt");
    struct Case {
        const char* golden;
        TXmlTable table;
        const char* record;
    } cases[] = {
        {"epusercfg1_full", kXmlEpUserCfg1, "epuser"},
        {"epusercfg1_short", kXmlEpUserCfg1Short, "epuser"},
        {"smucfg", kXmlSmuCfg, "smu"},
        {"auxadcfg", kXmlAuxAdCfg, "auxad"},
    };
    for (const Case& c : cases)
        for (bool verbose : {true, false}) {
            const std::string name = std::string(c.golden) + (verbose ? "" : "_optimized") + ".xml";
            SCOPED_TRACE(name);
            Bytes rec = r.at(c.record);
            TXmlSupport x;
            golden_header(x, false, verbose);
            open_xml_output(x, path(name));
            write_xml_section(x, c.table, {rec.data(), rec.size()});
            ASSERT_TRUE(save_xml_output(x));
            EXPECT_EQ(read_file(path(name)), read_file(golden_path(name)));
        }
}

// Both formats read back into zeroed records give the same records, and
// every section's crc matches (in the V615 file the global section's
// one-line "envproc" element is not taken for the envproc section).
TEST_F(Golden, EitherFormatReadsBackTheSame) {
    for (bool v615 : {false, true}) {
        SCOPED_TRACE(v615 ? "V615" : "V610");
        TDeviceGlobals read[2]{};
        TConfigFileValues values[2];
        for (int verbose = 0; verbose < 2; ++verbose) {
            const std::string name =
                std::string(v615 ? "v615" : "v610") + (verbose ? "_verbose.xml" : "_optimized.xml");
            TXmlSupport x;
            golden_header(x, v615, verbose);
            ASSERT_EQ(open_xml_input(x, golden_path(name)), 0);
            for (TConfigSection s : config_file_sections(v615, true, true)) {
                const TXmlTable table = config_section_table(s, v615);
                SCOPED_TRACE(std::string(name) + " " + std::string(table[0].name));
                EXPECT_EQ(read_xml_section(
                              x, table,
                              config_section_binding(s, read[verbose], values[verbose], true),
                              "label"),
                          0);
                EXPECT_TRUE(x.in.crc_matches);
            }
            close_xml_input(x);
        }
        EXPECT_EQ(std::memcmp(&read[0].global_programming, &read[1].global_programming,
                              sizeof read[0].global_programming),
                  0);
        // Only the V610 verbose file carries the dial-out passwords.
        if (!v615) {
            const auto& adv = read[1].advanced_interfaces[0].received;
            EXPECT_EQ(std::string(adv.begin() + 137, adv.begin() + 141), "pw&0");
            for (auto& d : read)
                for (auto& a : d.advanced_interfaces) {
                    std::fill(a.received.begin() + 116, a.received.begin() + 136, 0);
                    std::fill(a.received.begin() + 136, a.received.begin() + 146, 0);
                }
        }
        for (TConfigSection s : config_file_sections(v615, true, true)) {
            const TXmlBinding a = config_section_binding(s, read[0], values[0], true);
            const TXmlBinding b = config_section_binding(s, read[1], values[1], true);
            EXPECT_EQ(std::memcmp(a.record, b.record, a.size), 0) << int(s);
        }
        EXPECT_EQ(values[0].base_tag, kBaseTag);
        EXPECT_EQ(values[1].base_tag, kBaseTag);
        if (!v615) {
            EXPECT_EQ(values[0].trigger_percent, kTriggers);
        }
        EXPECT_EQ(values[0].trigger_percent, values[1].trigger_percent);
        // The V615 global section's envproc bit and the envproc record.
        auto r = read_records(v615 ? "records_v615.txt" : "records_v610.txt");
        EXPECT_EQ(Bytes(read[0].env_proc_config.received.begin() + 16,
                        read[0].env_proc_config.received.end()),
                  Bytes(r.at("envproc").begin() + 16, r.at("envproc").end()));
    }
    EXPECT_TRUE(texts().empty()) << texts().front();
}

// ---- An existing file rewritten section by section.

TEST_F(Golden, RewriteInPlaceKeepsEveryOtherByte) {
    auto r = read_records("records_v610.txt");
    TDeviceGlobals d{};
    load_device_block(d, r);
    TConfigFileValues v = golden_values();
    const std::string file = path("config.xml");
    write_file(file, read_file(golden_path("rewrite_in.xml")));

    // The fake sections in the HTML and the CDATA block are not the section.
    {
        TXmlSupport x;
        golden_header(x, false, true);
        ASSERT_EQ(open_xml_input(x, file), 0);
        TDeviceGlobals z{};
        TConfigFileValues zv;
        EXPECT_EQ(read_xml_section(x, kXmlGlobalV610,
                                   config_section_binding(TConfigSection::global, z, zv, true),
                                   "Globals"),
                  0);
        EXPECT_EQ(be16(z.global_programming.received.data()), 9);
        close_xml_input(x);
    }

    // Global replaces the old section where it stood; "updated" is added.
    TXmlSupport x;
    golden_header(x, false, true);
    open_xml_output(x, file);
    write_xml_section(x, kXmlGlobalV610,
                      config_section_binding(TConfigSection::global, d, v, true));
    ASSERT_TRUE(save_xml_output(x));
    EXPECT_EQ(read_file(file), read_file(golden_path("rewrite_1.xml")));

    // A new section lands before the root end; "updated" is replaced.
    golden_header(x, false, true, kStamp2);
    open_xml_output(x, file);
    write_xml_section(x, kXmlGps, config_section_binding(TConfigSection::gps, d, v, true));
    ASSERT_TRUE(save_xml_output(x));
    EXPECT_EQ(read_file(file), read_file(golden_path("rewrite_2.xml")));
    EXPECT_TRUE(texts().empty()) << texts().front();
}

} // namespace
