// A registration the datalogger refuses as invalid: the operator reads the
// whole of message 405, its wait included, from the message callback and in
// the form of the message-log line.
#include <gtest/gtest.h>

#include "lib610/libmsgs.h"
#include "tests/lib610/data/station_rig.h"

using namespace lib610;
using namespace lib610_test;

namespace {

const std::string kFullText =
    "Invalid Registration Request, Will retry registration in 300 seconds";

// The texts of message 405 as the application composes them.
std::vector<std::string> texts_of_405(Station& st) {
    std::lock_guard<std::mutex> g(st.m);
    std::vector<std::string> v;
    for (auto& c : st.messages)
        if (c.first == 405) v.push_back(message_text(405) + c.second);
    return v;
}

} // namespace

TEST(RegistrationRefused, Message405SaysTheWholeWait) {
    struct Case {
        const char* what;
        std::function<void(Station&)> refuse;
    };
    const Case cases[] = {
        {"a wrong authorization code", [](Station& st) { st.reg.auth_code[0] = 0xBAD; }},
        {"the datalogger answers the registration with error 3",
         [](Station& st) { st.sim->inject_error(16, 3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        v610sim::SimConfig cfg;
        Station st(cfg);
        c.refuse(st);
        ASSERT_EQ(register_station(st.ctx, st.reg), 0);
        ASSERT_TRUE(st.run_until([&] { return !texts_of_405(st).empty(); }, 60));
        // The station waits the time the text names.
        ASSERT_TRUE(st.run_until([&] { return st.state() == 13; }, 5));
        uint8_t reason = 0;
        get_station_state(st.ctx, reason);
        EXPECT_EQ(reason, 4);
        EXPECT_EQ(texts_of_405(st), std::vector<std::string>{kFullText});
        // The line the message-log records keep.
        std::string suffix;
        {
            std::lock_guard<std::mutex> g(st.m);
            for (auto& m : st.messages)
                if (m.first == 405) suffix = m.second;
        }
        EXPECT_EQ(message_line(405, 0, suffix), "{405} " + kFullText);
    }
}
