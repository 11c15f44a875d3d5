/*
 * Checks that link settings survive the trip from an ini file to a parameter struct and back, and
 * that the list and spin helpers hold their limits. The tests that use a file work in a temporary
 * directory of their own: they write s.ini, read it into a struct, change fields, write it back
 * and reopen it with TIniFile to see the stored keys. The write tests also seed keys that the
 * struct's writer does not own, so a writer that dropped them would fail. The other tests work on
 * structs and values in memory.
 */
#include <gtest/gtest.h>

#include "brannox/core/broxparams.h"
#include "brannox/core/v610params.h"
#include "platform/inifile.h"
#include "tests/brannox/ui/shell_fixture.h"

namespace {

TEST(V610Params, ReadsDefaultsAndFileValues) {
    TempProgramDir d;
    // none.ini is never written, so a missing file must give the defaults and no error.
    TV610Params p = read_v610_params(d.sub("none.ini"));
    EXPECT_EQ(p.base, "5610");
    EXPECT_EQ(p.phy, 3);
    EXPECT_EQ(p.eth, "0.0.0.0");
    EXPECT_EQ(p.serial, "0");
    EXPECT_TRUE(p.customs.empty());

    d.write("s.ini", "[comlink]\r\nbaseport=6000\r\nv610phy=2\r\nv610eth=host\r\n"
                     "[customs]\r\naddr_0=a:1\r\naddr_1=b:2\r\naddr_3=d:4\r\n");
    p = read_v610_params(d.sub("s.ini"));
    EXPECT_EQ(p.base, "6000");
    EXPECT_EQ(p.phy, 2);
    EXPECT_EQ(p.eth, "host");
    EXPECT_EQ(p.customs, (std::vector<std::string>{"a:1", "b:2"})); // stops at the first gap
}

TEST(V610Params, WritesExactlyItsKeys) {
    TempProgramDir d;
    d.write("s.ini",
            "[comlink]\r\ncmdtimeout=7\r\nv610phy=2\r\n[customs]\r\naddr_0=x:1\r\naddr_1=y:2\r\n"
            "[main]\r\ncontinuity=1\r\n");
    TV610Params p = read_v610_params(d.sub("s.ini"));
    p.ser1 = "10.0.0.1";
    p.serial = "abc";
    // The return value is the address to show next: the remaining x:1 after the first delete, and
    // empty text once the list has nothing left.
    EXPECT_EQ(delete_custom_address(p.customs, "y:2"), "x:1");
    EXPECT_EQ(delete_custom_address(p.customs, "x:1"), "");
    ASSERT_TRUE(write_v610_params(d.sub("s.ini"), p, 1));
    platform::TIniFile ini(d.sub("s.ini"));
    // The comparison includes order: the two keys already in the file keep their places and the
    // new ones follow in the order they are written.
    EXPECT_EQ(ini.read_section_keys("comlink"),
              (std::vector<std::string>{"cmdtimeout", "v610phy", "v610ser1", "v610ser2", "v610eth",
                                        "baseport", "v610log", "v610sn"}));
    EXPECT_EQ(ini.read_integer("comlink", "v610phy", -1), 3); // 2 has no button: written as 3
    EXPECT_EQ(ini.read_string("comlink", "v610sn", ""), "abc");
    EXPECT_EQ(ini.read_integer("comlink", "cmdtimeout", -1), 7);
    // The list is empty by now, so the writer must also remove the old addr_ entries; otherwise
    // the next read would bring the deleted addresses back.
    EXPECT_FALSE(ini.value_exists("customs", "addr_0"));
    EXPECT_EQ(ini.read_integer("main", "continuity", 0), 1);
}

TEST(V610Params, CustomListHoldsTwenty) {
    std::vector<std::string> l;
    // The add for i = 20 comes when the list is full and is dropped without an error, so h:19
    // stays last.
    for (int i = 0; i < 21; ++i)
        add_custom_address(l, "h:" + std::to_string(i));
    EXPECT_EQ(l.size(), 20u);
    EXPECT_EQ(l.back(), "h:19");
    add_custom_address(l, "");
    EXPECT_EQ(l.size(), 20u);
    EXPECT_EQ(v610_params_caption("ABCDE"), "V610 Configuration for ABCDE");
    // The fixed text takes 23 characters, so a limit of 30 leaves room for only 7 of the 10
    // letters.
    EXPECT_EQ(v610_params_caption("ABCDEFGHIJ").size(), 30u);
}

TEST(V610Params, ConfigServerValues) {
    TConfigServerLink s{2, "5700", "1.1.1.1", "2.2.2.2", "3.3.3.3", "0001"};
    TV610Params p = v610_params_from_server(s);
    // Interface index 2 becomes phy 3, the same change the writer makes, while index 1 is passed
    // through as it is.
    EXPECT_EQ(p.phy, 3);
    EXPECT_EQ(p.base, "5700");
    s.interface_index = 1;
    EXPECT_EQ(v610_params_from_server(s).phy, 1);
}

TEST(BrannoxParams, ReadClampsAndDefaults) {
    TempProgramDir d;
    struct Case {
        std::string file;
        bool optimized;
        int cmd, max, fileformat;
    };
    // A cmdtimeout of 1 is raised to 2. With cmdtimeout 10 and cmdmaxto 5 it is the maximum that
    // gives way, to 10 + 1 = 11. A stored fileformat of 2 turns into 0 or 1 depending on the
    // optimized flag.
    const Case cases[] = {
        {"", false, 6, 10, 1},
        {"[comlink]\r\ncmdtimeout=1\r\n", false, 2, 10, 1},
        {"[comlink]\r\ncmdtimeout=10\r\ncmdmaxto=5\r\n", false, 10, 11, 1},
        {"[main]\r\nfileformat=0\r\n", true, 6, 10, 0},
        {"[main]\r\nfileformat=2\r\n", true, 6, 10, 0},
        {"[main]\r\nfileformat=2\r\n", false, 6, 10, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        d.write("s.ini", c.file);
        TBrannoxParams p = read_brannox_params(d.sub("s.ini"), c.optimized);
        EXPECT_EQ(p.cmdtimeout, c.cmd);
        EXPECT_EQ(p.cmdmaxto, c.max);
        EXPECT_EQ(p.fileformat, c.fileformat);
        EXPECT_EQ(p.slipip, "10.172.53.5");
    }
}

TEST(BrannoxParams, WritesExactlyItsKeys) {
    TempProgramDir d;
    d.write("s.ini", "[comlink]\r\nserialmode=1\r\nv610sn=12\r\n");
    TBrannoxParams p = read_brannox_params(d.sub("s.ini"), false);
    p.myphy = 0;
    p.serialmode = 0;
    ASSERT_TRUE(write_brannox_params(d.sub("s.ini"), p));
    platform::TIniFile ini(d.sub("s.ini"));
    EXPECT_EQ(
        ini.read_section_keys("comlink"),
        (std::vector<std::string>{"serialmode", "v610sn", "cmdtimeout", "cmdmaxto", "infrared",
                                  "iflow", "oflow", "lookup", "tcp", "baud", "slipip", "myphy"}));
    EXPECT_EQ(ini.read_section_keys("main"),
              (std::vector<std::string>{"timeformat", "dateformat", "statint", "fileformat"}));
    // p.serialmode was set to 0, but with myphy 0 the writer leaves the stored 1 alone.
    EXPECT_EQ(ini.read_integer("comlink", "serialmode", -1), 1); // unchanged on a network link
    EXPECT_EQ(ini.read_integer("main", "fileformat", -1), 1);

    p.myphy = 4;
    p.serialmode = 1;
    ASSERT_TRUE(write_brannox_params(d.sub("s.ini"), p));
    // The same ini object is used again after the second write, so this check relies on TIniFile
    // seeing what was written after it was opened.
    EXPECT_EQ(ini.read_integer("comlink", "myphy", -1), 4);
}

// Two rules hold at every step: 2 <= cmdtimeout < cmdmaxto, and cmdmaxto <= 120. A step that would
// break one of them leaves the value as it was.
TEST(BrannoxParams, SpinLimits) {
    TBrannoxParams p;
    p.cmdtimeout = 2;
    p.cmdmaxto = 3;
    step_cmd_timeout(p, true); // would leave no second between them
    EXPECT_EQ(p.cmdtimeout, 2);
    step_max_timeout(p, false);
    EXPECT_EQ(p.cmdmaxto, 3);
    step_cmd_timeout(p, false);
    EXPECT_EQ(p.cmdtimeout, 2);
    // 200 steps are more than the whole range, so the value must run into its limit; only 117 are
    // needed from 3 to 120.
    for (int i = 0; i < 200; ++i)
        step_max_timeout(p, true);
    EXPECT_EQ(p.cmdmaxto, 120);
    for (int i = 0; i < 200; ++i)
        step_cmd_timeout(p, true);
    EXPECT_EQ(p.cmdtimeout, 119);
    // With cmdtimeout at 119 the maximum has no room to go down, so all these steps are refused.
    for (int i = 0; i < 200; ++i)
        step_max_timeout(p, false);
    EXPECT_EQ(p.cmdmaxto, 120);

    EXPECT_EQ(step_com_port(30, true), 31);
    EXPECT_EQ(step_com_port(31, true), 31);
    EXPECT_EQ(step_com_port(1, false), 1);
    EXPECT_EQ(step_baud_rate(230400, true), 230400);
    EXPECT_EQ(step_baud_rate(300, false), 300);
    // The rate moves along a list of fixed rates, not by a constant amount: 14400, 19200, 38400.
    // The two ends, 300 and 230400, return themselves.
    EXPECT_EQ(step_baud_rate(19200, true), 38400);
    EXPECT_EQ(step_baud_rate(14400, true), 19200);
    EXPECT_EQ(brannox_params_caption("ABCDEFGHIJ").size(), 33u);
}

} // namespace
