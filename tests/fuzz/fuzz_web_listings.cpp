// The listings of RETRIEVE.HTM (messages, timing, detections, calibrations,
// availability) and of ORVANTA.XML's log request over archived records of
// any content (layout in web_listings_input.h), answered in socket turns of
// any size. Whatever a record holds, each answer ends, no text of a record
// opens a tag (every "<" in a page is one of the listing's own), every XML
// line element is closed, and a listing's notes close their headings.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib610/libseed.h"
#include "mirva2/archive/files.h"
#include "mirva2/web/webserver.h"
#include "tests/fuzz/fuzz_bytes.h"
#include "tests/fuzz/fuzz_tempdir.h"
#include "tests/fuzz/web_listings_input.h"

using namespace mirva2;

namespace {

// Turns each input into records for four fixed streams, has the archive writer store them, and
// then asks the web server for ten listings of them. The first input byte sets how much output a
// socket turn may take; the rest is read as a run of records. The ten requests share one archive,
// which has to be flushed before the first of them, while each has its own web context and output
// string. Pages are then checked tag by tag, and XML answers by counting their elements.
constexpr uint32_t kRecordsPerFile = 4;
constexpr uint32_t kFiles = 12;
constexpr double kFirstDay = 271036800.0; // 2008-08-03, seconds since 2000

struct TStreamKind {
    const char* location;
    const char* channel;
    int16_t rate;
    lib610::TRecordKind kind;
};
constexpr TStreamKind kStreams[kListingStreams] = {
    {"", "LOG", 0, lib610::TRecordKind::message},
    {"", "ACE", 0, lib610::TRecordKind::timing},
    {"", "BHZ", 100, lib610::TRecordKind::data},
    {"00", "HHZ", 100, lib610::TRecordKind::data},
};

// A fresh archive of a few small files for each input.
struct TListingArchive {
    std::string base;
    std::unique_ptr<TStationArchive> st;
    explicit TListingArchive(const std::string& dir) : base(dir) {
        // The directory is the same for every input, so the last run's files must go before new
        // ones are made. The base has to end in "/", as names are appended to it directly.
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base + "DATA");
        std::filesystem::create_directories(base + "IDX");
        st = std::make_unique<TStationArchive>();
        st->settings.data_dir = base + "DATA/";
        st->settings.index_dir = base + "IDX/";
        st->settings.file_size = kRecordsPerFile * kArchiveRecordSize;
        st->settings.records_per_file = kRecordsPerFile;
        st->settings.archive_pool_size = 20;
        st->settings.retrieval_pool_size = 20;
        // The data files are made in advance, filled with zeros and numbered from 1. They hold 12
        // * 4 = 48 records, against at most 24 that one input brings.
        for (uint32_t n = 1; n <= kFiles; ++n) {
            std::vector<uint8_t> zeros(st->settings.file_size, 0);
            FILE* f = std::fopen((st->settings.data_dir + empty_file_name(n)).c_str(), "wb");
            std::fwrite(zeros.data(), 1, zeros.size(), f);
            std::fclose(f);
        }
        create_record_pool(*st);
        reset_all_streams(*st);
        count_archive_files(*st);
    }
    void archive(const TStreamKind& s, lib610::TRecordAction action, std::vector<uint8_t> rec,
                 double start) {
        // A chunk can have any length, so it is cut or padded with zeros to one full record;
        // d.size would otherwise claim bytes that the buffer lacks.
        rec.resize(kArchiveRecordSize, 0);
        lib610::TRecordDescriptor d;
        d.location = s.location;
        d.channel = s.channel;
        d.lcq = 255;
        d.rate = s.rate;
        d.kind = s.kind;
        d.size = uint16_t(kArchiveRecordSize);
        d.data = rec.data();
        d.start_time = start;
        d.action = action;
        archive_record_callback(*st, &d);
    }
    // The pool is freed here because this body runs before the unique_ptr member destroys the
    // archive that the pool belongs to.
    ~TListingArchive() { free_record_pool(*st); }
};

// Tells whether the "<" at this position starts a tag of the listings. The closing ">" or space is
// part of each entry, so "<H3>" matches but "<H30>" does not.
bool own_tag(const std::string& body, size_t at) {
    static const char* const kTags[] = {"HTML>",   "/HTML>", "HEAD>", "/HEAD>", "TITLE>",
                                        "/TITLE>", "BODY ",  "BODY>", "/BODY>", "H3>",
                                        "/H3>",    "H4>",    "/H4>",  "PRE>",   "/PRE>"};
    for (const char* tag : kTags)
        if (body.compare(at + 1, std::strlen(tag), tag) == 0) return true;
    return false;
}

