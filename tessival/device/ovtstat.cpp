/*
 * Builds the GET requests for a device's maps, logs, records and tokens, and reads the replies
 * while they arrive in pieces. TMapReader takes XML a character at a time and passes finished
 * items to the day map, the stream rows or the callbacks of its target. TRecordReader splits off
 * the HTTP header and cuts the body into records for its sink. Both keep their place between calls
 * of feed, so a piece may end anywhere, but the pieces must come in order. Dates are handled as
 * packed numbers, which day_runs joins into ranges; TTokenScan steps the offset that a token
 * request is built from.
 */
#include "tessival/device/ovtstat.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/textutil.h"

namespace tess::device {

namespace {

using textutil::upper;

bool starts_with(const std::string& s, const char* p) {
    // rfind with position 0 compares at the start alone and does not search the rest of the text.
    return s.rfind(p, 0) == 0;
}

std::string two(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v % 100);
    return b;
}

// Adds the protocol and the blank line that ends the header, so it has to be the last step of
// building a request.
std::string finish(std::string line) {
    line += " HTTP/1.0\r\n\r\n";
    if (line.size() > kMaxRequest) line.resize(kMaxRequest);
    return line;
}

// A whole decimal number of at most 9 digits; nothing otherwise.
std::optional<long> decimal(const std::string& s) {
    // Nine digits fit a 32-bit long. Signs and blanks are refused too, so a result is never
    // negative, which the hour and day code relies on.
    if (s.empty() || s.size() > 9) return std::nullopt;
    long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

int month_days(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 31;
    // Every fourth year counts as a leap year, which agrees with the Gregorian calendar from 1901
    // to 2099.
    return month == 2 && year % 4 == 0 ? 29 : days[month - 1];
}

} // namespace

std::string format_packed_date(uint32_t packed) {
    char b[16];
    // The remainders keep each number within its width, so the text stays at ten characters and
    // fits the buffer.
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", packed_year(packed) % 10000,
                  packed_month(packed) % 100, packed_day(packed) % 100);
    return b;
}

const char* view_type_code(int view_kind) {
    static const char* codes[6] = {"data", "opa", "msg", "tim", "det", "cal"};
    // The order follows the numbers of TViewKind; a kind outside 0 to 5 asks for "data".
    return view_kind >= 0 && view_kind < 6 ? codes[view_kind] : "data";
}

std::string day_map_request(int view_kind, int day_limit) {
    return finish(std::string("GET /orvanta.xml?req=day&type=") + view_type_code(view_kind) +
                  "&limit=" + std::to_string(day_limit == 0 ? 500 : day_limit));
}

std::string stream_map_request(int view_kind, uint32_t beg, uint32_t end) {
    return finish(std::string("GET /orvanta.xml?req=str&type=") + view_type_code(view_kind) +
                  "&beg=" + format_packed_date(beg) + "&end=" + format_packed_date(end));
}

std::string log_request(int view_kind, uint32_t beg, uint32_t end) {
    return finish(std::string("GET /orvanta.xml?req=log&type=") + view_type_code(view_kind) +
                  "&beg=" + format_packed_date(beg) + "&end=" + format_packed_date(end));
}

std::string records_request(int view_kind, const std::string& stream, uint32_t beg, int beg_hour,
                            uint32_t end, int end_hour) {
    std::string head = std::string("GET /orvanta.xml?req=seed&type=") + view_type_code(view_kind) +
                       "&stream=" + stream;
    // The cut comes before the dates are added, so a long stream name cannot push them out. With
    // type "data" the text up to "stream=" takes 43 characters, which leaves 10 for the name.
    if (head.size() > 53) head.resize(53);
    // The hour follows its date after one letter: for kind 0, hour 7 of 1 March 2024 reads
    // "&beg=2024-03-01P07".
    return finish(head + "&beg=" + format_packed_date(beg) + (view_kind != 0 ? "S" : "P") +
                  two(beg_hour) + "&end=" + format_packed_date(end) + "E" + two(end_hour));
}

std::string token_request(const std::string& token_stream, uint32_t scan_date, int scan_hour,
                          bool down, int offset) {
    // The scan number shrinks as the offset moves away from 0: down, -100 gives 620; up, 10 gives
    // 62. TTokenScan turns or stops before either reaches 0.
    return finish("GET /orvanta.xml?req=tok&stream=" + token_stream +
                  "&beg=" + format_packed_date(scan_date) + (down ? "D" : "U") + two(scan_hour) +
                  "&scan=" + std::to_string(down ? 720 + offset : 72 - offset));
}

