/*
 * Runs a UDP server that lets remote clients register with a password and subscribe to periodic
 * reports about one station. dss_receive drains the socket into dss_take_datagram, which checks
 * each packet and changes the client lists, kept in three access levels. dss_queue_second feeds in
 * each queue's samples, remembers the newest and gathers windowed statistics as pending entries.
 * Every tenth dss_tick ages the clients, packs pending entries and due reports into data packets,
 * and enforces the bandwidth limit. start_dss must have succeeded first, since the other entry
 * points do nothing without a server. context_lock guards only the shared context fields, so calls
 * on one station's server must not overlap.
 */
#include "lib610/libdss.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/byteorder.h"
#include "common/crc32.h"
#include "common/textutil.h"
#include "lib610/libdatalink.h"
#include "lib610/libmsgs.h"
#include "lib610/libstrucs.h"

namespace lib610 {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Command byte of a packet. Values 240 to 245 are requests handled in dss_take_datagram; those
// from 251 up are sent by the server.
enum : uint8_t {
    kAddReport = 240,
    kDeleteReports = 241,
    kKeepAlive = 242,
    kRegister = 243,
    kListReports = 244,
    kUnregister = 245,
    kDropped = 251,
    kAcknowledge = 252,
    kData = 253,
    kError = 254,
    kReportList = 255,
};

// Bits of a report's flags. kPeriodic reports are driven by the countdown in dss_tick,
// kAccumulating ones by samples in dss_queue_second; kValid records that the report last had data,
// which the report list also shows.
enum : uint8_t { kPeriodic = 1, kAccumulating = 2, kSendNoData = 4, kDataLost = 8, kValid = 16 };

constexpr size_t kReceiveSize = 548;
// Upper bound for the entries of one data packet. It also keeps every entry offset far below
// 0x8000, the bit that marks an entry without data.
constexpr size_t kMaxData = 512;
// Charges against the memory budget, not sizeof values. A type 7 report costs 52 + 48 = 100 bytes.
constexpr size_t kClientSize = 108;
constexpr size_t kReportSize = 52;
// Equals 5844 days of 86400 seconds, the length of the years 1984 to 1999; it is added to sample
// times before they are sent.
constexpr double kSince1984 = 504921600.0;

// Indexed directly by report type, so slot 0 is a filler. take_add_report refuses types outside 1
// to 8 before it looks up a name.
const char* const kTypeNames[9] = {"",
                                   "Simple Data Report",
                                   "GPS Location Report",
                                   "Dead Channels Report",
                                   "Detection Count Report",
                                   "Record Count Report",
                                   "Seconds since Boot Report",
                                   "Min/Max/Avg Report",
                                   "Squares/Avg Report"};

using textutil::upper;

// Null until start_dss has installed a server and again after stop_dss, so callers test the result
// on each use.
TDssServer* server_of(TStationContext& ctx) {
    return ctx.data ? ctx.data->dss.get() : nullptr;
}

void verbose(TStationContext& ctx, int level, const std::string& text) {
    TDssServer* s = server_of(ctx);
    if (s && s->params.verbosity >= level) add_station_message(ctx, 714, text);
}

size_t work_size(uint8_t type) {
    return (type == 7 || type == 8) ? 48 : (type == 1 || type == 4 || type == 5) ? 20 : 0;
}

// Keeps a budget only; nothing is allocated here. A setting of 0 counts as 64 KiB, so the limit is
// 65536 bytes, enough for 606 clients of 108 bytes without reports. On refusal the total is
// unchanged.
bool take_memory(TStationContext& ctx, TDssServer& s, size_t n) {
    const size_t limit = size_t(s.params.memory_kib ? s.params.memory_kib : 64) * 1024;
    if (s.memory_used + n > limit) return false;
    s.memory_used += n;
    verbose(ctx, 4, "DSS Memory Request for " + std::to_string(n) + " Bytes");
    return true;
}

// The release is capped at what is in use, because an unsigned total would otherwise wrap to a
// huge value and block later requests.
void give_memory(TStationContext& ctx, TDssServer& s, size_t n) {
    s.memory_used -= std::min(s.memory_used, n);
    verbose(ctx, 4, "DSS Memory Release for " + std::to_string(n) + " Bytes");
}

// Writes the 12-byte header for the client's version, the CRC, and sends.
bool send_packet(TStationContext& ctx, TDssServer& s, const TDssClient& c, uint8_t command,
                 uint16_t ack, const std::vector<uint8_t>& data) {
    // Header layout: CRC in bytes 0 to 3, command, version, 16-bit data length, then sequence and
    // acknowledge numbers. Multi-byte fields are big-endian.
    std::vector<uint8_t> p(12 + data.size());
    p[4] = command;
    p[5] = c.version;
    put_be16(p.data() + 6, uint16_t(data.size()));
    // Data packets carry sequence 0 and leave the counter alone. The counter belongs to the
    // server, so one client sees gaps when others are answered.
    const uint16_t seq = command == kData ? 0 : ++s.sequence;
    if (c.version >= 2) {
        put_be16(p.data() + 8, seq);
        put_be16(p.data() + 10, command == kData ? 0 : ack);
    } else {
        // Older clients have one byte for each number, so only the low eight bits go out and bytes
        // 10 and 11 stay zero.
        p[8] = uint8_t(seq);
        p[9] = uint8_t(command == kData ? 0 : ack);
    }
    std::copy(data.begin(), data.end(), p.begin() + 12);
    // The CRC covers everything after itself, so it has to be computed once the header and data
    // are complete.
    put_be32(p.data(), compute_crc32(p.data() + 4, long(p.size() - 4)));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(c.address);
    to.sin_port = htons(c.port);
    // Counted before the send, so packets the kernel refuses also weigh on the bandwidth check in
    // dss_tick.
    s.window_bytes += p.size();
    const ssize_t n = ::sendto(s.socket.get(), p.data(), p.size(), MSG_NOSIGNAL,
                               reinterpret_cast<sockaddr*>(&to), sizeof to);
    // A full send buffer counts as success: this packet is lost but the client stays. A false
    // result matters in Packet::flush, which clears ok so that dss_tick removes the client.
    if (n == ssize_t(p.size()) || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) return true;
    verbose(ctx, 0,
            "ERROR: DSS Cannot send, removing client, error code " +
                std::to_string(n < 0 ? errno : EIO));
    return false;
}

// The data is one 16-bit code. As used below: 1 timeout, 2 malformed request or unknown station,
// type, channel or detector, 3 interval shorter than averaging, 4 refused registration, 5 sender
// not registered, 8 duplicate report id, 9 no memory left, 10 bad value format.
void send_error(TStationContext& ctx, TDssServer& s, const TDssClient& c, uint16_t ack,
                uint16_t code) {
    std::vector<uint8_t> d(2);
    put_be16(d.data(), code);
    send_packet(ctx, s, c, kError, ack, d);
}

// Returns the client's own charge and that of each report, then erases it. The erase shifts later
// clients down, so references and indexes into this level are stale afterwards, and the caller
// must run recompute_mask.
void remove_client(TStationContext& ctx, TDssServer& s, int level, size_t index) {
    TDssClient& c = s.levels[size_t(level)][index];
    size_t memory = kClientSize;
    for (auto& r : c.reports)
        memory += r.memory;
    give_memory(ctx, s, memory);
    s.levels[size_t(level)].erase(s.levels[size_t(level)].begin() + long(index));
}

// Bit 2 is set while at least one client holds a type 2 report. The mask is rebuilt from all lists
// because several clients may share the need, so removing one report does not prove the bit can
// go.
void recompute_mask(TStationContext& ctx, TDssServer& s) {
    uint32_t mask = 0;
    for (auto& level : s.levels)
        for (auto& c : level)
            for (auto& r : c.reports)
                if (r.type == 2) mask |= 2;
    Lock g(ctx.context_lock);
    ctx.dss_mask = mask;
}

// A value in the report's format: 1 16-bit, 3 32-bit, 4 float, 5 double.
void put_value(std::vector<uint8_t>& out, uint8_t format, double v, bool from_integer) {
    uint8_t b[8];
    // Only the low three bits select the format; take_add_report applies the same mask when it
    // validates.
    switch (format & 7) {
    case 1: {
        // Integer samples stop at -32767 while computed means may reach -32768: -40000 goes out as
        // -32767 for a sample and as -32768 for a mean.
        const double lo = from_integer ? -32767 : -32768;
        // Rounding comes before clamping, so 32767.6 becomes 32768 and then 32767, and the cast
        // cannot overflow.
        const int64_t x = int64_t(std::clamp(std::nearbyint(v), lo, 32767.0));
        put_be16(b, uint16_t(int16_t(x)));
        out.insert(out.end(), b, b + 2);
        break;
    }
    case 3: {
        const int64_t x = int64_t(std::clamp(std::nearbyint(v), -2147483647.0, 2147483647.0));
        put_be32(b, uint32_t(int32_t(x)));
        out.insert(out.end(), b, b + 4);
        break;
    }
    case 4: {
        // Clamped while still a double, since converting a value beyond the range of float is
        // undefined.
        const float f = float(std::clamp(v, -3.4e38, 3.4e38));
        uint32_t u;
        std::memcpy(&u, &f, 4);
        put_be32(b, u);
        out.insert(out.end(), b, b + 4);
        break;
    }
    case 5: {
        // The bit pattern is sent as two big-endian words, high half first, which gives an
        // eight-byte big-endian double.
        uint64_t u;
        std::memcpy(&u, &v, 8);
        put_be32(b, uint32_t(u >> 32));
        put_be32(b + 4, uint32_t(u));
        out.insert(out.end(), b, b + 8);
        break;
    }
    default:
        break;
    }
}

void put_double(std::vector<uint8_t>& out, double v) {
    put_value(out, 5, v, false);
}

// Left-aligned text of exactly width characters, cut if longer. A value of 0 gives all blanks;
// 48.5 with width 10 and 6 decimals gives "48.500000" and one blank.
std::string fixed_field(double v, int width, int decimals) {
    if (v == 0) return std::string(size_t(width), ' ');
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    std::string s(b);
    s.resize(size_t(width), ' ');
    return s;
}

// A packet of entries being built for one client.
struct Packet {
    // The references point into the server's lists, so a Packet is used only while its client is
    // being served and must not be touched once the client is erased.
    TStationContext& ctx;
    TDssServer& s;
    TDssClient& c;
    std::vector<uint8_t> data;
    size_t last = SIZE_MAX; // offset of the previous entry's word
    // Stays false after one failed send, even if later packets of the same second go out; dss_tick
    // reads it after the last flush.
    bool ok = true;

