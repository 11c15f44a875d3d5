// The viewer's settings: every key it reads and writes, in its order; the
// edge cases of their values; and the other programs' keys and sections in
// the same files, which come back unchanged.
#include <gtest/gtest.h>

#include "platform/inifile.h"
#include "tessival/data/settings.h"
#include "tests/tessival/shell/shell_fixture.h"

using namespace tess;
using namespace shelltest;

namespace {

// Each case here puts INI text into a scratch directory, lets the settings functions fill the
// viewer's globals from it and checks the fields; several then write the globals back and check
// the file as well. The fixture sets the library directory first, because the INI path is built
// from it. Its read and write each open their own TIniFile on that path, so values pass between
// them through the globals and the file on disk. A case therefore puts its text before it reads,
// and reads before it writes, so that the write starts from loaded values rather than bare ones.
struct TSettingsFixture : TShellFixture {
    TSettingsFixture() {
        // The closing slash is needed: ini_path and the paths the cases expect append names
        // straight to library_dir.
        g.library_dir = dir.path() + "/LIB/";
        // The directory has to exist before station.ini can be saved in it; the last case removes
        // it again to make a write fail.
        fs::create_directories(g.library_dir);
    }
    std::string ini_path() const { return g.library_dir + "station.ini"; }
    void put(const std::string& text) const { dir.write("LIB/station.ini", text); }
    std::string text() const { return dir.read("LIB/station.ini"); }
    void read() {
        platform::TIniFile ini(ini_path());
        read_library_settings(g, ini);
    }
    bool write() {
        platform::TIniFile ini(ini_path());
        return write_library_settings(g, ini);
    }
};

// The lines of one section of an INI text, its header included.
std::vector<std::string> section_lines(const std::string& text, const std::string& section) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        // Each line that opens with '[' decides anew, so the next header ends the section. The
        // test is for a prefix because getline leaves the carriage return in place: the header of
        // "main" arrives as "[main]\r". That '\r' stays in the returned lines too, so a comparison
        // also covers the line endings.
        if (!line.empty() && line[0] == '[') inside = line.rfind("[" + section + "]", 0) == 0;
        if (inside) out.push_back(line);
    }
    return out;
}

TEST(ViewerSettings, AFreshLibraryGetsEveryKeyInItsOrder) {
    TSettingsFixture fx;
    fx.read(); // every default
    fx.g.data_port = 2;
    // With dataset_mode off, v610addr and the [orvanta] id are written as well; the DataSet case
    // further down shows both left out when it is on.
    fx.g.dataset_mode = false;
    ASSERT_TRUE(fx.write());
    const std::string lib = fx.g.library_dir;
    // The whole file is compared as one string, so an extra key, a different order or a bare
    // newline fails. Keys with nothing to store, such as crellret and wgetid, are still written
    // with an empty value.
    EXPECT_EQ(fx.text(), "[retrieve]\r\n"
                         "top=10\r\nleft=10\r\nhints=1\r\nopenlog=0\r\ndecode=1\r\n"
                         "tokenstream=__.OCF\r\n"
                         "v610web=5380\r\nv610addr=0.0.0.0\r\ncrellret=\r\n"
                         "autodataset=1\r\nhourselchunk=15\r\ndatasetselchunk=100\r\n"
                         "fast1=0\r\nsnap=0\r\nlock=1\r\nlocklow=0\r\nzero=0\r\nextendwidth=0\r\n"
                         "climit=0\r\nbw=0\r\nshowpicks=1\r\nplotperc=60\r\nshowtime=0\r\n"
                         "omithdr=0\r\ndatadays=30\r\nmsgdays=30\r\nwgetid=\r\n"
                         "[source_paths]\r\npath_0=" +
                             lib +
                             "FOURK\r\n"
                             "[searches]\r\nhighlight=0\r\n"
                             "[orvanta]\r\nid=\r\n");
    // The first two directories end in a slash and the last two do not, so code that appends a
    // file name must treat them differently.
    EXPECT_EQ(fx.g.data_dir, lib + "DATASETS/");
    EXPECT_EQ(fx.g.logs_dir, lib + "LOGS/");
    EXPECT_EQ(fx.g.asl_dir, lib + "ASL");
    EXPECT_EQ(fx.g.fourk_dir, lib + "FOURK");
}

