/*
 * Turns the argument list into mode flags and texts, then blanks the password in the arguments.
 * Switches are recognised on an upper-cased copy, while their values come from the argument as
 * typed. The wipe must follow the parsing, which reads the password from the same strings.
 */
#include "brannox/core/startup.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/textutil.h"

namespace {

using textutil::upper;

// Characters first..first+count-1 (1-based, as the switch table counts them).
std::string chars_from(const std::string& s, size_t first, size_t count) {
    // A bare "-C=" has 3 characters and first is 4, so the value is empty; without this test a
    // still shorter text would make substr throw.
    if (s.size() < first) return {};
    return s.substr(first - 1, count);
}

} // namespace

TStartupOptions parse_command_line(const std::vector<std::string>& args) {
    TStartupOptions o;
    if (!args.empty()) o.preselect = upper(args.front());
    for (const std::string& arg : args) {
        const std::string u = upper(arg);
        if (u == "-X") {
            o.builder_mode = o.expert_mode = true;
        } else if (u == "-A") {
            o.auto_keepalive = true;
        } else if (u == "-M") {
            o.factory_mode = o.expert_mode = o.builder_mode = o.optimized_xml_allowed = true;
        } else if (u == "-RDT") {
            o.remote_debug_allowed = true;
        } else if (u == "-EET") {
            o.eeprom_test_allowed = true;
        } else if (u.compare(0, 4, "-WD=") == 0) {
            o.working_dir_switch = chars_from(arg, 5, 200);
        } else if (u.compare(0, 4, "-MP=") == 0) {
            o.preset_manufacturer_password = chars_from(arg, 5, 200);
            // The password itself is never logged.
            o.log_lines.push_back(
                "Warning: a password given on the command line can be read by other local users");
        } else if (u.compare(0, 2, "-C") == 0) {
            // "-C" alone gives console mode only; a non-empty directory after "-C=" adds the
            // expert, builder and template modes.
            o.console_mode = true;
            if (u.compare(0, 3, "-C=") == 0) {
                o.template_dir = chars_from(arg, 4, 250);
                if (!o.template_dir.empty())
                    o.expert_mode = o.builder_mode = o.template_mode = true;
            }
        }
    }
    return o;
}

void wipe_password_arguments(std::vector<std::string>& args, int argc, char** argv) {
    auto is_password = [](const char* a) { return upper(std::string(a).substr(0, 4)) == "-MP="; };
    for (std::string& a : args)
        if (is_password(a.c_str())) {
            // Overwritten before clear(), which only resets the length and would leave the
            // characters in memory.
            std::fill(a.begin(), a.end(), '\0');
            a.clear();
        }
    for (int i = 1; i < argc; ++i)
        if (argv[i] && is_password(argv[i])) std::memset(argv[i] + 4, 0, std::strlen(argv[i] + 4));
}
