/*
 * Converts 64-bit codes between hex text and eight big-endian bytes, and keeps them in auth.ini
 * masked by XOR. Saving masks the code and writes it as hex under the caller's section, keyed by
 * the serial number in hex; loading reads that text, parses it and applies the same mask again.
 * The mask comes from the machine secret and the serial number, so both must be unchanged for an
 * entry to read back.
 */
#include "core/authcodes.h"

#include <cstring>

#include "common/byteorder.h"
#include "common/md5.h"
#include "core/settings.h"
#include "platform/inifile.h"
#include "platform/secret.h"

namespace {

std::string upper_hex16(uint64_t v) {
    return format_v610sn(v);
}

std::optional<uint64_t> parse_hex(const std::string& text) {
    uint64_t v = 0;
    if (!parse_v610sn(text, v)) return std::nullopt;
    return v;
}

// Up to 8 digits: one number (high half 0); longer: all but the last 8
// digits are the high half, the last 8 the low half.
std::optional<uint64_t> parse_split_hex(const std::string& text) {
    if (text.size() <= 8) return parse_hex(text);
    auto hi = parse_hex(text.substr(0, text.size() - 8));
    auto lo = parse_hex(text.substr(text.size() - 8));
    // A high half above 32 bits is refused, since the shift would drop its top bits. For
    // "123456789" the halves are 1 and 0x23456789, which join to 0x123456789.
    if (!hi || !lo || *hi > 0xFFFFFFFFu) return std::nullopt;
    return *hi << 32 | *lo;
}

// The scramble mask: the first 8 bytes of MD5 over the per-user secret (or
// the fallback machine id when there is none) and the serial number.
TCode8 scramble_mask(const TCode8& serial) {
    Md5 md5;
    if (auto secret = platform::machine_secret()) {
        md5.update(secret->data(), secret->size());
    } else {
        uint8_t id[4];
        put_be32(id, platform::kFallbackMachineId);
        md5.update(id, 4);
    }
    // Secret first, then serial: another order or byte layout gives another mask, and codes
    // already stored would no longer unscramble.
    md5.update(serial.data(), serial.size());
    TMd5Digest dg = md5.finish();
    TCode8 mask{};
    std::memcpy(mask.data(), dg.data(), 8);
    return mask;
}

} // namespace

TCode8 code8_of(uint64_t value) {
    TCode8 c{};
    put_be64(c.data(), value);
    return c;
}

uint64_t value_of(const TCode8& code) {
    return be64(code.data());
}

// Empty text is parsed as "0" instead of being handed to the parser as it is; nullopt means the
// text did not parse.
std::optional<uint64_t> parse_auth_code_text(const std::string& text) {
    return parse_split_hex(text.empty() ? std::string("0") : text);
}

TCode8 scramble_auth_code(const TCode8& serial, const TCode8& code) {
    TCode8 mask = scramble_mask(serial), out{};
    for (size_t i = 0; i < 8; ++i)
        out[i] = uint8_t(code[i] ^ mask[i]);
    return out;
}

std::optional<std::string> unscramble_auth_code(const TCode8& serial, const std::string& text) {
    auto v = parse_split_hex(text);
    if (!v) return std::nullopt;
    TCode8 code = scramble_auth_code(serial, code8_of(*v)); // the mask undoes itself
    return upper_hex16(value_of(code));
}

std::string auth_ini_path(const std::string& working_dir) {
    if (working_dir.empty()) return "auth.ini";
    return working_dir.back() == '/' ? working_dir + "auth.ini" : working_dir + "/auth.ini";
}

bool save_auth_code(const std::string& working_dir, const std::string& section,
                    const TCode8& serial, const TCode8& code) {
    platform::TIniFile ini(auth_ini_path(working_dir), 0600);
    TCode8 stored = scramble_auth_code(serial, code);
    return ini.write_string(section, upper_hex16(value_of(serial)), upper_hex16(value_of(stored)));
}

// Writes an empty value under the key, where delete_auth_code asks for the key itself to be
// removed. load_auth_code turns an empty read into nullopt.
bool forget_auth_code(const std::string& working_dir, const std::string& section,
                      const TCode8& serial) {
    platform::TIniFile ini(auth_ini_path(working_dir), 0600);
    return ini.write_string(section, upper_hex16(value_of(serial)), "");
}

bool delete_auth_code(const std::string& working_dir, const std::string& section,
                      const TCode8& serial) {
    platform::TIniFile ini(auth_ini_path(working_dir), 0600);
    return ini.delete_key(section, upper_hex16(value_of(serial)));
}

// The text returned is still scrambled; a missing key reads as the empty default, which
// load_auth_code checks before it unscrambles.
std::string read_stored_auth_code(const std::string& working_dir, const std::string& section,
                                  const TCode8& serial) {
    platform::TIniFile ini(auth_ini_path(working_dir), 0600);
    return ini.read_string(section, upper_hex16(value_of(serial)), "");
}

std::optional<std::string> load_auth_code(const std::string& working_dir,
                                          const std::string& section, const TCode8& serial) {
    std::string v = read_stored_auth_code(working_dir, section, serial);
    if (v.empty()) return std::nullopt;
    return unscramble_auth_code(serial, v);
}
