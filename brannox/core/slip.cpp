/*
 * Carries command packets over a serial line by building and parsing IPv4, UDP and SLIP itself.
 * Received bytes pass from slip_receive through the SLIP decoder to ip_receive and udp_receive,
 * which answer a BOOTP request or copy a checked packet to the receive area and run command_tick
 * at once. For sending, the headers are built around the payload in place and slip_send frames and
 * writes the result. open_com_port has to come first, because it clears the decoder and picks the
 * local port that replies are matched against.
 */
#include "brannox/core/slip.h"

#include <cerrno>
#include <cstring>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include "brannox/core/commands.h"
#include "brannox/core/engine.h"
#include "common/addrtext.h"
#include "common/byteorder.h"
#include "common/crc32.h"
#include "common/vnppacket.h"
#include "platform/msgbox.h"
#include "platform/secret.h"

std::vector<uint8_t> slip_encode_with_preamble(const uint8_t* datagram, size_t count,
                                               size_t preamble) {
    std::vector<uint8_t> out(preamble, 0xFF);
    slip_encode(datagram, count, out);
    return out;
}

void TDatagramReceiver::feed(const uint8_t* bytes, size_t count,
                             const std::function<void(const TSlipEvent&)>& sink) {
    const uint8_t* at = bytes;
    const uint8_t* const end = bytes + count;
    // The decoder keeps a partial frame between calls, so a datagram may arrive over several
    // reads. The sink gets the decoder's own pointer, not a copy, and must finish with the bytes
    // before it returns.
    for (;;) {
        const TSlipResult r = decoder_.next(at, end);
        if (r == TSlipResult::need_more) return;
        const uint8_t* frame = decoder_.frame();
        const size_t size = decoder_.frame_size();
        // The size test comes first because the length field sits in bytes 2 and 3. A 48-byte
        // frame whose field says 50 goes out as bad_frame.
        const bool whole = r == TSlipResult::frame && size >= 4 && be16(frame + 2) == size;
        sink(TSlipEvent{whole ? TSlipEvent::datagram : TSlipEvent::bad_frame, frame, size});
    }
}

std::vector<uint8_t> bootp_answer(const uint8_t* request, size_t length,
                                  const std::array<uint8_t, 8>& serial_number,
                                  const std::function<uint32_t(int index)>& interface_address) {
    // op, htype, hlen, hops, xid(4), secs(2), flags(2), ciaddr, yiaddr (16),
    // siaddr, giaddr, chaddr (28, 16 bytes), sname (64), file (128), vend (64).
    constexpr size_t kChaddr = 28, kYiaddr = 16, kFixed = 236;
    // 236 bytes reach up to the vend field, so a request with a short or absent vend area is still
    // answered, padded with zeros to 300 bytes.
    if (length < kFixed) return {};
    if (request[0] != 1 || request[2] != 8) return {};
    if (std::memcmp(request + kChaddr, serial_number.data(), 7) != 0) return {};
    const int index = request[kChaddr + 7];
    // bootp_reply uses this index on interface_addresses without a check of its own, so the bound
    // must hold before the callback runs.
    if (index > 3) return {};
    const uint32_t addr = interface_address(index);
    if (addr == 0 || addr == kNoAddress) return {};
    std::vector<uint8_t> out(slip::kBootpMessage, 0);
    // Echoing the request keeps its xid, by which the client recognises the answer; only op, hops
    // and yiaddr change.
    std::memcpy(out.data(), request, std::min(length, slip::kBootpMessage));
    out[0] = 2;
    out[3] = uint8_t(out[3] + 1);
    std::memcpy(out.data() + kYiaddr, &addr, 4);
    return out;
}

// ---------------------------------------------------------------- engine side

