// The storage-device transfer client's protocol, headless: the request of
// each transfer kind, and the readers that take a reply byte by byte as it
// streams in (so a reply split anywhere gives the same result). The window
// owns the socket and hands every chunk to TReplyReader.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tessival/data/shellsettings.h"

namespace tess::device {

enum class TransferKind : uint8_t {
    DayMap = 1,
    StreamMap = 2,
    Records = 3,
    Tokens = 5,
    Log = 8,
    IndexPage = 12,
    Retrieve = 13,
    FileDownload = 15,
    StationIndexPage = 16,
};

// Year in bits 0-15, month in bits 16-23, day in bits 24-31.
constexpr uint32_t pack_date(int year, int month, int day) {
    return uint32_t(year & 0xFFFF) | (uint32_t(month & 0xFF) << 16) | (uint32_t(day & 0xFF) << 24);
}
constexpr int packed_year(uint32_t d) {
    return int(d & 0xFFFF);
}
constexpr int packed_month(uint32_t d) {
    return int((d >> 16) & 0xFF);
}
constexpr int packed_day(uint32_t d) {
    return int(d >> 24);
}
std::string format_packed_date(uint32_t packed); // 2009-03-07

// "data", "opa", "msg", "tim", "det", "cal" for view kinds 0..5.
const char* view_type_code(int view_kind);

constexpr size_t kMaxRequest = 255;

// Each returns the whole text sent: the request line, CR LF, and the empty
// line, cut at 255 characters.
std::string day_map_request(int view_kind, int day_limit);
std::string stream_map_request(int view_kind, uint32_t beg, uint32_t end);
std::string log_request(int view_kind, uint32_t beg, uint32_t end);
std::string records_request(int view_kind, const std::string& stream, uint32_t beg, int beg_hour,
                            uint32_t end, int end_hour);
std::string token_request(const std::string& token_stream, uint32_t scan_date, int scan_hour,
                          bool down, int offset);
std::string index_page_request();
// A prepared request (retrieve, file download) gets one more CR LF.
std::string prepared_request(const std::string& prepared);

// Host and port of an "http://host[:port]" address; nothing when the text
// is not such an address or its port is not a number in 1..65535.
struct TPeerAddress {
    std::string host;
    uint16_t port = 80;
};
std::optional<TPeerAddress> parse_device_url(const std::string& url);

using TDeviceDayMap = tess::TDeviceDayMap;

// One stream's rows of the stream map: its 24 hour cells per selected day.
struct TMapStreamRow {
    std::string location, channel, name, description;
    int type_flag = 0;
    int rate_code = 1;
    std::vector<uint32_t> day_dates;               // one per selected day
    std::vector<std::array<uint8_t, 24>> has_data; // one per selected day
};

// What the map reader fills: the day map of the view kind and, for view
// kinds 0 and 1, the stream rows of the selected days.
struct TMapTarget {
    int view_kind = 0;
    TDeviceDayMap* day_map = nullptr;
    std::vector<uint32_t> selected_days; // in order, for the stream map
    std::vector<TMapStreamRow>* rows = nullptr;
    size_t row_capacity = 256;
    std::function<void(int)> set_record_length;         // from RECSIZE, checked
    std::function<void(const std::string&)> log_line;   // MSG texts
    std::function<void(const std::string&)> error_line; // "ERROR: ..."
};

// Record lengths a reply may set: 256..16384 bytes, exponents 8..14.
constexpr int kMinRecordExp = 8;
constexpr int kMaxRecordExp = 14;
bool valid_record_length(long bytes);

// The text of an XML element as written: the five named entities and the
// decimal and hexadecimal character references become their characters; a
// character beyond one byte becomes '?'; a reference that is not well formed
// is kept as written.
std::string decode_xml_text(const std::string& text);

// The longest element text of a log line kept: 255 characters, each as an
// entity of up to six.
constexpr size_t kMaxEscapedLogText = 255 * 6 + 1;

// The byte-wise XML reader of day maps, stream maps and logs.
class TMapReader {
  public:
    explicit TMapReader(TMapTarget& target) : t_(target) {}
    void feed(const uint8_t* data, size_t size);
    int state() const { return state_; }
    bool error_seen() const { return error_seen_; }

