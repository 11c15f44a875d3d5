// The viewer's side of record decoding (the current trace, the log, the
// event loop and the memory watch), and the reading of the selected hours of
// a stream into a trace.
#pragma once

#include <cstdint>
#include <string>

#include "tessival/data/decode.h"
#include "tessival/data/selection.h"
#include "tessival/data/steim.h"
#include "tessival/data/utils.h"
#include "tessival/data/viewhooks.h"

namespace tess {

struct TViewerGlobals;

// --- Record decoding. ---

// Appends a mark to the current trace.
TTraceMark& add_trace_mark(TViewerGlobals& g, TMarkKind kind, double time);

// Decodes the record at `record` (g.record_length bytes, read where it lies)
// into the current trace of g.selection and logs what the decoder found, in
// its order. The event loop gets its turn before the record and when the
// trace grew, unless a device is read; a changed rate or short memory sets
// the abort flag.
void decode_and_log(TViewerGlobals& g, const uint8_t* record);
// The same for the record in g.record.
void decode_and_log(TViewerGlobals& g);

// --- Reading into traces. ---

// Starts the decoder afresh for the selection's current trace.
void reset_decoder(TViewerGlobals& g);
// Stages one sample word of the current trace.
void stage_sample(TViewerGlobals& g, uint32_t word);
// Closes the current trace.
void finish_trace(TViewerGlobals& g);
// The memory watch: writes the status panel's text and tells the caller to
// stop (true) when almost no memory is left.
bool check_memory(TViewerGlobals& g);
// The memory watch, run only when its time slice has run out.
bool watch_memory(TViewerGlobals& g);
// The system's memory status.
TMemoryStatus system_memory_status();

// Reads the selection's current trace from the active source.
void read_waveform_data(TViewerGlobals& g);

// Station-library names of an hour: folder "Dyymmdd", continuous file
// "C" + month, day, hour digits + "00" + suffix.
void day_file_names(const TCalendarFields& hour, const std::string& suffix, std::string& folder,
                    std::string& file);

} // namespace tess
