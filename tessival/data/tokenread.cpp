/*
 * Searches token records for a station's channel list, which then serves to name channels and
 * format their values. read_tokens picks the state to fill and walks the hours;
 * process_token_record follows a record's blockettes, gathers the token image in the shared
 * TTokenReader and hands a finished one to scan_token_image. In device mode read_tokens only asks
 * for a transfer, whose records enter through process_device_token_record, and
 * finish_device_token_scan concludes. A search wants two things, the channels and the global
 * programming with its preamp bits, and stops early once it has both.
 */
#include "tessival/data/tokenread.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/byteorder.h"
#include "common/tokenwalk.h"
#include "tessival/data/IndexFile.h"
#include "tessival/data/decompress.h"
#include "tessival/data/merged.h"
#include "tessival/data/tessglobals.h"

namespace tess {

namespace {

constexpr size_t kFirstBlockette = 56;    // behind the fixed header and a blockette 1000
// Byte 14 holds the number of header fields, so the first field starts at byte 15; with a
// two-character name and its "~" the data then starts at 15 + 3 = 18.
constexpr size_t kBlocketteHead = 15;     // type .. number of header fields
constexpr uint16_t kTokenDataOffset = 18; // one 2-character header field and its "~"
// 720 hours are 30 days back and 72 hours are 3 days forward, both counted from hour 0 of the day
// asked for.
constexpr int kHoursBack = 720;
constexpr int kHoursForward = 72;

TTokenReader& reader(TViewerGlobals& g) {
    return g.tokens;
}

// Dropping the length is enough, the bytes may stay. With collecting off, later pieces are passed
// over until one with record number 0 starts a new image.
void empty_image(TTokenReader& r) {
    r.used = 0;
    r.collecting = false;
}

bool both_found(const TTokenState& s) {
    return s.found && s.global_found;
}

// The flag belongs to the token state and is cleared by read_tokens, so a search over hundreds of
// hours gives each kind of complaint once.
void report_once(TViewerGlobals& g, bool& reported, const std::string& text) {
    if (reported) return;
    reported = true;
    add_log_line(g, text);
}

std::string without_trailing_blanks(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    // Zero bytes count as padding too, since the network and station fields have a fixed width and
    // no terminator.
    return s;
}

// The location as the lookup compares it: "" for two blanks, the first
// character alone when only the second is blank.
std::string location_text(const std::array<char, 2>& l) {
    if (l[0] == ' ' && l[1] == ' ') return {};
    // "0" and a blank becomes "0", while a blank followed by "1" keeps both characters.
    if (l[1] == ' ') return std::string(1, l[0]);
    return std::string(l.data(), 2);
}

// ---------------------------------------------------------------- the image

// The seven leading fields of both channel kinds; false when the body is
// too short to hold them.
bool read_leading_fields(tokenimage::BodyReader& b, TTokenChannel& c) {
    // The fields take 2 + 3 + 1 + 1 + 1 + 4 + 2 = 14 bytes. Their order is the layout of the body,
    // and whole() is asked once, after the last of them.
    b.chars(c.location);
    b.chars(c.channel);
    c.lcq_number = b.u8();
    c.source1 = b.u8();
    c.source2 = b.u8();
    c.options = b.u32();
    c.rate = int16_t(b.u16());
    return b.whole();
}

// Behind the 14 leading bytes come optional fields in the order of option bits 3 to 10, each there
// only when its bit is set. Fields of no interest must still be read, or the later ones would be
// taken from the wrong place: with bits 3 and 7 set, two bytes are skipped and the scale lies at
// body offset 16.
void read_channel_token(TTokenState& s, const tokenimage::TokenView& v) {
    tokenimage::BodyReader b{v.body, v.length};
    TTokenChannel c;
    if (!read_leading_fields(b, c)) return;
    // The entry joins the list before the optional fields are read, so a body that breaks off
    // among them still gives a channel. The reference stays good because list nodes don't move.
    TTokenChannel& e = s.channels.emplace_back(std::move(c));
    const uint32_t o = e.options;
    if (o & (1u << 3)) b.u16();
    if (o & (1u << 4)) b.f32();
    if (o & (1u << 5)) b.u16();
    if (o & (1u << 6)) b.u8();
    if (o & (1u << 7)) {
        const float scale = b.f32();
        // A scale cut off by the end of the body is dropped and the entry keeps its default.
        if (b.whole()) e.scale = scale;
    }
    if (o & (1u << 8)) b.u32(), b.u8();
    if (o & (1u << 9)) b.u8();
    if (o & (1u << 10)) {
        const uint8_t source = b.u8();
        b.u8();
        // Without this check a missing byte could link the channel to a source it doesn't have.
        if (!b.whole()) return;
        // The first channel of that number, the new entry included.
        for (TTokenChannel& other : s.channels)
            if (other.lcq_number == source) {
                e.source_link = &other;
                // The link is kept in both directions, as bare pointers into the same list; the
                // entries must therefore live and be retired together.
                other.derived.push_back(&e);
                break;
            }
    }
}

// This kind takes the leading fields alone: the options are stored but no optional fields are
// looked for, so the entry keeps the default scale and gets no source link.
void read_plain_channel_token(TTokenState& s, const tokenimage::TokenView& v) {
    tokenimage::BodyReader b{v.body, v.length};
    TTokenChannel c;
    if (!read_leading_fields(b, c)) return;
    s.channels.push_back(std::move(c));
}

void set_preamp_flags(TTokenState& s) {
    s.global_found = true;
    // The map is a big-endian word at byte 8 with two bits per channel, channel 1 lowest, and the
    // value 2 means preamp on. A map of 0x0008 has 2 in bits 2-3 and so sets preamp[1] alone.
    const uint16_t gain_map = be16(s.global_programming.data() + 8);
    for (int i = 0; i < 6; ++i)
        s.preamp[size_t(i)] = ((gain_map >> (2 * i)) & 3) == 2;
}

// ---------------------------------------------------------------- records

struct TBlockette {
    // For a blockette of another type than 2000 only type and next are filled in; the rest stays 0
    // and the name empty.
    uint16_t type = 0, next = 0, total = 0, data_offset = 0;
    uint32_t number = 0;
    uint8_t flags = 0;
    std::string name; // the first non-empty header field
};

// The header name of a blockette 2000 whose whole length lies in the record:
// the fields start at byte 15, each ended by "~", at most 31 characters of
// each kept.
std::string header_name(const uint8_t* b, size_t total, uint8_t count) {
    // An empty field is stepped over: "~GL~" with a count of 2 gives "GL". A field without its "~"
    // ends at the blockette's total length.
    size_t at = kBlocketteHead;
    for (int f = 0; f < count && at < total; ++f) {
        std::string field;
        while (at < total && b[at] != '~') {
            // Characters beyond the 31st are dropped but still walked over, so the next field
            // starts in the right place.
            if (field.size() < 31) field += char(b[at]);
            ++at;
        }
        ++at; // the "~"
        if (!field.empty()) return field;
    }
    return {};
}

bool is_token_name(const TViewerGlobals& g, const std::string& name) {
    // With data port 2 only "T2" fits, which keeps the tokens of other ports out; without a port,
    // names starting with T are accepted.
    if (g.data_port > 0) return name == "T" + std::to_string(g.data_port);
    return !name.empty() && name[0] == 'T';
}

// A token blockette while no tokens are found. False ends the record.
bool take_token_blockette(TViewerGlobals& g, TTokenState& s, const TBlockette& b,
                          const uint8_t* data) {
    TTokenReader& r = reader(g);
    if (b.data_offset != kTokenDataOffset) {
        report_once(g, s.invalid_reported, "Invalid Token Blockette found, ignoring");
        return false;
    }
    // A first piece (record number 0) starts a fresh image: an image whose
    // last piece never came is dropped instead of growing into the next one.
    if (b.number == 0) {
        r.used = 0;
        r.collecting = true;
    }
    // A continuation whose first piece was missed is of no use alone, but the record's other
    // blockettes are still worth reading.
    if (!r.collecting) return true;
    // The caller has made sure that total is at least 18 and ends inside the record, so this can't
    // wrap and the copy below stays within the record.
    const size_t n = size_t(b.total) - kTokenDataOffset;
    if (size_t(r.used) + n > kTokenImageSize) {
        report_once(g, s.overflow_reported,
                    "Token image longer than " + std::to_string(kTokenImageSize) +
                        " bytes, ignoring");
        // The pieces gathered so far go too: an image with a hole would be misread. Collecting
        // starts again at the next piece numbered 0.
        empty_image(r);
        return true;
    }
    std::memcpy(r.image.data() + r.used, data, n);
    r.used = uint16_t(r.used + n);
    // Bits 2-3 of the flags tell the piece's place. 0 and 2 complete the image, 1 and 3 wait for
    // more: flags of 0x08 give 2 and start the scan, 0x04 gives 1 and doesn't.
    const int fragment = (b.flags >> 2) & 3;
    if (fragment == 0 || fragment == 2) {
        scan_token_image(g);
        // With the channels found but no global programming yet, the record goes on, as a later
        // blockette may hold it.
        if (both_found(s)) return false;
    }
    return true;
}

// Any other blockette. False ends the record.
bool take_other_blockette(TViewerGlobals& g, TTokenState& s, const TBlockette& b,
                          const uint8_t* data) {
    // Pieces of an image must follow each other without another blockette between them, though
    // they may be spread over several records. Token blockettes also end up here once the channels
    // are found, and are ignored.
    empty_image(reader(g));
    // The first "GL" blockette counts; once its programming is stored, later ones leave it alone.
    if (s.global_found || b.type != 2000 || b.name != "GL") return !both_found(s);
    if (b.data_offset != kTokenDataOffset) {
        report_once(g, s.invalid_reported, "Invalid Token Blockette found, ignoring");
        return false;
    }
    size_t n = size_t(b.total) - kTokenDataOffset;
    // A four-byte lead that begins with 0xFB01 is stepped over. The length is tested first, so the
    // word is read only when it is there.
    if (n >= 4 && be16(data) == 0xFB01) data += 4, n -= 4;
    // Cleared first, so a short block leaves zeros and not values of an earlier read. If it ends
    // before byte 8, the gain map reads 0 and no preamp is marked.
    s.global_programming.fill(0);
    std::memcpy(s.global_programming.data(), data, std::min(n, kGlobalProgrammingSize));
    set_preamp_flags(s);
    return !both_found(s);
}

// ---------------------------------------------------------------- reading

TDataSetNode* token_node(TViewerGlobals& g, int dataset) {
    // Outside DataSet mode there is one token state and the index is ignored: it is the first
    // active node's, or the empty node's when none is active. In DataSet mode an index outside the
    // list gives null, which the callers test for.
    if (!g.dataset_mode)
        return g.active_datasets.empty() ? &g.empty_dataset : g.active_datasets.front();
    if (dataset < 0 || size_t(dataset) >= g.active_datasets.size()) return nullptr;
    return g.active_datasets[size_t(dataset)];
}

TCalendarFields day_start(const TPackedDate& day) {
    TCalendarFields f;
    f.year = day.year;
    f.month = day.month;
    f.day = day.day;
    return f;
}

// The location and channel that `tokenstream` names ("__.OCF": location
// blank, channel OCF).
void token_stream_names(const std::string& stream, char location[2], char channel[3]) {
    std::string s = stream;
    // Padding to six characters lets a short setting be read without running past its end. Only
    // the location turns "_" into a blank, and character 2, the dot, is skipped.
    s.resize(6, ' ');
    for (int i = 0; i < 2; ++i)
        location[i] = s[size_t(i)] == '_' ? ' ' : s[size_t(i)];
    std::memcpy(channel, s.data() + 3, 3);
}

int32_t find_token_channel(const TViewerGlobals& g, const TDataSetNode& node) {
    char location[2], channel[3];
    token_stream_names(g.token_stream, location, channel);
    for (uint32_t at : body_channels(node)) {
        const TIndexChannel c = load_index_channel(node.body.data() + at);
        // The output names have no terminator, hence the comparisons by fixed length. A channel
        // that isn't opaque is passed over even when its names fit.
        if ((c.flags & kChannelOpaque) && std::memcmp(c.location, location, 2) == 0 &&
            std::memcmp(c.channel, channel, 3) == 0)
            return int32_t(at);
    }
    return -1;
}

// One hour of a DataSet's token channel. False when a record could not be read.
bool read_dataset_token_hour(TViewerGlobals& g, int dataset, TDataSetNode& node,
                             const std::vector<TIndexSpan>& spans, const TCalendarFields& hour) {
    TTokenState& s = node.tokens;
    const TIndexSpan* span = nullptr;
    for (const TIndexSpan& e : spans)
        if (e.year == hour.year && e.month == hour.month && e.day == hour.day &&
            e.hour == hour.hour) {
            span = &e;
            break;
        }
    // An hour without data is no failure; the search simply moves on to the next one.
    if (!span) return true;
    TFilePtr index(std::fopen((g.data_dir + node.file_name).c_str(), "rb"));
    // The run is a list of 4-byte little-endian record numbers, which is why its size must be a
    // multiple of 4. It is read whole, so the index file can be closed before the records are
    // fetched.
    std::vector<uint8_t> raw(span->run_size);
    // A run must lie inside the index file.
    if (!index || span->run_size % 4 != 0 ||
        std::fseek(index.get(), long(span->run_offset), SEEK_SET) != 0 ||
        (!raw.empty() && std::fread(raw.data(), 1, raw.size(), index.get()) != raw.size())) {
        add_log_line(g, "Cannot read DataSet " + node.file_name);
        return false;
    }
    index.reset();
    for (size_t k = 0; k + 4 <= raw.size() && !both_found(s); k += 4) {
        // read_dataset_record returns true on failure, which ends the whole search through the
        // false returned here.
        if (read_dataset_record(g, dataset, le32(raw.data() + k), g.record.data())) return false;
        process_token_record(g, g.record.data(), size_t(g.record_length));
    }
    return true;
}

void read_library_token_hour(TViewerGlobals& g, const TTokenState& s, int offset,
                             const TPackedDate& day) {
    // The size is set before record_length is taken for the loop below.
    set_record_size(g, 9);
    std::string folder, file;
    build_token_file_names(g.token_stream, offset, day, folder, file);
    TFilePtr f(std::fopen((g.data_dir + folder + "/" + file).c_str(), "rb"));
    // A missing file just means an hour without tokens, so nothing is logged.
    if (!f) return;
    const size_t len = size_t(g.record_length);
    // A last record shorter than the full length is left out.
    while (!both_found(s) && std::fread(g.record.data(), 1, len, f.get()) == len)
        process_token_record(g, g.record.data(), len);
}

// ---------------------------------------------------------------- descriptions

const char* const kGroup8[] = {"Input Voltage",   "System Temperature", "System Current",
                               "Antenna Current", "Sensor A Current",   "Sensor B Current"};
// The position in these tables is the index that describe_token_channel works out, so an entry put
// in the middle would rename all those behind it.
const char* const kGroup9[] = {
    "Status Byte",      "Status Bit 0",       "Status Bit 1",       "Status Bit 2",
    "Status Bit 3",     "Status Bit 4",       "Status Bit 5",       "Status Bit 6",
    "Status Bit 7",     "AC OK Input",        "Spare 1 Input",      "Spare 2 Input",
    "AMB Fault",        "Main Power Input",   "Analog Power Input", "Trigger Input",
    "AC OK Input @1Hz", "Spare 1 Input @1Hz", "Spare 2 Input @1Hz"};
const char* const kGroup10[] = {"Clock Quality", "Clock Loss Minutes"};
// Several sources share this table: 0x88 gives entry 0, 0x98 entry 1, 0xB0 starts at entry 2 and
// 0xB1 at entry 5.
const char* const kGroup11[] = {"VCO Value",        "Clock Phase",      "FE-A Clock Quality",
                                "FE-A VCO Control", "FE-A Clock Phase", "FE-B Clock Quality",
                                "FE-B VCO Control", "FE-B Clock Phase"};
const char* const kGroup13[] = {"AMB Positive", "AMB Negative", "Sensor 1 Temperature",
                                "Sensor 2 Temperature"};
// Source 0xC0 counts from entry 0 and 0xD0 from entry 3, so 0xD0 with source2 0 is "SMU Battery
// Voltage".
const char* const kGroup14[] = {"SMU Battery Temperature", "SMU Battery Capacity",
                                "SMU Depth of Discharge",  "SMU Battery Voltage",
                                "SMU Input Voltage",       "SMU Battery Current",
                                "SMU Charging Phase"};
const char* const kGroup17[] = {"Serial1 Pressure",   "Serial2 Pressure",  "Serial1 Int. Temp.",
                                "Serial2 Int. Temp.", "Serial1 Humidity",  "Serial2 Humidity",
                                "Serial1 Ext. Temp.", "Serial2 Ext. Temp."};
// Indexed by source2 itself. format_channel_value depends on the same places: 7 and 10 are shown
// as percentages and 11 as S/S.
const char* const kGroup21[] = {"Data Gaps",          "V610 Re-Boots",        "Received Bps",
                                "Sent Bps",           "Comm. Attempts",       "Comm. Sucesses",
                                "Packets Received",   "Comm. Efficiency",     "POCs Received",
                                "IP Address Changes", "Comm. Duty Cycle",     "Throughput",
                                "Missing Data",       "Flood Packets Recvd.", "Command Timeouts",
                                "Sequence Errors",    "Checksum Errors",      "IO Errors",
                                "Data Latency",       "Status Latency"};

template <size_t N> std::string pick(const char* const (&names)[N], int index) {
    // The index comes from bytes of the token, so it may lie beyond the table; it then gives an
    // empty name.
    return index >= 0 && size_t(index) < N ? names[index] : "";
}

std::string environmental_name(int index) {
    static const char* const kAnalog[] = {"Analog 1 Input", "Analog 2 Input", "Analog 3 Input"};
    static const char* const kRates[] = {"40Hz", "20Hz", "10Hz", "1Hz"};
    // The first twelve run through four rates for each input: 6 is input 6 / 4 = 1 and rate 6 % 4
    // = 2, "Analog 2 Input 10Hz". The caller passes 0 to 127, never a negative index.
    if (index < 12) return std::string(kAnalog[index / 4]) + " " + kRates[index % 4];
    switch (index) {
    case 16:
        return "Int. Pressure";
    case 17:
        return "Internal Temp.";
    case 18:
        return "Int. Humidity";
    case 19:
        return "Input Voltage";
    case 20:
        return "PLL Offset";
    case 21:
        return "VCO Control";
    case 32:
        return "WXT520 Wind Dir.";
    case 33:
        return "WXT520 Wind Speed";
    case 34:
        return "WXT520 Pressure";
    case 35:
        return "WXT520 Temperature";
    case 36:
        return "WXT520 Humidity";
    case 37:
        return "WXT520 Rain Intens.";
    case 38:
        return "WXT520 Hail Intens.";
    case 39:
        return "WXT520 Heater Temp.";
    case 40:
        return "WXT520 Heater Volts";
    case 41:
        return "WXT520 Supply Volts";
    case 42:
        return "WXT520 3.5V Ref.";
    default:
        return "";
    }
}

// Takes the whole source2, with no unit number in it, unlike environmental_name. Numbers between
// the named ones give an empty text, and the caller then leaves out its "ACP" as well.
std::string auxiliary_name(int index) {
    if (index >= 0 && index <= 4) return "Analog " + std::to_string(index + 1) + " Input";
    switch (index) {
    case 5:
        return "Input Voltage";
    case 6:
        return "Internal Pressure";
    case 7:
        return "Internal Temp.";
    case 8:
        return "Internal Humidity";
    case 9:
        return "Input Current";
    case 16:
        return "WXT5x0 Wind Dir.";
    case 17:
        return "WXT5x0 Wind Speed";
    case 18:
        return "WXT5x0 Pressure";
    case 19:
        return "WXT5x0 Temperature";
    case 20:
        return "WXT5x0 Humidity";
    case 21:
        return "WXT5x0 Rain Intensity";
    case 22:
        return "WXT5x0 Hail Intensity";
    case 23:
        return "WXT5x0 Heater Temp.";
    case 24:
        return "WXT5x0 Heater Volts";
    case 25:
        return "WXT5x0 Supply Volts";
    case 26:
        return "WXT5x0 Reference";
    default:
        return "";
    }
}

uint16_t pack_location(const std::array<char, 2>& l) {
    // The first character goes into the low byte, so "10" packs to 0x3031. The casts to uint8_t
    // keep a character above 127 from spreading its sign into the other byte.
    return uint16_t(uint8_t(l[0]) | uint8_t(l[1]) << 8);
}

uint32_t pack_channel(const std::array<char, 3>& c) {
    // "BHZ" packs to 0x5A4842, the first character lowest, as for the location.
    return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16;
}

std::string describe_channel_source(const TTokenState& s, const TTokenChannel& c, int group,
                                    int index, std::string_view rate_text) {
    switch (group) {
    case 0: {
        // Only a source that stands before the entry names it.
        if (!c.source_link) return {};
        for (const TTokenChannel& e : s.channels) {
            // Reaching the entry itself before its source means that the source stands later in
            // the list or is the entry itself; neither gives a name.
            if (&e == &c) return {};
            if (&e == c.source_link)
                return "From " +
                       format_stream_name(pack_location(e.location), pack_channel(e.channel));
        }
        return {};
    }
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
        return "Channel " + std::to_string(group) + " " + std::string(rate_text) + "Hz";
    case 7:
        // Indexes count from 0 and the shown numbers from 1: source 0xA1 with source2 0 arrives as
        // index 3 and reads "Boom 4".
        return "Boom " + std::to_string(index + 1);
    case 8:
        return pick(kGroup8, index);
    case 9:
        return pick(kGroup9, index);
    case 10:
        return pick(kGroup10, index);
    case 11:
        return pick(kGroup11, index);
    case 12:
        return index == 0 ? "Buffer Usage" : "";
    case 13:
        return pick(kGroup13, index);
    case 14:
        return pick(kGroup14, index);
    case 15:
        return "CNP Port " + std::to_string(index + 1);
    case 16:
        return "AuxAD " + std::to_string(index + 1);
    case 17:
        return pick(kGroup17, index);
    case 18:
    case 19: {
        // The top bit of source2 picks the unit and the rest the input: 146 is 128 + 18, which
        // gives "EP2 Int. Humidity".
        const std::string name = environmental_name(index % 128);
        if (name.empty()) return {};
        return "EP" + std::to_string(index / 128 + 1) + " " + name;
    }
    case 20: {
        const std::string name = auxiliary_name(index);
        return name.empty() ? std::string() : "ACP " + name;
    }
    case 21:
        return pick(kGroup21, index);
    default:
        return {};
    }
}

// ---------------------------------------------------------------- values

std::string fixed(double v, int width, int decimals) {
    char b[64];
    // The width is a minimum: a short number gets blanks in front and a long one simply takes more
    // room.
    std::snprintf(b, sizeof b, "%*.*f", width, decimals, v);
    return b;
}

// Rounded to the nearest integer, halves to even.
std::string rounded(double v) {
    char b[64];
    // nearbyint follows the current rounding mode, which by default sends 2.5 to 2 and 3.5 to 4.
    std::snprintf(b, sizeof b, "%.0f", std::nearbyint(v));
    return b;
}

} // namespace

// ---------------------------------------------------------------- interface

TTokenState* token_state(TViewerGlobals& g, int dataset) {
    TDataSetNode* n = token_node(g, dataset);
    return n ? &n->tokens : nullptr;
}

bool tokens_cached(TViewerGlobals& g, int dataset, const TPackedDate& day) {
    const TTokenState* s = token_state(g, dataset);
    // The day is the one that was asked for, not the one the tokens were found on, and missing
    // global programming doesn't count against the cache.
    return s && s->found && s->day == day;
}

void clear_token_cache(TViewerGlobals& g, int dataset) {
    if (TTokenState* s = token_state(g, dataset)) {
        // Only the mark goes, so that the next question forces a new read; the channels stay in
        // the list until read_tokens retires them.
        s->found = false;
        s->day = {};
    }
}

void free_token_channels(TViewerGlobals& g, TTokenState& state) {
    // Rows of open plots may still point at the entries: a moved list keeps
    // its nodes where they are.
    if (!state.channels.empty()) reader(g).retired.push_back(std::move(state.channels));
    // A list that was moved from is valid but its content isn't specified, so it is emptied
    // outright.
    state.channels.clear();
}

void build_token_file_names(const std::string& token_stream, int offset, const TPackedDate& day,
                            std::string& folder, std::string& file) {
    TCalendarFields hour = day_start(day);
    // The offset may be negative and cross into other days: -1 is hour 23 of the day before.
    step_hours(offset, hour);
    day_file_names(hour, token_stream, folder, file);
    if (file.size() > 12) file.resize(12);
}

void scan_token_image(TViewerGlobals& g) {
    TTokenReader& r = reader(g);
    if (!r.current) return;
    TTokenState& s = *r.current;
    size_t at = 0;
    const tokenimage::WalkEnd end =
        tokenimage::walk_tokens(r.image.data(), r.used, at, [&](const tokenimage::TokenView& v) {
            switch (v.type) {
            case 1:
                if (v.body[0] != 0) {
                    add_log_line(g, "Invalid Token Version");
                    // Returning false ends the walk, so the tokens behind a version other than 0
                    // are not read.
                    return false;
                }
                break;
            case 2:
                g.network =
                    without_trailing_blanks(std::string(reinterpret_cast<const char*>(v.body), 2));
                g.station = without_trailing_blanks(
                    std::string(reinterpret_cast<const char*>(v.body) + 2, 5));
                break;
            case 128:
                read_channel_token(s, v);
                break;
            case 135:
                read_plain_channel_token(s, v);
                break;
            default:
                // Unknown token types are passed over, so the known ones behind them are still
                // read.
                break;
            }
            return true;
        });
    if (end == tokenimage::WalkEnd::truncated || end == tokenimage::WalkEnd::bad_length)
        add_log_line(g, "Invalid Token at offset " + std::to_string(at) +
                            ", rest of the tokens ignored");
    // Channels alone decide: an image with just the station's names isn't a find, while channels
    // read before a damaged token still count.
    s.found = !s.channels.empty();
}

void process_token_record(TViewerGlobals& g, const uint8_t* record, size_t length) {
    TTokenReader& r = reader(g);
    if (!r.current) return;
    TTokenState& s = *r.current;
    // Offsets count from the start of the record. Each step must lead forward and the head must
    // fit into the record, so the loop ends on damaged input too.
    size_t off = kFirstBlockette;
    for (;;) {
        // Every blockette, and its data, must lie inside the record.
        if (off + kBlocketteHead > length) {
            report_once(g, s.bad_record_reported,
                        "Token record with a blockette outside the record, ignoring");
            return;
        }
        const uint8_t* p = record + off;
        TBlockette b;
        b.type = be16(p);
        b.next = be16(p + 2);
        if (b.type == 2000) {
            b.total = be16(p + 4);
            b.data_offset = be16(p + 6);
            b.number = be32(p + 8);
            b.flags = p[13];
            // A total below 18 would wrap the data length that take_token_blockette and
            // take_other_blockette work out by subtraction.
            if (b.total < kTokenDataOffset || off + b.total > length) {
                report_once(g, s.bad_record_reported,
                            "Token record with a blockette outside the record, ignoring");
                return;
            }
            b.name = header_name(p, b.total, p[14]);
        }
        // For other types this address may point past the blockette, but take_other_blockette
        // returns before it reads there.
        const uint8_t* data = p + kTokenDataOffset;
        const bool go_on = b.type == 2000 && is_token_name(g, b.name) && !s.found
                               ? take_token_blockette(g, s, b, data)
                               : take_other_blockette(g, s, b, data);
        if (!go_on || b.next == 0) return;
        if (b.next <= off) {
            // A chain that points back would never end.
            report_once(g, s.bad_record_reported,
                        "Token record with a blockette outside the record, ignoring");
            return;
        }
        off = b.next;
    }
}

void process_device_token_record(TViewerGlobals& g, const uint8_t* record, size_t length,
                                 TTokenScanMark& mark) {
    // The start time takes the ten bytes from 20 to 29, hence the 30. In a downward scan the first
    // record's hour is kept; otherwise each record replaces the mark, so the last one stays.
    if (length >= 30 && !(mark.down && mark.noted)) {
        TCalendarFields hour = btime_to_fields(load_btime(record + 20));
        hour.minute = hour.second = 0;
        mark.hour = hour;
        mark.noted = true;
    }
    process_token_record(g, record, length);
}

bool finish_device_token_scan(TViewerGlobals& g) {
    TTokenReader& r = reader(g);
    // With no state selected there is nothing left to look for, so the scan counts as finished.
    if (!r.current) return true;
    TTokenState& s = *r.current;
    if (s.found) {
        // The records carry no word of the day asked for; read_tokens left it in the reference
        // before the transfer began. The day is noted even when the global programming is missing
        // and the result is false.
        s.day = {r.reference.year, r.reference.month, r.reference.day};
        s.reading = false;
    }
    return both_found(s);
}

void read_tokens(TViewerGlobals& g, int dataset, const TPackedDate& day) {
    TDataSetNode* node = token_node(g, dataset);
    if (!node) return;
    TTokenReader& r = reader(g);
    TTokenState& s = node->tokens;
    // Must be set before any record is processed: process_token_record and scan_token_image do
    // nothing without a current state.
    r.current = &s;
    s.found = s.global_found = s.invalid_reported = false;
    s.bad_record_reported = s.overflow_reported = false;
    s.reading = true;
    // The scan appends to the list, so the old channels have to leave first or they would mix with
    // the new ones.
    free_token_channels(g, s);
    empty_image(r);
    r.reference = day_start(day);

    std::vector<TIndexSpan> spans;
    if (g.dataset_mode) {
        s.token_channel = find_token_channel(g, *node);
        if (s.token_channel < 0) {
            close_source_files(g);
            return;
        }
        spans = channel_spans(*node, uint32_t(s.token_channel));
    } else if (g.device_mode) {
        // The read goes on after this return, as records arrive, so the state must stay marked as
        // reading and the image must not be cleared here.
        if (g.start_transfer) g.start_transfer(5, "Reading Tokens");
        return;
    } else if (!g.halvenor_mode) {
        return; // no source of records
    }

    // False when the read must end.
    auto hour = [&](int offset) {
        if (!g.dataset_mode) {
            read_library_token_hour(g, s, offset, day);
            return true;
        }
        TCalendarFields when = day_start(day);
        step_hours(offset, when);
        return read_dataset_token_hour(g, dataset, *node, spans, when);
    };
    bool failed = false;
    // Starts at hour 0 of the day and goes back, so the nearest earlier tokens win. Hours continue
    // after the channels are found, as the global programming may lie further back.
    for (int offset = 0; offset >= -kHoursBack && !both_found(s); --offset)
        if (!hour(offset)) {
            failed = true;
            break;
        }
    // Later hours are tried only when no channels turned up; missing global programming alone
    // isn't reason enough to look ahead.
    if (!failed && !s.found)
        for (int offset = 1; offset <= kHoursForward && !both_found(s); ++offset)
            if (!hour(offset)) {
                failed = true;
                break;
            }
    // The day asked for is stored, even when the tokens came from another one, so that
    // tokens_cached recognises the same question next time.
    if (!failed && s.found) s.day = day;
    // An image still waiting for its last piece must not run on into the next read.
    empty_image(r);
    if (g.dataset_mode) close_source_files(g);
}

TTokenLookup find_channel_description(TViewerGlobals& g, int dataset, std::string_view location,
                                      std::string_view channel, std::string_view rate_text) {
    TTokenLookup out;
    TTokenState* s = token_state(g, dataset);
    if (!s) return out;
    // A lookup also makes this state the reader's current one, which later records would then
    // fill.
    reader(g).current = s;
    location = location.substr(0, 2);
    rate_text = rate_text.substr(0, 12);
    for (const TTokenChannel& c : s->channels) {
        // The size is tested before the three characters are compared. The location must come in
        // the form location_text gives, so a blank one is passed as "" and not as two blanks.
        if (channel.size() != 3 || std::memcmp(c.channel.data(), channel.data(), 3) != 0 ||
            location_text(c.location) != location)
            continue;
        bool preamp = false;
        out.description = describe_token_channel(*s, c, rate_text, preamp);
        out.preamp = preamp;
        out.scale = c.scale;
        // This points at the list entry itself, which stays in place when free_token_channels
        // retires the list.
        out.channel = &c;
        break;
    }
    return out;
}

// Source1 chooses the group, that is the table or wording, and source2 the place in it, often
// shifted because several sources share a table. Source 0xE2 has b = 2 and gives group 3, "Channel
// 3" with the rate, and the preamp flag preamp[2]. A source that isn't listed leaves the group at
// -1 and gives an empty text.
std::string describe_token_channel(const TTokenState& state, const TTokenChannel& c,
                                   std::string_view rate_text, bool& preamp) {
    const int s1 = c.source1, s2 = c.source2, b = s1 & 7;
    int group = -1, index = 0;
    preamp = false;
    if (s1 == 0x00) {
        group = 0;
    } else if (s1 == 0x7F) {
        group = 21, index = s2;
    } else if (s1 == 0x80) {
        group = 8, index = s2;
    } else if (s1 == 0x81) {
        group = 8, index = s2 + 2;
    } else if (s1 == 0x82) {
        group = 9, index = s2;
    } else if (s1 == 0x83) {
        // Up to 4 the inputs start at entry 9, above that one place lower: 3 gives 12, "AMB
        // Fault", and 6 gives 14, "Analog Power Input", while 4 and 5 both give 13.
        group = 9, index = s2 <= 4 ? s2 + 9 : s2 + 8;
    } else if (s1 == 0x84) {
        group = 8, index = s2 + 4;
    } else if (s1 == 0x85) {
        group = 9, index = s2 + 16;
    } else if (s1 == 0x88) {
        group = 11, index = 0;
    } else if (s1 == 0x89) {
        group = 12, index = 0;
    } else if (s1 >= 0x90 && s1 <= 0x97) {
        group = 17, index = b;
    } else if (s1 == 0x98) {
        if (s2 == 1)
            group = 11, index = 1;
        else if (s2 == 2)
            group = 10, index = 0;
        else if (s2 == 3)
            group = 10, index = 1;
    } else if (s1 == 0xA0) {
        group = 7, index = s2;
    } else if (s1 == 0xA1) {
        group = 7, index = s2 + 3;
    } else if (s1 == 0xA2) {
        group = 13, index = s2 + 2;
    } else if (s1 == 0xA9) {
        group = 13, index = 0;
    } else if (s1 == 0xAA) {
        group = 13, index = 1;
    } else if (s1 == 0xB0) {
        group = 11, index = s2 + 2;
    } else if (s1 == 0xB1) {
        group = 11, index = s2 + 5;
    } else if (s1 == 0xC0) {
        group = 14, index = s2;
    } else if (s1 == 0xD0) {
        group = 14, index = s2 + 3;
    } else if (s1 == 0xD1) {
        group = 16, index = s2;
    } else if (s1 == 0xD2) {
        group = 16, index = s2 + 3;
    } else if (s1 == 0xD3) {
        group = 16, index = s2 + 6;
    } else if (s1 >= 0xE0 && s1 <= 0xE7) {
        group = b + 1, index = s2;
        // There are six preamp flags, hence the limit on b, and without global programming they
        // say nothing about this channel.
        if (state.global_found && b <= 5) preamp = state.preamp[size_t(b)];
    } else if (s1 == 0xFA) {
        // The 1 taken off here is added again in the wording, so the port shown equals source2.
        if (s2 >= 1 && s2 <= 199) group = 15, index = s2 - 1;
    } else if (s1 == 0xFC) {
        group = 18, index = s2;
    } else if (s1 == 0xFD) {
        group = 20, index = s2;
    }
    if (group < 0) return {};
    return describe_channel_source(state, c, group, index, rate_text);
}

// Scales a raw value and adds its unit, chosen by the same source bytes as the name. Most texts
// end in ", " so that they can be strung together; a source without a known unit gives an empty
// text.
std::string format_channel_value(const TTokenChannel& c, double v, TAxisNumberForm axis_number) {
    const int s1 = c.source1;
    if (s1 == 0) return {};
    // Source 0xFC carries the unit number in the top bit, which has no bearing on the scale: 146
    // is treated as 18, a humidity.
    const int s2 = s1 == 0xFC ? (c.source2 & 0x7F) : c.source2;
    auto in = [s2](std::initializer_list<int> set) {
        for (int x : set)
            if (x == s2) return true;
        return false;
    };
    // Without a number form from the caller the axis values fall back to two decimals.
    auto axis = [axis_number](double x) { return axis_number ? axis_number(x) : fixed(x, 4, 2); };
    switch (s1) {
    case 0x7F:
        // Tenths of a percent: 985 is shown as "98.5% ".
        if (in({7, 10})) return fixed(v * 0.1, 3, 1) + "% ";
        if (s2 == 11) return fixed(v * 0.01, 4, 2) + "S/S ";
        return {};
    case 0xFC:
        // The literal is split because a hex escape takes in all hex digits that follow, and the
        // "ba" of "bar" would become part of it.
        if (s2 == 16)
            return rounded(v) + " \xB5"
                                "bar, ";
        if (in({17, 35, 39})) return fixed(v * 0.1, 3, 1) + " C, ";
        if (s2 == 18) return rounded(v) + "%, ";
        if (in({19, 40, 41})) return fixed(v * 0.1, 3, 1) + " Volts, ";
        if (s2 == 20) return rounded(v) + " usec, ";
        if (s2 == 32) return rounded(v) + " Deg., ";
        if (s2 == 33) return fixed(v * 0.1, 3, 1) + " m/sec, ";
        if (s2 == 34)
            return rounded(v * 100) + " \xB5"
                                      "bar, ";
        if (s2 == 36) return fixed(v * 0.1, 3, 1) + " %, ";
        if (s2 == 37) return fixed(v * 0.1, 3, 1) + " mm/h, ";
        if (s2 == 38) return fixed(v * 0.1, 3, 1) + " hits/cm\xB2h, ";
        if (s2 == 42) return fixed(v * 0.001, 5, 3) + " Volts, ";
        return {};
    case 0xFD:
        // Steps of half a millivolt, so 4096 gives "2.0480 V, ".
        if (s2 >= 0 && s2 <= 4) return fixed(v * 0.0005, 6, 4) + " V, ";
        if (in({5, 24, 25})) return fixed(v * 0.1, 3, 1) + " V, ";
        if (s2 == 6) return rounded(v) + " ubar, ";
        if (in({7, 19, 23})) return fixed(v * 0.1, 3, 1) + " C, ";
        if (s2 == 8) return rounded(v) + " %, ";
        if (s2 == 9) return fixed(v * 0.1, 3, 1) + " ma, ";
        if (s2 == 16) return rounded(v) + " Deg., ";
        if (s2 == 17) return fixed(v * 0.1, 3, 1) + " m/sec, ";
        if (s2 == 18) return fixed(v * 0.1, 3, 1) + " mbar, ";
        if (s2 == 20) return fixed(v * 0.1, 3, 1) + " %, ";
        if (s2 == 21) return fixed(v * 0.1, 3, 1) + " mm/hour, ";
        if (s2 == 22) return fixed(v * 0.1, 3, 1) + " hits/sq cm, ";
        if (s2 == 26) return fixed(v * 0.001, 5, 3) + " V, ";
        return {};
    case 0x80:
        if (s2 == 0) return axis(v * 0.15) + " Volts, ";
        if (s2 == 1) return axis(v) + " C, ";
        return {};
    case 0x81:
        if (in({0, 1})) return axis(v) + " mA, ";
        return {};
    case 0x84:
        if (in({0, 1})) {
            char b[64];
            // Rounded before it is multiplied, so the result is a multiple of 5: 2.4 gives 10, not
            // 12.
            std::snprintf(b, sizeof b, "%.0f", std::nearbyint(v) * 5);
            return std::string(b) + " ma, ";
        }
        return {};
    case 0x98:
        if (s2 == 1)
            return axis(v) + " \xB5"
                             "sec, ";
        return {};
    case 0xA0:
    case 0xA1:
        // Full scale 127 stands for 10.5 volts.
        return axis(v * 10.5 / 127) + " Volts, ";
    case 0xA9:
    case 0xAA:
        return axis(v * 0.01) + " Volts, ";
    default:
        return {};
    }
}

} // namespace tess
