/*
 * Fetches the station list, or the details of one station, over HTTP and parses the reply while it
 * arrives. TTransfer::start opens the connection, looking up a host name on a separate thread
 * first; after that the owner waits on fd() and calls step(), which moves through lookup, connect,
 * send and receive. The received bytes go to TReplyParser, which fills the station nodes. The
 * server closing the connection ends the reply, and disconnected() then settles the outcome;
 * socket errors and aborts drop the list and raise list_freed.
 */
#include "configserver/csxfer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "common/textutil.h"
#include "platform/msgbox.h"

namespace csxfer {

namespace {

using textutil::upper;

bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A decimal port text; anything else (a sign, letters, a value past 65535) is 0.
uint16_t port_value(const std::string& text) {
    size_t b = text.find_first_not_of(' ');
    size_t e = text.find_last_not_of(' ');
    if (b == std::string::npos) return 0;
    uint32_t v = 0;
    for (size_t i = b; i <= e; ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        v = v * 10 + uint32_t(text[i] - '0');
        // Tested after each digit, so v is at most 655359 before the test and cannot overflow,
        // however long the text is.
        if (v > 65535) return 0;
    }
    return uint16_t(v);
}

// A dotted IPv4 address of four decimal parts 0..255.
bool dotted_ipv4(const std::string& s) {
    int parts = 0, digits = 0, value = 0;
    for (char c : s) {
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            if (++digits > 3 || value > 255) return false;
        } else if (c == '.') {
            if (digits == 0) return false;
            ++parts;
            digits = value = 0;
        } else {
            return false;
        }
    }
    // The last part has no dot after it, so three dots and an open part make four: "1.2.3." ends
    // without digits and fails, "1.2.3.4.5" has four dots and fails.
    return digits > 0 && parts == 3;
}

bool host_name(const std::string& s) {
    if (s.empty() || s.size() > 253) return false;
    bool letter = false;
    for (char c : s) {
        if (!is_alnum(c) && c != '.' && c != '-') return false;
        letter = letter || ((c < '0' || c > '9') && c != '.');
    }
    // Digits and dots alone must be a dotted address.
    return letter && s.front() != '-' && s.front() != '.';
}

} // namespace

