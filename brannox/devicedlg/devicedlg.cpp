/*
 * Connects the editors to the packet engine and the message box, and supplies their shared number
 * and time helpers. Set commands pass from send_record() to the sink, which picks the engine call
 * by command code and body; a refusal comes back as false and is reported there.
 */
#include "brannox/devicedlg/devicedlg.h"

#include <cmath>
#include <cstdlib>

#include "brannox/core/commands.h"
#include "brannox/core/engine.h"
#include "brannox/core/utils.h"
#include "common/byteorder.h"
#include "common/v610cmds.h"
#include "platform/msgbox.h"

bool TEngineSink::queue(uint8_t code, uint16_t key, const std::vector<uint8_t>& body,
                        uint16_t expected_length) {
    if (code == code_byte(TCommandCode::extended)) {
        // For extended commands the key is the sub-code, and an empty body marks a read request.
        if (body.empty()) return queue_subcommand(e_, uint8_t(key), expected_length);
        return queue_subcommand_with_body(e_, uint8_t(key), body, expected_length);
    }
    return queue_command_with_body(e_, code, key, body, expected_length);
}

void TEngineSink::log(const std::string& text) {
    e_.log_message(text);
}

void TNotifier::error(const std::string& text) {
    platform::message_box(text, platform::MsgKind::error);
}

void TNotifier::info(const std::string& text) {
    platform::message_box(text, platform::MsgKind::information);
}

bool TNotifier::confirm(const std::string& text) {
    return platform::message_box(text, platform::MsgKind::confirmation,
                                 platform::MsgButtons::ok_cancel) == platform::MsgResult::ok;
}

bool send_record(TDeviceContext& ctx, uint8_t code, uint16_t key, const uint8_t* image,
                 size_t length, const std::string& what, uint16_t expected_length) {
    if (ctx.sink.queue(code, key, std::vector<uint8_t>(image, image + length), expected_length))
        return true;
    const std::string text =
        "ERROR: " + what + " not sent: the previous one is still waiting for the datalogger";
    ctx.sink.log(text);
    ctx.notify.error(text);
    return false;
}

double datalogger_time(const TSessionGlobals& s) {
    const uint8_t* g = s.general_status.data();
    const uint32_t secs = be32(g + 8);
    if (secs == 0) return seconds_since_2000();
    // The offset is signed: 0xFFFFF1F0 means 3600 seconds back. Adding in 64 bits avoids wrapping.
    return double(int64_t(secs) + int64_t(int32_t(be32(g + 48))));
}

int get_channel_rate(const TSessionGlobals& s, int index) {
    if (index < 0 || index > 7) return 1;
    // Code 0x86 has low nibble 6 and gives kHigh[2], 300 Hz.
    const uint8_t code = s.global_programming_received[size_t(123 - index)];
    if (code < 128) return code;
    static const int kHigh[] = {200, 250, 300, 400, 500, 800, 1000};
    const int n = code & 0x0F;
    if (n >= 4 && n <= 10) return kHigh[n - 4];
    return 1;
}

bool field16(const std::string& text, int64_t& v) {
    return parse_integer(text, v) && v >= 0 && v <= 65535;
}

// Does no range check: "70000" would become 4464, so call field16() first.
uint16_t value16(const std::string& text) {
    int64_t v = 0;
    parse_integer(text, v);
    return uint16_t(v);
}

int round_even(double v) {
    // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    return int(std::nearbyint(v));
}
