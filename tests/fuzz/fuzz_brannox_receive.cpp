// Brannox's receive path with a registered session: replies reach the engine
// through the TCP tunnel (one end of a socket pair) or the serial line (SLIP,
// IPv4 and UDP), are checked and dispatched to the command in flight.
// Input: transport (bit 0 of the first byte: serial), then steps of
//   command selector, flags (bit 0: the bytes go to the line as they are;
//   bit 1: a wrong acknowledge; bit 2: a clock tick first), response code,
//   and a 16-bit length with the reply body (or the raw bytes).
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "brannox/core/commands.h"
#include "brannox/core/engine.h"
#include "brannox/core/slip.h"
#include "common/addrtext.h"
#include "common/byteorder.h"
#include "common/vnppacket.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include "tests/fuzz/brannox_reply_steps.h"
#include "tests/fuzz/fuzz_bytes.h"

namespace {

const uint32_t kDatalogger = 0x0200007F; // 127.0.0.2, network order in memory
const uint32_t kPc = 0x0535AC0A;         // 10.172.53.5

std::vector<uint8_t> reply_packet(uint8_t code, const std::vector<uint8_t>& body, uint16_t ack) {
    std::vector<uint8_t> p(size_t(vnp::kHeaderSize) + body.size());
    std::copy(body.begin(), body.end(), p.begin() + vnp::kHeaderSize);
    stamp_packet(p.data(), code, uint16_t(body.size()), 7, ack);
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    const bool serial = in.u8() & 1;
    platform::FakeClock clock;
    platform::set_clock(&clock);
    platform::MessageCapture boxes;
    {
        TSessionGlobals s;
        TDeviceGlobals d;
        TEngineHooks hooks;
        TEngine e(s, d, hooks);
        s.registered = true;
        d.session_state = SessionState::operating;
        s.target_address = kDatalogger;
        s.target_port = 5610;
        s.local_port = 40000;
        d.pc_serial_address = kPc;
        platform::Fd peer;
        if (serial) {
            s.network_link = false;
        } else {
            int fds[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
                platform::set_clock(nullptr);
                return 0;
            }
            ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
            e.link.socket = platform::Fd(fds[0]);
            e.link.tcp = true;
            peer = platform::Fd(fds[1]);
        }
        for (int step = 0; step < 32 && !in.empty(); ++step) {
            const uint8_t command = fuzzbrox::kCommands[in.u8() % fuzzbrox::kCommandCount].command;
            const uint8_t flags = in.u8();
            const uint8_t response = in.u8();
            std::vector<uint8_t> body = in.chunk();
            if (flags & 4) {
                clock.advance_ms(100);
                e.ms100_step();
            }
            if (e.ring.empty() || s.engine_state != EngineState::waiting) {
                e.queue_command(command, 576);
                command_tick(e);
                command_tick(e);
            }
            std::vector<uint8_t> bytes;
            if (flags & 1) {
                bytes = body;
            } else {
                if (body.size() > size_t(vnp::kMaxData)) body.resize(vnp::kMaxData);
                const uint16_t ack = uint16_t(s.expected_ack + ((flags & 2) ? 1 : 0));
                bytes = reply_packet(response, body, ack);
                if (serial) {
                    std::vector<uint8_t> dg(28 + bytes.size());
                    std::copy(bytes.begin(), bytes.end(), dg.begin() + 28);
                    build_udp_datagram(dg.data(), bytes.size(), ip_net_order(kDatalogger),
                                       ip_net_order(kPc), s.target_port, s.local_port,
                                       uint16_t(step));
                    bytes = slip_encode(dg.data(), dg.size());
                } else {
                    uint8_t head[4];
                    put_be16(head, d.port_selector);
                    put_be16(head + 2, uint16_t(bytes.size()));
                    bytes.insert(bytes.begin(), head, head + 4);
                }
            }
            if (serial) {
                e.link.slip.feed(bytes.data(), bytes.size(), [&](const TSlipEvent& ev) {
                    if (ev.kind == TSlipEvent::datagram) {
                        const std::vector<uint8_t> dg(ev.data, ev.data + ev.size);
                        ip_receive(e, dg.data(), dg.size());
                    }
                });
            } else {
                if (!e.link.socket.valid()) break; // the link was closed
                if (!bytes.empty() && ::write(peer.get(), bytes.data(), bytes.size()) < 0) break;
                e.poll_step();
            }
        }
    }
    platform::set_clock(nullptr);
    return 0;
}
