/*
 * Builds index files that lead from a channel and an hour to the records of one or more miniSEED
 * sources, and reads them back. build_dataset() checks the first record of each source, walks the
 * records into lists of channels, hours and references, and writes these as header, name block,
 * channel area, event and calibration spans, and runs of references. Offsets in the file count
 * from its start, so readers subtract body_file_offset() before looking into a node's body.
 * load_dataset_body() stops short of the runs. g.active_datasets points at the selected nodes of
 * g.dataset_list, or at g.empty_dataset when there are none.
 */
#include "tessival/data/IndexFile.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "common/byteorder.h"
#include "common/mseedhdr.h"
#include "platform/atomicfile.h"
#include "tessival/data/decompress.h"
#include "tessival/data/gensup.h"
#include "tessival/data/merged.h"
#include "tessival/data/tessglobals.h"
#include "tessival/data/utils.h"

namespace tess {

// ---------------------------------------------------------------------------
// Layout accessors

TSourceEntry load_source_entry(const uint8_t* header, int index) {
    // The index is not checked here; source_path() bounds it first by the stored count and by
    // kMaxSourceFiles.
    const uint8_t* p = header + hdr::sources + kSourceEntrySize * index;
    TSourceEntry e;
    e.age = le32(p);
    e.blocks = le32(p + 4);
    e.name_offset = le16(p + 8);
    e.exponent = le16(p + 10);
    e.volume_header = p[12];
    return e;
}

void store_source_entry(uint8_t* header, int index, const TSourceEntry& e) {
    uint8_t* p = header + hdr::sources + kSourceEntrySize * index;
    put_le32(p, e.age);
    put_le32(p + 4, e.blocks);
    put_le16(p + 8, e.name_offset);
    put_le16(p + 10, e.exponent);
    p[12] = e.volume_header;
    p[13] = 0;
}

// Bytes 5 and 7 are not read back; the store function writes them as fixed values. The location
// and channel codes are plain bytes without a terminator, so they must be used with their lengths
// of 2 and 3.
TIndexChannel load_index_channel(const uint8_t* p) {
    TIndexChannel c;
    std::memcpy(c.location, p, 2);
    std::memcpy(c.channel, p + 2, 3);
    c.flags = p[6];
    c.rate_code = int32_t(le32(p + 8));
    c.first_entry = le32(p + 12);
    c.entries_size = le32(p + 16);
    c.first_time = le32(p + 20);
    c.last_time = le32(p + 24);
    return c;
}

void store_index_channel(uint8_t* p, const TIndexChannel& c) {
    std::memcpy(p, c.location, 2);
    std::memcpy(p + 2, c.channel, 3);
    p[5] = 1;
    p[6] = c.flags;
    p[7] = 0;
    put_le32(p + 8, uint32_t(c.rate_code));
    put_le32(p + 12, c.first_entry);
    put_le32(p + 16, c.entries_size);
    put_le32(p + 20, c.first_time);
    put_le32(p + 24, c.last_time);
}

// One hour of a channel or of the event or calibration list. run_offset is a file offset and
// run_size a byte count, 4 for each record reference.
TIndexSpan load_index_span(const uint8_t* p) {
    TIndexSpan s;
    s.year = le16(p);
    s.month = p[2];
    s.day = p[3];
    s.hour = p[4];
    s.minute = p[5];
    s.second = p[6];
    s.run_offset = le32(p + 8);
    s.run_size = le32(p + 12);
    return s;
}

void store_index_span(uint8_t* p, const TIndexSpan& s) {
    put_le16(p, s.year);
    p[2] = s.month;
    p[3] = s.day;
    p[4] = s.hour;
    p[5] = s.minute;
    p[6] = s.second;
    p[7] = 1;
    put_le32(p + 8, s.run_offset);
    put_le32(p + 12, s.run_size);
}

namespace {

// Taken from the header unchecked. A damaged count of 2^31 or more turns negative, and
// source_path() then finds no index below it.
int source_count(const TDataSetNode& n) {
    return int(le32(n.header.data() + hdr::source_count));
}

// The first byte holds the length. It is cut to max so that a damaged length cannot read beyond
// the field.
std::string short_string(const uint8_t* p, size_t max) {
    return std::string(reinterpret_cast<const char*>(p + 1), std::min<size_t>(p[0], max));
}

// Text longer than max is cut, and bytes behind a shorter text keep their old content. As the
// length is one byte, max must not exceed 255.
void put_short_string(uint8_t* p, const std::string& s, size_t max) {
    const size_t n = std::min(s.size(), max);
    p[0] = uint8_t(n);
    std::memcpy(p + 1, s.data(), n);
}

std::string file_name_part(const std::string& path) {
    const size_t k = path.find_last_of('/');
    return k == std::string::npos ? path : path.substr(k + 1);
}

} // namespace

std::string source_path(const TDataSetNode& node, int file_index) {
    // An index out of range, names that are not loaded and an offset outside the block all give an
    // empty path.
    if (file_index < 0 || file_index >= std::min(source_count(node), kMaxSourceFiles)) return "";
    const size_t off = load_source_entry(node.header.data(), file_index).name_offset;
    if (off + 1 > node.names.size()) return "";
    // A length that runs past the block is cut at its end.
    const size_t len = std::min<size_t>(node.names[off], node.names.size() - off - 1);
    return std::string(reinterpret_cast<const char*>(node.names.data() + off + 1), len);
}

// The file offset of the first byte of node.body: the name block follows the fixed header, and the
// channel area follows the names.
uint32_t body_file_offset(const TDataSetNode& node) {
    return kDataSetHeaderSize + le32(node.header.data() + hdr::name_block_size);
}

// Returns the body offset of each channel record. A record is followed directly by its hour spans,
// so one with two spans puts the next at kIndexChannelSize + 2 * kIndexSpanSize.
std::vector<uint32_t> body_channels(const TDataSetNode& node) {
    std::vector<uint32_t> out;
    const uint32_t area = std::min<uint32_t>(le32(node.header.data() + hdr::channel_area_size),
                                             uint32_t(node.body.size()));
    uint32_t off = 0;
    while (off + kIndexChannelSize <= area) {
        out.push_back(off);
        const uint32_t size = load_index_channel(node.body.data() + off).entries_size;
        // A size that is no whole number of spans or passes the area's end gives no way to find
        // the next record, so the walk stops; the channel itself stays listed. The loop's
        // condition keeps the subtraction from going below zero.
        if (size % kIndexSpanSize != 0 || size > area - off - kIndexChannelSize) break;
        off += kIndexChannelSize + size;
    }
    return out;
}

namespace {

// Turns a range given in file offsets into spans from the loaded body. The sums are made in 64
// bits, so a damaged offset and size cannot wrap around and pass the check. A range that does not
// fit gives an empty list.
std::vector<TIndexSpan> spans_at(const TDataSetNode& node, uint64_t file_offset, uint64_t size) {
    std::vector<TIndexSpan> out;
    const uint64_t base = body_file_offset(node);
    if (file_offset < base || size % kIndexSpanSize != 0) return out;
    const uint64_t at = file_offset - base;
    if (at + size > node.body.size()) return out;
    for (uint64_t k = 0; k < size; k += kIndexSpanSize)
        out.push_back(load_index_span(node.body.data() + at + k));
    return out;
}

} // namespace

// `channel` is a body offset as returned by body_channels(), not a running number.
std::vector<TIndexSpan> channel_spans(const TDataSetNode& node, uint32_t channel) {
    if (uint64_t(channel) + kIndexChannelSize > node.body.size()) return {};
    const TIndexChannel c = load_index_channel(node.body.data() + channel);
    return spans_at(node, c.first_entry, c.entries_size);
}

std::vector<TIndexSpan> mark_spans(const TDataSetNode& node, bool calibration) {
    const uint8_t* h = node.header.data();
    return calibration ? spans_at(node, le32(h + hdr::cal_offset), le32(h + hdr::cal_size))
                       : spans_at(node, le32(h + hdr::event_offset), le32(h + hdr::event_size));
}

// Packs local time in the DOS format, which counts years from 1980 and seconds in pairs.
// 2024-03-05 14:30:21 becomes 44, 3, 5, 14, 30 and 10 in their bit fields, so 14:30:20 gives the
// same value. Earlier years and a failed conversion give 0.
uint32_t dos_date_time(int64_t unix_seconds) {
    const time_t t = time_t(unix_seconds);
    struct tm lt {};
    if (!localtime_r(&t, &lt) || lt.tm_year < 80) return 0;
    return uint32_t(lt.tm_year - 80) << 25 | uint32_t(lt.tm_mon + 1) << 21 |
           uint32_t(lt.tm_mday) << 16 | uint32_t(lt.tm_hour) << 11 | uint32_t(lt.tm_min) << 5 |
           uint32_t(lt.tm_sec / 2);
}

// Gives 0 for a file that cannot be examined, the same value as for a time before 1980.
uint32_t file_age(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return dos_date_time(st.st_mtime);
}

std::string quote_date_format(const std::string& format) {
    static const std::string letters = "ADHMNPSTY";
    std::string out;
    for (char c : format) {
        // Letters count in either case, and other characters are quoted one by one: yyyy-mm-dd
        // becomes yyyy"-"mm"-"dd.
        const char u = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
        if (letters.find(u) == std::string::npos) {
            out += '"';
            out += c;
            out += '"';
        } else {
            out += c;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Building

namespace {

// One record as seen by the hour lists: the packed source and record number, its time span in
// whole seconds, and for log records a checksum of the text. A key of 0 means there is none to
// compare.
struct TBuildRef {
    uint32_t ref = 0;
    int64_t start = 0, end = 0;
    uint32_t key = 0;
};

struct THourNode {
    TIndexSpan entry;
    int64_t key = 0; // year * 9984 + month * 768 + day * 24 + hour
    std::vector<TBuildRef> refs;
};

struct TChannelNode {
    TIndexChannel channel;
    std::vector<THourNode> hours;
};

// All that the build gathers before anything is written. entries[k] describes sources[k]; the two
// stay in step because the first source that fails its check ends the build.
struct TBuild {
    std::array<uint8_t, kDataSetHeaderSize> header{};
    std::vector<std::string> sources;
    std::vector<TSourceEntry> entries;
    std::vector<TChannelNode> channels;
    std::vector<THourNode> events, calibrations;
    uint8_t ref_station[5]{}, ref_network[2]{};
    int foreign = -1; // -1 ask, 0 exclude, 1 include
    // The extremes are reversed at first, so the first record's times replace both.
    int64_t start = 2147483647, end = 0;
};

int64_t hour_key(const TCalendarFields& f) {
    // The factors leave room for the largest lower part, so keys sort by time without clashes: day
    // 31, hour 23 gives 767, below the 768 of one month, and month 12 with that gives 9983, below
    // the 9984 of one year.
    return int64_t(f.year) * 9984 + f.month * 768 + f.day * 24 + f.hour;
}

// Adds a reference to the hour list (creating the hour's entry in key order).
// The first source's records are appended in file order; later sources merge
// by start time, replacing a shorter record of the same start and dropping
// duplicates (channel lists only).
void add_reference(std::vector<THourNode>& list, const TCalendarFields& f, const TBuildRef& r,
                   int file_index, bool channel_list) {
    const int64_t key = hour_key(f);
    auto it =
        std::find_if(list.begin(), list.end(), [&](const THourNode& h) { return h.key == key; });
    if (it == list.end()) {
        auto pos =
            std::find_if(list.begin(), list.end(), [&](const THourNode& h) { return h.key > key; });
        THourNode h;
        h.key = key;
        h.entry.year = f.year;
        h.entry.month = f.month;
        h.entry.day = f.day;
        h.entry.hour = f.hour;
        // Minute and second come from the record that opened the hour; records merged in later do
        // not change them, even when they are earlier.
        h.entry.minute = f.minute;
        h.entry.second = f.second;
        it = list.insert(pos, h);
    }
    std::vector<TBuildRef>& refs = it->refs;
    if (file_index == 0) {
        refs.push_back(r);
        return;
    }
    for (TBuildRef& old : refs) {
        if (old.start != r.start) continue;
        // A record 100..110 gives way to 100..120. Event and calibration references have equal
        // start and end, so they are not replaced here.
        if (old.end < r.end && old.end != old.start) {
            old = r;
            return;
        }
        // With the old record at 100..120, a new 100..110 is dropped. Log records of the same
        // start are dropped just when their checksums agree; different texts are both kept.
        if (channel_list && old.end >= r.end && (r.key == 0 || r.key == old.key)) return;
    }
    auto pos = refs.begin();
    // The whole list is searched, since the first source's records stand in file order and need
    // not be sorted. The new one goes behind the last that starts no later.
    for (auto k = refs.begin(); k != refs.end(); ++k)
        if (k->start <= r.start) pos = k + 1;
    refs.insert(pos, r);
}

// Reads the record currently indexed, 64-byte blocks at a time as needed.
class TRecordBlocks {
  public:
    TRecordBlocks(std::FILE* f, uint8_t* buf) : f_(f), buf_(buf) {}
    // Reads the record at `offset` of `length` bytes: its first 128 bytes now.
    bool start(long offset, int length) {
        offset_ = offset;
        length_ = length;
        have_ = 0;
        // The first 128 bytes cover the fixed header and the blockettes right behind it, so many
        // records need no second read.
        return ensure(128);
    }
    // Makes at least n bytes (bounded by the record) available.
    bool ensure(int n) {
        // A request beyond the record is cut to its length and still succeeds, so callers must
        // compare with the record length themselves.
        n = std::min(n, length_);
        if (n <= have_) return true;
        // Rounded up to whole 64-byte blocks: with 128 bytes present, ensure(150) on a 512-byte
        // record reads bytes 128 to 191.
        const int want = std::min(length_, (n + 63) / 64 * 64);
        if (std::fseek(f_, offset_ + have_, SEEK_SET) != 0) return false;
        if (std::fread(buf_ + have_, 1, size_t(want - have_), f_) != size_t(want - have_))
            return false;
        have_ = want;
        return true;
    }
    int have() const { return have_; }
    int length() const { return length_; }

  private:
    std::FILE* f_;
    uint8_t* buf_;
    long offset_ = 0;
    int length_ = 0, have_ = 0;
};

bool is_data_type(uint8_t t) {
    return t == 'D' || t == 'M' || t == 'Q' || t == 'R';
}

// Drops blanks and zero bytes wherever they stand, so padded codes of fixed width become plain
// names.
std::string without_blanks(const uint8_t* p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        if (p[i] != ' ' && p[i] != 0) s += char(p[i]);
    return s;
}

// Phase 1: checks one source and fills its entry.
bool check_source(TViewerGlobals& g, TBuild& b, int index, std::vector<uint8_t>& names) {
    const std::string& path = b.sources[size_t(index)];
    TFilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        add_log_line(g, "File " + path + " Not Found");
        return false;
    }
    uint8_t blk[64];
    if (std::fread(blk, 1, 64, f.get()) != 64) {
        add_log_line(g, "File " + path + " Not Readable");
        return false;
    }
    TSourceEntry e;
    if (blk[6] == 'V') {
        add_log_line(g, "File " + path + " Has a spurious Volume Header, skipping");
        const int exponent = blk[20] - '0';
        if (exponent < 8 || exponent > 14) {
            add_log_line(g, "File " + path + " has an Invalid Record Length");
            return false;
        }
        set_record_size(g, exponent);
        // set_record_size() has set g.record_length for the volume header, so this seek lands on
        // the first record behind it.
        if (std::fseek(f.get(), g.record_length, SEEK_SET) != 0 ||
            std::fread(blk, 1, 64, f.get()) != 64) {
            add_log_line(g, "File " + path + " Not Readable");
            return false;
        }
        if (!is_data_type(blk[6])) {
            add_log_line(g, "File " + path + " Does not contain SEED records");
            return false;
        }
        // Makes index_source() begin at record 1 instead of 0.
        e.volume_header = 1;
    } else if (!is_data_type(blk[6])) {
        add_log_line(g, "File " + path + " Does not contain SEED records");
        return false;
    }
    struct stat st {};
    fstat(fileno(f.get()), &st);
    e.age = dos_date_time(st.st_mtime);
    // The size is kept in 64-byte blocks and later divided by the blocks in a record: 1048576
    // bytes are 16384 blocks, or 2048 records of 8 blocks. A partial last record is not counted.
    e.blocks = uint32_t(st.st_size / 64);
    // Each path has a slot of fixed size, which lets load_dataset_body() check the name block's
    // size against the source count.
    e.name_offset = uint16_t(index * kNameSlotSize);
    // The record length of a blockette 1000 in its usual place.
    e.exponent = blk[mseed::kUsualB1000At + mseed::kB1000RecordLength];
    // The length is stored as a power of two, so 9 means 512 bytes and the accepted range is 256
    // to 16384.
    if (e.exponent < 8 || e.exponent > 14) {
        add_log_line(g, "File " + path + " has an Invalid Record Length");
        return false;
    }
    put_short_string(names.data() + e.name_offset, path, 255);
    b.entries.push_back(e);
    // The first source names the data set. The station and network are stored without blanks for
    // display, while the raw padded bytes are kept for the direct comparison in index_source().
    if (index == 0) {
        uint8_t* h = b.header.data();
        h[hdr::version] = kIndexVersion;
        put_le32(h + hdr::source_count, uint32_t(b.sources.size()));
        put_short_string(h + hdr::station, without_blanks(blk + mseed::kStation, 5), 5);
        put_short_string(h + hdr::network, without_blanks(blk + mseed::kNetwork, 2), 2);
        std::memcpy(b.ref_station, blk + mseed::kStation, 5);
        std::memcpy(b.ref_network, blk + mseed::kNetwork, 2);
        b.foreign = -1;
    }
    return true;
}

// Walks a blockette chain forward from `first`, reading further blocks as
// needed, and calls visit(type, offset) for each blockette whose head is
// inside the record. visit returns false to stop.
template <class F> void walk_chain(TRecordBlocks& rb, const mseed::THeader& h, int first, F visit) {
    int off = first;
    // A first offset of 0, meaning no blockettes, fails this test at once, as does any offset
    // inside the fixed header.
    while (off >= int(mseed::kFixedHeaderSize) &&
           off + int(mseed::kBlocketteHeadSize) <= rb.length()) {
        if (!rb.ensure(off + 64)) return;
        const mseed::TBlocketteHead head = *h.blockette_at(size_t(off));
        const int type = head.type, next = head.next;
        if (!visit(type, off)) return;
        // Offsets must grow, which guarantees that the walk ends even on a damaged chain.
        if (next <= off) return; // end of chain, or a loop
        off = next;
    }
}

// Phase 2 for one source file.
void index_source(TViewerGlobals& g, TBuild& b, int fi, std::vector<uint8_t>& buf) {
    const std::string& path = b.sources[size_t(fi)];
    const TSourceEntry& e = b.entries[size_t(fi)];
    // Each source has its own record length, so the globals must be set again before
    // g.record_blocks and g.record_length are used below.
    set_record_size(g, e.exponent);
    add_log_line(g, "Indexing " + path);
    TFilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) return;
    const int64_t records = int64_t(e.blocks) / g.record_blocks;
    TRecordBlocks rb(f.get(), buf.data());
    const uint8_t* rec = buf.data();
    int empty_run = 0;
    for (int64_t n = e.volume_header ? 1 : 0; n < records; ++n) {
        if (n % 100 == 0) {
            if (g.show_percent)
                g.show_percent(std::to_string(std::lround(double(n) * 100.0 / double(records))) +
                               "%");
            // Lets the program handle its events during a long build.
            if (g.process_messages) g.process_messages();
        }
        if (!rb.start(long(n) * g.record_length, g.record_length)) break;
        const mseed::THeader h(rec, size_t(rb.length()));
        // A record counts as empty when its quality byte, station and network are all zero. One
        // such record is skipped; the second in a row ends the source.
        const bool empty = rec[mseed::kQuality] == 0 &&
                           std::all_of(rec + mseed::kStation, rec + mseed::kStation + 5,
                                       [](uint8_t c) { return c == 0; }) &&
                           rec[mseed::kNetwork] == 0 && rec[mseed::kNetwork + 1] == 0;
        if (empty) {
            if (++empty_run == 2) {
                add_log_line(g, "End of File found at record " + std::to_string(n));
                break;
            }
            continue;
        }
        empty_run = 0;
        if (std::memcmp(rec + mseed::kStation, b.ref_station, 5) != 0 ||
            std::memcmp(rec + mseed::kNetwork, b.ref_network, 2) != 0) {
            // The question is asked once in a build, at the first foreign record, and its answer
            // holds for the remaining sources. Without a function to ask, foreign records are left
            // out.
            if (b.foreign < 0) {
                const bool include =
                    g.ask_foreign_station
                        ? g.ask_foreign_station(without_blanks(rec + mseed::kNetwork, 2),
                                                without_blanks(rec + mseed::kStation, 5),
                                                without_blanks(b.ref_network, 2),
                                                without_blanks(b.ref_station, 5))
                        : false;
                b.foreign = include ? 1 : 0;
            }
            if (b.foreign == 0) continue;
        }
        const int nsamp = h.sample_count();
        // Channels are told apart by location and channel code alone, so included records of
        // another station join the channel of the same codes.
        auto ch = std::find_if(b.channels.begin(), b.channels.end(), [&](const TChannelNode& c) {
            return h.location() == std::string_view(c.channel.location, 2) &&
                   h.channel() == std::string_view(c.channel.channel, 3);
        });
        if (ch == b.channels.end()) {
            TChannelNode c;
            std::memcpy(c.channel.location, h.location().data(), 2);
            std::memcpy(c.channel.channel, h.channel().data(), 3);
            c.channel.rate_code = get_rate_code(rec);
            // Data at byte 56 follows the 48-byte fixed header and one 8-byte blockette 1000; such
            // a channel is taken as a log. The kind and the rate code come from the channel's
            // first record and are not set again by later ones.
            if (h.data_offset() == 56) {
                c.channel.flags = kChannelLog;
            } else if (nsamp != 0) {
                c.channel.flags = kChannelWaveform;
                // Byte 62 is the reserved byte of a blockette 1001 only in
                // the usual layout; in any other record it is data or
                // another blockette's field.
                if (h.has_usual_1000_1001() &&
                    (rec[mseed::kUsualB1001At + mseed::kB1001Reserved] & 0x80))
                    c.channel.flags |= kChannelEventStream;
            }
            // Reversed extremes, so the minimum and maximum taken below start from this record's
            // own times.
            c.channel.first_time = 2147483647;
            c.channel.last_time = 0;
            b.channels.push_back(c);
            ch = b.channels.end() - 1;
        }
        TIndexChannel& ic = ch->channel;

        double rate, ustart;
        record_rate_and_start(rec, rate, ustart);
        const int64_t start = std::llround(ustart);
        // The end lies one sample interval behind the last sample: 400 samples at 100 per second
        // end 4 s after the start. A rate of 0 makes the end equal to the start.
        const int64_t end = rate != 0 ? std::llround(ustart + nsamp / rate) : start;
        ic.first_time = uint32_t(std::min<int64_t>(int32_t(ic.first_time), start));
        ic.last_time = uint32_t(std::max<int64_t>(int32_t(ic.last_time), end));
        b.start = std::min(b.start, start);
        b.end = std::max(b.end, end);
        const TCalendarFields when = seconds_to_calendar(start);

        uint32_t key = 0;
        // Several log records can share one start second, so a checksum of the text tells repeated
        // records from different ones.
        if (ic.flags & kChannelLog) {
            // The log text, bounded by the record.
            const int text_end = std::min(56 + nsamp, rb.length());
            if (rb.ensure(text_end)) key = compute_crc(rec + 56, size_t(text_end - 56));
            // 0 would mean "no key" to add_reference() and drop a different text of the same
            // start, so it becomes 1.
            if (key == 0) key = 1;
        }
        const int first_blk = h.first_blockette();
        bool marker_blockette = false;
        walk_chain(rb, h, first_blk, [&](int type, int off) {
            // This first walk looks just at blockettes that begin by byte 64; the walk below
            // follows the whole chain.
            if (off > 64) return false;
            if (type == 500 || type == 2000) {
                marker_blockette = true;
                return false;
            }
            return true;
        });
        const TBuildRef ref{make_record_ref(fi, uint32_t(n)), start, end, key};
        // A record without samples is listed only when one of the marker blockettes was found.
        if (nsamp != 0 || marker_blockette) add_reference(ch->hours, when, ref, fi, true);

        // Timing, log and opaque channels are not searched for events or calibrations. The walk
        // itself sets the timing and opaque flags, so the channel's later records skip it.
        if (!(ic.flags & (kChannelTiming | kChannelLog | kChannelOpaque)) && first_blk != 0) {
            bool event_done = false, cal_done = false;
            walk_chain(rb, h, first_blk, [&](int type, int off) {
                // The first event blockette and the first calibration blockette count, so a record
                // is listed at most once in each list.
                if ((type == 200 || type == 201) && !event_done) {
                    // The second test is needed because ensure() accepts a request cut at the
                    // record's end. The 10-byte time starts at byte 18 here, hence 28, and at byte
                    // 4 in a calibration blockette, hence 14.
                    if (rb.ensure(off + 28) && off + 28 <= rb.length()) {
                        const int64_t t =
                            std::llround(btime_to_seconds(load_btime(rec + off + 18), 0));
                        // The hour is that of the record's start, while the order within the hour
                        // uses the blockette's own time.
                        add_reference(b.events, when, {ref.ref, t, t, 0}, fi, false);
                    }
                    event_done = true;
                } else if ((type == 300 || type == 310 || type == 320 || type == 395) &&
                           !cal_done) {
                    if (rb.ensure(off + 14) && off + 14 <= rb.length()) {
                        const int64_t t =
                            std::llround(btime_to_seconds(load_btime(rec + off + 4), 0));
                        add_reference(b.calibrations, when, {ref.ref, t, t, 0}, fi, false);
                    }
                    cal_done = true;
                } else if (type == 500) {
                    ic.flags |= kChannelTiming;
                } else if (type == 2000) {
                    ic.flags |= kChannelOpaque;
                }
                return true;
            });
        }
    }
}

std::string dataset_description(const TViewerGlobals& g, const TBuild& b) {
    std::string net = without_blanks(b.ref_network, 2), sta = without_blanks(b.ref_station, 5);
    std::string s = net;
    // The station part is padded to 8 characters so the times line up: network XX and station ABC
    // give "XX-ABC" and two blanks.
    s.resize(std::max<size_t>(2, s.size()), ' ');
    s += "-" + sta;
    if (s.size() < 8) s.resize(8, ' ');
    const std::string pattern = quote_date_format(g.date_format) + " " + g.time_format;
    s += format_date_time(pattern, b.start).substr(0, 16) + "-" +
         format_date_time(pattern, b.end).substr(0, 16) + " " + g.description_text;
    // The length is stored in one byte, which limits the text to 255 characters.
    return s.substr(0, 255);
}

// Lays out and writes the index file; the old index is replaced only once the
// new one is complete on the disk.
bool write_index_file(TViewerGlobals& g, TBuild& b, const std::vector<uint8_t>& names,
                      const std::string& path) {
    // Offsets are worked out first and the bytes appended afterwards, so both halves must go
    // through channels, events and calibrations in the same order. Changing one without the other
    // makes the stored offsets point at the wrong data.
    uint8_t* h = b.header.data();
    const uint32_t name_size = uint32_t(names.size());
    uint32_t area = 0;
    for (const TChannelNode& c : b.channels)
        area += kIndexChannelSize + kIndexSpanSize * uint32_t(c.hours.size());
    const uint32_t ev_off = kDataSetHeaderSize + name_size + area;
    const uint32_t ev_size = kIndexSpanSize * uint32_t(b.events.size());
    const uint32_t cal_off = ev_off + ev_size;
    const uint32_t cal_size = kIndexSpanSize * uint32_t(b.calibrations.size());
    // The runs begin behind the last calibration span, and `run` moves on as each hour takes its
    // part.
    uint32_t run = cal_off + cal_size;
    auto assign_runs = [&](std::vector<THourNode>& list) {
        for (THourNode& hn : list) {
            hn.entry.run_offset = run;
            // Each reference takes 4 bytes: hours with 3 and 1 references get sizes of 12 and 4,
            // and the second run starts 12 bytes after the first.
            hn.entry.run_size = 4 * uint32_t(hn.refs.size());
            run += hn.entry.run_size;
        }
    };
    uint32_t entry_at = kDataSetHeaderSize + name_size;
    for (TChannelNode& c : b.channels) {
        // A file offset, not a body offset; spans_at() converts it back when reading.
        c.channel.first_entry = entry_at + kIndexChannelSize;
        c.channel.entries_size = kIndexSpanSize * uint32_t(c.hours.size());
        entry_at += kIndexChannelSize + c.channel.entries_size;
        assign_runs(c.hours);
    }
    assign_runs(b.events);
    assign_runs(b.calibrations);

    put_le32(h + hdr::channel_area_size, area);
    put_le32(h + hdr::start, uint32_t(b.start));
    put_le32(h + hdr::end, uint32_t(b.end));
    put_le32(h + hdr::event_offset, ev_off);
    put_le32(h + hdr::event_size, ev_size);
    put_le32(h + hdr::cal_offset, cal_off);
    put_le32(h + hdr::cal_size, cal_size);
    put_le32(h + hdr::name_block_size, name_size);
    for (size_t k = 0; k < b.entries.size(); ++k)
        store_source_entry(h, int(k), b.entries[k]);
    const std::string description = dataset_description(g, b);
    std::memset(h + hdr::description, 0, 256);
    put_short_string(h + hdr::description, description, 255);
    g.description_text = description;

    // `run` has become the file's size.
    std::vector<uint8_t> out;
    out.reserve(run);
    out.insert(out.end(), b.header.begin(), b.header.end());
    out.insert(out.end(), names.begin(), names.end());
    // The buffer also serves for spans and single references, which must therefore not be larger
    // than a channel record.
    uint8_t rec[kIndexChannelSize];
    for (const TChannelNode& c : b.channels) {
        store_index_channel(rec, c.channel);
        out.insert(out.end(), rec, rec + kIndexChannelSize);
        for (const THourNode& hn : c.hours) {
            store_index_span(rec, hn.entry);
            out.insert(out.end(), rec, rec + kIndexSpanSize);
        }
    }
    // The spans of both lists are written before any run, as the offsets of the events and
    // calibrations assume.
    for (const auto* list : {&b.events, &b.calibrations})
        for (const THourNode& hn : *list) {
            store_index_span(rec, hn.entry);
            out.insert(out.end(), rec, rec + kIndexSpanSize);
        }
    auto put_runs = [&](const std::vector<THourNode>& list) {
        for (const THourNode& hn : list)
            for (const TBuildRef& r : hn.refs) {
                put_le32(rec, r.ref);
                out.insert(out.end(), rec, rec + 4);
            }
    };
    for (const TChannelNode& c : b.channels)
        put_runs(c.hours);
    put_runs(b.events);
    put_runs(b.calibrations);

    platform::TWriteFailure failure;
    if (!platform::write_file_atomic(path, out.data(), out.size(), 0644, &failure)) {
        add_log_line(g, "Error " + std::to_string(failure.error) +
                            (failure.created ? " writing " : " creating ") + path);
        return false;
    }
    return true;
}

} // namespace

bool build_dataset(TViewerGlobals& g, const std::string& name,
                   const std::vector<std::string>& sources) {
    const std::string index_name = file_name_part(name);
    // Any directory in the given name is dropped, so the index goes into g.data_dir. The two are
    // joined without a separator, so a directory that is set must end with a slash.
    const std::string index_path = g.data_dir + index_name;
    if (sources.empty() || sources.size() > size_t(kMaxSourceFiles) || index_name.empty())
        return false;
    TBuild b;
    b.sources = sources;
    std::vector<uint8_t> names(sources.size() * kNameSlotSize, 0);
    // All sources are checked before any is indexed, so an unusable one ends the build before the
    // old index is touched.
    for (size_t k = 0; k < sources.size(); ++k)
        if (!check_source(g, b, int(k), names)) return false;

    add_log_line(g, "Generating Dataset " + name);
    if (g.show_percent) g.show_percent("0%");
    // One buffer serves all sources and is sized for the longest record accepted.
    std::vector<uint8_t> buf(kMaxRecordLength);
    for (size_t k = 0; k < sources.size(); ++k)
        index_source(g, b, int(k), buf);

    const bool written = write_index_file(g, b, names, index_path);
    if (g.show_percent) g.show_percent("");
    if (!written) return false;
    add_log_line(g, "Indexing complete");
    g.auto_dataset = true;
    if (g.auto_dataset) {
        // load_dataset_body() returns at once for a loaded node, so the bodies are dropped first
        // to make the rebuilt index be read from disk.
        free_dataset_bodies(g);
        scan_dataset_directory(g);
        // Names keep their case: on this file system x.idx and X.IDX differ.
        for (TDataSetNode& n : g.dataset_list) {
            // The new index becomes the one selected data set; the marks on the others are
            // cleared.
            n.checked = n.file_name == index_name;
            if (n.checked) {
                // Rebuilt in place: its header and age are new.
                n.age = file_age(index_path);
                std::FILE* f = std::fopen(index_path.c_str(), "rb");
                n.header.fill(0);
                if (f) {
                    if (std::fread(n.header.data(), 1, n.header.size(), f) != n.header.size())
                        n.header.fill(0);
                    std::fclose(f);
                }
            }
        }
        apply_dataset_selection(g);
    }
    return true;
}

// The index takes the source's file name, without its directory, as its own name within
// g.data_dir.
bool index_single_file(TViewerGlobals& g, const std::string& path) {
    return build_dataset(g, file_name_part(path), {path});
}

// ---------------------------------------------------------------------------
// Reading back

void load_dataset_header(TViewerGlobals& g, const std::string& name, bool checked) {
    // The node is added even when its file cannot be read, and a short read leaves a header of
    // zeros. Names and body stay out of memory until load_dataset_body().
    TDataSetNode& n = g.dataset_list.emplace_back();
    n.file_name = name;
    n.checked = checked;
    const std::string path = g.data_dir + name;
    n.age = file_age(path);
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        if (std::fread(n.header.data(), 1, n.header.size(), f) != n.header.size()) n.header.fill(0);
        std::fclose(f);
    }
}

bool load_dataset_body(TViewerGlobals& g, TDataSetNode& node, bool refresh_title) {
    // A node already loaded is not compared with its file again, and g.station and g.network keep
    // their values.
    if (node.body_loaded) return true;
    const std::string path = g.data_dir + node.file_name;
    TFilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f ||
        std::fread(node.header.data(), 1, node.header.size(), f.get()) != node.header.size()) {
        node.header.fill(0);
        return false;
    }
    const uint8_t* h = node.header.data();
    if (h[hdr::version] != kIndexVersion) return false;
    // Every size is checked against the others and the file before use.
    const uint32_t sources = le32(h + hdr::source_count);
    const uint64_t name_size = le32(h + hdr::name_block_size);
    const uint64_t area = le32(h + hdr::channel_area_size);
    const uint64_t ev_off = le32(h + hdr::event_offset), ev_size = le32(h + hdr::event_size);
    const uint64_t cal_off = le32(h + hdr::cal_offset), cal_size = le32(h + hdr::cal_size);
    struct stat st {};
    fstat(fileno(f.get()), &st);
    // The sizes are widened to 64 bits before they are added, so damaged values cannot wrap to a
    // small sum. The reference runs are not part of the body.
    const uint64_t body_size = area + ev_size + cal_size;
    // The sizes and offsets must fit together exactly as write_index_file() lays them out. The
    // file may be longer than this sum, since the runs follow.
    if (sources < 1 || sources > uint32_t(kMaxSourceFiles) ||
        name_size != uint64_t(sources) * kNameSlotSize ||
        ev_off != kDataSetHeaderSize + name_size + area || cal_off != ev_off + ev_size ||
        kDataSetHeaderSize + name_size + body_size > uint64_t(st.st_size))
        return false;
    node.names.assign(size_t(name_size), 0);
    node.body.assign(size_t(body_size), 0);
    if (std::fread(node.names.data(), 1, node.names.size(), f.get()) != node.names.size() ||
        (body_size &&
         std::fread(node.body.data(), 1, node.body.size(), f.get()) != node.body.size())) {
        node.names.clear();
        node.body.clear();
        return false;
    }
    // With several data sets selected, the one loaded last leaves its station and network in the
    // globals.
    g.station = short_string(h + hdr::station, 5);
    g.network = short_string(h + hdr::network, 2);
    g.body_read = true;
    node.body_loaded = true;
    if (refresh_title && g.update_title) g.update_title();
    return true;
}

