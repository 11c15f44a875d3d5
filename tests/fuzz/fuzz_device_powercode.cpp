// The saved power-on code as a library's settings hold it, with the
// station's serial number, and a code as typed: nothing crashes, a saved
// code read back saves to the same text, and a typed code saved and read
// back is the same code.
#include <cctype>

#include "tessival/device/crelon.h"

using namespace tess::device;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    const auto a = in.find('\n');
    const auto b = a == std::string::npos ? a : in.find('\n', a + 1);
    if (b == std::string::npos) return 0;
    const std::string serial = in.substr(0, a), stored = in.substr(a + 1, b - a - 1),
                      typed = in.substr(b + 1);
    const platform::TMachineSecret secret{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    if (const auto code = unscramble_power_code(stored, serial, secret)) {
        std::string up = stored;
        for (char& c : up)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        if (scramble_power_code(*code, serial, secret) != up) __builtin_trap();
    }
    if (const auto code = parse_auth_code(typed)) {
        const auto shown = parse_auth_code(format_auth_code(*code));
        if (!shown || shown->high != code->high || shown->low != code->low) __builtin_trap();
        const auto saved = scramble_power_code(*code, serial, secret);
        const auto back = saved ? unscramble_power_code(*saved, serial, secret) : std::nullopt;
        if (!back || back->high != code->high || back->low != code->low) __builtin_trap();
    }
    (void)digest_password(typed);
    return 0;
}
