// Decoding of miniSEED data records (Steim 1, 2 and 3) into the current
// trace, and the reading of the selected hours of a stream into a trace.
#pragma once

#include <cstdint>
#include <string>

#include "data/steim.h"
#include "data/tessglobals.h"
#include "data/utils.h"

namespace tess {

// --- Record decoding. ---

// Rate (samples per second) and start time (seconds since 2000) of a record.
void record_rate_and_start(const uint8_t* record, double& rate, double& start);
// Rate as an integer: 0 without a rate, minus the rounded seconds per sample
// below 0.99 Hz, else the rounded samples per second.
int32_t get_rate_code(const uint8_t* record);

// Appends a mark to the current trace.
TTraceMark& add_trace_mark(TViewerGlobals& g, TMarkKind kind, double time);

// Decodes the record in g.record (g.record_length bytes) into the current
// trace of g.selection.
void decode_record(TViewerGlobals& g);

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
