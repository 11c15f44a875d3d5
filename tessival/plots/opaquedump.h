// The text lines of the opaque blockettes of one record, as the opaque
// blockette window lists them and saves them to an opaque text file: fixed
// columns (record time, stream, record number, length, word order, flags,
// header-field count), the header fields, then the opaque data in hex,
// continued on indented lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tess {

// The list's heading.
inline constexpr const char* kOpaqueListHeader =
    "Record Time         Stream Record # Lth En Fl Hc Headers and Data";

// Appends the lines of every opaque blockette of `record` (`size` bytes, the
// current record length) to `lines`. The walk starts at offset 56 and goes
// only forward inside the record; fields and data are read only inside their
// blockette.
void add_opaque_record_lines(const uint8_t* record, size_t size, std::vector<std::string>& lines);

} // namespace tess
