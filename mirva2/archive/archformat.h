// The station archive's files: their names, the 8-byte index entry, and the
// small readers that the writer, its tests and the web server share.
//
// Data directory:
//   EFnnnnnn        an empty preallocated file (six digits, more once the
//                   numbers outgrow them); its content has no meaning.
//   DTnnnnLL.CCC    data file nnnn of stream LL.CCC: record i at i * 4096.
//                   Only the records its DI file indexes are valid.
// Index directory (every file a run of little-endian TIndexEntry):
//   DInnnnLL.CCC    one entry per valid record of data file nnnn, in record
//                   order: (start, end), whole seconds since 2000.
//   EInnnnLL.CCC    one entry per event blockette: (time, record index).
//   CInnnnLL.CCC    one entry per calibration blockette: (time, record index).
//   MI0001LL.CCC    entry 0 the header (rate or 1, 1); entry n data file n:
//                   (start of its first record, 0), or the deleted mark
//                   (0xFFFFFFFF, 0) for a file recycled or a number skipped.
//                   The highest entry is the stream's current file.
//   ovtcont.bin     the web server's saved data map.
//
// What a reader may rely on, also right after a crash of the writer once the
// station has been started again:
//   - a DI, EI, CI or MI file holds whole entries (size a multiple of 8);
//   - every DI entry's record has been written and synced before the entry;
//   - EI and CI entries point at records that their DI file indexes;
//   - every MI entry that is not the deleted mark has its DT file.
// Times are compared as unsigned 32-bit values, so the deleted mark sorts
// after every time. Readers take the station's archive lock around their reads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mirva2 {

constexpr uint32_t kArchiveRecordSize = 4096;
constexpr uint32_t kIndexEntrySize = 8;
constexpr uint32_t kDeletedMark = 0xFFFFFFFFu;
constexpr const char* kDataMapFileName = "ovtcont.bin";

struct TIndexEntry {
    int32_t first = 0;
    int32_t second = 0;
    bool operator==(const TIndexEntry&) const = default;
};

inline bool is_deleted(const TIndexEntry& e) {
    return uint32_t(e.first) == kDeletedMark;
}

// Location and channel as the archive accepts them: letters and digits only
// (at most 2 and 1..3 characters), so that a name from the datalogger can
// never reach outside the station's directories.
bool valid_stream_codes(const std::string& location, const std::string& channel);

// "LL.CCC": the location padded with "_" to two characters, "." and the channel.
std::string build_stream_name(const std::string& location, const std::string& channel);
// Prefix, the number padded with "0" to four digits (more when larger), and
// the stream name: "DT0001__.BHZ", "DT10000__.BHZ", "MI0001__.BHZ".
std::string build_archive_file_name(const std::string& prefix, uint32_t number,
                                    const std::string& stream_name);
// "EF" and the number padded to six digits (more when larger).
std::string empty_file_name(uint32_t number);
// "LL-CCC", or the channel alone when the location is empty.
std::string stream_display_text(const std::string& location, const std::string& channel);
// The value of the first run of digits after the first character (0: none).
uint32_t parse_file_number(const std::string& name);

// "EF" followed by six or more digits and nothing else.
bool is_empty_file_name(const std::string& name);

// A name of a per-stream file: DT, DI, EI, CI or MI, four or more digits, and
// a stream name (two location characters, ".", one to three channel characters).
struct TArchiveFileName {
    std::string prefix; // "DT", "DI", "EI", "CI" or "MI"
    uint32_t number = 0;
    std::string stream; // "LL.CCC"
};
std::optional<TArchiveFileName> parse_archive_file_name(const std::string& name);

// The per-stream files of one prefix in a directory, unsorted; empty when the
// directory cannot be read.
struct TListedArchiveFile {
    std::string name;
    TArchiveFileName parsed;
};
std::vector<TListedArchiveFile> list_archive_files(const std::string& dir,
                                                   const std::string& prefix);

// Names the archive itself makes in the data directory (EF and DT files) and
// in the index directory (DI, EI, CI, MI files and the data map). Nothing else
// in those directories is ever removed by the archive.
bool is_data_directory_file(const std::string& name);
bool is_index_directory_file(const std::string& name);

// Opens a data or index file of the archive (`flags` as for open, O_CLOEXEC
// and O_NOFOLLOW added): a symbolic link or anything but a regular file is
// refused as a file that is not there (ENOENT), so that nothing outside the
// archive's directories is ever read or written through it. -1 on failure.
int open_archive_file(const std::string& path, int flags, unsigned mode = 0);

// The whole entries of an index file; nullopt when it cannot be read.
std::optional<std::vector<TIndexEntry>> read_index_file(const std::string& path);
// Index files are read in blocks of at most this many entries: a damaged
// (or sparse) index of any length costs no more memory than a block.
constexpr size_t kIndexBlockEntries = 4096;
// Entries [first, first + count) of an open index file, fewer at its end;
// false when it cannot be read.
bool read_index_block(int fd, uint64_t first, size_t count, std::vector<TIndexEntry>& out);
// Calls `each` for the whole entries of an index file in order, at most
// `limit` of them, block by block; false when the file cannot be opened.
bool for_each_index_entry(const std::string& path, uint64_t limit,
                          const std::function<void(const TIndexEntry&)>& each);
// Entry `index` of an index file; false when the file or the entry is missing.
bool read_index_entry(const std::string& path, uint32_t index, TIndexEntry& out);
// Record `index` of a data file into `out` (4096 bytes); false when missing.
bool read_archive_record(const std::string& path, uint32_t index, uint8_t* out);

// One stream's present data files, from its MI file: (file number, MI entry)
// for every entry that is not the deleted mark, oldest first.
struct TMasterIndex {
    std::vector<TIndexEntry> entries; // entries[n] = MI entry n; entries[0] the header
    TIndexEntry header() const { return entries.empty() ? TIndexEntry{} : entries[0]; }
    uint32_t current_file() const { return entries.empty() ? 0 : uint32_t(entries.size() - 1); }
    std::vector<uint32_t> present_files() const;
};
std::optional<TMasterIndex> read_master_index(const std::string& index_dir,
                                              const std::string& stream_name);

// Rounds seconds since 2000 to the whole second as the index files hold them
// (ties to even).
int32_t round_index_time(double seconds);

} // namespace mirva2
