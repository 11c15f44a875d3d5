/*
 * Builds date text by walking a format string one run of equal letters at a time, and finds the
 * local zone's offset from UTC at a given moment. Letters match without regard to case, and a flag
 * carried from run to run decides whether "m" means month or minute.
 */
#include "platform/datefmt.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace platform {

namespace {

std::string num(int v, int width) {
    char b[16];
    std::snprintf(b, sizeof b, "%0*d", width, v);
    return b;
}

} // namespace

std::string format_date_time(const std::string& f, const TDateRec& d, int ms) {
    std::string out;
    bool after_hour = false;
    size_t i = 0;
    while (i < f.size()) {
        char c = f[i];
        char lc = char(std::tolower(static_cast<unsigned char>(c)));
        if (c == '"' || c == '\'') {
            size_t close = f.find(c, i + 1);
            // An unclosed quote makes the rest of the format literal; i then passes the end and
            // the loop stops.
            if (close == std::string::npos) close = f.size();
            out += f.substr(i + 1, close - i - 1);
            i = close + 1;
            continue;
        }
        size_t run = 1;
        while (i + run < f.size() && std::tolower(static_cast<unsigned char>(f[i + run])) == lc)
            ++run;
        switch (lc) {
        case 'y':
            out += run <= 2 ? num(d.year % 100, 2) : num(d.year, 4);
            break;
        case 'm':
            // In "hh:mm mm" the colon leaves the flag set, so the first "mm" gives minutes and
            // clears it, and the second gives the month.
            if (after_hour)
                out += num(d.minute, run >= 2 ? 2 : 1);
            else
                out += num(d.month, run >= 2 ? 2 : 1);
            after_hour = false;
            break;
        case 'd':
            out += num(d.day, run >= 2 ? 2 : 1);
            break;
        case 'h':
            out += num(d.hour, run >= 2 ? 2 : 1);
            after_hour = true;
            i += run;
            continue;
        case 'n':
            out += num(d.minute, run >= 2 ? 2 : 1);
            break;
        case 's':
            out += num(d.second, run >= 2 ? 2 : 1);
            break;
        case 'z':
            out += num(ms, run >= 3 ? 3 : 1);
            break;
        default:
            out += f.substr(i, run);
            i += run;
            continue; // separators keep an hour pending for "hh:mm"
        }
        if (lc != 'm') after_hour = false;
        i += run;
    }
    return out;
}

long local_utc_offset(double seconds_since_2000) {
    time_t t = time_t(seconds_since_2000 + double(kUnixTo2000));
    tm local{};
    localtime_r(&t, &local);
    // The offset is the one in force at that moment, summer time included.
    return local.tm_gmtoff;
}

} // namespace platform
