// The V615's debug consoles (command 105, sub-code 6): one per unit (0 the
// core processor, 1 and 2 the front ends). Every typed character is echoed;
// a line "dump" answers 1,200 characters, handed out 400 a reply, so that a
// client has to follow the more-output bit.
#include "tools/v610sim/simcore.h"

namespace v610sim {

namespace {
constexpr uint16_t kMoreOutput = 0x0004;
constexpr uint16_t kDebugReply = 7;
constexpr size_t kDumpLines = 15;
constexpr size_t kDumpLineWidth = 79; // and its CR: 80
constexpr size_t kDumpChunk = 400;
} // namespace

Reply Simulator::Impl::debug_console(const Bytes& body) {
    Reply r;
    r.send = true;
    const uint16_t unit = body.size() >= 8 ? rd16(&body[4]) : 0xFFFF;
    if (unit > 2 || body.size() != 8u + rd16(&body[6])) {
        r.code = 162;
        put16(r.body, 4);
        return r;
    }
    std::string echo;
    std::string& line = console_line[unit];
    for (size_t i = 8; i < body.size(); ++i) {
        const char c = char(body[i]);
        if (c == 27) { // Escape abandons the line; it is not echoed
            line.clear();
            continue;
        }
        echo += c;
        if (c != '\r') {
            line += c;
            continue;
        }
        if (line == "dump") {
            std::string dump;
            for (size_t k = 0; k < kDumpLines; ++k) {
                std::string l = "dump line " + std::to_string(k + 1) + " ";
                while (l.size() < kDumpLineWidth)
                    l += char('A' + l.size() % 26);
                dump += l + '\r';
            }
            for (size_t at = 0; at < dump.size(); at += kDumpChunk)
                console_out[unit].push_back(dump.substr(at, kDumpChunk));
        }
        line.clear();
    }
    // The echo goes out at once, ahead of anything the line asked for.
    std::string text = echo;
    if (text.empty() && !console_out[unit].empty()) {
        text = console_out[unit].front();
        console_out[unit].pop_front();
    }
    const bool more = !console_out[unit].empty();
    event("debug console " + std::to_string(unit) + " took " + std::to_string(body.size() - 8) +
          " sent " + std::to_string(text.size()) + (more ? " more" : ""));
    r.code = uint8_t(cfg.reply_105);
    put16(r.body, 6);
    put16(r.body, kDebugReply);
    put16(r.body, uint16_t(unit | (more ? kMoreOutput : 0)));
    put16(r.body, uint16_t(text.size()));
    r.body.insert(r.body.end(), text.begin(), text.end());
    return r;
}

} // namespace v610sim
