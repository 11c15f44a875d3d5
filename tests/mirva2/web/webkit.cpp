/*
 * Supplies what the web tests share: a prepared archive, a station whose server runs in the test's
 * own process, clients that talk to it, and a decoder for what comes back. A test fills the
 * archive, starts it, then starts the web server over it, in that order, because the server is
 * handed a pointer to the running archive. Reports from the server go into a locked trail that
 * tests count or wait on, since they may arrive from another thread. Answers are fetched through
 * curl or a plain socket and can be checked with libmseed against the list kept while the archive
 * was written. Times are seconds since 2000 throughout.
 */
#include "tests/mirva2/web/webkit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libmseed.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "common/byteorder.h"
#include "common/timebase.h"
#include "lib610/libseed.h"
#include "mirva2/core/configpage.h"
#include "mirva2/core/statustab.h"
#include "tests/mirva2/archive/archrecords.h"

// Handed to posix_spawnp below so that curl runs with the test's own environment.
extern char** environ;

using namespace mirva2;

// Gives a calendar time in the archive's seconds, so that at(2000, 1, 1) is 0 and a time before
// 2000 has no usable value in the unsigned result.
uint32_t at(int year, int month, int day, int hour, int minute, int second) {
    TDateRec d;
    d.year = year;
    d.month = month;
    d.day = day;
    d.hour = hour;
    d.minute = minute;
    d.second = second;
    return uint32_t(date_to_seconds(d));
}

// ---- Trail ------------------------------------------------------------------------

void TTrail::add(uint16_t code, const std::string& text) {
    {
        // The lock ends with this block, before the waiters are notified, so a woken thread does
        // not at once block on a lock still held here.
        std::lock_guard<std::mutex> g(lock_);
        items_.emplace_back(code, text);
    }
    changed_.notify_all();
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on adding.
std::vector<std::pair<uint16_t, std::string>> TTrail::items() const {
    std::lock_guard<std::mutex> g(lock_);
    return items_;
}

// An empty text stands for any text: only the code is compared then.
size_t TTrail::count(uint16_t code, const std::string& text) const {
    std::lock_guard<std::mutex> g(lock_);
    return size_t(std::count_if(items_.begin(), items_.end(), [&](const auto& i) {
        return i.first == code && (text.empty() || i.second == text);
    }));
}

// Counts from the start of the trail, not from the call: entries already there satisfy it at once.
// To await a further message, pass the earlier count plus one. False means the limit passed with
// fewer than n matches.
bool TTrail::wait_for(uint16_t code, const std::string& text, size_t n,
                      std::chrono::seconds limit) const {
    return wait_until(
        [&](const auto& items) {
            return size_t(std::count_if(items.begin(), items.end(), [&](const auto& i) {
                       return i.first == code && (text.empty() || i.second == text);
                   })) >= n;
        },
        limit);
}

// The match function runs with the lock held, so it must not call back into the trail.
size_t TTrail::count_if(const std::function<bool(const Item&)>& match) const {
    std::lock_guard<std::mutex> g(lock_);
    return size_t(std::count_if(items_.begin(), items_.end(), match));
}

// The condition is tested before the first sleep and again after each wake-up, so an entry added
// before the call is not missed and a spurious wake-up does no harm. When the limit passes, the
// result is the condition's value at that moment. The condition runs under the lock and must not
// use the trail itself.
bool TTrail::wait_until(const std::function<bool(const std::vector<Item>&)>& holds,
                        std::chrono::seconds limit) const {
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, limit, [&] { return holds(items_); });
}

std::string TTrail::text() const {
    std::lock_guard<std::mutex> g(lock_);
    std::string s;
    for (const auto& [code, t] : items_)
        s += std::to_string(code) + " " + t + "\n";
    return s;
}

// ---- Prepared archive -------------------------------------------------------------------

std::vector<TArchivedRecord> TTestArchive::of(const std::string& stream) const {
    // The order of writing is kept, so the result can be compared with a served stream record by
    // record.
    std::vector<TArchivedRecord> v;
    for (const auto& r : records)
        if (r.stream == stream) v.push_back(r);
    return v;
}

