// The data map as a station lives with it: saved to ovtcont.bin and restored
// on the next start when the station keeps continuity, rebuilt from the index
// files when the file is damaged or of another format, never kept without
// continuity; the writer marks the days of what it flushes, and recycling
// clears the days of the file it gives back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/byteorder.h"
#include "tests/mirva2/archive/archrecords.h"
#include "tests/mirva2/web/webkit.h"

using namespace mirva2;

namespace {

// Runs a station's web server over a test archive and follows its data map through stops, starts,
// timer ticks, flushes and recycling. The tests look at the map from three sides: the day list
// fetched over HTTP, the bytes of ovtcont.bin, and the messages numbered 712 in the station's
// trail. Continuity has to be set before the web server starts, and the map has to be built or
// restored before its days are asked for. Stopping the server is what writes the file in the
// restart test, so the file is read or replaced only between a stop and the next start.
const std::string kXml = "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\r\n";

// A file that cannot be opened gives an empty vector, so a size check on the result fails cleanly.
std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {});
}
// The stream is a temporary, closed at the end of the statement, so the file is complete when the
// server next starts.
void write_bytes(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Goes through curl, so the web server must be running.
std::string day_map(TWebStationFixture& f, const char* type = "DAT") {
    return run_curl({f.url(std::string("/orvanta.xml?req=day&type=") + type)}).body;
}

} // namespace

TEST(DataMapFile, RestoredAfterARestartAndRebuiltWhenDamaged) {
    TWebStationFixture f;
    f.continuity = true;
    TTestArchive written;
    write_test_archive(f.archive, written);
    const std::string path = f.archive.index_dir() + "ovtcont.bin";
    f.start_web();
    f.build_map();
    EXPECT_EQ(f.trail.count(712, "Orvanta Data Maps Built"), 1u);
    const std::string days = day_map(f);
    ASSERT_NE(days.find("<mth>2008-08<days>3-5,9</days></mth>"), std::string::npos) << days;
    f.stop_web();
    const std::vector<uint8_t> saved = read_bytes(path);
    // Four bytes of header, five stream entries of 236 bytes and four closing bytes: 1188 in all.
    ASSERT_EQ(saved.size(), 4u + 5u * 236u + 4u);
    EXPECT_EQ(le16(saved.data()), 10);
    EXPECT_EQ(le16(saved.data() + 2), 5);

    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        const char* message; // the first 712 of the start
        bool rebuilt;
    } cases[] = {
        {"as saved", saved, "Orvanta Data Maps Restored", false},
        {"one byte changed", saved, "Orvanta Data Map File has bad CRC", true},
        {"format 9", saved, "Orvanta Data Map File Format Mis-match", true},
        {"no streams", saved, "Orvanta Data Map File Stream Count Invalid", true},
    };
    // Byte 280 is byte 40 of the second stream's entry. The closing bytes are left as saved in all
    // three damaged files, yet a wrong format or stream count must be reported as such and not as
    // a bad CRC.
    cases[1].file[4 + 236 + 40] ^= 0x10;
    cases[2].file[0] = 9;
    cases[3].file[2] = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(path, c.file);
        // The trail keeps growing over all the starts, so only items from this index on belong to
        // the current one.
        const size_t before = f.trail.items().size();
        f.start_web();
        step_data_map(*f.web);
        const auto items = f.trail.items();
        std::vector<std::string> maps;
        for (size_t i = before; i < items.size(); ++i)
            if (items[i].first == 712) maps.push_back(items[i].second);
        // Calling front on an empty vector is undefined, so the test has to stop here if no
        // message came.
        ASSERT_FALSE(maps.empty());
        EXPECT_EQ(maps.front(), c.message);
        // A restored map is ready at once; a rejected file leaves the map to be built from the
        // index files. Both ways must end in the same days and the same saved bytes.
        if (c.rebuilt) {
            f.build_map();
            EXPECT_EQ(f.trail.items().back().second, "Orvanta Data Maps Built");
        }
        EXPECT_EQ(day_map(f), days);
        f.stop_web();
        // Saved again whole at the stop.
        EXPECT_EQ(read_bytes(path), saved);
    }
}

