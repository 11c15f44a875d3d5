// Date and time texts in the format-string language the settings files use
// ("yyyy-mm-dd", "HH:nn:ss"): y/yy/yyyy year, m/mm month (minutes when it
// follows an hour), d/dd day, h/hh hour, n/nn minute, s/ss second, z/zzz
// milliseconds; quoted text is copied; any other character is itself.
#pragma once

#include <string>

#include "common/timebase.h"

namespace platform {

std::string format_date_time(const std::string& format, const TDateRec& d, int milliseconds = 0);

// The local time zone's offset from UTC, seconds (east positive), at the given
// seconds since 2000.
long local_utc_offset(double seconds_since_2000);

} // namespace platform
