/*
 * Turns the text of an --at option into an AtAction, puts a list of them in time order and carries
 * one out on a simulator. Parsing checks each number's range before narrowing it, so applying an
 * action only has to pick the call for its kind. On bad input the parser returns nothing and
 * writes a message to the caller's string, which a successful parse leaves untouched.
 */
#include "tools/v610sim/atplan.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace v610sim {

namespace {

// A whole number within [lo, hi], decimal or 0x hex, nothing else around it.
bool whole(const std::string& s, long lo, long hi, long& out) {
    // Needs its own test: strtol converts nothing in an empty string, returns 0 and leaves end on
    // the terminator, so it would pass as zero.
    if (s.empty()) return false;
    // strtol sets errno on overflow but never clears it, so an older error would otherwise refuse
    // a good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Gives one part more than there are separators, empty ones included: "1,,5" gives three parts and
// an empty string gives one.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = s.find(sep, from);
        parts.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

} // namespace

std::optional<AtAction> parse_at_action(const std::string& text, std::string& error) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        error = "--at takes T:ACTION";
        return std::nullopt;
    }
    AtAction a;
    const std::string t = text.substr(0, colon), action = text.substr(colon + 1);
    char* end = nullptr;
    a.at = std::strtod(t.c_str(), &end);
    // "inf", "nan" and an overflowing 1e400 all get through strtod, so isfinite() has to stop
    // them.
    if (t.empty() || *end != '\0' || !std::isfinite(a.at) || a.at < 0) {
        error = "bad time in --at " + text;
        return std::nullopt;
    }
    long v = 0;
    if (action.rfind("clock=", 0) == 0) {
        if (!whole(action.substr(6), 0, 255, v)) {
            error = "bad clock quality in --at " + text;
            return std::nullopt;
        }
        a.kind = AtAction::Kind::clock;
        a.quality = uint8_t(v);
        return a;
    }
    if (action == "cal-abort") {
        a.kind = AtAction::Kind::cal_abort;
        return a;
    }
    if (action.rfind("cal=", 0) == 0) {
        a.kind = AtAction::Kind::cal;
        // Only trailing fields can be left out: "cal=" and "cal=1,,5" contain an empty part, which
        // whole() refuses.
        const std::vector<std::string> f = split(action.substr(4), ',');
        if (f.size() > 7) {
            error = "too many calibration fields in --at " + text;
            return std::nullopt;
        }
        struct Field {
            const char* name;
            long lo, hi;
        };
        // Same order as the switch below; each range is that of the type the value is cast to
        // there.
        const Field fields[6] = {{"waveform", 0, 0xFFFF}, {"amplitude", -32768, 32767},
                                 {"duration", 0, 0xFFFF}, {"channels", 0, 0xFFFF},
                                 {"monitor", 0, 0xFFFF},  {"period", 0, 0xFFFF}};
        for (size_t i = 0; i < f.size() && i < 6; ++i) {
            if (!whole(f[i], fields[i].lo, fields[i].hi, v)) {
                error = std::string("bad calibration ") + fields[i].name + " in --at " + text;
                return std::nullopt;
            }
            switch (i) {
            case 0:
                a.cal.waveform = uint16_t(v);
                break;
            case 1:
                a.cal.amplitude = int16_t(v);
                break;
            case 2:
                a.cal.duration = uint16_t(v);
                break;
            case 3:
                a.cal.channels = uint16_t(v);
                break;
            case 4:
                a.cal.monitor = uint16_t(v);
                break;
            default:
                a.cal.period = uint16_t(v);
                break;
            }
        }
        if (f.size() == 7) {
            if (f[6].empty() || f[6].size() > 12) {
                error = "the calibration coupling takes 1 to 12 characters in --at " + text;
                return std::nullopt;
            }
            a.cal.coupling = f[6];
        }
        return a;
    }
    error = "unknown action in --at " + text;
    return std::nullopt;
}

void apply_at_action(Simulator& sim, const AtAction& a) {
    switch (a.kind) {
    case AtAction::Kind::clock:
        sim.set_clock_quality(a.quality);
        break;
    case AtAction::Kind::cal:
        sim.calibration_start(a.cal);
        break;
    case AtAction::Kind::cal_abort:
        sim.calibration_abort();
        break;
    }
}

std::vector<AtAction> sorted_plan(std::vector<AtAction> plan) {
    // A valid ordering needs times that are not NaN, which parse_at_action() ensures.
    std::stable_sort(plan.begin(), plan.end(),
                     [](const AtAction& x, const AtAction& y) { return x.at < y.at; });
    return plan;
}

} // namespace v610sim
