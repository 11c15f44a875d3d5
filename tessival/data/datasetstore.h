// The DataSets and source files the viewer knows: the DataSets loaded from
// their index files and the active ones, the record fetch's cache of open
// source files, the search paths and the miniSEED files they hold.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "tessival/data/fileptr.h"
#include "tessival/data/tokenread.h"

namespace tess {

constexpr int kMaxSourceFiles = 64;
constexpr int kMaxActiveDataSets = 5000;
constexpr int kDataSetHeaderSize = 1200;

// A DataSet loaded from its index file.
struct TDataSetNode {
    int list_line = -1;
    uint32_t age = 0;
    std::array<uint8_t, kDataSetHeaderSize> header{};
    std::vector<uint8_t> names; // the name block
    std::vector<uint8_t> body;  // channel area, event list and calibration list
    bool body_loaded = false;
    bool checked = false, checked_kept = false;
    std::vector<uint32_t> references; // scratch: one run of record references
    std::string file_name;
    // Body offsets of its first message-log and timing-log channels (-1:
    // none), remembered by the main window's log check for the viewers.
    int32_t message_channel = -1, timing_channel = -1;
    TTokenState tokens; // the tokens read for it (node 0's outside DataSet mode)
};

// One slot of the record fetch's cache of open source files.
struct TFetchSlot {
    int file_index = -1;
    int dataset = -1;
    int age = -1;
    TFilePtr file;
};

struct TFetchCache {
    std::array<TFetchSlot, 4> slots;
    int last_file = -1, last_slot = -1, last_dataset = -1;
};

struct TSearchPath {
    std::string path; // no trailing "/"
    bool active = true;
};

// A miniSEED file found by the search.
struct TFileNode {
    int list_line = -1;
    std::string station, network; // blanks left out
    std::string path;
    int exponent = 0; // record-length exponent of its first data record
    uint32_t blocks = 0;
    uint32_t age = 0; // DOS date and time
};

struct TDataSetStore {
    std::list<TDataSetNode> dataset_list;
    std::vector<TDataSetNode*> active_datasets;
    TDataSetNode empty_dataset;
    std::string station, network; // of the last DataSet body read
    bool body_read = false;

    TFetchCache fetch;
    std::vector<TSearchPath> search_paths;
    std::vector<TFileNode> files;
    bool indexing = false;
};

} // namespace tess
