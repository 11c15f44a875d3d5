// Registration on the configuration, special-functions and data-port control
// ports, error codes, de-registration, code changes and inactivity.
#include "tools/v610sim/tests/simfixture.h"

using namespace simtest;

namespace {
struct PortCase {
    const char* name;
    int offset;
    int auth_index;
};
const PortCase kPorts[] = {{"config", 0, v610sim::kAuthConfig},
                           {"special", 1, v610sim::kAuthSpecial},
                           {"dp1 control", 2, v610sim::kAuthDp1}};
void PrintTo(const PortCase& c, std::ostream* os) {
    *os << c.name;
}
} // namespace

class SimRegistration : public SimFixture, public ::testing::WithParamInterface<PortCase> {
  protected:
    uint64_t code() const { return v610sim::kDefaultAuth[size_t(GetParam().auth_index)]; }
};

TEST_P(SimRegistration, Handshake) {
    start();
    auto c = udp(GetParam().offset);
    auto r = c->ask(16, be(kSerial, 8));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->code, 161);
    ASSERT_EQ(r->body.size(), 16u);
    EXPECT_EQ(r->ack, c->next_seq - 1);
    // Bytes 8..15: the client's address and port as seen, then a counter from 1.
    EXPECT_EQ(g32(r->body, 8), ip4("127.0.0.1"));
    EXPECT_EQ(g16(r->body, 12), c->local_port());
    EXPECT_EQ(g16(r->body, 14), 1);
    auto ok = c->ask(17, answer(kSerial, r->body, code()));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->code, 160);
    EXPECT_TRUE(ok->body.empty());
    EXPECT_NE(sim->registered_client(GetParam().offset), "");
}

TEST_P(SimRegistration, RefusalsAndOpenCommands) {
    start();
    auto c = udp(GetParam().offset);
    auto other = udp(GetParam().offset);
    // Unregistered: status refused, poll and ping answered.
    auto s = c->ask(31, be(1, 4));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->code, 162);
    EXPECT_EQ(s->error(), 2);
    auto poll = c->ask(20, {0, 0, 0, 0});
    ASSERT_TRUE(poll);
    EXPECT_EQ(poll->code, 163);
    auto ping = c->ask(56, {0, 0, 0, 9});
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->code, 56);
    // Wrong digest.
    auto r = c->ask(16, be(kSerial, 8));
    ASSERT_TRUE(r);
    auto bad = c->ask(17, answer(kSerial, r->body, code() + 1));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->code, 162);
    EXPECT_EQ(bad->error(), 3);
    // A foreign serial number: silence.
    expect_silence(*c, 16, be(kSerial + 1, 8));
    // Registered; a second client gets "port in use".
    auto ok = c->register_with(kSerial, code());
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->code, 160);
    auto busy = other->ask(16, be(kSerial, 8));
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->code, 162);
    EXPECT_EQ(busy->error(), 1);
    // The same client may register again.
    auto again = c->register_with(kSerial, code());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code, 160);
    // De-register, then status is refused again.
    auto bye = c->ask(18, be(kSerial, 8));
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->code, 160);
    auto s2 = c->ask(31, be(1, 4));
    ASSERT_TRUE(s2);
    EXPECT_EQ(s2->error(), 2);
    // Now the other client can have the port.
    auto theirs = other->register_with(kSerial, code());
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->code, 160);
}

INSTANTIATE_TEST_SUITE_P(Ports, SimRegistration, ::testing::ValuesIn(kPorts), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (ch == ' ') ch = '_';
    return n;
});

class SimRegistrationRules : public SimFixture {};

TEST_F(SimRegistrationRules, NewCodesApplyToTheNextRegistration) {
    start();
    auto c = udp(0);
    ASSERT_EQ(c->register_with(kSerial, kConfigCode)->code, 160);
    Bytes auth = be(kSerial, 8);
    for (uint64_t v : {0x11ULL, 0x22ULL, 0x33ULL, 0x44ULL, 0xC0DEULL, 0x5EC1ULL}) {
        Bytes b = be(v, 8);
        auth.insert(auth.end(), b.begin(), b.end());
    }
    ASSERT_EQ(c->ask(19, auth)->code, 160);
    // Still registered with the old code until it registers again.
    EXPECT_EQ(c->ask(28)->code, 167);
    auto old = c->register_with(kSerial, kConfigCode);
    EXPECT_EQ(old->code, 162);
    EXPECT_EQ(old->error(), 3);
    EXPECT_EQ(c->register_with(kSerial, 0xC0DE)->code, 160);
    auto sp = udp(1);
    EXPECT_EQ(sp->register_with(kSerial, 0x5EC1)->code, 160);
}

TEST_F(SimRegistrationRules, InactivityIgnoresStatusButNotKeepAlive) {
    start();
    auto c = udp(0);
    ASSERT_EQ(c->register_with(kSerial, kConfigCode)->code, 160);
    // Only status requests for 600 s: de-registered.
    for (int i = 0; i < 10; ++i) {
        advance_s(59.9);
        ASSERT_EQ(c->ask(31, be(1, 4))->code, 169) << i;
    }
    advance_s(1.0);
    auto s = c->ask(31, be(1, 4));
    EXPECT_EQ(s->code, 162);
    EXPECT_EQ(s->error(), 2);

    // A keep-alive (25 with flags 0) at 590 s holds the registration.
    ASSERT_EQ(c->register_with(kSerial, kConfigCode)->code, 160);
    advance_s(590);
    ASSERT_EQ(c->ask(25, {0, 0})->code, 160);
    advance_s(590);
    EXPECT_EQ(c->ask(31, be(1, 4))->code, 169);
    advance_s(10);
    EXPECT_EQ(c->ask(31, be(1, 4))->error(), 2);
}

TEST_F(SimRegistrationRules, ExpiredClientFreesThePort) {
    start();
    auto a = udp(0), b = udp(0);
    ASSERT_EQ(a->register_with(kSerial, kConfigCode)->code, 160);
    EXPECT_EQ(b->ask(16, be(kSerial, 8))->error(), 1);
    advance_s(600);
    EXPECT_EQ(b->register_with(kSerial, kConfigCode)->code, 160);
}
