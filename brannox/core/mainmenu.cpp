/*
 * Keeps the main menu as a map from item name to state and changes it step by step as a connection
 * proceeds. The item table seeds the map and supplies the names that a reset hides again. Each
 * rule then edits the map in place for one kind of reply, and apply_startup_menus chains the rules
 * in order. For the record-dependent configuration items the enabled flag comes first: a rule sets
 * it, and update_config_menus works out visibility from that flag and the port.
 */
#include "brannox/core/mainmenu.h"

namespace {

// Can only reveal: with `on` false the item keeps its state, so a condition that no longer holds
// does not hide what an earlier rule showed. Hiding takes a direct write to `visible`.
void show(TMenuState& m, const char* name, bool on = true) {
    if (on) m[name].visible = true;
}

// Unlike show(), writes the flag both ways. The name must match the item table, because indexing
// the map silently adds an entry for an unknown name.
void enable(TMenuState& m, const char* name, bool on = true) {
    m[name].enabled = on;
}

bool older(const TMenuContext& c) {
    return !c.newer_model;
}

// Items that hold a record received from the datalogger: disabled until it arrives.
constexpr const char* kRecordItems[] = {"mn_phy",   "mn_lim",   "mn_sens", "mn_auth", "mn_gpscfg",
                                        "mn_flash", "mn_restr", "mn_annc", "mn_ep1",  "mn_ep2"};

} // namespace