std::string index_page_request() {
    return "GET /index.htm HTTP/1.0\r\n\r\n";
}

std::string prepared_request(const std::string& prepared) {
    std::string s = prepared;
    // Cut before the line end is added, so the line end is kept at full length.
    if (s.size() > kMaxRequest) s.resize(kMaxRequest);
    return s + "\r\n";
}

std::optional<TPeerAddress> parse_device_url(const std::string& url) {
    // Eight characters are the prefix and at least one more; the prefix may be in either case.
    if (url.size() < 8 || upper(url.substr(0, 7)) != "HTTP://") return std::nullopt;
    std::string rest = url.substr(7, 240);
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    TPeerAddress a;
    const auto colon = rest.find(':');
    a.host = rest.substr(0, colon);
    if (a.host.empty()) return std::nullopt;
    // A slash left inside the host means a path follows, which is refused, as are blanks and
    // control characters.
    for (char c : a.host)
        if (static_cast<unsigned char>(c) <= ' ' || c == '/') return std::nullopt;
    if (colon != std::string::npos) {
        const auto port = decimal(rest.substr(colon + 1, 5));
        // At most five characters are read as the port, so the length test catches a sixth:
        // "unit:123456" would otherwise pass as port 12345. A colon with nothing after it is
        // refused by decimal.
        if (!port || *port < 1 || *port > 65535 || rest.size() > colon + 6) return std::nullopt;
        a.port = uint16_t(*port);
    }
    return a;
}

bool valid_record_length(long bytes) {
    return bytes >= (1L << kMinRecordExp) && bytes <= (1L << kMaxRecordExp);
}

// Decodes in a single pass and does not look at its own output again, so "&amp;lt;" becomes "&lt;"
// and not "<".
std::string decode_xml_text(const std::string& text) {
    static const std::pair<const char*, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto semi = text[i] == '&' ? text.find(';', i + 1) : std::string::npos;
        if (semi == std::string::npos) {
            out += text[i++];
            continue;
        }
        const std::string name = text.substr(i + 1, semi - i - 1);
        bool known = false;
        char c = 0;
        for (const auto& [n, ch] : kNamed)
            if (name == n) {
                known = true;
                c = ch;
            }
        if (!known && name.size() >= 2 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string digits = name.substr(hex ? 2 : 1);
            // Beyond the last code point a reference names no character.
            unsigned long code = 0;
            bool ok = !digits.empty();
            for (char d : digits) {
                const int v = d >= '0' && d <= '9'          ? d - '0'
                              : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                              : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                            : -1;
                // Tested before the next digit is added, so code stays far below 32 bits however
                // many digits follow.
                if (v < 0 || code > 0x10FFFF) {
                    ok = false;
                    break;
                }
                code = code * (hex ? 16 : 10) + unsigned(v);
            }
            if (ok && code >= 1 && code <= 0x10FFFF) {
                known = true;
                // Up to 255 the number becomes that one byte; larger ones do not fit a char and
                // show as "?".
                c = code <= 0xFF ? char(code) : '?';
            }
        }
        if (!known) {
            // Copies just the "&" and goes on behind it. In "a & b &lt; c" the first "&" finds the
            // semicolon of the entity and fails, yet "&lt;" is still decoded afterwards.
            out += text[i++];
            continue;
        }
        out += c;
        i = semi + 1;
    }
    return out;
}

// --- XML map reader --------------------------------------------------------

void TMapReader::feed(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i)
        on_char(char(data[i]));
}

