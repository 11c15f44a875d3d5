// The station's information, status, link, detector and comm-event pages and
// SAT.PNG over any block copies and library lists (layout in
// web_pages_input.h), answered in socket turns of any size. Whatever the
// datalogger holds, each answer is complete, every page ends its HTML, no
// text of the datalogger opens a tag (every "<" is one of the pages' own
// tags), at most 12 satellites are listed, and SAT.PNG is always its 4,116
// bytes.
#include <cstdint>
#include <cstring>
#include <string>

#include "mirva2/archive/files.h"

#include "mirva2/web/webserver.h"
#include "tests/fuzz/fuzz_bytes.h"
#include "tests/fuzz/web_pages_input.h"

using namespace mirva2;

namespace {

TWebPagesInput decode(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    TWebPagesInput p;
    const uint8_t flags = in.u8();
    // The flags byte is split by bits: 0x2B gives newer_model true, interface_number 1, data_port
    // 1 and detectors available, with controls and events unavailable.
    p.state.newer_model = flags & 1;
    p.state.interface_number = uint16_t(flags >> 1 & 3);
    p.state.data_port = uint16_t(flags >> 3 & 3);
    p.detectors_available = flags & 0x20;
    p.controls_available = flags & 0x40;
    p.events_available = flags & 0x80;
    p.state.library_state = in.u8();
    for_each_web_block(p.state.blocks, [&](auto& block) {
        const std::vector<uint8_t> b = in.chunk();
        // A long chunk is cut to the block's size, and a short one leaves the block's remaining
        // bytes as they were.
        if (!b.empty()) std::memcpy(block.data(), b.data(), std::min(b.size(), block.size()));
    });
    for (uint8_t n = in.u8(); n > 0; --n) {
        lib610::TDetectorListEntry d;
        const std::vector<uint8_t> name = in.chunk();
        d.name.assign(name.begin(), name.end());
        for (uint8_t& s : d.state)
            s = in.u8();
        p.detectors.push_back(d);
    }
    for (uint8_t n = in.u8(); n > 0; --n) {
        lib610::TControlDetectorListEntry c;
        const std::vector<uint8_t> name = in.chunk();
        c.name.assign(name.begin(), name.end());
        c.state = in.u8();
        p.controls.push_back(c);
    }
    const std::vector<uint8_t> events = in.bytes(kCommEventBytes);
    // The empty case is skipped since an empty vector's data() may be null, which memcpy must not
    // get. The length copied is whatever bytes() returned, so that must not exceed
    // kCommEventBytes.
    if (!events.empty()) std::memcpy(p.events.data(), events.data(), events.size());
    p.room = in.u8();
    return p;
}

// Matches the text after "<" against the pages' tags. Entries ending in a space or "=" let
// attributes follow, while the others must close at once.
bool own_tag(const std::string& body, size_t at) {
    static const char* const kTags[] = {
        "HTML>", "/HTML>",  "HEAD>",        "/HEAD>",  "TITLE>", "/TITLE>", "BODY ",   "/BODY>",
        "B>",    "CENTER>", "/CENTER>",     "H1>",     "/H1>",   "H3>",     "/H3>",    "BR>",
        "HR>",   "P>",      "FONT COLOR=#", "/FONT>",  "IMG ",   "TABLE ",  "/TABLE>", "TR>",
        "/TR>",  "TH>",     "TH ",          "/TH>",    "TD>",    "/TD>",    "U>",      "/U>",
        "FORM ", "/FORM>",  "INPUT ",       "A HREF=", "/A>"};
    for (const char* tag : kTags)
        if (body.compare(at + 1, std::strlen(tag), tag) == 0) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The pages read no archive; the server wants one to serve.
    static TStationArchive archive;
    const TWebPagesInput input = decode(data, size);
    for (const char* page : {"STATUS.HTM", "SAT.PNG", "INFO.HTM", "LINK.HTM", "DETECTORS.HTM",
                             "COMMEVENTS.HTM", "INDEX.HTM"}) {
        for (const char* method : {"GET", "HEAD"}) {
            std::string out;
            TWebCreation c;
            c.station.archive = &archive;
            // The name carries the characters that HTML must escape. Copied raw into a page, its
            // "<" would be followed by "&", which own_tag refuses.
            c.station.network_station = "XX-<&\">";
            c.station.read_state = [&] { return input.state; };
            // The list is filled even when the return value is 1, so a page also meets entries
            // that come along with a failure result.
            c.station.detectors = [&](std::vector<lib610::TDetectorListEntry>& d) {
                d = input.detectors;
                return input.detectors_available ? 0 : 1;
            };
            c.station.control_detectors = [&](std::vector<lib610::TControlDetectorListEntry>& d) {
                d = input.controls;
                return input.controls_available ? 0 : 1;
            };
            c.station.comm_events = [&](uint8_t(&e)[kCommEventBytes]) {
                std::memcpy(e, input.events.data(), kCommEventBytes);
                return input.events_available ? 0 : 1;
            };
            auto ctx = make_web_context(c, &out);
            const std::string request = std::string(method) + " /" + page + " HTTP/1.0\r\n\r\n";
            take_request_bytes(*ctx, request.data(), request.size());
            end_of_request(*ctx);
            for (int turn = 0; turn < 20000 && (!ctx->answer_ended || pending_web_output(*ctx) > 0);
                 ++turn) {
                // A room of 1 allows 64 bytes a turn and 255 allows 16320; 0 lifts the limit.
                ctx->sink_room = input.room ? size_t(input.room) * 64 : SIZE_MAX;
                pump_web_output(*ctx);
            }
            FUZZ_CHECK(ctx->answer_ended && pending_web_output(*ctx) == 0);
            const size_t end = out.find("\r\n\r\n");
            FUZZ_CHECK(end != std::string::npos);
            const std::string body = out.substr(end + 4);
            if (std::strcmp(method, "HEAD") == 0) {
                FUZZ_CHECK(body.empty());
                continue;
            }
            if (std::strcmp(page, "SAT.PNG") == 0) {
                FUZZ_CHECK(body.size() == 4116);
                continue;
            }
            // The size is tested first because body.size() - 16 would wrap around on a shorter
            // body. The ending is 7 + 7 + 2 = 16 bytes.
            FUZZ_CHECK(body.size() >= 16 &&
                       body.compare(body.size() - 16, 16, "</BODY></HTML>\r\n") == 0);
            for (size_t at = body.find('<'); at != std::string::npos; at = body.find('<', at + 1))
                FUZZ_CHECK(own_tag(body, at));
            // A satellite row is recognised by its opening tags, so this text must stay in step
            // with what the page writes; 12 rows pass and 13 fail.
            size_t rows = 0;
            for (size_t at = body.find("<TR><TH ALIGN=MIDDLE>"); at != std::string::npos;
                 at = body.find("<TR><TH ALIGN=MIDDLE>", at + 1))
                ++rows;
            FUZZ_CHECK(rows <= 12);
        }
    }
    return 0;
}