// Works byte by byte, unsigned so that the shift gives 0 to 15: a space (0x20) becomes "%20". Line
// ends are encoded as well, so an id or realm cannot split the request line.
std::string percent_encode(const std::string& text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_alnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// An empty station id asks for the list, and the realm is then ignored. A leading "~" selects the
// query by tag and is not sent; at most 20 characters of the tag follow, counted before encoding.
// The request is HTTP/1.0 without keep-alive, so the close of the connection can mark the end of
// the reply.
std::string build_request(const std::string& station_id, const std::string& realm,
                          const std::string& credentials) {
    std::string r;
    if (station_id.empty()) {
        r = "GET /overview/list/all HTTP/1.0\r\n";
    } else {
        if (station_id[0] == '~')
            r = "GET /config/get/tagid/" + percent_encode(station_id.substr(1, 20));
        else
            r = "GET /config/get/station/" + percent_encode(station_id);
        if (!realm.empty()) r += "?realm=" + percent_encode(realm);
        r += " HTTP/1.0\r\n";
    }
    if (!credentials.empty()) r += "Authorization: Basic " + credentials + "\r\n";
    r += "\r\n";
    return r;
}

bool parse_server_address(const std::string& text, TServerAddress& out) {
    if (text.size() <= 9 || upper(text.substr(0, 7)) != "HTTP://") return false;
    const std::string rest = text.substr(7);
    const size_t colon = rest.find(':');
    std::string host = rest.substr(0, colon);
    uint16_t port = 80;
    if (colon != std::string::npos) {
        const std::string p = rest.substr(colon + 1);
        if (p.empty() || p.size() > 5) return false;
        // port_value would forgive spaces, so the digits are checked here first; what remains for
        // it to refuse is 0 and values above 65535.
        for (char c : p)
            if (c < '0' || c > '9') return false;
        port = port_value(p);
        if (port == 0) return false;
    }
    out.numeric = dotted_ipv4(host);
    // A slash is not a host character, so an address with a path, or just a trailing slash, is
    // refused.
    if (!out.numeric && !host_name(host)) return false;
    out.host = host;
    out.port = port;
    return true;
}

// ---- The reply parser.

void TReplyParser::reset(bool details, TStationNode* target) {
    // Only a list request clears stations_; a details request leaves it, so a target that is one
    // of its nodes stays valid. The target is kept as a plain pointer and must live until the
    // transfer ends.
    details_ = details;
    target_ = target;
    current_ = nullptr;
    if (!details) stations_.clear();
    // State 0 is the header, 1 the body outside a station, 2 inside a station, 4 inside V610 and 5
    // inside a data port.
    state_ = 0;
    in_tag_ = false;
    tag_.clear();
    text_.clear();
    header_line_.clear();
    status_line_seen_ = false;
    line_ends_ = 0;
    interface_ = 0;
    data_port_ = 1;
    station_seen_ = auth_refused_ = too_large_ = false;
    bytes_ = 0;
}

// Can be fed pieces cut anywhere: an unfinished tag or text stays in tag_ or text_ and goes on
// with the next call. The limit counts header and body together, and once it is passed each later
// call fails until reset().
bool TReplyParser::feed(const char* data, size_t count) {
    if (too_large_) return false;
    bytes_ += count;
    if (bytes_ > kMaxReplyBytes) {
        too_large_ = true;
        return false;
    }
    size_t i = 0;
    for (; i < count && state_ == 0; ++i)
        header_byte(data[i]);
    // The body in runs: the bytes between two marks go to the tag name or the
    // text at once.
    while (i < count && !too_large_) {
        size_t j = i;
        while (j < count && data[j] != '<' && data[j] != '>' && data[j] != '\r' && data[j] != '\n')
            ++j;
        if (j > i) {
            std::string& to = in_tag_ ? tag_ : text_;
            if (to.size() < kMaxTagText)
                to.append(data + i, std::min(j - i, kMaxTagText - to.size()));
        }
        if (j < count) body_byte(data[j]);
        i = j + 1;
    }
    return !too_large_;
}

// Counts line ends in a row: CR LF CR LF makes four, and the fourth, a LF, opens the body. Any
// other byte sets the count back to 0.
void TReplyParser::header_byte(char c) {
    if (c == '\r' || c == '\n') {
        if (++line_ends_ > 3 && c == '\n') {
            state_ = 1;
            return;
        }
        if (!header_line_.empty()) {
            const std::string line = upper(header_line_);
            if (line.find("401 UNAUTHORIZED") != std::string::npos) auth_refused_ = true;
            // The status line's code counts too, whatever its reason text says.
            if (!status_line_seen_ && line.rfind("HTTP/", 0) == 0) {
                // For "HTTP/1.1 401 Denied" the space is at 8, the code at 9 to 11 and the next
                // space at 12; testing that place keeps a longer number from matching.
                const size_t sp = line.find(' ');
                if (sp != std::string::npos && line.compare(sp + 1, 3, "401") == 0 &&
                    (line.size() == sp + 4 || line[sp + 4] == ' '))
                    auth_refused_ = true;
            }
            status_line_seen_ = true;
        }
        header_line_.clear();
        return;
    }
    line_ends_ = 0;
    if (header_line_.size() < kMaxTagText) header_line_ += c;
}

// Line ends are dropped, so a value broken over two lines is joined. The text survives the opening
// bracket of a tag and is cleared only after end_tag() has run: with TAGID around A1, the opening
// tag clears the text, A1 is gathered, and the closing tag finds it there.
void TReplyParser::body_byte(char c) {
    if (c == '\r' || c == '\n') return;
    if (c == '<') {
        tag_.clear();
        in_tag_ = true;
    } else if (c == '>') {
        in_tag_ = false;
        end_tag();
        text_.clear();
    } else if (in_tag_) {
        if (tag_.size() < kMaxTagText) tag_ += c;
    } else {
        if (text_.size() < kMaxTagText) text_ += c;
    }
}

// The first value of a name wins, compared without regard to case; later ones are ignored. A new
// name beyond kMaxAttributes sets too_large_, and feed() then fails for the whole reply.
void TReplyParser::add_attribute(TAttributeList& list, std::string_view name) {
    for (const TStationAttribute& a : list)
        if (same_text(a.name, name)) return;
    if (list.size() >= kMaxAttributes) {
        too_large_ = true;
        return;
    }
    list.push_back(TStationAttribute{std::string(name), text_});
}

namespace {

// The tags the parser knows, by their upper-case names.
enum class TTag {
    other,
    station,
    station_end,
    v610,
    v610_end,
    ethernet,
    serial1,
    serial2,
    tag_id_end,
    serial_number_end,
    station_id_end,
    ip_address_end,
    base_port_end,
    web_port_end,
    value_start, // the opening tags of the values above, and the interfaces' ends
};

TTag known_tag(std::string_view t) {
    static const std::unordered_map<std::string_view, TTag> kTags = {
        {"STATION", TTag::station},
        {"/STATION", TTag::station_end},
        {"V610", TTag::v610},
        {"/V610", TTag::v610_end},
        {"ETHERNET", TTag::ethernet},
        {"SERIAL1", TTag::serial1},
        {"SERIAL2", TTag::serial2},
        {"/TAGID", TTag::tag_id_end},
        {"/SERIALNUMBER", TTag::serial_number_end},
        {"/STATIONID", TTag::station_id_end},
        {"/IPADDRESS", TTag::ip_address_end},
        {"/BASEPORT", TTag::base_port_end},
        {"/WEBPORT", TTag::web_port_end},
        {"TAGID", TTag::value_start},
        {"/ETHERNET", TTag::value_start},
        {"/SERIAL1", TTag::value_start},
        {"/SERIAL2", TTag::value_start},
        {"SERIALNUMBER", TTag::value_start},
        {"STATIONID", TTag::value_start},
        {"IPADDRESS", TTag::value_start},
        {"BASEPORT", TTag::value_start},
        {"WEBPORT", TTag::value_start},
    };
    const auto f = kTags.find(t);
    return f == kTags.end() ? TTag::other : f->second;
}

} // namespace

// Opening tags steer the state, and values are taken at the closing tag, when text_ holds what
// stood before it. upper_tag_ is for comparing; tag_ keeps the server's spelling for attribute
// names.
void TReplyParser::end_tag() {
    upper_tag_.assign(tag_);
    for (char& c : upper_tag_)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    const std::string& t = upper_tag_;
    const TTag kind = known_tag(t);
    if (kind == TTag::station) {
        state_ = 2;
        station_seen_ = true;
        if (!details_) {
            if (stations_.size() >= kMaxStations) {
                too_large_ = true;
                return;
            }
            stations_.emplace_back();
            current_ = &stations_.back();
        }
        return;
    }
    if (kind == TTag::station_end) {
        state_ = 1;
        return;
    }
    TStationNode* n = node();
    auto text = [&](size_t max) { return std::string_view(text_).substr(0, max); };
    switch (kind) {
    case TTag::v610:
        state_ = 4;
        return;
    case TTag::v610_end:
        state_ = 2;
        return;
    case TTag::ethernet:
        interface_ = 2;
        return;
    case TTag::serial1:
        interface_ = 0;
        return;
    case TTag::serial2:
        interface_ = 1;
        return;
    default:
        break;
    }
    // The digit test keeps data_port_ within 1 to 4, as data_port_ - 1 is used as an index below.
    if (t.size() == 3 && t.compare(0, 2, "DP") == 0 && t[2] >= '1' && t[2] <= '4') {
        data_port_ = t[2] - '0';
        state_ = 5;
        return;
    }
    if (t.size() == 4 && t.compare(0, 3, "/DP") == 0 && t[3] >= '0' && t[3] <= '9') {
        state_ = 2;
        return;
    }
    if (!n) return;
    switch (kind) {
    case TTag::tag_id_end:
        n->station.tag_id.assign(text(25));
        return;
    case TTag::serial_number_end:
        n->station.serial_number = upper(std::string(text(25)));
        return;
    case TTag::station_id_end: {
        TDataPortEntry& dp = n->station.data_ports[data_port_ - 1];
        dp.present = 1;
        dp.station_id.assign(text(11));
        return;
    }
    case TTag::ip_address_end:
    case TTag::base_port_end:
    case TTag::web_port_end: {
        // The same tag names occur in interfaces and data ports: inside a data port (state 5) the
        // value is the port's own, elsewhere it belongs to the interface opened last.
        TInterfaceEntry& e = state_ == 5 ? n->station.data_ports[data_port_ - 1].address
                                         : n->station.interfaces[interface_];
        if (kind == TTag::ip_address_end)
            e.ip_address.assign(text(255));
        else if (kind == TTag::base_port_end)
            e.base_port = port_value(text_);
        else
            e.web_port = port_value(text_);
        return;
    }
    // Without this case, the end of an interface such as /ETHERNET would be stored as an attribute
    // below.
    case TTag::value_start:
        return;
    default:
        break;
    }
    // A closing tag not handled above becomes an attribute of the part it stands in, under its
    // name without the slash. In state 1, outside a station, it is dropped.
    if (t.size() >= 2 && t[0] == '/') {
        const std::string_view name = std::string_view(tag_).substr(1);
        if (state_ == 2) {
            const size_t before = n->station_attributes.size();
            add_attribute(n->station_attributes, name);
            if (t == "/DESCRIPTION" && n->station_attributes.size() > before &&
                n->station.description.empty())
                n->station.description.assign(text(255));
        } else if (state_ == 4) {
            add_attribute(n->datalogger_attributes, name);
        } else if (state_ == 5) {
            add_attribute(n->data_port_attributes[data_port_ - 1], name);
        }
    }
}

// ---- The transfer.

std::string socket_error_text(int code) {
    switch (code) {
    case 10054:
        return "Connection Reset";
    case 10060:
        return "Connection Timed Out";
    case 10061:
        return "Connection Refused";
    default:
        return "Socket Error " + std::to_string(code);
    }
}

int windows_error(int err) {
    switch (err) {
    case ECONNRESET:
        return 10054;
    case ETIMEDOUT:
        return 10060;
    case ECONNREFUSED:
        return 10061;
    default:
        return err;
    }
}

TTransfer::TTransfer(platform::Clock& clock) : clock_(clock) {}
TTransfer::~TTransfer() = default;

void TTransfer::show(const std::string& text) {
    if (events.status) events.status(text);
}

// Shared by the transfer and the lookup thread, and alive until both have let go of it. The lock
// guards the result; the pipe is set up before the thread starts.
struct TTransfer::TLookup {
    std::mutex lock;
    bool done = false;
    bool ok = false;
    uint32_t address = 0;
    platform::Fd wake_read, wake_write;
};

// Returns false only for an unusable server address; later failures, even immediate ones, are
// reported by socket_error() and still return true. A transfer under way is dropped first.
bool TTransfer::start(const std::string& server_text, const std::string& credentials,
                      const std::string& station_id, const std::string& realm,
                      TStationNode* target) {
    sock_.reset();
    lookup_.reset();
    details_ = !station_id.empty();
    request_ = build_request(station_id, realm, credentials);
    credentials_sent_ = !credentials.empty();
    sent_ = 0;
    show("Waiting for Connection");
    parser_.reset(details_, target);
    first_read_ = true;
    connecting_ = false;
    TServerAddress a;
    if (!parse_server_address(server_text, a)) {
        platform::message_box("No ConfigServer specified", platform::MsgKind::error);
        return false;
    }
    last_progress_ms_ = clock_.monotonic_ms();
    if (a.numeric) {
        in_addr in{};
        ::inet_pton(AF_INET, a.host.c_str(), &in);
        connect_to(in.s_addr, a.port);
        return true;
    }
    port_ = a.port;
    auto lookup = std::make_shared<TLookup>();
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) {
        socket_error(windows_error(errno));
        return true;
    }
    lookup->wake_read.reset(p[0]);
    lookup->wake_write.reset(p[1]);
    lookup_ = lookup;
    try {
        // Detached: a lookup that hangs must not hold up an abort or the
        // window's close; its result is dropped when nobody waits for it.
        std::thread([lookup, host = a.host, resolve = resolve] {
            uint32_t address = 0;
            const bool ok = resolve && resolve(host, address);
            {
                std::lock_guard<std::mutex> g(lookup->lock);
                lookup->done = true;
                lookup->ok = ok;
                lookup->address = address;
            }
            // Written after done is set and the lock is free, so the step() it wakes finds the
            // result.
            const char c = 1;
            [[maybe_unused]] const ssize_t w = ::write(lookup->wake_write.get(), &c, 1);
        }).detach();
    } catch (const std::system_error&) {
        lookup_.reset();
        socket_error(10055); // no thread for the lookup: no buffer space, as Windows says
    }
    return true;
}

