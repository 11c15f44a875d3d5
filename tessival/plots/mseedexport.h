// The miniSEED export: the file's name made from the naming template and
// the traces chosen, and the file itself, written record by record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fd.h"
#include "tessival/data/utils.h"

namespace tess {

// What the name needs of one trace of the chain.
struct TExportTrace {
    std::string location, channel; // the row's
    std::string station, network;  // of the trace's DataSet entry
    bool has_first_day = false;    // the first day ordinal is set
    TCalendarFields first_date;    // the row's day block for it
    int first_hour = 0;
};

// The traces merged: positions that differ between traces become "x".
struct TExportNaming {
    std::string stream; // "LL.CCC"
    std::string station, network;
    bool several_stations = false;
    uint16_t year = 9999;
    uint8_t month = 12, day = 31; // the earliest date (9999 while none is set)
    int hour = 23;                // and its earliest hour
};

struct TViewerGlobals;
struct TDataSelection;
// The traces of a selection as the name sees them: the codes of each
// trace's DataSet, or in a library or on a device the viewer's own.
std::vector<TExportTrace> export_traces(const TViewerGlobals& g, const TDataSelection& sel);
// The local date and time now, from the platform's clock.
TCalendarFields local_now();

// "__" for no location, "0_" for one character.
std::string export_stream_text(const std::string& location, const std::string& channel);
TExportNaming merge_export_traces(const std::vector<TExportTrace>& traces);

// The template expanded: "*C" channel, "*L" location, "*N" network, "*S"
// station (either case), "*D" the earliest date YYMMDD, "*T" its hour as
// HH0000, "*d" and "*t" today's local date and the time now as HHMMSS;
// expansion stops at the first template character met with the name at
// kExportNameLimit characters or more.
inline constexpr size_t kExportNameLimit = 120;
std::string expand_export_template(const std::string& pattern, const TExportNaming& naming,
                                   const TCalendarFields& now);

// The export file. Records go to a temporary file beside the chosen name,
// which takes its place only when every write and the close succeeded: a
// confirmed overwrite of a file being read never cuts it, and a failed
// export leaves no half file behind.
class TExportFile {
  public:
    ~TExportFile();
    // False when the temporary file cannot be made.
    bool open(const std::string& name);
    void write_record(const uint8_t* record, size_t size);
    // True when the file now stands under its name; false after a failed
    // write, sync or rename (the temporary file is removed).
    bool close();
    bool is_open() const { return fd_.valid(); }
    const std::string& name() const { return name_; }

  private:
    void discard();
    platform::Fd fd_;
    std::string name_, temporary_;
    bool failed_ = false;
};

} // namespace tess