    // Each entry is an id, a link word and its values. The link word holds the offset of the next
    // entry, or 0 in the last one, with 0x8000 added for no data. After a 16-byte first entry the
    // second starts at 16, so the word at offset 2 becomes 16, or 0x8010 if the first had no data.
    void add(uint16_t id, bool no_data, const std::vector<uint8_t>& values) {
        const size_t n = 4 + values.size();
        // Flushing before the link is written also resets last, so an offset never refers to an
        // entry in another packet.
        if (data.size() + n > kMaxData) flush();
        // The previous word is patched only now because its successor's offset is not known until
        // a successor exists. The OR preserves its no-data bit.
        if (last != SIZE_MAX)
            put_be16(data.data() + last, uint16_t(be16(data.data() + last) | data.size()));
        uint8_t head[4];
        put_be16(head, id);
        put_be16(head + 2, no_data ? 0x8000 : 0);
        last = data.size() + 2;
        data.insert(data.end(), head, head + 4);
        data.insert(data.end(), values.begin(), values.end());
        ++s.reports_sent;
    }
    // Unpacks the records written by keep_entry and passes them to add, which builds the links and
    // splits packets where needed.
    void add_raw(const std::vector<uint8_t>& entries) {
        // Windowed entries gathered earlier in the second: each one whole.
        size_t at = 0;
        while (at + 4 <= entries.size()) {
            const uint16_t size = be16(entries.data() + at);
            // A size below the 6-byte head would stop the loop from advancing, and one past the
            // end would read outside the buffer; either ends the unpacking.
            if (at + size > entries.size() || size < 6) break;
            const uint16_t id = be16(entries.data() + at + 2);
            const bool no_data = entries[at + 4] != 0;
            add(id, no_data,
                std::vector<uint8_t>(entries.begin() + long(at + 6),
                                     entries.begin() + long(at + size)));
            at += size;
        }
    }
    // Does nothing when empty, so a client with no entries due gets no packet.
    void flush() {
        if (data.empty()) return;
        if (!send_packet(ctx, s, c, kData, 0, data)) ok = false;
        data.clear();
        last = SIZE_MAX;
    }
};

// A windowed entry kept until the second's packet: size, id, no-data flag, values.
void keep_entry(TDssClient& c, uint16_t id, bool no_data, const std::vector<uint8_t>& values) {
    // Samples arrive between ticks while packets are built in dss_tick, so the entry waits in the
    // client's pending buffer.
    uint8_t head[6];
    // The size includes the head itself: a type 7 entry in format 3 has 8 + 3 * 4 = 20 bytes of
    // values and is stored with size 26.
    put_be16(head, uint16_t(6 + values.size()));
    put_be16(head + 2, id);
    head[4] = no_data;
    head[5] = 0;
    c.pending.insert(c.pending.end(), head, head + 6);
    c.pending.insert(c.pending.end(), values.begin(), values.end());
}

bool data_current(TStationContext& ctx) {
    Lock g(ctx.context_lock);
    return ctx.stats.data_current;
}

// The values of a report that has data now (types 1 to 6).
bool report_values(TStationContext& ctx, TDssServer& s, TDssReport& r, std::vector<uint8_t>& out) {
    out.clear();
    switch (r.type) {
    case 1: {
        // A sample is sent only once dss_queue_second has delivered one for this queue; until then
        // the report has no data.
        if (!data_current(ctx) || !r.queue) return false;
        auto it = s.latest.find(r.queue);
        if (it == s.latest.end() || !it->second.known) return false;
        put_double(out, it->second.time + kSince1984 - r.queue->filter_delay);
        put_value(out, r.format, it->second.first, true);
        return true;
    }
    case 2: {
        Lock g(ctx.context_lock);
        // The times are in days, the age in seconds. A position older than four intervals counts
        // as missing: 240 seconds for an interval of 60, and 4 seconds for an interval of 0.
        const double age = (now_days(ctx) - ctx.stats.last_status_time) * 86400.0;
        if (ctx.stats.last_status_time <= 0 || age > 4.0 * std::max<uint32_t>(r.interval, 1))
            return false;
        // Always 28 characters: 10 for latitude, 11 for longitude and 7 for elevation, without
        // separators.
        const std::string t = fixed_field(ctx.stats.latitude, 10, 6) +
                              fixed_field(ctx.stats.longitude, 11, 6) +
                              fixed_field(ctx.stats.elevation, 7, 1);
        out.assign(t.begin(), t.end());
        return true;
    }
    case 3: {
        // Sends the number of set bits among the low six, so a mask of 000101 gives 2. Without
        // station data the count is 0.
        const uint32_t mask = ctx.data ? ctx.data->st.saturation_mask & 0x3F : 0;
        uint8_t b[4];
        put_be32(b, uint32_t(__builtin_popcount(mask)));
        out.assign(b, b + 4);
        return true;
    }
    case 4:
    case 5: {
        // Returning before last_count is touched lets the next successful report cover the gap as
        // well.
        if (!data_current(ctx)) return false;
        uint64_t now = 0;
        if (r.type == 4 && r.detector) now = r.detector->state.detection_count;
        if (r.type == 5 && r.queue) now = r.queue->record_counter;
        uint8_t b[4];
        // Sends the growth since the last report, not the total: with last_count 120 and a counter
        // of 125 the client gets 5.
        put_be32(b, uint32_t(now - r.last_count));
        r.last_count = now;
        out.assign(b, b + 4);
        return true;
    }
    case 6: {
        uint32_t boot;
        {
            Lock g(ctx.context_lock);
            boot = ctx.session.fixed_values.u32(0);
        }
        put_double(out, host_seconds(ctx) - double(boot));
        return true;
    }
    default:
        return false;
    }
}

// Emits one report into the packet (or a no-data notice); false when the
// report has done (interval 0).
void emit(TStationContext& ctx, TDssServer& s, Packet& pk, TDssReport& r) {
    std::vector<uint8_t> values;
    const bool windowed = r.type == 7 || r.type == 8;
    if (!windowed && report_values(ctx, s, r, values)) {
        // Remembering success here lets a later failure be recognised as the moment the data was
        // lost.
        r.flags |= kValid;
        pk.add(r.id, false, values);
        return;
    }
    if (windowed && data_current(ctx)) return; // its entry comes with its window
    // Runs once per loss, because it clears kValid. It starts a fresh run of nodata_count notices;
    // a count of 0 leaves the loss unannounced.
    if (r.flags & kValid) {
        r.flags = uint8_t((r.flags & ~kValid) | kDataLost);
        r.nodata_left = r.nodata_count;
        if (r.nodata_count) r.flags |= kSendNoData;
    }
    if ((r.flags & kSendNoData) && r.nodata_left > 0) {
        pk.add(r.id, true, {});
        // A count of 3 gives three notices and then silence. Counts of 250 and above are never
        // used up, so notices go on until data returns.
        if (r.nodata_count < 250) --r.nodata_left;
    }
}

// Address and port together identify a client. The pointer leads into a level's vector and is
// stale after an insert or erase there; level and index are left untouched when nobody matches.
TDssClient* find_client(TDssServer& s, uint32_t address, uint16_t port, int* level = nullptr,
                        size_t* index = nullptr) {
    for (int l = 2; l >= 0; --l)
        for (size_t i = 0; i < s.levels[size_t(l)].size(); ++i) {
            TDssClient& c = s.levels[size_t(l)][i];
            if (c.address == address && c.port == port) {
                if (level) *level = l;
                if (index) *index = i;
                return &c;
            }
        }
    return nullptr;
}

// Request layout: a password length byte, seven password bytes, then optionally a name length byte
// and the name.
void take_register(TStationContext& ctx, TDssServer& s, const TDssClient& from, uint16_t ack,
                   const uint8_t* d, size_t n) {
    if (n < 8) {
        send_error(ctx, s, from, ack, 4);
        return;
    }
    // The length is capped at the seven bytes of the field. Both sides are upper-cased, here and
    // in dss_parameters, so case does not matter.
    const std::string password =
        upper(std::string(reinterpret_cast<const char*>(d + 1), std::min<size_t>(d[0], 7)));
    // Levels 1, 2 and 3 in that order; a level without a password is not
    // offered (an empty request would otherwise match it).
    int level = -1;
    for (int l = 0; l < 3 && level < 0; ++l) {
        // The passwords are stored highest level first, so index 2 grants level 1. If two levels
        // share a password, the lower level wins.
        const std::string& p = s.params.passwords[size_t(2 - l)];
        if (!p.empty() && p == password) level = l;
    }
    if (level < 0) {
        send_error(ctx, s, from, ack, 4);
        return;
    }
    // A repeated registration is acknowledged but keeps the existing entry and its reports.
    // Testing this before take_memory avoids charging the same client twice.
    if (find_client(s, from.address, from.port)) {
        send_packet(ctx, s, from, kAcknowledge, ack, {});
        return;
    }
    if (!take_memory(ctx, s, kClientSize)) {
        send_error(ctx, s, from, ack, 9);
        return;
    }
    TDssClient c = from;
    c.level = uint8_t(level + 1);
    c.timeout_counter = 0;
    // The name is limited by its length byte, by the bytes that arrived and by 79. With n at least
    // 9, n - 9 cannot wrap.
    if (n > 8)
        c.name = std::string(reinterpret_cast<const char*>(d + 9),
                             std::min<size_t>({size_t(d[8]), n - 9, 79}));
    auto& list = s.levels[size_t(level)];
    // The newest client goes to the front, which makes it the first to lose a report in its level
    // when dss_tick finds the bandwidth exceeded.
    list.insert(list.begin(), c);
    char addr[INET_ADDRSTRLEN];
    const uint32_t be = htonl(c.address);
    ::inet_ntop(AF_INET, &be, addr, sizeof addr);
    verbose(ctx, 1, "New Client \"" + c.name + "\" from " + addr + ":" + std::to_string(c.port));
    send_packet(ctx, s, c, kAcknowledge, ack, {});
}

// Compares the fixed two and three character fields in full, blanks included. The result still
// belongs to the sampling state; reports store this pointer, so the queue has to outlive them.
TLogicalChannelQueue* queue_named(TStationContext& ctx, const std::string& location,
                                  const std::string& channel) {
    if (!ctx.sampling) return nullptr;
    for (auto& q : ctx.sampling->data_queues)
        if (std::string(q->location, 2) == location && std::string(q->channel, 3) == channel)
            return q.get();
    return nullptr;
}

// Parses the fixed 14 bytes and the parts that depend on the type, validates, charges memory and
// inserts the report. The list is changed only after every check has passed, so a refusal leaves
// the client as it was.
void take_add_report(TStationContext& ctx, TDssServer& s, TDssClient& c, uint16_t ack,
                     const uint8_t* d, size_t n) {
    if (n < 14) {
        send_error(ctx, s, c, ack, 2);
        return;
    }
    TDssReport r;
    r.id = be16(d);
    r.order = be16(d + 2);
    r.interval = be32(d + 4);
    r.type = d[8];
    r.nodata_count = d[9];
    const uint32_t station = be32(d + 10);
    // The top bit tells the two station forms apart: set, the word packs five 6-bit characters;
    // clear, it is four plain characters, padded here to five.
    r.station = int32_t(station) < 0 ? dss_station_text(station)
                                     : std::string(reinterpret_cast<const char*>(d + 10), 4) + " ";
    size_t at = 14;
    const bool with_queue = r.type == 1 || r.type == 4 || r.type == 5 || r.type == 7 || r.type == 8;
    if (with_queue) {
        if (n < at + 6) {
            send_error(ctx, s, c, ack, 2);
            return;
        }
        r.location.assign(reinterpret_cast<const char*>(d + at), 2);
        r.channel.assign(reinterpret_cast<const char*>(d + at + 2), 3);
        r.format = d[at + 5];
        at += 6;
    }
    if (r.type == 4) {
        // The length byte may be read only after the first test has shown that it arrived.
        if (n < at + 1 || n < at + 1 + d[at]) {
            send_error(ctx, s, c, ack, 2);
            return;
        }
        r.detector_name = upper(std::string(reinterpret_cast<const char*>(d + at + 1), d[at]));
        at += 1 + d[at];
    }
    if (r.type == 7 || r.type == 8) {
        if (n < at + 4) {
            send_error(ctx, s, c, ack, 2);
            return;
        }
        r.averaging = be32(d + at);
        at += 4;
    }
    std::string own = ctx.sampling ? ctx.sampling->station_code : std::string();
    // Padded to five characters to match the form of r.station. Type 6 is accepted for any station
    // text.
    own.resize(5, ' ');
    if (r.type != 6 && r.station != own) {
        send_error(ctx, s, c, ack, 2);
        return;
    }
    if (r.type < 1 || r.type > 8) {
        send_error(ctx, s, c, ack, 2);
        return;
    }
    // Ids must be unique within a client because deletion finds a report by id and stops at the
    // first match.
    for (auto& x : c.reports)
        if (x.id == r.id) {
            send_error(ctx, s, c, ack, 8);
            return;
        }
    r.level = c.level;
    // Interval 0 asks for a single report: the countdown of 1 makes it due at the next second,
    // after which dss_tick removes it.
    r.countdown = r.interval ? int(r.interval) : 1;
    r.flags = kPeriodic;
    const uint8_t format = r.format & 7;
    const bool format_ok = format == 1 || format == 3 || format == 4 || format == 5;
    uint16_t error = 0;
    // The first error found is kept and the later tests are skipped, so the client gets one code.
    if (with_queue) {
        r.queue = queue_named(ctx, r.location, r.channel);
        if ((r.type == 1 || r.type == 7 || r.type == 8) && !format_ok) error = 10;
        if (!error && (r.type == 7 || r.type == 8) && r.interval < r.averaging) error = 3;
        if (!error && !r.queue) error = 2;
        if (!error && r.type == 4) {
            // The report keeps a pointer to the queue's own detector entry, so that list must not
            // be rebuilt while reports refer to it.
            for (const TDetectorInstance& det : r.queue->detectors)
                if (det.definition && upper(det.definition->name) == r.detector_name)
                    r.detector = &det;
            if (!r.detector) error = 2;
        }
        // Replaces kPeriodic: the samples, not the countdown, decide when such a report is
        // complete.
        if (r.type == 7 || r.type == 8) r.flags = kAccumulating;
    } else {
        // Starting as valid makes a position that is missing from the outset count as lost, so its
        // no-data notices can begin at once.
        r.flags |= kValid;
    }
    // The charge is stored with the report so that each way of removing it returns the same
    // amount. It is taken after the other checks, so no refusal needs a refund.
    r.memory = kReportSize + work_size(r.type);
    if (!error && !take_memory(ctx, s, r.memory)) error = 9;
    if (error) {
        send_error(ctx, s, c, ack, error);
        return;
    }
    // Starting from the present counter limits the first report to what happened after the
    // request.
    if (r.type == 4 && r.detector) r.last_count = r.detector->state.detection_count;
    if (r.type == 5 && r.queue) r.last_count = r.queue->record_counter;
    // Behind the last report whose order key is larger than its own.
    auto pos = c.reports.begin();
    // Keeps the list in descending order: adding order 5 to 9, 5, 3 puts it right behind 9. The
    // back therefore holds the smallest key, which dss_tick drops first when over bandwidth.
    for (auto it = c.reports.begin(); it != c.reports.end(); ++it)
        if (it->order > r.order) pos = it + 1;
    c.reports.insert(pos, r);
    std::string what = "Adding " + std::string(kTypeNames[r.type]);
    if (with_queue) {
        char loc[2] = {r.location[0], r.location[1]},
             ch[3] = {r.channel[0], r.channel[1], r.channel[2]};
        what += " on " + r.station + "." + location_channel_text(loc, ch);
        if (r.type == 4) what += ":" + r.detector_name;
    }
    verbose(ctx, 2, what + " for client " + c.name);
    send_packet(ctx, s, c, kAcknowledge, ack, {});
    recompute_mask(ctx, s);
}

} // namespace