// Builds a 4096-byte record by hand: the data header at offset 0, an opaque blockette at 56, zeros
// after it. It declares no samples and no rate, since its content is the blockette alone.
std::vector<uint8_t> make_opaque_record(uint32_t sequence, double start,
                                        const std::string& fields) {
    std::vector<uint8_t> rec(4096, 0);
    lib610::TSeedHeader h;
    h.sequence = sequence;
    std::memcpy(h.station, "ARCH ", 5);
    std::memcpy(h.channel, "OCF", 3);
    std::memcpy(h.network, "XX", 2);
    h.start_time = start;
    h.rate_factor = 0;
    h.samples = 0;
    h.encoding = 0;
    // The length as a power of two: 2^12 = 4096, which must agree with the size of rec.
    h.record_exponent = 12;
    h.blockette_count = 2;
    h.data_offset = 0;
    // The fixed header takes 48 bytes and blockette 1000 another 8, so the next blockette starts
    // at 56. This has to match the offset at which q is placed below.
    h.b1000_next = 56;
    uint8_t* p = rec.data();
    lib610::store_data_header(p, h, false);
    uint8_t* q = rec.data() + 56;
    lib610::TOpaqueBlockette b;
    b.header_fields = fields;
    // Each field ends with "~", so counting those gives the number of fields: "CNPB~" has one.
    b.header_field_count = uint8_t(std::count(fields.begin(), fields.end(), '~'));
    std::vector<uint8_t> data(200);
    // The payload depends on the sequence number, so neighbouring records differ and a mix-up
    // between them shows in a byte comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7 + sequence);
    lib610::store_opaque_blockette(q, b, data.data(), int(data.size()));
    return rec;
}

// Fills an archive that has not been started yet and lists in `out` what each record should look
// like when served. All records are built first and sent afterwards, stream by stream, so `out` is
// grouped by stream rather than sorted by time. Tests rely on the exact times chosen here.
void write_test_archive(TArchiveFixture& a, TTestArchive& out) {
    a.make_empty_files(12);
    a.start();
    struct TWrite {
        TTestStream stream;
        TTestRecord record;
        std::vector<uint8_t> bytes;
    };
    std::vector<TWrite> writes;
    // One counter runs through all streams: the first record gets 101, and no two records share a
    // number.
    uint32_t sequence = 100;
    auto data = [&](const TTestStream& s, uint32_t t, int rate, int samples,
                    std::vector<std::pair<uint16_t, double>> blockettes = {}) {
        TTestRecord r;
        r.sequence = ++sequence;
        r.location = s.location;
        r.channel = s.channel;
        r.rate = int16_t(rate);
        r.start = t;
        // Takes the channel's third letter, 'Z' for "BHZ", so the channels given to this helper
        // need three characters.
        r.stream = int(s.channel[2]);
        r.first_sample = t;
        r.sample_count = samples;
        r.blockettes = std::move(blockettes);
        writes.push_back({s, r, make_archive_record(r)});
    };
    const TTestStream bhz{"", "BHZ", 255, 100};
    // Each record spans 1000 / 100 = 10 seconds. The first three join up from 00:00:00 to
    // 00:00:30, then comes a gap until 00:59:50, and that record ends exactly where the one at
    // 01:00:00 begins. The later ones stand alone, which gives requests empty windows between
    // records.
    for (uint32_t t :
         {at(2008, 8, 3), at(2008, 8, 3, 0, 0, 10), at(2008, 8, 3, 0, 0, 20),
          at(2008, 8, 3, 0, 59, 50), at(2008, 8, 3, 1), at(2008, 8, 3, 2), at(2008, 8, 3, 5)})
        data(bhz, t, 100, 1000);
    // The one record with an extra blockette, timed 3 seconds after the record's start.
    data(bhz, at(2008, 8, 4, 10), 100, 1000, {{200, at(2008, 8, 4, 10, 0, 3)}});
    for (uint32_t t : {at(2008, 8, 5, 10), at(2008, 8, 9, 10), at(2008, 9, 1)})
        data(bhz, t, 100, 1000);
    const TTestStream bhn{"00", "BHN", 255, 40};
    // 400 samples at 40 Hz are 10 seconds, so the first record (00:00:05 to 00:00:15) overlaps the
    // second, which starts at 00:00:10.
    for (uint32_t t : {at(2008, 8, 3, 0, 0, 5), at(2008, 8, 3, 0, 0, 10), at(2008, 8, 3, 0, 0, 20)})
        data(bhn, t, 40, 400);
    const TTestStream vhz{"", "VHZ", 255, -10};
    // A negative rate means seconds per sample: 100 samples at -10 cover 1000 seconds.
    data(vhz, at(2008, 7, 20), -10, 100);
    const TTestStream log{"", "LOG", 255, 0, lib610::TRecordKind::message};
    for (auto [t, text] :
         {std::pair<uint32_t, const char*>{at(2008, 8, 3, 0, 0, 7), "Station up\r\n"},
          {at(2008, 8, 5, 12), "Clock locked\r\n"}}) {
        TTestRecord r;
        r.sequence = ++sequence;
        r.channel = "LOG";
        r.rate = 0;
        r.start = t;
        r.text = text;
        writes.push_back({log, r, make_archive_record(r)});
    }
    const TTestStream ocf{"", "OCF", 255, 0, lib610::TRecordKind::opaque};
    for (uint32_t t : {at(2008, 8, 3, 1, 30), at(2008, 8, 3, 1, 40), at(2008, 8, 3, 3, 10),
                       at(2008, 8, 4, 0, 10)}) {
        TTestRecord r;
        // Only the start is set, because the loop below reads nothing else from this record; the
        // bytes come from make_opaque_record.
        r.start = t;
        writes.push_back({ocf, r, make_opaque_record(++sequence, t, "CNPB~")});
    }
    // The channel alone is the key, which is enough while no two streams in this archive share a
    // channel. A stream added with a channel already used at another location would get no query
    // of its own.
    std::set<std::string> started;
    for (const TWrite& w : writes) {
        // A stream's first record comes after the library's resume query.
        if (started.insert(w.stream.channel).second) a.query(w.stream);
        a.send(w.stream, lib610::TRecordAction::archive_new, w.bytes, w.record.start);
        TArchivedRecord r;
        r.stream = build_stream_name(w.stream.location, w.stream.channel);
        r.start = uint32_t(w.record.start);
        const int rate = w.stream.rate;
        // The sample count is read back from the finished record's header (big-endian, offset 30),
        // so the expected end follows what was really encoded. Streams of rate 0 count as having
        // no samples.
        const int samples = w.stream.rate == 0 ? 0 : int(be16(w.bytes.data() + 30));
        // A positive rate divides and a negative one multiplies: 1000 samples at 100 give 10
        // seconds, 100 samples at -10 give 1000. At rate 0 the span is 0, so the record ends where
        // it starts, apart from rounding.
        const double span = rate > 0 ? double(samples) / rate : rate < 0 ? samples * -rate : 0;
        r.end = uint32_t(round_index_time(w.record.start + span));
        r.bytes = w.bytes;
        out.records.push_back(std::move(r));
    }
    a.flush();
}

