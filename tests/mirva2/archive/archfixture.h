// A station archive in a temporary directory for the archive tests: empty
// files made as the allocation makes them, the writer started and stopped as
// the station's start and teardown do, descriptors sent as the library sends
// them, and the reports it makes collected.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib610/libseed.h"
#include "mirva2/archive/files.h"

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.
struct TTempDir {
    std::string path; // ends in "/"
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
};

struct TTestStream {
    std::string location;
    std::string channel;
    uint8_t lcq = 255;
    int32_t rate = 100;
    lib610::TRecordKind kind = lib610::TRecordKind::data;
};

struct TArchiveFixture {
    TTempDir tmp;
    mirva2::TArchiveSettings settings;
    std::unique_ptr<mirva2::TStationArchive> st;
    std::recursive_mutex station_lock;
    std::vector<std::string> reports;
    bool report_under_files_lock = false; // set when a report came while the archive lock was held

    explicit TArchiveFixture(uint32_t records_per_file = 4, uint32_t pool = 50);
    std::string data_dir() const { return settings.data_dir; }
    std::string index_dir() const { return settings.index_dir; }

    // Empty files of the data file size, numbered from `first`.
    void make_empty_files(uint32_t count, uint32_t first = 1);
    // A new writer state as Start makes it: pools, slots, file count.
    void start();
    // As the teardown does: everything flushed, pools freed.
    void stop();

    // One descriptor through the archive callback (under the station lock).
    // Returns the action it has afterwards; `answer` gets the resume answer.
    lib610::TRecordAction send(const TTestStream& s, lib610::TRecordAction action,
                               const std::vector<uint8_t>& record, double start);
    lib610::TRecordAction query(const TTestStream& s, std::vector<uint8_t>* answer = nullptr);
    void flush(bool flush_next = false);
    void recycle();

    std::vector<uint8_t> data_file(const std::string& name) const;
    std::vector<uint8_t> index_file(const std::string& name) const;
    std::vector<std::string> data_names() const;
    std::vector<std::string> index_names() const;
};

// Little-endian words of an index file as text, "w0,w1 w0,w1 ...".
std::string entries_text(const std::vector<uint8_t>& bytes);
