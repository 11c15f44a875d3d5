// The web server's test kit: a prepared archive written by the archive
// writer, a station's web server on any free port with the trail of the
// messages it reports, curl as the client, a raw socket client, and libmseed
// reading what came back.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mirva2/web/webserver.h"
#include "tests/mirva2/archive/archfixture.h"

// Seconds since 2000 of a date and time.
uint32_t at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// The messages a server reported, in order; tests wait on it.
// Messages from the server's thread come when that thread delivers them,
// which may be after the client had its answer: a test counts what it waits
// for, or what a stopped server left.
class TTrail {
  public:
    using Item = std::pair<uint16_t, std::string>;
    void add(uint16_t code, const std::string& text);
    std::vector<Item> items() const;
    size_t count(uint16_t code, const std::string& text = "") const;
    size_t count_if(const std::function<bool(const Item&)>& match) const;
    // Waits until `count(code, text)` reaches `n`. False when it does not
    // within `limit`: a bound against a hang, never a measure of time.
    bool wait_for(uint16_t code, const std::string& text, size_t n,
                  std::chrono::seconds limit = std::chrono::seconds(60)) const;
    // Waits until `holds` is true of the items (called with the trail locked).
    bool wait_until(const std::function<bool(const std::vector<Item>&)>& holds,
                    std::chrono::seconds limit = std::chrono::seconds(60)) const;
    std::string text() const;

  private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<Item> items_;
};

// A record the prepared archive holds.
struct TArchivedRecord {
    std::string stream;          // "LL.CCC"
    uint32_t start = 0, end = 0; // its DI entry
    std::vector<uint8_t> bytes;
};

// The prepared archive (data files of 4 records):
//   __.BHZ  100 sps, 10-s records: 2008-08-03 00:00:00, 00:00:10, 00:00:20,
//           00:59:50, 01:00:00, 02:00:00, 05:00:00; 2008-08-04 10:00:00
//           (with an event blockette); 2008-08-05 10:00:00; 2008-08-09
//           10:00:00; 2008-09-01 00:00:00 -- three files
//   00.BHN  40 sps, 10-s records: 2008-08-03 00:00:05, 00:00:10, 00:00:20
//   __.LOG  log records: 2008-08-03 00:00:07, 2008-08-05 12:00:00
//   __.OCF  configuration records: 2008-08-03 01:30:00, 01:40:00, 03:10:00,
//           2008-08-04 00:10:00
//   __.VHZ  one sample in 10 s: 2008-07-20 00:00:00 (100 samples)
struct TTestArchive {
    std::vector<TArchivedRecord> records; // in the order written
    std::vector<TArchivedRecord> of(const std::string& stream) const;
};
void write_test_archive(TArchiveFixture& a, TTestArchive& out);
// A configuration (opaque) record with blockette 2000 carrying `fields`.
std::vector<uint8_t> make_opaque_record(uint32_t sequence, double start, const std::string& fields);

// A station's archive and web server.
struct TWebStationFixture {
    TArchiveFixture archive;
    TTrail trail;
    std::unique_ptr<mirva2::TWebContext> web;
    bool continuity = false;
    // Applied to every creation: the station's hooks of a test.
    std::function<void(mirva2::TWebCreation&)> adjust;

    explicit TWebStationFixture(uint32_t records_per_file = 4, uint32_t retrieval_pool = 200);
    ~TWebStationFixture();
    mirva2::TWebCreation creation();
    // Starts the server (and hands its data map to the writer, as the station does).
    void start_web();
    // Saves the data map, then stops the server, as the station's web stop does.
    void stop_web();
    // Steps the data map's rebuild as the UI timer does until the trail says
    // it is built (or restored).
    void build_map();
    uint16_t port() const { return web->web_port; }
    std::string url(const std::string& path) const;
};

// A station for the pages: its hooks hand out `state` and the library's
// lists as the test sets them, and count the flushes. The web thread reads
// them while the test changes them between requests, so they are handed over
// under a lock as the station lock does in the program. A list whose result
// is not 0 is not available (as from a station that is not running).
struct TPageStation {
    TWebStationFixture f;
    std::mutex lock;
    mirva2::TWebStationState state;
    int detector_result = -1, control_result = -1, events_result = -1;
    std::vector<lib610::TDetectorListEntry> detectors;
    std::vector<lib610::TControlDetectorListEntry> controls;
    uint8_t events[mirva2::kCommEventBytes] = {};
    std::atomic<int> flushes{0};
    template <typename F> void change(F&& edit) {
        std::lock_guard<std::mutex> hold(lock);
        edit(*this);
    }
    explicit TPageStation(std::vector<std::pair<uint32_t, uint32_t>> ranges = {});
    // The server stops before the lists its thread reads go.
    ~TPageStation() {
        if (f.web) f.stop_web();
    }
};

// Fields of the block copies in host order, as the library keeps them.
template <size_t N> void put16(std::array<uint8_t, N>& b, size_t off, int value) {
    const uint16_t v = uint16_t(value);
    std::memcpy(b.data() + off, &v, 2);
}
template <size_t N> void put32(std::array<uint8_t, N>& b, size_t off, uint32_t v) {
    std::memcpy(b.data() + off, &v, 4);
}
template <size_t N> void putf(std::array<uint8_t, N>& b, size_t off, float v) {
    std::memcpy(b.data() + off, &v, 4);
}
// A short string: its length byte, then the characters.
template <size_t N> void put_text(std::array<uint8_t, N>& b, size_t off, const std::string& t) {
    b[off] = uint8_t(t.size());
    std::memcpy(b.data() + off + 1, t.data(), t.size());
}

// A 64-bit serial number (low word, the high word's lower 24 bits) with the
// check byte that makes it pass, or fail, its check.
std::pair<uint32_t, uint32_t> example_serial(uint32_t low, uint32_t high24, bool passes);
// Entry i of the satellite status copy.
void put_satellite(mirva2::TWebStationState& st, size_t i, int number, int elevation, int azimuth,
                   int snr);
// A running older-model station on Ethernet with every block received: the
// state the status and information pages' golden texts show.
mirva2::TWebStationState example_station_state();

struct TCurlResult {
    int exit_code = -1;
    std::string headers; // as received, CRLF kept
    std::string body;
    std::string error;
    // The value of a header (case-insensitive name), or empty.
    std::string header(const std::string& name) const;
    std::string status_line() const;
};
// Runs curl with `args` (the URL among them), bounded at 120 s.
TCurlResult run_curl(const std::vector<std::string>& args);

// Sends `request` on a new connection and reads until the server closes.
std::string raw_exchange(uint16_t port, const std::string& request);
// A connected socket to the port (-1 on failure); a receive buffer of
// `receive_buffer` bytes when it is not 0, set before the connection so that
// the window the client offers is that small too.
int raw_connect(uint16_t port, int receive_buffer = 0);

// libmseed's reading of 4096-byte records; `log` holds what it said.
struct TDecodedRecord {
    std::string sequence;
    std::string station, location, channel;
    double start = 0; // seconds since 2000
    int64_t samples = 0;
};
struct TDecoded {
    std::vector<TDecodedRecord> records;
    std::string log;
    bool ok = false; // every record unpacked, nothing logged, no bytes left over
};
TDecoded decode_records(const std::string& bytes);

// Requests of every kind the server answers (and some it refuses), as the
// tests send them: the seeds of the request fuzz target.
std::vector<std::string> example_requests();

// Text of a byte string for messages: printable as is, others as \xNN.
std::string printable(const std::string& s);
