// The storage device's power-on exchange with the datalogger's web server:
// the form POST, the Digest (MD5, qop "auth") answer to its challenge, and
// the state steps of the 100 ms tick. No sockets here: the dialog sends what
// this builds and hands it the replies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/secret.h"

namespace tess::device {

inline constexpr const char* kPowerOnBody = "PWR=Turn+on+Crell+Power&POSTDONE=YES";
inline constexpr const char* kPowerOnRealm = "CPWR";

std::string power_on_request();

// The code typed for data port 4: up to 8 hexadecimal digits, or 9..16 read
// as two numbers (the first length-8 and the last 8). Nothing when it does
// not read (an empty field included).
struct TAuthCode {
    uint32_t high = 0, low = 0;
};
std::optional<TAuthCode> parse_auth_code(const std::string& text);

// The code as the dialog shows it again: the high half only when not zero.
std::string format_auth_code(const TAuthCode& code);

// The power-on code saved with a device station: 16 upper-case hexadecimal
// digits, the code's halves each combined with a key word and exchanged.
// The key words come from the per-user secret and the datalogger's serial
// number, so a saved code is only readable by the user who saved it and for
// that datalogger. Without the secret there is no key: nothing is saved.
std::optional<std::string>
scramble_power_code(const TAuthCode& code, const std::string& serial,
                    const std::optional<platform::TMachineSecret>& secret);
// The code a saved text holds; nothing when it is not 16 hexadecimal digits
// or there is no secret.
std::optional<TAuthCode>
unscramble_power_code(const std::string& stored, const std::string& serial,
                      const std::optional<platform::TMachineSecret>& secret);

// Upper case, leading zeros removed while more than one character is left.
std::string digest_password(const std::string& code);

struct TDigestChallenge {
    std::string nonce, opaque;
};
// The 32 characters after the first nonce=" and opaque=" of the reply.
std::optional<TDigestChallenge> parse_digest_challenge(const std::string& reply);

// A client nonce from the system's random source (44 characters of base64).
std::optional<std::string> make_cnonce();

// RFC 2617 with qop "auth": MD5(HA1:nonce:nc:cnonce:auth:HA2).
std::string digest_response_for(const std::string& user, const std::string& realm,
                                const std::string& password, const std::string& method,
                                const std::string& uri, const std::string& nonce,
                                const std::string& nc, const std::string& cnonce);

std::string digest_response(const std::string& user, const std::string& password,
                            const TDigestChallenge& ch, const std::string& cnonce);

// The authorized POST: request line, one Authorization header, empty line, body.
std::string authorized_request(const std::string& serial, const std::string& code,
                               const TDigestChallenge& ch, const std::string& cnonce);

// The exchange's steps on the 100 ms tick.
enum class PowerOnState : uint8_t { Idle = 0, FirstSent = 1, AuthorizedSent = 2, Waiting = 3 };
enum class PowerOnEvent : uint8_t {
    None,
    SendAuthorized,  // reopen and send authorized_request()
    WaitingStarted,  // "Waiting for Crell Power-Up"
    Dot,             // append "." to the status
    NotAcknowledged, // "V610 Did not acknowledge Crell Power On request"
    Timeout,         // "Timeout Waiting for V610 Response"
    PoweredUp,       // the 50 s are over: run the follow-up
};

class TPowerOn {
  public:
    void start() { state_ = PowerOnState::FirstSent, ticks_ = 0, reply_.reset(); }
    void stop() { state_ = PowerOnState::Idle, reply_.reset(); }
    // The text of the most recent read (an earlier one is replaced).
    void on_read(std::string text) { reply_ = std::move(text); }
    void on_error() { state_ = PowerOnState::Idle; }
    PowerOnEvent tick();
    PowerOnState state() const { return state_; }
    const std::string& last_reply() const { return last_; }

  private:
    PowerOnEvent acknowledged(const std::string& reply);
    PowerOnState state_ = PowerOnState::Idle;
    int ticks_ = 0;
    std::optional<std::string> reply_;
    std::string last_;
};

} // namespace tess::device