TEST(ViewerSettings, TheOtherProgramsKeysAndSectionsComeBackUnchanged) {
    TSettingsFixture fx;
    // Brannox's station settings, the acquisition client's keys, and the
    // viewer's own keys mixed into the same sections.
    const std::string comlink = "[comlink]\r\nv610sn=0000061000001234\r\nv610eth=10.0.0.7\r\n"
                                "baseport=5610\r\ncmdtimeout=12\r\n";
    const std::string main = "[main]\r\ntimeformat=hh:nn\r\ndateformat=dd.mm.yyyy\r\n"
                             "defnet=XX\r\nmainleft=5\r\n";
    const std::string archive = "[archive]\r\ndatadir=/arch/d\r\nindexdir=/arch/i\r\n"
                                "webport=8081\r\n";
    fx.put(comlink + main + archive +
           "[retrieve]\r\nshowtime=yes\r\ntop=44\r\nleft=55\r\nmirvakey=keep me\r\n"
           "v610addr=0.0.0.0\r\n"
           "[v610s]\r\nname_0=ABC_1\r\nip_0=10.1.1.1\r\nport_0=5380\r\ncrell_0=http://c/x\r\n"
           "sn_0=0000061000000001\r\nauth_0=AAAA\r\nlimit_0=99\r\n"
           "[searches]\r\nsearch_0=+P wave\r\nsearch_1=-S wave\r\nhighlight=1\r\n"
           "[orvanta]\r\nid=ABC_1\r\n");
    fx.read();
    EXPECT_EQ(fx.g.device_address, "10.0.0.7"); // from the datalogger's Ethernet address
    // The date format comes first and the time format second, joined by a space, although the file
    // lists them the other way round.
    EXPECT_EQ(fx.g.date_time_format, "dd.mm.yyyy hh:nn");
    // The id ABC_1 selects the station name_0, and the digit after the underscore in that name
    // gives port 1.
    EXPECT_EQ(fx.g.data_port, 1); // from the current device station
    ASSERT_TRUE(fx.write());
    const std::string after = fx.text();
    EXPECT_EQ(section_lines(after, "comlink"), section_lines(comlink, "comlink"));
    EXPECT_EQ(section_lines(after, "main"), section_lines(main, "main"));
    EXPECT_EQ(section_lines(after, "archive"), section_lines(archive, "archive"));
    // Opened after the write, so the checks below see what reached the disk and not the globals.
    platform::TIniFile ini(fx.ini_path());
    EXPECT_EQ(ini.read_string("retrieve", "mirvakey", ""), "keep me");
    EXPECT_EQ(ini.read_string("retrieve", "top", ""), "44");
    EXPECT_EQ(ini.read_string("retrieve", "showtime", ""), "1");
    EXPECT_EQ(ini.read_string("retrieve", "v610addr", ""), "10.0.0.7");
    EXPECT_EQ(ini.read_string("v610s", "limit_0", ""), "99");
    EXPECT_EQ(ini.read_string("v610s", "auth_0", ""), "AAAA");
    EXPECT_EQ(ini.read_string("searches", "search_0", ""), "+P wave");
    EXPECT_EQ(ini.read_string("searches", "search_1", ""), "-S wave");
    EXPECT_EQ(ini.read_string("orvanta", "id", ""), "ABC_1");
    // Every key the viewer writes, all of them present.
    for (const char* key :
         {"top",      "left",     "hints",     "openlog",     "decode",       "tokenstream",
          "v610web",  "v610addr", "crellret",  "autodataset", "hourselchunk", "datasetselchunk",
          "fast1",    "snap",     "lock",      "locklow",     "zero",         "extendwidth",
          "climit",   "bw",       "showpicks", "plotperc",    "showtime",     "omithdr",
          "datadays", "msgdays",  "wgetid"})
        EXPECT_TRUE(ini.value_exists("retrieve", key)) << key;
}

