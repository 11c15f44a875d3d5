/*
 * Serves archive data over HTTP in two requests. The first searches the archive, chooses a file
 * name, keeps the retrieval request under that name in a list shared by the server's connections,
 * and answers with a redirect. The second finds the name, searches again and sends either miniSEED
 * records or a list of time spans. When the output is blocked, the sender notes its kind in
 * ctx.transfer and returns; a later call with first_call false goes on from the stream queues.
 * Each ending releases those queues and closes the connection.
 */
#include "mirva2/web/download.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/byteorder.h"
#include "common/textutil.h"
#include "common/timebase.h"
#include "mirva2/web/webmain.h"
#include "mirva2/web/webserver.h"

namespace mirva2 {

namespace {

using textutil::upper;

// Out-of-range values are clamped so that a field stays two digits wide: 7 gives "07", a year
// offset of -1 gives "00" and 125 gives "99".
std::string two(int v) {
    char t[8];
    std::snprintf(t, sizeof t, "%02d", std::clamp(v, 0, 99));
    return t;
}

std::string network_part(const std::string& name) {
    const size_t dash = name.find('-');
    return dash == std::string::npos ? std::string() : name.substr(0, dash);
}

// "XX-ABCDEF" gives "ABCDE". A name without a dash is returned whole, so a caller with a fixed
// width has to cut it again.
std::string station_part(const std::string& name) {
    const size_t dash = name.find('-');
    return dash == std::string::npos ? name : name.substr(dash + 1, 5);
}

// A created name is a path the client asks for next and often the name of
// the file it saves: letters, digits and "-._~" only, everything else "_".
std::string safe_name(const std::string& name) {
    std::string out = name.substr(0, 120);
    for (char& c : out) {
        // The character functions are undefined for negative values, which a plain char above 127
        // may have.
        const unsigned char u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '-' && c != '.' && c != '_' && c != '~') c = '_';
    }
    return out;
}

// Keeps the prepared transfer under its name. A name that another request
// already holds gets a number before its extension, so that each client
// downloads what it asked for.
std::string register_prepared(TWebContext& ctx, std::string name, const TRetrievalRequest& q) {
    // Names are compared without regard to case, as find_prepared_transfer does, so two entries
    // never differ in case alone.
    auto find = [&](const std::string& n) {
        return std::find_if(ctx.server->prepared.begin(), ctx.server->prepared.end(),
                            [&](const TPreparedTransfer& p) { return upper(p.name) == upper(n); });
    };
    auto it = find(name);
    // An entry with the same request is reused and just gets a new serial.
    if (it != ctx.server->prepared.end() && !(it->request == q)) {
        const size_t dot = name.rfind('.');
        const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
        const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
        // "data.ms" becomes "data_2.ms", then "data_3.ms", until a name is free or already holds
        // this very request. The list is finite, so the search ends.
        for (int k = 2;; ++k) {
            const std::string suffix = "_" + std::to_string(k);
            // The stem gives way to the number and the extension: with "_2" and ".ms" at most 115
            // of its characters remain, for 120 in all.
            std::string candidate =
                stem.substr(0, 120 - std::min<size_t>(120, suffix.size() + ext.size())) + suffix +
                ext;
            auto other = find(candidate);
            if (other == ctx.server->prepared.end() || other->request == q) {
                name = candidate;
                it = other;
                break;
            }
        }
    }
    if (it == ctx.server->prepared.end()) {
        // A full list loses the entry with the lowest serial, the one registered longest ago.
        // Reuse renews the serial, so a name still being asked for is kept longer.
        if (ctx.server->prepared.size() >= kMaxPreparedTransfers)
            ctx.server->prepared.erase(
                std::min_element(ctx.server->prepared.begin(), ctx.server->prepared.end(),
                                 [](const TPreparedTransfer& a, const TPreparedTransfer& b) {
                                     return a.serial < b.serial;
                                 }));
        ctx.server->prepared.push_back({name, q, 0});
        // Adding an element may move the vector's storage, so the iterator is taken anew.
        it = ctx.server->prepared.end() - 1;
    }
    // A reused entry takes over the latest spelling, which may differ in case.
    it->name = name;
    it->serial = ++ctx.server->prepared_serial;
    return name;
}

// The name goes into the Location header as it stands, so it must have been through safe_name,
// which turns spaces and line breaks into "_". A request that is not a GET receives the headers
// without the body.
void send_redirect(TWebContext& ctx, const std::string& name, const char* truncated) {
    send_line(ctx, "HTTP/1.0 302 Found");
    send_line(ctx, "Date: " + format_http_date(ctx));
    send_line(ctx, "Location: /" + name);
    send_line(ctx, "Content-type: text/html");
    send_line(ctx, "");
    if (ctx.get) {
        send_line(ctx, "<HTML><HEAD><TITLE>KD22 File Created</title></head><body><h1>File "
                       "Created</h1>");
        send_line(ctx, "This document is located at <a href=\"/" + html_escape(name) +
                           "\">location</a>");
        if (ctx.retrieval.max_exceeded) send_line(ctx, truncated);
        send_line(ctx, "</body></html>");
    }
    close_connection(ctx);
}

// Set-up common to both downloads: false when an error page went out.
bool prepare(TWebContext& ctx, TRetrievalKind kind) {
    // An empty string means success. On either failure the error page has already released the
    // queues and closed the connection, so the caller just returns.
    const std::string error = setup_retrieval(ctx, kind);
    if (!error.empty()) {
        send_retrieval_error_page(ctx, error);
        return false;
    }
    if (ctx.retrieval.streams.empty()) {
        send_retrieval_error_page(ctx, "ERROR: No Entries in time range specified");
        return false;
    }
    return true;
}

void end_download(TWebContext& ctx) {
    ctx.transfer = TTransferKind::none;
    release_stream_queues(ctx);
    close_connection(ctx);
}

// The fields go back to zero because zero start and end mean that no span is open.
void write_span(TWebContext& ctx, const TRetrievalStream& s) {
    uint8_t rec[16];
    build_span_record(s.name, ctx.span_count, ctx.span_start, ctx.span_end, rec);
    send_data(ctx, rec, sizeof rec);
    ctx.span_start = ctx.span_end = ctx.span_count = 0;
}

} // namespace

