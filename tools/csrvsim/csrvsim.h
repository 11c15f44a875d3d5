// A configuration server on the loopback address for the tests: it answers
// the three GETs of the client over HTTP/1.0 (the station list, a station by
// its data-port id, a station by its tag), closes after each reply, checks
// Basic authorization when a user is set, and records every request. Knobs
// make it misbehave the ways a real server or network can.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace csrvsim {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Interface {
    std::string ip;
    std::string base_port; // texts, so a fixture can hold a bad one
    std::string web_port;
};

struct DataPort {
    std::string id; // network "-" station
    std::string ip;
    std::string web_port;
    Pairs attrs;
};

struct Station {
    std::string tag;
    std::string serial;
    std::string description;
    std::string second_description; // sent as a second DESCRIPTION when set
    Pairs attrs;                    // the station's other elements
    Pairs dl_attrs;                 // elements of the datalogger
    Interface ifaces[3];            // Serial1, Serial2, Ethernet; sent when base_port is set
    DataPort dps[4];
};

// The fixture file: blocks "station" ... "end" of lines "key=value":
// tag, serial, description, description2, attr=name:value, dlattr=name:value,
// iface=<Serial1|Serial2|Ethernet> <ip> <base> <web>, dp=<n> <id> <ip> <web>,
// dpattr=<n> name:value. Lines starting with "#" are comments.
std::vector<Station> load_fixture(const std::string& path);
// N made-up stations (tags T00000..., DP1 ids NET-Snnnn).
std::vector<Station> make_stations(size_t n);

// One station's XML element and a whole reply body.
std::string station_xml(const Station& s, const std::string& long_text = {});

struct Options {
    std::string user, password; // Basic authorization checked when user is not empty
    std::string bind = "127.0.0.1";
    bool always_401 = false;        // refuse every request
    bool stations_with_401 = false; // a refusal still carries the stations
    std::string reason_401 = "Unauthorized";
    bool no_stations = false;    // a 200 reply without stations
    bool byte_per_write = false; // one byte a write
    bool pause_mid_tag = false;  // the reply in two writes, split inside a tag
    bool lf_header = false;      // header lines end in LF, four LF end the header
    bool reset = false;          // RST instead of a reply
    bool never_answer = false;   // read the request, then stay silent
    bool long_texts = false;     // texts and a tag name over 250 characters
};

class Server {
  public:
    Server(std::vector<Station> stations, Options opt);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on the bind address at `port` (0: a free one); false on failure.
    bool start(uint16_t port = 0);
    void stop();
    uint16_t port() const { return port_; }
    std::string url() const;

    // Every request's text as it arrived (request line and header).
    std::vector<std::string> requests() const;
    // Waits until at least n requests were recorded; false after `timeout_ms`.
    bool wait_requests(size_t n, int timeout_ms) const;
    // The reply the server sends for a request text (for comparison tests).
    std::string reply_for(const std::string& request) const;

  private:
    void run();
    void serve(int fd);

    std::vector<Station> stations_;
    Options opt_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
    std::vector<int> silent_; // connections kept open without an answer
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<std::string> requests_;
    std::map<std::string, std::shared_ptr<const std::string>> replies_;
};

} // namespace csrvsim