  private:
    void on_char(char c);
    void on_tag();
    void add_map_days();
    void open_stream_row(const std::string& name);
    void set_stream_description(const std::string& text);
    void find_map_day();
    void mark_map_hours();

    TMapTarget& t_;
    int state_ = 0;
    bool in_tag_ = false;
    std::string tag_, text_;
    int year_ = 0, month_ = 0;
    bool row_created_ = false;
    TMapStreamRow* row_ = nullptr;
    long day_ordinal_ = -1;
    bool error_seen_ = false;
};

// The header of a reply that carries records, read line by line.
struct THeaderInfo {
    int status = 0; // from the status line; 0 when none
    int64_t content_length = 0;
    bool accept_ranges = false;
    std::string etag;
    bool has_content_range = false;
    int64_t range_start = -1; // Content-Range: bytes N-...
};

// The header + records reader of kinds 3, 5 and 15. Records are handed on
// whole, one by one; a last incomplete one is not.
class TRecordReader {
  public:
    struct TOptions {
        int record_length = 4096;
        bool length_from_data = false; // kind 15: from blockette 1000 of the first record
        bool resumed = false;          // Content-Length is not taken
    };
    using TRecordSink = std::function<void(const uint8_t* rec, size_t len)>;
    TRecordReader(TOptions opt, TRecordSink sink) : opt_(opt), sink_(std::move(sink)) {}

    // False once the reply is refused (see error()); later bytes are dropped.
    bool feed(const uint8_t* data, size_t size);
    bool in_body() const { return body_; }
    const THeaderInfo& header() const { return hdr_; }
    int64_t body_bytes() const { return body_bytes_; }
    int record_length() const { return opt_.record_length; }
    const std::string& error() const { return error_; }
    size_t records() const { return records_; }

  private:
    void header_line();
    bool body_starts();
    void fail(std::string why);

    TOptions opt_;
    TRecordSink sink_;
    THeaderInfo hdr_;
    std::string line_;
    int crlf_run_ = 0;
    bool first_line_ = true;
    bool body_ = false;
    bool checked_body_ = false;
    std::vector<uint8_t> rec_;
    size_t fill_ = 0;
    int64_t body_bytes_ = 0;
    size_t records_ = 0;
    std::string error_;
};

// The text-line collector of kinds 12, 13 and 16: CR ends a line, LF is
// dropped, a line keeps 250 characters, a last line without CR is not added.
class TLineCollector {
  public:
    explicit TLineCollector(std::vector<std::string>& out) : out_(out) {}
    void feed(const uint8_t* data, size_t size);

  private:
    std::vector<std::string>& out_;
    std::string line_;
};

// The runs of consecutive selected days of the stream-map and log chains.
struct TDayRun {
    uint32_t beg = 0, end = 0;
};
std::vector<TDayRun> day_runs(const std::vector<uint32_t>& selected_days);
uint32_t next_calendar_day(uint32_t packed);

// The download's stall watch: 600 ticks of 100 ms without data.
class TStallWatch {
  public:
    static constexpr int kStallTicks = 600;
    void data() { ticks_ = 0; }
    // True on the tick that completes 60 s of silence.
    bool tick() { return ++ticks_ == kStallTicks; }

  private:
    int ticks_ = 0;
};

// The token scan's hour offsets: down from the reference hour until nothing
// arrives or -720, then up to 72.
class TTokenScan {
  public:
    // Fresh scan: offset 0, down.
    void start() { offset_ = 0, down_ = true, started_ = true; }
    // The next scan window after one ended; `arrived_offset` is the whole
    // hours from the reference time to the hour of the record that arrived.
    bool next(std::optional<int> arrived_offset);
    int offset() const { return offset_; }
    bool down() const { return down_; }
    int scan_hours() const { return down_ ? 720 + offset_ : 72 - offset_; }

  private:
    int offset_ = 0;
    bool down_ = true;
    bool started_ = false;
};

} // namespace tess::device