// Block layout: three 8-byte password fields, each a length byte and up to seven characters, then
// big-endian timeout and bandwidth words, a verbosity byte, and 16-bit port and memory size at
// offsets 34 and 36.
TDssParameters dss_parameters(const uint8_t b[40]) {
    TDssParameters p;
    for (size_t i = 0; i < 3; ++i)
        p.passwords[i] = upper(std::string(reinterpret_cast<const char*>(b + 8 * i + 1),
                                           std::min<size_t>(b[8 * i], 7)));
    p.timeout = be32(b + 24);
    p.bandwidth = be32(b + 28);
    p.verbosity = b[32];
    p.port = be16(b + 34);
    p.memory_kib = be16(b + 36);
    return p;
}

// Reads five 6-bit digits from bit 29 down and ignores the top two bits, so 0x80000000 gives
// "00000". Digits 10 and 36 give "A" and "a", and 62 and 63 give "-" and "_".
std::string dss_station_text(uint32_t word) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 6) {
        const uint32_t v = (word >> shift) & 0x3F;
        s += v < 10    ? char('0' + v)
             : v < 36  ? char('A' + v - 10)
             : v < 62  ? char('a' + v - 36)
             : v == 62 ? '-'
                       : '_';
    }
    return s;
}

// Does nothing if a server already runs or the configured port is 0. Failures are reported as a
// station message and in dss_text, and leave no server installed.
void start_dss(TStationContext& ctx) {
    if (!ctx.sampling || !ctx.data || ctx.data->dss) return;
    const TDssParameters params = dss_parameters(ctx.sampling->dss_parameters.data());
    if (params.port == 0) return;
    auto set_text = [&](const std::string& t) {
        Lock g(ctx.context_lock);
        ctx.dss_text = t.substr(0, 63);
    };
    // Non-blocking, so dss_receive can read until the queue is empty and a send never stalls the
    // caller.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        add_station_message(ctx, 701, std::to_string(errno) + " on DSS");
        set_text("DSS Socket Error: " + std::to_string(errno));
        return;
    }
    platform::Fd sock(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // A setting of 0xFFFF binds to port 0, which lets the system choose a free port; getsockname
    // below then finds out which one.
    a.sin_port = htons(params.port == 0xFFFF ? 0 : params.port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // Saved at once because the message call may change errno before the text is built.
        const int e = errno;
        add_station_message(ctx, 702, std::to_string(e) + " on DSS");
        set_text("DSS Bind Error: " + std::to_string(e));
        return;
    }
    socklen_t al = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &al);
    auto s = std::make_unique<TDssServer>();
    s->params = params;
    s->socket = std::move(sock);
    s->bound_port = ntohs(a.sin_port);
    // Installed only after the bind has succeeded, and before the verbose call below, which needs
    // the server to find the verbosity.
    ctx.data->dss = std::move(s);
    add_station_message(ctx, 700, "on DSS port " + std::to_string(ntohs(a.sin_port)));
    set_text("DSS Open on Port: " + std::to_string(ntohs(a.sin_port)));
    verbose(ctx, 3,
            "Total DSS Memory=" +
                std::to_string(size_t(params.memory_kib ? params.memory_kib : 64) * 1024));
}

