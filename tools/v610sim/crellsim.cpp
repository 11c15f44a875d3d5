// The storage-device control (command 89) acting on the storage-device and
// dialer block (status 16), and the auxiliary channel processor's heater
// command (117) acting on its block (status 22).
#include <cstdio>

#include "tools/v610sim/simcore.h"

namespace v610sim {

namespace {

// The block-16 entry of interface number n; -1 for a number without one.
int crell_entry_offset(Model model, int n) {
    if (model == Model::V615) return n == 0 ? 12 : -1;
    return n == 0 || n == 1 || n == 3 ? 12 * n : -1;
}

} // namespace

bool Simulator::Impl::crell_control(const Bytes& body) {
    if (body.size() != 4) return false;
    const int n = rd16(&body[0]);
    const uint16_t word = rd16(&body[2]);
    // The older model's dial-out control names the modem's serial port as 4
    // (serial 1) or 6 (serial 2): dial out 0x8000, hang up 0x4000, clear the
    // time-outs 0x2000, which empties that interface's time-out count.
    if (cfg.model == Model::V610 && (n == 4 || n == 6)) {
        if (word & 0x2000) {
            Bytes& b = persona.status(16);
            if (b.size() < 48) b.resize(48, 0);
            uint8_t* e = &b[size_t(12 * ((n - 4) / 2))];
            wr16(e + 8, uint16_t(rd16(e + 8) & 0xF000));
        }
        char text[48];
        std::snprintf(text, sizeof text, "dial-out control %d %04X", n, word);
        event(text);
        return true;
    }
    const int at = crell_entry_offset(cfg.model, n);
    if (at < 0 || n >= int(crell_generation.size())) return false;
    Bytes& b = persona.status(16);
    if (b.size() < 48) b.resize(48, 0);
    uint8_t* e = &b[size_t(at)];
    uint16_t state = rd16(e + 8);
    const uint16_t connected = uint16_t(1u << n), accept_any = uint16_t(1u << (4 + n));
    const uint32_t gen = ++crell_generation[size_t(n)];
    if (word & 0x8000) state &= 0xF000;
    switch (word & 0x7000) {
    case 0x0000:
        break;
    case 0x4000: // manual power-on; the device connects 5 s later
        state = uint16_t((state & ~0x8000) | 0x4000);
        wr32(e + 4, rd32(e + 4) + 1);
        wr32(e, dl_seconds());
        loop->after(std::chrono::seconds(5), [this, n, gen, connected] {
            if (crell_generation[size_t(n)] != gen) return;
            Bytes& blk = persona.status(16);
            wr16(&blk[32], uint16_t(rd16(&blk[32]) | connected));
            event("crell " + std::to_string(n) + " connected");
        });
        break;
    case 0x3000: // power off
        state &= 0x3FFF;
        wr16(&b[32], uint16_t(rd16(&b[32]) & ~connected));
        break;
    case 0x1000: // stay on: the minutes start again
        wr16(e + 10, 0);
        break;
    case 0x2000: // lockout and accept any for the time given
        state |= 0x1000;
        wr16(&b[32], uint16_t(rd16(&b[32]) | accept_any));
        loop->after(std::chrono::seconds(word & 0x0FFF), [this, at, accept_any] {
            Bytes& blk = persona.status(16);
            wr16(&blk[size_t(at) + 8], uint16_t(rd16(&blk[size_t(at) + 8]) & ~0x1000));
            wr16(&blk[32], uint16_t(rd16(&blk[32]) & ~accept_any));
        });
        break;
    case 0x6000: // the data ports' back-offs
        b[28] = b[29] = b[30] = 0;
        break;
    default:
        return false;
    }
    wr16(e + 8, state);
    char text[48];
    std::snprintf(text, sizeof text, "crell control %d %04X", n, word);
    event(text);
    return true;
}

bool Simulator::Impl::acp_heater(const Bytes& body) {
    if (body.size() != 12) return false;
    const Bytes& b = persona.status(22);
    const size_t index = body[4];
    const size_t count = b.size() > 21 ? b[21] : 0;
    const size_t at = 24 + 44 * index;
    if (index >= count || at + 44 > b.size() || (b[at] >> 4) != 1) return false;
    const uint32_t t = rd32(&body[8]);
    heater_until.erase(index);
    if (t != 0 && t != 0x5A5A5A5A) heater_until[index] = dl_seconds() + t;
    wr32(&persona.status(22)[at + 4], t);
    return true;
}

void Simulator::Impl::heater_countdown(Bytes& b) {
    const uint32_t now = dl_seconds();
    for (auto [index, until] : heater_until) {
        const size_t at = 24 + 44 * index + 4;
        if (at + 4 <= b.size()) wr32(&b[at], until > now ? until - now : 0);
    }
}

} // namespace v610sim
