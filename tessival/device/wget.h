// The miniSEED download's rules, headless: the retrieve request, the reading
// of its 302 reply, the file request, the resumed request and what a resumed
// reply may do to the file already on disk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tessival/device/ovtstat.h"

namespace tess {
struct TViewerGlobals;
}

namespace tess::device {

// Digits and ASCII letters kept, every other byte as %XX (upper case).
std::string url_encode_field(const std::string& text);

struct TRetrieveFields {
    std::string seed, limit, start, end, station;
};
// "GET /retrieve.htm?REQ=DOWN" with the non-empty fields, the request line
// and its empty line, cut at 255 characters.
std::string retrieve_request(const TRetrieveFields& f);

struct TRetrieveReply {
    std::optional<std::string> path; // the "Location: /" path, when usable
    std::string local_name;          // its base name, for the download folder
    bool no_entries = false;
    bool refused_path = false; // a Location that may not name a local file
};
// The lines of the retrieve reply: "302 FOUND" arms the search for the
// first "LOCATION: /" after it.
TRetrieveReply evaluate_retrieve_reply(const std::vector<std::string>& lines);

// The status text when no file follows.
std::string retrieve_status(const TRetrieveReply& r);

std::string file_request(const std::string& path);
std::string resume_request(const std::string& path, const std::string& etag, int64_t offset);

// The resume offset: the received body bytes rounded down to whole records.
int64_t resume_offset(int64_t received, int record_length);

enum class ResumeAnswer : uint8_t {
    Append,  // 206 whose Content-Range starts at the file's size
    Restart, // 200: the whole file again
    Refuse,  // anything else
};
ResumeAnswer judge_resumed_reply(const THeaderInfo& h, int64_t file_size);

class TTransferClient;

// One miniSEED download through the transfer client: the retrieve request
// (kind 13), its reply read by the deferred action, the file download
// (kind 15) into the download folder with its completion, stall, resume,
// cancel and no-response handling, and the datalogger's page (kind 12) for
// the link search. The dialog supplies its fields and shows the status; all
// else is here. It fills the client's download callers while it lives.
class TDownload {
  public:
    TDownload(TViewerGlobals& g, TTransferClient& client);
    ~TDownload();
    TDownload(const TDownload&) = delete;
    TDownload& operator=(const TDownload&) = delete;

    // ---- From the dialog.
    std::function<void(const std::string&)> status;
    // The storage device's URL ("http://host:port") and the datalogger's
    // address and web port.
    std::function<std::string()> device_url;
    std::function<void(std::string& host, std::string& port)> datalogger;
    // Kind 12 ended, failed or was aborted: the link search over
    // page_lines() (it reports "Retrieval Cancelled" itself).
    std::function<void()> link_search;
    // "Index File after Download" is ticked.
    std::function<bool()> index_after;
    // Lets the window draw "Indexing File" before the indexing runs.
    std::function<void()> draw;
    // The device did not answer and the user asked to power it on.
    std::function<void()> power_on;

    // "Download Data": the retrieve request.
    void request_download(const TRetrieveFields& fields);
    // Deferred action 14, after the retrieve request.
    void handle_retrieve_reply();
    // "Get DP from 610": the datalogger's page (kind 12).
    void request_page(const std::string& caption);
    // The transfer window's "Resume".
    void resume_download();

    const std::string& local_file() const { return local_; }
    std::vector<std::string>& page_lines() { return page_; }

  private:
    bool header(const THeaderInfo& h);
    void write_download_record(const uint8_t* rec, size_t len);
    void completion(int64_t received, int64_t expected);
    void finish_download();
    void download_stalled();
    void cancel_download();
    void download_no_response();
    void refused(const std::string& why);
    void close_file();
    void say(const std::string& text);

    TViewerGlobals& g_;
    TTransferClient& client_;
    std::vector<std::string> lines_, page_;
    std::string request_; // the text of kinds 13 and 15
    std::string path_;    // the device's path of the file
    std::string local_;   // the file in the download folder
    std::FILE* file_ = nullptr;
    int64_t written_ = 0; // bytes the file holds: whole records only
    int record_length_ = 512;
    bool write_failed_ = false;
    bool resumable_ = false;
    std::string etag_;
    bool resume_ = false;
};

} // namespace tess::device