// ---- Station fixture -------------------------------------------------------------------

// A 64-bit serial number whose check byte (the top byte) passes, or fails.
std::pair<uint32_t, uint32_t> example_serial(uint32_t low, uint32_t high24, bool passes) {
    // Tries all 256 values of the top byte until the check gives the wanted outcome. high24 must
    // fit in 24 bits, or it would mix with the byte being tried. The pair comes back low word
    // first.
    for (uint32_t crc = 0; crc < 256; ++crc) {
        const uint32_t high = crc << 24 | high24;
        if (serial_check_passes(low, high) == passes) return {low, high};
    }
    // Reached when no top byte gives the wanted outcome; the check byte is then 0 and the result
    // does not have the property asked for.
    return {low, high24};
}

// Entries are 8 bytes each and start at offset 4, so entry 2 occupies 20 to 27. The count at
// offset 0 is not touched: the caller sets it to cover the entries it writes.
void put_satellite(mirva2::TWebStationState& st, size_t i, int number, int elevation, int azimuth,
                   int snr) {
    auto& b = st.blocks.satellites;
    put16(b, 4 + 8 * i, number);
    put16(b, 6 + 8 * i, elevation);
    put16(b, 8 + 8 * i, azimuth);
    put16(b, 10 + 8 * i, snr);
}