void TMapReader::on_char(char c) {
    if (c == '\r' || c == '\n') return;
    // The collected text is kept here, because on_tag needs what stood before the tag; it is
    // cleared once the tag has been handled.
    if (c == '<') {
        in_tag_ = true;
        tag_.clear();
        return;
    }
    if (c == '>') {
        in_tag_ = false;
        on_tag();
        text_.clear();
        return;
    }
    if (in_tag_) {
        // on_tag compares upper-case names. The longest it knows in full has 10 characters, so
        // keeping 11 is enough to tell a longer tag from it.
        c = char(std::toupper(static_cast<unsigned char>(c)));
        // The first 10 characters and the latest one.
        if (tag_.size() < 11)
            tag_ += c;
        else
            tag_.back() = c;
        return;
    }
    // In day and hour lists a comma ends an item, in a log line it is text, and elsewhere it is
    // dropped.
    if (c == ',') {
        if (state_ == 4) {
            add_map_days();
            text_.clear();
        } else if (state_ == 9) {
            mark_map_hours();
            text_.clear();
        } else if (state_ == 14) {
            text_ += c;
        }
        return;
    }
    // A log line arrives escaped: each of its (at most 255) characters may
    // take six as an entity, so its element keeps what decodes to a whole line.
    const size_t keep = state_ == 14 ? kMaxEscapedLogText : 201;
    // At the limit the last character is overwritten, so the text stops growing however long the
    // element is.
    if (text_.size() < keep)
        text_ += c;
    else
        text_.back() = c;
}

// Opening tags set the state, closing tags use the collected text and return to the enclosing
// state. on_char reads the state too: 4 and 9 are the day and hour lists, 14 a log line. An
// unknown tag leaves the state alone.
void TMapReader::on_tag() {
    const std::string& t = tag_;
    if (t == "DAYMAP") {
        state_ = 1;
    } else if (t == "/DAYMAP") {
        state_ = 10;
    } else if (t == "RECSIZE") {
        state_ = 2;
    } else if (t == "/RECSIZE") {
        if (state_ == 2 && !text_.empty()) {
            const auto n = decimal(text_);
            if (n && valid_record_length(*n)) {
                if (t_.set_record_length) t_.set_record_length(int(*n));
            } else {
                error_seen_ = true;
                if (t_.error_line) t_.error_line("ERROR: Bad record size " + text_.substr(0, 20));
            }
        }
        state_ = 1;
    } else if (t == "MTH") {
        state_ = 3;
    } else if (t == "/MTH") {
        state_ = 1;
    } else if (t == "DAYS") {
        // The month stands before its day list: "2024-03" gives year 2024 and month 3.
        year_ = std::atoi(text_.substr(0, 4).c_str());
        month_ = text_.size() >= 7 ? std::atoi(text_.substr(5, 2).c_str()) : 0;
        state_ = 4;
    } else if (t == "/DAYS") {
        // No comma follows the last item, so the closing tag has to add it; the hour list does the
        // same.
        add_map_days();
        state_ = 3;
    } else if (t == "STREAMMAP") {
        state_ = 5;
    } else if (t == "/STREAMMAP") {
        state_ = 10;
    } else if (t == "STR") {
        row_created_ = false;
        state_ = 6;
    } else if (t == "/STR") {
        state_ = 5;
    } else if (t == "DESC") {
        // The text before this tag is the stream's name. A stream without a description gets its
        // row at its first DAY instead.
        open_stream_row(text_);
        state_ = 7;
    } else if (t == "/DESC") {
        set_stream_description(decode_xml_text(text_));
        state_ = 6;
    } else if (t == "DAY") {
        if (!row_created_) open_stream_row(text_);
        state_ = 8;
    } else if (t == "/DAY") {
        state_ = 6;
    } else if (t == "HR") {
        // The text since the DAY tag is the date that the coming hours belong to.
        find_map_day();
        state_ = 9;
    } else if (t == "/HR") {
        mark_map_hours();
        state_ = 8;
    } else if (t.size() >= 6 && t.compare(3, 3, "LOG") == 0) {
        // The three characters before LOG are not checked, so one branch serves all kinds of log.
        state_ = 13;
    } else if (t.size() >= 7 && t[0] == '/' && t.compare(4, 3, "LOG") == 0) {
        state_ = 10;
    } else if (t == "MSG") {
        state_ = 14;
    } else if (t == "/MSG") {
        // Decoded when the element is complete, so an entity split between two pieces of data is
        // whole by now.
        if (t_.log_line) t_.log_line(decode_xml_text(text_));
        state_ = 13;
    } else if (t == "ERROR") {
        state_ = 15;
    } else if (t == "/ERROR") {
        error_seen_ = true;
        if (t_.error_line) t_.error_line("ERROR: " + text_);
        state_ = 0;
    }
}

