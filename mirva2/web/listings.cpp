/*
 * Turns archive records into text listings: messages, timing, detections and calibrations as HTML
 * or XML lines, and the data availability as HTML lines. A first call resets the state in
 * ctx.listing and sets up the retrieval queues; the loop then takes the next record in merge
 * order, writes its lines and drops it. When the output is blocked, the place reached stays in
 * ctx.listing and the queues, ctx.transfer names the listing to go on with, and a later call
 * continues there. A listing must therefore start with first_call true and be continued with it
 * false.
 */
#include "mirva2/web/listings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/byteorder.h"
#include "common/mseedhdr.h"
#include "lib610/libseed.h"
#include "lib610/libsupport.h"
#include "mirva2/core/gensup.h"
#include "mirva2/web/download.h"
#include "mirva2/web/webmain.h"
#include "mirva2/web/webserver.h"

namespace mirva2 {

namespace {

// Counts the message text only, without the time put before it; what exceeds it up to the next CR
// is dropped.
constexpr size_t kMaxLineText = 200;
constexpr const char* kListingBody = "<BODY BGCOLOR=\"#FFFFFF\" text=\"#000000\" "
                                     "link=\"#0000EE\" vlink=\"#551A8B\" alink=\"#FF0000\">";
constexpr uint32_t kBlocketteHeaderSize = mseed::kBlocketteHeadSize;

// The fixed header of an archive record.
mseed::THeader header(const uint8_t* rec) {
    return mseed::THeader(rec, kArchiveRecordSize);
}
std::string location_channel(const uint8_t* rec) {
    const mseed::THeader h = header(rec);
    return lib610::location_channel_text(h.location().data(), h.channel().data());
}

// Bytes the listing of `kind` reads of a blockette of this type, so that its
// reader stays inside the record; 0 for a type the listing does not list.
uint32_t listed_size(uint16_t type, TRetrievalKind kind) {
    switch (kind) {
    case TRetrievalKind::timing:
        return type == 500 ? 200 : 0;
    case TRetrievalKind::detections:
        // For detections, type 201 has its own 60-byte layout and other types below 300 are taken
        // as the 52-byte one; a type of 300 or more gives 0 and is passed over.
        return type == 201 ? 60 : type < 300 ? 52 : 0;
    case TRetrievalKind::calibrations:
        return type == 300 || type == 310 ? 60 : type == 320 ? 64 : type == 395 ? 16 : 0;
    default:
        return 0;
    }
}

std::string pad_right(std::string s, size_t n) {
    if (s.size() < n) s.resize(n, ' ');
    return s;
}

std::string pad_left(std::string s, size_t n) {
    if (s.size() < n) s.insert(0, n - s.size(), ' ');
    return s;
}

// A float field rounded to a whole number; what is not a number at all
// (a damaged record) prints as 0 rather than as an arbitrary bound.
long long rounded(double v) {
    if (!std::isfinite(v)) return 0;
    // The clamp keeps llround within the range of long long, so 1e20 gives 1000000000000000.
    return std::llround(std::clamp(v, -1e15, 1e15));
}

std::string whole(long long v, int width) {
    char t[40];
    std::snprintf(t, sizeof t, "%*lld", width, v);
    return t;
}

std::string fixed(double v, int width, int decimals) {
    if (!std::isfinite(v)) v = 0;
    char t[400];
    std::snprintf(t, sizeof t, "%*.*f", width, decimals, std::clamp(v, -1e15, 1e15));
    return t;
}

std::string element(const std::string& line) {
    return "<msg>" + html_escape(line) + "</msg>";
}

// ---- Line builders ----

std::string timing_line(const uint8_t* b, bool html) {
    const uint8_t* p = b;
    lib610::TTimingBlockette t;
    lib610::load_timing_blockette(p, t);
    const uint8_t* exception_time = b + 8;
    // The time holds ten-thousandths of a second and byte 18 the microseconds beyond them: 1234
    // and 56 give 1234 * 100 + 56 = 123456.
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, "%06u",
                  unsigned(be16(exception_time + mseed::kTimeFraction)) * 100u + unsigned(b[18]));
    std::string line = pad_right(t.clock_model, 10) + " ";
    line += pad_right(t.exception_type, 14) + " ";
    line += format_record_time(exception_time, false).substr(0, 19) + "." + fraction + " ";
    line += whole(t.reception_quality, 3) + "% ";
    if (html) line += " VCO=";
    line += fixed(t.vco_correction, 4, 2) + "% ";
    if (html)
        line += "Cnt=" + std::to_string(t.exception_count) + " " + t.clock_status;
    else
        line += whole(t.exception_count, 8) + " " + t.clock_status;
    return line;
}

std::string detection_line(const uint8_t* rec, const uint8_t* b, uint16_t type) {
    const uint8_t* p = b;
    lib610::TDetectionBlockette d;
    std::string fields;
    const std::string onset = format_record_time(b + 18, true) + " ";
    if (type == 201) {
        lib610::load_murdock_blockette(p, d);
        // Small numbers become characters by offset: flags 1, pick 0, lookback 2 and ratios 1 to 5
        // give "d A 2 12345 ", 12 characters with the closing blank.
        fields += char('c' + d.flags);
        fields += ' ';
        fields += char('A' + d.pick);
        fields += ' ';
        fields += char('0' + d.lookback);
        fields += ' ';
        for (int i = 0; i < 5; ++i)
            fields += char('0' + d.snr[i]);
        fields += ' ';
        fields += onset;
        // Values that cannot be real print as question marks of the same width as the number, so
        // the columns stay in line; a period must be above 0 and below 1000.
        fields += d.amplitude < 0 ? "?????????? " : whole(rounded(d.amplitude), 10) + " ";
        fields += d.period > 0 && d.period < 1000 ? fixed(d.period, 6, 2) + " " : "???.?? ";
        fields += d.background < 0 ? "???????" : whole(rounded(d.background), 7);
        fields += ' ';
    } else {
        lib610::load_detection_blockette(p, d);
        // Eleven blanks and one more stand in for the 12 characters of fields that only type 201
        // prints, so the onset times line up.
        fields = std::string(11, ' ') + " " + onset;
        fields += whole(rounded(d.amplitude), 10) + " ";
        fields += whole(rounded(d.background), 14) + " ";
    }
    return pad_right(pad_left(location_channel(rec), 6) + ":" + d.name + " ", 21) + fields;
}

std::string calibration_line(const uint8_t* rec, const uint8_t* b, uint16_t type) {
    const uint8_t* p = b;
    lib610::TCalibrationBlockette c;
    std::string line = pad_left(location_channel(rec), 6) + " ";
    const std::string time = format_record_time(b + 4, true) + " ";
    switch (type) {
    case 300:
        lib610::load_step_cal_blockette(p, c);
        // Duration is in ten-thousandths of a second and is shown in whole seconds, so 605000
        // gives 60. The text after the amplitude is 7 characters wide for step, sine and random
        // calibrations alike, which keeps the closing fields aligned.
        line += "Step Cal    " + time + whole(c.duration / 10000, 5) +
                whole(rounded(c.common.amplitude), 4) + ((c.flags & 1) ? "   Plus" : "  Minus");
        break;
    case 310:
        lib610::load_sine_cal_blockette(p, c);
        // A period of 0 has no frequency: question marks, as other
        // impossible values of the listings.
        line += "Sine Cal    " + time + whole(c.duration / 10000, 5) +
                whole(rounded(c.common.amplitude), 4) +
                (c.period != 0 && std::isfinite(c.period) ? fixed(1.0 / double(c.period), 7, 4)
                                                          : "??.????");
        break;
    case 320:
        lib610::load_random_cal_blockette(p, c);
        line +=
            (c.noise_type == "Telegraf" ? "Telegraph   " : pad_right(c.noise_type, 8) + "    ") +
            time + whole(c.duration / 10000, 5) + whole(rounded(c.common.amplitude), 4) + "       ";
        break;
    default: // 395
        lib610::load_cal_abort_blockette(p, c);
        return line + "Abort Cal   " + time;
    }
    line += " ";
    line += c.common.coupling.empty() ? ' ' : c.common.coupling[0];
    line += (c.flags & 4) ? " A" : " M";
    line += " " + pad_right(c.common.channel, 3) + " " + c.common.rolloff;
    return line;
}

// ---- Records ----

// What a record gives the listing of `kind`: its text, a blockette chain from
// `chain_start`, or nothing.
enum class TRecordUse { drop, text, blockettes };

TRecordUse record_use(const uint8_t* rec, TRetrievalKind kind, uint32_t& chain_start) {
    const mseed::THeader h = header(rec);
    // A rate factor of 0 marks a record without waveform samples. With a data offset it holds
    // message text; without one it holds only blockettes, which matter to the timing listing.
    if (h.rate_factor() == 0) {
        if (h.data_offset() != 0)
            return kind == TRetrievalKind::messages ? TRecordUse::text : TRecordUse::drop;
        chain_start = 56;
        return kind == TRetrievalKind::timing ? TRecordUse::blockettes : TRecordUse::drop;
    }
    // Data records carry blockettes 1000 and 1001 first, so a count of 2 or less means there is no
    // detection or calibration; the chain is entered after both, at 48 + 8 + 8 = 64.
    if (h.blockette_count() <= 2) return TRecordUse::drop;
    chain_start = 64;
    return kind == TRetrievalKind::detections || kind == TRetrievalKind::calibrations
               ? TRecordUse::blockettes
               : TRecordUse::drop;
}

// The line of one blockette that the listing lists.
std::string blockette_line(const uint8_t* rec, const uint8_t* b, uint16_t type, TRetrievalKind kind,
                           bool html) {
    if (kind == TRetrievalKind::timing) return timing_line(b, html);
    if (kind == TRetrievalKind::detections) return detection_line(rec, b, type == 201 ? 201 : 200);
    return calibration_line(rec, b, type);
}

// Sends one line, as an element in XML mode and as escaped text in HTML
// mode; true when the socket is full after it.
bool send_listing_line(TWebContext& ctx, const std::string& line) {
    send_line(ctx, ctx.listing.html ? html_escape(line) : element(line));
    ctx.listing.nothing_sent = false;
    return output_blocked(ctx);
}

// Lists the message lines of a record from the kept position. True when the
// listing paused after a line (the position is kept), false when the record
// is done.
bool list_message_record(TWebContext& ctx, const uint8_t* rec) {
    TListingState& L = ctx.listing;
    const mseed::THeader h = header(rec);
    const uint32_t start = h.data_offset();
    if (start >= kArchiveRecordSize) return false;
    // For text records the sample count is the number of text bytes; it is cut at the end of the
    // record so that a damaged count reads nothing beyond.
    const uint32_t end = std::min<uint32_t>(start + h.sample_count(), kArchiveRecordSize);
    // 0 means the record has not been started; a kept position follows a CR and so is never 0.
    uint32_t at = L.text_position ? L.text_position : start;
    const std::string time = format_record_time(h.start_time_bytes(), L.html);
    while (at < end) {
        const uint8_t* cr = static_cast<const uint8_t*>(std::memchr(rec + at, '\r', end - at));
        if (!cr) break; // text after the last CR is not listed
        std::string line;
        for (const uint8_t* q = rec + at; q < cr; ++q)
            if (*q != '\n' && line.size() < kMaxLineText) line += char(*q);
        // The next line begins after the CR, even when the text was cut at 200 characters: a CR at
        // 70 moves the position to 71.
        at = uint32_t(cr - rec) + 1;
        // The line has to be sent before the test for remaining text, or the last one would be
        // lost. With nothing left the record counts as done although the output is full; the
        // caller then checks for that itself.
        if (send_listing_line(ctx, time + line) && at < end) {
            L.text_position = at;
            return true;
        }
    }
    return false;
}

// Lists the blockettes of a record from the kept offset; as above.
bool list_blockette_record(TWebContext& ctx, const uint8_t* rec, uint32_t chain_start) {
    TListingState& L = ctx.listing;
    const mseed::THeader h = header(rec);
    uint32_t at = L.blockette_offset ? L.blockette_offset : chain_start;
    for (int guard = 0; guard < int(kArchiveRecordSize / kBlocketteHeaderSize); ++guard) {
        const auto head = h.blockette_at(at);
        if (!head) break;
        const uint16_t type = head->type;
        const uint16_t next = head->next;
        const uint32_t size = listed_size(type, L.kind);
        std::string line;
        // A type not listed, or one whose fields would pass the end of the record, gives no line,
        // but the walk goes on to the next blockette.
        if (size != 0 && at + size <= kArchiveRecordSize)
            line = blockette_line(rec, rec + at, type, L.kind, L.html);
        // A chain that does not go forward ends, so that a damaged record
        // cannot hold the listing in a loop.
        const bool more =
            next != 0 && next > at && next + kBlocketteHeaderSize <= kArchiveRecordSize;
        // As with messages, sending comes before the test of more, so the last line goes out too;
        // a pause is reported only if another blockette follows.
        if (!line.empty() && send_listing_line(ctx, line) && more) {
            L.blockette_offset = next;
            return true;
        }
        if (!more) break;
        at = next;
    }
    return false;
}

// Ends the answer with nothing more sent.
void end_answer(TWebContext& ctx) {
    ctx.transfer = TTransferKind::none;
    release_stream_queues(ctx);
    close_connection(ctx);
}

// The closing lines: the XML element's end, or in HTML the note on what
// was not listed and the end of the preformatted block.
void end_listing(TWebContext& ctx) {
    const TListingState& L = ctx.listing;
    if (!L.html) {
        send_line(ctx, "</" + L.tag + "log>");
    } else {
        const bool max_exceeded = ctx.retrieval.max_exceeded;
        // nothing_sent separates an empty listing from a cut one, and max_exceeded tells whether
        // the range or the record limit was the cause. XML output gives neither note.
        if (L.nothing_sent)
            send_line(ctx, max_exceeded
                               ? "<H3>No entries found before maximum records exceeded</H3>"
                               : "<H3>No Entries in time range specified</H3>");
        else if (max_exceeded)
            send_line(ctx, "<H4>Listing truncated - maximum records exceeded</H4>");
        send_line(ctx, "</PRE>");
    }
    end_answer(ctx);
}

} // namespace

