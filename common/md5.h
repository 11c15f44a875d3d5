// MD5 message digest (RFC 1321). It answers the registration challenge, checks
// the factory and memory-access passwords and serves HTTP Digest.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using TMd5Digest = std::array<uint8_t, 16>;

class Md5 {
  public:
    Md5() { init(); }
    void init();
    void update(const uint8_t* data, size_t count);
    void update(std::string_view text) {
        update(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    // Pads, appends the bit count and returns the digest in RFC 1321 byte
    // order; the object must be init()-ed again before reuse.
    TMd5Digest finish();

  private:
    void transform(const uint8_t block[64]);
    uint32_t state_[4];
    uint64_t bits_;
    uint8_t buffer_[64];
    size_t fill_;
};

// The digest of the characters of a text (a short string's length byte is
// not part of it).
TMd5Digest md5_string(std::string_view text);

// Two lower-case hexadecimal digits per byte, in memory order.
std::string bytes_to_hex(const uint8_t* bytes, size_t count);

// The 8 bytes in memory order as 16 lower-case hexadecimal digits.
inline std::string bytes_to_hex16(const uint8_t bytes[8]) {
    return bytes_to_hex(bytes, 8);
}

inline std::string digest_to_hex(const TMd5Digest& d) {
    return bytes_to_hex(d.data(), d.size());
}
