#include "tessival/plots/aslout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tessival/data/utils.h"

namespace tess {

namespace {

bool leap(int year) {
    return year % 4 == 0; // as the files have always counted
}

int day_of_year(int year, int month, int day) {
    static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    return before[month - 1] + day + (month > 2 && leap(year) ? 1 : 0);
}

std::string two(int v) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

// Up to the first blank, at most `limit` characters, only those a file
// name may carry.
std::string name_part(const std::string& s, size_t limit) {
    std::string out;
    for (char c : s) {
        if (c == ' ' || out.size() >= limit) break;
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (ok) out += c;
    }
    return out;
}

} // namespace

TAslTime format_asl_time(double seconds) {
    int us = 0;
    const TSystemTime t = seconds_to_fields(seconds, us);
    char ms[32];
    std::snprintf(ms, sizeof ms, "%5.3f", us / 1000.0);
    std::string millis = ms;
    if (millis.size() < 6) millis.insert(0, 6 - millis.size(), '0');
    TAslTime out;
    out.text = two(t.year - 2000) + " " + std::to_string(day_of_year(t.year, t.month, t.day)) +
               " " + two(t.hour) + " " + two(t.minute) + " " + two(t.second) + " " + millis;
    out.default_name = two(t.month) + two(t.day) + two(t.hour) + two(t.minute);
    return out;
}

std::string asl_stream_text(const std::string& location, const std::string& channel) {
    return location.empty() ? channel : location + "-" + channel;
}

TAslNames asl_file_names(const std::string& chosen, const std::string& network,
                         const std::string& station, const std::string& stream) {
    const size_t slash = chosen.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : chosen.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? chosen : chosen.substr(slash + 1);
    base = base.substr(0, base.find('.'));
    if (base.empty()) return {};
    const std::string prefix =
        folder + name_part(network, 2) + "_" + name_part(station, 5) + "_" + base;
    const std::string s = name_part(stream, 64);
    return {prefix + "." + s, prefix + ".HDR." + s};
}

std::string asl_header_line(const TAslHeader& h) {
    std::string station = h.station.substr(0, 5);
    station.resize(5, ' ');
    char rate[32];
    std::snprintf(rate, sizeof rate, "%6.2f", h.rate);
    std::string line = station + " " + h.stream + " " + format_asl_time(h.start).text + " " + rate +
                       " " + std::to_string(h.count) + " " + h.sensitivity + " " + h.period + " " +
                       h.transfer;
    if (!h.filter.empty()) line += " " + h.filter;
    return line;
}

void TAslLines::add(double value) {
    // NaN or beyond the 64-bit range cannot be a sample the files hold.
    const double r = std::nearbyint(value);
    const std::string text =
        (std::isfinite(r) && std::fabs(r) < 9.2e18 ? std::to_string(int64_t(r)) : "0") + " ";
    if (line_.size() + text.size() >= 80) {
        done_.push_back(line_);
        line_.clear();
    }
    line_ += text;
}

std::string TAslLines::text() const {
    std::string out;
    for (const std::string& l : done_)
        out += l + "\r\n";
    return out + line_ + "\r\n";
}

TAslCorrection asl_gap_correction(const std::vector<TAslGap>& gaps, double trace_end,
                                  double view_start, double view_end) {
    TAslCorrection c;
    auto segment_end = [&](size_t i) { return i + 1 < gaps.size() ? gaps[i + 1].time : trace_end; };
    for (size_t i = 0; i < gaps.size(); ++i)
        if (gaps[i].time <= view_start && segment_end(i) > view_start) {
            c.seconds = gaps[i].running_sum;
            break;
        }
    // A view ending at or past the trace's end ends in the last segment,
    // not in the first one whose mark lies before it.
    for (size_t i = 0; i < gaps.size(); ++i)
        if (gaps[i].time <= view_end &&
            (segment_end(i) > view_end || (i + 1 == gaps.size() && view_end >= trace_end))) {
            c.spans_a_gap = gaps[i].running_sum != c.seconds;
            break;
        }
    return c;
}

TAslSpan asl_span(double view_start, double view_end, double trace_start, double rate,
                  double correction, int64_t settle, bool filtered) {
    TAslSpan s;
    int64_t w = int64_t(std::nearbyint((view_start - trace_start) * rate));
    s.start = double(w) / rate + trace_start - correction;
    s.count = int64_t(std::nearbyint((view_end - trace_start) * rate)) - w + 1;
    if (w < 0) {
        s.zeros = -w;
        w = 0;
    }
    int64_t m = 0;
    if (filtered) {
        m = settle;
        if (w < m) {
            m = w;
            w = 0;
        } else {
            w -= m;
        }
    }
    s.first = w;
    s.dropped = m;
    return s;
}

} // namespace tess
