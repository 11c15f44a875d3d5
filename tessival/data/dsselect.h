// The DataSet selection's rules without its widgets: the list orders and
// lines, the details of a DataSet, wildcard group selection, the count limit,
// and deleting DataSets with (optionally) their source files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessival/data/datasetstore.h"

namespace tess {

struct TViewerGlobals;

enum class TDataSetOrder : uint8_t {
    Name = 0,
    Station = 1,
    Created = 2,
    StartTime = 3,
    EndTime = 4,
    Note = 5,
    Checked = 6,
};

// At most this many DataSets can be checked in the dialog.
constexpr int kMaxCheckedDataSets = 4999;

// One line of the DataSet list.
struct TDataSetLine {
    TDataSetNode* node = nullptr;
    bool checked = false;
    bool enabled = true;
};

// The description's note: its characters 43 to 69 (what follows the text the
// build writes in front of it).
std::string dataset_note(const TDataSetNode& node);
bool obsolete_index(const TDataSetNode& node);
// The file name's last 30 characters padded to 30, a blank and the
// description, or the obsolete-index text.
std::string dataset_line_text(const TDataSetNode& node);

// The list in an order. `check_name` (upper-cased file name) checks exactly
// that DataSet when not empty; otherwise each line takes its node's checked
// flag (for "Checked": the flag kept before). Obsolete index files are listed
// disabled and unchecked. Sets each node's list line (-1 when not listed).
std::vector<TDataSetLine> list_datasets(TViewerGlobals& g, TDataSetOrder order,
                                        const std::string& check_name);

// Patterns match the whole text: "*" any run (also empty), "?" any one
// character, anything else itself.
bool wildcard_match(const std::string& pattern, const std::string& text);

enum class TGroupMatch : uint8_t { Name = 0, NetStation = 1, Description = 2 };
// Whether a DataSet matches a group pattern (compared upper-cased; the name
// pattern up to 20 characters, the net-station one up to 8, the note's up to
// 27 against the note without its outer blanks).
bool group_matches(const TDataSetNode& node, TGroupMatch kind, const std::string& pattern);

struct TCheckCount {
    int count = 0;
    bool too_many = false; // the 5000th checked line was unchecked again
    int first_checked = -1;
};
// Counts the checked lines, unchecking the 5000th and any after it.
TCheckCount count_checked(std::vector<TDataSetLine>& lines);

// The details of a DataSet: its source paths and one line per channel.
struct TDataSetDetails {
    bool valid = false; // false: "Invalid DataSet"
    std::string files_caption, spans_caption;
    std::vector<std::string> files, spans;
};
TDataSetDetails dataset_details(TViewerGlobals& g, TDataSetNode& node);

// The Delete DataSet dialog's source lines: each source path (version 7 only),
// followed by " => " and the other DataSets that use it; a file another
// DataSet uses, or that is no longer the file indexed, is not offered.
struct TSourceLine {
    std::string path;
    std::string text;
    bool enabled = true;
};
std::vector<TSourceLine> dataset_source_lines(TViewerGlobals& g, TDataSetNode& node);

// A source file may be deleted only when it is still the file the DataSet
// indexed: a regular file (not a link) of the recorded size and age holding
// miniSEED records. Paths read from an index file never lead elsewhere.
bool source_file_deletable(const TDataSetNode& node, int file_index);

// Erases the DataSet's index file and then each of `sources` (indices into
// its source table) that may be deleted; drops the node from the lists. The
// node is gone afterwards. Returns the log line "DataSet <name> Deleted".
std::string delete_dataset(TViewerGlobals& g, TDataSetNode& node, const std::vector<int>& sources);

} // namespace tess