// Blocks until the system resolver answers, so it belongs on the lookup thread. Takes the first
// IPv4 address, in network byte order like the one start() gets from inet_pton.
bool system_resolve(const std::string& host, uint32_t& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    address = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(res);
    return true;
}

// Changes from the pipe to the socket once the lookup is over, so ask again after each step.
int TTransfer::fd() const {
    return lookup_ ? lookup_->wake_read.get() : sock_.get();
}

void TTransfer::lookup_ended() {
    bool done, ok;
    uint32_t address;
    {
        // The result is copied in its own scope: the reset below may destroy the lookup, and its
        // mutex must be unlocked by then.
        std::lock_guard<std::mutex> g(lookup_->lock);
        done = lookup_->done;
        ok = lookup_->ok;
        address = lookup_->address;
    }
    if (!done) return;
    lookup_.reset();
    if (!ok) {
        // The number the Windows programs showed for an unknown host.
        socket_error(11001);
        return;
    }
    connect_to(address, port_);
}

void TTransfer::connect_to(uint32_t address, uint16_t port) {
    platform::SockAddr peer;
    peer.port = port;
    peer.addr = address;
    bool in_progress = false;
    // Cleared so that an old error is not reported; a failure that sets none counts as refused.
    errno = 0;
    sock_ = platform::tcp_connect(peer, in_progress);
    if (!sock_.valid()) {
        socket_error(windows_error(errno ? errno : ECONNREFUSED));
        return;
    }
    if (in_progress)
        connecting_ = true;
    else
        connected();
}

