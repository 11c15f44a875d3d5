// The download's rules: the retrieve reply's 302 and Location, the file and
// resumed requests, and what a resumed reply may do to the file on disk.
#include <gtest/gtest.h>

#include "tessival/device/wget.h"

using namespace tess::device;

// One leading slash is taken off the Location, so "//etc/passwd" is still absolute afterwards and
// is refused. The 302 has to come before the Location, and upper or lower case makes no difference
// to either.
TEST(DeviceDownload, RetrieveReplyTable) {
    struct {
        const char* what;
        std::vector<std::string> lines;
        std::optional<std::string> path;
        std::string status;
    } cases[] = {
        {"302 then Location",
         {"HTTP/1.0 302 Found", "Date: x", "Location: /KD22_20090307.msd",
          "Content-type: text/html"},
         "KD22_20090307.msd",
         ""},
        {"Location in any case", {"http/1.0 302 found", "LOCATION: /a1.msd"}, "a1.msd", ""},
        {"Location before 302 downloads nothing",
         {"Location: /x.msd", "HTTP/1.0 302 Found"},
         std::nullopt,
         "Could not Retrieve"},
        {"no 302",
         {"HTTP/1.0 200 OK", "", "<html>hello</html>"},
         std::nullopt,
         "Could not Retrieve"},
        {"no entries",
         {"HTTP/1.0 200 OK", "", "<h1>No entries found</h1>"},
         std::nullopt,
         "No Entries in time range specified"},
        {"a sub-folder path keeps only the base name",
         {"HTTP/1.0 302 Found", "Location: /dl/KD22.msd"},
         "dl/KD22.msd",
         ""},
        {"parent steps refused",
         {"HTTP/1.0 302 Found", "Location: /../../etc/cron.d/x"},
         std::nullopt,
         "Refused file name from DP"},
        {"absolute path refused",
         {"HTTP/1.0 302 Found", "Location: //etc/passwd"},
         std::nullopt,
         "Refused file name from DP"},
        {"backslash refused",
         {"HTTP/1.0 302 Found", "Location: /a\\..\\b.msd"},
         std::nullopt,
         "Refused file name from DP"},
        {"control character refused",
         {"HTTP/1.0 302 Found", "Location: /a\x01.msd"},
         std::nullopt,
         "Refused file name from DP"},
        {"blank inside refused",
         {"HTTP/1.0 302 Found", "Location: /a b.msd"},
         std::nullopt,
         "Refused file name from DP"},
        {"empty refused",
         {"HTTP/1.0 302 Found", "Location: /"},
         std::nullopt,
         "Refused file name from DP"},
    };
    for (const auto& c : cases) {
        const TRetrieveReply r = evaluate_retrieve_reply(c.lines);
        EXPECT_EQ(r.path, c.path) << c.what;
        if (r.path) {
            // The expected local name is worked out from the path: "dl/KD22.msd" has its last
            // slash at index 2, so the name starts at 3 and is "KD22.msd". A path without a slash
            // is its own name.
            EXPECT_EQ(r.local_name, c.path->substr(c.path->rfind('/') == std::string::npos
                                                       ? 0
                                                       : c.path->rfind('/') + 1))
                << c.what;
        } else {
            // The status is compared only when there is no path, so the empty status in the rows
            // with a path is never looked at.
            EXPECT_EQ(retrieve_status(r), c.status) << c.what;
        }
    }
}

TEST(DeviceDownload, FileAndResumeRequests) {
    EXPECT_EQ(file_request("KD22.msd"), "GET /KD22.msd HTTP/1.0\r\n\r\n");
    // The etag is passed bare and quoted in If-Range. The range is left open at its end, asking
    // for everything from byte 12288 on.
    EXPECT_EQ(resume_request("KD22.msd", "5f3a-77", 12288),
              "GET /KD22.msd HTTP/1.0\r\nIf-Range: \"5f3a-77\"\r\nRange: bytes=12288-\r\n\r\n");
    // The offset is rounded down to whole records: 3 * 4096 + 1000 = 13288 bytes give 12288, and
    // 4095 bytes, one short of a record, give 0. A negative count also gives 0 and not a negative
    // offset.
    struct {
        int64_t received;
        int record;
        int64_t offset;
    } cases[] = {{3 * 4096 + 1000, 4096, 12288},
                 {4095, 4096, 0},
                 {0, 512, 0},
                 {5 * 512, 512, 2560},
                 {-4, 512, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(resume_offset(c.received, c.record), c.offset) << c.received;
}

// Append needs a 206 whose range starts exactly at the file's size: 8192 against 12288 would
// overwrite or repeat a record. A 200 brings the whole file, so the download restarts; the other
// replies are refused and leave the file as it was.
TEST(DeviceDownload, ResumedReplyMayOnlyAppendAtTheFileEnd) {
    // Sets only the three fields the judgement is tested on; -1 goes with replies that have no
    // Content-Range.
    auto h = [](int status, bool has_range, int64_t start) {
        THeaderInfo i;
        i.status = status;
        i.has_content_range = has_range;
        i.range_start = start;
        return i;
    };
    struct {
        THeaderInfo hdr;
        int64_t size;
        ResumeAnswer want;
    } cases[] = {
        {h(206, true, 12288), 12288, ResumeAnswer::Append},
        {h(206, true, 8192), 12288, ResumeAnswer::Refuse},
        {h(206, false, -1), 12288, ResumeAnswer::Refuse},
        {h(200, false, -1), 12288, ResumeAnswer::Restart},
        {h(416, false, -1), 12288, ResumeAnswer::Refuse},
        {h(404, false, -1), 12288, ResumeAnswer::Refuse},
        {h(0, false, -1), 12288, ResumeAnswer::Refuse},
    };
    // The size stays 12288 in each row, so the status and the range alone decide the answer.
    for (const auto& c : cases)
        EXPECT_EQ(judge_resumed_reply(c.hdr, c.size), c.want) << c.hdr.status;
}
