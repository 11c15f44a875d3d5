/*
 * Runs one transfer at a time as a chain of steps: start_transfer picks the next run of days,
 * hours or token offsets, builds its request, makes a fresh reader and opens the socket. Socket
 * events then drive the rest: on_connect sends the request, on_data feeds the reader and updates
 * progress, and on_closed either defers the chain's next step or ends it. The run cursors live in
 * the client between steps, so a chain must begin with a fresh start. The POSIX socket reports to
 * the client from ready(), and run_transfers drives socket and deferred steps without a window.
 */
#include "tessival/device/ovtstat_client.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "tessival/data/decompress.h"
#include "tessival/data/deferred.h"
#include "tessival/data/tessglobals.h"

namespace tess::device {

namespace {

uint32_t pack(const TPackedDate& d) {
    return pack_date(d.year, d.month, d.day);
}

// Tells on_error which kinds have no caller to notify of a failure, so that the message list has
// to carry it.
bool data_kind(int kind) {
    return kind == 1 || kind == 2 || kind == 3 || kind == 5 || kind == 8;
}

// Monotonic time keeps rates and the update interval right when the wall clock is set during a
// transfer.
int64_t now_ms() {
    return platform::clock().monotonic_ms();
}

} // namespace

// Units are decimal: 1536000 bytes in 3 seconds give "1536.0 KB Received, 512 KBps". With no time
// elapsed the rate is shown as 0 instead of dividing by zero.
std::string received_text(int64_t received, double seconds) {
    const double rate = seconds > 0 ? double(received) / seconds / 1000 : 0;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%3.1f KB Received, %.0f KBps", double(received) / 1000,
                  std::round(rate));
    return buf;
}

// Extrapolates the mean rate so far over the bytes still due: 1000000 of 4000000 bytes in 10 s is
// 100 KB/s, the remaining 3000 KB take 30 s, and ", ETA 00:00:30" is added to the caption.
std::string eta_text(const std::string& caption, int64_t received, int64_t expected,
                     double seconds) {
    // Also covers an unknown length, since expected is then 0. Past this line the rate is above
    // zero and can be divided by.
    if (received <= 0 || seconds <= 0 || expected <= received) return caption;
    const double rate = double(received) / seconds / 1000;
    const long s = std::lround(double(expected - received) / 1000 / rate);
    if (s <= 0) return caption;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return caption + ", ETA " + buf;
}

TTransferClient::TTransferClient(TViewerGlobals& g, std::unique_ptr<TTransferSocket> socket)
    : g_(g), socket_(std::move(socket)) {}

TTransferClient::~TTransferClient() = default;

std::string TTransferClient::socket_error_text(int error) {
    switch (error) {
    case ECONNRESET:
        return "Connection Reset";
    case ETIMEDOUT:
        return "Connection Timed Out";
    case ECONNREFUSED:
        return "Connection Refused";
    default:
        return "Socket Error " + std::to_string(error);
    }
}

// The view kind goes along with the code, because start_transfer takes its own from
// g_.deferred_kind on each step.
void TTransferClient::defer(TDeferredCode code) {
    defer_action(g_, code, uint8_t(view_kind_));
}

// Hides the window and nothing else; closing the socket and setting the abort or cancel flags is
// left to the caller.
void TTransferClient::end_chain() {
    if (view.hide) view.hide();
}

// ---- Run pickers ------------------------------------------------------------

bool TTransferClient::next_day_run(bool fresh) {
    // A fresh call takes a snapshot of the selected days, and later calls move day_cursor_ through
    // it. With the 7th, 8th and 10th of a month selected, the first call gives 7 to 8, the second
    // 10 to 10, and the third returns false.
    if (fresh) {
        selected_days_.clear();
        if (g_.selection)
            for (const TDayEntry& d : g_.selection->days)
                if (d.selected) selected_days_.push_back(pack(d.date));
        day_cursor_ = 0;
    }
    if (day_cursor_ >= selected_days_.size()) return false;
    beg_ = end_ = selected_days_[day_cursor_++];
    while (day_cursor_ < selected_days_.size() &&
           selected_days_[day_cursor_] == next_calendar_day(end_))
        end_ = selected_days_[day_cursor_++];
    return true;
}

