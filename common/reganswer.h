// The registration answer: a client proves to a datalogger port that it knows
// the port's authorization code without sending the code. The datalogger's
// challenge (reply 161) brings 8 challenge bytes and 8 bytes of server address
// and port; the answer (the body of command 17, 48 bytes) is
//   serial number (8), challenge (8), server address and port (8),
//   client value (8), MD5 digest (16)
// where the digest is taken over the 80-character text challenge + server +
// authorization code + serial number + client value, each as 16 lower-case
// hexadecimal digits of its bytes in wire order. The client value is four
// random 16-bit values 0..65534, big-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

using TCode8 = std::array<uint8_t, 8>;
using TRegistrationAnswer = std::array<uint8_t, 48>;
// Fills the bytes from a cryptographic source; false when it cannot.
using TRandomSource = std::function<bool(uint8_t* bytes, size_t count)>;

// The 80-character text whose digest ends the answer.
std::string registration_answer_text(const TCode8& serial, const TCode8& challenge,
                                     const TCode8& server, const TCode8& code,
                                     const TCode8& client_value);

TRegistrationAnswer build_registration_answer(const TCode8& serial, const TCode8& challenge,
                                              const TCode8& server, const TCode8& code,
                                              const TCode8& client_value);

// A fresh client value from `random`; nothing when the source fails (an
// answer must not be made from a guessable value).
std::optional<TCode8> draw_client_value(const TRandomSource& random);

// The answer with a fresh client value; nothing when the source fails.
std::optional<TRegistrationAnswer>
answer_registration_challenge(const TCode8& serial, const TCode8& challenge, const TCode8& server,
                              const TCode8& code, const TRandomSource& random);
