/*
 * Simulates a small HTTP server that hands out station configurations as XML, with options that
 * make it misbehave on purpose. Stations come from a text fixture or are generated, and are given
 * to a Server, whose start() opens the socket and launches one thread. That thread accepts a
 * connection, reads the request header, records it, and sends the reply built for it, one
 * connection at a time. Callers on other threads follow the recorded requests through a mutex and
 * condition variable. stop() wakes the thread through a pipe and joins it before the descriptors
 * are closed.
 */
#include "tools/csrvsim/csrvsim.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace csrvsim {

namespace {

// Changes ASCII letters only, whatever the locale.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// The index is the place in Station::ifaces and has to agree with the order of kIface in
// station_xml. An unknown name gives -1, and load_fixture then drops the line.
int iface_index(const std::string& name) {
    const std::string u = upper(name);
    if (u == "SERIAL1") return 0;
    if (u == "SERIAL2") return 1;
    if (u == "ETHERNET") return 2;
    return -1;
}

// Splits at the first colon, so a value may hold more of them: "Time:12:30" gives "Time" and
// "12:30". Without a colon the value is empty.
std::pair<std::string, std::string> name_value(const std::string& s) {
    const size_t colon = s.find(':');
    if (colon == std::string::npos) return {s, ""};
    return {s.substr(0, colon), s.substr(colon + 1)};
}

// Our own Base64 decoder (standard alphabet, "=" padding).
std::string base64_decode(const std::string& in) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    // Each character adds six bits to acc, and a byte is taken from the top as soon as eight are
    // waiting. For "QUI=" the values 16 and 20 make 1044 with 12 bits, and 1044 >> 4 is 65, 'A';
    // the 4 bits left and the 8 of 'I' then give 66, 'B'. Bits already used may run off the top of
    // acc without harm.
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        if (c == '=') break;
        const int v = val(c);
        // One character outside the alphabet empties the whole result, a blank included.
        if (v < 0) return {};
        acc = acc << 6 | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xFF);
        }
    }
    return out;
}

// "%2F" becomes "/". A percent sign with fewer than two characters after it stays as it is, and so
// does "+".
std::string percent_decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const std::string hex = s.substr(i + 1, 2);
            char* end = nullptr;
            const long v = std::strtol(hex.c_str(), &end, 16);
            if (hex.size() == 2 && end == hex.c_str() + 2) {
                out += char(v);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::string element(const std::string& name, const std::string& value) {
    return "<" + name + ">" + value + "</" + name + ">\r\n";
}

// send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a client that has gone away into a false return instead of a SIGPIPE that would end the
// process.
bool send_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

} // namespace

// Reads blocks that run from a "station" line to an "end" line, with key=value lines between. A
// file that can't be opened gives an empty list, and unknown keys are passed over.
std::vector<Station> load_fixture(const std::string& path) {
    std::vector<Station> out;
    std::ifstream in(path);
    std::string line;
    Station cur;
    bool open = false;
    while (std::getline(in, line)) {
        // getline leaves the CR of a CRLF file on the line, and "station\r" would not match below.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line == "station") {
            cur = Station{};
            open = true;
            continue;
        }
        if (line == "end") {
            // A station is kept only here, so a block cut off by the end of the file or by another
            // "station" line is dropped.
            if (open) out.push_back(cur);
            open = false;
            continue;
        }
        // Splits at the first "=", so the value may contain others.
        const size_t eq = line.find('=');
        if (!open || eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        std::istringstream words(value);
        if (key == "tag") {
            cur.tag = value;
        } else if (key == "serial") {
            cur.serial = value;
        } else if (key == "description") {
            cur.description = value;
        } else if (key == "description2") {
            cur.second_description = value;
        } else if (key == "attr") {
            cur.attrs.push_back(name_value(value));
        } else if (key == "dlattr") {
            cur.dl_attrs.push_back(name_value(value));
        } else if (key == "iface") {
            std::string name;
            Interface i;
            words >> name >> i.ip >> i.base_port >> i.web_port;
            const int k = iface_index(name);
            if (k >= 0) cur.ifaces[k] = i;
        } else if (key == "dp") {
            int n = 0;
            DataPort d;
            words >> n >> d.id >> d.ip >> d.web_port;
            // Replaces the whole port, its attributes included, so a port's dp line has to come
            // before its dpattr lines.
            if (n >= 1 && n <= 4) cur.dps[n - 1] = d;
        } else if (key == "dpattr") {
            int n = 0;
            std::string rest;
            words >> n;
            // The rest of the line is taken whole because an attribute may contain blanks. It
            // still begins with the blank after the number: "1 Rate:100" leaves " Rate:100", and
            // that one blank is removed before the split.
            std::getline(words, rest);
            if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
            if (n >= 1 && n <= 4) cur.dps[n - 1].attrs.push_back(name_value(rest));
        }
    }
    return out;
}