// The scan walks the trace's hours from its first selected one: a selected
// hour opens or extends the run, the first hour with data that is not
// selected ends it, and so does a day block that does not follow the
// previous one (a run is one span of time). The next call goes on from there.
bool TTransferClient::next_hour_run(bool fresh) {
    TTrace* tr = g_.selection ? g_.selection->current_trace : nullptr;
    if (!tr || !tr->row) return false;
    const std::vector<TDayBlock>& days = tr->row->days;
    // The cursor is a day index and an hour, plus a count of the hours walked. hour_counter_ above
    // last_counter_ means the trace is used up; on_closed reads that to choose between NextRecords
    // and ShowData.
    if (fresh) {
        day_index_ = size_t(std::max(0, tr->first_day));
        hour_ = std::max(0, tr->first_hour);
        last_counter_ = tr->hour_count - 1;
        hour_counter_ = 0;
    }
    bool open = false;
    while (hour_counter_ <= last_counter_ && day_index_ < days.size() && hour_ < 24) {
        const TDayBlock& block = days[day_index_];
        const THourCell& cell = block.hours[size_t(hour_)];
        if (cell.selected) {
            if (!open) {
                beg_ = pack(block.date);
                beg_hour_ = hour_;
                open = true;
            }
            end_ = pack(block.date);
            end_hour_ = hour_;
        } else if (open && cell.has_data) {
            // The cursor stays on this hour. The next call enters with no run open and therefore
            // steps over it.
            break;
        }
        ++hour_counter_;
        if (++hour_ > 23) {
            hour_ = 0;
            const uint32_t previous = pack(block.date);
            // The last block is done, so the counter is moved past its limit even if hour_count
            // promised more hours.
            if (++day_index_ >= days.size()) {
                hour_counter_ = last_counter_ + 1;
                break;
            }
            // The cursor already stands on hour 0 of the new block, so the next run can begin
            // there. With no run open a gap in the days does not matter.
            if (pack(days[day_index_].date) != next_calendar_day(previous) && open) break;
        }
    }
    // Also catches a first_day beyond the blocks, where the loop never ran, so that no further
    // step is asked for.
    if (day_index_ >= days.size()) hour_counter_ = last_counter_ + 1;
    return open;
}

// The token records go to the token reader (as local ones do); the hour it
// notes of the records that arrived steers the next scan window.
bool TTransferClient::next_token_scan(bool fresh) {
    const TCalendarFields ref = g_.tokens.reference;
    if (fresh) {
        token_scan_ = TTokenScan();
        token_scan_.start();
    } else {
        std::optional<int> arrived;
        // The mark belongs to the window that just ended and must be read before it is replaced
        // below. With nothing noted, next() gets an empty value, meaning that no record arrived.
        if (token_mark_.noted) {
            const int64_t d = fields_to_seconds(token_mark_.hour) - fields_to_seconds(ref);
            // Rounds towards minus infinity, as plain division would round negative values towards
            // zero: 5400 s before the reference is (5400 + 3599) / 3600 = 2, so -2, while 5400 s
            // after it is 1.
            arrived = int(d >= 0 ? d / 3600 : -((-d + 3599) / 3600));
        }
        if (!token_scan_.next(arrived)) return false;
    }
    token_mark_ = TTokenScanMark{};
    token_mark_.down = token_scan_.down();
    TCalendarFields t = ref;
    // Windows begin on whole hours, so the reference loses its minutes and seconds before the
    // offset is applied.
    t.minute = t.second = 0;
    step_hours(token_scan_.offset(), t);
    beg_ = pack_date(t.year, t.month, t.day);
    beg_hour_ = t.hour;
    return true;
}

// ---- Starting ---------------------------------------------------------------

