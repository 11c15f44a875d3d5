// A small test-only client of the simulated datalogger, written from the wire
// layouts alone and sharing no code with the simulator: packet stamping with a
// bitwise CRC, the registration answer (MD5 from the programs' shared code),
// TCP tunnel framing, and SLIP/IPv4/UDP on a pseudo-terminal.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/v610sim/v610sim.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

uint32_t bit_crc(const uint8_t* p, size_t n);
Bytes stamp(uint8_t code, uint16_t seq, const Bytes& body, uint16_t ack = 0);
Bytes be(uint64_t v, int n);
uint16_t g16(const Bytes& b, size_t off);
uint32_t g32(const Bytes& b, size_t off);
uint64_t g64(const Bytes& b, size_t off);

struct Pkt {
    uint8_t code = 0;
    uint8_t version = 0;
    uint16_t seq = 0, ack = 0;
    Bytes body;
    uint16_t error() const { return body.size() >= 2 ? g16(body, 0) : 0xFFFF; }
};
// Checks length and CRC; false when the packet is bad.
bool parse(const Bytes& raw, Pkt& out);

// The registration answer (body of 17) for a reply 161.
Bytes answer(uint64_t serial, const Bytes& reply161, uint64_t code,
             uint64_t client_value = 0x0001000200030004ULL);

// Transport of one client: send a packet, take the next packet.
class Link {
  public:
    virtual ~Link() = default;
    virtual void send_packet(const Bytes& pkt) = 0;
    // Waits up to timeout_ms of real time (0: only what is there now).
    virtual std::optional<Bytes> recv_packet(int timeout_ms) = 0;

    uint16_t next_seq = 1;
    // Sends a request and returns the first good reply (any acknowledge).
    std::optional<Pkt> ask(uint8_t code, const Bytes& body = {}, int timeout_ms = 3000);
    // Every good packet already waiting.
    std::vector<Pkt> drain();
    // 16 then 17; returns the reply to 17 (160 when registered).
    std::optional<Pkt> register_with(uint64_t serial, uint64_t code);
};

class UdpLink : public Link {
  public:
    UdpLink(const std::string& server, uint16_t port, const std::string& local = "127.0.0.1");
    ~UdpLink() override;
    void send_packet(const Bytes& pkt) override;
    std::optional<Bytes> recv_packet(int timeout_ms) override;
    void send_raw(const Bytes& bytes);
    uint16_t local_port() const { return local_port_; }

  private:
    int fd_ = -1;
    uint32_t server_ = 0;
    uint16_t port_ = 0;
    uint16_t local_port_ = 0;
};

// One TCP tunnel connection; channel 0 or 1 selects the endpoint.
class TcpTunnel {
  public:
    TcpTunnel(const std::string& server, uint16_t port);
    ~TcpTunnel();
    void send_frame(uint16_t channel, const Bytes& pkt);
    void send_bytes(const Bytes& raw);
    // Next complete frame (channel, packet) or nothing within timeout_ms.
    std::optional<std::pair<uint16_t, Bytes>> recv_frame(int timeout_ms);
    // True when the peer closed the connection within timeout_ms.
    bool closed_by_peer(int timeout_ms);

  private:
    int fd_ = -1;
    Bytes rx_;
};

class TunnelLink : public Link {
  public:
    TunnelLink(std::shared_ptr<TcpTunnel> t, uint16_t channel) : t_(std::move(t)), ch_(channel) {}
    void send_packet(const Bytes& pkt) override { t_->send_frame(ch_, pkt); }
    std::optional<Bytes> recv_packet(int timeout_ms) override;

  private:
    std::shared_ptr<TcpTunnel> t_;
    uint16_t ch_;
};

// RFC 1071 checksum, written again here for the client side.
uint16_t ones_sum(const uint8_t* p, size_t n, uint32_t start = 0);
Bytes udp_ip(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, const Bytes& payload,
             uint16_t ident = 1);
Bytes slip(const Bytes& datagram);

struct Datagram {
    uint32_t src = 0, dst = 0;
    uint16_t sport = 0, dport = 0;
    Bytes payload;
    bool ip_ok = false, udp_ok = false;
};

// The client's end of the simulator's pseudo-terminal.
class PtyLink : public Link {
  public:
    PtyLink(const std::string& path, uint32_t own_ip, uint32_t sim_ip, uint16_t own_port,
            uint16_t sim_port);
    ~PtyLink() override;
    void send_packet(const Bytes& pkt) override;
    std::optional<Bytes> recv_packet(int timeout_ms) override;
    void write_raw(const Bytes& raw);
    std::optional<Datagram> recv_datagram(int timeout_ms);
    void send_from(uint16_t own_port, uint16_t sim_port, const Bytes& pkt);
    uint16_t sim_port;
    Bytes last_line; // raw bytes of the last frame taken, escapes included

  private:
    int fd_ = -1;
    uint32_t own_, sim_;
    uint16_t own_port_;
    Bytes buf_;
    Bytes raw_;
    bool esc_ = false;
};

uint32_t ip4(const char* text);

} // namespace simtest
