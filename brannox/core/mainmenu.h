// The main window's menu as data: every item with its caption and parent, and
// the rules that show, hide, enable and re-caption items as a connection goes
// on (registration, the records read at start-up, the first complete status,
// the port, the model and the program's modes). The window only mirrors a
// TMenuState onto its actions, so the rules are checked without a window.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "brannox/status/model/hardsoft.h" // the feature flags

struct TMenuItemDef {
    const char* name;
    const char* caption;
    const char* parent; // "" for the menu bar
    bool always;        // never hidden
    bool checkable;
};

// Every item of the main menu in display order.
const std::vector<TMenuItemDef>& main_menu_items();

struct TMenuItemState {
    bool visible = false;
    bool enabled = true;
    bool checked = false;
    std::string caption;
};

using TMenuState = std::map<std::string, TMenuItemState>;

// What the rules depend on. The fixed values are the reply to command 28.
struct TMenuContext {
    bool special = false;   // special-functions port
    bool broadcast = false; // IP broadcast link
    bool newer_model = false;
    bool expert_mode = false;
    bool builder_mode = false;
    bool factory_mode = false;
    bool remote_debug_allowed = false;
    bool eeprom_test_allowed = false;
    bool serial_link = false;
    uint16_t fixed_flags = 0;    // fixed values bytes 26-27
    uint16_t aux_board_word = 0; // fixed values bytes 20-21
    uint16_t system_version = 0; // fixed values bytes 28-29
};

// Before any registration: only the Help menu, "Status Interval..." and the
// top-level menus show; the mode items are checked from the context.
TMenuState initial_menu_state(const TMenuContext& c);

// A connection ended: every item the dispatcher shows after registration is
// hidden again and the record-dependent items are disabled.
void reset_unregistered_menus(TMenuState& m);

// The per-record rules, applied when each reply arrives.
void menus_on_interfaces(TMenuState& m, const TMenuContext& c);        // 22
void menus_on_fixed_values(TMenuState& m, const TMenuContext& c);      // 28
void menus_on_memory_info(TMenuState& m);                              // 67
void menus_on_manufacturer_area(TMenuState& m, const TMenuContext& c); // 30
void menus_on_global_programming(TMenuState& m);                       // 27
void menus_on_operating_limits(TMenuState& m);                         // 45
void menus_on_sensor_control(TMenuState& m, const TMenuContext& c);    // 47
void menus_on_data_ports(TMenuState& m);                               // 24
void menus_on_gps_id(TMenuState& m);                                   // 40
// The first complete status reply of a connection.
void menus_on_first_status(TMenuState& m, const TMenuContext& c);
// Every general status: "Fault Code..." on the newer model while the fault
// byte is not 0; "Status Outputs..." in expert mode while the global
// programming generates status inputs (hidden while it does not, or on the
// special-functions port).
void menus_on_general_status(TMenuState& m, const TMenuContext& c, bool status_inputs_generated,
                             uint8_t fault_byte);
// Record-dependent configuration items show only while enabled and on the
// configuration port.
void update_config_menus(TMenuState& m, const TMenuContext& c);

// The whole start-up of a connection as the engine runs it: the replies
// that the start-up reads bring on this port, then the first complete status.
void apply_startup_menus(TMenuState& m, const TMenuContext& c);

// The "Expert Mode" item changed the mode.
void apply_expert_mode(TMenuState& m, const TMenuContext& c);

// The names of the visible items that are not always shown.
std::set<std::string> visible_connection_items(const TMenuState& m);
