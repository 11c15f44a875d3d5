// Brannox's start-up: the command-line switches that set the program's modes.
// Parsing is kept apart from the windows so every switch is checked headless.
#pragma once

#include <string>
#include <vector>

struct TStartupOptions {
    bool expert_mode = false;
    bool builder_mode = false;
    bool factory_mode = false;
    bool optimized_xml_allowed = false;
    bool auto_keepalive = false;
    bool remote_debug_allowed = false;
    bool eeprom_test_allowed = false;
    bool console_mode = false;
    bool template_mode = false;
    // -WD=: the program directory as typed (case kept, paths are case-sensitive
    // here); empty when not given.
    std::string working_dir_switch;
    std::string template_dir;                 // -C=
    std::string preset_manufacturer_password; // -MP=
    // The first argument upper-cased: the station the chooser preselects.
    std::string preselect;
    // Lines for the message list (the -MP= warning).
    std::vector<std::string> log_lines;
};

// Examines each argument once, in order; its upper-cased form is tested
// against the switches in a fixed order and the first match decides. Unknown
// arguments are ignored. `args` excludes the program name.
TStartupOptions parse_command_line(const std::vector<std::string>& args);

// The -MP= password overwritten wherever the arguments still hold it: the
// copies in `args` and the program's own argument strings (which the
// system's process list shows), once parse_command_line has read it.
void wipe_password_arguments(std::vector<std::string>& args, int argc, char** argv);
