// Shared pieces of the token-model tests: the checked-in token images, a
// byte-by-byte image builder for crafted cases, and an engine with no link
// whose token calls reach a fresh TTokenGlobals.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "brannox/config/tokens.h"
#include "brannox/core/commands.h"
#include "brannox/core/engine.h"
#include "common/byteorder.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include "tests/brannox/recording_hooks.h"

using Bytes = std::vector<uint8_t>;

inline std::string fixture_path(const std::string& name) {
    return std::string(V610_TOKEN_FIXTURES) + "/" + name;
}

inline Bytes fixture(const std::string& name) {
    std::ifstream in(fixture_path(name), std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The FIR list of the images with FIR tokens: the built-ins and MYLP of the
// fixtures' `fir` file; `dec10_only` keeps the first filter alone.
inline void load_test_firs(TTokenGlobals& t, bool dec10_only = false) {
    t.fir_filters.clear();
    load_fir_filters(t.fir_filters, fixture_path("fir"), nullptr);
    if (dec10_only) t.fir_filters.resize(1);
}

inline Bytes image_bytes(const TTokenGlobals& t) {
    return Bytes(t.image.bytes.begin(), t.image.bytes.begin() + t.image.length);
}

// Builds crafted images the way the datalogger stores them.
struct Craft {
    Bytes b;
    Craft& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Craft& u16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
    Craft& u32(uint32_t v) { return u16(uint16_t(v >> 16)).u16(uint16_t(v)); }
    Craft& f32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return u32(v);
    }
    Craft& chars(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Craft& sstr(const std::string& s) { return u8(uint8_t(s.size())).chars(s); }
    Craft& raw(const Bytes& x) {
        b.insert(b.end(), x.begin(), x.end());
        return *this;
    }
    // A token whose length byte counts itself and the body.
    template <typename F> Craft& token(uint8_t type, F body) {
        u8(type);
        size_t at = b.size();
        u8(0);
        body(*this);
        b[at] = uint8_t(b.size() - at);
        return *this;
    }
    Craft& lcq(const std::string& loc, const std::string& chan, uint8_t number, uint8_t src,
               uint8_t par, uint32_t options = 0, int16_t rate = 1, const Bytes& optional = {}) {
        return token(128, [&](Craft& c) {
            c.chars(loc).chars(chan).u8(number).u8(src).u8(par).u32(options).u16(uint16_t(rate));
            c.raw(optional);
        });
    }
    // The nine fixed tokens (97 bytes).
    Craft& fixed(const std::string& station = "SIMST") {
        u8(1).u8(0).u8(2).chars("XY").chars(station).u8(3).u16(0).u8(4).raw(Bytes(40, 0));
        u8(5).u16(0).u8(9).u16(0).u8(6).raw(Bytes(16, 0));
        u8(7).chars("  LOG  ACE").u8(8).chars("  OCF").u8(3).u16(0);
        return *this;
    }
};

// An engine over fresh blocks with no link: queued commands stay in its ring.
class TokenEngineTest : public ::testing::Test {
  protected:
    platform::FakeClock clock;
    TSessionGlobals s;
    TDeviceGlobals d;
    TRecordingHooksOf<TTokenHooks> hooks;
    TTokenGlobals t;
    std::unique_ptr<TEngine> e;
    std::unique_ptr<platform::MessageCapture> boxes;

    void SetUp() override {
        platform::set_clock(&clock);
        boxes = std::make_unique<platform::MessageCapture>();
        init_globals(s, d);
        e = std::make_unique<TEngine>(s, d, hooks);
        hooks.bind(*e, t);
        reset_token_header(t.header);
        set_default_comm_event_names(t);
        s.station_name = "SIMST";
        load_test_firs(t);
    }
    void TearDown() override {
        e.reset();
        boxes.reset();
        platform::set_clock(nullptr);
    }
    bool logged(const std::string& text) const { return e->log.contains(text); }
    // Pending commands as "code" or "code/key".
    std::vector<std::string> pending() const {
        std::vector<std::string> v;
        for (int i = 0; i < e->ring.pending(); ++i) {
            const TQueuedCommand& c = e->ring.at(i);
            v.push_back(std::to_string(c.command) +
                        (c.command == 23 ? "/" + std::to_string(c.key) : ""));
        }
        return v;
    }
};