void TTransfer::connected() {
    connecting_ = false;
    last_progress_ms_ = clock_.monotonic_ms();
    show("Connected");
}

void TTransfer::step(int wait_ms) {
    if (!busy()) return;
    if (lookup_) {
        pollfd w{};
        w.fd = lookup_->wake_read.get();
        w.events = POLLIN;
        ::poll(&w, 1, wait_ms);
        lookup_ended();
        // The wait has been spent on the lookup, so the socket poll below returns at once.
        wait_ms = 0;
    }
    if (!sock_.valid()) {
        if (busy() && clock_.monotonic_ms() - last_progress_ms_ >= kTransferTimeoutMs)
            socket_error(10060);
        return;
    }
    pollfd p{};
    p.fd = sock_.get();
    p.events = POLLIN;
    // A connected socket is writable most of the time, so asking for POLLOUT after the request is
    // out would end the waits at once.
    if (connecting_ || sent_ < request_.size()) p.events |= POLLOUT;
    const int n = ::poll(&p, 1, wait_ms);
    if (n > 0) {
        if (connecting_) {
            const int r = platform::tcp_connect_result(sock_);
            if (r > 0) {
                socket_error(windows_error(r));
                return;
            }
            if (r == 0) connected();
        }
        if (!connecting_ && sent_ < request_.size()) {
            // May send only part; sent_ marks where the next step goes on. MSG_NOSIGNAL turns a
            // closed peer into an error code instead of a SIGPIPE.
            const ssize_t w =
                ::send(sock_.get(), request_.data() + sent_, request_.size() - sent_, MSG_NOSIGNAL);
            if (w > 0) {
                sent_ += size_t(w);
                last_progress_ms_ = clock_.monotonic_ms();
            } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                socket_error(windows_error(errno));
                return;
            }
        }
        // A hang-up or error is read as well, because recv() then tells a normal end from a
        // failure.
        if (!connecting_ && (p.revents & (POLLIN | POLLHUP | POLLERR))) read_some();
    }
    // Measured from the last progress, not from the start, so a slow but steady reply does not
    // time out.
    if (busy() && clock_.monotonic_ms() - last_progress_ms_ >= kTransferTimeoutMs)
        socket_error(10060);
}