void send_log_listing(TWebContext& ctx, TRetrievalKind kind, const std::string& tag,
                      bool first_call) {
    TListingState& L = ctx.listing;
    if (first_call) {
        L = TListingState{};
        L.kind = kind;
        L.tag = tag;
        // An empty tag selects HTML; a tag selects XML and names the closing element, with log
        // added to it.
        L.html = tag.empty();
        ctx.transfer = TTransferKind::none;
        if (L.html) send_line(ctx, std::string(kListingBody));
        const std::string error = setup_retrieval(ctx, kind);
        if (!error.empty() || ctx.retrieval.streams.empty()) {
            if (!L.html)
                send_line(ctx, "</" + L.tag + "log>");
            else if (!error.empty())
                send_line(ctx, "<H3>" + html_escape(error) + "</H3>");
            else
                send_line(ctx, "<H3>ERROR: No Entries in time range specified</H3>");
            end_answer(ctx);
            return;
        }
        if (L.html) send_line(ctx, "<PRE>");
        L.nothing_sent = true;
    }
    for (;;) {
        const int i = next_merge_stream(ctx);
        if (i < 0) {
            end_listing(ctx);
            return;
        }
        TRetrievalStream& s = ctx.retrieval.streams[size_t(i)];
        const uint8_t* rec = s.queue_head->record;
        uint32_t chain_start = 0;
        bool paused = false;
        switch (record_use(rec, L.kind, chain_start)) {
        case TRecordUse::text:
            paused = list_message_record(ctx, rec);
            break;
        case TRecordUse::blockettes:
            paused = list_blockette_record(ctx, rec, chain_start);
            break;
        case TRecordUse::drop:
            break;
        }
        // The record stays at the head of its queue, so the next call goes on in it from the kept
        // position.
        if (paused) {
            ctx.transfer = TTransferKind::log_listing;
            restart_web_timeout(ctx, kSendTimeoutTicks);
            return;
        }
        // Reset before the next record, which would otherwise start at the place kept for this
        // one.
        L.text_position = 0;
        L.blockette_offset = 0;
        drop_queue_head(ctx, s);
        // Catches output filled by a record's last line, which the record listers do not report as
        // a pause.
        if (output_blocked(ctx)) {
            ctx.transfer = TTransferKind::log_listing;
            restart_web_timeout(ctx, kSendTimeoutTicks);
            return;
        }
    }
}