// Drops the server with its clients and reports; no packet tells the clients. The shared text and
// mask are cleared so that the context no longer shows a server.
void stop_dss(TStationContext& ctx) {
    if (!ctx.data || !ctx.data->dss) return;
    ctx.data->dss.reset();
    Lock g(ctx.context_lock);
    ctx.dss_text.clear();
    ctx.dss_mask = 0;
}

// Gives the descriptor to wait on for input, or -1 when there is no server.
int dss_socket(TStationContext& ctx) {
    TDssServer* s = server_of(ctx);
    return s && s->socket.valid() ? s->socket.get() : -1;
}

void dss_receive(TStationContext& ctx) {
    // At most 64 datagrams are taken per call, so heavy traffic cannot hold the caller; the rest
    // wait in the socket for the next call.
    for (int round = 0; round < 64; ++round) {
        TDssServer* s = server_of(ctx);
        if (!s) return;
        uint8_t b[kReceiveSize];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t n =
            ::recvfrom(s->socket.get(), b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNRESET && errno != EINTR)
                verbose(ctx, 0, "ERROR: DSS Receive Error " + std::to_string(errno));
            return;
        }
        dss_take_datagram(ctx, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), b, size_t(n));
    }
}

// Address and port are in host byte order. Packets with a bad length or CRC are dropped without an
// answer.
void dss_take_datagram(TStationContext& ctx, uint32_t address, uint16_t port, const uint8_t* b,
                       size_t n) {
    TDssServer* sp = server_of(ctx);
    if (!sp) return;
    TDssServer& s = *sp;
    if (n < 12 || n > kReceiveSize) return; // empty, shorter than a header or too long: not ours
    if (be32(b) != compute_crc32(b + 4, long(n - 4))) return;
    const uint8_t command = b[4];
    const uint8_t version = b[5];
    // Takes the smaller of the stated and the received length, so the handlers can rely on that
    // many bytes being present.
    const size_t length = std::min<size_t>(be16(b + 6), n - 12);
    const uint16_t seq = version >= 2 ? be16(b + 8) : b[8];
    // A temporary client holding the sender's address and version, so that errors can be answered
    // before anyone is registered.
    TDssClient who;
    who.address = address;
    who.port = port;
    who.version = version;
    const uint8_t* d = b + 12;
    if (command == kRegister) {
        take_register(ctx, s, who, seq, d, length);
        return;
    }
    int level = 0;
    size_t index = 0;
    TDssClient* c = find_client(s, who.address, who.port, &level, &index);
    if (!c) {
        send_error(ctx, s, who, seq, 5);
        return;
    }
    switch (command) {
    case kAddReport:
        take_add_report(ctx, s, *c, seq, d, length);
        break;
    case kDeleteReports: {
        // The count is signed, so a negative one deletes nothing, and the loop also stops at the
        // data's end: 6 bytes hold two ids even if the count says 5. Unknown ids are skipped and
        // the request is still acknowledged.
        const int16_t count = length >= 2 ? int16_t(be16(d)) : 0;
        for (int i = 0; i < count && 2 + 2 * size_t(i) + 2 <= length; ++i) {
            const uint16_t id = be16(d + 2 + 2 * i);
            for (auto it = c->reports.begin(); it != c->reports.end(); ++it)
                if (it->id == id) {
                    give_memory(ctx, s, it->memory);
                    c->reports.erase(it);
                    break;
                }
        }
        send_packet(ctx, s, *c, kAcknowledge, seq, {});
        recompute_mask(ctx, s);
        break;
    }
    case kKeepAlive:
        // Besides a new registration, this alone resets the timeout; other requests do not keep a
        // client alive.
        c->timeout_counter = 0;
        break;
    case kListReports: {
        // The reply is a count followed by an id and a word for each report, the word being 0x8000
        // when it has no valid data.
        std::vector<uint8_t> out(2);
        put_be16(out.data(), uint16_t(c->reports.size()));
        for (auto& r : c->reports) {
            uint8_t e[4];
            put_be16(e, r.id);
            put_be16(e + 2, (r.flags & kValid) ? 0 : 0x8000);
            out.insert(out.end(), e, e + 4);
        }
        send_packet(ctx, s, *c, kReportList, seq, out);
        break;
    }
    case kUnregister:
        // The name is logged first because c no longer refers to this client after the removal. No
        // acknowledgement is sent.
        verbose(ctx, 1, "Removing Client \"" + c->name + "\"");
        remove_client(ctx, s, level, index);
        recompute_mask(ctx, s);
        break;
    default:
        break; // no answer
    }
}

