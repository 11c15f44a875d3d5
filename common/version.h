// The programs' version text, from the version numbers the build gives them.
#pragma once

#include <string>

// The version label's text: major "." minor release " Build " build from the
// version numbers the build gives the program (1.22.6.982 reads "1.226 Build
// 982"); a program built without version numbers keeps `label_text`.
std::string load_version_info(const std::string& label_text);

// The formatting rule above, for given numbers.
std::string version_text(unsigned major, unsigned minor, unsigned release, unsigned build);
