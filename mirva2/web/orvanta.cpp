/*
 * Keeps three day maps per archive stream (data, events, calibrations) and answers the data-map
 * requests for days, hours, records and log lines. The maps are restored from a saved file or
 * rebuilt from the index files, one stream per step(). A request enters at send_datamap_xml, which
 * sends the HTTP header and branches on REQ; long answers keep their position in ctx.xml and go on
 * in continue_datamap_xml. lock_ guards the maps and files_lock the archive files, with lock_
 * taken first where both are needed. Messages raised under lock_ wait in pending_ until deliver()
 * runs without it.
 */
#include "mirva2/web/orvanta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/byteorder.h"
#include "common/crc32.h"
#include "common/mseedhdr.h"
#include "common/textutil.h"
#include "common/timebase.h"
#include "lib610/libseed.h"
#include "mirva2/web/webmain.h"
#include "mirva2/web/webserver.h"
#include "platform/atomicfile.h"
#include "platform/fd.h"

namespace mirva2 {

namespace {

constexpr const char* kXmlLine = "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>";
constexpr uint32_t kDayListTicks = 3000; // 5 minutes of UI ticks
// SEE and TOK read ahead at most this many records, and leave the last
// buffers of the retrieval pool to the station's other transfers.
constexpr uint32_t kMaxQueuedXml = 255;
constexpr uint32_t kKeepFreeBuffers = 10;

using textutil::upper;

// Pads to two digits, so 7 gives "07"; months and days in dates need the fixed width.
std::string two(int v) {
    char t[8];
    std::snprintf(t, sizeof t, "%02d", v);
    return t;
}

// Accepts two characters, a dot and one to three more, such as "00.BHZ" or "__.LOG"; an underscore
// may stand only before the dot. Names that pass go into archive file names, so no slash or
// further dot gets through.
bool valid_stream_name(const std::string& s) {
    if (s.size() < 4 || s.size() > 6 || s[2] != '.') return false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (i == 2) continue;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (!std::isalnum(c) && !(i < 2 && c == '_')) return false;
    }
    return true;
}

// The per-stream index files of one prefix, in file-number order.
std::vector<std::pair<uint32_t, std::string>>
stream_files(const std::string& dir, const std::string& prefix, const std::string& stream) {
    std::vector<std::pair<uint32_t, std::string>> files;
    for (const TListedArchiveFile& f : list_archive_files(dir, prefix))
        if (f.parsed.stream == stream) files.emplace_back(f.parsed.number, f.name);
    // Pairs sort by file number first, so a caller meets the files in the order they were
    // numbered.
    std::sort(files.begin(), files.end());
    return files;
}

// A record's blockette chain: its types, at most 64, never looping.
std::vector<uint16_t> blockette_types(const mseed::THeader& h) {
    std::vector<uint16_t> types;
    size_t at = h.first_blockette();
    while (types.size() < 64) {
        const auto b = h.blockette_at(at);
        if (!b) break;
        types.push_back(b->type);
        // A next offset of 0 ends a chain in miniSEED; an offset that does not move forward is
        // treated the same way, or a damaged record would be walked again and again.
        if (b->next <= at) break;
        at = b->next;
    }
    return types;
}

// Gives exactly one type bit, or 0 for an unknown or empty code, which send_datamap_xml uses to
// refuse the request or fall back to data.
uint16_t type_bits_of(const std::string& code) {
    if (code == "DAT") return kTypeData;
    if (code == "MSG") return kTypeMessages;
    if (code == "TIM") return kTypeTiming;
    if (code == "DET") return kTypeEvents;
    if (code == "CAL") return kTypeCalibrations;
    if (code == "OPA") return kTypeOpaque;
    return 0;
}

// Reads exactly n digits starting at from. With n of 0 it succeeds with v at 0, which is how an
// empty SCAN becomes zero hours; after a failure v may hold a partial number and must not be used.
bool decimal(const std::string& s, size_t from, size_t n, int& v) {
    if (from + n > s.size()) return false;
    v = 0;
    for (size_t i = from; i < from + n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        v = v * 10 + (s[i] - '0');
    }
    return true;
}

// "YYYY-MM-DD": seconds since 2000 of the day's start; false when not a date.
bool parse_request_date(const std::string& s, uint32_t& out) {
    int y, m, d;
    // Only the digit positions are read; the characters at 4 and 7 are not looked at.
    if (!decimal(s, 0, 4, y) || !decimal(s, 5, 2, m) || !decimal(s, 8, 2, d)) return false;
    // The year limit keeps times within 32 bits: the end of 2135 lies 49673 days after the start
    // of 2000, or 4291747200 seconds, just under 2^32. The day is checked against 31 whatever the
    // month.
    if (y < 2000 || y > 2135 || m < 1 || m > 12 || d < 1 || d > 31) return false;
    TDateRec r;
    r.year = y;
    r.month = m;
    r.day = d;
    out = uint32_t(date_to_seconds(r));
    return true;
}

// "YYYY-MM-DDfHH": the day's start plus the hour; the flag character apart.
bool parse_request_hour(const std::string& s, uint32_t& out, char& flag) {
    // For "2024-05-06P07" the flag is 'P' and the hour 7. The outputs count only when the result
    // is true, since out may already hold the day's start when the hour turns out bad.
    int h;
    if (s.size() < 13 || !parse_request_date(s, out) || !decimal(s, 11, 2, h) || h > 23)
        return false;
    flag = s[10];
    out += uint32_t(h) * 3600;
    return true;
}

// Writes a length byte and then the characters, cutting the text at max, so the field needs max +
// 1 bytes. Bytes after the text are left as they were; encode_data_map starts from a zeroed
// buffer.
void put_short_string(uint8_t* p, const std::string& s, size_t max) {
    const size_t n = std::min(s.size(), max);
    p[0] = uint8_t(n);
    std::memcpy(p + 1, s.data(), n);
}

// A length above max clears ok but never sets it, so one flag can gather the result of several
// fields. The copy is cut at max and stays inside the field even when the length byte is bad.
std::string get_short_string(const uint8_t* p, size_t max, bool& ok) {
    const size_t n = p[0];
    if (n > max) ok = false;
    return std::string(reinterpret_cast<const char*>(p + 1), std::min(n, max));
}

// ---- Stream files of a request ------------------------------------------------------

struct TSelection {
    // Where a scan for BEG begins; select_stream_files sets it to a file that is not deleted.
    uint32_t first_to_scan = 0;
    // The lowest file number not deleted; 0 only while nothing has been found.
    uint32_t first_valid = 0;
    // The highest number in the master index, which may itself belong to a deleted file, so scans
    // test each number.
    uint32_t last_file = 0;
    // Copy of the master index: entry k describes file k, and its time is that file's first. Entry
    // 0 stands for no file.
    std::vector<TIndexEntry> mi;
};

// The files of a stream to scan from BEG: the file that holds BEG (the one
// before the first that starts at or after it), or the newest file. Numbers
// that were skipped or recycled are passed over. False when the stream has
// no file. The caller holds the archive lock.
bool select_stream_files(TWebContext& ctx, const std::string& stream, uint32_t beg,
                         TSelection& out) {
    const auto mi = read_index_file(ctx.archive().settings.index_dir +
                                    build_archive_file_name("MI", 1, stream));
    // Entry 0 is not a file, so an index needs at least two entries to name one.
    if (!mi || mi->size() < 2) return false;
    out = TSelection{};
    out.mi = *mi;
    out.last_file = uint32_t(mi->size() - 1);
    uint32_t previous = 0;
    for (uint32_t k = 1; k < mi->size(); ++k) {
        if (is_deleted((*mi)[k])) continue;
        if (!out.first_valid) out.first_valid = k;
        if (uint32_t((*mi)[k].first) >= beg) {
            // With files starting at 100, 200 and 300, a BEG of 250 stops at file 3 and goes back
            // to file 2, which may hold it. A BEG of 200 takes file 2 itself, and a BEG of 50
            // takes file 1 because nothing precedes it.
            out.first_to_scan = uint32_t((*mi)[k].first) > beg && previous ? previous : k;
            return true;
        }
        previous = k;
    }
    if (!out.first_valid) return false;
    // Every file starts before BEG, so the newest one is the only one that can still hold it.
    out.first_to_scan = previous;
    return true;
}

// Steps down over deleted numbers to the nearest file before k and stops at first_valid, so the
// result is always a number select_stream_files has accepted.
uint32_t previous_valid(const TSelection& s, uint32_t k) {
    while (k > s.first_valid) {
        --k;
        if (k < s.mi.size() && !is_deleted(s.mi[k])) return k;
    }
    return s.first_valid;
}

// Guards the direct use of a file number: 0, numbers past the index and deleted files all give
// false.
bool file_present(const TSelection& s, uint32_t f) {
    return f >= 1 && f < s.mi.size() && !is_deleted(s.mi[f]);
}

} // namespace