// Builds a fixed state for the station's pages by writing values at byte offsets of the raw
// blocks. Apart from the serial numbers, which are searched for, the values are constants, so a
// page made from them can be compared with a known text. Changing a value here changes what such a
// page shows.
mirva2::TWebStationState example_station_state() {
    mirva2::TWebStationState st;
    st.library_state = 10;
    st.interface_number = 3;
    st.clock_processing = kDefaultClockProcessing;
    mirva2::TWebBlocks& b = st.blocks;
    put32(b.fixed_values, 0, at(2026, 12, 1, 12, 30, 15));
    put32(b.fixed_values, 4, 42);
    put16(b.fixed_values, 16, 35);
    put16(b.fixed_values, 18, 0x0100);
    put16(b.fixed_values, 24, 2);
    put16(b.fixed_values, 28, 0x0125);
    put16(b.fixed_values, 30, 0x0205);
    put16(b.fixed_values, 32, 0x0304);
    put32(b.fixed_values, 36, 4711);
    // Two of the three serial numbers are searched to pass the check and one to fail it, so both
    // outcomes occur in one state. Each goes in low word first, the high word 4 bytes later.
    const auto good = example_serial(0x89ABCDEFu, 0x123456u, true);
    put32(b.fixed_values, 40, good.first);
    put32(b.fixed_values, 44, good.second);
    const auto bad = example_serial(0x00000010u, 0x000001u, false);
    put32(b.fixed_values, 48, bad.first);
    put32(b.fixed_values, 52, bad.second);
    const auto seismo2 = example_serial(5, 0, true);
    put32(b.fixed_values, 64, seismo2.first);
    put32(b.fixed_values, 68, seismo2.second);
    put32(b.fixed_values, 72, 123456);
    put_text(b.gps_identification, 0, "u-blox AG www.u-blox.com");
    put_text(b.gps_identification, 32, "HW 00080000");
    put16(b.global_programming, 6, 0x0100);
    put16(b.global_programming, 18, 100);
    put16(b.general, 2, 0xC0);
    put32(b.general, 12, 25);
    put32(b.general, 16, 360000);
    put32(b.general, 20, 5400);
    put32(b.general, 24, at(2026, 12, 18, 6, 0, 0));
    put32(b.general, 28, 7);
    put16(b.general, 44, 0xA5);
    put16(b.general, 46, 0x99);
    // Negative, zero and large values are mixed so that sign handling shows. They fill offsets 0
    // to 10, and the next field starts at 12.
    const int booms[6] = {1, -2, 3, -40, 0, 127};
    for (size_t n = 0; n < 6; ++n)
        put16(b.analog, 2 * n, booms[n]);
    put16(b.analog, 12, 1250);
    put16(b.analog, 14, 1180);
    put16(b.analog, 16, 90);
    put16(b.analog, 18, -5);
    put16(b.analog, 20, 150);
    put16(b.analog, 22, 30);
    put16(b.analog, 24, 21);
    put16(b.analog, 26, 666);
    put16(b.gps, 0, 35);
    put16(b.gps, 2, 1);
    put16(b.gps, 4, 7);
    put16(b.gps, 6, 11);
    put_text(b.gps, 8, "12:34:56");
    put_text(b.gps, 18, "18/12/26");
    put_text(b.gps, 30, "3D");
    put_text(b.gps, 36, "123.4M");
    put_text(b.gps, 48, "N47 31.50");
    put_text(b.gps, 62, "E008 32.10");
    put32(b.gps, 80, 3);
    put16(b.satellites, 0, 3);
    put_satellite(st, 0, 5, 90, 0, 45);
    put_satellite(st, 1, 12, 45, 90, 30);
    put_satellite(st, 2, 20, 10, 200, 24);
    putf(b.pll, 0, 1.5f);
    putf(b.pll, 4, -0.000125f);
    putf(b.pll, 8, 0.0625f);
    putf(b.pll, 12, 12.25f);
    put32(b.pll, 20, 12500);
    put16(b.pll, 24, -48);
    put16(b.pll, 26, 192);
    put16(b.power_supply, 0, 2);
    put16(b.power_supply, 2, 25);
    put16(b.power_supply, 4, 80);
    put16(b.power_supply, 6, 20);
    put16(b.power_supply, 8, 12600);
    put16(b.power_supply, 10, 14000);
    put16(b.power_supply, 12, -1500);
    put16(b.power_supply, 14, 14400);
    put16(b.power_supply, 16, 13600);
    put32(b.data_port, 0, 1000);
    put32(b.data_port, 4, 5);
    put32(b.data_port, 12, 2);
    put32(b.data_port, 16, 4096);
    put16(b.data_port, 20, 3);
    // Entry 2 is skipped and keeps its initial value. Entries 0 and 1 get 1 and 2, and from 3 on
    // each gets its own index, so 3 holds 3 and 16 holds 16. The 17 entries end at offset 68,
    // where the next field begins.
    for (uint32_t k = 0; k < 17; ++k)
        if (k != 2) put32(b.interface_status, 4 * k, k < 2 ? k + 1 : k);
    put16(b.interface_status, 68, 0x8010);
    return st;
}

