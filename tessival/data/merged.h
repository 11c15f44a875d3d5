// miniSEED file search and the record fetch of DataSets: one record of a
// DataSet's source file read through a cache of four open files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tessival/data/datasetstore.h"

namespace tess {

struct TViewerGlobals;

// Reads the record `ref` names in DataSet `dataset` (position in the active
// table) into buffer and makes its file's record length the current one.
// False on success; true after logging why the record could not be read.
bool read_dataset_record(TViewerGlobals& g, int dataset, uint32_t ref, uint8_t* buffer);
// Closes every slot of the cache and forgets the last one used.
void close_source_files(TViewerGlobals& g);

// Examines one file: true when it holds miniSEED records; fills the node.
bool examine_source_file(const std::string& path, TFileNode& node);
// Rebuilds g.files from every active search path.
void scan_search_paths(TViewerGlobals& g);

// Orders of the file list.
enum class TFileOrder : uint8_t { Station = 0, FileName = 1, Modified = 2 };

// Scans the DataSet directory (for the use counts) and returns the indices
// of g.files in display order, setting each node's list line (-1 when not
// listed: in the "Modified" order, files without a positive age).
std::vector<int> list_source_files(TViewerGlobals& g, TFileOrder order);
// One line of the file list: path (its tail after "..." when long), network
// and station, date, size in MB, record length and the DataSets using it.
std::string format_file_line(const TFileNode& node, int used);

// "Index All": the files in display order are taken in rounds; a round is
// the first unused line and, with `together`, the following lines of the
// same network and station, 64 files at most. Each round is built under its
// proposed name with `description`. Stops when g.abort_flag is set.
// Returns the number of DataSets built.
// `on_round`, when given, is told each round's display lines (the first one
// first) before the round is built.
int index_all(TViewerGlobals& g, const std::vector<int>& display, bool together,
              const std::string& description,
              const std::function<void(const std::vector<size_t>& lines)>& on_round = {});

// One line of the file list of the indexing dialog.
struct TFileLine {
    int file = -1; // index into g.files
    bool checked = false;
    bool enabled = true;
};
// At most this many files are checked: one DataSet's sources.
constexpr int kMaxCheckedFiles = 64;

// After a check box changed: with more than 64 checked the highlighted line
// is unchecked again; every line is enabled while nothing is checked, else
// only the lines of the network and station of the last checked file (in the
// order of g.files), so that one DataSet holds one station. Returns the
// number checked.
int apply_file_checks(const TViewerGlobals& g, std::vector<TFileLine>& lines, int highlighted);
// The first checked file in the order of g.files (-1 when none).
int first_checked_file(const std::vector<TFileLine>& lines);

// The group selection ("Select") with the station of the first checked line.
enum class TGroupSelect : uint8_t {
    FromFirstDisplayed = 0, // from the first line down
    FromChecked = 1,        // from the line after the first checked one
    Next64 = 2,             // the next lines of the station after the last checked one
};
// Returns the last checked line afterwards (-1 when none).
int select_file_group(const TViewerGlobals& g, std::vector<TFileLine>& lines, TGroupSelect how);

// The sources of "Index Selected": the highlighted line when it is checked,
// then the other checked files in the order of g.files, 64 at most.
std::vector<std::string> selected_sources(const TViewerGlobals& g,
                                          const std::vector<TFileLine>& lines, int highlighted);

// The DataSets (other than `excluded`, by name) whose sources include path
// (compared as it is written):
// their number as text when counting only, else their names joined by ",".
std::string find_dataset_references(TViewerGlobals& g, const std::string& excluded,
                                    const std::string& path, bool count_only);

// The DataSet name proposed for the checked files: none for none, the file's
// own name for one, else the first free "<27 characters>_<n>".
std::string propose_dataset_name(const TViewerGlobals& g, int checked,
                                 const std::string& first_path);

} // namespace tess
