// The power-on exchange: the code's reading, the Digest answer (against the
// RFC's own example), the challenge and the steps of the 100 ms tick.
#include <gtest/gtest.h>

#include "tessival/device/crelon.h"

using namespace tess::device;

// The last two arguments are the request count and the client nonce. Both enter the hash along
// with the server's nonce, so a change in their order or format breaks the answer.
TEST(DevicePowerOn, DigestMatchesTheRfcExample) {
    EXPECT_EQ(digest_response_for("Mufasa", "testrealm@host.com", "Circle Of Life", "GET",
                                  "/dir/index.html", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                                  "00000001", "0a4f113b"),
              "6629fae49393a05397450978507c4ef1");
}

// A code is 1 to 16 hexadecimal digits, read as two 32-bit halves: "123456789ABCDEF0" gives
// 0x12345678 and 0x9ABCDEF0. The password is the same text in upper case without its leading
// zeros, but a code of zeros keeps one digit.
TEST(DevicePowerOn, AuthorizationCodes) {
    struct {
        const char* text;
        bool ok;
        uint32_t high, low;
        const char* password;
    } cases[] = {
        {"00001234ABCD", true, 0x0000, 0x1234ABCD, "1234ABCD"},
        {"0", true, 0, 0, "0"},
        {"000", true, 0, 0, "0"},
        {"abcdef12", true, 0, 0xABCDEF12, "ABCDEF12"},
        {"123456789ABCDEF0", true, 0x12345678, 0x9ABCDEF0, "123456789ABCDEF0"},
        {"", false, 0, 0, ""},
        {"12G4", false, 0, 0, "12G4"},
        {"1234567890ABCDEF1", false, 0, 0, "1234567890ABCDEF1"},
    };
    for (const auto& c : cases) {
        const auto code = parse_auth_code(c.text);
        // Asserted before the halves are read, so a code accepted by mistake stops the test at its
        // own row.
        ASSERT_EQ(code.has_value(), c.ok) << c.text;
        if (code) {
            EXPECT_EQ(code->high, c.high) << c.text;
            EXPECT_EQ(code->low, c.low) << c.text;
        }
        // Checked for rejected texts too: "12G4" and the 17-digit code come back unchanged.
        EXPECT_EQ(digest_password(c.text), c.password) << c.text;
    }
}

TEST(DevicePowerOn, ChallengeAndAuthorizedRequest) {
    const std::string nonce(32, 'n'), opaque = "0123456789abcdef0123456789abcdef";
    const std::string reply =
        "HTTP/1.0 401 UNAUTHORIZED\r\nWWW-Authenticate: Digest realm=\"CPWR\", qop=\"auth\", "
        "nonce=\"" +
        nonce + "\", opaque=\"" + opaque + "\"\r\n\r\n";
    const auto ch = parse_digest_challenge(reply);
    ASSERT_TRUE(ch);
    EXPECT_EQ(ch->nonce, nonce);
    EXPECT_EQ(ch->opaque, opaque);
    // A nonce of five characters is refused even though the opaque value beside it is complete.
    EXPECT_FALSE(parse_digest_challenge("nonce=\"short\", opaque=\"" + opaque + "\""));
    // Here the nonce's closing quote comes after 20 characters and a new header line follows. The
    // parser must not read on across the line break to a later quote to make up the length.
    EXPECT_FALSE(parse_digest_challenge("nonce=\"" + std::string(20, 'a') + "\"\r\nX: " +
                                        std::string(9, 'b') + "\", opaque=\"" + opaque + "\""));

    const auto cnonce = make_cnonce();
    ASSERT_TRUE(cnonce);
    EXPECT_EQ(cnonce->size(), 44u);
    // A second call must give another value, since the client nonce is meant to be fresh for each
    // answer.
    EXPECT_NE(*cnonce, *make_cnonce());

    // The serial and code are given as typed, while the expected response is computed from "A1B2"
    // and "1234". The two agree only if the request normalises both before hashing.
    const std::string req = authorized_request("a1b2", "00001234", *ch, *cnonce);
    const std::string resp = digest_response("A1B2", "1234", *ch, *cnonce);
    EXPECT_EQ(
        req,
        "POST /CRELPWR.HTM HTTP/1.0\r\nAuthorization: Digest username=\"A1B2\", realm=\"CPWR\", "
        "uri=\"/CRELPWR.HTM\", algorithm=MD5, nonce=\"" +
            nonce + "\", cnonce=\"" + *cnonce + "\", qop=\"auth\", nc=00000001, opaque=\"" +
            opaque + "\", response=\"" + resp + "\"\r\n\r\nPWR=Turn+on+Crell+Power&POSTDONE=YES");
    // One more line break stands before the form data here than in the authorized request; the
    // comparison is exact, so the two forms must stay different.
    EXPECT_EQ(power_on_request(),
              "POST /CRELPWR.HTM HTTP/1.0\r\n\r\n\r\nPWR=Turn+on+Crell+Power&POSTDONE=YES");
}