// Starts a station whose callbacks answer from this object's members, so a test can change what a
// page shows while the server runs, provided it holds `lock` for the change. The callbacks keep
// `this`, so the object must stay where it is as long as the server lives.
TPageStation::TPageStation(std::vector<std::pair<uint32_t, uint32_t>> ranges) {
    // Must be set before start_web, which calls creation() and through it this function; set
    // later, it would have no effect on the running server. The ranges are captured by value
    // because the constructor's argument is gone by the time a later call might need them.
    f.adjust = [this, ranges](mirva2::TWebCreation& c) {
        c.station.read_state = [this] {
            std::lock_guard<std::mutex> hold(lock);
            return state;
        };
        // Only counts the call, so a test can see that a page asked for a flush.
        c.station.flush = [this] { ++flushes; };
        c.station.client_ranges = ranges;
        c.station.detectors = [this](std::vector<lib610::TDetectorListEntry>& out) {
            std::lock_guard<std::mutex> hold(lock);
            out = detectors;
            return detector_result;
        };
        c.station.control_detectors = [this](std::vector<lib610::TControlDetectorListEntry>& out) {
            std::lock_guard<std::mutex> hold(lock);
            out = controls;
            return control_result;
        };
        c.station.comm_events = [this](uint8_t(&out)[mirva2::kCommEventBytes]) {
            std::lock_guard<std::mutex> hold(lock);
            // Copies as many bytes as the member `events` has, so that member must not be larger
            // than the kCommEventBytes of the target.
            std::memcpy(out, events, sizeof events);
            return events_result;
        };
    };
    f.archive.make_empty_files(2);
    f.archive.start();
    f.start_web();
}

TWebStationFixture::TWebStationFixture(uint32_t records_per_file, uint32_t retrieval_pool)
    : archive(records_per_file, 50) {
    // Set in the constructor, so the size is in place before any test can start the archive.
    archive.settings.retrieval_pool_size = retrieval_pool;
}

// The server goes first because it holds a plain pointer to the archive. Either may never have
// been started, hence the two tests.
TWebStationFixture::~TWebStationFixture() {
    if (web) stop_web();
    if (archive.st) archive.stop();
}

// Describes the server to be built. It takes a plain pointer from the archive, so the archive must
// be started before this is called and must outlive whatever is built from the result. The report
// callback refers to this fixture's trail, so the fixture must outlive it too.
TWebCreation TWebStationFixture::creation() {
    TWebCreation c;
    c.port = kAnyPort;
    c.station.archive = archive.st.get();
    c.station.network_station = "XX-TEST";
    c.station.serial_number = 0x0000061000001234ULL;
    c.station.zero_hz_threshold = 600;
    c.station.continuity = continuity;
    c.station.report = [this](uint16_t code, const std::string& text) { trail.add(code, text); };
    // Last, so that a test's own settings override the defaults above.
    if (adjust) adjust(c);
    return c;
}

void TWebStationFixture::start_web() {
    web = start_station_web(creation(), archive.station_lock);
    // The trail's text goes into the exception because it holds the reports made during the failed
    // start.
    if (!web) throw std::runtime_error("the web server did not start:\n" + trail.text());
}

void TWebStationFixture::stop_web() {
    stop_station_web(web, archive.station_lock);
}

// Drives the data map to completion from the calling thread and returns once its completion has
// also been reported. A map that does not finish, or a report that does not come, ends in an
// exception.
void TWebStationFixture::build_map() {
    // Either message counts, since the map may be built from the archive or restored.
    auto done = [](const std::pair<uint16_t, std::string>& i) {
        return i.first == 712 &&
               (i.second == "Orvanta Data Maps Built" || i.second == "Orvanta Data Maps Restored");
    };
    // Counted before the first step, so a message from an earlier build does not satisfy the wait:
    // with one already on the trail, a second is needed.
    const size_t before = trail.count_if(done);
    // The bound of 1000 steps turns a map that never finishes into a failure instead of a hang.
    for (int i = 0; i < 1000 && !web->data_map->built(); ++i)
        step_data_map(*web);
    // The server's thread delivers what the map holds whenever it answers, so
    // the message may come from there: it is awaited on the trail.
    if (!web->data_map->built() || !trail.wait_until([&](const auto& items) {
            return size_t(std::count_if(items.begin(), items.end(), done)) > before;
        }))
        throw std::runtime_error("the data map was not built:\n" + trail.text());
}

