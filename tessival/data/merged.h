// miniSEED file search and the record fetch of DataSets: one record of a
// DataSet's source file read through a cache of four open files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessglobals.h"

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

// The DataSets (other than `excluded`, by name) whose sources include path:
// their number as text when counting only, else their names joined by ",".
std::string find_dataset_references(TViewerGlobals& g, const std::string& excluded,
                                    const std::string& path, bool count_only);

// The DataSet name proposed for the checked files: none for none, the file's
// own name for one, else the first free "<27 characters>_<n>".
std::string propose_dataset_name(const TViewerGlobals& g, int checked,
                                 const std::string& first_path);

} // namespace tess
