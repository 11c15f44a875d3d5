/*
 * Builds remote-debug requests in the engine's shared record and cuts the replies into lines.
 * Typed keys and idle polls both go out through send, which marks a request open; take_reply
 * clears that mark, and poll sends nothing before then. Text that has not met its CR waits in
 * line_ for the next reply.
 */
#include "brannox/maint/model/remdbg.h"

#include <algorithm>
#include <cstring>

#include "brannox/core/engine.h"
#include "common/byteorder.h"
#include "common/v610cmds.h"

namespace {
constexpr size_t kRecordHead = 8; // sub-code, reply kind, unit, text length
}

void TRemoteDebugTerminal::open() {
    lines_.clear();
    line_.clear();
    poll_counter_ = 0;
    request_open_ = false;
}

void TRemoteDebugTerminal::send(const std::string& text, uint16_t unit) {
    uint8_t* m = e_.d.remote_debug.data();
    // Text beyond the record's room is cut here, so the length word matches the bytes copied.
    const size_t n = std::min(text.size(), e_.d.remote_debug.size() - kRecordHead);
    put_be16(m + 4, unit);
    put_be16(m + 6, uint16_t(n));
    std::memcpy(m + kRecordHead, text.data(), n);
    e_.queue_subcommand(uint8_t(TExtendedCode::remote_debug), kReplyLength);
    poll_counter_ = 0;
    request_open_ = true;
}

bool TRemoteDebugTerminal::key(int key, const std::string& text, uint16_t unit) {
    if (key != kEnter && key != kEscape) return false;
    std::string t = text;
    // Escape with "ab" typed sends "ab", CR, Escape; with an empty edit it sends Escape alone.
    if (key == kEscape && !t.empty()) t += '\r';
    t += char(key);
    send(t, unit);
    return true;
}

void TRemoteDebugTerminal::poll(uint16_t unit) {
    ++poll_counter_;
    // The counter also runs while a request is open, so a reply that took 20 ticks is followed by
    // a poll on the next tick.
    if (request_open_ || poll_counter_ < kPollTicks) return;
    poll_counter_ = 0;
    send(std::string(), unit);
}

TTerminalChange TRemoteDebugTerminal::take_reply(const uint8_t* record, size_t length) {
    TTerminalChange c;
    request_open_ = false;
    // A reply too short for its head adds no text, yet it has already closed the request, so
    // polling goes on.
    if (length < kRecordHead) return c;
    // The text is what the length word claims, but never more than arrived.
    const size_t n = std::min<size_t>(be16(record + 6), length - kRecordHead);
    const uint8_t* text = record + kRecordHead;
    for (size_t i = 0; i < n; ++i) {
        const char ch = char(text[i]);
        if (ch != '\r') {
            if (line_.size() < kMaxLine) line_ += ch; // the rest of a longer line is dropped
            continue;
        }
        if (lines_.size() >= kMaxLines) {
            lines_.pop_front();
            ++c.removed;
        }
        lines_.push_back(line_);
        c.added.push_back(line_);
        line_.clear();
    }
    if (be16(record + 4) & kMoreOutput) poll_counter_ = kPollNow;
    return c;
}