std::vector<Station> make_stations(size_t n) {
    std::vector<Station> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        char num[16];
        std::snprintf(num, sizeof num, "%05zu", i % 100000);
        Station s;
        s.tag = std::string("T") + num;
        s.serial = "00A1B2C3" + std::string(num).substr(0, 5) + "000";
        s.description = "Made-up station " + std::string(num) + " of the load test, vault 3";
        s.attrs = {
            {"Network", "NET"}, {"Site", "Site " + std::string(num)}, {"Owner", "Operations"}};
        s.dl_attrs = {{"Model", "V610"}, {"Firmware", "3.41"}};
        // Runs from 1 to 250, which keeps the last part of the address clear of 0 and 255; the
        // part before it goes up once per 250 stations.
        const std::string octet = std::to_string(i % 250 + 1);
        s.ifaces[2] =
            Interface{"10.1." + std::to_string(i / 250 % 250) + "." + octet, "5610", "5380"};
        s.ifaces[0] = Interface{"10.2." + std::to_string(i / 250 % 250) + "." + octet, "5610", "0"};
        for (int d = 0; d < 4; ++d) {
            // Drops the first of the five digits, and ports 1 to 3 add their own number:
            // NET-S0251, NET-S02511 and so on. reply_for compares five characters after the dash,
            // so all four lead to the same station.
            s.dps[d].id = "NET-S" + std::string(num).substr(1) + (d ? std::to_string(d) : "");
            s.dps[d].ip = "10.3." + std::to_string(d) + "." + octet;
            s.dps[d].web_port = std::to_string(5381 + d);
            s.dps[d].attrs = {{"Rate", "100"}};
        }
        out.push_back(std::move(s));
    }
    return out;
}

// Empty fields are left out instead of written as empty elements, apart from an interface's
// IPADDRESS and attribute values, which are written as they are.
std::string station_xml(const Station& s, const std::string& long_text) {
    static const char* const kIface[3] = {"SERIAL1", "SERIAL2", "ETHERNET"};
    std::string x = "<STATION>\r\n";
    if (!s.tag.empty()) x += element("TAGID", s.tag);
    if (!s.description.empty()) x += element("DESCRIPTION", s.description);
    if (!s.second_description.empty()) x += element("DESCRIPTION", s.second_description);
    for (const auto& [n, v] : s.attrs)
        x += element(n, v);
    // The element name is 300 characters long, LONG and 296 N's, so both name and text test a
    // reader's limits.
    if (!long_text.empty()) x += element("LONG" + std::string(296, 'N'), long_text);
    x += "<V610>\r\n";
    if (!s.serial.empty()) x += element("SERIALNUMBER", s.serial);
    for (int i = 0; i < 3; ++i) {
        const Interface& f = s.ifaces[i];
        // The base port decides whether an interface exists; an address alone does not bring it
        // into the reply.
        if (f.base_port.empty()) continue;
        x += std::string("<") + kIface[i] + ">\r\n";
        x += element("IPADDRESS", f.ip);
        x += element("BASEPORT", f.base_port);
        if (!f.web_port.empty()) x += element("WEBPORT", f.web_port);
        x += std::string("</") + kIface[i] + ">\r\n";
    }
    for (const auto& [n, v] : s.dl_attrs)
        x += element(n, v);
    x += "</V610>\r\n";
    for (int d = 0; d < 4; ++d) {
        const DataPort& p = s.dps[d];
        // Ports without an id are skipped, but the others keep their number: with only the third
        // filled, the reply has DP3 alone.
        if (p.id.empty()) continue;
        const std::string name = "DP" + std::to_string(d + 1);
        x += "<" + name + ">\r\n";
        x += element("STATIONID", p.id);
        if (!p.ip.empty()) x += element("IPADDRESS", p.ip);
        if (!p.web_port.empty()) x += element("WEBPORT", p.web_port);
        for (const auto& [n, v] : p.attrs)
            x += element(n, v);
        x += "</" + name + ">\r\n";
    }
    x += "</STATION>\r\n";
    return x;
}

