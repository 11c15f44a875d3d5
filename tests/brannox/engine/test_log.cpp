// The message list's line format and length.
#include <gtest/gtest.h>

#include <cstdlib>

#include "brannox/core/utils.h"
#include "common/timebase.h"
#include "platform/clock.h"

namespace {

// Pins the wall clock and time zone so that log lines have a known time stamp, and checks their
// format, the length limit and the clock quality percentages. The fixture installs its clock for
// the whole process and must take it out again before the member is destroyed. The tests without a
// fixture do not depend on the time.
class LogTest : public ::testing::Test {
  protected:
    // 2024-01-05 12:00:05 UTC, shown in UTC.
    platform::FakeClock clock{(int64_t(date_to_seconds({2024, 1, 5, 12, 0, 5, 5})) + kUnixTo2000) *
                              1000000};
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
    // In these formats mm is the month and nn the minutes, giving 01 and 00.
    EXPECT_EQ(log.lines().back(), "05/01/2024 12.00:x");
}

TEST_F(LogTest, KeepsTheLast200Lines) {
    TMessageLog log;
    for (int i = 0; i < 201; ++i)
        log.log_message("line " + std::to_string(i));
    EXPECT_EQ(log.line_count(), 200u);
    EXPECT_FALSE(log.contains("line 0"));
    EXPECT_TRUE(log.contains("line 1"));
    EXPECT_TRUE(log.contains("line 200"));
}

TEST(ClockQuality, DefaultsTable) {
    struct {
        uint8_t status;
        uint16_t minutes;
        int want;
    } cases[] = {{0x01, 125, 48}, {0x01, 600, 10}, {0xC1, 0, 100}, {0x81, 0, 90},
                 {0x43, 0, 80},   {0x41, 0, 60},   {0x00, 0, 0},   {0x02, 0, 80}};
    for (auto& c : cases)
        EXPECT_EQ(clock_quality_percent(c.status, c.minutes), c.want) << int(c.status);
    TClockProcessing none;
    // A zero here turns the loss over time off, so 500 minutes still give 60.
    none.degrade_minutes = 0;
    EXPECT_EQ(clock_quality_percent(0x01, 500, none), 60);
}

} // namespace