std::string TWebStationFixture::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
}

// ---- curl ------------------------------------------------------------------------------------

namespace {
// A file that cannot be opened gives an empty string, so a curl run that wrote no headers or body
// needs no special case.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
}
} // namespace

// Names are compared in lower case, as HTTP header names ignore case. The first match in the last
// answer wins, and leading spaces of the value are dropped. A missing header and one with an empty
// value both give an empty string.
std::string TCurlResult::header(const std::string& name) const {
    std::string lower_name = name;
    for (char& c : lower_name)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    // The last answer's header lines (curl -L writes every answer's).
    size_t i = headers.rfind("HTTP/");
    if (i == std::string::npos) i = 0;
    while (i < headers.size()) {
        size_t eol = headers.find('\n', i);
        if (eol == std::string::npos) eol = headers.size();
        std::string line = headers.substr(i, eol - i);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t colon = line.find(':');
        // The status line normally has no colon and the closing empty line has none, so both are
        // passed over here.
        if (colon != std::string::npos) {
            std::string n = line.substr(0, colon);
            for (char& c : n)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            if (n == lower_name) {
                std::string v = line.substr(colon + 1);
                while (!v.empty() && v.front() == ' ')
                    v.erase(0, 1);
                return v;
            }
        }
        i = eol + 1;
    }
    return {};
}

std::string TCurlResult::status_line() const {
    // The last answer's status line (curl -L writes every answer's headers).
    const size_t at = headers.rfind("HTTP/");
    if (at == std::string::npos) return {};
    const size_t eol = headers.find_first_of("\r\n", at);
    // If no line end follows, eol is npos and substr stops at the end of the text.
    return headers.substr(at, eol - at);
}