// ---- Day maps --------------------------------------------------------------------------

bool test_map_day(const TDayMap& m, uint32_t day) {
    // Word 0 holds the base as a day number divided by 16, and 0 there means an empty map; the
    // words after it hold one bit a day. With a base of 500 the map starts at day 8000, so day
    // 8037 is offset 37: word 3, bit 5.
    if (m[0] == 0) return false;
    const int64_t off = int64_t(day) - int64_t(m[0]) * 16;
    if (off < 0 || off >= int64_t(kMapDays)) return false;
    return (m[size_t(1 + off / 16)] >> (off % 16)) & 1;
}

// Moves the base while keeping the marks on their days. Since the base counts in units of 16 days,
// a shift moves whole words and never single bits.
void slide_map(TDayMap& m, uint32_t new_base) {
    const uint32_t b = std::min<uint32_t>(new_base, 0xFFFF);
    if (b == m[0]) return;
    const int64_t delta = int64_t(b) - int64_t(m[0]);
    TDayMap n{};
    // A base raised by 2 puts word 3 into word 1 and leaves the last two words empty. Marks that
    // leave the window are lost, and a move of 32 words or more drops them all.
    if (delta > -32 && delta < 32)
        for (int64_t i = 1; i <= 33; ++i)
            if (i + delta >= 1 && i + delta <= 33) n[size_t(i)] = m[size_t(i + delta)];
    n[0] = uint16_t(b);
    m = n;
}

// Moves the window when the day lies outside it and then sets the bit. A day before the base
// becomes part of the new first word, at the price of the newest words that no longer fit.
void mark_map_day(TDayMap& m, uint32_t day) {
    if (m[0] == 0 || int64_t(day) < int64_t(m[0]) * 16)
        slide_map(m, day / 16);
    else if (int64_t(day) > int64_t(m[0]) * 16 + 515)
        slide_map(m, (day - 500) / 16);
    if (m[0] == 0) return; // days 0..15 cannot be marked
    const int64_t off = int64_t(day) - int64_t(m[0]) * 16;
    if (off >= 0 && off < int64_t(kMapDays)) m[size_t(1 + off / 16)] |= uint16_t(1u << (off % 16));
}

// Forgets the days before the given one and then moves the base up past the words left empty. With
// a base of 500 and day 8040, days 8000 to 8039 are cleared; if day 8040 is marked, two moves
// bring the base to 502.
void set_map_base_day(TDayMap& m, uint32_t day) {
    if (m[0] == 0) return;
    const int64_t first = int64_t(m[0]) * 16;
    for (int64_t d = first; d < int64_t(day) && d < first + int64_t(kMapDays); ++d) {
        const int64_t off = d - first;
        m[size_t(1 + off / 16)] &= uint16_t(~(1u << (off % 16)));
    }
    // Each move brings the next word into word 1. The count of 33 ends the loop for a map with no
    // marks left, which would otherwise climb to the highest base.
    for (int k = 0; k < 33 && m[1] == 0 && m[0] < 0xFFFF; ++k)
        slide_map(m, uint32_t(m[0]) + 1);
}

// ---- Classification and the file ----------------------------------------------------

void classify_data_map_stream(const std::string& index_dir, const std::string& data_dir,
                              TDataMapStream& s) {
    // The result starts from nothing, so a stream without files or with an unreadable first record
    // ends with no type bits and matches no request. s.name must be set by the caller.
    s.type_bits = 0;
    s.description.clear();
    const auto mi = read_master_index(index_dir, s.name);
    if (!mi) return;
    // Set before the early returns below, so the file number is known even when the type is not.
    s.last_file = mi->current_file();
    const std::vector<uint32_t> present = mi->present_files();
    if (present.empty()) return;
    const uint32_t f = present.front();
    // Only a record the index holds tells what the stream is.
    TIndexEntry first;
    uint8_t rec[kArchiveRecordSize];
    if (!read_index_entry(index_dir + build_archive_file_name("DI", f, s.name), 0, first) ||
        !read_archive_record(data_dir + build_archive_file_name("DT", f, s.name), 0, rec))
        return;
    const mseed::THeader h(rec, kArchiveRecordSize);
    const uint16_t data_offset = h.data_offset();
    const std::vector<uint16_t> types = blockette_types(h);
    auto has = [&](uint16_t t) { return std::find(types.begin(), types.end(), t) != types.end(); };
    // The tests run in order and the first match wins: a data offset of 56 means messages whatever
    // blockettes the record has, then blockette 500 means timing and 2000 opaque data. Everything
    // else counts as waveform data.
    if (data_offset == 56) {
        s.type_bits = kTypeMessages;
    } else if (has(500)) {
        s.type_bits = kTypeTiming;
    } else if (has(2000)) {
        s.type_bits = kTypeOpaque;
        // The fixed part of a blockette 2000 is 15 bytes long and its header fields follow as text
        // ended by '~'. The test takes that blockette to stand at byte 56 of the record.
        s.description =
            std::memcmp(rec + 56 + 15, "CNPB~", 5) == 0 ? "CNP Blockettes" : "Configuration";
    } else {
        s.type_bits = kTypeData;
        // A whole rate given as samples per second is written whole; any
        // other rate, with three decimals.
        const double rate = h.sample_rate();
        // A factor above 0 with a rate of 100 gives "100 Hz". A rate of 12.5, or a whole rate
        // written as a period, goes through the three-decimal form; a rate of 0 leaves the
        // description empty.
        if (h.rate_factor() > 0 && rate == std::floor(rate)) {
            s.description = std::to_string(int64_t(rate)) + " Hz";
        } else if (rate > 0) {
            char t[32];
            std::snprintf(t, sizeof t, "%5.3f", rate);
            std::string v = t;
            // ".100 Hz" for one sample in 10 s; a whole rate keeps its digit.
            if (v.size() > 1 && v[0] == '0') v.erase(0, 1);
            s.description = v + " Hz";
        }
    }
    // Events and calibrations have index files of their own beside the data, so their bits are
    // added to the type found above and one stream may carry several.
    if (!stream_files(index_dir, "EI", s.name).empty()) s.type_bits |= kTypeEvents;
    if (!stream_files(index_dir, "CI", s.name).empty()) s.type_bits |= kTypeCalibrations;
}

