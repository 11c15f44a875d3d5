// A day of three channels for the fetch benchmark and the end-to-end runs.
#pragma once

#include "tests/mirva2/web/webkit.h"

// __.BHZ, __.BHN and __.BHE at 100 samples per second over the whole of
// 2008-08-03, in 10-s records, written into the archive time by time.
void write_day_archive(TArchiveFixture& a);
// The log archive of the log viewers' device mode, written by the archive
// writer over 2008-08-03, 04 and 05: message lines (holding & < > " ' and a
// line of nothing else), timing records, detections and calibrations.
void write_log_archive(TArchiveFixture& a);
