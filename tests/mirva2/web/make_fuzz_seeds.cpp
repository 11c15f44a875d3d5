// Writes the seed inputs of the web server's request fuzz target
// (tests/fuzz/corpus/web_request) from the requests the tests send: each
// arriving at once and in small pieces, answered at once and in small turns;
// and those of the station pages' target (tests/fuzz/corpus/web_pages) from
// the station the page tests show, as it is and with hostile copies; and
// those of the listings' target (tests/fuzz/corpus/web_listings) from the
// records the log-listing tests archive.
// Usage: mirva2_web_fuzz_seeds CORPUS_DIR
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/fuzz/web_listings_input.h"
#include "tests/fuzz/web_pages_input.h"
#include "tests/mirva2/web/logrecords.h"
#include "tests/mirva2/web/webkit.h"

namespace {

// Turns the tests' example requests, station states and archived records into input files for
// three fuzz targets, one directory each under the corpus directory named on the command line.
// Control starts in main, which writes the request seeds itself and then calls the page and
// listing writers in turn. Those two build an input in memory, encode it to bytes and hand it to a
// local function that names the file after the case. The three parts share only the corpus path,
// and a second run writes over the files of the first.
void write_page_seeds(const std::string& corpus) {
    const std::string dir = corpus + "/web_pages";
    std::filesystem::create_directories(dir);
    auto write = [&](const std::string& name, const TWebPagesInput& in) {
        const std::string bytes = encode_web_pages_input(in);
        std::ofstream(dir + "/" + name, std::ios::binary)
            .write(bytes.data(), std::streamsize(bytes.size()));
    };
    write("stopped", TWebPagesInput{});
    TWebPagesInput running;
    running.state = example_station_state();
    running.detectors_available = running.controls_available = running.events_available = true;
    running.detectors = {{"STALTA", {1, 0, 1, 1}}, {"DET <1> & \"x\"", {0, 1, 0, 0}}};
    running.controls = {{"Quake & <b>", 1}, {"Wind", 0}};
    // An event takes 13 bytes: the name's length, up to 11 bytes of name and the enabled flag. For
    // k = 10, byte 130 holds 4, bytes 131 to 134 hold EV10 and byte 142 holds 0, since only odd
    // events are enabled.
    for (size_t k = 0; k < 32; ++k) {
        const std::string name = "EV" + std::to_string(k);
        running.events[13 * k] = uint8_t(name.size());
        std::memcpy(running.events.data() + 13 * k + 1, name.data(), name.size());
        running.events[13 * k + 12] = k % 2;
    }
    write("running", running);
    // The seed before is already written, so this changes only the next one.
    running.room = 1;
    write("running_slow_socket", running);
    TWebPagesInput hostile = running;
    // The copy took over the room of 1 set for the slow socket, so it is put back to 0.
    hostile.room = 0;
    hostile.state.newer_model = true;
    hostile.state.interface_number = 1;
    mirva2::TWebBlocks& b = hostile.state.blocks;
    // The block's first word says 500, though only 59 satellites are written below.
    put16(b.satellites, 0, 500);
    // Mixes values in and out of range: for i = 0 they are 500, 500 and 30, for i = 1 they are
    // -90, 500 and 500.
    for (size_t i = 0; i < 59; ++i)
        put_satellite(hostile.state, i, int(i) + 1, i % 2 ? -90 : 500, 500, i % 3 ? 500 : 30);
    put_text(b.gps, 8, "<b>&\"'<");
    put_text(b.gps_identification, 0, "<A HREF=x>&\"");
    // Close to the largest float: written without an exponent it takes 39 digits.
    putf(b.pll, 0, 3.4e38f);
    write("hostile", hostile);
}

// The records of the log-listing tests, at their minutes after the target's
// first day (2008-08-03): each kind alone, all together, and all with a
// socket that takes little at a time.
void write_listing_seeds(const std::string& corpus) {
    const std::string dir = corpus + "/web_listings";
    std::filesystem::create_directories(dir);
    auto write = [&](const std::string& name, uint8_t room,
                     const std::vector<TListingInputRecord>& records) {
        const std::string bytes = encode_web_listings_input(room, records);
        std::ofstream(dir + "/" + name, std::ios::binary)
            .write(bytes.data(), std::streamsize(bytes.size()));
    };
    const double d3 = at(2008, 8, 3), d4 = d3 + 86400;
    // Cuts to whole minutes: d3 + 21600 gives 360 and d4 + 43200 gives 2160. Sixteen bits reach
    // about 45 days past d3.
    auto minutes = [&](double t) { return uint16_t((t - d3) / 60); };
    // The texts differ in what a listing must handle: a last line without a line end, markup
    // characters, a line of 250 characters, and quotes.
    const std::vector<TListingInputRecord> messages = {
        {TListingStream::log, minutes(d3), log_record(1, d3 + 7, "abc\r\ndef")},
        {TListingStream::log, minutes(d3 + 21600),
         log_record(2, d3 + 21600, "first & <second>\r\n" + std::string(250, 'x') + "\r\n")},
        {TListingStream::log, minutes(d4 + 43200),
         log_record(3, d4 + 43200, "Clock \"locked\"\r\n")}};
    const std::vector<TListingInputRecord> timing = {
        {TListingStream::timing, minutes(d3 + 3600),
         timing_record(4, d3 + 3600, "Q330", d3 + 3599.25, 56)},
        {TListingStream::timing, minutes(d4 + 3600),
         timing_record(5, d4 + 3600, "GPS16-HVS <CLOCK>", d4 + 3600.5, 200)}};
    // The second record chains two blockettes, with a negative amplitude in one and a negative
    // background in the other. Each type stands twice, in the pair and in the call that stores it,
    // and the two must be kept the same.
    const std::vector<TListingInputRecord> detections = {
        {TListingStream::hhz, minutes(d3 + 5400),
         blockette_record(6, "00", d3 + 5400,
                          {{200, detection(200, d3 + 5400.75, 10, 0, 2, "HHDET")}})},
        {TListingStream::bhz, minutes(d3 + 7200),
         blockette_record(7, "", d3 + 7200,
                          {{201, detection(201, d3 + 7201.5, -5, 2.5f, 123.4f, "MH<&>")},
                           {200, detection(200, d3 + 7203.25, 1234.6f, 0, -1, "STALTA")}})}};
    // Durations count ten-thousandths of a second, so 150000 is 15 s and 600000 is 60 s.
    const std::vector<TListingInputRecord> calibrations = {
        {TListingStream::bhz, minutes(d3 + 10800),
         blockette_record(
             8, "", d3 + 10800,
             {{300, calibration(300, d3 + 10810.5, 5, 150000, -3.6f, 0, "Resistive", "")},
              {395, calibration(395, d3 + 10825, 0, 0, 0, 0, "", "")}})},
        {TListingStream::bhz, minutes(d4 + 14400),
         blockette_record(
             9, "", d4 + 14400,
             {{310, calibration(310, d4 + 14400, 0, 600000, 2.4f, 0.5f, "Capacitive", "")},
              {320, calibration(320, d4 + 14430, 4, 100000, 1, 0, "Resistive", "Telegraf")}})}};
    write("messages", 0, messages);
    write("timing", 0, timing);
    write("detections", 0, detections);
    write("calibrations", 0, calibrations);
    // Records are joined kind by kind, not by time: the timing record of 01:00 on the first day
    // follows the message of noon on the second.
    std::vector<TListingInputRecord> all = messages;
    for (const auto* part : {&timing, &detections, &calibrations})
        all.insert(all.end(), part->begin(), part->end());
    write("all", 0, all);
    write("all_slow_socket", 1, all);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = std::string(argv[1]) + "/web_request";
    std::filesystem::create_directories(dir);
    // Files are numbered from 1 in the order of the requests, so a request inserted in the middle
    // shifts the names of those after it.
    int n = 0;
    for (const std::string& request : example_requests()) {
        ++n;
        // A seed is two control bytes followed by the request. The first request gives request_1,
        // starting with bytes 0 and 0, and request_1_pieces, starting with 7 and 3. The first pair
        // spells out its type so that the plain {7, 3} can follow it.
        for (const auto& [piece, room] : {std::pair<uint8_t, uint8_t>{0, 0}, {7, 3}}) {
            std::string in;
            in += char(piece);
            in += char(room);
            in += request;
            std::ofstream(dir + "/request_" + std::to_string(n) + (piece ? "_pieces" : ""),
                          std::ios::binary)
                .write(in.data(), std::streamsize(in.size()));
        }
    }
    write_page_seeds(argv[1]);
    write_listing_seeds(argv[1]);
    return 0;
}