// Replaces "*" and a code letter: C, L, N and S work in either case, while D and T take the first
// data time and d and t the present local time. For station "XX-ABCD", "*N_*S_*D" with data from 5
// March 2024 gives "XX_ABCD_240305".
std::string expand_file_name_template(TWebContext& ctx) {
    const TRetrievalState& r = ctx.retrieval;
    std::string first = r.first_stream_name;
    if (first.empty() && !r.streams.empty()) first = r.streams.front().name;
    const std::string& station = ctx.station().network_station;
    const TDateRec data = seconds_to_date(r.first_data_time);
    const double now = web_now(ctx);
    const time_t unix_now = time_t(std::floor(now)) + time_t(kUnixTo2000);
    tm local{};
    localtime_r(&unix_now, &local);
    // A stream name may hold "?" wildcards, which become "x" in a file name.
    auto xed = [](std::string s) {
        std::replace(s.begin(), s.end(), '?', 'x');
        return s;
    };
    const std::string& t = ctx.name_template;
    std::string out;
    // The loop stops once 120 characters are reached, but the last code may overshoot, hence the
    // cut on return.
    for (size_t i = 0; i < t.size() && out.size() < 120; ++i) {
        if (t[i] != '*') {
            out += t[i];
            continue;
        }
        // A lone "*" at the end is dropped.
        if (i + 1 >= t.size()) break;
        const char code = t[++i];
        // Without streams there is no name or time to insert, so each code yields "~" whatever its
        // letter.
        if (r.streams.empty()) {
            out += '~';
            continue;
        }
        switch (code) {
        case 'C':
        case 'c':
            // Characters 3 to 5 of the stream name; a name of three characters or fewer gives
            // nothing, since substr throws when it starts past the end.
            out += xed(first.size() > 3 ? first.substr(3, 3) : std::string());
            break;
        case 'L':
        case 'l':
            out += xed(first.substr(0, 2));
            break;
        case 'N':
        case 'n':
            out += network_part(station);
            break;
        case 'S':
        case 's':
            out += station_part(station);
            break;
        case 'D':
            out += two(data.year - 2000) + two(data.month) + two(data.day);
            break;
        case 'T':
            out += two(data.hour) + two(data.minute) + two(data.second);
            break;
        case 'd':
            out += two(local.tm_year + 1900 - 2000) + two(local.tm_mon + 1) + two(local.tm_mday);
            break;
        case 't':
            out += two(local.tm_hour) + two(local.tm_min) + two(local.tm_sec);
            break;
        // An unknown letter vanishes together with its "*", so "**" gives nothing.
        default:
            break;
        }
    }
    return out.substr(0, 120);
}