void TTransferClient::start_transfer(int kind, bool fresh, const std::string& caption) {
    // A fresh start opens a chain: it clears the abort flag and takes the caption. Follow-up steps
    // come with fresh false and keep both, along with the run cursors and the rows gathered so
    // far.
    if (fresh) {
        g_.abort_flag = false;
        caption_ = caption;
        if (view.caption) view.caption(caption);
    }
    kind_ = kind;
    view_kind_ = g_.deferred_kind;
    g_.deferred_code = TDeferredCode(kind);
    switch (kind) {
    case 1: {
        TDeviceDayMap& m = g_.device_day_maps[size_t(std::min(view_kind_, 5))];
        // The old map is emptied before asking. on_closed stamps fetched again when the reply ends
        // without an abort, so after a failed transfer it stays 0.
        m.fetched = 0;
        m.days.clear();
        // Puts the record length back to 4096 first; a length given in the reply replaces it
        // through target_.set_record_length.
        set_record_length(g_, 4096);
        const int limit = g_.current_device_station ? g_.current_device_station->limit : 0;
        request_ = day_map_request(view_kind_, limit);
        break;
    }
    case 2:
    case 8:
        // The rows of all day runs of one chain gather in map_rows_, so they are cleared at its
        // start and not between runs.
        if (fresh) map_rows_.clear();
        if (!next_day_run(fresh)) {
            // Nothing selected: the chain has nothing to ask.
            if (kind == 2) finish_stream_map();
            end_chain();
            if (kind == 2) defer(TDeferredCode::SelectHours);
            return;
        }
        request_ = kind == 2 ? stream_map_request(view_kind_, beg_, end_)
                             : log_request(view_kind_, beg_, end_);
        break;
    case 3:
        if (!next_hour_run(fresh)) {
            // No selected hour left: the trace is complete.
            defer(TDeferredCode::ShowData);
            return;
        }
        request_ =
            records_request(view_kind_, g_.transfer_stream, beg_, beg_hour_, end_, end_hour_);
        break;
    case 5:
        if (!next_token_scan(fresh)) {
            defer(TDeferredCode::SelectHoursAfresh);
            return;
        }
        request_ = token_request(g_.token_stream, beg_, beg_hour_, token_scan_.down(),
                                 token_scan_.offset());
        break;
    case 12:
    case 16:
        request_ = index_page_request();
        break;
    case 13:
    case 15:
        request_ = prepared_request(callers.download_request ? callers.download_request() : "");
        break;
    default:
        return;
    }
    if (view.status) view.status("Waiting for Connection");
    // A resumed download keeps its byte count, its goal and its start time, so progress goes on
    // from where the connection broke off.
    if (!resumed()) {
        received_ = expected_ = 0;
        first_chunk_ = first_percent_ = true;
    }
    // on_data adds the new reply's body bytes to this base: with 40960 bytes from before, 8192 new
    // ones show as 49152.
    base_ = kind == 15 ? received_ : 0;
    if (view.show_resume) view.show_resume(false);
    // The readers must be in place before the socket opens, and the run pickers must have run
    // before this, as the stream map's target copies selected_days_.
    reset_reply();
    connect_peer();
}

// Only a download can be resumed. record_length, when asked for, receives 512 unless the caller's
// hook sets another value.
bool TTransferClient::resumed(int* record_length) const {
    int length = 512;
    const bool r = kind_ == 15 && callers.download_resumed && callers.download_resumed(length);
    if (record_length) *record_length = length;
    return r;
}

// Leaves exactly one reader set for the current kind. on_data routes bytes by which pointer is
// set, so a reader left from the previous kind would take the new reply.
void TTransferClient::reset_reply() {
    map_reader_.reset();
    record_reader_.reset();
    line_collector_.reset();
    header_reported_ = refused_ = false;
    if (recording_) replies_.emplace_back();
    switch (kind_) {
    case 1:
    case 2:
    case 8:
        target_ = TMapTarget{};
        target_.view_kind = view_kind_;
        target_.day_map =
            kind_ == 1 ? &g_.device_day_maps[size_t(std::min(view_kind_, 5))] : nullptr;
        if (kind_ == 2) {
            target_.selected_days = selected_days_;
            target_.rows = &map_rows_;
            target_.row_capacity = size_t(kMaxRows);
        }
        target_.set_record_length = [this](int bytes) { set_record_length(g_, bytes); };
        target_.log_line = [this](const std::string& line) {
            if (callers.log_line) callers.log_line(view_kind_, line);
        };
        // An error in the reply sets the abort flag here; when the connection closes, on_closed
        // then ends the chain instead of deferring its next step.
        target_.error_line = [this](const std::string& line) {
            add_log_line(g_, line);
            g_.abort_flag = true;
        };
        map_reader_ = std::make_unique<TMapReader>(target_);
        break;
    case 3:
    case 5:
    case 15: {
        TRecordReader::TOptions o;
        o.record_length = g_.record_length;
        if (kind_ == 15) {
            // A fresh file takes its record length from its first record; a
            // resumed one goes on with the length of the records it holds.
            int length = 512;
            o.resumed = resumed(&length);
            o.length_from_data = !o.resumed;
            o.record_length = o.resumed ? length : 512;
        }
        record_reader_ = std::make_unique<TRecordReader>(
            o, [this](const uint8_t* rec, size_t len) { take_record(rec, len); });
        break;
    }
    default:
        // Lines nobody asked for are collected and dropped.
        dropped_lines_.clear();
        // dropped_lines_ is emptied for each reply, but a list supplied through lines_ is not
        // cleared here.
        line_collector_ = std::make_unique<TLineCollector>(lines_ ? *lines_ : dropped_lines_);
        break;
    }
}