// The status windows' items are checked while their window shows.
const std::vector<TMenuItemDef>& main_menu_items() {
    // Built once, on the first call, and shared by reference. A parent stands before its children,
    // as mn_restr does before mn_man. `name` is the key the rules use, and `always` both sets the
    // initial visibility and exempts the item from the reset.
    static const std::vector<TMenuItemDef> items = {
        {"mn_cmds", "&Commands", "", true, false},
        {"mn_start", "Start Sensor Calibration...", "mn_cmds", false, false},
        {"mn_stop", "Stop Sensor Calibration", "mn_cmds", false, false},
        {"mn_mass", "Sensor Control...", "mn_cmds", false, false},
        {"mn_vco", "&VCO Control...", "mn_cmds", false, false},
        {"mn_ping", "VNP Ping V610...", "mn_cmds", false, false},
        {"mn_rempll", "Remote PLL", "mn_cmds", false, false},
        {"mn_outs", "Opto Outputs...", "mn_cmds", false, false},
        {"mn_statout", "Status Outputs...", "mn_cmds", false, false},
        {"mn_user", "User Message...", "mn_cmds", false, false},
        {"mn_oper", "System and GPS Control...", "mn_cmds", false, false},
        {"mn_srtc", "Set RTC", "mn_cmds", false, false},
        {"mn_fc", "Fault Code...", "mn_cmds", false, false},
        {"mn_dopt", "CNP Options...", "mn_cmds", false, false},
        {"mn_install", "Installer Command", "mn_cmds", false, false},
        {"mn_cnp", "Controller Network...", "mn_cmds", false, false},
        {"mn_aux", "Auxiliary Processor...", "mn_cmds", false, false},
        {"mn_cpwr", "Crell Control...", "mn_cmds", false, false},
        {"mn_dialc", "DialOut Control", "mn_cmds", false, false},
        {"mn_info", "&Information", "", true, false},
        {"mn_hard", "Hardware && Software", "mn_info", false, false},
        {"mn_gpsid", "GPS ID", "mn_info", false, false},
        {"mn_route", "Routing Table", "mn_info", false, false},
        {"mn_dev", "CNP Devices", "mn_info", false, false},
        {"mn_gain", "Digitizer Calibration", "mn_info", false, false},
        {"mn_mem", "Memory", "mn_info", false, false},
        {"mn_umq", "User Message Queue", "mn_info", false, false},
        {"Status1", "&Status", "", true, false},
        {"mn_sint", "&Status Interval...", "Status1", true, false},
        {"mn_gen", "General Status", "Status1", false, true},
        {"mn_gps", "&GPS Status", "Status1", false, true},
        {"mn_sat", "GPS Satellites", "Status1", false, true},
        {"mn_lkst", "Data Ports", "Status1", false, true},
        {"mn_pstat", "Interface", "Status1", false, true},
        {"mn_boom", "Misc. Analog", "Status1", false, true},
        {"mn_pwr", "SMU Status", "Status1", false, true},
        {"mn_crell", "Crell and Dialer", "Status1", false, true},
        {"mn_pll", "PLL ", "Status1", false, true},
        {"mn_arp", "ARP", "Status1", false, true},
        {"mn_festat", "Front End Status", "Status1", false, true},
        {"mn_auxstat", "Aux A/D Status", "Status1", false, true},
        {"mn_epstat", "EnvProc Status", "Status1", false, true},
        {"mn_acpstat", "ACP Status", "Status1", false, true},
        {"mn_ssstat", "Serial Sensor", "Status1", false, true},
        {"mn_quick", "&QuickView", "Status1", false, true},
        {"mn_thread", "Threads", "Status1", false, true},
        {"mn_config", "Con&figuration", "", false, false},
        {"mn_log", "Data Ports...", "mn_config", false, false},
        {"mn_rec", "DP Token Editor...", "mn_config", false, false},
        {"mn_global", "Global Setup...", "mn_config", false, false},
        {"mn_phy", "Interfaces...", "mn_config", false, false},
        {"mn_lim", "Operational Limits...", "mn_config", false, false},
        {"mn_sens", "Sensor Control...", "mn_config", false, false},
        {"mn_auth", "Authorization Codes...", "mn_config", false, false},
        {"mn_gpscfg", "GPS...", "mn_config", false, false},
        {"mn_amass", "Automatic Recenter...", "mn_config", false, false},
        {"mn_windows", "Scheduling...", "mn_config", false, false},
        {"mn_clone", "Configuration Cloning...", "mn_config", false, false},
        {"mn_scfg", "Configuration Builder...", "mn_config", false, false},
        {"mn_flash", "Firmware Management...", "mn_config", false, false},
        {"mn_restr", "Restricted", "mn_config", false, false},
        {"mn_man", "Manufacturer Data...", "mn_restr", false, false},
        {"mn_rmem", "Read Memory...", "mn_restr", false, false},
        {"mn_pkt", "Packet Memory Debug", "mn_restr", false, false},
        {"mn_plldbg", "PLL Debug...", "mn_restr", false, false},
        {"mn_rdbg", "Remote Debug Terminal...", "mn_restr", false, false},
        {"mn_eet", "EEPROM Test", "mn_restr", false, false},
        {"mn_annc", "Announcements", "mn_config", false, false},
        {"mn_ep1", "EnvProc Serial 1", "mn_config", false, false},
        {"mn_ep2", "EnvProc Serial 2", "mn_config", false, false},
        {"mn_bar", "-", "mn_config", false, false},
        {"mn_allcfg", "Full Menu", "mn_config", false, true},
        {"mn_help", "&Help", "", true, false},
        {"mn_about", "&About", "mn_help", true, false},
        {"Overview1", "Help Contents", "mn_help", true, false},
        {"ConfigurationHelpContents1", "Configuration Help Contents", "mn_help", true, false},
        {"mn_retries", "Show Retries", "mn_help", true, true},
        {"mn_hints", "Show Hints", "mn_help", true, true},
        {"mn_cfgmode", "Configuration Builder Mode", "mn_help", true, true},
        {"mn_expertmode", "Expert Mode", "mn_help", true, true},
        {"mn_popupuser", "Pop-Up User Messages", "mn_help", true, true},
    };
    return items;
}

TMenuState initial_menu_state(const TMenuContext& c) {
    TMenuState m;
    for (const TMenuItemDef& d : main_menu_items()) {
        TMenuItemState s;
        s.visible = d.always;
        s.caption = d.caption;
        m[d.name] = s;
    }
    // Comes after the loop because a fresh TMenuItemState is enabled; run earlier, its disabling
    // of the record items would be overwritten.
    reset_unregistered_menus(m);
    m["mn_gpscfg"].caption = c.expert_mode ? "GPS and PLL..." : "GPS...";
    m["mn_expertmode"].checked = c.expert_mode;
    m["mn_cfgmode"].checked = c.builder_mode;
    m["mn_hints"].checked = true;
    return m;
}

// Captions and check marks survive the reset; the captions that depend on the model are set again
// by the next connection's rules.
void reset_unregistered_menus(TMenuState& m) {
    for (const TMenuItemDef& d : main_menu_items())
        if (!d.always) m[d.name].visible = false;
    for (const char* n : kRecordItems)
        m[n].enabled = false;
}