// Layout, little-endian: format and stream count in 4 bytes, then one fixed-size entry a stream,
// then a CRC-32. Streams beyond kMaxMapStreams are left out. decode_data_map reads the same
// offsets, so the two must change together.
std::vector<uint8_t> encode_data_map(const std::vector<TDataMapStream>& streams) {
    const size_t n = std::min(streams.size(), kMaxMapStreams);
    std::vector<uint8_t> b(4 + n * kMapEntrySize + 4, 0);
    put_le16(b.data(), kMapFileFormat);
    put_le16(b.data() + 2, uint16_t(n));
    for (size_t i = 0; i < n; ++i) {
        const TDataMapStream& s = streams[i];
        uint8_t* p = b.data() + 4 + i * kMapEntrySize;
        // A 7-character name takes bytes 0 to 7 with its length byte, and a 17-character
        // description bytes 8 to 25, which is why the numbers start at 26.
        put_short_string(p, s.name, 7);
        put_short_string(p + 8, s.description, 17);
        // The file keeps 16 bits of the file numbers.
        put_le16(p + 26, uint16_t(std::min<uint32_t>(s.last_file, 0xFFFF)));
        put_le16(p + 28, uint16_t(std::min<uint32_t>(s.first_to_scan, 0xFFFF)));
        put_le16(p + 30, s.type_bits);
        // Three maps of 34 words, 68 bytes each, start at byte 32: word 1 of map 2 lies at 32 +
        // 136 + 2 = 170.
        for (size_t m = 0; m < 3; ++m)
            for (size_t w = 0; w < 34; ++w)
                put_le16(p + 32 + m * 68 + w * 2, s.maps[m][w]);
    }
    // The CRC covers the entries only; the four bytes before them are checked by value when the
    // file is read.
    put_le32(b.data() + 4 + n * kMapEntrySize,
             compute_crc32(b.data() + 4, long(n * kMapEntrySize)));
    return b;
}

// Returns an empty text on success and the message to report otherwise. The caller's list is
// emptied first and filled only at the end, so a failure leaves it empty.
std::string decode_data_map(const std::vector<uint8_t>& b, std::vector<TDataMapStream>& streams) {
    streams.clear();
    if (b.size() < 4 || le16(b.data()) != kMapFileFormat)
        return "Orvanta Data Map File Format Mis-match";
    const size_t n = le16(b.data() + 2);
    // The count is limited before it is used to compute sizes and offsets.
    if (n == 0 || n > kMaxMapStreams) return "Orvanta Data Map File Stream Count Invalid";
    // The length test must come first: it makes sure that the entries and the stored CRC lie
    // inside the buffer before either is read.
    if (b.size() < 4 + n * kMapEntrySize + 4 ||
        compute_crc32(b.data() + 4, long(n * kMapEntrySize)) !=
            le32(b.data() + 4 + n * kMapEntrySize))
        return "Orvanta Data Map File has bad CRC";
    // Entries are decoded into a separate list, so a bad name in a later entry does not leave the
    // earlier ones behind.
    std::vector<TDataMapStream> out(n);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = b.data() + 4 + i * kMapEntrySize;
        TDataMapStream& s = out[i];
        bool ok = true;
        s.name = get_short_string(p, 7, ok);
        s.description = get_short_string(p + 8, 17, ok);
        // The names make file names: a name the archive would not make is refused.
        if (!ok || !valid_stream_name(s.name)) return "Orvanta Data Map File Stream Invalid";
        s.last_file = le16(p + 26);
        s.first_to_scan = le16(p + 28);
        s.type_bits = le16(p + 30);
        for (size_t m = 0; m < 3; ++m)
            for (size_t w = 0; w < 34; ++w)
                s.maps[m][w] = le16(p + 32 + m * 68 + w * 2);
    }
    streams = std::move(out);
    return {};
}

// ---- The station's data map -----------------------------------------------------------

int TDataMap::find_stream(const std::string& stream_name) {
    // Returns the stream's position or -1. A stream missing from the list, such as one that began
    // after the listing, is added and its maps are built at once. Streams are only appended
    // afterwards, so a position holds until reset().
    int index = -1;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!listed_) list_streams();
        for (size_t i = 0; i < streams_.size(); ++i)
            if (streams_[i].name == stream_name) index = int(i);
        if (index < 0) {
            index = add_stream(stream_name);
            if (index >= 0) rebuild_stream(size_t(index));
        }
    }
    // deliver() takes lock_ itself, and a std::mutex cannot be taken twice by one thread, so it
    // has to wait for the end of the block above.
    deliver();
    return index;
}

// Map 0 holds the days of the data index, 1 those of events and 2 those of calibrations. A
// position of -1 from find_stream simply gives false.
bool TDataMap::test_day(int stream, int map, uint32_t day) {
    std::lock_guard<std::mutex> g(lock_);
    if (stream < 0 || size_t(stream) >= streams_.size() || map < 0 || map > 2) return false;
    return test_map_day(streams_[size_t(stream)].maps[size_t(map)], day);
}

void TDataMap::mark_day(int stream, int map, uint32_t day) {
    std::lock_guard<std::mutex> g(lock_);
    if (stream < 0 || size_t(stream) >= streams_.size() || map < 0 || map > 2) return;
    TDayMap& m = streams_[size_t(stream)].maps[size_t(map)];
    // A day already marked changes nothing, so the cached day list stays valid and is not built
    // again for each further record of that day.
    if (!test_map_day(m, day)) {
        mark_map_day(m, day);
        days_valid_ = false;
    }
}

// Drops the days before the given one from all three maps of the stream; the day list may have
// shown them, so it has to be built again.
void TDataMap::set_base_day(int stream, uint32_t day) {
    std::lock_guard<std::mutex> g(lock_);
    if (stream < 0 || size_t(stream) >= streams_.size()) return;
    for (TDayMap& m : streams_[size_t(stream)].maps)
        set_map_base_day(m, day);
    days_valid_ = false;
}

// Forgets everything and lets the next step() list the streams again. With skip_restore_ off, that
// listing first tries the saved file.
void TDataMap::reset() {
    std::lock_guard<std::mutex> g(lock_);
    streams_.clear();
    rebuild_position_ = 0;
    built_ = false;
    rebuild_pending_ = true;
    skip_restore_ = false;
    listed_ = false;
    days_.clear();
    days_valid_ = false;
}

void TDataMap::reset_for_rebuild() {
    reset();
    std::lock_guard<std::mutex> g(lock_);
    // Must follow reset(), which turns the flag off. With it on, the next listing passes over the
    // saved file, so the maps really come from the index files.
    skip_restore_ = true;
}