// The peer's source depends on the kind: index pages get host and port from a caller's hook,
// retrieve and file download get a URL from one, and the data kinds use the current station's
// address. An empty or unreadable URL leaves have false.
void TTransferClient::connect_peer() {
    std::string host, port = "80";
    bool have = false;
    if (kind_ == 12 || kind_ == 16) {
        auto& from = kind_ == 16 ? callers.station_datalogger : callers.download_datalogger;
        if (from) {
            from(host, port);
            have = !host.empty();
        }
    } else {
        std::string url;
        if (kind_ == 13 || kind_ == 15)
            url = callers.download_url ? callers.download_url() : "";
        else if (g_.current_device_station)
            url = g_.current_device_station->crell;
        if (const auto a = parse_device_url(url)) {
            host = a->host;
            port = std::to_string(a->port);
            have = true;
        }
    }
    char* endp = nullptr;
    const long p = std::strtol(port.c_str(), &endp, 10);
    // The end pointer must stand on the terminator, so text such as "80x" is refused rather than
    // read as 80.
    if (!have || port.empty() || *endp != 0 || p < 1 || p > 65535) {
        // A station without a usable address: said, not left waiting.
        if (view.status) view.status(have ? "Invalid Port " + port : "No Address");
        add_log_line(g_, have ? "Transfer not started: invalid port " + port.substr(0, 20)
                              : "Transfer not started: no storage-device address for this "
                                "station");
        // Goes through the ordinary failure path so that waiting callers are told. This code also
        // marks the failure as already logged, and on_error adds no second line for it.
        on_error(EDESTADDRREQ);
        return;
    }
    if (!(view.showing && view.showing()) && view.show) view.show();
    // Restarts the count, so silence left over from an earlier connection is not charged to this
    // one.
    stall_.data();
    socket_->open(host, uint16_t(p));
}

// ---- Socket events ------------------------------------------------------------

void TTransferClient::on_connect() {
    if (view.status) view.status("Connected");
    socket_->send(request_);
}

// The first chunk only starts the clock, which keeps the connecting time out of the rate. After
// that the display changes at most once in 500 ms, however small the chunks are.
void TTransferClient::show_progress(size_t) {
    const int64_t now = now_ms();
    if (first_chunk_) {
        first_chunk_ = false;
        start_ms_ = last_update_ms_ = now;
        return;
    }
    if (now - last_update_ms_ < 500) return;
    const double elapsed = double(now - start_ms_) / 1000.0;
    if (view.status) view.status(received_text(received_, elapsed));
    if (kind_ == 15 && expected_ > 0 && view.caption)
        view.caption(eta_text(caption_, received_, expected_, elapsed));
    last_update_ms_ = now;
}

void TTransferClient::take_record(const uint8_t* rec, size_t len) {
    // A record larger than the shared buffer is dropped whole; copying it would write past the
    // buffer's end.
    if (len > g_.record.size()) return;
    std::copy(rec, rec + len, g_.record.begin());
    switch (kind_) {
    case 3:
        // Exporting and decoding are independent, so one record can go to both. Records of other
        // view kinds are handed to the caller undecoded.
        if (view_kind_ == 0) {
            if (g_.export_flag && g_.write_export_record) g_.write_export_record(rec, int(len));
            if (g_.decode_flag && g_.selection && g_.selection->current_trace) decode_and_log(g_);
        } else if (callers.opaque_record) {
            callers.opaque_record(rec, len);
        }
        break;
    case 5:
        process_device_token_record(g_, rec, len, token_mark_);
        break;
    case 15:
        // Records arrive from inside feed(), before on_data reaches its own check. Judging here as
        // well keeps the first record of a refused reply from being written.
        if (judge_header() && callers.write_download_record)
            callers.write_download_record(rec, len);
        break;
    default:
        break;
    }
}