TEST(DevicePowerOn, TickSteps) {
    using E = PowerOnEvent;
    // Each step: ticks before the reply, the reply (empty: none), the event expected on that tick.
    struct Step {
        int idle_ticks;
        // A null pointer, not an empty string, means that no reply is read in this step.
        const char* reply;
        E event;
    };
    struct {
        const char* what;
        std::vector<Step> steps;
        int wait_ticks; // after WaitingStarted: ticks until PoweredUp (0: not reached)
    } cases[] = {
        {"challenge then acknowledgement",
         {{3, "HTTP/1.0 401 UNAUTHORIZED", E::SendAuthorized},
          {2, "Crell Power Request(s) ON", E::WaitingStarted}},
         500},
        {"acknowledged without a challenge",
         {{0, "<p>Crell Power Request(s) ON</p>", E::WaitingStarted}},
         500},
        {"second 401",
         {{0, "401 UNAUTHORIZED", E::SendAuthorized}, {0, "401 UNAUTHORIZED", E::NotAcknowledged}},
         0},
        {"lower-case challenge is no challenge", {{0, "401 Unauthorized", E::NotAcknowledged}}, 0},
        {"silence for 10 s", {{100, nullptr, E::Timeout}}, 0},
    };
    for (const auto& c : cases) {
        TPowerOn p;
        p.start();
        for (const Step& s : c.steps) {
            // With three idle ticks the reply is read after the third, and the fourth tick must
            // report the event. For the timeout row 100 ticks stay silent and the 101st reports
            // it.
            for (int i = 0; i < s.idle_ticks; ++i)
                ASSERT_EQ(p.tick(), E::None) << c.what;
            if (s.reply) p.on_read(s.reply);
            ASSERT_EQ(p.tick(), s.event) << c.what;
        }
        if (c.wait_ticks) {
            int dots = 0, t = 0;
            E e = E::None;
            // The limit of 1000 ends the loop when PoweredUp never comes; the count then fails the
            // check below instead of hanging the test.
            while (e != E::PoweredUp && t < 1000) {
                e = p.tick();
                ++t;
                dots += e == E::Dot;
            }
            // 500 ticks of 100 ms are a wait of 50 s. The tick that reports PoweredUp is counted
            // too, but it is not a dot.
            EXPECT_EQ(t, c.wait_ticks) << c.what;
            EXPECT_EQ(dots, 24) << c.what;
        }
        // Success, refusal and timeout all lead back to Idle.
        EXPECT_EQ(p.state(), PowerOnState::Idle) << c.what;
    }
}

// Together the two reads hold the full challenge, but the tick looks at the last one alone, finds
// "ORIZED" and reports NotAcknowledged. Callers must therefore hand over a reply in one piece.
TEST(DevicePowerOn, OnlyTheLastReadCounts) {
    TPowerOn p;
    p.start();
    p.on_read("HTTP/1.0 401 UNAUTH");
    p.on_read("ORIZED\r\n");
    EXPECT_EQ(p.tick(), PowerOnEvent::NotAcknowledged);
}

TEST(DevicePowerOn, SavedCodeNeedsTheSecretAndItsDatalogger) {
    const platform::TMachineSecret mine{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    platform::TMachineSecret other = mine;
    // One bit in the last byte is enough of a difference: the whole secret has to matter, not just
    // its beginning.
    other[15] ^= 1;
    const TAuthCode code{0x1234, 0x89ABCDEF};
    const auto saved = scramble_power_code(code, "A1B2", mine);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), 16u);
    // The saved form is always 16 upper-case hexadecimal digits, eight for each half.
    EXPECT_EQ(saved->find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // The halves never stand in the saved text as they are.
    EXPECT_EQ(saved->find("89ABCDEF"), std::string::npos);
    EXPECT_EQ(saved->find("00001234"), std::string::npos);
    // Without a machine secret nothing is produced, so a code is not saved in a weaker form.
    EXPECT_FALSE(scramble_power_code(code, "A1B2", std::nullopt));

    struct {
        const char* what;
        std::string stored;
        std::string serial;
        std::optional<platform::TMachineSecret> secret;
        bool same_code;
    } cases[] = {
        {"its own secret and datalogger", *saved, "A1B2", mine, true},
        {"the serial with leading zeros, lower case", *saved, "00a1b2", mine, true},
        {"another user's secret", *saved, "A1B2", other, false},
        {"another datalogger", *saved, "A1B3", mine, false},
        {"no secret", *saved, "A1B2", std::nullopt, false},
        {"too short", saved->substr(1), "A1B2", mine, false},
        {"not hexadecimal", saved->substr(0, 15) + "G", "A1B2", mine, false},
    };
    for (const auto& c : cases) {
        const auto back = unscramble_power_code(c.stored, c.serial, c.secret);
        // A wrong secret or serial may give no code or a different one; either counts as not the
        // same, so callers cannot take a returned value as proof of a match.
        const bool same = back && back->high == code.high && back->low == code.low;
        EXPECT_EQ(same, c.same_code) << c.what;
    }

    // The low half is padded to eight digits only when the high half is not zero: 0x12 and 0xAB
    // give "12" and "000000AB". Without the padding the text would read back as another code.
    struct {
        TAuthCode code;
        const char* shown;
    } shown[] = {{{0, 0}, "0"}, {{0, 0x1234}, "1234"}, {{0x12, 0xAB}, "12000000AB"}};
    for (const auto& s : shown) {
        EXPECT_EQ(format_auth_code(s.code), s.shown);
        // The round trip is compared through the shown text, which covers both halves and their
        // padding at once.
        const auto round = unscramble_power_code(*scramble_power_code(s.code, "", mine), "", mine);
        ASSERT_TRUE(round);
        EXPECT_EQ(format_auth_code(*round), s.shown);
    }
}
