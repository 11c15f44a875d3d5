/*
 * Turns the visible part of each trace into a text file of rounded samples with a header line. The
 * helpers work out names, times, gap correction and sample positions from plain values, and
 * write_asl_output joins them for one trace after another. For each it finds the specification,
 * derives the file names, takes the gap sums from the trace's marks, computes the span, and then
 * reads the samples through the filters into lines. Along the way it changes the selection's
 * traces: the marks' segment ends and the filter state are written back.
 */
#include "tessival/plots/aslout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "tessival/data/utils.h"
#include "tessival/plots/plotdraw.h"
#include "tessival/plots/plotread.h"

namespace tess {

namespace {

// Agrees with the calendar from 1901 to 2099, 2000 included.
bool leap(int year) {
    return year % 4 == 0; // as the files have always counted
}

// The month must be 1 to 12, as it indexes the table. 5 March 2010 is 59 + 5 = 64; in 2012 the
// leap day makes it 65.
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
        // The limit counts kept characters only, so "I.U" with a limit of 2 gives "IU". A leading
        // blank gives an empty part.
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
    // Pads to six characters: a us of 250 prints as "0.250" and becomes "00.250". From 10000 up
    // the text is already wide enough.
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

// "/out/run.v2.txt" with IU, ANMO and 00-BHZ gives "/out/IU_ANMO_run.00-BHZ" and
// "/out/IU_ANMO_run.HDR.00-BHZ". The folder and the base come from the chosen path unfiltered;
// only the codes pass through name_part.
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
    // A rate of 20 becomes " 20.00", which keeps the column's width for rates below 1000.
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
    // Converting a double outside the int64_t range is undefined, so the bound stays just below
    // 2^63, about 9.22e18.
    const std::string text =
        (std::isfinite(r) && std::fabs(r) < 9.2e18 ? std::to_string(int64_t(r)) : "0") + " ";
    // The text counts with its trailing blank. With "-1234 " at 6 characters, 13 values make 78; a
    // 14th would make 84 and starts a new line.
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
    // The unfinished line is added without being moved to done_, so more values can follow. With
    // no values the result is a single CR LF.
    return out + line_ + "\r\n";
}

// Expects the marks in time order; each one's segment runs up to, but not including, the next
// mark. With marks at 100 (sum 0.5) and 200 (sum 0.8), a trace end of 300 and a view from 150 to
// 250, the correction is 0.5 and the end lies in the 0.8 segment, so the view spans a gap. A view
// that starts before the first mark gets no correction.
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
    // Taken from the rounded sample position, not from view_start, so the header names the time of
    // a sample. It is computed before w is raised to 0 and thus covers the leading zeros too.
    s.start = double(w) / rate + trace_start - correction;
    // Both ends are included: at rate 20 a view from 10 to 11 seconds runs from sample 200 to 220,
    // which is 21 samples.
    s.count = int64_t(std::nearbyint((view_end - trace_start) * rate)) - w + 1;
    if (w < 0) {
        s.zeros = -w;
        w = 0;
    }
    int64_t m = 0;
    if (filtered) {
        // Reading starts early by the settling length: with w at 200 and settle at 100, first is
        // 100 and 100 samples are dropped. If fewer samples precede the view, all of them are
        // used, so first + dropped is the first sample written.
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

namespace {

// A filter's use on a trace: its up-sampling factor and the samples it
// needs to settle at the trace's rate; none without a design rate.
const TIirFilter* filter_use(const TIirFilter* f, double rate, int& up, int64_t& settle) {
    // Set before any return, so a caller that gets no filter still has neutral values to use.
    up = 1;
    settle = 0;
    if (!f) return nullptr;
    const double dr = design_rate(*f);
    // Written as negated comparisons so that NaN is turned down too.
    if (!(dr > 0) || !(rate > 0)) return nullptr;
    settle = filter_settling_samples(*f);
    // A design rate of 100 on a trace at 20 gives 5, and 400 settling samples become 80 of the
    // trace's own. The lower bound keeps the factor at 1 when the trace is much faster than the
    // design rate.
    up = int(std::clamp<double>(std::nearbyint(dr / rate), 1, 1000000));
    if (up > 1) settle /= up;
    return f;
}

// Writes text to a new file; false when it cannot be created or written.
bool write_text_file(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = text.empty() || std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered data may fail to reach the disk only at the close, so its result counts. fclose
    // stands first in the test so that it runs even after a failed write.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

} // namespace

void write_asl_output(const TPlotShell& shell, TDataSelection& sel, const std::string& chosen,
                      const std::vector<TAslSpec>& specs,
                      const std::function<bool(const std::string&)>& overwrite) {
    const TPlotState& p = sel.plot;
    const bool omit = p.options[kOptOmitHeader] != 0;
    std::string defaulted;
    bool first = true;
    for (auto& owned : sel.traces) {
        TTrace& t = *owned;
        // The row supplies the location and channel, without which there is neither a stream name
        // nor a specification.
        if (!t.row) continue;
        const std::string stream = asl_stream_text(t.row->location, t.row->channel);
        TAslHeader h;
        h.station = t.station;
        h.stream = stream;
        h.rate = t.sample_rate;
        const TAslSpec* channel_settings = nullptr;
        for (const TAslSpec& s : specs)
            if (s.channel == t.row->channel && s.location == t.row->location) {
                channel_settings = &s;
                break;
            }
        if (channel_settings) {
            h.sensitivity = channel_settings->sensitivity;
            h.period = channel_settings->period;
            h.transfer = channel_settings->transfer;
        } else if (defaulted.size() < 120) {
            defaulted += (defaulted.empty() ? "" : ", ") + stream;
        }
        const TAslNames names = asl_file_names(chosen, t.network, t.station, stream);
        // Emptiness depends on the chosen path alone, so no later trace could get a name either.
        if (names.data.empty()) return;
        // With no overwrite function set, an existing file ends the output just as a refusal does.
        if (first && std::filesystem::exists(names.data) && !(overwrite && overwrite(chosen)))
            return;
        first = false;

        // Gap segments: each gap mark's segment ends at the next one's time.
        std::vector<TAslGap> gaps;
        std::vector<TTraceMark*> marks;
        for (TTraceMark& m : t.marks) {
            // Only the unbroken run of gap marks at the front of the list is used.
            if (m.kind != TMarkKind::Gap) break;
            marks.push_back(&m);
            gaps.push_back({m.time, m.cumulative});
        }
        for (size_t i = 0; i < marks.size(); ++i)
            marks[i]->segment_end = i + 1 < marks.size() ? marks[i + 1]->time : t.end_time;
        const TAslCorrection c = asl_gap_correction(gaps, t.end_time, p.view_start, p.view_end);
        if (c.spans_a_gap)
            shell_log(shell, "WARNING: ASL file " +
                                 std::filesystem::path(names.data).filename().string() +
                                 " spans a gap - timing unreliable");
        if (c.seconds != 0)
            shell_log(shell, "applying " + format_axis_number(c.seconds * 1000) +
                                 "ms correction to ASL header for preceding time gaps");

        int fg = 1, ft = 1;
        int64_t sg = 0, st = 0;
        const TIirFilter* g = filter_use(p.global_filter, t.sample_rate, fg, sg);
        const TIirFilter* f = filter_use(t.trace_filter, t.sample_rate, ft, st);
        // One span serves both filters, so the longer settling length is taken.
        const TAslSpan span = asl_span(p.view_start, p.view_end, t.start_time, t.sample_rate,
                                       c.seconds, std::max(sg, st), g || f);
        h.start = span.start;
        h.count = span.count;
        if (p.global_filter) h.filter = p.global_filter->name;

        TSampleReader reader(shell, sel);
        reader.set_filters(g, fg, f, ft);
        t.filter_primed = 0;
        reader.start(span.first, t);
        double v = 0;
        uint8_t flags = 0;
        // These samples have to go through the reader, since it is reading them that brings the
        // filters to a settled state.
        for (int64_t k = 0; k < span.dropped; ++k)
            reader.next(v, flags, false);
        TAslLines lines;
        int64_t zeros = span.zeros;
        // Leading zeros are part of the count and do not advance the reader, so the trace's first
        // sample follows the last of them.
        for (int64_t k = 0; k < span.count; ++k) {
            if (zeros > 0) {
                --zeros;
                lines.add(0);
                continue;
            }
            reader.next(v, flags, false);
            // A sample with flags of 0 is written as 0 rather than left out, which keeps the later
            // values in place and the header's count true.
            lines.add(flags == 0 ? 0 : v);
        }
        const std::string header = asl_header_line(h) + "\r\n";
        const bool data_ok = write_text_file(names.data, (omit ? "" : header) + lines.text());
        if (!data_ok) shell_log(shell, "Could not Create " + names.data);
        // A failure is logged and the loop goes on, so one file that cannot be written does not
        // stop the remaining traces.
        if (omit && !write_text_file(names.header, header))
            shell_log(shell, "Could not Create " + names.header);
    }
    if (!defaulted.empty())
        shell_log(shell, "Default specifications used for channels " + defaulted);
}

} // namespace tess