Server::Server(std::vector<Station> stations, Options opt)
    : stations_(std::move(stations)), opt_(std::move(opt)) {}

// Joins the thread first; destroying a std::thread that is still joinable would terminate the
// program.
Server::~Server() {
    stop();
}

// With port 0 the system picks a free port, and url() gives the one in use. After a false return
// the descriptors opened so far stay until stop() or the destructor closes them.
bool Server::start(uint16_t port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return false;
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, opt_.bind.c_str(), &a.sin_addr) != 1) return false;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 16) != 0)
        return false;
    // Reads the bound address back, since for port 0 the number is known only now.
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The pipe and port_ must be in place before the thread starts, because run() polls the pipe
    // at once and stop() writes to it.
    if (::pipe2(wake_, O_CLOEXEC) != 0) return false;
    thread_ = std::thread([this] { run(); });
    return true;
}

// May be called again: the thread is no longer joinable and the descriptors are -1. It waits for a
// connection being served to finish, as run() looks at the pipe only between connections.
void Server::stop() {
    if (thread_.joinable()) {
        const char c = 'x';
        (void)!::write(wake_[1], &c, 1);
        thread_.join();
    }
    // Needs no lock, since serve() fills silent_ on the thread that has been joined by now.
    for (int fd : silent_)
        ::close(fd);
    silent_.clear();
    for (int* fd : {&listen_fd_, &wake_[0], &wake_[1]})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

std::string Server::url() const {
    return "http://" + opt_.bind + ":" + std::to_string(port_);
}

std::vector<std::string> Server::requests() const {
    std::lock_guard<std::mutex> l(m_);
    return requests_;
}

// Counts all requests recorded so far, not just new ones, so it returns at once when n are already
// there. It returns false if the time runs out first.
bool Server::wait_requests(size_t n, int timeout_ms) const {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, std::chrono::milliseconds(timeout_ms),
                        [&] { return requests_.size() >= n; });
}

void Server::run() {
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the listening socket, so a stop wins over connections still waiting.
        if (p[1].revents) return;
        if (p[0].revents & POLLIN) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) serve(fd);
        }
    }
}

void Server::serve(int fd) {
    // The request: up to the empty line that ends its header.
    std::string req;
    char buf[2048];
    // Accepts CRLF and bare LF as the end of the header. A client that closes, or sends nothing
    // for five seconds, also ends the loop, and what came so far is handled as the request.
    while (req.find("\r\n\r\n") == std::string::npos && req.find("\n\n") == std::string::npos &&
           req.size() < 65536) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, size_t(n));
    }
    {
        std::lock_guard<std::mutex> l(m_);
        // Recorded before any answer goes out, so a test woken by wait_requests may be ahead of
        // the client receiving its reply.
        requests_.push_back(req);
    }
    cv_.notify_all();
    if (opt_.reset) {
        // Lingering switched on with a time of zero makes close send a reset instead of the normal
        // end of connection.
        linger lg{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        ::close(fd);
        return;
    }
    if (opt_.never_answer) {
        // The descriptor stays open so that the client sees a live connection without data; stop()
        // closes it.
        silent_.push_back(fd);
        return;
    }
    // The same request gets the same reply: the large lists are made once,
    // and kept, not copied, for the next.
    std::shared_ptr<const std::string> kept;
    {
        std::lock_guard<std::mutex> l(m_);
        const auto f = replies_.find(req);
        if (f != replies_.end()) kept = f->second;
    }
    // Built outside the lock, so requests() is not held up by a large list. The key is the full
    // request text, so a different header line makes a separate entry.
    if (!kept) {
        kept = std::make_shared<const std::string>(reply_for(req));
        std::lock_guard<std::mutex> l(m_);
        replies_[req] = kept;
    }
    const std::string& reply = *kept;
    if (opt_.byte_per_write) {
        // Without TCP_NODELAY the system could gather the single bytes into larger segments, and
        // the client would see fewer, bigger reads.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        for (char c : reply)
            if (!send_all(fd, &c, 1)) break;
    } else if (opt_.pause_mid_tag) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        size_t cut = reply.find("<STATIONID");
        // Five characters into the tag, so the first part ends in "<STAT" and the rest follows 100
        // ms later. A reply without that tag, such as a plain 404, is cut in the middle.
        cut = cut == std::string::npos ? reply.size() / 2 : cut + 5;
        send_all(fd, reply.data(), cut);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        send_all(fd, reply.data() + cut, reply.size() - cut);
    } else {
        send_all(fd, reply.data(), reply.size());
    }
    ::close(fd);
}