namespace {

// The length comes from the IPv4 header, so the datagram must be fully built before this call. A
// failed write is only counted; the caller is not told.
void slip_send(TEngine& e, const uint8_t* datagram) {
    const size_t count = be16(datagram + 2);
    size_t preamble = 0;
    if (e.s.infrared) {
        // 49 idle seconds give 20 preamble bytes, 50 give 1000. Each infrared send restarts the
        // idle count.
        preamble = e.d.infrared_idle_seconds >= slip::kPreambleIdleSeconds ? slip::kLongPreamble
                                                                           : slip::kShortPreamble;
        e.d.infrared_idle_seconds = 0;
    }
    std::vector<uint8_t> frame = slip_encode_with_preamble(datagram, count, preamble);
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
    // The answer goes in behind 20 + 8 header bytes before the headers are built, because the UDP
    // checksum covers the payload.
    std::memcpy(dg.data() + 28, answer.data(), answer.size());
    build_udp_datagram(dg.data(), answer.size(), ip_net_order(e.d.pc_serial_address), kNoAddress,
                       slip::kBootpServerPort, slip::kBootpClientPort, e.s.ip_identification++);
    slip_send(e, dg.data());
}

void udp_receive(TEngine& e, const uint8_t* ip, size_t ihl, size_t size) {
    const uint8_t* udp = ip + ihl;
    const size_t avail = size - ihl;
    if (avail < slip::kUdpHeader) return;
    const uint16_t udp_length = be16(udp + 4);
    if (udp_length < 12) return;
    // This must precede the checksum, which would otherwise read past the end of the datagram.
    if (udp_length > avail) {
        checksum_error(e);
        return;
    }
    // Summing data together with its stored checksum gives 0 when nothing was damaged.
    if (inet_checksum(udp, udp_length, udp_pseudo_sum(be32(ip + 12), be32(ip + 16), udp_length)) !=
        0) {
        checksum_error(e);
        return;
    }
    const uint16_t source_port = be16(udp);
    const uint16_t destination_port = be16(udp + 2);
    const uint8_t* payload = udp + slip::kUdpHeader;
    const size_t payload_length = udp_length - slip::kUdpHeader;
    // BOOTP is taken out before check_packet, since its payload does not have the packet format
    // with a CRC.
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
    // Copied without a byte swap, because target_address is also held in network order.
    std::memcpy(&source, ip + 12, 4);
    if (!e.s.broadcast && (source != e.s.target_address || source_port != e.s.target_port)) return;
    std::memcpy(e.s.rx.data(), payload, payload_length);
    // The flag is up only while command_tick runs, so no later tick takes the same bytes for a new
    // packet.
    e.s.packet_received = true;
    command_tick(e);
    e.s.packet_received = false;
}

} // namespace

void ip_receive(TEngine& e, const uint8_t* dg, size_t size) {
    if (size < slip::kIpHeader) return;
    // The low nibble counts 32-bit words: 5 means 20 bytes. It is bounded before the checksum
    // reads that many bytes.
    const size_t ihl = size_t(dg[0] & 0x0F) * 4;
    if (ihl < slip::kIpHeader || ihl > size) return;
    if (inet_checksum(dg, ihl) != 0) {
        checksum_error(e);
        return;
    }
    uint32_t destination;
    std::memcpy(&destination, dg + 16, 4);
    if ((dg[0] >> 4) != 4 || dg[9] != 17) return;
    // kNoAddress is accepted as well; it is the same destination bootp_reply sends to.
    if (destination != e.d.pc_serial_address && destination != kNoAddress) return;
    udp_receive(e, dg, ihl, size);
}

bool open_com_port(TEngine& e, int n) {
    e.link.com.close();
    e.link.slip.reset();
    // -1 makes the next look at the driver's counts a baseline, so errors from before the opening
    // are not reported.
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
    // The port falls in 1024..4996. Random bytes 0x12 and 0x34 make 4660, which modulo 3973 is
    // 687, giving port 1711.
    e.s.local_port = uint16_t(1024 + (r[0] << 8 | r[1]) % (4996 - 1024 + 1));
    // Starting at the idle limit gives the first infrared frame the long preamble.
    e.d.infrared_idle_seconds = slip::kPreambleIdleSeconds;
    return true;
}

void serial_send_packet(TEngine& e, uint16_t packet_length) {
    uint8_t* dg = e.s.tx.data();
    build_udp_datagram(dg, packet_length, ip_net_order(e.d.pc_serial_address),
                       ip_net_order(e.s.target_address), e.s.local_port, e.s.target_port,
                       e.s.ip_identification++);
    slip_send(e, dg);
}

namespace {

// Framing, overrun, parity and break errors the driver counted since the last
// look (0 where the device keeps no such counts, as a pseudo-terminal).
long new_line_errors(TEngine& e) {
    serial_icounter_struct ic{};
    if (ioctl(e.link.com.fd(), TIOCGICOUNT, &ic) != 0) return 0;
    const long total = long(ic.frame) + ic.overrun + ic.parity + ic.brk + ic.buf_overrun;
    // The driver's counts only accumulate, so the difference matters: totals of 5 and then 8
    // report 3. A total that went down reports 0.
    const long fresh = e.link.line_errors_seen < 0 ? 0 : total - e.link.line_errors_seen;
    e.link.line_errors_seen = total;
    return fresh > 0 ? fresh : 0;
}

} // namespace

void slip_receive(TEngine& e) {
    if (!e.link.com.is_open()) return;
    uint8_t buf[700];
    // At most 20 reads of 700 bytes are handled per call, so a busy line cannot hold the engine
    // here without end.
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
        // On an infrared link bad frames are dropped without being counted.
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
