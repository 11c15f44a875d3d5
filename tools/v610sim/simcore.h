// Internal state of the simulated datalogger, owned by its event-loop thread.
// simulator.cpp holds the transports and the public calls, commands.cpp the
// answers to the datalogger's commands.
#pragma once

#include <array>
#include <bitset>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/v610sim/eventloop.h"
#include "tools/v610sim/faults.h"
#include "tools/v610sim/persona.h"
#include "tools/v610sim/simpacket.h"
#include "tools/v610sim/slipip.h"
#include "tools/v610sim/tokens.h"
#include "tools/v610sim/v610sim.h"

namespace v610sim {

enum class Transport { Udp, Tcp, Slip };

// Where a request came from and how its reply goes back.
struct Peer {
    Transport tr = Transport::Udp;
    uint32_t ip = 0;
    uint16_t port = 0;
    int endpoint = 0;        // 0..9: offset from the base port
    uint16_t local_port = 0; // the port the request arrived on
    int udp_fd = -1;         // UDP: socket that replies go out of
    uint64_t conn = 0;       // TCP: tunnel connection
    uint16_t listener = 0;   // TCP: listener port (the client's identity)
    uint16_t channel = 0;    // TCP: frame channel

    // A TCP tunnel is a relay: every connection through one listener is the same client.
    std::string identity() const;
    std::string text() const; // "udp 127.0.0.1:40000"
    size_t max_data() const { return tr == Transport::Slip ? 535 : kMaxData; }
};

struct Registration {
    bool active = false;
    Peer peer;
    Nanos last_activity{0};
    uint32_t flags = 0;         // pending status flag bits 28..30
    std::deque<Bytes> messages; // pending user messages (bit 31)
};

struct Challenge {
    std::string identity;
    uint8_t challenge[8];
    uint8_t server[8];
};

struct Endpoint {
    int fd = -1;
    uint16_t port = 0;
    uint16_t seq = 0;
    bool down = false;
    Registration reg;
    std::vector<Challenge> pending;
    uint16_t reg_counter = 0;
};

struct TunnelConn {
    int fd = -1;
    uint16_t listener = 0;
    uint32_t ip = 0;
    uint16_t port = 0;
    Bytes rx, tx;
};

struct Reply {
    bool send = false;
    uint8_t code = 0;
    Bytes body;
    std::string outcome; // overrides the log's outcome (e.g. "err=3")
    bool reboot_after = false;
    // An answer that waits: made and sent after `later_delay`.
    std::function<Reply()> later;
    Nanos later_delay{0};
};

constexpr int kEndpoints = 10;
constexpr int kStorageEndpoint = 10; // 127.0.0.1:2066, the hand-over role

// One data packet in a data port's packet buffer.
struct DataPacket {
    uint16_t seq = 0;
    uint32_t record = 0;
    Bytes pkt;
    bool sent = false;
    Nanos next_resend{0};
    Nanos interval{0};
};

struct DataPort {
    bool has_dest = false;
    Peer dest;                  // where data packets go (latest Open or acknowledgement)
    std::deque<DataPacket> buf; // unreleased packets in sequence order
    uint16_t next_seq = 1;
    uint16_t top_sent = 0; // the newest sequence sent: the end of the outstanding range
    uint32_t fill_n = 0;
    Bytes tokens;
    std::map<std::pair<int, int>, int32_t> last_sample; // (channel, frequency bit)
    uint64_t resend_timer = 0;
    Nanos resend_at{0};
    uint16_t status_flags = 0;
    DataPortCounters count;
    size_t bytes = 0;
    std::set<DataInjection> inject;
    int32_t time_shift = 0;      // added to the clock's time offset (time jumps)
    Bytes calibration_blockette; // for the next record (0xF8 or 0xF9)
    int gps_event = -1;          // for the next record
    uint32_t n_skip = 0;         // added to N (record gaps)
};

struct Simulator::Impl {
    explicit Impl(SimConfig c);
    ~Impl();

    SimConfig cfg;
    std::shared_ptr<Clock> clock;
    std::unique_ptr<EventLoop> loop;
    Persona persona;
    bool started = false;
    uint16_t base = 0;
    uint32_t addr_ip = 0;
    Nanos clock_at_start{0};
    uint32_t start_time = 0;

    std::array<Endpoint, kEndpoints + 1> ep;
    int bcast_fd = -1;
    std::array<int, 5> listeners{{-1, -1, -1, -1, -1}};
    std::map<uint64_t, TunnelConn> conns;
    uint64_t next_conn = 1;
    TunnelFault tfault = TunnelFault::None;
    Bytes coalesce_held; // frame held back to go out with the next one
    uint64_t coalesce_conn = 0;

    int pty_master = -1, pty_slave = -1;
    std::string pty_path;
    SlipDecoder slip;
    uint16_t ip_ident = 0;
    bool corrupt_next = false;
    Nanos line_free_at{0};
    Bytes pty_tx;
    BootpResult bootp_res;
    uint32_t bootp_xid = 0;

    std::vector<LogEntry> log;
    std::vector<std::string> events;
    FILE* logf = nullptr;
    Counters counters;
    std::vector<OperatorCommand> ops;

    FaultPlan plan;
    FaultDice dice_ctl, dice_in, dice_data, rng;
    std::function<void()> held_ctl; // reordered control reply, sent after the next one
    std::function<void()> held_in;  // reordered request, taken after the next one
    uint32_t partial_status = 0;
    std::map<int, std::pair<std::vector<int>, int>> allow;
    PollMode poll_mode = PollMode::Byte6;

