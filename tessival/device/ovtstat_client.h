// The transfer client behind the "Transfer Status" window: one request per
// connection to a storage device (or a datalogger's web server), the reply
// read as it streams in, and, when the connection closes, the next step of
// the chain handed to the deferred-action dispatcher. The window owns the
// socket and the widgets; everything that decides lives here, without Qt, so
// that the chains run headless in tests against a real server.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sockets.h"
#include "tessival/data/shellsettings.h"
#include "tessival/data/tokenread.h"
#include "tessival/data/utils.h"
#include "tessival/device/ovtstat.h"

namespace tess {
struct TViewerGlobals;
}

namespace tess::device {

// The connection under a transfer. open() starts connecting and returns at
// once; the driver later calls the client's on_connect, on_data, on_closed or
// on_error from the event loop, never from inside open().
class TTransferSocket {
  public:
    virtual ~TTransferSocket() = default;
    virtual void open(const std::string& host, uint16_t port) = 0;
    virtual void send(const std::string& text) = 0;
    // Closes without reporting on_closed (the caller runs what follows).
    virtual void close() = 0;
    virtual bool is_open() const = 0;
};

// What the client shows; each hook may be left empty.
struct TTransferView {
    std::function<void(const std::string&)> status;  // the connection and byte-count line
    std::function<void(const std::string&)> caption; // the transfer's caption, later with ETA
    // The first transfer of a chain: the busy gauge running, the window shown.
    std::function<void()> show;
    // The chain ended, failed or was aborted: gauge stopped, window hidden.
    std::function<void()> hide;
    std::function<void()> stop_gauge; // the window stays (a stalled download)
    std::function<void(int)> percent; // a download's percentage
    std::function<void(bool)> show_resume;
    std::function<bool()> showing;
};

// The callers of the kinds that end outside the data views.
struct TTransferCallers {
    // Kind 16 ended, was aborted or failed: the device station dialog's link
    // search over the page's lines.
    std::function<void()> station_link_search;
    // Kind 16: the datalogger's address and web port from that dialog.
    std::function<void(std::string& host, std::string& port)> station_datalogger;
    // Kind 12: the same for the download dialog; its link search after it.
    std::function<void(std::string& host, std::string& port)> download_datalogger;
    std::function<void()> download_link_search;
    // Kinds 13 and 15: the download dialog's storage-device URL and the
    // request text it prepared (which ends with the empty line).
    std::function<std::string()> download_url;
    std::function<std::string()> download_request;
    // Kind 15: a resumed download runs (its Content-Length is not taken),
    // with the record length of the file kept so far.
    std::function<bool(int& record_length)> download_resumed;
    // Kind 15: the reply's header once it is read (ranges, entity tag,
    // Content-Range), before its first record; false refuses the reply and
    // ends the transfer. Then each record as it completes, and the end of
    // the reply with the body bytes received and the expected count.
    std::function<bool(const THeaderInfo&)> download_header;
    std::function<void(const uint8_t*, size_t)> write_download_record;
    std::function<void(int64_t received, int64_t expected)> download_completion;
    // Kind 15: an error status or a page where records were asked for.
    std::function<void(const std::string& why)> download_refused;
    // Kind 15 without data for 60 s; Abort during 13 or 15; a socket error
    // during 13 or 15.
    std::function<void()> download_stalled, cancel_download, download_no_response;
    // Kind 8: each log line, by view kind, and the newest viewer shown.
    std::function<void(int view_kind, const std::string& line)> log_line;
    std::function<void(int view_kind)> show_log_viewer;
    // Kind 3 of view kind 1: each opaque or camera record.
    std::function<void(const uint8_t*, size_t)> opaque_record;
};

// The status line: received kilobytes and the rate.
std::string received_text(int64_t received, double seconds);
// The caption with ", ETA hh:nn:ss" while time remains, else the caption.
std::string eta_text(const std::string& caption, int64_t received, int64_t expected,
                     double seconds);

class TTransferClient {
  public:
    TTransferClient(TViewerGlobals& g, std::unique_ptr<TTransferSocket> socket);
    ~TTransferClient();

    TTransferView view;
    TTransferCallers callers;

    // Starts a transfer of `kind`. `fresh` starts a chain: the abort flag is
    // cleared, the caption shown and the run pickers start from the first
    // selected day or hour; continuations pass it clear with an empty caption.
    void start_transfer(int kind, bool fresh, const std::string& caption);

    // ---- Socket events (from the driver).
    void on_connect();
    void on_data(const uint8_t* data, size_t size);
    void on_closed();
    // `error` is an errno value.
    void on_error(int error);

    // ---- The window's controls and timers.
    void abort();
    // The list timer's 100 ms tick while the window shows.
    void check_stall();

    // The lines of kinds 12, 13 and 16 go to the list the caller set before
    // start_transfer (it keeps ownership).
    void set_line_list(std::vector<std::string>* lines) { lines_ = lines; }
    // A resumed download: the received count restarts from the offset.
    void set_received(int64_t bytes) { received_ = bytes; }
    // A resumed reply that brings the whole file again counts from 0.
    void restart_count() { base_ = received_ = 0; }
    int64_t received() const { return received_; }
    int64_t expected() const { return expected_; }
    int kind() const { return kind_; }
    bool running() const { return socket_->is_open(); }
    TTransferSocket& socket() { return *socket_; }