TEST(ViewerSettings, StationListColoursTemplatesAndOtherSections) {
    TShellFixture fx;
    // These station sections stand at the very start of the file, which lets the check after the
    // write compare them as a plain prefix.
    const std::string others = "[DEMO]\r\ndir=DEMO\r\nsource=v610\r\n"
                               "[ABC_1]\r\ndir=/a\r\nsource=V610\r\nsn=77\r\n";
    fx.dir.write("stations.ini", others + "[colors]\r\nback=0\r\nlines=$FF\r\n"
                                          "[templates]\r\nexport=E*S\r\n");
    platform::TIniFile stations(fx.dir.sub("stations.ini"));
    read_stations_settings(fx.g, stations);
    EXPECT_EQ(fx.g.plot_colors[size_t(TPlotColor::Background)], 0u);
    // The value $FF is hexadecimal with a dollar prefix, hence 255.
    EXPECT_EQ(fx.g.plot_colors[size_t(TPlotColor::Lines)], 255u);
    // The file has no key for this colour, so the default must appear; the download template below
    // is likewise a default.
    EXPECT_EQ(fx.g.plot_colors[size_t(TPlotColor::GapMarker)], 0x808080u);
    EXPECT_EQ(fx.g.export_template, "E*S");
    EXPECT_EQ(fx.g.download_template, "C*D*T_*S.*C");
    // Swapping the whole palette makes the values to be saved differ from those just read.
    fx.g.plot_colors = kDarkPlotColors;
    ASSERT_TRUE(write_stations_settings(fx.g, stations));
    const std::string after = fx.dir.read("stations.ini");
    // The sections must keep their text, their letter case and their place at the top of the file.
    EXPECT_EQ(after.substr(0, others.size()), others);
    // The fallback of 0 differs from the expected colour, so a missing key cannot pass.
    EXPECT_EQ(stations.read_integer("colors", "nontext", 0), 0x800080);
    EXPECT_EQ(stations.read_integer("colors", "normtext", 0), 0xD0FDFB);
    for (const char* key : kPlotColorKeys)
        EXPECT_TRUE(stations.value_exists("colors", key)) << key;
    EXPECT_EQ(stations.read_string("templates", "download", ""), "C*D*T_*S.*C");
}

TEST(ViewerSettings, ValuesAsTheyAreRead) {
    struct {
        const char* text;
        bool showtime;
    } showtimes[] = {{"yes", true}, {"1", true},  {"On", true}, {"TRUE", true}, {"J", true},
                     {"F", false},  {"0", false}, {"", false},  {"no", false}};
    for (const auto& c : showtimes)
        EXPECT_EQ(parse_showtime(c.text), c.showtime) << c.text;

    // The digit after the underscore is the port. An underscore with nothing behind it gives 4,
    // and a name without one gives 0.
    struct {
        const char* name;
        int port;
    } ports[] = {{"ABC_2", 2}, {"ABC_", 4}, {"ABC", 0}, {"ABCDE_4", 4}};
    for (const auto& c : ports)
        EXPECT_EQ(data_port_from_name(c.name), c.port) << c.name;

    TSettingsFixture fx;
    // Nearly every value here is empty, too long, out of range or not a number, and each check
    // below shows what it is turned into.
    fx.put("[retrieve]\r\nv610addr=\r\ntokenstream=ABCDEFGHIJ\r\nplotperc=500\r\n"
           "[comlink]\r\nv610eth=0.0.0.0\r\nv610ser2=10.1.1.1\r\nv610ser1=10.2.2.2\r\n"
           "[v610s]\r\nname_0=ABC_2\r\ncrell_0=http://c:81/retrieve.htm?x\r\nsn_0="
           "0123456789ABCDEFGHIJ\r\n"
           "name_1=xyz_1\r\nname_2=Q_3\r\nname_3=ABCDEFG\r\nlimit_3=bad\r\n"
           "name_5=AFTERGAP_1\r\n"
           "[orvanta]\r\nid=abcde_4\r\n");
    fx.read();
    EXPECT_EQ(fx.g.device_address, "10.1.1.1");
    EXPECT_EQ(fx.g.token_stream, "ABCDEFG");
    // 500 is brought down to 95, the same upper limit that step_plot_percent keeps.
    EXPECT_EQ(fx.g.plot_defaults[size_t(TPlotDefault::PlotPercent)], 95);
    // Names are read from name_0 upwards until one is missing. The absent name_4 ends the list at
    // four, and name_5 is not reached.
    ASSERT_EQ(fx.g.device_stations.size(), 4u);
    auto it = fx.g.device_stations.begin();
    // The address is cut after host and port, dropping the page and its query.
    EXPECT_EQ(it->crell, "http://c:81");
    // The twenty characters in the file are cut to seventeen.
    EXPECT_EQ(it->serial, "0123456789ABCDEFG");
    EXPECT_EQ(it->limit, 1500);
    std::advance(it, 3);
    // name_3 was ABCDEFG, with no underscore; it becomes its first five characters followed by _4.
    // Its limit, "bad", falls back to 1500 just as a missing limit does.
    EXPECT_EQ(it->name, "ABCDE_4");
    EXPECT_EQ(it->limit, 1500);
    ASSERT_NE(fx.g.current_device_station, nullptr); // compared upper-cased
    EXPECT_EQ(fx.g.current_device_station->name, "ABCDE_4");
    EXPECT_EQ(fx.g.data_port, 4);

    // An empty name_0 ends the list even when name_1 is set.
    TSettingsFixture empty;
    empty.put("[v610s]\r\nname_0=\r\nname_1=ABC_1\r\n");
    empty.read();
    EXPECT_TRUE(empty.g.device_stations.empty());
}

