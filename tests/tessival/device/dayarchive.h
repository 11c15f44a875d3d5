// A day of three channels for the fetch benchmark and the end-to-end runs.
#pragma once

#include "tests/mirva2/web/webkit.h"

// __.BHZ, __.BHN and __.BHE at 100 samples per second over the whole of
// 2008-08-03, in 10-s records, written into the archive time by time.
void write_day_archive(TArchiveFixture& a);
