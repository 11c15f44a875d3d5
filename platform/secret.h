// The per-user secret that stands in for the drive's volume serial number as
// key material for stored secrets: 16 random bytes created on first use in
// $XDG_CONFIG_HOME/v610/machine.key (mode 0600), shared by all programs of
// the user.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace platform {

using TMachineSecret = std::array<uint8_t, 16>;

// The secret, created when missing; nothing when it can neither be read nor made.
std::optional<TMachineSecret> machine_secret();

// Used when the secret cannot be had; the same in every program.
constexpr uint32_t kFallbackMachineId = 0x56363130; // "V610"

// The 32-bit machine identifier (the Windows programs' volume serial number):
// derived from the secret, or the fallback.
uint32_t machine_id();

// Fills `out` from the system's cryptographic random source; false on failure.
bool random_bytes(uint8_t* out, size_t count);

} // namespace platform