void scan_dataset_directory(TViewerGlobals& g) {
    // An empty data directory stands for the current one, as in the paths built from it.
    DIR* dir = opendir(g.data_dir.empty() ? "." : g.data_dir.c_str());
    if (!dir) return;
    std::vector<std::string> found;
    while (dirent* e = readdir(dir)) {
        const std::string n = e->d_name;
        if (n.empty() || n[0] == '.') continue; // also skips a build's temporary file
        struct stat st {};
        if (stat((g.data_dir + n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) found.push_back(n);
    }
    closedir(dir);
    // readdir() promises no order, so the names are sorted before new nodes are added.
    std::sort(found.begin(), found.end());
    for (const std::string& n : found) {
        // Known nodes keep their header, age and mark, and nodes whose files have gone are not
        // removed.
        const bool known = std::any_of(g.dataset_list.begin(), g.dataset_list.end(),
                                       [&](const TDataSetNode& d) { return d.file_name == n; });
        if (!known) load_dataset_header(g, n, false);
    }
}

void apply_dataset_selection(TViewerGlobals& g) {
    g.active_datasets.clear();
    for (TDataSetNode& n : g.dataset_list) {
        // The tests run from left to right, so a body is loaded only for a checked node while
        // there is room. Nodes over the limit or failing to load give up their memory but stay
        // checked.
        if (n.checked && g.active_datasets.size() < size_t(kMaxActiveDataSets) &&
            load_dataset_body(g, n, false)) {
            g.active_datasets.push_back(&n);
        } else {
            n.body.clear();
            n.names.clear();
            n.body_loaded = false;
        }
    }
    g.dataset_mode = !g.active_datasets.empty();
    // The device view is on only when neither a data set nor the other mode is active, so this
    // must follow the line that sets dataset_mode.
    g.device_mode = !g.dataset_mode && !g.halvenor_mode;
    // The list always holds at least one node after this, so code using the first entry needs no
    // test.
    if (g.active_datasets.empty()) g.active_datasets.push_back(&g.empty_dataset);
    if (g.update_title) g.update_title();
}

void leave_dataset_mode(TViewerGlobals& g) {
    // The bodies are not freed here, so choosing the same data set again needs no second read.
    for (TDataSetNode& n : g.dataset_list)
        n.checked = false;
    g.dataset_mode = false;
    g.device_mode = !g.halvenor_mode;
    g.active_datasets.assign(1, &g.empty_dataset);
    if (g.update_title) g.update_title();
}

void free_dataset_bodies(TViewerGlobals& g) {
    for (TDataSetNode& n : g.dataset_list) {
        n.body.clear();
        n.names.clear();
        // Without this reset load_dataset_body() would report success on an empty body.
        // g.active_datasets still names the emptied nodes, so apply_dataset_selection() has to
        // follow, as it does in build_dataset().
        n.body_loaded = false;
    }
}

} // namespace tess