void menus_on_interfaces(TMenuState& m, const TMenuContext& c) {
    show(m, "mn_config");
    show(m, "mn_oper");
    m["mn_phy"].caption = c.newer_model ? "Communications..." : "Interfaces...";
    // Must precede update_config_menus, which shows mn_phy only if it is already enabled.
    enable(m, "mn_phy");
    update_config_menus(m, c);
}

void menus_on_fixed_values(TMenuState& m, const TMenuContext& c) {
    show(m, "mn_hard");
    // The newer model gets its memory item here; the older one gets it from menus_on_memory_info.
    show(m, "mn_mem", c.newer_model);
}

void menus_on_memory_info(TMenuState& m) {
    show(m, "mn_mem");
}

void menus_on_manufacturer_area(TMenuState& m, const TMenuContext& c) {
    show(m, "mn_man");
    enable(m, "mn_restr");
    enable(m, "mn_annc");
    show(m, "mn_gain", older(c));
    update_config_menus(m, c);
}

void menus_on_global_programming(TMenuState& m) {
    show(m, "mn_global");
}

// Sets only the flag; mn_lim appears at the next update_config_menus, which the caller has to run.
void menus_on_operating_limits(TMenuState& m) {
    enable(m, "mn_lim");
}

void menus_on_sensor_control(TMenuState& m, const TMenuContext& c) {
    enable(m, "mn_sens");
    if (!c.broadcast) show(m, "mn_scfg", c.builder_mode || c.expert_mode);
    update_config_menus(m, c);
}

void menus_on_data_ports(TMenuState& m) {
    show(m, "mn_log");
}

void menus_on_gps_id(TMenuState& m) {
    show(m, "mn_gpsid");
}

// Adds to what earlier replies showed: items common to both ports first, then the port's own set.
// The closing update_config_menus has to stay last, since it can hide again what was shown here.
void menus_on_first_status(TMenuState& m, const TMenuContext& c) {
    const bool old = older(c);
    // On the older model 384 does not reveal the queue and 385 does; the newer model has it at any
    // version.
    show(m, "mn_umq", c.newer_model || c.system_version > 384);
    for (const char* n : {"mn_arp", "mn_pll", "mn_boom", "mn_sat", "mn_gps", "mn_ping", "mn_gen",
                          "mn_rmem", "mn_user", "mn_crell"})
        show(m, n);
    show(m, "mn_route", old);
    show(m, "mn_dev", old);
    show(m, "mn_pstat", old);
    m["mn_ping"].caption = c.newer_model ? "VNP Ping V615..." : "VNP Ping V610...";
    m["mn_crell"].caption = c.newer_model ? "Recording and Comm." : "Crell and Dialer";
    show(m, "mn_auxstat", (c.fixed_flags & kFeatureAuxAd) && c.aux_board_word == 32);
    show(m, "mn_ssstat", (c.fixed_flags & kFeatureSerialSensor) != 0);
    // This item and the next need factory mode besides their feature flag, whereas the serial
    // sensor item needs the flag alone.
    show(m, "mn_epstat", (c.fixed_flags & kFeatureEnvProc) && c.factory_mode);
    show(m, "mn_acpstat", (c.fixed_flags & kFeatureAcp) && c.factory_mode);
    show(m, "mn_festat", c.newer_model);
    show(m, "mn_pwr", c.expert_mode && old);
    show(m, "mn_dopt", c.expert_mode && old);
    if (c.special) {
        show(m, "mn_cnp", old);
        show(m, "mn_oper");
        show(m, "mn_ep1");
        show(m, "mn_ep2");
        // Shown as the parent of mn_ep1 and mn_ep2; the closing update hides mn_lim, mn_sens and
        // similar items on this port.
        show(m, "mn_config");
    } else {
        for (const char* n : {"mn_lkst", "mn_start", "mn_stop", "mn_mass", "mn_log", "mn_config",
                              "mn_rec", "mn_quick"})
            show(m, n);
        show(m, "mn_thread", old);
        if (c.expert_mode) {
            show(m, "mn_outs");
            show(m, "mn_auth");
            // Showing is not enough: without the flag, the closing update would hide mn_auth
            // again.
            enable(m, "mn_auth");
            show(m, "mn_vco");
            show(m, "mn_windows", old);
            show(m, "mn_srtc");
            show(m, "mn_eet", old && c.eeprom_test_allowed);
        }
        show(m, "mn_clone");
        show(m, "mn_gpscfg");
        enable(m, "mn_gpscfg");
        show(m, "mn_oper");
        show(m, "mn_cpwr", old);
        show(m, "mn_dialc", old);
        show(m, "mn_amass");
        show(m, "mn_flash");
        // Clears the flag on the newer model, so the closing update hides the mn_flash just shown.
        enable(m, "mn_flash", old);
        show(m, "mn_bar");
    }
    show(m, "mn_pkt", c.factory_mode && old);
    show(m, "mn_rdbg", c.remote_debug_allowed && c.newer_model && c.system_version > 91);
    show(m, "mn_install", c.serial_link);
    enable(m, "mn_rec");
    update_config_menus(m, c);
}