// Adds one list item, a day or a range: with March 2024, "3-5" adds three dates and "7" one. A
// range that runs backwards adds none.
void TMapReader::add_map_days() {
    if (!t_.day_map || text_.empty()) return;
    const auto dash = text_.find('-');
    auto d1 = decimal(text_.substr(0, dash));
    auto d2 = dash == std::string::npos ? d1 : decimal(text_.substr(dash + 1, 2));
    if (!d1 || !d2) return;
    // Days outside 1..31 name no date; a range is walked at most a month long.
    for (long d = std::max(1L, *d1); d <= std::min(31L, *d2); ++d) {
        if (t_.day_map->days.size() >= TDeviceDayMap::kMaxDays) return;
        t_.day_map->days.push_back(pack_date(year_, month_, int(d)));
    }
}

void TMapReader::open_stream_row(const std::string& name) {
    row_created_ = true;
    // Forgets the day and row of the previous stream, so that hours of a stream that gets no row
    // are not marked there.
    day_ordinal_ = -1;
    row_ = nullptr;
    if (!t_.rows || (t_.view_kind != 0 && t_.view_kind != 1)) return;
    std::string loc = name.substr(0, 2);
    const std::string chan = name.size() > 3 ? name.substr(3, 3) : "";
    // Underscores are padding: "1_" becomes "1". "__" loses its second character here and its
    // first in the next step, which leaves no location.
    if (loc.size() == 2 && loc[1] == '_') loc.erase(1);
    if (!loc.empty() && loc[0] == '_') loc.erase(0, 1);
    // A stream that already has a row is continued, so a further map adds to it.
    for (auto& r : *t_.rows)
        if (r.channel == chan && r.location == loc) {
            row_ = &r;
            return;
        }
    // The row array holds a bounded number of streams; further ones are dropped.
    if (t_.rows->size() >= t_.row_capacity) return;
    TMapStreamRow r;
    r.location = loc;
    r.channel = chan;
    r.name = loc.empty() ? chan : loc + "-" + chan;
    // One place per selected day, in the order of selected_days; find_map_day and mark_map_hours
    // use that index.
    r.day_dates.assign(t_.selected_days.size(), 0);
    r.has_data.assign(t_.selected_days.size(), {});
    t_.rows->push_back(std::move(r));
    // Taken after the push, since adding a row may move the others in memory.
    row_ = &t_.rows->back();
}

void TMapReader::set_stream_description(const std::string& text) {
    if (!row_) return;
    row_->description = text.substr(0, 39);
    if (text == "Camera Blockettes")
        row_->type_flag = 3;
    else if (text == "CNP Blockettes")
        row_->type_flag = 2;
    else if (text == "Configuration")
        row_->type_flag = 1;
    const std::string up = upper(text);
    const auto hz = up.find(" HZ");
    if (hz == std::string::npos) return;
    // The rate is the word before " HZ": "VERTICAL 100 HZ" gives "100".
    auto b = up.rfind(' ', hz == 0 ? 0 : hz - 1);
    const std::string num =
        up.substr(b == std::string::npos ? 0 : b + 1, hz - (b == std::string::npos ? 0 : b + 1));
    char* endp = nullptr;
    const double rate = std::strtod(num.c_str(), &endp);
    // Written as a negated test so that a value that is not a number is refused as well.
    if (num.empty() || *endp != 0 || !(rate > 0) || rate > 1e6) return;
    // Rates below one per second are stored as the negative period: 0.1 Hz gives -10, 100 Hz gives
    // 100.
    row_->rate_code = rate < 0.999 ? -int(std::lround(1.0 / rate)) : int(std::lround(rate));
}

void TMapReader::find_map_day() {
    // Stays -1 for a day that is not selected, and mark_map_hours then ignores its hours.
    day_ordinal_ = -1;
    if (!row_ || text_.size() < 10) return;
    const int y = std::atoi(text_.substr(0, 4).c_str());
    const int m = std::atoi(text_.substr(5, 2).c_str());
    const int d = std::atoi(text_.substr(8, 2).c_str());
    const uint32_t want = pack_date(y, m, d);
    for (size_t i = 0; i < t_.selected_days.size(); ++i)
        if (t_.selected_days[i] == want) {
            day_ordinal_ = long(i);
            row_->day_dates[i] = want;
            return;
        }
}

