#include "device/wget.h"

#include <cctype>

namespace tess::device {

namespace {

std::string upper(std::string s) {
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ')
        ++b;
    while (e > b && s[e - 1] == ' ')
        --e;
    return s.substr(b, e - b);
}

// The device's name for the file must name one file in the download folder
// and nothing else: no separators, parent steps, drive prefixes or controls.
bool usable_base_name(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find("..") != std::string::npos)
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
    return true;
}

} // namespace

std::string url_encode_field(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : trim(text)) {
        if (std::isalnum(c) && c < 0x80) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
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
        const std::string up = upper(line);
        if (up.find("NO ENTRIES") != std::string::npos) r.no_entries = true;
        if (up.find("302 FOUND") != std::string::npos) armed = true;
        if (armed && up.rfind("LOCATION: /", 0) == 0) {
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
            const auto slash = path.rfind('/');
            const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
            if (ok && usable_base_name(base)) {
                r.path = path;
                r.local_name = base;
            } else {
                r.refused_path = true;
            }
            break;
        }
    }
    return r;
}

std::string retrieve_status(const TRetrieveReply& r) {
    if (r.refused_path) return "Refused file name from DP";
    return r.no_entries ? "No Entries in time range specified" : "Could not Retrieve";
}

std::string file_request(const std::string& path) {
    return "GET /" + path + " HTTP/1.0\r\n\r\n";
}

std::string resume_request(const std::string& path, const std::string& etag, int64_t offset) {
    return "GET /" + path + " HTTP/1.0\r\nIf-Range: \"" + etag +
           "\"\r\nRange: bytes=" + std::to_string(offset) + "-\r\n\r\n";
}

int64_t resume_offset(int64_t received, int record_length) {
    if (record_length <= 0 || received <= 0) return 0;
    return received / record_length * record_length;
}

ResumeAnswer judge_resumed_reply(const THeaderInfo& h, int64_t file_size) {
    if (h.status == 206 && h.has_content_range && h.range_start == file_size)
        return ResumeAnswer::Append;
    if (h.status == 200) return ResumeAnswer::Restart;
    return ResumeAnswer::Refuse;
}

} // namespace tess::device