void TDataMap::save() {
    std::vector<uint8_t> bytes;
    {
        std::lock_guard<std::mutex> g(lock_);
        // An unfinished map is not saved, because load() takes a file it has read as complete and
        // no rebuild would fill the gaps.
        if (!settings_.continuity || !built_) return;
        bytes = encode_data_map(streams_);
    }
    // Written from the encoded copy after lock_ is released, so requests for the maps need not
    // wait for the disk.
    platform::write_file_atomic(settings_.index_dir + kDataMapFileName, bytes.data(), bytes.size(),
                                0644);
}

// Called once a tick. It ages the day list and, while a rebuild is pending, does one stream a
// call, so that a large archive does not hold the caller up for the whole rebuild.
void TDataMap::step() {
    {
        std::lock_guard<std::mutex> g(lock_);
        // The age limit makes the list be built again from time to time even if no change has
        // marked it invalid.
        if (++days_age_ >= kDayListTicks) days_valid_ = false;
        if (rebuild_pending_ && !built_) {
            if (!listed_) list_streams();
            // Tested again because list_streams() may just have restored the saved maps, which
            // leaves nothing to rebuild.
            if (!built_) {
                if (rebuild_position_ < streams_.size()) rebuild_stream(rebuild_position_);
                ++rebuild_position_;
                // The position moves on before this test: with three streams the third call
                // finishes the maps, and with none the first call does.
                if (rebuild_position_ >= streams_.size()) {
                    built_ = true;
                    rebuild_pending_ = false;
                    days_valid_ = false;
                    pending_.push_back("Orvanta Data Maps Built");
                }
            }
        }
    }
    deliver();
}

bool TDataMap::built() const {
    std::lock_guard<std::mutex> g(lock_);
    return built_;
}

// Hands out a copy, so the caller can walk it without lock_ while the maps go on changing.
std::vector<TDataMapStream> TDataMap::streams() const {
    std::lock_guard<std::mutex> g(lock_);
    return streams_;
}

// Lists the streams when there are none yet but does not wait for the maps, so names and types are
// available during a rebuild.
std::vector<TDataMapStream> TDataMap::listed_streams() {
    std::vector<TDataMapStream> out;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (streams_.empty()) list_streams();
        out = streams_;
    }
    deliver();
    return out;
}

// Looks only at the streams already known; unlike find_stream it neither lists the archive nor
// adds anything.
std::optional<TDataMapStream> TDataMap::stream(const std::string& name) const {
    std::lock_guard<std::mutex> g(lock_);
    for (const TDataMapStream& s : streams_)
        if (s.name == name) return s;
    return std::nullopt;
}

// Merges the maps of all streams into one list in ascending day order, at most kMaxDayList long,
// and keeps it until a change or its age makes it invalid.
std::vector<TDayEntry> TDataMap::day_list() {
    std::lock_guard<std::mutex> g(lock_);
    if (days_valid_) return days_;
    days_.clear();
    auto insert = [&](uint32_t day, uint16_t flags) {
        auto it =
            std::lower_bound(days_.begin(), days_.end(), day,
                             [](const TDayEntry& e, uint32_t d) { return e.start / 86400 < d; });
        // A day already in the list only gains flags, so a day seen in several streams or maps
        // stays one entry.
        if (it != days_.end() && it->start / 86400 == day) {
            it->flags |= flags;
            return;
        }
        if (days_.size() >= kMaxDayList) {
            // A full list takes a newer day for its oldest, never an older one.
            if (it == days_.begin()) return;
            days_.erase(days_.begin());
            --it;
        }
        TDayEntry e;
        e.start = day * 86400;
        const TDateRec d = seconds_to_date(e.start);
        e.year = uint16_t(d.year);
        e.month = uint8_t(d.month);
        e.day = uint8_t(d.day);
        e.flags = flags;
        days_.insert(it, e);
    };
    for (const TDataMapStream& s : streams_)
        for (size_t m = 0; m < 3; ++m) {
            const TDayMap& map = s.maps[m];
            if (map[0] == 0 || uint32_t(map[0]) * 16 >= 65024) continue;
            // The flags follow the map, not the stream alone: for a stream with data and events, a
            // day of map 0 gets the data bit and a day of map 1 the event bit, so a day with data
            // only is not shown as an event day.
            const uint16_t flags = m == 0
                                       ? uint16_t(s.type_bits & ~(kTypeEvents | kTypeCalibrations))
                                   : m == 1 ? uint16_t(kTypeEvents)
                                            : uint16_t(kTypeCalibrations);
            for (uint32_t k = 0; k < kMapDays; ++k)
                if ((map[1 + k / 16] >> (k % 16)) & 1) insert(uint32_t(map[0]) * 16 + k, flags);
        }
    days_valid_ = true;
    days_age_ = 0;
    return days_;
}

// Needs lock_ held. Restores the saved maps if allowed; if that fails, takes the stream names from
// the master index files, which leaves their day maps empty for step() to fill.
void TDataMap::list_streams() {
    listed_ = true;
    if (!skip_restore_) load();
    // The flag serves for one listing only.
    skip_restore_ = false;
    if (built_) return;
    std::vector<std::string> names;
    for (const TListedArchiveFile& f : list_archive_files(settings_.index_dir, "MI"))
        names.push_back(f.parsed.stream);
    // Sorted names give the streams an order that does not depend on the directory's.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        if (streams_.size() >= kMaxMapStreams) break;
        if (std::none_of(streams_.begin(), streams_.end(),
                         [&](const TDataMapStream& s) { return s.name == n; }))
            add_stream(n);
    }
}

// Needs lock_ held; returns -1 when the table is full or the name is not valid. The maps of the
// new stream are still empty.
int TDataMap::add_stream(const std::string& name) {
    if (streams_.size() >= kMaxMapStreams || !valid_stream_name(name)) return -1;
    TDataMapStream s;
    s.name = name;
    {
        // files_lock is taken while lock_ is held. Code that holds files_lock must therefore not
        // call into TDataMap, or two threads could wait for each other.
        std::lock_guard<TFilesLock> g(*settings_.files_lock);
        classify_data_map_stream(settings_.index_dir, settings_.data_dir, s);
    }
    streams_.push_back(s);
    days_valid_ = false;
    return int(streams_.size() - 1);
}

// Needs lock_ held. Only adds marks to the maps, so doing a stream a second time gives the same
// days.
void TDataMap::rebuild_stream(size_t index) {
    TDataMapStream& s = streams_[index];
    // The order of the prefixes is the order of the maps: data, events, calibrations.
    static const char* kPrefixes[3] = {"DI", "EI", "CI"};
    std::lock_guard<TFilesLock> g(*settings_.files_lock);
    for (size_t m = 0; m < 3; ++m)
        for (const auto& [number, name] : stream_files(settings_.index_dir, kPrefixes[m], s.name)) {
            // A data index names at most the records its data file holds:
            // more than that is damage, not days of data.
            uint64_t limit = UINT64_MAX;
            if (m == 0) {
                platform::Fd dt(open_archive_file(
                    settings_.data_dir + build_archive_file_name("DT", number, s.name), O_RDONLY));
                struct stat st;
                // A data file that is missing or cannot be measured gives a limit of 0, so its
                // index adds no days.
                limit = dt.get() >= 0 && ::fstat(dt.get(), &st) == 0
                            ? uint64_t(st.st_size) / kArchiveRecordSize
                            : 0;
            }
            uint32_t previous = 0;
            for_each_index_entry(settings_.index_dir + name, limit, [&](const TIndexEntry& e) {
                const uint32_t day = uint32_t(e.first) / 86400u;
                // Neighbouring entries mostly share a day, and previous saves testing the map for
                // each. Its start value of 0 hides only day 0, which a map cannot hold anyway.
                if (day != previous && !test_map_day(s.maps[m], day)) mark_map_day(s.maps[m], day);
                previous = day;
            });
        }
    days_valid_ = false;
}

