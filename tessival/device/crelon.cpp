/*
 * Turns a typed power-on code into the HTTP texts that carry it and steps the exchange from the
 * first request to the end of the wait. A plain POST goes out first; when its reply contains
 * UNAUTHORIZED, tick asks for a second one, which authorized_request builds from the parsed
 * challenge and a fresh cnonce. Replies enter through on_read and are used up by the next tick, so
 * the exchange moves on ticks alone. Saving a code is a separate path: its halves are XORed with
 * key words derived from secret and serial number, and the same derivation undoes it.
 */
#include "tessival/device/crelon.h"

#include <array>
#include <cctype>

#include "common/md5.h"
#include "common/textutil.h"
#include "platform/secret.h"

namespace tess::device {

namespace {

using textutil::upper;

// Reads 1 to 8 hexadecimal digits of either case, "1F" as 1 * 16 + 15 = 31. Eight digits fill the
// 32 bits exactly, so the length test also rules out overflow.
std::optional<uint32_t> hex32(const std::string& s) {
    if (s.empty() || s.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        v = v * 16 + uint32_t(std::isdigit(static_cast<unsigned char>(c))
                                  ? c - '0'
                                  : std::toupper(c) - 'A' + 10);
    }
    return v;
}

std::string md5_hex(const std::string& s) {
    return digest_to_hex(md5_string(s));
}

// Returns an empty string both when the key is missing and when fewer than 32 characters follow
// it; the caller's length test catches both.
std::string after(const std::string& text, const char* key) {
    const auto p = text.find(key);
    if (p == std::string::npos) return {};
    const auto b = p + std::char_traits<char>::length(key);
    if (text.size() < b + 32) return {};
    return text.substr(b, 32);
}

// Two key words: MD5 over the secret, a label of this use and the serial
// number (its value when it reads as hexadecimal, so "00A1B2" and "a1b2"
// name one datalogger; else its upper-cased text).
std::array<uint32_t, 2> power_code_keys(const std::string& serial,
                                        const platform::TMachineSecret& secret) {
    // The order and form of these updates fix the keys: a change here makes codes that are already
    // saved unreadable. The zero byte separates the label from the serial number.
    Md5 md5;
    md5.update(secret.data(), secret.size());
    md5.update("power-on code");
    const uint8_t zero = 0;
    md5.update(&zero, 1);
    uint64_t value = 0;
    bool hex = !serial.empty() && serial.size() <= 16;
    for (char c : serial) {
        // Characters are tested one at a time. After the first one that is no digit, hex stays
        // false and value is no longer used.
        const auto v = hex32(std::string(1, c));
        hex = hex && v;
        if (hex) value = value << 4 | *v;
    }
    if (hex) {
        // Eight bytes, high byte first, whatever the number of digits: "a1b2" and "00A1B2" both
        // enter as six zero bytes, A1, B2.
        uint8_t be[8];
        for (int i = 0; i < 8; ++i)
            be[i] = uint8_t(value >> (56 - 8 * i));
        md5.update(be, 8);
    } else {
        md5.update(upper(serial));
    }
    const TMd5Digest d = md5.finish();
    std::array<uint32_t, 2> k{};
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < 4; ++i)
            k[size_t(w)] = k[size_t(w)] << 8 | d[size_t(4 * w + i)];
    return k;
}

using textutil::hex8;

} // namespace

std::string format_auth_code(const TAuthCode& code) {
    std::string low = hex8(code.low);
    if (code.high == 0) {
        // The last digit stays, so a code of zero shows as "0".
        while (low.size() > 1 && low[0] == '0')
            low.erase(0, 1);
        return low;
    }
    std::string high = hex8(code.high);
    // This half is not zero here, so the loop stops at a digit. The low half keeps its zeros: high
    // 1 and low 2F give "10000002F", which parse_auth_code splits back at the last eight digits.
    while (high[0] == '0')
        high.erase(0, 1);
    return high + low;
}

std::optional<std::string>
scramble_power_code(const TAuthCode& code, const std::string& serial,
                    const std::optional<platform::TMachineSecret>& secret) {
    if (!secret) return std::nullopt;
    const auto k = power_code_keys(serial, *secret);
    return hex8(code.low ^ k[1]) + hex8(code.high ^ k[0]);
}

std::optional<TAuthCode>
unscramble_power_code(const std::string& stored, const std::string& serial,
                      const std::optional<platform::TMachineSecret>& secret) {
    if (!secret || stored.size() != 16) return std::nullopt;
    const auto first = hex32(stored.substr(0, 8)), second = hex32(stored.substr(8));
    if (!first || !second) return std::nullopt;
    const auto k = power_code_keys(serial, *secret);
    // XOR with the same words undoes itself, and the halves are exchanged back. Nothing in the
    // text shows whether the key fits: another serial number gives a different code, not nullopt.
    return TAuthCode{*second ^ k[0], *first ^ k[1]};
}

std::string power_on_request() {
    return std::string("POST /CRELPWR.HTM HTTP/1.0\r\n\r\n\r\n") + kPowerOnBody;
}

