// The download's transfers (the datalogger's page, the retrieve request and
// the file download) on one connection each: the request sent on connect,
// the reply read as it streams in, the counts, percentage and ETA, the 60-s
// stall watch, Abort and errors. It drives the transfer window's controls
// through TTransferView and hands the reply to the download dialog through
// TDownloadClient.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/tessglobals.h"
#include "device/ovtstat.h"

class TWgetSocket;

// The transfer window's controls the download uses.
struct TTransferView {
    std::function<void(const std::string&)> stat; // connection and byte-count line
    std::function<void(const std::string&)> func; // the caption, later with the ETA
    std::function<void(int)> percent;             // the percentage; -1: the busy gauge
    std::function<void(bool)> shown;  // the window shown, or hidden with its gauge stopped
    std::function<void(bool)> resume; // the "Resume" button
};

// What the transfer hands the download dialog.
class TDownloadClient {
  public:
    virtual ~TDownloadClient() = default;
    // Kind 12 ended (or was aborted or failed): the datalogger's page lines.
    virtual void page_received(std::vector<std::string> lines) = 0;
    // Kind 15: the reply's header, before its first record; false refuses it.
    virtual bool file_header(const tess::device::THeaderInfo& h) = 0;
    virtual void write_download_record(const uint8_t* rec, size_t len) = 0;
    // Kind 15 ended (the peer closed, or the stall watch closed it).
    virtual void download_ended() = 0;
    // Kind 15: an error status or a page where records were asked for.
    virtual void download_refused(const std::string& why) = 0;
    virtual void download_stalled() = 0;
    virtual void cancel_download(tess::device::TransferKind kind) = 0;
    virtual void download_no_response(tess::device::TransferKind kind) = 0;
    // The "Resume" button.
    virtual void resume_download() = 0;
};

// The status line's texts (exposed for their tests).
std::string received_text(int64_t received, double seconds);
// The caption with ", ETA hh:nn:ss" while time remains, else the caption.
std::string eta_text(const std::string& caption, int64_t received, int64_t expected,
                     double seconds);

class TDownloadTransfer : public QObject {
    Q_OBJECT
  public:
    TDownloadTransfer(tess::TViewerGlobals& g, QObject* parent = nullptr);
    ~TDownloadTransfer() override;

    TTransferView view;
    TDownloadClient* client = nullptr;

    // Starts one request to `host`:`port`. `fresh` clears the abort flag and
    // shows the caption; `resumed` keeps the counts of the broken download.
    void start(tess::device::TransferKind kind, const std::string& host, uint16_t port,
               const std::string& request, const std::string& caption, bool fresh,
               bool resumed = false, int record_length = 512);
    // The main window's 100 ms tick while the window shows.
    void check_transfer_stall();
    // The window's "Abort" and "Resume" buttons.
    void bt_abortClick();
    void bt_resumeClick();

    bool running() const;
    bool showing() const { return showing_; }
    tess::device::TransferKind kind() const { return kind_; }
    // The retrieve reply's lines (kind 13), handed to the dialog once.
    std::vector<std::string> take_lines() { return std::move(lines_); }
    // Kind 15: body bytes received and the first reply's Content-Length.
    int64_t received() const { return received_; }
    void set_received(int64_t n) { received_ = n; }
    // A resumed reply that brings the whole file again counts from 0.
    void restart_count() { base_ = 0; }
    int64_t expected() const { return expected_; }
    int record_length() const;
    bool retrieval_cancelled = false;

    // Every change of the window's controls, in order ("stat: ...", "func:
    // ...", "percent: n", "shown: 0|1", "resume: 0|1"): the trail tests wait on.
    const std::vector<std::string>& trail() const { return trail_; }
    void show_resume(bool on);
    void hide();

  private:
    void set_stat(const std::string& s);
    void set_func(const std::string& s);
    void set_percent(int p);
    void set_shown(bool on);
    void chunk(const uint8_t* data, size_t size);
    void ended();
    void failed(int err);

    tess::TViewerGlobals& g_;
    TWgetSocket* ovtsock_;
    tess::device::TransferKind kind_ = tess::device::TransferKind::Retrieve;
    std::string request_, caption_;
    std::vector<std::string> lines_;
    std::unique_ptr<tess::device::TLineCollector> collector_;
    std::unique_ptr<tess::device::TRecordReader> reader_;
    bool header_judged_ = false, refused_ = false;
    int64_t base_ = 0; // body bytes the file held before this reply
    int64_t received_ = 0, expected_ = 0;
    bool first_chunk_ = true, first_percent_ = true;
    int64_t start_ms_ = 0, update_ms_ = 0;
    tess::device::TStallWatch stall_;
    bool showing_ = false;
    std::vector<std::string> trail_;
};
