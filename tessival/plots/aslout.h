// ASL output: a plot's traces as text files of integer samples, each with a
// one-line header naming the station, stream, start time, rate, count and the
// sensor's specification. Here are the texts, names and sample positions;
// the plot window reads the samples and writes the files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tessival/data/config.h"
#include "tessival/data/selection.h"
#include "tessival/plots/plotshell.h"

namespace tess {

// The specification a stream without one in the library's list gets.
inline constexpr const char* kAslDefaultSensitivity = "1.265E8";
inline constexpr const char* kAslDefaultPeriod = "50";
inline constexpr const char* kAslDefaultTransfer = "GSNVBB1";

struct TAslTime {
    std::string text;         // "10 64 12 00 01 00.250"
    std::string default_name; // "03051200": month, day, hour, minute
};
// `seconds` since 2000-01-01.
TAslTime format_asl_time(double seconds);

// "00-BHZ", or "BHZ" without a location.
std::string asl_stream_text(const std::string& location, const std::string& channel);

struct TAslNames {
    std::string data, header; // header: only used when the header is omitted
};
// The chosen path's file name is cut at its first "."; empty names when
// nothing remains. Network (up to its first blank, at most 2 characters),
// station (at most 5) and stream keep only letters, digits, "_" and "-", so
// a record's codes cannot lead the file elsewhere.
TAslNames asl_file_names(const std::string& chosen, const std::string& network,
                         const std::string& station, const std::string& stream);

struct TAslHeader {
    std::string station; // as stored, padded or cut to 5
    std::string stream;
    double start = 0; // seconds since 2000
    double rate = 0;
    int64_t count = 0;
    std::string sensitivity = kAslDefaultSensitivity, period = kAslDefaultPeriod,
                transfer = kAslDefaultTransfer;
    std::string filter; // the plot's filter name, empty without one
};
std::string asl_header_line(const TAslHeader& h);

// Lines of "value " shorter than 80 characters.
class TAslLines {
  public:
    void add(double value); // rounded, halves to even
    // The lines so far, the last one included; CR LF after each.
    std::string text() const;

  private:
    std::vector<std::string> done_;
    std::string line_;
};

// A gap mark of the trace: its time and the running sum of the gap amounts
// up to it (seconds).
struct TAslGap {
    double time = 0, running_sum = 0;
};
struct TAslCorrection {
    double seconds = 0;       // subtracted from the header's start time
    bool spans_a_gap = false; // the view's end lies in a segment of another sum
};
TAslCorrection asl_gap_correction(const std::vector<TAslGap>& gaps, double trace_end,
                                  double view_start, double view_end);

struct TAslSpan {
    int64_t first = 0;   // the sample reading starts at
    int64_t dropped = 0; // read and dropped to settle the filters
    int64_t zeros = 0;   // leading zeros before the trace starts
    int64_t count = 0;   // samples written
    double start = 0;    // the header's start time
};
// `settle` is the larger of the filters' settling samples (after division
// by their up-sampling factors); `filtered` whether any filter is applied.
TAslSpan asl_span(double view_start, double view_end, double trace_start, double rate,
                  double correction, int64_t settle, bool filtered);

// The whole output of a plot: one data file per trace over the plot's view
// and through its filters, the header line in it or, with the header
// omitted, in a header file beside it. `chosen` is the save dialog's path;
// `overwrite` is asked (with that path) when the first trace's data file
// exists, and false ends the output. Streams without a specification get
// the defaults and are named in the last line logged. A file that cannot be
// created or written is logged as "Could not Create " and its name.
void write_asl_output(const TPlotShell& shell, TDataSelection& sel, const std::string& chosen,
                      const std::vector<TAslSpec>& specs,
                      const std::function<bool(const std::string&)>& overwrite);

} // namespace tess
