// miniSEED file search and the record fetch of DataSets: one record of a
// DataSet's source file read through a cache of four open files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/tessglobals.h"

namespace tess {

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
int index_all(TViewerGlobals& g, const std::vector<int>& display, bool together,
              const std::string& description);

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
