// The archive of the application as the tests keep it: the records of each
// stream in delivery order, with the replacing deliveries applied, the
// actions in the order they came, and the answer to the resume query.
// Optionally every delivery is also appended to a file, so that a process
// killed at any moment leaves the archive it had (and a new process can
// load it).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lib610/libseed.h"

struct ArchiveStore {
    std::mutex m;
    std::map<std::string, std::vector<std::vector<uint8_t>>> records; // by "LL-CCC"
    std::map<std::string, std::vector<int>> actions;
    std::map<std::string, bool> open; // the last record was delivered open
    std::string file;                 // "" keeps it in memory only
    int fd = -1;

    ~ArchiveStore();
    // Replays a file written before and appends to it from then on.
    void attach(const std::string& path);
    // The archive callback's work.
    void take(lib610::TRecordDescriptor* d);
    std::vector<uint8_t> concatenated(const std::string& key);
    std::vector<int> actions_of(const std::string& key);

  private:
    void apply(const std::string& key, int action, const uint8_t* data, size_t size);
};