void TDataMap::load() {
    const std::string path = settings_.index_dir + kDataMapFileName;
    // With continuity off the saved file is removed, so that an outdated map is not restored once
    // the setting is turned on again.
    if (!settings_.continuity) {
        ::unlink(path.c_str());
        return;
    }
    std::ifstream f(path, std::ios::binary);
    // No saved file is an ordinary case and is not reported; built_ stays false and the maps are
    // rebuilt.
    if (!f) return;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    std::vector<TDataMapStream> restored;
    const std::string error = decode_data_map(bytes, restored);
    if (!error.empty()) {
        // The error is only queued here, and as built_ stays false the listing and the rebuild go
        // on as if there were no file.
        streams_.clear();
        pending_.push_back(error);
        return;
    }
    streams_ = std::move(restored);
    rebuild_position_ = 0;
    // Restored maps count as complete, so step() does not scan the index files.
    built_ = true;
    rebuild_pending_ = false;
    days_valid_ = false;
    pending_.push_back("Orvanta Data Maps Restored");
}

// Must be called without lock_. The messages are taken out under the lock and reported after it is
// released, so the report function may itself use the data map.
void TDataMap::deliver() {
    std::vector<std::string> list;
    {
        std::lock_guard<std::mutex> g(lock_);
        list.swap(pending_);
    }
    for (const std::string& text : list)
        if (settings_.report) settings_.report(text);
}

// ---- ORVANTA.XML ---------------------------------------------------------------------------

