// The miniSEED download's rules, headless: the retrieve request, the reading
// of its 302 reply, the file request, the resumed request and what a resumed
// reply may do to the file already on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/ovtstat.h"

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

} // namespace tess::device