void send_retrieval_error_page(TWebContext& ctx, const std::string& text) {
    send_html_header(ctx, true, true);
    if (ctx.get) {
        send_line(ctx, "<HTML><HEAD><TITLE>KD22 " + html_escape(ctx.station().network_station) +
                           " Data Retrieval</TITLE></HEAD>");
        send_line(ctx, "<BODY>");
        send_line(ctx, "<H3>" + html_escape(text) + "</H3></BODY></HTML>");
    }
    release_stream_queues(ctx);
    close_connection(ctx);
}

// Nothing is sent here but the redirect. The queues filled by the search are released at the end
// because the download request searches again.
void start_seed_download(TWebContext& ctx) {
    if (!prepare(ctx, TRetrievalKind::download)) return;
    std::string name = query_param(ctx, "FILE", 120);
    if (name.empty()) name = expand_file_name_template(ctx);
    // Both a name from the client and one from the template pass through here before the path
    // check.
    name = safe_name(name);
    if (refuse_unsafe_path(ctx, name)) {
        release_stream_queues(ctx);
        return;
    }
    // The returned name may carry a number, so the redirect has to use it and not the name asked
    // for.
    name = register_prepared(ctx, name, ctx.retrieval.request);
    ctx.records_sent = 0;
    send_redirect(ctx, name, "<H4>Listing truncated - Maximum Records Exceeded</H4>");
    release_stream_queues(ctx);
}

void start_binary_download(TWebContext& ctx) {
    ctx.transfer = TTransferKind::none;
    if (!prepare(ctx, TRetrievalKind::availability)) return;
    std::string name = query_param(ctx, "FILE", 120);
    // The prefix keeps a span list apart from a record download made from the same template. A
    // template result of 120 characters grows to 123 and is cut back by safe_name.
    if (name.empty()) name = "DA_" + expand_file_name_template(ctx);
    name = safe_name(name);
    if (refuse_unsafe_path(ctx, name)) {
        release_stream_queues(ctx);
        return;
    }
    name = register_prepared(ctx, name, ctx.retrieval.request);
    send_redirect(ctx, name, "<H4>Request truncated - maximum records exceeded</H4>");
    release_stream_queues(ctx);
}

// The result points into the shared list, so it must be used before another request is registered,
// which may erase or move entries.
const TPreparedTransfer* find_prepared_transfer(const TWebContext& ctx, const std::string& path) {
    const std::string key = upper(path);
    for (const TPreparedTransfer& p : ctx.server->prepared)
        if (upper(p.name) == key) return &p;
    return nullptr;
}

void begin_prepared_download(TWebContext& ctx, const TPreparedTransfer& p) {
    // The archive is searched again: what the download announces is what the
    // archive holds now.
    ctx.retrieval.request = p.request;
    search_retrieval(ctx);
    if (p.request.kind == TRetrievalKind::availability)
        send_binary_download(ctx, true);
    else
        send_seed_download(ctx, true);
}