TEST(DataMapFile, NeverKeptWithoutContinuity) {
    TWebStationFixture f;
    TTestArchive written;
    write_test_archive(f.archive, written);
    const std::string path = f.archive.index_dir() + "ovtcont.bin";
    // The file is well formed, so damage cannot be the reason why it is not restored.
    write_bytes(path, encode_data_map({TDataMapStream{"__.BHZ", "100 Hz", 3, 0, 1, {}}}));
    f.start_web();
    step_data_map(*f.web);
    EXPECT_FALSE(std::filesystem::exists(path));
    f.build_map();
    EXPECT_EQ(f.trail.count(712, "Orvanta Data Maps Restored"), 0u);
    // As many ticks as the save needs with continuity on, so the absence of a file afterwards
    // means something.
    for (int i = 0; i < 6000; ++i)
        run_web_timer(*f.web); // the ten-minute save
    f.stop_web();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(DataMapFile, SavedEveryTenMinutesOfUiTicks) {
    TWebStationFixture f;
    f.continuity = true;
    TTestArchive written;
    write_test_archive(f.archive, written);
    const std::string path = f.archive.index_dir() + "ovtcont.bin";
    f.start_web();
    f.build_map();
    // 6000 ticks make ten minutes, so a tick stands for 100 ms. The calls are made directly,
    // without waiting, and the file must appear on the last one and not before.
    for (int i = 0; i < 5999; ++i)
        run_web_timer(*f.web);
    EXPECT_FALSE(std::filesystem::exists(path));
    run_web_timer(*f.web);
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(DataMapWriter, DaysAreMarkedAsTheWriterFlushesAndClearedWhenItRecycles) {
    TWebStationFixture f(1);
    // One file for each of the three days written below, so that none is free when recycling
    // starts.
    f.archive.make_empty_files(3);
    f.archive.start();
    f.start_web();
    f.build_map();
    EXPECT_EQ(day_map(f, "MSG"), kXml + "<daymap><recsize>4096</recsize>\r\n</daymap>\r\n");
    const TTestStream log{"", "LOG", 255, 0, lib610::TRecordKind::message};
    f.archive.query(log);
    uint32_t seq = 0;
    // The flush is part of each write because days are marked when records are flushed, not when
    // they are sent. The sequence number rises by one with each record.
    auto write = [&](uint32_t t) {
        TTestRecord r;
        r.sequence = ++seq;
        r.channel = "LOG";
        r.rate = 0;
        r.start = t;
        r.text = "x\r\n";
        f.archive.send(log, lib610::TRecordAction::archive_new, make_archive_record(r), t);
        f.archive.flush();
    };
    write(at(2008, 8, 3, 12));
    // A stream the map has not seen is added as the writer flushes it.
    EXPECT_EQ(day_map(f, "MSG"), kXml + "<daymap><recsize>4096</recsize>\r\n"
                                        "<mth>2008-08<days>3</days></mth>\r\n</daymap>\r\n");
    // Days 3 and 4 touch and are shown as a range; day 5 has no record, so 6 stands alone after a
    // comma.
    write(at(2008, 8, 4, 12));
    write(at(2008, 8, 6, 12));
    EXPECT_EQ(day_map(f, "MSG"), kXml + "<daymap><recsize>4096</recsize>\r\n"
                                        "<mth>2008-08<days>3-4,6</days></mth>\r\n</daymap>\r\n");
    // Every file is taken: recycling gives the oldest back, and its day goes.
    f.archive.recycle();
    EXPECT_EQ(f.archive.st->free_files, 1u);
    EXPECT_EQ(day_map(f, "MSG"), kXml + "<daymap><recsize>4096</recsize>\r\n"
                                        "<mth>2008-08<days>4,6</days></mth>\r\n</daymap>\r\n");
}
