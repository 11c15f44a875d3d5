// A data file given back by the writer's recycling while the server sends it,
// or asked for after it was given back: the client gets only the old file's
// records (the answer ends short of its length) or the not-found page, never
// records of the stream that took the file over as if they were the old file's.
#include <gtest/gtest.h>

#include "tests/mirva2/archive/archrecords.h"
#include "tests/mirva2/web/webkit.h"

using namespace mirva2;

namespace {

constexpr uint32_t kRecords = 64; // per data file: twice what one slice sends

const TTestStream kOld{"", "LOG", 255, 0, lib610::TRecordKind::message};
const TTestStream kNew{"", "ACE", 255, 0, lib610::TRecordKind::message};

// `count` records of a stream through the writer, from `first` (seconds since 2000) on.
std::vector<std::vector<uint8_t>> write_records(TArchiveFixture& a, const TTestStream& s,
                                                uint32_t count, uint32_t first, char mark) {
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t i = 0; i < count; ++i) {
        TTestRecord r;
        r.sequence = i + 1;
        r.channel = s.channel;
        r.rate = 0;
        r.start = first + 60.0 * i;
        r.text = std::string(200, mark) + std::to_string(i) + "\r\n";
        out.push_back(make_archive_record(r));
        a.send(s, lib610::TRecordAction::archive_new, out.back(), r.start);
        if (i % 16 == 15) a.flush();
    }
    a.flush();
    return out;
}

} // namespace

TEST(StaleRecords, ARecycledFileEndsItsAnswerAndIsNotServedAgain) {
    struct Case {
        const char* what;
        bool new_owner_writes; // the stream that takes the file over writes into it first
        size_t room;           // what the socket takes before the file is given back
    };
    for (const Case& c :
         {Case{"given back, not yet taken over", false, 0},
          Case{"given back and written by another stream", true, 0},
          // The socket stops inside a record: the answer still ends after whole records.
          Case{"given back after the socket took part of a record", true, 40 * 4096 + 1234}}) {
        SCOPED_TRACE(c.what);
        TWebStationFixture f(kRecords);
        f.archive.make_empty_files(3);
        f.archive.start();
        f.archive.query(kOld);
        f.archive.query(kNew);
        // The old stream's first file is full and it has gone on to its second;
        // the new stream fills the last empty file.
        write_records(f.archive, kOld, kRecords + 1, at(2008, 8, 3), 'o');
        std::vector<std::vector<uint8_t>> new_records =
            write_records(f.archive, kNew, kRecords, at(2008, 8, 4), 'n');
        const std::string name = "DT0001__.LOG";
        const std::vector<uint8_t> old_bytes = f.archive.data_file(name);
        const std::string old_file(old_bytes.begin(), old_bytes.end());
        ASSERT_EQ(old_file.size(), size_t(kRecords) * 4096);
        ASSERT_NE(old_file.find(std::string(200, 'o') + "63"), std::string::npos);

        // The answer has begun and stopped: the socket took nothing.
        std::string out;
        auto ctx = make_web_context(f.creation(), &out);
        ctx->sink_room = c.room;
        const std::string request = "GET /" + name + " HTTP/1.0\r\n\r\n";
        ASSERT_TRUE(take_request_bytes(*ctx, request.data(), request.size()));
        ASSERT_FALSE(ctx->answer_ended);
        const size_t taken_before = out.size();

        // The new stream needs a file: the writer gives back the oldest.
        auto more = write_records(f.archive, kNew, 1, at(2008, 8, 5), 'n');
        new_records.insert(new_records.end(), more.begin(), more.end());
        f.archive.recycle();
        const std::vector<std::string> names = f.archive.data_names();
        ASSERT_EQ(std::count(names.begin(), names.end(), name), 0)
            << ::testing::PrintToString(names) << ::testing::PrintToString(f.archive.reports);
        if (c.new_owner_writes) {
            // It takes the file and writes its records over the old ones.
            more = write_records(f.archive, kNew, kRecords - 1, at(2008, 8, 6), 'n');
            new_records.insert(new_records.end(), more.begin(), more.end());
            const std::vector<uint8_t> taken = f.archive.data_file("DT0002__.ACE");
            ASSERT_EQ(taken.size(), size_t(kRecords) * 4096);
            // Where the answer stopped (record 32 on), the file now holds its records.
            const std::string t(taken.begin(), taken.end());
            ASSERT_NE(t.substr(40 * 4096, 4096).find(std::string(200, 'n')), std::string::npos);
        }

        // The client takes the rest.
        for (int turn = 0; turn < 1000 && (!ctx->answer_ended || pending_web_output(*ctx) > 0);
             ++turn) {
            ctx->sink_room = SIZE_MAX;
            pump_web_output(*ctx);
        }
        ASSERT_TRUE(ctx->answer_ended);
        const size_t head = out.find("\r\n\r\n");
        ASSERT_NE(head, std::string::npos);
        EXPECT_NE(out.find("Content-Length: " + std::to_string(kRecords * 4096)),
                  std::string::npos);
        const std::string body = out.substr(head + 4);
        // Short of its length, and exactly the old file's first records.
        EXPECT_LT(body.size(), size_t(kRecords) * 4096);
        EXPECT_EQ(body.size() % 4096, 0u);
        EXPECT_TRUE(body == old_file.substr(0, body.size())) << body.size() << " bytes";
        EXPECT_GE(head + 4 + body.size(), taken_before);
        for (const auto& r : new_records)
            EXPECT_EQ(body.find(std::string(r.begin() + 64, r.end())), std::string::npos);

        // Asked for again: the not-found page, none of its bytes from the file.
        std::string again;
        auto next = make_web_context(f.creation(), &again);
        ASSERT_TRUE(take_request_bytes(*next, request.data(), request.size()));
        for (int turn = 0; turn < 1000 && (!next->answer_ended || pending_web_output(*next) > 0);
             ++turn)
            pump_web_output(*next);
        EXPECT_EQ(again.find("Content-Length"), std::string::npos) << again;
        EXPECT_NE(again.find("404"), std::string::npos) << again;
        EXPECT_EQ(again.find(std::string(200, 'o')), std::string::npos);
        EXPECT_EQ(again.find(std::string(200, 'n')), std::string::npos);
    }
}
