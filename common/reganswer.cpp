/*
 * Assembles the 48-byte answer to a registration challenge. answer_registration_challenge() draws
 * a client value and hands it to build_registration_answer(), which copies the plain fields and
 * appends the MD5 digest of the text form. The authorization code enters only that digest, never
 * the answer's bytes.
 */
#include "common/reganswer.h"

#include <cstring>

#include "common/byteorder.h"
#include "common/md5.h"

std::string registration_answer_text(const TCode8& serial, const TCode8& challenge,
                                     const TCode8& server, const TCode8& code,
                                     const TCode8& client_value) {
    // The order differs from the answer's layout: the serial number comes fourth here but first
    // there. Changing the order or the digits' case changes the digest.
    return bytes_to_hex16(challenge.data()) + bytes_to_hex16(server.data()) +
           bytes_to_hex16(code.data()) + bytes_to_hex16(serial.data()) +
           bytes_to_hex16(client_value.data());
}

TRegistrationAnswer build_registration_answer(const TCode8& serial, const TCode8& challenge,
                                              const TCode8& server, const TCode8& code,
                                              const TCode8& client_value) {
    TRegistrationAnswer a{};
    std::memcpy(a.data(), serial.data(), 8);
    std::memcpy(a.data() + 8, challenge.data(), 8);
    std::memcpy(a.data() + 16, server.data(), 8);
    // The client value travels in the answer because the digest cannot be recomputed without it.
    std::memcpy(a.data() + 24, client_value.data(), 8);
    const TMd5Digest dg =
        md5_string(registration_answer_text(serial, challenge, server, code, client_value));
    std::memcpy(a.data() + 32, dg.data(), 16);
    return a;
}

std::optional<TCode8> draw_client_value(const TRandomSource& random) {
    TCode8 r{};
    // An empty std::function would throw when called, so it is treated as a failing source.
    if (!random || !random(r.data(), r.size())) return std::nullopt;
    TCode8 v{};
    // The remainder maps 65535 to 0 and leaves every other value as drawn, which keeps each word
    // within 0..65534.
    for (size_t i = 0; i < 8; i += 2)
        put_be16(v.data() + i, uint16_t(be16(r.data() + i) % 65535));
    return v;
}

std::optional<TRegistrationAnswer>
answer_registration_challenge(const TCode8& serial, const TCode8& challenge, const TCode8& server,
                              const TCode8& code, const TRandomSource& random) {
    const std::optional<TCode8> client = draw_client_value(random);
    if (!client) return std::nullopt;
    return build_registration_answer(serial, challenge, server, code, *client);
}