void menus_on_general_status(TMenuState& m, const TMenuContext& c, bool status_inputs_generated,
                             uint8_t fault_byte) {
    // Follows the byte both ways on the newer model, so 0 hides the item again after a fault; on
    // the older model the item is left untouched.
    if (c.newer_model) m["mn_fc"].visible = fault_byte != 0;
    // With inputs generated on the configuration port but expert mode off, neither branch applies
    // and the item keeps its present state.
    if (!status_inputs_generated || c.special)
        m["mn_statout"].visible = false;
    else if (c.expert_mode)
        m["mn_statout"].visible = true;
}

void update_config_menus(TMenuState& m, const TMenuContext& c) {
    const bool cfg_port = !c.special;
    // Assigns instead of only revealing, so it can be repeated after any change of the flags. With
    // mn_lim alone enabled on the configuration port, mn_lim shows and the other five are hidden.
    for (const char* n : {"mn_lim", "mn_sens", "mn_auth", "mn_gpscfg", "mn_restr", "mn_annc"})
        m[n].visible = m[n].enabled && cfg_port;
    m["mn_phy"].visible = m["mn_phy"].enabled && (cfg_port || c.broadcast);
    m["mn_flash"].visible = m["mn_flash"].enabled && cfg_port && !c.newer_model;
}

// Port and link choose the path. The configuration port without broadcast runs the full sequence;
// with broadcast it stops after the interfaces, having shown mn_config, mn_oper and mn_phy. The
// special-functions port goes from the fixed values straight to the first status, and with
// broadcast it adds nothing.
void apply_startup_menus(TMenuState& m, const TMenuContext& c) {
    const bool cfg_port = !c.special;
    // Registration reads the interfaces (configuration port) and, unless
    // broadcasting, the fixed values; their replies start the start-up reads.
    if (cfg_port) menus_on_interfaces(m, c);
    if (!c.broadcast) menus_on_fixed_values(m, c);
    if (cfg_port && !c.broadcast) {
        menus_on_operating_limits(m);
        // Needed because the limits rule leaves visibility alone.
        update_config_menus(m, c);
        if (!c.newer_model) menus_on_memory_info(m);
        menus_on_manufacturer_area(m, c);
    }
    if (c.broadcast) return; // no start-up reads and no status polling
    if (cfg_port) {
        menus_on_global_programming(m);
        menus_on_sensor_control(m, c);
        menus_on_data_ports(m);
        menus_on_gps_id(m);
    }
    menus_on_first_status(m, c);
}

void apply_expert_mode(TMenuState& m, const TMenuContext& c) {
    const bool ex = c.expert_mode;
    m["mn_expertmode"].checked = ex;
    // Builder mode alone keeps mn_scfg visible when expert mode goes off.
    m["mn_scfg"].visible = ex || c.builder_mode;
    m["mn_gpscfg"].caption = ex ? "GPS and PLL..." : "GPS...";
    m["mn_allcfg"].visible = false;
    if (ex && older(c))
        for (const char* n : {"mn_pwr", "mn_windows", "mn_dopt", "mn_statout"})
            m[n].visible = true;
    for (const char* n : {"mn_outs", "mn_vco", "mn_srtc", "mn_amass", "mn_auth"})
        m[n].visible = ex;
    // Keeps the flag in step with the visibility; otherwise the next update_config_menus, which
    // derives one from the other, would undo the change.
    m["mn_auth"].enabled = ex;
}

std::set<std::string> visible_connection_items(const TMenuState& m) {
    std::set<std::string> out;
    for (const TMenuItemDef& d : main_menu_items()) {
        // Looks names up without adding them, so one absent from the state is left out. The
        // resulting set is sorted by name, not in menu order.
        auto it = m.find(d.name);
        if (!d.always && it != m.end() && it->second.visible) out.insert(d.name);
    }
    return out;
}
