// What the client sends: every request kind, the device address, the
// retrieve request's encoding and the runs that split a chain of requests.
#include <gtest/gtest.h>

#include "tessival/device/ovtstat.h"
#include "tessival/device/wget.h"

using namespace tess::device;

// Request builders are plain functions from fields to text, so their results are compared with the
// literal bytes to be sent. The remaining tests cover what decides where and how often requests go
// out: parsing the device address, grouping selected days into runs, and the token scan, which
// picks its next hour offset from the last record that arrived.
TEST(DeviceRequests, EachKindSendsOneLineAndAnEmptyLine) {
    const uint32_t d7 = pack_date(2009, 3, 7), d9 = pack_date(2009, 3, 9);
    // A limit of 0 is sent as 500. A record request starting at hour 0 writes S before the hour
    // and one starting later writes P, as in S00 and P05; the end hour has E. The token scan value
    // is the distance left to the limit: going down from offset -3 it is 720 - 3 = 717, going up
    // from 5 it is 72 - 5 = 67.
    struct {
        std::string got, want;
    } cases[] = {
        {day_map_request(0, 0), "GET /orvanta.xml?req=day&type=data&limit=500 HTTP/1.0\r\n\r\n"},
        {day_map_request(2, 30), "GET /orvanta.xml?req=day&type=msg&limit=30 HTTP/1.0\r\n\r\n"},
        {stream_map_request(1, d7, d9),
         "GET /orvanta.xml?req=str&type=opa&beg=2009-03-07&end=2009-03-09 HTTP/1.0\r\n\r\n"},
        {log_request(5, d7, d7),
         "GET /orvanta.xml?req=log&type=cal&beg=2009-03-07&end=2009-03-07 HTTP/1.0\r\n\r\n"},
        {records_request(0, "__.BHZ", d7, 5, d7, 11),
         "GET /orvanta.xml?req=seed&type=data&stream=__.BHZ&beg=2009-03-07P05&end=2009-03-07E11 "
         "HTTP/1.0\r\n\r\n"},
        {records_request(1, "__.OCF", d7, 0, d9, 23),
         "GET /orvanta.xml?req=seed&type=opa&stream=__.OCF&beg=2009-03-07S00&end=2009-03-09E23 "
         "HTTP/1.0\r\n\r\n"},
        {token_request("__.OCF", d7, 4, true, -3),
         "GET /orvanta.xml?req=tok&stream=__.OCF&beg=2009-03-07D04&scan=717 HTTP/1.0\r\n\r\n"},
        {token_request("__.OCF", d7, 4, false, 5),
         "GET /orvanta.xml?req=tok&stream=__.OCF&beg=2009-03-07U04&scan=67 HTTP/1.0\r\n\r\n"},
        {index_page_request(), "GET /index.htm HTTP/1.0\r\n\r\n"},
        {prepared_request("GET /x HTTP/1.0\r\n\r\n"), "GET /x HTTP/1.0\r\n\r\n\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(DeviceRequests, LongTextsAreCut) {
    // The stream part stops at 53 characters; the whole text at 255.
    const std::string r = records_request(0, std::string(80, 'X'), pack_date(2009, 3, 7), 0,
                                          pack_date(2009, 3, 7), 1);
    // The text up to and including "&stream=" takes 43 characters, so 10 of the 80 letters are
    // kept and the begin date follows at index 53.
    EXPECT_EQ(r.find("&beg="), 53u);
    TRetrieveFields f;
    f.seed = std::string(300, 'A');
    EXPECT_EQ(retrieve_request(f).size(), kMaxRequest);
}

TEST(DeviceRequests, RetrieveRequestEncodesAndLeavesOutEmptyFields) {
    // The fields are given in the order SEED, MAX, BEG, END, STN. Outer spaces are dropped and
    // inner ones become %20; characters such as the slash, colon, plus, minus and tilde are
    // written as % and two hexadecimal digits.
    struct {
        TRetrieveFields f;
        std::string want;
    } cases[] = {
        {{}, "GET /retrieve.htm?REQ=DOWN HTTP/1.0\r\n\r\n"},
        {{"BHZ HHZ", "50000", "2009/03/07 05:00:00", "+600", ""},
         "GET "
         "/retrieve.htm?REQ=DOWN&SEED=BHZ%20HHZ&MAX=50000&BEG=2009%2F03%2F07%2005%3A00%3A00&END=%"
         "2B600 "
         "HTTP/1.0\r\n\r\n"},
        {{" ?HZ ~LHZ ", "", "-3600", "", "KD22"},
         "GET /retrieve.htm?REQ=DOWN&SEED=%3FHZ%20%7ELHZ&BEG=%2D3600&STN=KD22 HTTP/1.0\r\n\r\n"},
        // A line break typed into a field cannot start a header of its own.
        {{"BHZ\r\nX: y", "", "", "", ""},
         "GET /retrieve.htm?REQ=DOWN&SEED=BHZ%0D%0AX%3A%20y HTTP/1.0\r\n\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(retrieve_request(c.f), c.want);
}

TEST(DeviceRequests, DeviceAddressNeedsANumericPort) {
    // The scheme is accepted in either case, and a missing port means 80. Port 70000 must be
    // refused, because cut to 16 bits it would become 4464 and point to another port.
    struct {
        const char* url;
        bool ok;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"http://10.1.2.3:5381", true, "10.1.2.3", 5381},
        {"HTTP://dp.example:80/", true, "dp.example", 80},
        {"http://10.1.2.3", true, "10.1.2.3", 80},
        {"http://10.1.2.3:53a1", false, "", 0},
        {"http://10.1.2.3:0", false, "", 0},
        {"http://10.1.2.3:70000", false, "", 0},
        {"http://", false, "", 0},
        {"ftp://10.1.2.3", false, "", 0},
        {"", false, "", 0},
    };
    for (const auto& c : cases) {
        const auto a = parse_device_url(c.url);
        ASSERT_EQ(a.has_value(), c.ok) << c.url;
        if (a) {
            EXPECT_EQ(a->host, c.host);
            EXPECT_EQ(a->port, c.port);
        }
    }
}

// Days join a run when one is the calendar successor of the other, so 28 February is followed by
// 29 February in 2008 but by 1 March in 2009. The impossible 31 April does not follow 30 April and
// starts a run of its own.
TEST(DeviceRequests, DayRunsSplitAtGapsAndCrossMonthEnds) {
    auto d = [](int y, int m, int dd) { return pack_date(y, m, dd); };
    const auto runs = day_runs({d(2009, 3, 3), d(2009, 3, 4), d(2009, 3, 5), d(2009, 3, 7)});
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].beg, d(2009, 3, 3));
    EXPECT_EQ(runs[0].end, d(2009, 3, 5));
    EXPECT_EQ(runs[1].beg, d(2009, 3, 7));
    EXPECT_EQ(runs[1].end, d(2009, 3, 7));
    EXPECT_EQ(day_runs({d(2008, 2, 28), d(2008, 2, 29), d(2008, 3, 1)}).size(), 1u);
    EXPECT_EQ(day_runs({d(2009, 2, 28), d(2009, 3, 1)}).size(), 1u);
    EXPECT_EQ(day_runs({d(2009, 12, 31), d(2010, 1, 1)}).size(), 1u);
    EXPECT_EQ(day_runs({d(2009, 4, 30), d(2009, 4, 31)}).size(), 2u);
}

TEST(DeviceRequests, TokenScanGoesDownThenUp) {
    // One call of next(): the offset of the record that arrived, or nothing if none did, then the
    // expected return value, offset and direction. The first step has no arrival because nothing
    // has been requested yet.
    struct Step {
        std::optional<int> arrived;
        bool goes_on;
        int offset;
        bool down;
    };
    // A record at -5 moves the scan down to -6. A record at -719 would lead to -720, the lower
    // limit, so the scan turns and starts upwards at 1. Going up, 71 leads to 72 and ends it.
    struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"nothing down turns up at 0, nothing up ends",
         {{std::nullopt, true, 0, true},
          {std::nullopt, true, 0, false},
          {std::nullopt, false, 0, false}}},
        {"records down keep going down from the record's hour",
         {{std::nullopt, true, 0, true},
          {-5, true, -6, true},
          {std::nullopt, true, 0, false},
          {3, true, 4, false}}},
        {"down reaching -720 turns up at 1",
         {{std::nullopt, true, 0, true}, {-719, true, 1, false}}},
        {"up reaching 72 ends",
         {{std::nullopt, true, 0, true}, {std::nullopt, true, 0, false}, {71, false, 72, false}}},
    };
    for (const auto& c : cases) {
        TTokenScan s;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& st = c.steps[i];
            // Each step builds on the state left by the one before, so a wrong answer here stops
            // the test.
            ASSERT_EQ(s.next(st.arrived), st.goes_on) << c.what << " step " << i;
            // Once the scan has ended its offset and direction are not checked; the values in that
            // step are only fillers.
            if (!st.goes_on) break;
            EXPECT_EQ(s.offset(), st.offset) << c.what << " step " << i;
            EXPECT_EQ(s.down(), st.down) << c.what << " step " << i;
        }
    }
}