// Runs the curl program once and waits for it. Headers, body and error text go to separate files
// in a directory of this call's own, so a binary body stays apart from the headers and parallel
// calls do not mix.
TCurlResult run_curl(const std::vector<std::string>& args) {
    TTempDir dir;
    const std::string hdr = dir.path + "h", body = dir.path + "b", err = dir.path + "e";
    std::vector<std::string> all = {"curl", "-s", "-S", "--max-time", "120", "-D", hdr, "-o", body};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of `all`, so that vector must stay unchanged until the
    // process is started. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard error goes to a file for the `error` member; standard output is discarded, as the
    // body already goes to its own file through -o.
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    TCurlResult r;
    if (posix_spawnp(&pid, "curl", &fa, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // A signal can interrupt the wait, which is then simply repeated.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // -1 marks a curl that was ended by a signal and so has no exit code.
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    // Read only after the process has ended, when its files are complete, and while `dir` still
    // exists.
    r.headers = read_file(hdr);
    r.body = read_file(body);
    r.error = read_file(err);
    return r;
}

// ---- Raw sockets ------------------------------------------------------------------------------

int raw_connect(uint16_t port, int receive_buffer) {
    // Connects to the server on the loopback address. The caller owns the returned descriptor and
    // closes it; -1 means there is no connection and nothing to close.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Must come before connect, because TCP settles its window scaling while connecting. A small
    // buffer makes a client that does not read stop the server's sending early.
    if (receive_buffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A receive that gets nothing for 120 seconds fails instead of hanging the test.
    timeval tv{120, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the bytes exactly as given, including requests curl would not produce, and reads until the
// server closes the connection. No connection and an incomplete send both give an empty answer.
std::string raw_exchange(uint16_t port, const std::string& request) {
    const int fd = raw_connect(port);
    if (fd < 0) return {};
    std::string answer;
    // MSG_NOSIGNAL makes a connection closed by the server an ordinary error; otherwise SIGPIPE
    // could end the whole test program.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char buf[65536];
        for (;;) {
            const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            // Zero is the server's close, a negative value an error or the timeout. Both end the
            // loop, and what arrived before is still returned.
            if (r <= 0) break;
            answer.append(buf, size_t(r));
        }
    }
    ::close(fd);
    return answer;
}

// ---- libmseed -----------------------------------------------------------------------------------

namespace {
// A global because libmseed's log callbacks receive only the message and no pointer of ours.
std::string g_mseed_log;
void capture_log(char* msg) {
    g_mseed_log += msg;
}
// Lets one decoding run at a time, since the log text and libmseed's log settings are shared by
// all threads.
std::mutex g_mseed_lock;
} // namespace

// Splits the bytes into 4096-byte records and unpacks each with libmseed as an independent judge.
// `ok` needs a whole number of records, each unpacked at that length, and not a single log
// message. Empty input is ok with no records, so a caller expecting data must check the count as
// well.
TDecoded decode_records(const std::string& bytes) {
    std::lock_guard<std::mutex> g(g_mseed_lock);
    TDecoded d;
    ms_loginit(capture_log, nullptr, capture_log, nullptr);
    g_mseed_log.clear();
    bool ok = bytes.size() % 4096 == 0;
    // A short tail is not decoded: 5000 bytes give at most one record, and the size test above has
    // already cleared `ok`.
    for (size_t at = 0; at + 4096 <= bytes.size(); at += 4096) {
        // msr_unpack takes a writable buffer, so it works on a copy and the answer stays as
        // received.
        std::vector<char> copy(bytes.begin() + long(at), bytes.begin() + long(at + 4096));
        MSRecord* msr = nullptr;
        const int rc = msr_unpack(copy.data(), 4096, &msr, 1, 0);
        if (rc != MS_NOERROR || !msr || msr->reclen != 4096) {
            // A bad record is left out and the loop goes on, so after a failure positions in
            // `records` no longer match positions in the bytes.
            ok = false;
        } else {
            TDecodedRecord r;
            r.sequence = std::string(copy.data(), 6);
            r.station = msr->station;
            r.location = msr->location;
            r.channel = msr->channel;
            // libmseed counts ticks of 1/HPTMODULUS second from 1970. Dividing gives seconds, and
            // 946684800 is the number of seconds from 1970 to 2000, so the result compares
            // directly with at().
            r.start = double(msr->starttime) / HPTMODULUS - 946684800.0;
            r.samples = msr->numsamples;
            d.records.push_back(r);
        }
        if (msr) msr_free(&msr);
    }
    d.log = g_mseed_log;
    d.ok = ok && g_mseed_log.empty();
    return d;
}

// Makes request bytes readable in failure messages: a line end becomes \x0D\x0A. A backslash
// already in the text is not escaped, so the result is for reading, not for converting back.
std::string printable(const std::string& s) {
    std::string out;
    // Unsigned, so that bytes from 0x80 up are not negative and print with two digits, 0xFF as
    // \xFF.
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char t[8];
            std::snprintf(t, sizeof t, "\\x%02X", c);
            out += t;
        }
    }
    return out;
}

// Raw requests that together reach the server's different pages, well-formed ones beside odd ones:
// paths that climb upwards, encoded line breaks inside parameters, methods other than GET, and
// bodies with and without a length. The orvanta.xml requests end after a single line break,
// without the empty line the others have.
std::vector<std::string> example_requests() {
    const char* lines[] = {
        "GET /files.htm HTTP/1.0\r\n\r\n",
        "HEAD /files.htm HTTP/1.0\r\n\r\n",
        "GET /DT0001__.BHZ HTTP/1.0\r\n\r\n",
        "HEAD /DT0002__.BHZ HTTP/1.0\r\n\r\n",
        "GET /retrieve.htm HTTP/1.0\r\n\r\n",
        "GET /retrieve.htm?REQ=DOWN&SEED=BHZ&BEG=2008/08/03%2000:00:15&END=2008/08/03%2002:00:00 "
        "HTTP/1.0\r\n\r\n",
        "GET /retrieve.htm?REQ=DOWN&SEED=%3F%3F-BH%3F+~LOG&MAX=5&STN=ARCH&FILE=a.mseed "
        "HTTP/1.0\r\n\r\n",
        "GET /retrieve.htm?REQ=DATA&SEED=BHZ+00-BHN&BEG=-3600&END=%2B600 HTTP/1.0\r\n\r\n",
        "GET /retrieve.htm?REQ=MESS&SEED=LOG HTTP/1.0\r\n\r\n",
        "GET /naming.htm HTTP/1.0\r\nCookie: Filenaming=*S_*C\r\n\r\n",
        "GET /template.htm?TEMPLATE=a%0D%0Ab&SET=Set+Template HTTP/1.0\r\n\r\n",
        "GET /rebuild.htm HTTP/1.0\r\n\r\n",
        "GET /orvanta.xml?req=day&type=DAT&limit=500 HTTP/1.0\r\n",
        "GET /orvanta.xml?req=str&type=DAT&beg=2008-08-03&end=2008-08-05 HTTP/1.0\r\n",
        "GET /orvanta.xml?req=seed&type=DAT&stream=__.BHZ&beg=2008-08-03P01&end=2008-08-03E01 "
        "HTTP/1.0\r\n",
        "GET /orvanta.xml?req=tok&stream=__.OCF&beg=2008-08-03D04&scan=725 HTTP/1.0\r\n",
        "GET /orvanta.xml?req=log&type=MSG&beg=2008-08-03&end=2008-08-05 HTTP/1.0\r\n",
        "GET /orvanta.xml?req=log&type=TIM&beg=2008-08-03&end=2008-08-03 HTTP/1.0\r\n",
        "GET /orvanta.xml?req=log&type=DET&beg=2008-08-04&end=2008-08-04 HTTP/1.0\r\n",
        "GET /orvanta.xml?req=log&type=cal&beg=2008-08-03&end=2008-08%0D%0A04 HTTP/1.0\r\n",
        "GET /../x HTTP/1.0\r\n\r\n",
        "GET //x HTTP/1.0\r\n\r\n",
        "GET /%2Fetc%2Fpasswd HTTP/1.0\r\n\r\n",
        "POST /files.htm HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc",
        "OPTIONS / HTTP/1.0\r\n\r\n",
        // A stream damaged from outside (the fuzz target's archive has one):
        // a data file cut short, one replaced by a link, a created name no
        // client could ask for again, and the records by time.
        "GET /DT0001__.HHZ HTTP/1.0\r\n\r\n",
        "GET /DT0003__.HHZ HTTP/1.0\r\n\r\n",
        "GET /retrieve.htm?REQ=DOWN&SEED=HHZ&FILE=.. HTTP/1.0\r\n\r\n",
        "GET /orvanta.xml?req=seed&type=DAT&stream=__.HHZ&beg=2008-08-20&end=2008-08-30 "
        "HTTP/1.0\r\n",
        // The listings of the retrieval page.
        "GET /retrieve.htm?REQ=Messages&BEG=2008-08-03&END=2008-08-05&MAX=2 HTTP/1.0\r\n\r\n",
        "GET /retrieve.htm?REQ=TIMI&SEED=ACE+LOG&BEG=2008/08/03 HTTP/1.0\r\n\r\n",
        "GET /retrieve.htm?REQ=DETE&SEED=%3F%3F-%3F%3F%3F&BEG=2008-08-03&END=%2B86400 "
        "HTTP/1.0\r\n\r\n",
        "HEAD /retrieve.htm?REQ=CALI&SEED=BHZ+~HHZ&BEG=2008-08-03 HTTP/1.0\r\n\r\n",
        "GET /retrieve.htm?REQ=CALI&SEED=BHZ&BEG=2008-08-03&END=2008-08-04%0D%0A HTTP/1.0\r\n\r\n",
        "GET /retrieve.htm?REQ=List+Data+Avail.&SEED=BHZ+LOG+~HHZ&BEG=2008-08-03&MAX=3 "
        "HTTP/1.0\r\n\r\n",
        // The station's pages.
        "GET / HTTP/1.0\r\n\r\n",
        "HEAD /INDEX.HTML HTTP/1.0\r\n\r\n",
        "GET /mirva.htm HTTP/1.0\r\n\r\n",
        "GET /flush.htm HTTP/1.0\r\n\r\n",
        "GET /status.htm HTTP/1.0\r\n\r\n",
        "HEAD /STATUS.HTM HTTP/1.0\r\n\r\n",
        "GET /info.htm HTTP/1.0\r\n\r\n",
        "GET /sat.png HTTP/1.0\r\n\r\n",
        "HEAD /SAT.PNG HTTP/1.0\r\n\r\n",
        "GET /link.htm HTTP/1.0\r\n\r\n",
        "GET /detectors.htm HTTP/1.0\r\n\r\n",
        "GET /commevents.htm HTTP/1.0\r\n\r\n",
        "POST /LINK.HTM HTTP/1.0\r\nContent-Length: 29\r\n\r\nMINT=0.1&WINS=64&POSTDONE=YES",
        "POST /DETECTORS.HTM HTTP/1.0\r\n\r\nCK1=YES&POSTDONE=YES",
        "POST /COMMEVENTS.HTM HTTP/1.0\r\n\r\nCK0=YES&POSTDONE=YES",
    };
    // Takes its size from the array, so a new request only has to be added above. The entries are
    // C strings, so a request containing a zero byte would be cut there.
    return std::vector<std::string>(std::begin(lines), std::end(lines));
}
