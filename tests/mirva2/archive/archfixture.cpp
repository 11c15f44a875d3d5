/*
 * Runs the archive writer inside a throwaway directory, so that a test can drive it and then look
 * at the bytes on disk. The constructor lays out the directories and settings, make_empty_files
 * supplies the files the writer will fill, and start builds the writer state in st that send,
 * query, flush, recycle and stop work on under station_lock. Empty files come before start, which
 * counts what it finds, and start before anything that uses st. The file readers bypass st and see
 * only what has reached the disk.
 */
#include "tests/mirva2/archive/archfixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/byteorder.h"
#include "mirva2/archive/allocdisk.h"

using namespace mirva2;
using lib610::TRecordAction;
using lib610::TRecordDescriptor;

TTempDir::TTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/mirva2-archive-XXXXXX";
    // mkdtemp overwrites the X characters in place, so templ holds the real directory name
    // afterwards.
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path = templ + "/";
}

TTempDir::~TTempDir() {
    // The error_code overload does not throw on file system errors, so a failed removal is ignored
    // instead of escaping the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

TArchiveFixture::TArchiveFixture(uint32_t records_per_file, uint32_t pool) {
    settings.data_dir = tmp.path + "DATA/";
    settings.index_dir = tmp.path + "IDX/";
    std::filesystem::create_directories(settings.data_dir);
    std::filesystem::create_directories(settings.index_dir);
    // file_size and records_per_file must describe the same file: 4 records of 4096 bytes give
    // 16384.
    settings.file_size = records_per_file * kArchiveRecordSize;
    settings.records_per_file = records_per_file;
    settings.archive_pool_size = pool;
    settings.retrieval_pool_size = 4;
    settings.flush_interval = 6000;
    settings.circular = true;
}

void TArchiveFixture::make_empty_files(uint32_t count, uint32_t first) {
    // The allocation's own file step, with the fixture's size and numbers in
    // place of those its size rule would choose: the files are the program's.
    TDiskAllocation a;
    a.data_dir = settings.data_dir;
    a.index_dir = settings.index_dir;
    a.steps = kStepCreateFiles;
    a.file_size = settings.file_size;
    a.next_number = first;
    // file_count is the number of the last file, not a quantity: first 5 and count 3 give 7, so
    // files 5 to 7 are made.
    a.file_count = first + count - 1;
    if (!allocate_data_files(a, TAllocationView{}))
        throw std::runtime_error("cannot make the empty files: " + a.error);
}

void TArchiveFixture::start() {
    // Replaces any earlier writer state but leaves the directory alone, so calling this after stop
    // acts as a restart on the same files. Reports collected so far are kept.
    st = std::make_unique<TStationArchive>();
    st->settings = settings;
    st->report = [this](const std::string& text) {
        // Nothing here clears the flag, so a single such report marks the fixture for good.
        if (st->files_lock.held_by_this_thread()) report_under_files_lock = true;
        // The message callback takes the station lock, as the application's does.
        std::lock_guard<std::recursive_mutex> g(station_lock);
        reports.push_back(text);
    };
    std::lock_guard<std::recursive_mutex> g(station_lock);
    create_record_pool(*st);
    reset_all_streams(*st);
    count_archive_files(*st);
}

void TArchiveFixture::stop() {
    std::lock_guard<std::recursive_mutex> g(station_lock);
    // The flush must precede freeing the pool, or records still held in memory would be lost.
    flush_all_streams(*st, false);
    free_record_pool(*st);
}

TRecordAction TArchiveFixture::send(const TTestStream& s, TRecordAction action,
                                    const std::vector<uint8_t>& record, double start) {
    // The descriptor needs a writable buffer of full record size: a short record is padded with
    // zeros, a longer one cut, and the caller's vector stays untouched.
    std::vector<uint8_t> copy = record;
    copy.resize(kArchiveRecordSize);
    TRecordDescriptor d;
    d.station = "XX-ARCH";
    d.location = s.location;
    d.channel = s.channel;
    d.lcq = s.lcq;
    d.rate = s.rate;
    d.kind = s.kind;
    d.start_time = start;
    d.action = action;
    d.size = uint16_t(kArchiveRecordSize);
    d.data = copy.data();
    std::lock_guard<std::recursive_mutex> g(station_lock);
    archive_record_callback(*st, &d);
    return d.action;
}

TRecordAction TArchiveFixture::query(const TTestStream& s, std::vector<uint8_t>* answer) {
    // The 0xEE fill makes bytes the callback did not write recognisable. The buffer is handed back
    // whatever the outcome, so check the returned action before reading it as a record.
    std::vector<uint8_t> buffer(kArchiveRecordSize, 0xEE);
    TRecordDescriptor d;
    d.location = s.location;
    d.channel = s.channel;
    d.lcq = s.lcq;
    d.rate = s.rate;
    d.kind = s.kind;
    d.action = TRecordAction::resume_query;
    d.size = uint16_t(kArchiveRecordSize);
    d.data = buffer.data();
    {
        std::lock_guard<std::recursive_mutex> g(station_lock);
        archive_record_callback(*st, &d);
    }
    if (answer) *answer = buffer;
    return d.action;
}

void TArchiveFixture::flush(bool flush_next) {
    std::lock_guard<std::recursive_mutex> g(station_lock);
    flush_all_streams(*st, flush_next);
}

void TArchiveFixture::recycle() {
    std::lock_guard<std::recursive_mutex> g(station_lock);
    recycle_oldest_file(*st);
}

namespace {
std::vector<uint8_t> read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened gives the same empty result as an empty file.
    if (!f) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        v.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
    std::sort(v.begin(), v.end());
    return v;
}
} // namespace

std::vector<uint8_t> TArchiveFixture::data_file(const std::string& name) const {
    return read_all(settings.data_dir + name);
}
std::vector<uint8_t> TArchiveFixture::index_file(const std::string& name) const {
    return read_all(settings.index_dir + name);
}
std::vector<std::string> TArchiveFixture::data_names() const {
    return names_in(settings.data_dir);
}
std::vector<std::string> TArchiveFixture::index_names() const {
    return names_in(settings.index_dir);
}

// Words are shown as signed: the bytes 01 00 00 00 FF FF FF FF give "1,-1". Bytes left after the
// last whole entry are only counted, so three more would append " +3".
std::string entries_text(const std::vector<uint8_t>& bytes) {
    std::string s;
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        if (!s.empty()) s += ' ';
        s += std::to_string(int32_t(le32(&bytes[i]))) + "," +
             std::to_string(int32_t(le32(&bytes[i + 4])));
    }
    if (bytes.size() % 8) s += " +" + std::to_string(bytes.size() % 8);
    return s;
}
