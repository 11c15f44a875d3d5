// A test-only data client of the simulated datalogger, written from the wire
// layouts: registers on a data port's control port, reads the combination
// reply and the token image, opens the data port, keeps a 128-packet receive
// window with acknowledgements by count and time-out, walks the blockettes,
// joins segments and decodes every second's Steim 2 words with libmseed.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/v610sim/tests/simclient.h"

namespace simtest {

// The client's two channels to one data port.
class DataTransport {
  public:
    virtual ~DataTransport() = default;
    virtual void send_ctl(const Bytes& pkt) = 0;
    virtual void send_data(const Bytes& pkt) = 0;
    // Everything waiting: (from the data port?, raw packet).
    virtual std::vector<std::pair<bool, Bytes>> take(int timeout_ms) = 0;
};

std::unique_ptr<DataTransport> udp_transport(const std::string& addr, uint16_t base, int d);
std::unique_ptr<DataTransport> tunnel_transport(const std::string& addr, uint16_t base, int d);
std::unique_ptr<DataTransport> pty_transport(const std::string& path, uint16_t base, int d);

// Steim 2 words of one second, decoded with libmseed: the words go into
// 64-byte frames after X0 (previous + the first difference) and Xn, and any
// warning or error of the library is a failure (returned as text).
std::string decode_with_libmseed(int32_t previous, const std::vector<uint16_t>& map,
                                 const std::vector<uint32_t>& words, int nsamples, int32_t last,
                                 std::vector<int32_t>& out);

// Decodes the printable form (two key characters, four characters per three bytes).
Bytes from_printable(const Bytes& text);

struct DecodedSecond {
    uint32_t record;
    std::vector<int32_t> samples;
    int segments = 0; // 0 for a 0xE8 blockette
    size_t joined = 0;
};

class DataClient {
  public:
    DataClient(std::unique_ptr<DataTransport> t, int d, uint64_t serial, uint64_t code)
        : t_(std::move(t)), d_(d), serial_(serial), code_(code) {}

    std::optional<Pkt> ask(uint8_t code, const Bytes& body = {});
    // Registration, 52, 40, 31, token read; false with a reason in errors.
    bool setup();
    void open();
    // One 0.1-s tick: take what arrived, process in order, acknowledge.
    void tick();

    // Checks every decoded second against the simulator's truth.
    void compare(const std::vector<v610sim::TruthSecond>& truth, uint32_t up_to_record);

    std::vector<std::string> errors;
    std::map<std::pair<int, int>, std::map<uint32_t, DecodedSecond>>
        decoded; // (channel 0..5, fbit)
    Bytes combination, logical_port, tokens;
    int rates[8] = {};
    uint16_t ack_cnt = 8, ack_to = 10;
    uint16_t next_expected = 0;
    uint32_t packets = 0, out_of_window = 0, records = 0, fills = 0;
    size_t max_length = 0;
    std::set<std::string> forms; // Steim 2 forms seen ("c1", "c2h1", ...)
    uint32_t last_record = 0;
    bool printable = false;

  private:
    void take_packet(const Bytes& raw);
    void process(const Bytes& pkt);
    void decode_second(int ch, int fb, uint32_t record, int32_t prev,
                       const std::vector<uint16_t>& map, const std::vector<uint32_t>& words,
                       int segments, size_t joined);
    void send_ack();

    std::unique_ptr<DataTransport> t_;
    int d_;
    uint64_t serial_, code_;
    uint16_t seq_ = 1;
    std::map<uint16_t, Bytes> slots_;
    uint16_t ack_count_ = 0;
    int ack_timer_ = 0;
    int64_t last_second_ = -1;
    struct Segments {
        std::map<int, Bytes> parts;
        int expected = -1;
    };
    std::map<std::tuple<int, int, uint32_t>, Segments> segs_;
};

} // namespace simtest