void continue_log_listing(TWebContext& ctx) {
    // The tag passed refers to ctx.listing.tag itself, which a first call clears before reading
    // its argument, so first_call has to be false.
    send_log_listing(ctx, ctx.listing.kind, ctx.listing.tag, false);
}

namespace {

// One availability span as a line of the listing.
void write_span_line(TWebContext& ctx, const TRetrievalStream& s) {
    send_line(ctx, pad_left(html_escape(stream_name_to_seed_name(s.name)), 6) + "  " +
                       lib610::seconds_to_text(ctx.span_start) + " - " +
                       lib610::seconds_to_text(ctx.span_end) + "  " +
                       std::to_string(ctx.span_count));
    ctx.listing.nothing_sent = false;
    // Clearing the span is this callback's duty: the span walk starts the next one from empty
    // fields.
    ctx.span_start = ctx.span_end = ctx.span_count = 0;
}

} // namespace

// Returns false only when setup fails or finds no streams: the error line is sent and the queues
// are released, but the connection is not closed here. True means the listing has ended or is
// paused for a later call.
bool send_availability_listing(TWebContext& ctx, bool first_call) {
    TListingState& L = ctx.listing;
    if (first_call) {
        L = TListingState{};
        L.kind = TRetrievalKind::listing;
        L.html = true;
        send_line(ctx, std::string(kListingBody));
        ctx.transfer = TTransferKind::none;
        const std::string error = setup_retrieval(ctx, TRetrievalKind::listing);
        if (!error.empty() || ctx.retrieval.streams.empty()) {
            send_line(ctx, "<H3>" +
                               (error.empty() ? "ERROR: No Entries in time range specified"
                                              : html_escape(error)) +
                               "</H3>");
            release_stream_queues(ctx);
            return false;
        }
        const TWebStation& station = ctx.station();
        send_line(ctx, "<H4>Data Availability for " + html_escape(station.network_station) +
                           ", V610 Serial " +
                           serial_to_hex(uint32_t(station.serial_number >> 32),
                                         uint32_t(station.serial_number)) +
                           "</H4>");
        send_line(ctx, "<PRE>");
        L.nothing_sent = true;
    }
    if (!send_availability_spans(ctx, write_span_line)) {
        ctx.transfer = TTransferKind::availability_listing;
        restart_web_timeout(ctx, kSendTimeoutTicks);
        return true;
    }
    end_listing(ctx);
    return true;
}

} // namespace mirva2
