#include "core/slip.h"

#include <cerrno>
#include <cstring>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include "common/addrtext.h"
#include "common/byteorder.h"
#include "common/crc32.h"
#include "common/vnppacket.h"
#include "core/commands.h"
#include "core/engine.h"
#include "platform/msgbox.h"
#include "platform/secret.h"

uint16_t inet_checksum(const uint8_t* pseudo_header, const uint8_t* data, size_t count) {
    uint32_t sum = 0;
    if (pseudo_header)
        for (size_t i = 0; i < 12; i += 2)
            sum += be16(pseudo_header + i);
    size_t i = 0;
    for (; i + 1 < count; i += 2)
        sum += be16(data + i);
    if (i < count) sum += uint32_t(data[i]) << 8;
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum = (sum >> 16) + (sum & 0xFFFF);
    return uint16_t(~sum & 0xFFFF);
}

namespace {

void pseudo_header(uint8_t out[12], const uint8_t* source, const uint8_t* destination,
                   uint16_t udp_length) {
    std::memcpy(out, source, 4);
    std::memcpy(out + 4, destination, 4);
    out[8] = 0;
    out[9] = 17;
    put_be16(out + 10, udp_length);
}

} // namespace

void build_udp_datagram(uint8_t* dg, size_t payload_length, uint32_t source, uint32_t destination,
                        uint16_t source_port, uint16_t destination_port, uint16_t identification) {
    const uint16_t udp_length = uint16_t(payload_length + slip::kUdpHeader);
    uint8_t* ip = dg;
    ip[0] = 0x45;
    ip[1] = 0;
    put_be16(ip + 2, uint16_t(slip::kIpHeader + udp_length));
    put_be16(ip + 4, identification);
    put_be16(ip + 6, 0x4000);
    ip[8] = 255;
    ip[9] = 17;
    put_be16(ip + 10, 0);
    std::memcpy(ip + 12, &source, 4);
    std::memcpy(ip + 16, &destination, 4);
    put_be16(ip + 10, inet_checksum(nullptr, ip, slip::kIpHeader));

    uint8_t* udp = dg + slip::kIpHeader;
    put_be16(udp, source_port);
    put_be16(udp + 2, destination_port);
    put_be16(udp + 4, udp_length);
    put_be16(udp + 6, 0);
    uint8_t ph[12];
    pseudo_header(ph, ip + 12, ip + 16, udp_length);
    uint16_t sum = inet_checksum(ph, udp, udp_length);
    put_be16(udp + 6, sum == 0 ? 0xFFFF : sum);
}

std::vector<uint8_t> slip_encode(const uint8_t* datagram, size_t count, size_t preamble) {
    std::vector<uint8_t> out(preamble, 0xFF);
    out.reserve(preamble + count * 2 + 2);
    out.push_back(slip::kEnd);
    for (size_t i = 0; i < count; ++i) {
        uint8_t b = datagram[i];
        if (b == slip::kEnd) {
            out.push_back(slip::kEsc);
            out.push_back(slip::kEscEnd);
        } else if (b == slip::kEsc) {
            out.push_back(slip::kEsc);
            out.push_back(slip::kEscEsc);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(slip::kEnd);
    return out;
}

void TSlipDecoder::reset() {
    fill_ = 0;
    escape_ = false;
    skip_ = false;
}

void TSlipDecoder::feed(const uint8_t* bytes, size_t count,
                        const std::function<void(const TSlipEvent&)>& sink) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t b = bytes[i];
        if (skip_ && b != slip::kEnd) continue;
        if (b == slip::kEnd) {
            escape_ = false;
            skip_ = false;
            if (fill_ == 0) continue; // empty frame (a leading END)
            if (fill_ >= 4 && be16(buffer_ + 2) == fill_)
                sink(TSlipEvent{TSlipEvent::datagram, buffer_, fill_});
            else
                sink(TSlipEvent{TSlipEvent::bad_frame, buffer_, fill_});
            fill_ = 0;
            continue;
        }
        if (b == slip::kEsc) {
            escape_ = true;
            continue;
        }
        if (escape_) {
            escape_ = false;
            if (b == slip::kEscEnd)
                b = slip::kEnd;
            else if (b == slip::kEscEsc)
                b = slip::kEsc;
        }
        if (fill_ >= slip::kMaxFrame) {
            // Too long for any datagram: drop it and wait for the next END.
            sink(TSlipEvent{TSlipEvent::bad_frame, buffer_, fill_});
            fill_ = 0;
            skip_ = true;
            continue;
        }
        buffer_[fill_++] = b;
    }
}

