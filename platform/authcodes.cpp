/*
 * Keeps authorization codes in an INI file, one per section and serial number, with the serial
 * number as key. Saving XORs the code with a mask and writes it as hexadecimal text; loading reads
 * the text back and applies the same mask again. Nothing is cached: each operation opens the file
 * by its path anew.
 */
#include "platform/authcodes.h"

#include <cstring>

#include "common/byteorder.h"
#include "common/md5.h"
#include "common/serialno.h"
#include "platform/inifile.h"
#include "platform/secret.h"

namespace {

// Writes both the keys and the values, so a change to its digits or width would leave entries
// already stored unfound.
std::string upper_hex16(uint64_t v) {
    return format_v610sn(v);
}

// The scramble mask: the first 8 bytes of MD5 over the per-user secret (or
// the fallback machine id when there is none) and the serial number.
TCode8 scramble_mask(const TCode8& serial) {
    // Saving and loading must see the same secret: under another one the XOR still succeeds but
    // yields a different code.
    Md5 md5;
    if (auto secret = platform::machine_secret()) {
        md5.update(secret->data(), secret->size());
    } else {
        uint8_t id[4];
        // A fixed byte order keeps the hashed bytes, and so the mask, the same on every host.
        put_be32(id, platform::kFallbackMachineId);
        md5.update(id, 4);
    }
    md5.update(serial.data(), serial.size());
    TMd5Digest dg = md5.finish();
    TCode8 mask{};
    std::memcpy(mask.data(), dg.data(), 8);
    return mask;
}

} // namespace

TCode8 scramble_auth_code(const TCode8& serial, const TCode8& code) {
    return xor_code(code, scramble_mask(serial));
}

std::optional<std::string> unscramble_auth_code(const TCode8& serial, const std::string& text) {
    auto v = parse_split_hex(text);
    if (!v) return std::nullopt;
    TCode8 code = scramble_auth_code(serial, code8_of(*v)); // the mask undoes itself
    return upper_hex16(value_of(code));
}

std::string auth_ini_path(const std::string& working_dir) {
    // An empty directory gives a path relative to the current one; "/a" and "/a/" both give
    // "/a/auth.ini".
    if (working_dir.empty()) return "auth.ini";
    return working_dir.back() == '/' ? working_dir + "auth.ini" : working_dir + "/auth.ini";
}

bool save_auth_code(const std::string& working_dir, const std::string& section,
                    const TCode8& serial, const TCode8& code) {
    platform::TIniFile ini(auth_ini_path(working_dir), 0600);
    TCode8 stored = scramble_auth_code(serial, code);
    return ini.write_string(section, upper_hex16(value_of(serial)), upper_hex16(value_of(stored)));
}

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

std::string read_stored_auth_code(const std::string& working_dir, const std::string& section,
                                  const TCode8& serial) {
    platform::TIniFile ini(auth_ini_path(working_dir), 0600);
    return ini.read_string(section, upper_hex16(value_of(serial)), "");
}

std::optional<std::string> load_auth_code(const std::string& working_dir,
                                          const std::string& section, const TCode8& serial) {
    std::string v = read_stored_auth_code(working_dir, section, serial);
    // Covers a missing key and the empty value that forget_auth_code leaves.
    if (v.empty()) return std::nullopt;
    return unscramble_auth_code(serial, v);
}