// The download's header is judged once, before its first record is
// written (and for a reply without a whole record, once its body begins).
bool TTransferClient::judge_header() {
    if (header_reported_) return !refused_;
    if (!record_reader_ || !record_reader_->in_body()) return true;
    header_reported_ = true;
    if (kind_ != 15) return true;
    // The first reply's length stays the goal across resumes.
    if (!resumed()) expected_ = record_reader_->header().content_length;
    if (callers.download_header && !callers.download_header(record_reader_->header()))
        refused_ = true;
    return !refused_;
}

void TTransferClient::on_data(const uint8_t* data, size_t size) {
    if (recording_ && !replies_.empty())
        replies_.back().append(reinterpret_cast<const char*>(data), size);
    // Any received bytes count as life, header bytes included, so this comes before the reader
    // sees them.
    stall_.data();
    if (map_reader_) {
        map_reader_->feed(data, size);
    } else if (record_reader_) {
        const bool ok = record_reader_->feed(data, size);
        if (ok && !judge_header()) {
            // The download refused the reply (it said why): nothing more of
            // it is written.
            socket_->close();
            g_.retrieval_cancelled = true;
            end_chain();
            return;
        }
        if (!ok) {
            // A page or an error status where records were asked for: never
            // taken as records; the chain ends with what the server said.
            add_log_line(g_, "ERROR: " + record_reader_->error());
            // The POSIX socket's close() does not call on_closed, so no next step is deferred from
            // there and the chain ends here.
            socket_->close();
            g_.retrieval_cancelled = true;
            end_chain();
            if (kind_ == 15) {
                if (callers.download_refused) callers.download_refused(record_reader_->error());
            } else {
                g_.abort_flag = true;
            }
            return;
        }
    } else if (line_collector_) {
        line_collector_->feed(data, size);
    }
    // A download counts body bytes alone, to be comparable with Content-Length; the other kinds
    // count everything received, header included.
    if (kind_ == 15)
        received_ = base_ + (record_reader_ ? record_reader_->body_bytes() : 0);
    else
        received_ += int64_t(size);
    if (kind_ == 15 && expected_ > 0) {
        // Shown only when the length is known: 300000 of 1200000 bytes give 25. The bar is held at
        // 100 if more arrives than was announced.
        const int pct = int(std::lround(double(received_) * 100.0 / double(expected_)));
        first_percent_ = false;
        if (view.percent) view.percent(std::min(100, pct));
    }
    show_progress(size);
}

// Turns the gathered map rows into the selection's stream rows, replacing the old ones. Hour cells
// are matched to days by position, so the selected days must still be those that next_day_run
// copied when the chain began.
void TTransferClient::finish_stream_map() {
    TDataSelection* sel = g_.selection;
    if (!sel) return;
    std::vector<TPackedDate> days;
    for (const TDayEntry& d : sel->days)
        if (d.selected) days.push_back(d.date);
    free_rows(*sel);
    for (const TMapStreamRow& m : map_rows_) {
        auto row = std::make_unique<TStreamRow>();
        row->channel = m.channel;
        row->location = m.location;
        row->name = m.name;
        row->description = row->label_text = m.description;
        row->stream_type = uint8_t(m.type_flag);
        row->rate_code = m.rate_code;
        row->days.resize(days.size());
        for (size_t k = 0; k < days.size(); ++k) {
            // Every block carries its selected day, so that the record runs
            // walk consecutive days whether or not this stream has data on
            // each of them.
            row->days[k].date = days[k];
            // A row with fewer days than the selection keeps default cells for the remaining ones.
            for (size_t h = 0; h < 24 && k < m.has_data.size(); ++h)
                row->days[k].hours[h].has_data = m.has_data[k][h];
        }
        // row_table borrows the pointer and rows owns the object, so the pointer is taken before
        // the move. It stays valid when rows grows, as the rows live on the heap.
        sel->row_table.push_back(row.get());
        sel->rows.push_back(std::move(row));
    }
    // Traces point at stream rows, and the old rows were freed above, so none may be kept.
    sel->traces.clear();
    sel->current_trace = nullptr;
}

