// What the ring, the request builder and the reply handlers share: the send
// and receive areas, the queued body, record copies and the menu rules.
// Internal to the packet engine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "brannox/core/commands.h"
#include "brannox/core/engine.h"
#include "common/byteorder.h"
#include "common/v610cmds.h"
#include "common/vnppacket.h"

namespace cmdsupport {

inline uint8_t* request_body(TEngine& e) {
    return e.s.tx.data() + kSendHead + vnp::kHeaderSize;
}
inline const uint8_t* reply_data(const TEngine& e) {
    return e.s.rx.data() + vnp::kHeaderSize;
}
inline uint16_t reply_length(const TEngine& e) {
    return std::min<uint16_t>(be16(e.s.rx.data() + 6), vnp::kMaxData);
}
inline uint8_t reply_code(const TEngine& e) {
    return e.s.rx[4];
}
// The memory type of the pending memory read (bytes 6-7 of its request).
inline uint16_t memory_request_type(const TSessionGlobals& s) {
    return be16(s.memory_request.data() + 6);
}

inline TCommandCode command_of(const TQueuedCommand& c) {
    return TCommandCode(c.command);
}
inline bool is(const TQueuedCommand& c, TCommandCode code) {
    return c.command == code_byte(code);
}

// The body queued with the command when it is whole, else the record.
template <size_t N> const uint8_t* queued_or(const TQueuedCommand& c, const TRecord<N>& r) {
    return c.has_body && c.body.size() == N ? c.body.data() : r.data();
}
// An acknowledged write: what was sent becomes the received copy.
template <size_t N> void install(TRecord<N>& dst, const TQueuedCommand& c, const TRecord<N>& r) {
    std::memcpy(dst.data(), queued_or(c, r), N);
}

// Copies min(length, size) bytes and zeroes the rest of the record.
template <size_t N> void copy_record(TRecord<N>& dst, const uint8_t* src, size_t length) {
    size_t n = std::min(length, N);
    std::memcpy(dst.data(), src, n);
    std::fill(dst.begin() + long(n), dst.end(), uint8_t(0));
}

inline void set_session(TEngine& e, SessionState st) {
    e.d.session_state = st;
}

// Applies one of the menu rules to the engine's menu state and tells the window.
template <typename Rule> void menus(TEngine& e, Rule rule) {
    rule(e.menus, e.menu_context());
    e.hooks.menus_changed();
}

} // namespace cmdsupport