    // The text sent for the current transfer.
    const std::string& request() const { return request_; }
    // Every reply of this client, in order, byte for byte, while recording
    // is on (the tests re-feed them).
    void record_replies(bool on) { recording_ = on; }
    const std::vector<std::string>& replies() const { return replies_; }

    // The stream map of the chain so far (kind 2).
    const std::vector<TMapStreamRow>& map_rows() const { return map_rows_; }

    static std::string socket_error_text(int error);

  private:
    bool next_day_run(bool fresh);
    bool next_hour_run(bool fresh);
    bool next_token_scan(bool fresh);
    void connect_peer();
    void reset_reply();
    void take_record(const uint8_t* rec, size_t len);
    void finish_stream_map();
    void defer(TDeferredCode code);
    void end_chain();
    void show_progress(size_t chunk);
    bool judge_header();
    bool resumed(int* record_length = nullptr) const;

    TViewerGlobals& g_;
    std::unique_ptr<TTransferSocket> socket_;
    int kind_ = 0;
    int view_kind_ = 0;
    std::string request_, caption_;
    std::vector<std::string>* lines_ = nullptr;
    std::vector<std::string> dropped_lines_;

    // Reply readers of the running transfer.
    TMapTarget target_;
    std::unique_ptr<TMapReader> map_reader_;
    std::unique_ptr<TRecordReader> record_reader_;
    std::unique_ptr<TLineCollector> line_collector_;
    bool header_reported_ = false;
    bool refused_ = false;

    // The run pickers.
    std::vector<uint32_t> selected_days_;
    size_t day_cursor_ = 0;
    uint32_t beg_ = 0, end_ = 0;
    int beg_hour_ = 0, end_hour_ = 0;
    int hour_counter_ = 0, last_counter_ = 0;
    size_t day_index_ = 0;
    int hour_ = 0;
    TTokenScan token_scan_;
    // Kind 5: the hour of the token records that arrived in a scan window,
    // noted by the token reader.
    TTokenScanMark token_mark_;
    std::vector<TMapStreamRow> map_rows_;

    int64_t received_ = 0, expected_ = 0;
    int64_t base_ = 0; // kind 15: body bytes the file held before this reply
    bool first_chunk_ = true, first_percent_ = true;
    int64_t start_ms_ = 0, last_update_ms_ = 0;
    TStallWatch stall_;

    bool recording_ = false;
    std::vector<std::string> replies_;
};

// A non-blocking TCP connection over POSIX sockets, driven from an event
// loop: the loop watches fd() (for writing while connecting) and calls
// ready(). A host of exactly three dots is taken as a numeric address, any
// other as a name to resolve.
class TPosixTransferSocket final : public TTransferSocket {
  public:
    void attach(TTransferClient* client) { client_ = client; }
    void open(const std::string& host, uint16_t port) override;
    void send(const std::string& text) override;
    void close() override;
    bool is_open() const override { return fd_.valid() || pending_error_ != 0; }

    int fd() const { return fd_.get(); }
    bool connecting() const { return connecting_; }
    // An error found in open() that waits to be reported from the loop.
    bool error_pending() const { return pending_error_ != 0; }
    // Runs the events due: the connect's end, at most 101 chunks of up to
    // 1500 bytes, the peer's close or an error. The chunks come from as few
    // reads as the waiting bytes allow; once a handler closes (or reopens)
    // the connection, the rest of what was read is dropped.
    void ready();
    // Called whenever the socket changes (opened, connected, closed), so a
    // driver can update what it watches.
    std::function<void()> changed;

  private:
    void fail(int error);
    TTransferClient* client_ = nullptr;
    platform::Fd fd_;
    bool connecting_ = false;
    int pending_error_ = 0;
    std::string unsent_;
    // Counts opens and closes: the read loop stops when it moves.
    uint64_t generation_ = 0;
    std::unique_ptr<uint8_t[]> input_;
};

// The links of a datalogger's index page: by data port (1..4), numbered in
// page order or named by their "<!--DATA" comment, those with "////" or
// without "http://" left out; and whether the page offers the power-on page.
struct TDpLinks {
    std::array<std::string, 5> link; // index 0 unused
    bool power_page = false;
    int count() const;
    int highest() const;
};
TDpLinks scan_dp_links(const std::vector<std::string>& lines);
// The storage device's URL of a link line: "http://" and the host part up to
// the first "/" after it. False (with the status text) when no "/" follows.
bool link_url(const std::string& link, std::string& url, std::string& error);

// Runs a headless event loop over a POSIX socket and the deferred-action
// dispatcher until nothing is pending or `limit_ms` passed without an event
// (a bound against a hang, not a measure). Returns false on that bound.
bool run_transfers(TViewerGlobals& g, TPosixTransferSocket& socket, int limit_ms = 30000);

} // namespace tess::device