void TTransfer::progress_display() {
    const int64_t now = clock_.monotonic_ms();
    if (first_read_) {
        first_read_ = false;
        start_ms_ = last_display_ms_ = now;
        return;
    }
    // At most two updates a second. 250000 bytes in 2000 ms show as "250.0 KB Received, 125 KBps",
    // a KB being 1000 bytes.
    if (now - last_display_ms_ < 500) return;
    last_display_ms_ = now;
    const double kb = double(parser_.bytes()) / 1000.0;
    const double secs = double(now - start_ms_) / 1000.0;
    const long rate = secs > 0 ? std::lround(double(parser_.bytes()) / secs / 1000.0) : 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%3.1f", kb);
    show(std::string(buf) + " KB Received, " + std::to_string(rate) + " KBps");
}

void TTransfer::read_some() {
    char buf[1500];
    // At most 101 reads of 1500 bytes a step, about 150 KB, so a fast server cannot keep the
    // caller here; the rest waits in the socket.
    for (int round = 0; round < 101 && busy(); ++round) {
        const ssize_t n = ::recv(sock_.get(), buf, sizeof buf, 0);
        if (n == 0) {
            disconnected();
            return;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
            socket_error(windows_error(errno));
            return;
        }
        last_progress_ms_ = clock_.monotonic_ms();
        if (!parser_.feed(buf, size_t(n))) {
            sock_.reset();
            parser_.free_list();
            show("Reply too large");
            if (events.list_freed) events.list_freed();
            return;
        }
        progress_display();
    }
}

