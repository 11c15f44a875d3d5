// Where the programs keep their files. The program directory holds
// stations.ini, auth.ini, the fir file and the station directories: the one
// given with -WD=, else $V610_HOME, else $XDG_DATA_HOME/v610
// (~/.local/share/v610). All programs use the same default.
#pragma once

#include <string>

namespace platform {

// The program directory for a -WD= value (empty when not given); created on
// first use. Ends without "/".
std::string program_dir(const std::string& wd_switch = "");

// $XDG_CONFIG_HOME/v610 and $XDG_CACHE_HOME/v610 (help pages go there).
std::string config_dir();
std::string cache_dir();

// Creates a directory and its parents (mode 0755, or `mode`); true when it exists afterwards.
bool make_dirs(const std::string& path, unsigned mode = 0755);

// Joins with "/" (no doubled separators); an absolute `name` is returned unchanged.
std::string join_path(const std::string& dir, const std::string& name);

bool file_exists(const std::string& path);
bool dir_exists(const std::string& path);

} // namespace platform
