/*
 * Checks which menu items are visible, enabled, checked and captioned for a given connection
 * context. Most tests follow the same path: a TMenuContext goes to initial_menu_state, then the
 * resulting state and the same context go to apply_startup_menus, and the state is read back by
 * item name or through visible_connection_items. The reset and expert mode tests then change that
 * state in place, so they depend on the start-up step having run first. No state is shared between
 * tests.
 */
#include <gtest/gtest.h>

#include "brannox/core/mainmenu.h"

namespace {

using Set = std::set<std::string>;

// Set union for building expected values. The left operand is taken by value, so a chain such as
// common + cfg leaves the named sets unchanged, and a name present on both sides is kept once.
Set operator+(Set a, const Set& b) {
    a.insert(b.begin(), b.end());
    return a;
}

TEST(MainMenu, BeforeRegistrationOnlyHelpAndStatusInterval) {
    TMenuState m = initial_menu_state({});
    // An empty result here does not mean an empty menu: visible_connection_items leaves out items
    // such as mn_sint and mn_about, which are visible at this point.
    EXPECT_TRUE(visible_connection_items(m).empty());
    EXPECT_TRUE(m["mn_sint"].visible);
    EXPECT_TRUE(m["mn_about"].visible);
    EXPECT_TRUE(m["mn_expertmode"].visible);
    EXPECT_FALSE(m["mn_expertmode"].checked);
    // Expert mode already affects the check mark and the mn_gpscfg caption in the initial state,
    // before apply_startup_menus runs.
    EXPECT_TRUE(initial_menu_state({.expert_mode = true})["mn_expertmode"].checked);
    EXPECT_EQ(initial_menu_state({.expert_mode = true})["mn_gpscfg"].caption, "GPS and PLL...");
}

// The items visible once the start-up reads and the first complete status of
// a connection are done, over model x port x expert mode.
TEST(MainMenu, VisibleAfterFirstStatus) {
    const Set common = {"mn_arp",  "mn_pll",    "mn_boom", "mn_sat",  "mn_gps",
                        "mn_ping", "mn_gen",    "mn_rmem", "mn_user", "mn_crell",
                        "mn_hard", "mn_config", "mn_oper"};
    const Set older_common = {"mn_route", "mn_dev", "mn_pstat"};
    const Set cfg = {"mn_lkst", "mn_start", "mn_stop",   "mn_mass",   "mn_log",
                     "mn_rec",  "mn_quick", "mn_clone",  "mn_gpscfg", "mn_amass",
                     "mn_bar",  "mn_phy",   "mn_lim",    "mn_sens",   "mn_restr",
                     "mn_annc", "mn_man",   "mn_global", "mn_gpsid",  "mn_mem"};
    const Set cfg_older = {"mn_thread", "mn_cpwr", "mn_dialc", "mn_flash", "mn_gain"};
    const Set cfg_expert = {"mn_outs", "mn_auth", "mn_vco", "mn_srtc", "mn_scfg"};
    const Set special = {"mn_ep1", "mn_ep2"};

    struct Case {
        bool newer, special, expert;
        Set expected;
    };
    // Rows read newer, special, expert, then the full expected set. The first row adds up to 13 +
    // 3 + 20 + 5 = 41 names, and expert mode on the same model raises it to 49. The last two rows
    // are equal because expert mode adds nothing on a newer model with a special port; they name
    // mn_mem explicitly since cfg, which normally supplies it, is left out.
    const Case cases[] = {
        {false, false, false, common + older_common + cfg + cfg_older},
        {false, false, true,
         common + older_common + cfg + cfg_older + cfg_expert +
             Set{"mn_windows", "mn_pwr", "mn_dopt"}},
        {true, false, false, common + cfg + Set{"mn_umq", "mn_festat"}},
        {true, false, true, common + cfg + cfg_expert + Set{"mn_umq", "mn_festat"}},
        {false, true, false, common + older_common + special + Set{"mn_cnp"}},
        {false, true, true, common + older_common + special + Set{"mn_cnp", "mn_pwr", "mn_dopt"}},
        {true, true, false, common + special + Set{"mn_umq", "mn_festat", "mn_mem"}},
        {true, true, true, common + special + Set{"mn_umq", "mn_festat", "mn_mem"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.newer ? "newer" : "older") +
                     (c.special ? " special" : " config") + (c.expert ? " expert" : ""));
        TMenuContext ctx;
        ctx.newer_model = c.newer;
        ctx.special = c.special;
        ctx.expert_mode = c.expert;
        // Builder mode follows expert mode here, so these rows cannot tell which of the two
        // reveals an item.
        ctx.builder_mode = c.expert;
        // The model is given twice, as a bool and as a feature bit, and the two must agree.
        ctx.fixed_flags = c.newer ? kFeatureNewerModel : 0;
        TMenuState m = initial_menu_state(ctx);
        apply_startup_menus(m, ctx);
        // Whole sets are compared, so an unexpected extra item fails just as a missing one does.
        EXPECT_EQ(visible_connection_items(m), c.expected);
        EXPECT_EQ(m["mn_ping"].caption, c.newer ? "VNP Ping V615..." : "VNP Ping V610...");
        // mn_phy is not among the visible items on a special port, so its caption is checked only
        // for the other rows.
        if (!c.special) {
            EXPECT_EQ(m["mn_phy"].caption, c.newer ? "Communications..." : "Interfaces...");
        }
    }
}

TEST(MainMenu, FixedValueFlagsAndModes) {
    struct Case {
        TMenuContext ctx;
        const char* item;
        bool visible;
    };
    // Fields not named in a row keep their defaults. Paired rows pin down limits: mn_rdbg appears
    // at system version 92 but not 91, mn_umq at 385 but not 384 on an older model. An
    // aux_board_word of 16 hides mn_auxstat, so a nonzero word is not enough.
    const Case cases[] = {
        {{.fixed_flags = kFeatureAuxAd, .aux_board_word = 32}, "mn_auxstat", true},
        {{.fixed_flags = kFeatureAuxAd, .aux_board_word = 16}, "mn_auxstat", false},
        {{.fixed_flags = kFeatureSerialSensor}, "mn_ssstat", true},
        {{.factory_mode = false, .fixed_flags = kFeatureEnvProc}, "mn_epstat", false},
        {{.factory_mode = true, .fixed_flags = kFeatureEnvProc}, "mn_epstat", true},
        {{.factory_mode = true, .fixed_flags = kFeatureAcp}, "mn_acpstat", true},
        {{.factory_mode = true}, "mn_pkt", true},
        {{.newer_model = true, .factory_mode = true}, "mn_pkt", false},
        {{.newer_model = true, .remote_debug_allowed = true, .system_version = 92},
         "mn_rdbg",
         true},
        {{.newer_model = true, .remote_debug_allowed = true, .system_version = 91},
         "mn_rdbg",
         false},
        {{.system_version = 385}, "mn_umq", true},
        {{.system_version = 384}, "mn_umq", false},
        {{.expert_mode = true, .eeprom_test_allowed = true}, "mn_eet", true},
        {{.expert_mode = false, .eeprom_test_allowed = true}, "mn_eet", false},
        {{.serial_link = true}, "mn_install", true},
        {{.serial_link = false}, "mn_install", false},
        {{.builder_mode = true}, "mn_scfg", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        TMenuState m = initial_menu_state(c.ctx);
        apply_startup_menus(m, c.ctx);
        EXPECT_EQ(m[c.item].visible, c.visible);
    }
}

TEST(MainMenu, BroadcastLinkShowsOnlyTheInterfacesItems) {
    TMenuContext ctx{.broadcast = true};
    TMenuState m = initial_menu_state(ctx);
    apply_startup_menus(m, ctx);
    EXPECT_EQ(visible_connection_items(m), (Set{"mn_config", "mn_oper", "mn_phy"}));
}

TEST(MainMenu, ResetReturnsToTheUnregisteredLook) {
    TMenuContext ctx{.expert_mode = true};
    TMenuState m = initial_menu_state(ctx);
    apply_startup_menus(m, ctx);
    // Stops the test if nothing was visible, since the emptiness check after the reset would then
    // prove nothing.
    ASSERT_FALSE(visible_connection_items(m).empty());
    reset_unregistered_menus(m);
    EXPECT_TRUE(visible_connection_items(m).empty());
    // Visibility and the enabled flag are separate, so the reset has to clear both.
    EXPECT_FALSE(m["mn_phy"].enabled);
    EXPECT_FALSE(m["mn_auth"].enabled);
    EXPECT_TRUE(m["mn_sint"].visible);
}

TEST(MainMenu, ExpertModeToggle) {
    TMenuContext ctx;
    TMenuState m = initial_menu_state(ctx);
    apply_startup_menus(m, ctx);
    ctx.expert_mode = true;
    // The toggle works on the existing state and reads the new mode from the context, so ctx must
    // be updated before the call.
    apply_expert_mode(m, ctx);
    for (const char* n : {"mn_pwr", "mn_windows", "mn_dopt", "mn_statout", "mn_outs", "mn_vco",
                          "mn_srtc", "mn_amass", "mn_auth", "mn_scfg"})
        EXPECT_TRUE(m[n].visible) << n;
    EXPECT_TRUE(m["mn_auth"].enabled);
    EXPECT_EQ(m["mn_gpscfg"].caption, "GPS and PLL...");
    ctx.expert_mode = false;
    apply_expert_mode(m, ctx);
    // This list is shorter than the one above: mn_pwr, mn_windows, mn_dopt and mn_statout are not
    // checked after switching off.
    for (const char* n : {"mn_outs", "mn_vco", "mn_srtc", "mn_amass", "mn_auth", "mn_scfg"})
        EXPECT_FALSE(m[n].visible) << n;
    EXPECT_EQ(m["mn_gpscfg"].caption, "GPS...");
}

} // namespace