// One STATION tag is enough for "Done"; a refusal counts only when no station came. The socket is
// given up before the events run, and nothing is touched after them.
void TTransfer::disconnected() {
    sock_.reset();
    if (parser_.station_seen()) {
        show("Done");
        if (details_) {
            if (events.details_done && parser_.target()) events.details_done(*parser_.target());
        } else if (events.list_done) {
            events.list_done();
        }
        return;
    }
    if (parser_.authorization_refused()) {
        show("Authentication Error");
        platform::message_box(credentials_sent_ ? "Invalid ConfigServer Username or Password"
                                                : "ConfigServer Requires Username and Password",
                              platform::MsgKind::error);
        return;
    }
    show("No Stations");
}

// list_freed comes last, after the parser has dropped its list, so a listener must let go of node
// pointers without using them.
void TTransfer::socket_error(int code) {
    sock_.reset();
    lookup_.reset();
    connecting_ = false;
    parser_.free_list();
    show(socket_error_text(code));
    if (events.list_freed) events.list_freed();
}

// A lookup thread still running is not stopped: it writes to the shared TLookup it holds, which
// the transfer no longer reads.
void TTransfer::abort() {
    sock_.reset();
    lookup_.reset();
    connecting_ = false;
    parser_.free_list();
    show("Aborted");
    if (events.list_freed) events.list_freed();
}

} // namespace csxfer