// Marks one list item, so "3-5" sets cells 3, 4 and 5. Cells are set and not cleared, so repeated
// items add up.
void TMapReader::mark_map_hours() {
    if (!row_ || day_ordinal_ < 0 || text_.empty()) return;
    const auto dash = text_.find('-');
    auto h1 = decimal(text_.substr(0, dash));
    auto h2 = dash == std::string::npos ? h1 : decimal(text_.substr(dash + 1));
    if (!h1 || !h2) return;
    // A day block has 24 cells: hours beyond them are not the server's to set.
    for (long h = *h1; h <= std::min(23L, *h2); ++h)
        row_->has_data[size_t(day_ordinal_)][size_t(h)] = 1;
}

// --- header + records ------------------------------------------------------

void TRecordReader::fail(std::string why) {
    // The first reason is kept; once it is set, feed takes no more data.
    if (error_.empty()) error_ = std::move(why);
}

void TRecordReader::header_line() {
    // Header names count in any case, so they are compared in upper case; the ETag value is cut
    // from the line as received.
    const std::string up = upper(line_);
    if (first_line_) {
        first_line_ = false;
        // In "HTTP/1.0 200" the status starts at character 9 and ends at 12.
        if (starts_with(up, "HTTP/") && up.size() >= 12) hdr_.status = std::atoi(up.c_str() + 9);
    }
    if (starts_with(up, "CONTENT-LENGTH: ")) {
        // The length in a resumed reply is that of the part sent, not of the whole, so it is not
        // taken over.
        if (!opt_.resumed) {
            std::string v = up.substr(16, 100);
            while (!v.empty() && v.back() == ' ')
                v.pop_back();
            while (!v.empty() && v.front() == ' ')
                v.erase(0, 1);
            int64_t n = 0;
            // Eighteen digits cannot overflow 64 bits. A value that does not read counts as 0.
            bool ok = !v.empty() && v.size() <= 18;
            for (char c : v)
                ok = ok && c >= '0' && c <= '9';
            if (ok)
                for (char c : v)
                    n = n * 10 + (c - '0');
            hdr_.content_length = ok ? n : 0;
        }
    } else if (starts_with(up, "ACCEPT-RANGES: BYTES")) {
        hdr_.accept_ranges = true;
    } else if (starts_with(up, "ETAG:")) {
        const auto q1 = line_.find('"');
        const auto q2 = q1 == std::string::npos ? q1 : line_.find('"', q1 + 1);
        if (q2 != std::string::npos) hdr_.etag = line_.substr(q1 + 1, q2 - q1 - 1);
    } else if (starts_with(up, "CONTENT-RANGE: BYTES ")) {
        hdr_.has_content_range = true;
        const char* p = up.c_str() + 21;
        int64_t n = 0;
        bool any = false;
        while (*p >= '0' && *p <= '9' && n < (int64_t(1) << 50))
            n = n * 10 + (*p++ - '0'), any = true;
        hdr_.range_start = any && *p == '-' ? n : -1;
    }
    line_.clear();
}

// An error status or a page where records were asked for is never taken as
// records.
bool TRecordReader::body_starts() {
    // Status 0 means that no status line was read, and passes.
    if (hdr_.status != 0 && (hdr_.status < 200 || hdr_.status > 299)) {
        fail("Server answered " + std::to_string(hdr_.status));
        return false;
    }
    return true;
}