// Decides what follows a finished reply. Kinds 2, 3 and 8 look at their cursors for another run,
// and kind 5 asks whether the scan found what it needs; with the abort flag set, all kinds stop
// here.
void TTransferClient::on_closed() {
    socket_->close();
    if (g_.abort_flag) {
        end_chain();
        return;
    }
    switch (kind_) {
    case 1:
        g_.device_day_maps[size_t(std::min(view_kind_, 5))].fetched =
            platform::clock().seconds_since_2000();
        end_chain();
        defer(TDeferredCode::SelectDay);
        break;
    case 2:
        // Runs remain, so the window stays open and the rows are kept until the last run has
        // closed.
        if (day_cursor_ < selected_days_.size()) {
            defer(TDeferredCode::NextStreamMap);
        } else if (view_kind_ == 0 || view_kind_ == 1) {
            end_chain();
            finish_stream_map();
            defer(TDeferredCode::SelectHours);
        } else {
            end_chain();
        }
        break;
    case 3:
        // Hours may remain without any being selected. NextRecords then finds no run, and
        // start_transfer defers ShowData itself.
        defer(hour_counter_ <= last_counter_ ? TDeferredCode::NextRecords
                                             : TDeferredCode::ShowData);
        break;
    case 5:
        // Both the tokens and the global programming record found: the hour
        // selection goes on; else the next scan window.
        defer(finish_device_token_scan(g_) ? TDeferredCode::SelectHoursAfresh
                                           : TDeferredCode::NextToken);
        break;
    case 8:
        if (day_cursor_ < selected_days_.size()) {
            defer(TDeferredCode::NextLog);
        } else {
            end_chain();
            if (callers.show_log_viewer) callers.show_log_viewer(view_kind_);
        }
        break;
    case 12:
    case 16:
        end_chain();
        defer(TDeferredCode::None);
        if (kind_ == 16 && callers.station_link_search) callers.station_link_search();
        if (kind_ == 12 && callers.download_link_search) callers.download_link_search();
        break;
    case 13:
        end_chain();
        defer(TDeferredCode::RetrieveReply);
        break;
    case 15:
        if (view.stop_gauge) view.stop_gauge();
        if (callers.download_completion) callers.download_completion(received_, expected_);
        break;
    default:
        end_chain();
        break;
    }
}

// Ends the chain without deferring anything. retrieval_cancelled is set before the callbacks, so
// they can already see it. Link searches are called after a failure too, just as after a normal
// close.
void TTransferClient::on_error(int error) {
    socket_->close();
    if (view.status) view.status(socket_error_text(error));
    end_chain();
    g_.retrieval_cancelled = true;
    switch (kind_) {
    case 12:
        if (callers.download_link_search) callers.download_link_search();
        break;
    case 16:
        if (callers.station_link_search) callers.station_link_search();
        break;
    case 13:
    case 15:
        if (callers.download_no_response) callers.download_no_response();
        break;
    default:
        // The chain of the view stops here; the window is gone, so the
        // message list says why.
        if (data_kind(kind_) && error != EDESTADDRREQ)
            add_log_line(g_, "Transfer failed: " + socket_error_text(error));
        break;
    }
}

// The abort flag must be set before on_closed is called below, so that it takes its abort branch
// and defers no next step. With an open socket the window's hide hook runs twice, so it must bear
// a repeated call.
void TTransferClient::abort() {
    end_chain();
    g_.retrieval_cancelled = true;
    g_.abort_flag = true;
    // Nothing of the chain may run after an abort, not even a step that was
    // already waiting for the dispatcher.
    g_.deferred_pending = false;
    if (g_.enable_callback_timer) g_.enable_callback_timer(false);
    if (socket_->is_open()) {
        // close() on the POSIX socket is silent towards the client, so the closing is reported by
        // hand.
        socket_->close();
        on_closed();
    }
    // Comes after the socket is closed, when no further record of this transfer can reach the
    // export.
    if (g_.close_export_file) g_.close_export_file();
    switch (kind_) {
    case 12:
        if (callers.download_link_search) callers.download_link_search();
        break;
    case 16:
        if (callers.station_link_search) callers.station_link_search();
        break;
    case 13:
    case 15:
        if (callers.cancel_download) callers.cancel_download();
        break;
    default:
        break;
    }
}

// To be called every 100 ms; 600 calls without data make 60 s. The download alone is watched, and
// once the socket is closed later calls return at the first line. The caller gets the incomplete
// counts through download_completion before download_stalled.
void TTransferClient::check_stall() {
    if (kind_ != 15 || !socket_->is_open()) return;
    if (!stall_.tick()) return;
    socket_->close();
    if (callers.download_completion) callers.download_completion(received_, expected_);
    if (view.status) view.status("Stalled");
    if (view.stop_gauge) view.stop_gauge();
    g_.retrieval_cancelled = true;
    if (callers.download_stalled) callers.download_stalled();
}