void send_seed_download(TWebContext& ctx, bool first_call) {
    TRetrievalState& r = ctx.retrieval;
    const std::string& filter = r.request.station_filter;
    if (first_call) {
        // The padding below works from this count, so it has to start at zero before the first
        // header line.
        ctx.total_sent = 0;
        send_line(ctx, "HTTP/1.0 200 OK");
        send_line(ctx, kServerLine);
        send_line(ctx, "Content-type: application/vnd.miniseed");
        send_line(ctx, "Date: " + format_http_date(ctx));
        // Each variant leaves the header's length even.
        if (!filter.empty()) {
            // The warning text has 33 characters, so a space is added when the count so far is
            // even. The other two lines add their label, 9 or 16 characters, to the sum and are
            // padded when it is odd.
            if (r.max_exceeded)
                send_line(ctx, std::string("Warning: Maximum Records Exceeded") +
                                   (ctx.total_sent % 2 == 0 ? " " : ""));
            else
                send_line(ctx, "Expires: " + ctx.date_text +
                                   ((ctx.date_text.size() + ctx.total_sent + 9) % 2 ? " " : ""));
        } else {
            // The length can be announced only without a station filter, because filtered records
            // are skipped while sending. The product is formed in 64 bits, as large retrievals can
            // pass 4 GB.
            const std::string n = std::to_string(uint64_t(r.counted_total) * kArchiveRecordSize);
            send_line(ctx,
                      "Content-Length: " + n + ((n.size() + ctx.total_sent + 16) % 2 ? " " : ""));
        }
        send_line(ctx, "");
        // A request that is not a GET ends after the headers, before the queues are primed.
        if (!ctx.get) {
            end_download(ctx);
            return;
        }
        r.gathered_total = 0;
        ctx.transfer = TTransferKind::none;
        prime_stream_queues(ctx);
        ctx.sequence = 1;
        ctx.records_sent = 0;
    }
    for (;;) {
        // Tested before a record is taken, so a blocked output loses nothing: the queue heads stay
        // in place for the next call.
        if (output_blocked(ctx)) {
            ctx.transfer = TTransferKind::seed_download;
            return;
        }
        const int i = next_merge_stream(ctx);
        if (i < 0) break;
        TRetrievalStream& s = r.streams[size_t(i)];
        TRecordBuffer* b = s.queue_head;
        // Bytes 8 to 12 of a miniSEED record hold the station code, padded to five characters; the
        // filter has to have the same form.
        if (filter.empty() || std::memcmp(b->record + 8, filter.data(), 5) == 0) {
            // The number is formatted aside and six bytes are copied, because the terminating null
            // would otherwise overwrite byte 6, the quality code.
            char seq[8];
            std::snprintf(seq, sizeof seq, "%06u", ctx.sequence);
            std::memcpy(b->record, seq, 6);
            send_data(ctx, b->record, kArchiveRecordSize);
            ++ctx.records_sent;
            // After 999999 the numbering returns to 1, which keeps it within six digits.
            ctx.sequence = ctx.sequence >= 999999 ? 1 : ctx.sequence + 1;
        }
        // The head is dropped whether it was sent or filtered out; otherwise the merge would meet
        // the same record again.
        drop_queue_head(ctx, s);
        if (s.counted > 0) --s.counted;
    }
    end_download(ctx);
}

// No length is announced, since the number of spans is known only after the index entries have
// been merged. The 16-byte station header goes out once, on the first call.
void send_binary_download(TWebContext& ctx, bool first_call) {
    TRetrievalState& r = ctx.retrieval;
    if (first_call) {
        ctx.total_sent = 0;
        send_line(ctx, "HTTP/1.0 200 OK");
        send_line(ctx, kServerLine);
        send_line(ctx, "Content-type: application/octet-stream");
        send_line(ctx, "Date: " + format_http_date(ctx));
        send_line(ctx, "Expires: " + ctx.date_text);
        send_line(ctx, "");
        if (!ctx.get) {
            end_download(ctx);
            return;
        }
        r.gathered_total = 0;
        ctx.transfer = TTransferKind::none;
        prime_stream_queues(ctx);
        ctx.sequence = 1;
        uint8_t header[16];
        build_availability_header(ctx.station().network_station, ctx.station().serial_number,
                                  header);
        send_data(ctx, header, sizeof header);
    }
    if (send_availability_spans(ctx, write_span)) {
        end_download(ctx);
        return;
    }
    ctx.transfer = TTransferKind::availability;
}