// Reads header lines up to the blank line, then fills one record at a time. False means that the
// reply is refused; error_ holds the reason.
bool TRecordReader::feed(const uint8_t* data, size_t size) {
    if (!error_.empty()) return false;
    size_t i = 0;
    while (!body_ && i < size) {
        const char c = char(data[i++]);
        if (c == '\r' || c == '\n') {
            ++crlf_run_;
            if (c == '\r') header_line();
            // CR and LF both count and other characters reset the run, so the fourth in a row is
            // the end of the blank line. The rest of this piece is already body.
            if (c == '\n' && crlf_run_ > 3) {
                body_ = true;
                fill_ = 0;
                if (!body_starts()) return false;
            }
        } else {
            if (line_.size() < 250) line_ += c;
            crlf_run_ = 0;
        }
    }
    if (!body_) return true;
    // Made as large as the longest record at once, so a length found in the data later needs no
    // new buffer.
    if (rec_.size() < size_t(opt_.record_length)) rec_.resize(size_t(1) << kMaxRecordExp);
    while (i < size) {
        if (!checked_body_) {
            checked_body_ = true;
            // A miniSEED record starts with its 6-character sequence number;
            // "<" there is a page (an error body) and not data.
            if (data[i] == '<') {
                fail("The server sent a page instead of records");
                return false;
            }
        }
        // Takes what the record still lacks or what the piece still has, whichever is less.
        const size_t want = size_t(opt_.record_length) - fill_;
        const size_t n = std::min(want, size - i);
        std::copy(data + i, data + i + n, rec_.begin() + long(fill_));
        const size_t before = fill_;
        fill_ += n;
        i += n;
        body_bytes_ += int64_t(n);
        // Runs once, when the first record passes 64 bytes. Byte 54 is the length exponent of a
        // blockette 1000 placed right after the 48-byte record header; 9 gives 512 bytes.
        if (opt_.length_from_data && before < 64 && fill_ >= 64) {
            opt_.length_from_data = false;
            const int exp = rec_[54];
            if (exp < kMinRecordExp || exp > kMaxRecordExp) {
                fail("Bad record length exponent " + std::to_string(exp) +
                     " in the downloaded data");
                return false;
            }
            opt_.record_length = 1 << exp;
            if (fill_ > size_t(opt_.record_length)) {
                // The bytes past a shorter record belong to the next one.
                const size_t extra = fill_ - size_t(opt_.record_length);
                // Steps back so that the loop reads these bytes again: with 1000 bytes held and a
                // length of 512, 488 go to the next record. The byte count is reduced too, or they
                // would count twice.
                i -= extra;
                body_bytes_ -= int64_t(extra);
                fill_ = size_t(opt_.record_length);
            }
        }
        if (fill_ == size_t(opt_.record_length)) {
            // The buffer is reused for the next record, so the sink must copy what it wants to
            // keep.
            if (sink_) sink_(rec_.data(), fill_);
            ++records_;
            fill_ = 0;
        }
    }
    return true;
}

// --- text lines --------------------------------------------------------------

void TLineCollector::feed(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const char c = char(data[i]);
        if (c == '\n') continue;
        // A line ends at CR and LF is skipped, so CR LF gives one line. Empty lines are kept; text
        // without a final CR stays in line_.
        if (c == '\r') {
            out_.push_back(line_);
            line_.clear();
        } else if (line_.size() < 250) {
            line_ += c;
        }
    }
}

// --- run pickers -------------------------------------------------------------

uint32_t next_calendar_day(uint32_t packed) {
    int y = packed_year(packed), m = packed_month(packed), d = packed_day(packed) + 1;
    // 29 February 2024 gives day 30, beyond 29, and so 1 March; 31 December moves on to 1 January
    // of the next year.
    if (d > month_days(y, m)) {
        d = 1;
        if (++m > 12) m = 1, ++y;
    }
    return pack_date(y, m, d);
}

// Expects the days in ascending order. 30 January, 31 January, 1 February and 5 February give two
// runs; a repeated day starts a run of its own.
std::vector<TDayRun> day_runs(const std::vector<uint32_t>& selected_days) {
    std::vector<TDayRun> runs;
    for (uint32_t d : selected_days) {
        if (!runs.empty() && next_calendar_day(runs.back().end) == d)
            runs.back().end = d;
        else
            runs.push_back({d, d});
    }
    return runs;
}

// True means that another request is to be sent with the current direction and offset. The first
// call just starts the scan and ignores its argument.
bool TTokenScan::next(std::optional<int> arrived_offset) {
    if (!started_) {
        start();
        return true;
    }
    if (arrived_offset) {
        // The search goes on one step beyond the offset that arrived. Downwards it turns at -720
        // and continues upwards from 1; upwards it ends at 72.
        offset_ = *arrived_offset;
        if (down_) {
            offset_ -= 1;
            if (offset_ <= -720) down_ = false, offset_ = 1;
        } else {
            offset_ += 1;
            if (offset_ >= 72) return false;
        }
        return true;
    }
    // Nothing arrived on the way down, so the upward search starts at 0. If nothing arrives there
    // either, the scan is over.
    if (down_) {
        down_ = false;
        offset_ = 0;
        return true;
    }
    return false;
}

} // namespace tess::device
