// The programs' version text, from the version numbers the build gives them.
#pragma once

#include <string>

// The version label's text: major "." minor release " Build " build from the
// version numbers the build gives the program (1.22.6.982 reads "1.226 Build
// 982"); a program built without version numbers keeps `label_text`.
std::string load_version_info(const std::string& label_text);

// The formatting rule above, for given numbers.
std::string version_text(unsigned major, unsigned minor, unsigned release, unsigned build);

// The about box's form: major "." minor "." release " Build " build (1.2.3.4
// reads "1.2.3 Build 4"); without version numbers, `label_text`.
std::string dotted_version_text(unsigned major, unsigned minor, unsigned release, unsigned build);
std::string load_dotted_version_info(const std::string& label_text);