// Each turn of the outer loop builds at most one span from one stream, joining index entries until
// a gap, the window's end or the end of the stream. Returns true when the streams are exhausted
// and false when the output is blocked. It stops just after a written span, so no half-built span
// has to survive between calls.
bool send_availability_spans(TWebContext& ctx,
                             void (*write)(TWebContext& ctx, const TRetrievalStream& s)) {
    TRetrievalState& r = ctx.retrieval;
    ctx.span_start = ctx.span_end = ctx.span_count = 0;
    for (;;) {
        const int i = next_merge_stream(ctx);
        if (i < 0) break;
        TRetrievalStream& s = r.streams[size_t(i)];
        // With a tolerance of 1, a span ending at 100 takes in an entry starting at 101, while one
        // starting at 102 opens a new span. Streams with a zero rate value use the station's
        // threshold instead.
        const uint32_t tolerance = s.rate_value != 0 ? 1 : ctx.station().zero_hz_threshold;
        ctx.span_start = ctx.span_end = ctx.span_count = 0;
        bool wrote = false, ended = false;
        while (s.queue_head && !wrote && !ended) {
            TRecordBuffer* b = s.queue_head;
            // A buffer may be partly used up already, so reading goes on from its stored index.
            uint32_t idx = buffer_entry_index(b);
            const uint32_t n = buffer_entry_count(b);
            for (; idx < n; ++idx) {
                const TIndexEntry e = buffer_entry(b, idx);
                const uint32_t start = uint32_t(e.first);
                if (ctx.span_start == 0) ctx.span_start = start;
                const bool after_end = start > r.request.end;
                if (after_end && ctx.span_end == 0) {
                    // Nothing of this stream is left in the window.
                    while (s.queue_head)
                        drop_queue_head(ctx, s);
                    s.done = true;
                    ended = true;
                    break;
                }
                // Past the window's end with a span open, the span is written first; the next turn
                // for this stream meets the same entry with no span open and ends the stream
                // above. The sum is formed in 64 bits so that a large threshold cannot wrap it.
                if (after_end ||
                    (ctx.span_end != 0 && uint64_t(start) > uint64_t(ctx.span_end) + tolerance)) {
                    // The entry that broke the span is kept as the next one to read, since it may
                    // begin the following span.
                    set_buffer_entry_index(b, idx);
                    write(ctx, s);
                    wrote = true;
                    break;
                }
                ctx.span_end = uint32_t(e.second);
                ++ctx.span_count;
            }
            if (wrote || ended) break;
            drop_queue_head(ctx, s);
            // The span stays open across buffers: the queue is refilled, and just when nothing
            // more comes is the last span written.
            if (!s.queue_head && !s.done) fill_stream_queue(ctx, s);
            if (!s.queue_head && ctx.span_end != 0) {
                write(ctx, s);
                wrote = true;
            }
        }
        if (wrote && output_blocked(ctx)) return false;
    }
    return true;
}

void build_availability_header(const std::string& network_station, uint64_t serial,
                               uint8_t out[16]) {
    // Starting from spaces pads short codes: "XX-ABC" gives "XXABC", two spaces and a zero byte.
    std::memset(out, ' ', 16);
    const size_t dash = network_station.find('-');
    const std::string net =
        dash == std::string::npos ? "" : network_station.substr(0, std::min<size_t>(dash, 2));
    const std::string sta = station_part(network_station).substr(0, 5);
    std::memcpy(out, net.data(), std::min<size_t>(net.size(), 2));
    std::memcpy(out + 2, sta.data(), sta.size());
    out[7] = 0;
    // The high half of the serial number comes first, yet each half is stored low byte first,
    // unlike the big-endian times of the span records.
    put_le32(out + 8, uint32_t(serial >> 32));
    put_le32(out + 12, uint32_t(serial));
}

void build_span_record(const std::string& stream_name, uint32_t count, uint32_t start, uint32_t end,
                       uint8_t out[16]) {
    std::string seed = stream_name_to_seed_name(stream_name);
    // A short name is padded at the front, so "BHZ" is stored as two spaces and "BHZ"; character 2
    // of the padded name is left out.
    if (seed.size() < 6) seed.insert(0, 6 - seed.size(), ' ');
    out[0] = uint8_t(seed[0]);
    out[1] = uint8_t(seed[1]);
    out[2] = uint8_t(seed[3]);
    out[3] = uint8_t(seed[4]);
    out[4] = uint8_t(seed[5]);
    // The count has three bytes, so it stops at 16,777,215 instead of wrapping to a small number.
    const uint32_t c = std::min<uint32_t>(count, 0xFFFFFF);
    out[5] = uint8_t(c >> 16);
    out[6] = uint8_t(c >> 8);
    out[7] = uint8_t(c);
    put_be32(out + 8, start);
    put_be32(out + 12, end);
}

} // namespace mirva2
