// MD5 (RFC 1321) of the simulated datalogger, used to check registration answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace v610sim {

std::array<uint8_t, 16> md5(const void* data, size_t n);
inline std::array<uint8_t, 16> md5(const std::string& s) {
    return md5(s.data(), s.size());
}

} // namespace v610sim