std::string Server::reply_for(const std::string& req) const {
    const std::string eol = opt_.lf_header ? "\n" : "\r\n";
    // Each header line already brings its own line end, so this starts with the empty line that
    // closes the header. In the LF form two more newlines come before the body, and Content-Length
    // does not count them.
    const std::string header_end = opt_.lf_header ? "\n\n\n" : "\r\n";
    // Request line.
    const size_t line_end = req.find_first_of("\r\n");
    std::istringstream rl(req.substr(0, line_end));
    std::string method, target, version;
    rl >> method >> target >> version;
    const size_t q = target.find('?');
    const std::string path = percent_decode(target.substr(0, q));

    bool authorized = true;
    // An empty user switches the check off.
    if (!opt_.user.empty()) {
        authorized = false;
        std::istringstream lines(req);
        std::string l;
        while (std::getline(lines, l)) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            // The header name and scheme match in either case, but the Base64 part is taken from
            // the unchanged line because its case matters. 21 is the length of "Authorization:
            // Basic ".
            const std::string u = upper(l);
            if (u.rfind("AUTHORIZATION: BASIC ", 0) == 0 &&
                base64_decode(l.substr(21)) == opt_.user + ":" + opt_.password)
                authorized = true;
        }
    }

    std::vector<const Station*> chosen;
    bool found = true;
    if (path == "/overview/list/all") {
        for (const Station& s : stations_)
            chosen.push_back(&s);
    } else if (path.rfind("/config/get/station/", 0) == 0) {
        // The id is compared without regard to case with up to five characters after the first
        // dash of a port's id, or with the whole id when it has no dash. "s0251" finds NET-S0251,
        // and the first station with a match is the only one sent.
        const std::string id = upper(path.substr(20));
        found = false;
        for (const Station& s : stations_) {
            for (const DataPort& d : s.dps) {
                if (d.id.empty()) continue;
                const size_t dash = d.id.find('-');
                const std::string cut =
                    upper(dash == std::string::npos ? d.id : d.id.substr(dash + 1, 5));
                if (cut == id) found = true;
            }
            if (found) {
                chosen.push_back(&s);
                break;
            }
        }
    } else if (path.rfind("/config/get/tagid/", 0) == 0) {
        // Unlike the station id, a tag has to match exactly, case included.
        const std::string tag = path.substr(18);
        found = false;
        for (const Station& s : stations_)
            if (s.tag == tag) {
                chosen.push_back(&s);
                found = true;
                break;
            }
    } else {
        found = false;
    }

    // Built before the status is chosen, because a 401 can carry it too. With no_stations the list
    // is empty, yet a lookup that found its station still answers 200.
    std::string body = "<?xml version=\"1.0\"?>\r\n<STATIONS>\r\n";
    const std::string long_text = opt_.long_texts ? std::string(300, 'x') : std::string();
    if (!opt_.no_stations)
        for (const Station* s : chosen)
            body += station_xml(*s, long_text);
    body += "</STATIONS>\r\n";

    // Comes before the 404, so a client without valid credentials does not learn whether the
    // station exists.
    if (!authorized || opt_.always_401) {
        std::string r = "HTTP/1.0 401 " + opt_.reason_401 + eol +
                        "WWW-Authenticate: Basic realm=\"configserver\"" + eol +
                        "Connection: close" + eol + header_end;
        if (opt_.stations_with_401) r += body;
        return r;
    }
    if (!found) return "HTTP/1.0 404 Not Found" + eol + "Connection: close" + eol + header_end;
    return "HTTP/1.0 200 OK" + eol + "Content-Type: text/xml" + eol +
           "Content-Length: " + std::to_string(body.size()) + eol + "Connection: close" + eol +
           header_end + body;
}

} // namespace csrvsim