namespace {

// DAY and STR need the finished maps. When stop comes back true the answer has been sent and
// closed, and the caller must only return.
void xml_error_if_not_built(TWebContext& ctx, bool& stop) {
    stop = false;
    if (ctx.server->data_map->built()) return;
    send_line(ctx, kXmlLine);
    send_line(ctx, "<error>Data mapping not yet complete</error>");
    close_connection(ctx);
    stop = true;
}

// Turns ascending numbers into runs: 1, 2, 3, 7, 9, 10 becomes "1-3,7,9-10". An empty list gives
// an empty text.
std::string runs_text(const std::vector<int>& values) {
    std::string out;
    for (size_t i = 0; i < values.size();) {
        size_t j = i;
        while (j + 1 < values.size() && values[j + 1] == values[j] + 1)
            ++j;
        if (!out.empty()) out += ",";
        out += std::to_string(values[i]);
        if (j > i) out += "-" + std::to_string(values[j]);
        i = j + 1;
    }
    return out;
}

// Sends the days with the requested type, one line a month, in a single answer; the day list's own
// limit keeps it small enough not to need slices.
void send_day_map(TWebContext& ctx) {
    bool stop;
    xml_error_if_not_built(ctx, stop);
    if (stop) return;
    const std::string limit_text = query_param(ctx, "LIMIT", 30);
    size_t limit = kMaxDayList;
    if (!limit_text.empty()) {
        if (!std::all_of(limit_text.begin(), limit_text.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
            close_connection(ctx);
            return;
        }
        // Eighteen digits always fit in 64 bits, so the conversion cannot overflow; the value is
        // then held to the longest possible list.
        limit = size_t(
            std::min<unsigned long long>(std::stoull(limit_text.substr(0, 18)), kMaxDayList));
    }
    std::vector<TDayEntry> days;
    for (const TDayEntry& d : ctx.server->data_map->day_list())
        if (d.flags & ctx.xml.type_bits) days.push_back(d);
    // The list is ascending, so dropping from the front keeps the newest days: of 10 days, a LIMIT
    // of 3 leaves the last 3.
    if (days.size() > limit) days.erase(days.begin(), days.end() - long(limit));
    send_line(ctx, kXmlLine);
    send_line(ctx, "<daymap><recsize>4096</recsize>");
    for (size_t i = 0; i < days.size();) {
        size_t j = i;
        std::vector<int> numbers;
        // Takes in the days of one month: 30 January, 31 January and 1 February become one line
        // with "30-31" and another with "1".
        while (j < days.size() && days[j].year == days[i].year && days[j].month == days[i].month)
            numbers.push_back(days[j++].day);
        send_line(ctx, "<mth>" + std::to_string(days[i].year) + "-" + two(days[i].month) +
                           "<days>" + runs_text(numbers) + "</days></mth>");
        i = j;
    }
    send_line(ctx, "</daymap>");
    close_connection(ctx);
}

// ---- Stream map ----

// The next stream from `from` that has files of the requested type; false when none.
bool begin_map_stream(TWebContext& ctx, size_t from) {
    // Sets the scan position in ctx.xml to the stream's first file for BEG. Having files does not
    // mean having entries in the time range; stream_map_slice finds that out.
    TXmlState& x = ctx.xml;
    std::lock_guard<TFilesLock> g(ctx.archive().files_lock);
    for (size_t i = from; i < x.streams.size(); ++i) {
        TSelection sel;
        if (!(x.streams[i].type_bits & x.type_bits) ||
            !select_stream_files(ctx, x.streams[i].name, x.begin, sel))
            continue;
        x.current = i;
        x.file = sel.first_to_scan;
        x.entry = 0;
        x.last_file = sel.last_file;
        x.stream_started = false;
        // -1 stands for no open day line; both the scan and close_day_line rely on it.
        x.open_day = -1;
        x.day_line.clear();
        return true;
    }
    return false;
}

std::string hours_text(const std::vector<int>& hours) {
    return runs_text(hours);
}

// Sends the open day with its hours as runs and marks it closed; does nothing when no day is open.
void close_day_line(TWebContext& ctx, std::vector<int>& hours) {
    TXmlState& x = ctx.xml;
    if (x.open_day < 0) return;
    send_line(ctx, x.day_line + hours_text(hours) + "</hr></day>");
    x.open_day = -1;
    hours.clear();
}

// One stream's lines per slice; a day line that fills the socket keeps the
// position, and the next slice goes on from there.
void stream_map_slice(TWebContext& ctx) {
    TXmlState& x = ctx.xml;
    const TDataMapStream& s = x.streams[x.current];
    // Events and calibrations are looked up in their own indexes; every other type is found
    // through the data index.
    const char* prefix = x.type_bits == kTypeEvents         ? "EI"
                         : x.type_bits == kTypeCalibrations ? "CI"
                                                            : "DI";
    // The hours live only within one slice, so a slice may pause only when no day line is open, as
    // happens right after close_day_line.
    std::vector<int> hours;
    bool paused = false;
    {
        std::lock_guard<TFilesLock> g(ctx.archive().files_lock);
        // Read again in each slice, because files may be recycled between slices while files_lock
        // is free.
        const auto mi = read_index_file(ctx.archive().settings.index_dir +
                                        build_archive_file_name("MI", 1, s.name));
        TIndexReader reader;
        bool ended = false;
        for (uint32_t f = x.file; f <= x.last_file && !ended && !paused; ++f) {
            if (!mi || f >= mi->size() || is_deleted((*mi)[f])) continue;
            const int64_t n = reader.open(ctx.archive().settings.index_dir +
                                          build_archive_file_name(prefix, f, s.name));
            // The kept entry applies only to the file the last slice stopped in; later files start
            // at entry 0.
            for (uint32_t i = f == x.file ? x.entry : 0; n > 0 && i < uint32_t(n); ++i) {
                TIndexEntry e;
                if (!reader.entry(i, e)) break;
                const uint32_t t = uint32_t(e.first);
                // Entries run in time order, so the first one after END finishes the stream and no
                // later file is opened.
                if (t > x.end) {
                    ended = true;
                    break;
                }
                if (t < x.begin) continue;
                const int day = int(t / 86400);
                const int hour = int(t % 86400 / 3600);
                // The stream's opening line waits for its first entry in the range, so a stream
                // without one leaves nothing in the answer.
                if (!x.stream_started) {
                    std::string line = "<str>" + html_escape(s.name);
                    if (!s.description.empty())
                        line += "<desc>" + html_escape(s.description) + "</desc>";
                    send_line(ctx, line);
                    x.stream_started = true;
                }
                if (day != x.open_day) {
                    if (x.open_day >= 0) {
                        close_day_line(ctx, hours);
                        // Entry i belongs to the new day and has not been used yet. Keeping it as
                        // the position, with no day open, makes the next slice begin that day from
                        // its first entry.
                        if (output_blocked(ctx)) {
                            x.file = f;
                            x.entry = i;
                            paused = true;
                            break;
                        }
                    }
                    const TDateRec d = seconds_to_date(t);
                    x.day_line = "<day>" + std::to_string(d.year) + "-" + two(d.month) + "-" +
                                 two(d.day) + "<hr>";
                    x.open_day = day;
                    hours.clear();
                }
                // Times at 03:05, 03:40 and 05:10 give the hours 3 and 5; comparing with the last
                // one is enough because entries are in time order.
                if (hours.empty() || hours.back() != hour) hours.push_back(hour);
            }
        }
    }
    if (paused) {
        ctx.transfer = TTransferKind::datamap_xml;
        restart_web_timeout(ctx, kSendTimeoutTicks);
        return;
    }
    close_day_line(ctx, hours);
    if (x.stream_started) send_line(ctx, "</str>");
    // The next stream waits for the next slice, so one call scans at most one stream.
    if (begin_map_stream(ctx, x.current + 1)) {
        ctx.transfer = TTransferKind::datamap_xml;
        restart_web_timeout(ctx, kSendTimeoutTicks);
        return;
    }
    send_line(ctx, "</streammap>");
    close_connection(ctx);
}

void send_stream_map(TWebContext& ctx) {
    bool stop;
    xml_error_if_not_built(ctx, stop);
    if (stop) return;
    TXmlState& x = ctx.xml;
    uint32_t b, e;
    if (!parse_request_date(query_param(ctx, "BEG", 10), b) ||
        !parse_request_date(query_param(ctx, "END", 10), e)) {
        close_connection(ctx);
        return;
    }
    x.begin = b;
    // END names a whole day, so its last second is included.
    x.end = e + 86399;
    // A copy keeps x.current pointing at the same stream through all slices, even if the station's
    // list is reset meanwhile.
    x.streams = ctx.server->data_map->streams();
    if (!begin_map_stream(ctx, 0)) {
        close_connection(ctx);
        return;
    }
    send_line(ctx, kXmlLine);
    send_line(ctx, "<streammap>");
    // Only the opening is sent here; the scan itself starts with the first continuing slice.
    ctx.transfer = TTransferKind::datamap_xml;
    restart_web_timeout(ctx, kSendTimeoutTicks);
}

// ---- Records of one stream ----

void queue_xml_record(TWebContext& ctx, int fd, uint32_t index, uint32_t time) {
    // Reads one record into a pool buffer and appends it to the queue. From then on the queue owns
    // the buffer, until stream_records_slice or release_xml_queue gives it back.
    TXmlState& x = ctx.xml;
    TRecordBuffer* b = take_retrieval_buffer(ctx);
    if (!b) return;
    // A record that cannot be read whole is passed over, and its buffer must go back to the pool
    // at once because nothing else refers to it.
    if (::pread(fd, b->record, kArchiveRecordSize, off_t(index) * kArchiveRecordSize) !=
        ssize_t(kArchiveRecordSize)) {
        return_retrieval_buffer(ctx, b);
        return;
    }
    set_buffer_time(b, time);
    b->next = nullptr;
    if (x.queue_tail)
        x.queue_tail->next = b;
    else
        x.queue_head = b;
    x.queue_tail = b;
    ++x.queued;
}

// The end of a record from its own header: start plus its samples' span.
double record_end(const uint8_t* rec) {
    const mseed::THeader h(rec, kArchiveRecordSize);
    const double start = lib610::seed_time_to_seconds(h.start_time_bytes(), 0);
    return start + h.span();
}

// Reads ahead from the kept position: at most 256 records, never the last
// buffers of the pool.
void scan_stream_records(TWebContext& ctx) {
    // Fills the queue under files_lock and sends nothing; sending follows in stream_records_slice
    // after the lock is released, so a slow client does not hold up the archive.
    TXmlState& x = ctx.xml;
    const TArchiveSettings& st = ctx.archive().settings;
    {
        std::lock_guard<TFilesLock> g(ctx.archive().files_lock);
        const auto mi =
            read_index_file(st.index_dir + build_archive_file_name("MI", 1, x.stream.name));
        if (!mi) {
            x.finished = true;
        } else {
            TIndexReader reader;
            for (uint32_t f = x.file; f <= x.last_file && !x.finished; ++f) {
                if (f >= mi->size() || is_deleted((*mi)[f])) continue;
                const int64_t n =
                    reader.open(st.index_dir + build_archive_file_name("DI", f, x.stream.name));
                if (n <= 0) continue;
                platform::Fd dt(open_archive_file(
                    st.data_dir + build_archive_file_name("DT", f, x.stream.name), O_RDONLY));
                if (dt.get() < 0) continue;
                for (uint32_t i = f == x.file ? x.entry : 0; i < uint32_t(n); ++i) {
                    TIndexEntry e;
                    if (!reader.entry(i, e)) break;
                    const uint32_t t = uint32_t(e.first);
                    if (t > x.end) {
                        x.finished = true;
                        break;
                    }
                    // Until the first entry at or after BEG, each earlier one is only remembered,
                    // so that in the end the last record before BEG is known.
                    if (!x.output_started) {
                        if (t < x.begin) {
                            x.have_previous = true;
                            x.previous_file = f;
                            x.previous_index = i;
                            continue;
                        }
                        x.output_started = true;
                        if (x.previous_wanted && x.have_previous) {
                            uint8_t rec[kArchiveRecordSize];
                            const std::string path =
                                st.data_dir +
                                build_archive_file_name("DT", x.previous_file, x.stream.name);
                            // The earlier record goes out only if it joins the first one within 3
                            // seconds: with a first record at 1000, one ending at 998.5 is sent
                            // and one ending at 990 is not. This also keeps out a record that
                            // overlaps by more than 3 seconds.
                            if (read_archive_record(path, x.previous_index, rec) &&
                                std::fabs(record_end(rec) - double(t)) <= 3.0) {
                                platform::Fd pf(open_archive_file(path, O_RDONLY));
                                if (pf.get() >= 0)
                                    queue_xml_record(ctx, pf.get(), x.previous_index, t);
                            }
                        }
                    }
                    queue_xml_record(ctx, dt.get(), i, t);
                    if (x.queued > kMaxQueuedXml ||
                        free_retrieval_buffers(ctx) < kKeepFreeBuffers) {
                        // The record at i is already queued, so the next scan begins with i + 1;
                        // the jump passes over the line that would mark the stream finished.
                        x.file = f;
                        x.entry = i + 1;
                        goto paused;
                    }
                }
            }
            x.finished = true;
        }
    paused:;
    }
    deliver_web_messages(ctx);
}

void stream_records_slice(TWebContext& ctx) {
    TXmlState& x = ctx.xml;
    // Reads ahead only when everything queued has been sent, so records keep their order and the
    // transfer's share of the pool stays limited.
    if (!x.queue_head && !x.finished) scan_stream_records(ctx);
    while (x.queue_head && !output_blocked(ctx)) {
        TRecordBuffer* b = x.queue_head;
        send_data(ctx, b->record, kArchiveRecordSize);
        x.queue_head = b->next;
        if (!x.queue_head) x.queue_tail = nullptr;
        --x.queued;
        return_retrieval_buffer(ctx, b);
    }
    // The answer goes on while records wait for the socket or the archive has more to read; only
    // an empty queue with a finished scan closes it.
    if (x.queue_head || !x.finished) {
        ctx.transfer = TTransferKind::datamap_xml;
        restart_web_timeout(ctx, kSendTimeoutTicks);
        return;
    }
    close_connection(ctx);
}

// STREAM of SEE and TOK: its copy classified afresh; false (answer ended)
// when it does not match the type or has no files.
bool begin_stream_records(TWebContext& ctx, TSelection& sel) {
    // Needs x.type_bits and x.begin set, since both choose the files. It works from the archive
    // directly, so SEE and TOK do not depend on the maps being built.
    TXmlState& x = ctx.xml;
    const std::string name = upper(query_param(ctx, "STREAM", 6));
    x.stream = TDataMapStream{};
    x.stream.name = name;
    bool ok = false;
    if (valid_stream_name(name)) {
        // The type and the files are determined under one hold of the lock, so both describe the
        // same state of the archive.
        std::lock_guard<TFilesLock> g(ctx.archive().files_lock);
        classify_data_map_stream(ctx.archive().settings.index_dir, ctx.archive().settings.data_dir,
                                 x.stream);
        ok = (x.stream.type_bits & x.type_bits) && select_stream_files(ctx, name, x.begin, sel);
    }
    if (!ok) {
        close_connection(ctx);
        return false;
    }
    x.first_valid = sel.first_valid;
    x.last_file = sel.last_file;
    x.output_started = x.finished = x.have_previous = false;
    x.entry = 0;
    return true;
}

// Sends the records of whole hours from BEG to END: an END hour of 07 includes everything up to
// 07:59:59.
void send_stream_records(TWebContext& ctx) {
    TXmlState& x = ctx.xml;
    char flag = 0, end_flag = 0;
    uint32_t b, e;
    if (!parse_request_hour(query_param(ctx, "BEG", 13), b, flag) ||
        !parse_request_hour(query_param(ctx, "END", 13), e, end_flag)) {
        close_connection(ctx);
        return;
    }
    x.begin = b;
    x.end = e + 3599;
    x.previous_wanted = flag == 'P';
    TSelection sel;
    if (!begin_stream_records(ctx, sel)) return;
    x.file = sel.first_to_scan;
    // With 'P' the record before BEG may be the last one of the file before, so the scan starts
    // one file earlier.
    if (x.previous_wanted && x.file > sel.first_valid) x.file = previous_valid(sel, x.file);
    stream_records_slice(ctx);
}

void send_token_records(TWebContext& ctx) {
    TXmlState& x = ctx.xml;
    // TYPE is overruled here: this request is for opaque records only.
    x.type_bits = kTypeOpaque;
    char flag = 0;
    uint32_t beg;
    const std::string scan_text = query_param(ctx, "SCAN", 5);
    // SCAN is a number of hours. The widest five-digit value, 99999, makes 359996400 seconds,
    // which fits the 32-bit span.
    int scan = 0;
    if (!parse_request_hour(query_param(ctx, "BEG", 13), beg, flag) ||
        !decimal(scan_text, 0, scan_text.size(), scan)) {
        close_connection(ctx);
        return;
    }
    const bool backward = flag == 'D';
    x.begin = beg;
    TSelection sel;
    if (!begin_stream_records(ctx, sel)) return;
    const uint32_t span = uint32_t(scan) * 3600;
    bool found = false;
    uint32_t hour = 0, from_file = 0, from_index = 0;
    {
        std::lock_guard<TFilesLock> g(ctx.archive().files_lock);
        const std::string& dir = ctx.archive().settings.index_dir;
        TIndexReader reader;
        auto di = [&](uint32_t f) { return dir + build_archive_file_name("DI", f, x.stream.name); };
        if (!backward) {
            // The first entry at or after BEG (within SCAN hours) fixes the hour.
            for (uint32_t f = sel.first_to_scan; f <= sel.last_file && !found; ++f) {
                if (!file_present(sel, f)) continue;
                const int64_t n = reader.open(di(f));
                bool over = false;
                for (uint32_t i = 0; n > 0 && i < uint32_t(n); ++i) {
                    TIndexEntry e;
                    if (!reader.entry(i, e)) break;
                    const uint32_t t = uint32_t(e.first);
                    // Added in 64 bits, as a late BEG plus the span could pass 2^32 and wrap round
                    // to an early time.
                    if (uint64_t(t) > uint64_t(beg) + span) {
                        over = true;
                        break;
                    }
                    if (t >= beg) {
                        found = true;
                        // With BEG at 07:00 and a SCAN of 2, a first entry at 08:25 selects the
                        // hour from 08:00. BEG is itself a full hour, so no earlier entry of that
                        // hour can have been passed over.
                        hour = t - t % 3600;
                        from_file = f;
                        from_index = i;
                        break;
                    }
                }
                if (over) break;
            }
        } else {
            // Backwards from the newest entry: the latest at or before the
            // hour's end and not before BEG - SCAN hours fixes the hour; the
            // hour's entries then run forwards from the entry after the last
            // one before it.
            const uint32_t end = beg + 3599;
            // Signed, so that a BEG smaller than the span gives a negative limit and not a huge
            // one.
            const int64_t low = int64_t(beg) - int64_t(span);
            bool stop = false;
            for (uint32_t f = sel.last_file; f >= sel.first_valid && f >= 1 && !stop; --f) {
                if (!file_present(sel, f)) continue;
                const int64_t n = reader.open(di(f));
                for (int64_t i = n - 1; i >= 0; --i) {
                    TIndexEntry e;
                    if (!reader.entry(uint32_t(i), e, true)) break;
                    const uint32_t t = uint32_t(e.first);
                    // With BEG at 07:00 and a SCAN of 2, entries after 07:59:59 are skipped and
                    // those before 05:00 end the search; an entry at 05:40 selects the hour from
                    // 05:00.
                    if (!found) {
                        if (int64_t(t) < low) {
                            stop = true;
                            break;
                        }
                        if (t > end) continue;
                        found = true;
                        hour = t - t % 3600;
                    }
                    if (t < hour) {
                        stop = true;
                        break;
                    }
                    // Overwritten by each earlier entry of the hour, so it ends at the hour's
                    // first one, which may lie in an older file than the entry that fixed the
                    // hour.
                    from_file = f;
                    from_index = uint32_t(i);
                }
            }
        }
    }
    if (!found) {
        close_connection(ctx);
        return;
    }
    x.begin = hour;
    x.end = hour + 3599;
    x.file = from_file;
    x.entry = from_index;
    // The start is already exact, so the scan must neither search for BEG nor look for a record
    // before it.
    x.output_started = true;
    stream_records_slice(ctx);
}

// ---- Log listing ----

// The log records of the days from BEG to END through the log listing: the
// request is replaced by the retrieval request the listing reads, made only
// of checked dates and a stream name from the archive's own table.
void send_log_request(TWebContext& ctx) {
    TXmlState& x = ctx.xml;
    // type_bits holds a single bit here, as type_bits_of gives one at a time, so plain comparison
    // is enough.
    const char* tag = x.type_bits == kTypeMessages       ? "msg"
                      : x.type_bits == kTypeTiming       ? "tim"
                      : x.type_bits == kTypeEvents       ? "det"
                      : x.type_bits == kTypeCalibrations ? "cal"
                                                         : nullptr;
    uint32_t beg, end;
    // Data and configuration records have no log listing.
    if (!tag || !parse_request_date(query_param(ctx, "BEG", 10), beg) ||
        !parse_request_date(query_param(ctx, "END", 10), end)) {
        close_connection(ctx);
        return;
    }
    std::string seed = "%3F%3F-%3F%3F%3F"; // every stream
    TRetrievalKind kind =
        x.type_bits == kTypeEvents ? TRetrievalKind::detections : TRetrievalKind::calibrations;
    if (x.type_bits == kTypeMessages || x.type_bits == kTypeTiming) {
        kind = x.type_bits == kTypeMessages ? TRetrievalKind::messages : TRetrievalKind::timing;
        seed.clear();
        // Uses the first listed stream of the type. The list is available before the maps are
        // built, so this request, unlike DAY and STR, need not wait for them.
        for (const TDataMapStream& s : ctx.server->data_map->listed_streams())
            if (s.type_bits & x.type_bits) {
                seed = stream_name_to_seed_name(s.name);
                break;
            }
    }
    auto date = [](uint32_t t) {
        const TDateRec d = seconds_to_date(t);
        return std::to_string(d.year) + "-" + two(d.month) + "-" + two(d.day);
    };
    // "%20" is the space before the time of day, which stretches END to the last second of its
    // day.
    ctx.received =
        "RETRIEVE.HTM?BEG=" + date(beg) + "&END=" + date(end) + "%2023:59:59&SEED=" + seed + "\r\n";
    send_line(ctx, kXmlLine);
    // The listing sends the matching closing element after its last line, so only the opening one
    // belongs here.
    send_line(ctx, std::string("<") + tag + "log>");
    send_log_listing(ctx, kind, tag, true);
}

} // namespace

void send_datamap_xml(TWebContext& ctx) {
    // Has to come before the state is replaced below: the queue's pointers live in it, and buffers
    // left by an earlier request would never return to the pool.
    release_xml_queue(ctx);
    TXmlState& x = ctx.xml;
    x = TXmlState{};
    x.request = upper(query_param(ctx, "REQ", 3));
    const bool records = x.request == "SEE" || x.request == "TOK";
    // The header goes out before the parameters are checked, so a refused request gets a 200
    // answer with an empty body.
    send_line(ctx, "HTTP/1.0 200 OK");
    send_line(ctx, kServerLine);
    send_line(ctx, records ? "Content-type: application/vnd.miniseed" : "Content-type: text/xml");
    send_line(ctx, "Date: " + format_http_date(ctx));
    send_line(ctx, "Cache-Control: no-cache\r\nPragma: no-cache");
    send_line(ctx, "");
    // Without a GET only the header is wanted.
    if (!ctx.get) {
        close_connection(ctx);
        return;
    }
    x.type_bits = type_bits_of(upper(query_param(ctx, "TYPE", 3)));
    // DAY, STR and LOG need a known TYPE; for SEE a missing or unknown one means data, and TOK
    // sets its own.
    if (!x.type_bits) {
        if (!records) {
            close_connection(ctx);
            return;
        }
        x.type_bits = kTypeData;
    }
    if (x.request == "DAY")
        send_day_map(ctx);
    else if (x.request == "STR")
        send_stream_map(ctx);
    else if (x.request == "SEE")
        send_stream_records(ctx);
    else if (x.request == "TOK")
        send_token_records(ctx);
    else if (x.request == "LOG")
        send_log_request(ctx);
    else
        close_connection(ctx);
}

// Only STR, SEE and TOK run in slices of this kind: DAY is sent whole, and LOG goes on through the
// log listing.
void continue_datamap_xml(TWebContext& ctx) {
    if (ctx.xml.request == "STR")
        stream_map_slice(ctx);
    else if (ctx.xml.request == "SEE" || ctx.xml.request == "TOK")
        stream_records_slice(ctx);
    else
        close_connection(ctx);
}

// Gives all queued buffers back to the pool and leaves an empty queue, so calling it twice or with
// nothing queued does no harm.
void release_xml_queue(TWebContext& ctx) {
    TXmlState& x = ctx.xml;
    while (x.queue_head) {
        TRecordBuffer* b = x.queue_head;
        x.queue_head = b->next;
        return_retrieval_buffer(ctx, b);
    }
    x.queue_tail = nullptr;
    x.queued = 0;
}

void send_rebuild_page(TWebContext& ctx) {
    // Only requests the rebuild: step() does the work later, one stream a call, and DAY and STR
    // answer with an error until it is done.
    ctx.server->data_map->reset_for_rebuild();
    send_html_header(ctx, true, true);
    if (ctx.get) {
        const std::string name = html_escape(ctx.station().network_station);
        send_line(ctx, "<HTML><HEAD><TITLE>KD22 " + name + " Rebuild</TITLE></HEAD>");
        send_line(ctx, "<BODY BGCOLOR=\"#FFE0C0\" text=\"#000000\" link=\"#0000EE\" "
                       "vlink=\"#551A8B\" alink=\"#FF0000\"><B>");
        send_line(ctx, "<CENTER><H1>" + name + " Rebuild</H1></CENTER><HR>");
        send_line(ctx, "<H3>Orvanta Data Maps being re-built</H3>");
        send_line(ctx, "</BODY></HTML>");
    }
    close_connection(ctx);
}

} // namespace mirva2
