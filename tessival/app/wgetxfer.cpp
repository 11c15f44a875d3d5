/*
 * Carries one request at a time over ovtsock_ and turns the socket's events into window texts and
 * calls on the client. start() drops the earlier connection, resets the state of the reply and
 * opens; chunk() then feeds the record reader or the line collector, and ended() or failed()
 * finishes according to kind_. The byte counts outlive a resumed start, so progress goes on from
 * the broken download. The client and the view's functions may be unset and are tested before each
 * use.
 */
#include "app/wgetxfer.h"

#include <cmath>
#include <cstdio>

#include "app/wgetsock.h"
#include "data/deferred.h"
#include "platform/clock.h"

using namespace tess;
using namespace tess::device;

std::string received_text(int64_t received, double seconds) {
    // KB means 1000 bytes: 1500000 bytes in 3 s give "1500.0 KB Received, 500 KBps". Zero seconds
    // show a rate of 0 instead of dividing by it.
    const double rate = seconds > 0 ? double(received) / seconds / 1000 : 0;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%3.1f KB Received, %.0f KBps", double(received) / 1000,
                  std::round(rate));
    return buf;
}

std::string eta_text(const std::string& caption, int64_t received, int64_t expected,
                     double seconds) {
    // These tests keep the divisions below from a zero rate and the remainder positive. With
    // 1000000 of 4000000 bytes after 10 s the rate is 100 KBps, 3000 KB remain, and ", ETA
    // 00:00:30" is added.
    if (received <= 0 || seconds <= 0 || expected <= received) return caption;
    const double rate = double(received) / seconds / 1000;
    const double remaining = double(expected - received) / 1000 / rate;
    const long s = std::lround(remaining);
    if (s <= 0) return caption;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return caption + ", ETA " + buf;
}

TDownloadTransfer::TDownloadTransfer(TViewerGlobals& g, QObject* parent)
    : QObject(parent), g_(g), ovtsock_(new TWgetSocket(this)) {
    ovtsock_->setObjectName("ovtsock");
    ovtsock_->on_connect = [this] {
        set_stat("Connected");
        ovtsock_->send(request_);
    };
    ovtsock_->on_read = [this](const uint8_t* p, size_t n) { chunk(p, n); };
    ovtsock_->on_close = [this] { ended(); };
    ovtsock_->on_error = [this](int err) { failed(err); };
}

TDownloadTransfer::~TDownloadTransfer() = default;

bool TDownloadTransfer::running() const {
    return ovtsock_->is_open();
}

int TDownloadTransfer::record_length() const {
    return reader_ ? reader_->record_length() : 512;
}

void TDownloadTransfer::set_stat(const std::string& s) {
    trail_.push_back("stat: " + s);
    if (view.stat) view.stat(s);
}
void TDownloadTransfer::set_func(const std::string& s) {
    trail_.push_back("func: " + s);
    if (view.func) view.func(s);
}
void TDownloadTransfer::set_percent(int p) {
    trail_.push_back("percent: " + std::to_string(p));
    if (view.percent) view.percent(p);
}
void TDownloadTransfer::set_shown(bool on) {
    showing_ = on;
    trail_.push_back(std::string("shown: ") + (on ? "1" : "0"));
    if (view.shown) view.shown(on);
}
void TDownloadTransfer::show_resume(bool on) {
    trail_.push_back(std::string("resume: ") + (on ? "1" : "0"));
    if (view.resume) view.resume(on);
}
void TDownloadTransfer::hide() {
    set_shown(false);
}

void TDownloadTransfer::start(TransferKind kind, const std::string& host, uint16_t port,
                              const std::string& request, const std::string& caption, bool fresh,
                              bool resumed, int record_length) {
    // Closing comes first so that no event of the former connection can reach the state reset
    // below.
    ovtsock_->close();
    kind_ = kind;
    request_ = prepared_request(request);
    // A follow-up request leaves the abort flag as it is and ignores its caption argument; the
    // caption of the fresh start stays.
    if (fresh) {
        g_.abort_flag = false;
        set_func(caption);
        caption_ = caption;
    }
    set_stat("Waiting for Connection");
    resumed = resumed && kind == TransferKind::FileDownload;
    if (!resumed) {
        received_ = expected_ = 0;
        first_chunk_ = first_percent_ = true;
    }
    // The reader counts the body of this reply alone, so the bytes already held are added back:
    // 40960 held plus 4096 read show as 45056.
    base_ = received_;
    lines_.clear();
    collector_.reset();
    reader_.reset();
    header_judged_ = refused_ = false;
    if (kind == TransferKind::FileDownload) {
        reader_ = std::make_unique<TRecordReader>(
            TRecordReader::TOptions{record_length, !resumed, resumed},
            [this](const uint8_t* rec, size_t len) {
                // The client judges the header before the first record is written, so a refused
                // reply leaves no record behind.
                if (!header_judged_) {
                    header_judged_ = true;
                    refused_ = client && !client->file_header(reader_->header());
                }
                if (!refused_ && client) client->write_download_record(rec, len);
            });
    } else {
        collector_ = std::make_unique<TLineCollector>(lines_);
    }
    show_resume(false);
    if (!showing_) {
        set_percent(-1);
        set_shown(true);
    }
    stall_ = TStallWatch{};
    ovtsock_->open(host, port);
}

