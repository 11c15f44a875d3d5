/*
 * Checks how command-line arguments become startup options, and that a password given there does
 * not stay readable. Most of the work is one table: each row is parsed, the mode flags are folded
 * into a short string of letters, and that string and the text options are compared with the row.
 * The last two tests follow the password: the warning must not repeat it, and the wipe, which runs
 * after parsing, must clear it from both argument copies.
 */
#include <gtest/gtest.h>

#include "brannox/core/startup.h"

namespace {

struct Case {
    std::vector<std::string> args;
    // Modes as a string of letters: X expert, B builder, F factory, O optimized XML,
    // K keep-alive, R remote debug, E EEPROM test, C console, T template.
    std::string modes;
    // An empty preselect means that it is not checked for this row, while an empty value in the
    // other three must match exactly.
    std::string wd, tdir, mp, preselect;
};

// The letters come in a fixed order, so a table row must list them in the same order: -M is
// "XBFO", and "XBOF" would fail.
std::string modes_of(const TStartupOptions& o) {
    std::string m;
    if (o.expert_mode) m += 'X';
    if (o.builder_mode) m += 'B';
    if (o.factory_mode) m += 'F';
    if (o.optimized_xml_allowed) m += 'O';
    if (o.auto_keepalive) m += 'K';
    if (o.remote_debug_allowed) m += 'R';
    if (o.eeprom_test_allowed) m += 'E';
    if (o.console_mode) m += 'C';
    if (o.template_mode) m += 'T';
    return m;
}

TEST(CommandLine, SwitchTable) {
    // 30 characters over the limit of 200, so the row that uses it expects the directory to be
    // cut.
    const std::string long_dir(230, 'd');
    const Case cases[] = {
        {{}, "", "", "", "", ""},
        {{"-X"}, "XB", "", "", "", "-X"},
        {{"-x"}, "XB", "", "", "", "-X"},
        {{"-A"}, "K", "", "", "", "-A"},
        {{"-M"}, "XBFO", "", "", "", "-M"},
        {{"-XM"}, "", "", "", "", "-XM"},         // two letters after one dash: no switch
        {{"-X", "-M"}, "XBFO", "", "", "", "-X"}, // effects add up
        {{"-RDT"}, "R", "", "", "", "-RDT"},
        {{"-rdtx"}, "", "", "", "", "-RDTX"}, // whole-argument switch
        {{"-EET"}, "E", "", "", "", "-EET"},
        {{"-WD=/tmp/Demo"}, "", "/tmp/Demo", "", "", "-WD=/TMP/DEMO"},
        {{"-wd=/x"}, "", "/x", "", "", "-WD=/X"},
        {{"-WD=" + long_dir}, "", std::string(200, 'd'), "", "", ""},
        {{"-MP=Secret"}, "", "", "", "Secret", "-MP=SECRET"},
        {{"-C"}, "C", "", "", "", "-C"},
        {{"-Console"}, "C", "", "", "", "-CONSOLE"},
        {{"-C="}, "C", "", "", "", "-C="},
        {{"-C=/Tmpl/Dir"}, "XBCT", "", "/Tmpl/Dir", "", "-C=/TMPL/DIR"},
        {{"abc", "-A"}, "K", "", "", "", "ABC"},
        {{"-Q"}, "", "", "", "", "-Q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.front());
        TStartupOptions o = parse_command_line(c.args);
        EXPECT_EQ(modes_of(o), c.modes);
        EXPECT_EQ(o.working_dir_switch, c.wd);
        EXPECT_EQ(o.template_dir, c.tdir);
        EXPECT_EQ(o.preset_manufacturer_password, c.mp);
        if (!c.preselect.empty()) {
            EXPECT_EQ(o.preselect, c.preselect);
        }
    }
}

TEST(CommandLine, PasswordIsAcceptedWithAWarningThatDoesNotShowIt) {
    TStartupOptions o = parse_command_line({"-MP=hunter2"});
    EXPECT_EQ(o.preset_manufacturer_password, "hunter2");
    ASSERT_EQ(o.log_lines.size(), 1u);
    // The warning is recognised by a phrase, and the next check makes sure that the password is
    // not part of the same line.
    EXPECT_NE(o.log_lines[0].find("other local users"), std::string::npos);
    EXPECT_EQ(o.log_lines[0].find("hunter2"), std::string::npos);
    EXPECT_TRUE(parse_command_line({"-X"}).log_lines.empty());
}

// Once read, the password is gone from the argument copies and from the
// program's own argument strings; other arguments stay as they were.
TEST(CommandLine, ThePasswordArgumentIsWipedOnceRead) {
    // These are writable arrays because the wipe overwrites the characters in place; writing to
    // string literals would be undefined behaviour.
    char prog[] = "brannox";
    char station[] = "SIMST";
    char password[] = "-mp=hunter2";
    char expert[] = "-X";
    char* argv[] = {prog, station, password, expert, nullptr};
    std::vector<std::string> args = {station, password, expert};
    const TStartupOptions o = parse_command_line(args);
    // Parsing must come first, as the wipe destroys the text it reads. The options keep their own
    // copy of the password.
    wipe_password_arguments(args, 4, argv);
    EXPECT_EQ(o.preset_manufacturer_password, "hunter2");
    // The password's slot is emptied but not removed, so the arguments after it keep their
    // positions.
    EXPECT_EQ(args, (std::vector<std::string>{"SIMST", "", "-X"}));
    EXPECT_EQ(std::string(argv[2]), "-mp=");
    // Compares the whole array, 4 characters of switch, 7 of password and the final zero, 12 in
    // all. A plain string comparison would stop at the first zero and miss characters left behind
    // it.
    EXPECT_EQ(std::string(password, sizeof password), std::string("-mp=\0\0\0\0\0\0\0\0", 12));
    EXPECT_EQ(std::string(argv[1]), "SIMST");
    EXPECT_EQ(std::string(argv[3]), "-X");
}

} // namespace