std::optional<TAuthCode> parse_auth_code(const std::string& text) {
    if (text.empty() || text.size() > 16) return std::nullopt;
    TAuthCode c;
    if (text.size() <= 8) {
        const auto v = hex32(text);
        if (!v) return std::nullopt;
        c.low = *v;
        return c;
    }
    // "123456789" gives high 1 and low 23456789.
    const auto h = hex32(text.substr(0, text.size() - 8));
    const auto l = hex32(text.substr(text.size() - 8));
    if (!h || !l) return std::nullopt;
    c.high = *h;
    c.low = *l;
    return c;
}

std::string digest_password(const std::string& code) {
    // The digest covers the exact characters, so spellings of one code must become equal first:
    // "00ab" turns into "AB", "000" into "0".
    std::string p = upper(code);
    while (p.size() > 1 && p[0] == '0')
        p.erase(0, 1);
    return p;
}

std::optional<TDigestChallenge> parse_digest_challenge(const std::string& reply) {
    TDigestChallenge ch{after(reply, "nonce=\""), after(reply, "opaque=\"")};
    // The values go back into a header line: nothing may end it early.
    for (const std::string* v : {&ch.nonce, &ch.opaque}) {
        if (v->size() != 32) return std::nullopt;
        for (unsigned char c : *v)
            if (c < 0x21 || c == '"' || c == 0x7F) return std::nullopt;
    }
    return ch;
}

std::optional<std::string> make_cnonce() {
    // 33 bytes are eleven groups of three, each giving four characters, so the text needs no
    // padding.
    uint8_t raw[33];
    if (!platform::random_bytes(raw, sizeof raw)) return std::nullopt;
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < sizeof raw; i += 3) {
        const uint32_t v = uint32_t(raw[i]) << 16 | uint32_t(raw[i + 1]) << 8 | raw[i + 2];
        for (int s = 18; s >= 0; s -= 6)
            out += b64[(v >> s) & 63];
    }
    return out;
}

std::string digest_response_for(const std::string& user, const std::string& realm,
                                const std::string& password, const std::string& method,
                                const std::string& uri, const std::string& nonce,
                                const std::string& nc, const std::string& cnonce) {
    const std::string ha1 = md5_hex(user + ":" + realm + ":" + password);
    const std::string ha2 = md5_hex(method + ":" + uri);
    return md5_hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
}

std::string digest_response(const std::string& user, const std::string& password,
                            const TDigestChallenge& ch, const std::string& cnonce) {
    // Realm, method, path and count must equal those that authorized_request writes, since the
    // server computes its own hash from the header.
    return digest_response_for(user, kPowerOnRealm, password, "POST", "/CRELPWR.HTM", ch.nonce,
                               "00000001", cnonce);
}

std::string authorized_request(const std::string& serial, const std::string& code,
                               const TDigestChallenge& ch, const std::string& cnonce) {
    // The same upper-cased name goes into the hash and the header; a difference in case would
    // spoil the response.
    const std::string user = upper(serial);
    const std::string response = digest_response(user, digest_password(code), ch, cnonce);
    return "POST /CRELPWR.HTM HTTP/1.0\r\nAuthorization: Digest username=\"" + user +
           "\", realm=\"" + kPowerOnRealm + "\", uri=\"/CRELPWR.HTM\", algorithm=MD5, nonce=\"" +
           ch.nonce + "\", cnonce=\"" + cnonce + "\", qop=\"auth\", nc=00000001, opaque=\"" +
           ch.opaque + "\", response=\"" + response + "\"\r\n\r\n" + kPowerOnBody;
}

PowerOnEvent TPowerOn::acknowledged(const std::string& reply) {
    state_ = PowerOnState::Idle;
    if (reply.find("Crell Power Request(s) ON") != std::string::npos) {
        state_ = PowerOnState::Waiting;
        ticks_ = 0;
        return PowerOnEvent::WaitingStarted;
    }
    return PowerOnEvent::NotAcknowledged;
}

PowerOnEvent TPowerOn::tick() {
    switch (state_) {
    case PowerOnState::Idle:
        return PowerOnEvent::None;
    case PowerOnState::FirstSent:
    case PowerOnState::AuthorizedSent: {
        ++ticks_;
        // The reply is looked at before the time limit, so one that is there on the last tick
        // still counts.
        if (reply_) {
            last_ = *reply_;
            reply_.reset();
            // A second UNAUTHORIZED is not answered again but ends as NotAcknowledged, so the
            // exchange cannot loop.
            if (state_ == PowerOnState::FirstSent &&
                last_.find("UNAUTHORIZED") != std::string::npos) {
                // The authorized request gets its own full waiting time.
                ticks_ = 0;
                state_ = PowerOnState::AuthorizedSent;
                return PowerOnEvent::SendAuthorized;
            }
            return acknowledged(last_);
        }
        // At 100 ms a tick this is about 10 s; the 101st tick without a reply gives up.
        if (ticks_ > 100) {
            state_ = PowerOnState::Idle;
            return PowerOnEvent::Timeout;
        }
        return PowerOnEvent::None;
    }
    case PowerOnState::Waiting:
        ++ticks_;
        if (ticks_ >= 500) {
            state_ = PowerOnState::Idle;
            return PowerOnEvent::PoweredUp;
        }
        // One dot every 2 s, at ticks 20 to 480; tick 500 reports PoweredUp instead.
        return ticks_ % 20 == 0 ? PowerOnEvent::Dot : PowerOnEvent::None;
    }
    return PowerOnEvent::None;
}

} // namespace tess::device
