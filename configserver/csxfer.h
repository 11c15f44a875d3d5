// Requests to a configuration server and the parser of its replies: one
// HTTP/1.0 connection a request, the reply parsed as it arrives, the result
// used when the server closes. The connection is a non-blocking socket that
// its owner steps (the window from its event loop, tests directly); every
// time-out reads the replaceable clock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/sockets.h"

namespace csxfer {

struct TInterfaceEntry {
    std::string ip_address; // at most 255 characters
    uint16_t base_port = 0;
    uint16_t web_port = 0;
    uint16_t net_port = 0; // never filled by the parser
    uint16_t dss_port = 0; // never filled by the parser
    bool operator==(const TInterfaceEntry&) const = default;
};

struct TDataPortEntry {
    uint8_t present = 0;    // 1 once a station id was read for it
    std::string station_id; // at most 11 characters
    TInterfaceEntry address;
    bool operator==(const TDataPortEntry&) const = default;
};

enum class TInterface : uint8_t { Serial1 = 0, Serial2 = 1, Ethernet = 2 };

// One station as parsed, and the record handed to a caller.
struct TConfigServerStation {
    int32_t chosen_data_port = 0; // 0 none, 1 to 4; set in the handed-over copy
    uint8_t chosen_interface = 0; // TInterface; set in the handed-over copy
    std::string tag_id;           // at most 25 characters
    std::string serial_number;    // at most 25 characters, upper case
    TInterfaceEntry interfaces[3];
    TDataPortEntry data_ports[4];
    std::string description; // at most 255 characters
    bool operator==(const TConfigServerStation&) const = default;
};

struct TStationAttribute {
    std::string name;
    std::string value;
    bool operator==(const TStationAttribute&) const = default;
};
// In order of arrival, each name once (compared without regard to case).
using TAttributeList = std::vector<TStationAttribute>;

struct TStationNode {
    TConfigServerStation station;
    TAttributeList station_attributes;
    TAttributeList datalogger_attributes;
    TAttributeList data_port_attributes[4];
    bool operator==(const TStationNode&) const = default;
};

// Limits on what a server may send.
constexpr size_t kMaxStations = 10000;
constexpr size_t kMaxAttributes = 64;
constexpr uint64_t kMaxReplyBytes = 16u << 20;
constexpr size_t kMaxTagText = 250;
constexpr int64_t kTransferTimeoutMs = 30000;

// Percent-encodes everything but letters, digits and "-._~".
std::string percent_encode(const std::string& text);

// The request text: the station list for an empty id, else the details of
// one station ("~" and a tag id asks by tag), with the realm when not empty
// and the Basic credentials when not empty. Path and realm are
// percent-encoded, so nothing a server or a user sends can end the line.
std::string build_request(const std::string& station_id, const std::string& realm,
                          const std::string& credentials);

// Host and port of a current-server text: "http://" (any case), a dotted
// IPv4 address or a host name, optionally ":" and a port 1..65535.
struct TServerAddress {
    std::string host;
    uint16_t port = 80;
    bool numeric = false;
};
bool parse_server_address(const std::string& text, TServerAddress& out);

// The streaming reply parser; its state carries over from one call of feed()
// to the next, so any split of the reply parses the same.
class TReplyParser {
  public:
    // A list request makes a node per station; a details request fills `target`.
    void reset(bool details, TStationNode* target);
    // Feeds bytes; false once the reply passed a limit (the rest is ignored).
    bool feed(const char* data, size_t count);

    bool station_seen() const { return station_seen_; }
    bool authorization_refused() const { return auth_refused_; }
    bool too_large() const { return too_large_; }
    uint64_t bytes() const { return bytes_; }
    std::deque<TStationNode>& stations() { return stations_; }
    TStationNode* target() const { return target_; }
    void free_list() { stations_.clear(); }

  private:
    void header_byte(char c);
    void body_byte(char c);
    void end_tag();
    void add_attribute(TAttributeList& list, std::string_view name);
    TStationNode* node() { return details_ ? target_ : current_; }

    bool details_ = false;
    TStationNode* target_ = nullptr;
    TStationNode* current_ = nullptr;
    std::deque<TStationNode> stations_;
    int state_ = 0;
    bool in_tag_ = false;
    std::string tag_, text_, header_line_, upper_tag_;
    bool status_line_seen_ = false;
    int line_ends_ = 0;
    int interface_ = 0;
    int data_port_ = 1;
    bool station_seen_ = false, auth_refused_ = false, too_large_ = false;
    uint64_t bytes_ = 0;
};

// What a transfer tells its window.
struct TTransferEvents {
    std::function<void(const std::string&)> status;  // the status label
    std::function<void()> list_done;                 // a list reply ended with stations
    std::function<void(TStationNode&)> details_done; // a details reply ended with a station
    std::function<void()> list_freed;                // after an error or an abort
};

// A host-name lookup: the IPv4 address in network order; false when the
// name cannot be resolved. It runs on a thread of its own.
using THostResolver = std::function<bool(const std::string& host, uint32_t& address)>;
bool system_resolve(const std::string& host, uint32_t& address);

// The status texts of a socket error number (Windows numbering).
std::string socket_error_text(int code);
// errno of a failed connection or read as the Windows number.
int windows_error(int err);

class TTransfer {
  public:
    explicit TTransfer(platform::Clock& clock = platform::clock());
    ~TTransfer();

    TTransferEvents events;
    // How host names are looked up (tests replace it).
    THostResolver resolve = system_resolve;

    // Starts a request to the server of `server_text` (the current-server
    // text) with `credentials`; an empty id asks for the station list. For a
    // details request `target` receives the values. False after a refusal
    // ("No ConfigServer specified").
    bool start(const std::string& server_text, const std::string& credentials,
               const std::string& station_id, const std::string& realm,
               TStationNode* target = nullptr);
    // Waits up to `wait_ms` for the socket (or the host-name lookup) and
    // handles what happened: the name resolved, the connection coming up,
    // bytes arriving, the close, an error or the time-out, which counts
    // from the start, so that it also ends a lookup that does not return.
    void step(int wait_ms);
    void abort();

    bool busy() const { return sock_.valid() || lookup_ != nullptr; }
    bool resolving() const { return lookup_ != nullptr; }
    // The descriptor to watch for reading: the socket, or while the name is
    // looked up the descriptor that becomes readable when the lookup ends.
    int fd() const;
    bool wants_write() const { return sock_.valid() && (connecting_ || sent_ < request_.size()); }
    bool details_mode() const { return details_; }
    bool credentials_sent() const { return credentials_sent_; }
    TReplyParser& parser() { return parser_; }
    std::deque<TStationNode>& stations() { return parser_.stations(); }
    void free_station_list() { parser_.free_list(); }

  private:
    struct TLookup;
    void show(const std::string& text);
    void connect_to(uint32_t address, uint16_t port);
    void lookup_ended();
    void connected();
    void read_some();
    void disconnected();
    void socket_error(int code);
    void progress_display();

    platform::Clock& clock_;
    platform::Fd sock_;
    std::shared_ptr<TLookup> lookup_; // shared with the lookup's thread
    uint16_t port_ = 0;
    TReplyParser parser_;
    std::string request_;
    size_t sent_ = 0;
    bool connecting_ = false;
    bool details_ = false;
    bool credentials_sent_ = false;
    bool first_read_ = true;
    int64_t last_progress_ms_ = 0;
    int64_t start_ms_ = 0, last_display_ms_ = 0;
};

} // namespace csxfer