    Nanos silent_until{0};
    // The calibration command 35 asked for: from its start through settling,
    // duration and trailer the general status reports it; 0 = none.
    uint32_t cal_from = 0, cal_until = 0;
    bool calibrating() const {
        return cal_until != 0 && dl_seconds() >= cal_from && dl_seconds() < cal_until;
    }
    uint16_t vco = 2048, vco_auto = 0;
    uint32_t resync_time = 0, resync_count = 0;
    uint32_t lock_time = 0;
    uint8_t clock_quality = 0xC0;
    uint16_t calibration_channels = 0; // while a calibration runs
    // Status blocks a test set whole: served as set, without the PLL's clock.
    std::bitset<23> pinned_status;
    // Packets taken and sent per interface kind, for the interface status
    // blocks: 0 the serial line (SLIP), 1 the network (UDP and the tunnel).
    std::array<uint32_t, 2> iface_rx{}, iface_tx{};
    std::set<uint32_t> quickview_skipped; // seconds QuickView leaves out
    // quickview.cpp: the answer to 95 (time to continue from, channel mask).
    Reply quickview_reply(uint32_t from_time, uint16_t mask, bool may_wait);
    std::vector<Bytes> message_store; // messages for 116
    // The factory password's digest, kept apart from the manufacturer's
    // record (which never serves it); none kept: a new unit.
    bool factory_digest_kept = false;
    std::array<uint8_t, 16> factory_digest{};
    size_t message_cursor = 0;
    // crellsim.cpp: storage-device control (89) and the ACP heater (117).
    std::array<uint32_t, 4> crell_generation{}; // a later command cancels a pending connect
    std::map<size_t, uint32_t> heater_until;    // SDI entry -> datalogger second it ends
    bool crell_control(const Bytes& body);
    bool acp_heater(const Bytes& body);
    void heater_countdown(Bytes& block22);

    // simulator.cpp
    void open_all();
    void close_all();
    bool bind_block(uint16_t b);
    void open_pty();
    void on_udp(int endpoint, int fd);
    void on_accept(int idx);
    void on_conn(uint64_t id, short revents);
    void close_conn(uint64_t id, const std::string& why);
    void on_pty(short revents);
    void take_slip_frame(const Bytes& frame);
    void send_raw(const Peer& to, Bytes pkt);
    void tunnel_send(TunnelConn& c, uint16_t channel, const Bytes& pkt);
    void conn_write(uint64_t id, const Bytes& bytes);
    void pty_send_datagram(const Bytes& datagram);
    void pty_write(const Bytes& bytes);
    void event(const std::string& text);
    void write_log(const LogEntry& e);
    double dl_time() const;
    uint32_t dl_seconds() const { return uint32_t(dl_time()); }
    void send_bootp(int idx);

    // commands.cpp
    void take_packet(const Peer& from, const uint8_t* p, size_t n);
    void process(const Peer& from, const Bytes& pkt, const std::string& in_fault);
    Reply handle(const Peer& from, uint8_t code, const Bytes& body);
    // Writes a record's RAM image to the record dump directory (when set).
    void dump_record(const std::string& name);
    Reply handle_registered(const Peer& from, uint8_t code, const Bytes& body);
    void send_reply(const Peer& to, uint16_t ack, Reply& r, LogEntry& le);
    bool is_registered(int endpoint, const std::string& identity);
    void drop_registrations();
    void do_reboot();
    uint64_t port_code(int endpoint);
    // factory.cpp: the manufacturer's area, read (30) and set (29).
    void keep_factory_password();
    Reply manufacturer_area_read();
    Reply manufacturer_area_write(const Bytes& body);
    Bytes status_reply(const Peer& from, uint32_t mask);
    Bytes status_block(int bit);
    void queue_message(const Bytes& msg, const std::string& except_identity);
    void raise(int bit, int endpoint, const std::string& except_identity);
    // routing.cpp: the body of reply 170.
    Bytes routing_table();
    uint64_t serial() const { return cfg.serial; }

    // dataport.cpp
    std::array<DataPort, 4> dport;
    uint32_t next_record = 1;
    int32_t record_offset = 0; // N + offset = the record's second
    FILE* truthf = nullptr;
    FILE* datalogf = nullptr;
    std::vector<TruthSecond> truth;
    uint8_t pkey = 0;
    int storage_fd = -1;
    void data_start();
    void generate_second();
    void make_record(int d, uint32_t second);
    Reply handle_data_control(const Peer& from, uint8_t code, const Bytes& body, bool& handled);
    void handle_data_port(const Peer& from, uint8_t code, const Bytes& body, LogEntry& le);
    void pump(int d);
    void send_data(int d, DataPacket& p, bool resend);
    Bytes combination(int d);
    Bytes logical_port_record(int d);
    Reply memory_read(const Peer& from, const Bytes& body);
    Reply memory_write(const Peer& from, const Bytes& body);
    std::array<TokenWrite, 4> token_writes; // segmented writes in progress, per memory type 1..4
    bool misaddress_read = false;           // the next token read answers another address
    std::map<int, int> drop_nth;            // reply code -> replies left before one is dropped
    // The web-page memory (type 5) once written, and its write in progress.
    Bytes web_page;
    TokenWrite web_write;
    // The V615's debug consoles (105 sub-code 6), one per unit: output not
    // yet fetched, in replies of at most one chunk each, and the typed line.
    std::array<std::deque<std::string>, 3> console_out;
    std::array<std::string, 3> console_line;
    Reply debug_console(const Bytes& body);
    // The image that a memory read of type 1..5 answers from, or null.
    Bytes* memory_image(uint16_t type);
    Reply storage_request(const Peer& from, uint8_t code, const Bytes& body);
    size_t data_limit(int d);
};

std::string ip_text(uint32_t ip);

} // namespace v610sim