// ---- POSIX socket -------------------------------------------------------------

void TPosixTransferSocket::open(const std::string& host, uint16_t port) {
    close();
    platform::SockAddr peer;
    peer.port = port;
    // Three dots mark a dotted address, which is parsed directly and never looked up as a name.
    const bool numeric = std::count(host.begin(), host.end(), '.') == 3;
    in_addr a{};
    if (numeric && inet_pton(AF_INET, host.c_str(), &a) == 1) {
        std::memcpy(&peer.addr, &a, 4);
    } else {
        addrinfo hints{}, *res = nullptr;
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        if (numeric || getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) {
            pending_error_ = EHOSTUNREACH;
            if (changed) changed();
            return;
        }
        std::memcpy(&peer.addr, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, 4);
        freeaddrinfo(res);
    }
    bool in_progress = false;
    ++generation_;
    fd_ = platform::tcp_connect(peer, in_progress);
    if (!fd_.valid()) {
        // pending_error_ uses 0 for no error, so a failure that left errno at 0 still needs a
        // nonzero code.
        pending_error_ = errno ? errno : ECONNREFUSED;
    } else {
        // Set even if the connection was made immediately: ready() fetches the result and calls
        // on_connect in either case.
        connecting_ = true;
    }
    if (changed) changed();
}