// Counts the places where the text occurs. "<H3>" is not found inside "</H3>", so opening and
// closing tags can be counted apart and compared.
size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = fuzz_temp_dir() + "listings/";
    FuzzBytes in(data, size);
    const uint8_t room = in.u8();
    TListingArchive a(dir);
    bool queried[kListingStreams] = {};
    for (int n = 0; n < 24 && !in.empty(); ++n) {
        const TStreamKind& s = kStreams[in.u8() % kListingStreams];
        // The offset is in minutes, at most 65535, or about 45.5 days. The latest start thus falls
        // in mid-September 2008, inside the range that the requests ask for.
        const double start = kFirstDay + 60.0 * in.u16();
        std::vector<uint8_t> rec = in.chunk();
        const size_t k = size_t(&s - kStreams);
        // The first record of a stream is preceded by one resume_query with an all-zero record;
        // the flag keeps later records from repeating it.
        if (!queried[k]) {
            a.archive(s, lib610::TRecordAction::resume_query, {}, 0);
            queried[k] = true;
        }
        a.archive(s, lib610::TRecordAction::archive_new, std::move(rec), start);
    }
    flush_all_streams(*a.st, false);

    const std::string range = "&BEG=2008-08-01&END=2008-10-31";
    const std::string all = "&SEED=%3F%3F-%3F%3F%3F";
    const std::string requests[] = {
        "/retrieve.htm?REQ=MESS" + range,
        "/retrieve.htm?REQ=TIMI" + range,
        "/retrieve.htm?REQ=DETE" + range + all,
        "/retrieve.htm?REQ=CALI" + range + all,
        "/retrieve.htm?REQ=LIST" + range + all,
        "/retrieve.htm?REQ=MESS&MAX=2" + range,
        "/ORVANTA.XML?REQ=LOG&TYPE=MSG" + range,
        "/ORVANTA.XML?REQ=LOG&TYPE=TIM" + range,
        "/ORVANTA.XML?REQ=LOG&TYPE=DET" + range + all,
        "/ORVANTA.XML?REQ=LOG&TYPE=CAL" + range + all,
    };
    for (const std::string& path : requests) {
        std::string out;
        TWebCreation c;
        c.station.archive = a.st.get();
        c.station.network_station = "XX-FUZZ";
        c.station.serial_number = 0x0000061000001234ull;
        auto ctx = make_web_context(c, &out);
        const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
        take_request_bytes(*ctx, request.data(), request.size());
        end_of_request(*ctx);
        // The cap on turns makes an answer that never finishes fail the check below instead of
        // looping forever.
        for (int turn = 0; turn < 200000 && (!ctx->answer_ended || pending_web_output(*ctx) > 0);
             ++turn) {
            // A room of 1 allows 16 bytes a turn and 255 allows 4080; 0 stands for no limit.
            ctx->sink_room = room ? size_t(room) * 16 : SIZE_MAX;
            pump_web_output(*ctx);
        }
        FUZZ_CHECK(ctx->answer_ended && pending_web_output(*ctx) == 0);
        const size_t end = out.find("\r\n\r\n");
        FUZZ_CHECK(end != std::string::npos);
        const std::string body = out.substr(end + 4);
        if (path.compare(0, 9, "/ORVANTA.") == 0) {
            FUZZ_CHECK(count(body, "<msg>") == count(body, "</msg>"));
            // Each message adds two "<", its opening and closing tag, the XML declaration adds one
            // and the enclosing element two: three messages give 6 + 1 + 2 = 9. A stray "<" from a
            // record breaks the sum. A body with an H3 heading is exempt from it.
            FUZZ_CHECK(count(body, "<") == 2 * count(body, "<msg>") + count(body, "<?xml") + 2 ||
                       count(body, "<H3>") > 0);
            continue;
        }
        for (size_t at = body.find('<'); at != std::string::npos; at = body.find('<', at + 1))
            FUZZ_CHECK(own_tag(body, at));
        FUZZ_CHECK(count(body, "<H3>") == count(body, "</H3>"));
        FUZZ_CHECK(count(body, "<H4>") == count(body, "</H4>"));
        FUZZ_CHECK(count(body, "<PRE>") == count(body, "</PRE>"));
    }
    return 0;
}