std::vector<uint8_t> bootp_answer(const uint8_t* request, size_t length,
                                  const std::array<uint8_t, 8>& serial_number,
                                  const std::function<uint32_t(int index)>& interface_address) {
    // op, htype, hlen, hops, xid(4), secs(2), flags(2), ciaddr, yiaddr (16),
    // siaddr, giaddr, chaddr (28, 16 bytes), sname (64), file (128), vend (64).
    constexpr size_t kChaddr = 28, kYiaddr = 16, kFixed = 236;
    if (length < kFixed) return {};
    if (request[0] != 1 || request[2] != 8) return {};
    if (std::memcmp(request + kChaddr, serial_number.data(), 7) != 0) return {};
    const int index = request[kChaddr + 7];
    if (index > 3) return {};
    const uint32_t addr = interface_address(index);
    if (addr == 0 || addr == kNoAddress) return {};
    std::vector<uint8_t> out(slip::kBootpMessage, 0);
    std::memcpy(out.data(), request, std::min(length, slip::kBootpMessage));
    out[0] = 2;
    out[3] = uint8_t(out[3] + 1);
    std::memcpy(out.data() + kYiaddr, &addr, 4);
    return out;
}

// ---------------------------------------------------------------- engine side

namespace {

void slip_send(TEngine& e, const uint8_t* datagram) {
    const size_t count = be16(datagram + 2);
    size_t preamble = 0;
    if (e.s.infrared) {
        preamble = e.d.infrared_idle_seconds >= slip::kPreambleIdleSeconds ? slip::kLongPreamble
                                                                           : slip::kShortPreamble;
        e.d.infrared_idle_seconds = 0;
    }
    std::vector<uint8_t> frame = slip_encode(datagram, count, preamble);
    if (!e.link.com.is_open() || !e.link.com.write(frame.data(), frame.size())) {
        ++e.s.io_errors;
        e.counters_changed();
    }
}

void checksum_error(TEngine& e) {
    ++e.s.checksum_errors;
    e.counters_changed();
}

void bootp_reply(TEngine& e, const uint8_t* payload, size_t length) {
    std::vector<uint8_t> answer = bootp_answer(payload, length, e.s.serial_number, [&](int index) {
        bool looked_up = false;
        const std::string& text = e.s.interface_addresses[size_t(index)];
        return text.empty() ? 0u : lookup_host(text, looked_up);
    });
    if (answer.empty()) return;
    std::array<uint8_t, slip::kIpHeader + slip::kUdpHeader + slip::kBootpMessage> dg{};
    std::memcpy(dg.data() + 28, answer.data(), answer.size());
    build_udp_datagram(dg.data(), answer.size(), e.d.pc_serial_address, kNoAddress,
                       slip::kBootpServerPort, slip::kBootpClientPort, e.s.ip_identification++);
    slip_send(e, dg.data());
}

void udp_receive(TEngine& e, const uint8_t* ip, size_t ihl, size_t size) {
    const uint8_t* udp = ip + ihl;
    const size_t avail = size - ihl;
    if (avail < slip::kUdpHeader) return;
    const uint16_t udp_length = be16(udp + 4);
    if (udp_length < 12) return;
    if (udp_length > avail) {
        checksum_error(e);
        return;
    }
    uint8_t ph[12];
    pseudo_header(ph, ip + 12, ip + 16, udp_length);
    if (inet_checksum(ph, udp, udp_length) != 0) {
        checksum_error(e);
        return;
    }
    const uint16_t source_port = be16(udp);
    const uint16_t destination_port = be16(udp + 2);
    const uint8_t* payload = udp + slip::kUdpHeader;
    const size_t payload_length = udp_length - slip::kUdpHeader;
    if (destination_port == slip::kBootpServerPort) {
        bootp_reply(e, payload, payload_length);
        return;
    }
    // The packet must fill the UDP payload exactly and pass its CRC.
    if (check_packet(payload, payload_length) != PacketCheck::ok) {
        checksum_error(e);
        return;
    }
    if (destination_port != e.s.local_port) return;
    uint32_t source;
    std::memcpy(&source, ip + 12, 4);
    if (!e.s.broadcast && (source != e.s.target_address || source_port != e.s.target_port)) return;
    std::memcpy(e.s.rx.data(), payload, payload_length);
    e.s.packet_received = true;
    command_tick(e);
    e.s.packet_received = false;
}

} // namespace

