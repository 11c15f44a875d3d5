// The log viewers' lines: message-log text and the timing, calibration and
// event-detection blockettes of miniSEED records, each turned into one list
// line of fixed columns. Records come from DataSets (whole records, blockette
// chain walked) or from a station library's log files (one blockette at 56).
// Every field is read inside the record handed in, so a damaged record gives
// fewer lines, never a read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tessival/data/listcache.h"

namespace tess {

enum class TLogKind { messages, timing, calibrations, events };

// The record sizes of the library's log files (MSGLOG/TIMLOG, CALLOG/DETLOG).
constexpr size_t kLogRecordSize = 256;
constexpr size_t kEventLogRecordSize = 128;
// Where a library log record's text or blockette starts.
constexpr size_t kLogPayloadOffset = 56;

size_t log_record_size(TLogKind kind);

// Trailing blanks and NUL characters removed.
std::string trim_trailing_blanks(std::string_view text);

// A DataSet message record: one line per non-empty CR-ended piece of its text,
// each after the record's start time.
void add_message_record_lines(TListCache& c, const uint8_t* record, size_t size);
// A library message record: its start time and text up to the first CR.
void add_library_message_line(TListCache& c, const uint8_t* record, size_t size);

// The blockette formatters: `blockette` points at the blockette's type, `room`
// is what of the record lies from there on. A blockette that does not fit
// gives no line.
void format_timing_line(TListCache& c, const uint8_t* blockette, size_t room);
// `record` gives the stream (location at 13, channel at 15).
void format_calibration_line(TListCache& c, const uint8_t* blockette, size_t room,
                             const uint8_t* record);
// Read as a 201 when `as_201`, otherwise as a 200.
void format_event_line(TListCache& c, const uint8_t* blockette, size_t room, const uint8_t* record,
                       bool as_201);

// The blockette walk of a DataSet record for a timing, calibration or event
// viewer.
void scan_record_blockettes(TListCache& c, TLogKind kind, const uint8_t* record, size_t size);
// One library log record of the kind (of log_record_size bytes or fewer).
void add_library_record_lines(TListCache& c, TLogKind kind, const uint8_t* record, size_t size);

} // namespace tess