// Calls of dss_tick left until the next full pass: with ticks at 7 the answer is 3. It is 0 only
// without a server.
int dss_ticks_to_second(TStationContext& ctx) {
    const TDssServer* s = server_of(ctx);
    return s ? std::max(1, 10 - s->ticks) : 0;
}

// Nine calls out of ten only count; the tenth does the second's work, so the timeouts and
// intervals below hold if it is called ten times a second.
void dss_tick(TStationContext& ctx) {
    TDssServer* sp = server_of(ctx);
    if (!sp) return;
    TDssServer& s = *sp;
    if (++s.ticks < 10) return;
    s.ticks = 0;
    bool changed = false;
    for (int l = 2; l >= 0; --l) {
        auto& list = s.levels[size_t(l)];
        // The index advances only when the client stays, since a removal moves the next client
        // into its place.
        for (size_t i = 0; i < list.size();) {
            TDssClient& c = list[i];
            // With a timeout of 60 the client goes in the 61st pass without a keep-alive. The
            // error must be sent before the removal, while c still exists.
            if (++c.timeout_counter > s.params.timeout) {
                send_error(ctx, s, c, 0, 1);
                verbose(ctx, 1, "Timeout on Client \"" + c.name + "\"");
                remove_client(ctx, s, l, i);
                changed = true;
                continue;
            }
            Packet pk{ctx, s, c, {}};
            pk.add_raw(c.pending);
            c.pending.clear();
            for (size_t k = 0; k < c.reports.size();) {
                TDssReport& r = c.reports[k];
                bool done = false;
                if ((r.flags & (kPeriodic | kSendNoData)) && --r.countdown <= 0) {
                    if (r.flags & (kValid | kSendNoData) || r.type <= 6) emit(ctx, s, pk, r);
                    // A one-time report is finished after this attempt, whether or not it had
                    // data.
                    if (r.interval == 0) {
                        done = true;
                    } else {
                        r.countdown = int(r.interval);
                    }
                }
                if (done) {
                    // The charge has to be returned before the erase, because r refers to the
                    // element being removed.
                    give_memory(ctx, s, r.memory);
                    c.reports.erase(c.reports.begin() + long(k));
                    changed = true;
                } else {
                    ++k;
                }
            }
            pk.flush();
            // Checked after the last flush, so a failure in any packet of this second removes the
            // client.
            if (!pk.ok) {
                remove_client(ctx, s, l, i);
                changed = true;
                continue;
            }
            ++i;
        }
    }
    // Every ten seconds: over the bandwidth limit, one report is dropped,
    // the lowest access level first.
    if (++s.window_seconds >= 10) {
        const uint64_t rate = s.window_bytes / 10;
        // A bandwidth of 0 means no limit, and 10 bytes per second are tolerated above it. With a
        // limit of 100, 1100 bytes in ten seconds give 110 and pass, while 1110 give 111 and cost
        // one report.
        if (s.params.bandwidth && rate > uint64_t(s.params.bandwidth) + 10) {
            for (int l = 0; l < 3; ++l) {
                bool dropped = false;
                for (TDssClient& c : s.levels[size_t(l)]) {
                    if (c.reports.empty()) continue;
                    TDssReport& r = c.reports.back();
                    std::vector<uint8_t> d(4);
                    put_be16(d.data(), r.id);
                    put_be16(d.data() + 2, 2);
                    send_packet(ctx, s, c, kDropped, 0, d);
                    give_memory(ctx, s, r.memory);
                    c.reports.pop_back();
                    dropped = changed = true;
                    break;
                }
                if (dropped) break;
            }
        }
        s.window_seconds = 0;
        s.window_bytes = 0;
    }
    // Done once after all removals, so the lists are final when the mask is built.
    if (changed) recompute_mask(ctx, s);
}