void TDownloadTransfer::chunk(const uint8_t* data, size_t size) {
    stall_.data();
    const int64_t now = platform::clock().monotonic_ms();
    if (reader_) {
        const bool was_body = reader_->in_body();
        reader_->feed(data, size);
        if (!reader_->error().empty() || refused_) {
            // Nothing of an error answer is written as records.
            ovtsock_->close();
            hide();
            // A refusal that came from the client itself is not reported back to it; just the
            // reader's errors are.
            if (!refused_ && client) client->download_refused(reader_->error());
            return;
        }
        // The total comes from a reply that starts at byte 0. The length of a resumed reply covers
        // the remaining part and would spoil the percentage.
        if (reader_->in_body() && !was_body && base_ == 0 && expected_ == 0)
            expected_ = reader_->header().content_length;
        if (reader_->in_body() && !header_judged_ && reader_->body_bytes() > 0) {
            // A reply shorter than one record still gets its header judged.
            header_judged_ = true;
            refused_ = client && !client->file_header(reader_->header());
            if (refused_) {
                ovtsock_->close();
                hide();
                return;
            }
        }
        received_ = base_ + reader_->body_bytes();
        if (expected_ > 0) {
            const int p = int(std::lround(double(received_) * 100 / double(expected_)));
            if (first_percent_) first_percent_ = false;
            set_percent(std::min(p, 100));
        }
    } else {
        received_ += int64_t(size);
        collector_->feed(data, size);
    }
    if (first_chunk_) {
        first_chunk_ = false;
        // Timing starts with the first data, so waiting for the connection does not lower the
        // rate. A resumed download keeps this start time, as its byte count goes on too.
        start_ms_ = update_ms_ = now;
    } else if (now - update_ms_ >= 500) {
        const double seconds = double(now - start_ms_) / 1000;
        set_stat(received_text(received_, seconds));
        if (kind_ == TransferKind::FileDownload && expected_ > 0)
            set_func(eta_text(caption_, received_, expected_, seconds));
        update_ms_ = now;
    }
}

void TDownloadTransfer::ended() {
    if (g_.abort_flag) {
        hide();
        return;
    }
    switch (kind_) {
    case TransferKind::IndexPage:
        hide();
        if (client) client->page_received(std::move(lines_));
        break;
    case TransferKind::Retrieve:
        hide();
        // The lines stay in lines_ until the dialog fetches them with take_lines(), so no new
        // request may start before the deferred action has run.
        defer_action(g_, TDeferredCode::RetrieveReply, 0);
        break;
    case TransferKind::FileDownload:
        // The window is left showing here, unlike for the other kinds.
        if (client) client->download_ended();
        break;
    default:
        hide();
        break;
    }
}

void TDownloadTransfer::failed(int err) {
    set_stat(TWgetSocket::error_text(err));
    hide();
    retrieval_cancelled = true;
    if (!client) return;
    // A failed page request still hands over the lines that arrived, so the client's page handling
    // runs in this case too.
    if (kind_ == TransferKind::IndexPage)
        client->page_received(std::move(lines_));
    else
        client->download_no_response(kind_);
}

void TDownloadTransfer::check_transfer_stall() {
    if (kind_ != TransferKind::FileDownload || !ovtsock_->is_open()) return;
    if (!stall_.tick()) return;
    // close() raises no event, so ended() is called by hand. The client thus gets download_ended()
    // before download_stalled(), unless the abort flag is set.
    ovtsock_->close();
    ended();
    set_stat("Stalled");
    retrieval_cancelled = true;
    if (client) client->download_stalled();
}

void TDownloadTransfer::bt_abortClick() {
    hide();
    // Both flags are set before the client is called, so it already sees the transfer as
    // cancelled.
    retrieval_cancelled = true;
    g_.abort_flag = true;
    ovtsock_->close();
    if (!client) return;
    if (kind_ == TransferKind::IndexPage)
        client->page_received(std::move(lines_));
    else
        client->cancel_download(kind_);
}

void TDownloadTransfer::bt_resumeClick() {
    if (client) client->resume_download();
}
