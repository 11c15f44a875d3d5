// The message list's line format and length.
#include <gtest/gtest.h>

#include <cstdlib>

#include "clock.h"
#include "timebase.h"
#include "utils.h"

namespace {

class LogTest : public ::testing::Test {
protected:
    // 2024-01-05 12:00:05 UTC, shown in UTC.
    platform::FakeClock clock{(int64_t(date_to_seconds({2024, 1, 5, 12, 0, 5, 5})) + kUnixTo2000) * 1000000};
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        platform::set_clock(&clock);
    }
    void TearDown() override { platform::set_clock(nullptr); }
};

TEST(QuoteDateFormat, QuotesWhatIsNotAFormatLetter) {
    EXPECT_EQ(quote_date_format("yyyy-mm-dd HH:nn:ss"), "yyyy\"-\"mm\"-\"dd\" \"HH\":\"nn\":\"ss");
    EXPECT_EQ(quote_date_format("yyyy/mm/dd"), "yyyy\"/\"mm\"/\"dd");
}

TEST_F(LogTest, LineFormatWithDefaultsAndOtherFormats) {
    TMessageLog log;
    std::string seen;
    log.on_line = [&](const std::string& l) { seen = l; };
    log.log_message("Fixed Values Received");
    EXPECT_EQ(seen, "2024-01-05 12:00:05:Fixed Values Received");
    log.set_formats("dd/mm/yyyy", "hh.nn");
    log.log_message("x");
    EXPECT_EQ(log.lines().back(), "05/01/2024 12.00:x");
}

TEST_F(LogTest, KeepsTheLast200Lines) {
    TMessageLog log;
    for (int i = 0; i < 201; ++i) log.log_message("line " + std::to_string(i));
    EXPECT_EQ(log.line_count(), 200u);
    EXPECT_FALSE(log.contains("line 0"));
    EXPECT_TRUE(log.contains("line 1"));
    EXPECT_TRUE(log.contains("line 200"));
}

} // namespace
