// The machine identifier that keys the stored authorization codes, and the
// program's version text.
#pragma once

#include <cstdint>
#include <string>

// The 32-bit machine identifier (the Windows programs' volume serial number),
// derived from the per-user secret; the fallback identifier when there is none.
uint32_t volume_serial_id();

// The version label's text: major "." minor release " Build " build from the
// program's version numbers (1.22.6.982 reads "1.226 Build 982"); a program
// built without version numbers keeps `label_text`.
std::string load_version_info(const std::string& label_text);

// The formatting rule above, for given numbers.
std::string version_text(unsigned major, unsigned minor, unsigned release, unsigned build);
