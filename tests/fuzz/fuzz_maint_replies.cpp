// Brannox's engineering tools fed by the datalogger: remote-debug replies
// (105 sub-code 6) copied into the record as the dispatcher copies them and
// cut into terminal lines, and memory-read replies compared by a running
// EEPROM test, between its own writes, starts and the terminal's polls.
// Input: a flags byte (bit 0 verbose), then steps: a selector byte and a
// chunk (a 16-bit length and its bytes).
#include <algorithm>
#include <cstring>

#include "brannox/core/engine.h"
#include "brannox/maint/model/eetest.h"
#include "brannox/maint/model/remdbg.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include "tests/fuzz/fuzz_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    platform::FakeClock clock;
    platform::set_clock(&clock);
    platform::MessageCapture boxes;
    {
        TSessionGlobals s;
        TDeviceGlobals d;
        TEngineHooks hooks;
        TEngine e(s, d, hooks);
        TEepromTestView view;
        TEepromTest test(e, view);
        TRemoteDebugTerminal terminal(e);
        test.verbose = in.u8() & 1;
        terminal.open();
        while (!in.empty()) {
            const uint8_t step = in.u8();
            const std::vector<uint8_t> c = in.chunk();
            switch (step % 5) {
            case 0: {
                const size_t n = std::min(c.size(), d.remote_debug_reply.size());
                std::fill(d.remote_debug_reply.begin(), d.remote_debug_reply.end(), uint8_t(0));
                if (n) std::memcpy(d.remote_debug_reply.data(), c.data(), n);
                d.remote_debug_reply_length = n;
                terminal.take_reply(d.remote_debug_reply.data(), d.remote_debug_reply_length);
                break;
            }
            case 1:
                test.verify_block(c.data(), c.size());
                break;
            case 2:
                test.write_next_segment();
                break;
            case 3:
                test.start(c.empty() ? 0 : c[0], c.size() > 1 && (c[1] & 1));
                break;
            case 4:
                terminal.poll(uint16_t(step >> 3 & 3));
                if (!c.empty()) terminal.key(c[0], std::string(c.begin() + 1, c.end()), 0);
                break;
            }
            FUZZ_CHECK(terminal.lines().size() <= TRemoteDebugTerminal::kMaxLines);
            FUZZ_CHECK(terminal.assembling().size() <= TRemoteDebugTerminal::kMaxLine);
            for (const std::string& l : terminal.lines())
                FUZZ_CHECK(l.size() <= TRemoteDebugTerminal::kMaxLine);
        }
    }
    platform::set_clock(nullptr);
    return 0;
}