void ip_receive(TEngine& e, const uint8_t* dg, size_t size) {
    if (size < slip::kIpHeader) return;
    const size_t ihl = size_t(dg[0] & 0x0F) * 4;
    if (ihl < slip::kIpHeader || ihl > size) return;
    if (inet_checksum(nullptr, dg, ihl) != 0) {
        checksum_error(e);
        return;
    }
    uint32_t destination;
    std::memcpy(&destination, dg + 16, 4);
    if ((dg[0] >> 4) != 4 || dg[9] != 17) return;
    if (destination != e.d.pc_serial_address && destination != kNoAddress) return;
    udp_receive(e, dg, ihl, size);
}

bool open_com_port(TEngine& e, int n) {
    e.link.com.close();
    e.link.slip.reset();
    e.link.line_errors_seen = -1;
    platform::SerialSettings st;
    st.baud = int(e.s.baud);
    st.rts_flow = !e.s.infrared && e.s.rts_flow;
    st.cts_flow = !e.s.infrared && e.s.cts_flow;
    if (!e.link.com.open_com(n, st)) {
        platform::message_box("Could not Open COM" + std::to_string(n), platform::MsgKind::error);
        return false;
    }
    e.link.com.modem_lines().set_dtr(!e.d.modem);
    e.s.packet_received = false;
    uint8_t r[2] = {0, 0};
    platform::random_bytes(r, 2);
    e.s.local_port = uint16_t(1024 + (r[0] << 8 | r[1]) % (4996 - 1024 + 1));
    e.d.infrared_idle_seconds = slip::kPreambleIdleSeconds;
    return true;
}

void serial_send_packet(TEngine& e, uint16_t packet_length) {
    uint8_t* dg = e.s.tx.data();
    build_udp_datagram(dg, packet_length, e.d.pc_serial_address, e.s.target_address, e.s.local_port,
                       e.s.target_port, e.s.ip_identification++);
    slip_send(e, dg);
}

namespace {

// Framing, overrun, parity and break errors the driver counted since the last
// look (0 where the device keeps no such counts, as a pseudo-terminal).
long new_line_errors(TEngine& e) {
    serial_icounter_struct ic{};
    if (ioctl(e.link.com.fd(), TIOCGICOUNT, &ic) != 0) return 0;
    const long total = long(ic.frame) + ic.overrun + ic.parity + ic.brk + ic.buf_overrun;
    const long fresh = e.link.line_errors_seen < 0 ? 0 : total - e.link.line_errors_seen;
    e.link.line_errors_seen = total;
    return fresh > 0 ? fresh : 0;
}

} // namespace

void slip_receive(TEngine& e) {
    if (!e.link.com.is_open()) return;
    uint8_t buf[700];
    for (int round = 0; round < 20; ++round) {
        // A reply handled below may have turned the link (console re-registration).
        if (!e.link.com.is_open()) return;
        if (new_line_errors(e) > 0) {
            // A damaged line: what is queued either way is suspect.
            ++e.s.io_errors;
            e.counters_changed();
            e.link.com.purge();
            e.link.slip.reset();
        }
        long n = e.link.com.read(buf, sizeof buf, 0);
        if (n < 0) {
            ++e.s.io_errors;
            e.counters_changed();
            e.link.com.purge();
            return;
        }
        if (n == 0) return;
        e.link.slip.feed(buf, size_t(n), [&](const TSlipEvent& ev) {
            if (ev.kind == TSlipEvent::datagram) {
                e.s.received_bytes += uint32_t(ev.size);
                ip_receive(e, ev.data, ev.size);
            } else if (!e.s.infrared) {
                checksum_error(e);
            }
        });
    }
}
