/*
 * Fetches one file from a storage device over HTTP in two transfers and can pick a stalled one up
 * again. The free functions build the request texts and judge replies without touching a file or
 * the client; TDownload holds the state and hands itself to the transfer client as callbacks. A
 * retrieve request gathers reply lines, handle_retrieve_reply reads the redirect out of them and
 * opens the local file, and the second transfer then feeds records into it until completion. After
 * a stall, resume_download reopens the file at the offset given by written_ and record_length_,
 * and header decides whether the new answer fits it.
 */
#include "tessival/device/wget.h"

#include <unistd.h>

#include <cctype>
#include <filesystem>

#include "common/textutil.h"
#include "platform/dirs.h"
#include "platform/msgbox.h"
#include "tessival/data/IndexFile.h"
#include "tessival/data/deferred.h"
#include "tessival/data/tessglobals.h"
#include "tessival/device/ovtstat_client.h"

namespace tess::device {

namespace {

using textutil::upper;

using textutil::trim;

// The device's name for the file must name one file in the download folder
// and nothing else: no separators, parent steps, drive prefixes or controls.
bool usable_base_name(const std::string& name) {
    // Two dots are refused anywhere in the name, so "a..b" fails as well as "..".
    if (name.empty() || name == "." || name == ".." || name.find("..") != std::string::npos)
        return false;
    // Read as unsigned, bytes from 0x80 up pass; as signed values they could be negative and count
    // as below 0x20.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
    return true;
}

} // namespace

std::string url_encode_field(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : trim(text)) {
        // isalnum may accept bytes above 0x7F in some locales, so the second test keeps the result
        // to ASCII. Its argument must not be negative, hence the unsigned c.
        if (std::isalnum(c) && c < 0x80) {
            out += char(c);
        } else {
            out += '%';
            // High four bits first, then the low four: ':' is 0x3A and becomes "%3A".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // The limit counts encoded characters: 85 bytes that each became %XX already fill it.
    if (out.size() > 255) out.resize(255);
    return out;
}

std::string retrieve_request(const TRetrieveFields& f) {
    std::string s = "GET /retrieve.htm?REQ=DOWN";
    const std::pair<const char*, const std::string*> parts[] = {{"&SEED=", &f.seed},
                                                                {"&MAX=", &f.limit},
                                                                {"&BEG=", &f.start},
                                                                {"&END=", &f.end},
                                                                {"&STN=", &f.station}};
    for (const auto& [key, value] : parts) {
        // A field that is empty once trimmed loses its key too, so the device sees no "&BEG="
        // without a value.
        const std::string e = url_encode_field(*value);
        if (!e.empty()) s += key + e;
    }
    s += " HTTP/1.0\r\n\r\n";
    if (s.size() > kMaxRequest) s.resize(kMaxRequest);
    return s;
}

TRetrieveReply evaluate_retrieve_reply(const std::vector<std::string>& lines) {
    TRetrieveReply r;
    bool armed = false;
    for (const std::string& line : lines) {
        // Matching is done on the upper-case copy, while the path is cut from the line itself and
        // keeps its case.
        const std::string up = upper(line);
        if (up.find("NO ENTRIES") != std::string::npos) r.no_entries = true;
        if (up.find("302 FOUND") != std::string::npos) armed = true;
        if (armed && up.rfind("LOCATION: /", 0) == 0) {
            // "LOCATION: /" has 11 characters, so the path starts after its slash; file_request
            // puts that slash back.
            std::string path = line.substr(11, 230);
            while (!path.empty() && path.back() == ' ')
                path.pop_back();
            // The path is asked for as it stands (it goes into a request
            // line, so it must hold no blanks or controls); only its base
            // name becomes the local file's name.
            bool ok = !path.empty() && path[0] != '/' && path.find("..") == std::string::npos &&
                      path.find('\\') == std::string::npos;
            for (unsigned char c : path)
                if (c <= 0x20 || c == 0x7F) ok = false;
            // "data/x.ms" gives the base "x.ms". A path ending in '/' gives an empty base, which
            // usable_base_name turns down.
            const auto slash = path.rfind('/');
            const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
            if (ok && usable_base_name(base)) {
                r.path = path;
                r.local_name = base;
            } else {
                r.refused_path = true;
            }
            // The first Location after the 302 decides, usable or not; later lines are not read.
            break;
        }
    }
    return r;
}

// Meant for a reply without a path. A refused path takes precedence over "NO ENTRIES" when both
// were seen.
std::string retrieve_status(const TRetrieveReply& r) {
    if (r.refused_path) return "Refused file name from DP";
    return r.no_entries ? "No Entries in time range specified" : "Could not Retrieve";
}

std::string file_request(const std::string& path) {
    return "GET /" + path + " HTTP/1.0\r\n\r\n";
}

// If-Range makes the server send the rest only while the file still has this etag; otherwise it
// answers 200 with the whole file, which judge_resumed_reply takes as Restart. The quotes are
// added here, so etag is passed without them.
std::string resume_request(const std::string& path, const std::string& etag, int64_t offset) {
    return "GET /" + path + " HTTP/1.0\r\nIf-Range: \"" + etag +
           "\"\r\nRange: bytes=" + std::to_string(offset) + "-\r\n\r\n";
}

int64_t resume_offset(int64_t received, int record_length) {
    if (record_length <= 0 || received <= 0) return 0;
    // The integer division drops a partial record: 1300 bytes in records of 512 give 2 * 512 =
    // 1024.
    return received / record_length * record_length;
}

ResumeAnswer judge_resumed_reply(const THeaderInfo& h, int64_t file_size) {
    // A 206 that starts anywhere but at the file's end would leave a hole or overlap, so it must
    // state its start and match.
    if (h.status == 206 && h.has_content_range && h.range_start == file_size)
        return ResumeAnswer::Append;
    if (h.status == 200) return ResumeAnswer::Restart;
    return ResumeAnswer::Refuse;
}

// ---- The download through the transfer client ----------------------------

TDownload::TDownload(TViewerGlobals& g, TTransferClient& client) : g_(g), client_(client) {
    // The callbacks hold this object's address, so the client must outlive it and the destructor
    // has to clear them. The dialog's functions are looked up at each call and may be set after
    // construction.
    TTransferCallers& c = client_.callers;
    c.download_url = [this] { return device_url ? device_url() : std::string(); };
    c.download_request = [this] { return request_; };
    c.download_datalogger = [this](std::string& host, std::string& port) {
        if (datalogger) datalogger(host, port);
    };
    c.download_link_search = [this] {
        // The client lets go of page_ before the link search works on it.
        client_.set_line_list(nullptr);
        if (link_search) link_search();
    };
    c.download_resumed = [this](int& length) {
        length = record_length_;
        return resume_;
    };
    c.download_header = [this](const THeaderInfo& h) { return header(h); };
    c.write_download_record = [this](const uint8_t* rec, size_t len) {
        write_download_record(rec, len);
    };
    c.download_completion = [this](int64_t received, int64_t expected) {
        completion(received, expected);
    };
    c.download_refused = [this](const std::string& why) { refused(why); };
    c.download_stalled = [this] { download_stalled(); };
    c.cancel_download = [this] { cancel_download(); };
    c.download_no_response = [this] { download_no_response(); };
}

TDownload::~TDownload() {
    close_file();
    TTransferCallers& c = client_.callers;
    c.download_url = nullptr;
    c.download_request = nullptr;
    c.download_datalogger = nullptr;
    c.download_link_search = nullptr;
    c.download_resumed = nullptr;
    c.download_header = nullptr;
    c.write_download_record = nullptr;
    c.download_completion = nullptr;
    c.download_refused = nullptr;
    c.download_stalled = nullptr;
    c.cancel_download = nullptr;
    c.download_no_response = nullptr;
    if (g_.views.handle_retrieve_reply) g_.views.handle_retrieve_reply = nullptr;
}

void TDownload::say(const std::string& text) {
    if (status) status(text);
}

// Clearing the pointer lets several endings of a transfer call this in turn, and makes
// write_download_record ignore records that come later.
void TDownload::close_file() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

void TDownload::request_page(const std::string& caption) {
    page_.clear();
    client_.set_line_list(&page_);
    g_.retrieval_cancelled = false;
    client_.start_transfer(int(TransferKind::IndexPage), true, caption);
}

void TDownload::request_download(const TRetrieveFields& fields) {
    request_ = retrieve_request(fields);
    say("Requesting Download from DP");
    g_.retrieval_cancelled = false;
    // What an earlier file's reply said about ranges and etag must not serve to resume another
    // file.
    resumable_ = false;
    etag_.clear();
    resume_ = false;
    lines_.clear();
    client_.set_line_list(&lines_);
    client_.start_transfer(int(TransferKind::Retrieve), true, "Requesting Download from DP");
}

void TDownload::handle_retrieve_reply() {
    // The client is detached first, since lines_ is read and emptied here and the next transfer
    // must not add to it.
    client_.set_line_list(nullptr);
    const TRetrieveReply r = evaluate_retrieve_reply(lines_);
    lines_.clear();
    if (!r.path) {
        say(retrieve_status(r));
        return;
    }
    path_ = *r.path;
    std::error_code ec;
    // An error here is not reported on its own; a missing folder shows up as the failed fopen
    // below.
    std::filesystem::create_directories(g_.fourk_dir, ec);
    local_ = platform::join_path(g_.fourk_dir, r.local_name);
    close_file();
    file_ = std::fopen(local_.c_str(), "wb");
    if (!file_) {
        say("Could not create " + local_);
        return;
    }
    written_ = 0;
    // A starting value; each record written replaces it with its own length.
    record_length_ = 512;
    write_failed_ = false;
    resume_ = false;
    say("Reading File from DP");
    g_.retrieval_cancelled = false;
    set_record_length(g_, 512);
    request_ = file_request(path_);
    client_.start_transfer(int(TransferKind::FileDownload), true, "Reading File from DP");
}

bool TDownload::header(const THeaderInfo& h) {
    if (!resume_) {
        // Kept from the first answer, because completion needs both to offer a resume and
        // resume_request sends the etag.
        resumable_ = h.accept_ranges;
        etag_ = h.etag;
        return true;
    }
    switch (judge_resumed_reply(h, written_)) {
    case ResumeAnswer::Append:
        return true;
    // The flush comes first so that no buffered bytes reach the file after it is cut. ftruncate
    // does not move the position, so without the seek the new data would start behind a gap. If
    // any step fails, the resume is given up as for Refuse.
    case ResumeAnswer::Restart:
        // The device sent the whole file again: it replaces what was kept.
        if (file_ && std::fflush(file_) == 0 && ::ftruncate(fileno(file_), 0) == 0 &&
            std::fseek(file_, 0, SEEK_SET) == 0) {
            written_ = 0;
            client_.restart_count();
            return true;
        }
        break;
    case ResumeAnswer::Refuse:
        break;
    }
    close_file();
    say("DP did not resume the file");
    return false;
}

void TDownload::write_download_record(const uint8_t* rec, size_t len) {
    // After one failed write the later records are dropped, and finish_download reports the
    // failure once at the end.
    if (!file_ || write_failed_) return;
    if (std::fwrite(rec, 1, len, file_) != len) {
        write_failed_ = true;
        return;
    }
    record_length_ = int(len);
    written_ += int64_t(len);
}

void TDownload::completion(int64_t received, int64_t expected) {
    if (received < expected) {
        // A resume needs both a server that accepts ranges and an etag to prove the file
        // unchanged. Without them the short file is announced, then kept and finished like a whole
        // one.
        if (resumable_ && !etag_.empty()) {
            if (client_.view.show_resume) client_.view.show_resume(true);
            g_.deferred_code = TDeferredCode::None;
            download_stalled();
            return;
        }
        platform::message_box("Only received " + std::to_string(received) + " bytes out of " +
                              std::to_string(expected) + " bytes expected");
    }
    if (client_.view.hide) client_.view.hide();
    g_.deferred_code = TDeferredCode::None;
    finish_download();
}

void TDownload::finish_download() {
    // Closing writes out the buffered data before index_single_file is given the file by name.
    close_file();
    resume_ = false;
    if (write_failed_) {
        say("Could not write " + local_);
        return;
    }
    if (index_after && index_after()) {
        say("Indexing File");
        if (draw) draw();
        index_single_file(g_, local_);
    }
    say("Done");
}

// The file stays on disk, and path_, etag_ and written_ keep their values for resume_download.
void TDownload::download_stalled() {
    close_file();
    say("Stalled");
}

void TDownload::refused(const std::string& why) {
    close_file();
    resume_ = false;
    // An answer that brought no record leaves no file behind.
    if (written_ == 0 && !local_.empty()) std::remove(local_.c_str());
    say(why);
}

void TDownload::cancel_download() {
    client_.set_line_list(nullptr);
    say("Retrieval Cancelled");
    // Only a file download has a local file of its own to remove; cancelling another kind must
    // leave the file of an earlier download alone.
    if (client_.kind() == int(TransferKind::FileDownload)) {
        close_file();
        resume_ = false;
        if (!local_.empty()) std::remove(local_.c_str());
    }
}

void TDownload::download_no_response() {
    client_.set_line_list(nullptr);
    say("No Response from DP");
    // The records written so far stay in the file.
    close_file();
    resume_ = false;
    if (platform::message_box("DP may be off, do you want to try to turn it on",
                              platform::MsgKind::confirmation,
                              platform::MsgButtons::yes_no) == platform::MsgResult::yes &&
        power_on)
        power_on();
}

void TDownload::resume_download() {
    say("Resuming File Download from DP");
    g_.retrieval_cancelled = false;
    // The file holds whole records only: its size is the offset.
    const int64_t offset = resume_offset(written_, record_length_);
    close_file();
    if (offset > 0) {
        // "r+b" keeps the contents, where "wb" would empty the file and an append mode would
        // ignore the seek when writing.
        file_ = std::fopen(local_.c_str(), "r+b");
        if (file_ && std::fseek(file_, long(offset), SEEK_SET) != 0) close_file();
    } else {
        file_ = std::fopen(local_.c_str(), "wb");
    }
    if (!file_) {
        say("Could not open " + local_);
        return;
    }
    // Must equal the offset asked for, as header compares it with the start of the range in the
    // answer.
    written_ = offset;
    write_failed_ = false;
    resume_ = true;
    // The bytes already on disk count as received, so that the totals given to completion cover
    // the whole file.
    client_.set_received(offset);
    request_ = resume_request(path_, etag_, offset);
    client_.start_transfer(int(TransferKind::FileDownload), true, "Resuming File Download from DP");
}

} // namespace tess::device