// Queues the text and sends what the kernel accepts; the rest stays in unsent_, and ready()
// continues by calling this with an empty string. MSG_NOSIGNAL turns a broken connection into an
// error code instead of a SIGPIPE that would end the process.
void TPosixTransferSocket::send(const std::string& text) {
    unsent_ += text;
    while (fd_.valid() && !unsent_.empty()) {
        const ssize_t n = ::send(fd_.get(), unsent_.data(), unsent_.size(), MSG_NOSIGNAL);
        if (n > 0) {
            unsent_.erase(0, size_t(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            break;
        } else {
            fail(errno ? errno : ECONNRESET);
            return;
        }
    }
}

void TPosixTransferSocket::close() {
    // Noted before the state is cleared, so that closing an idle socket does not call changed.
    const bool was = fd_.valid() || pending_error_ != 0;
    ++generation_;
    fd_.reset();
    connecting_ = false;
    pending_error_ = 0;
    unsent_.clear();
    if (was && changed) changed();
}

// The state is cleared before the client hears of the error, so its handler may open a new
// connection at once.
void TPosixTransferSocket::fail(int error) {
    ++generation_;
    fd_.reset();
    connecting_ = false;
    unsent_.clear();
    if (changed) changed();
    if (client_) client_->on_error(error);
}

// Handles one event in order: a kept error, the outcome of connecting, unsent text, then input.
// Each call into the client may close the socket, so fd_ is tested again before going on.
void TPosixTransferSocket::ready() {
    if (pending_error_) {
        const int e = pending_error_;
        pending_error_ = 0;
        if (changed) changed();
        if (client_) client_->on_error(e);
        return;
    }
    if (!fd_.valid()) return;
    if (connecting_) {
        const int r = platform::tcp_connect_result(fd_);
        // -1 means still connecting, 0 connected, and another value is the error itself.
        if (r == -1) return;
        if (r != 0) {
            fail(r);
            return;
        }
        connecting_ = false;
        if (changed) changed();
        if (client_) client_->on_connect();
        if (!fd_.valid()) return;
    }
    if (!unsent_.empty()) send(std::string());
    if (!fd_.valid()) return;
    // The client takes the reply in chunks of at most 1500 bytes, at most
    // 101 per event; one read fetches as many of them as are waiting.
    constexpr size_t kChunk = 1500, kChunks = 101;
    if (!input_) input_ = std::make_unique<uint8_t[]>(kChunk * kChunks);
    const uint64_t generation = generation_;
    size_t chunks = kChunks;
    // The budget bounds one event at 151500 bytes; what is left waits in the kernel for the next
    // event. A read of 4000 bytes is handed on as 1500, 1500 and 1000 and uses three chunks. No
    // read asks for more than the budget left, so the count cannot wrap below zero.
    while (chunks > 0) {
        const ssize_t n = ::recv(fd_.get(), input_.get(), chunks * kChunk, 0);
        if (n > 0) {
            for (size_t at = 0; at < size_t(n); at += kChunk, --chunks) {
                if (client_) client_->on_data(input_.get() + at, std::min(kChunk, size_t(n) - at));
                // A handler closed or reopened the connection: nothing
                // more of this one is handed on.
                if (generation_ != generation) return;
            }
            continue;
        }
        // The peer has finished sending. The descriptor is released first, so on_closed finds the
        // socket free for the next request.
        if (n == 0) {
            fd_.reset();
            if (changed) changed();
            if (client_) client_->on_closed();
            return;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        fail(errno);
        return;
    }
}

namespace {
std::string upper_text(std::string s) {
    // The cast is needed because toupper is undefined for negative values, which plain char can
    // hold for bytes above 127.
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
} // namespace

// Links are numbered 1 to 4; slot 0 is skipped.
int TDpLinks::count() const {
    return int(std::count_if(link.begin() + 1, link.end(),
                             [](const std::string& s) { return !s.empty(); }));
}

int TDpLinks::highest() const {
    for (int p = 4; p >= 1; --p)
        if (!link[size_t(p)].empty()) return p;
    return 0;
}

// Collects up to four links in two ways. A line with a data marker goes to the slot its digit
// names, a later one replacing an earlier; an unmarked line naming the retrieve page takes the
// next number in order of appearance.
TDpLinks scan_dp_links(const std::vector<std::string>& lines) {
    TDpLinks r;
    int numbered = 0;
    for (const std::string& raw : lines) {
        const std::string line = raw.substr(0, 255);
        // Upper-casing keeps the length, so a position found in this copy is valid in the original
        // line too.
        const std::string up = upper_text(line);
        const auto p = up.find("<!--DATA");
        if (p == std::string::npos) {
            if (up.find("RETRIEVE.HTM") != std::string::npos && numbered < 4)
                r.link[size_t(++numbered)] = line;
        } else if (line.size() > p + 1 + 9) {
            // The marker is 8 characters long, so this is the character right after it:
            // "<!--DATA2-->" fills slot 2. Digits outside 1 to 4 are ignored.
            const char d = line[p + 8];
            if (d >= '1' && d <= '4') r.link[size_t(d - '0')] = line;
        }
        if (up.find("CRELPWR.HTM") != std::string::npos) r.power_page = true;
    }
    // Links without a usable web address are emptied but not closed up, so slot 3 can hold a link
    // while slot 1 is empty. This test is case-sensitive, unlike the search above.
    for (int k = 1; k <= 4; ++k) {
        std::string& l = r.link[size_t(k)];
        if (l.find("////") != std::string::npos || l.find("http://") == std::string::npos)
            l.clear();
    }
    return r;
}

// Reduces a link to its scheme, host and port by cutting at the first slash after the 7 characters
// of the scheme, which must come within 200 characters. On failure url is left as it was and error
// is set.
bool link_url(const std::string& link, std::string& url, std::string& error) {
    const auto h = link.find("http://");
    if (h == std::string::npos) {
        error = "Could not locate link to DP";
        return false;
    }
    const std::string rest = link.substr(h + 7, 200);
    const auto slash = rest.find('/');
    if (slash == std::string::npos) {
        error = "/\" not found";
        return false;
    }
    url = "http://" + rest.substr(0, slash);
    return true;
}

// Returns true once no step is deferred and no socket is open, false when poll fails or one wait
// exceeds limit_ms. The limit applies to each wait, not to the whole chain.
bool run_transfers(TViewerGlobals& g, TPosixTransferSocket& socket, int limit_ms) {
    for (;;) {
        // Deferred steps come first because they open the next connection; with the socket closed
        // between two steps, the test below would otherwise report the chain as finished.
        if (g.deferred_pending) {
            run_deferred_action(g);
            continue;
        }
        // A failed open leaves an error but no descriptor, so it must be delivered before the
        // descriptor test.
        if (socket.error_pending()) {
            socket.ready();
            continue;
        }
        if (socket.fd() < 0) return true;
        // Writability signals the end of connecting. Once connected a socket is nearly always
        // writable, and asking for it then would make poll return without waiting.
        pollfd p{socket.fd(), short(POLLIN | (socket.connecting() ? POLLOUT : 0)), 0};
        const int r = ::poll(&p, 1, limit_ms);
        if (r == 0) return false;
        if (r < 0 && errno != EINTR) return false;
        socket.ready();
    }
}

} // namespace tess::device