// Takes one second of samples for a queue. It stores the first sample for type 1 reports and
// extends the windows of type 7 and 8 reports on that queue; an empty batch changes nothing.
void dss_queue_second(TStationContext& ctx, const TLogicalChannelQueue& q, double time,
                      const int32_t* samples, int count) {
    TDssServer* sp = server_of(ctx);
    if (!sp || count <= 0) return;
    TDssServer& s = *sp;
    TDssServer::Latest& latest = s.latest[&q];
    latest.time = time;
    latest.first = samples[0];
    latest.known = true;
    const double per_second = q.rate > 0 ? q.rate : 1;
    for (auto& level : s.levels)
        for (TDssClient& c : level)
            for (TDssReport& r : c.reports) {
                if (!(r.flags & kAccumulating) || r.queue != &q) continue;
                if (r.waited < r.interval) {
                    ++r.waited;
                    continue;
                }
                if (r.gathered == 0) {
                    r.first_time = time;
                    // Seeded from a real sample, because starting at 0 would give a false minimum
                    // for a signal that stays above zero.
                    r.minimum = r.maximum = samples[0];
                    r.sum = r.squares = 0;
                    r.values = 0;
                }
                for (int i = 0; i < count; ++i) {
                    const double v = samples[i];
                    r.minimum = std::min(r.minimum, v);
                    r.maximum = std::max(r.maximum, v);
                    r.sum += v;
                    r.squares += v * v;
                }
                r.values += uint64_t(count);
                if (++r.gathered < std::max<uint32_t>(r.averaging, 1)) continue;
                // The divisor is the nominal sample count: a rate of 100 and an averaging time of
                // 5 seconds give 500. A rate that is not positive counts as 1, as does an
                // averaging time of 0.
                const double n = per_second * std::max<uint32_t>(r.averaging, 1);
                std::vector<uint8_t> values;
                put_double(values, r.first_time + kSince1984 - q.filter_delay);
                // Type 7 sends minimum, maximum and mean; type 8 sends the mean of the squares and
                // then the mean. Both follow the start time of the window.
                if (r.type == 7) {
                    put_value(values, r.format, r.minimum, true);
                    put_value(values, r.format, r.maximum, true);
                    put_value(values, r.format, r.sum / n, false);
                } else {
                    put_value(values, r.format, r.squares / n, false);
                    put_value(values, r.format, r.sum / n, false);
                }
                keep_entry(c, r.id, false, values);
                r.flags |= kValid;
                r.gathered = 0;
                // When averaging equals the interval, waited stays full and the next window starts
                // with the next second's samples.
                if (r.averaging < r.interval) r.waited = 0;
            }
}

} // namespace lib610