TEST(ViewerSettings, PhrasesPathsAndDataSetsComeBackAsTheyWere) {
    TSettingsFixture fx;
    fs::create_directories(fx.g.library_dir + "DATASETS");
    std::ofstream(fx.g.library_dir + "DATASETS/ONE.IDX") << "not an index yet";
    // This file really exists, and ../../ from LIB/DATASETS leads to it, so it is left out for
    // where it lies and not because it is missing.
    std::ofstream(fx.dir.sub("outside.idx")) << "x";
    fx.put("[datasets]\r\nfile_0=ONE.IDX\r\nfile_1=MISSING.IDX\r\nfile_2=../../outside.idx\r\n"
           "[source_paths]\r\npath_0=/data/a/\r\npath_1=/data/b\r\n"
           "[inactive_source_paths]\r\npath_0=/data/c\r\n"
           "[searches]\r\nsearch_0=+P wave\r\nsearch_1=xS wave\r\n");
    fx.read();
    ASSERT_EQ(fx.g.dataset_list.size(), 1u); // the missing one and the one outside are left out
    EXPECT_EQ(fx.g.dataset_list.front().file_name, "ONE.IDX");
    EXPECT_TRUE(fx.g.dataset_list.front().checked);
    // Two active paths come first, then the inactive one at index 2. The closing slash of /data/a/
    // is dropped on reading.
    ASSERT_EQ(fx.g.search_paths.size(), 3u);
    EXPECT_EQ(fx.g.search_paths[0].path, "/data/a");
    EXPECT_FALSE(fx.g.search_paths[2].active);
    // The first character of a stored phrase is its mark: '+' means checked. The 'x' counts as
    // unchecked and is saved as '-' further down.
    ASSERT_EQ(fx.g.search_phrases.size(), 2u);
    EXPECT_EQ(fx.g.search_phrases[0].phrase, "P wave");
    EXPECT_TRUE(fx.g.search_phrases[0].checked);
    EXPECT_FALSE(fx.g.search_phrases[1].checked);
    fx.g.dataset_mode = true; // an active DataSet: no device keys, no device station id
    ASSERT_TRUE(fx.write());
    platform::TIniFile ini(fx.ini_path());
    // The entries dropped on reading are not written back, so file_0 is the one key left.
    EXPECT_EQ(ini.read_section_keys("datasets"), std::vector<std::string>{"file_0"});
    EXPECT_EQ(ini.read_string("datasets", "file_0", ""), "ONE.IDX");
    EXPECT_EQ(ini.read_string("source_paths", "path_0", ""), "/data/a");
    EXPECT_EQ(ini.read_string("source_paths", "path_1", ""), "/data/b");
    EXPECT_EQ(ini.read_string("inactive_source_paths", "path_0", ""), "/data/c");
    EXPECT_EQ(ini.read_string("searches", "search_0", ""), "+P wave");
    EXPECT_EQ(ini.read_string("searches", "search_1", ""), "-S wave");
    EXPECT_FALSE(ini.value_exists("retrieve", "v610addr"));
    EXPECT_FALSE(ini.value_exists("orvanta", "id"));
}

TEST(ViewerSettings, PreserveTimingIsASettingOnlyWithTheExpertSwitch) {
    for (bool expert : {false, true}) {
        SCOPED_TRACE(expert);
        TSettingsFixture fx;
        // The switch must be set before the read, since it decides whether timing=0 is taken from
        // the file or ignored in favour of 1. The locklow key is read either way.
        fx.g.expert_timing = expert;
        fx.put("[retrieve]\r\ntiming=0\r\nlocklow=1\r\n");
        fx.read();
        EXPECT_EQ(fx.g.plot_defaults[size_t(TPlotDefault::PreserveTiming)], expert ? 0 : 1);
        EXPECT_EQ(fx.g.plot_defaults[size_t(TPlotDefault::LockLowestRate)], 1);
        // Setting 1 here differs from the 0 in the file, so the file shows whether the write
        // touched the key.
        fx.g.plot_defaults[size_t(TPlotDefault::PreserveTiming)] = 1;
        ASSERT_TRUE(fx.write());
        platform::TIniFile ini(fx.ini_path());
        // Without -X the saved value stays as it was.
        EXPECT_EQ(ini.read_string("retrieve", "timing", ""), expert ? "1" : "0");
    }
}

TEST(ViewerSettings, AWriteThatFailsStopsAndSaysSo) {
    TSettingsFixture fx;
    fx.read();
    // The read has already filled the globals, so the missing directory is what makes the write
    // return false.
    fs::remove_all(fx.g.library_dir);
    EXPECT_FALSE(fx.write());
}

} // namespace
