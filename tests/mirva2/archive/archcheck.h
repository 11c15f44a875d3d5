// Reads a station's archive back as a reader would and lists every broken
// rule: index files of whole entries, every MI entry that is not deleted with
// its data file, every DI entry's record present in its data file and
// decodable by libmseed (reclen 4096, nothing logged), EI and CI entries
// pointing at indexed records, no data or index file that no MI entry names.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mirva2/archive/archformat.h"

struct TStoredRecord {
    uint32_t file = 0;
    uint32_t index = 0;
    mirva2::TIndexEntry entry;
    double start = 0; // from the record's header, seconds since 2000
    std::vector<int32_t> samples;
    std::vector<uint8_t> bytes;
};

struct TArchiveCheck {
    std::vector<std::string> violations;
    // Per stream name, the indexed records of its present files, oldest first.
    std::map<std::string, std::vector<TStoredRecord>> records;
    uint32_t empty_files = 0;
    uint32_t data_files = 0;
};

TArchiveCheck check_archive(const std::string& data_dir, const std::string& index_dir,
                            uint32_t file_size);
