// Writes the seed inputs of the web server's request fuzz target
// (tests/fuzz/corpus/web_request) from the requests the tests send: each
// arriving at once and in small pieces, answered at once and in small turns;
// and those of the station pages' target (tests/fuzz/corpus/web_pages) from
// the station the page tests show, as it is and with hostile copies.
// Usage: mirva2_web_fuzz_seeds CORPUS_DIR
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/fuzz/web_pages_input.h"
#include "tests/mirva2/web/webkit.h"

namespace {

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
    for (size_t k = 0; k < 32; ++k) {
        const std::string name = "EV" + std::to_string(k);
        running.events[13 * k] = uint8_t(name.size());
        std::memcpy(running.events.data() + 13 * k + 1, name.data(), name.size());
        running.events[13 * k + 12] = k % 2;
    }
    write("running", running);
    running.room = 1;
    write("running_slow_socket", running);
    TWebPagesInput hostile = running;
    hostile.room = 0;
    hostile.state.newer_model = true;
    hostile.state.interface_number = 1;
    mirva2::TWebBlocks& b = hostile.state.blocks;
    put16(b.satellites, 0, 500);
    for (size_t i = 0; i < 59; ++i)
        put_satellite(hostile.state, i, int(i) + 1, i % 2 ? -90 : 500, 500, i % 3 ? 500 : 30);
    put_text(b.gps, 8, "<b>&\"'<");
    put_text(b.gps_identification, 0, "<A HREF=x>&\"");
    putf(b.pll, 0, 3.4e38f);
    write("hostile", hostile);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = std::string(argv[1]) + "/web_request";
    std::filesystem::create_directories(dir);
    int n = 0;
    for (const std::string& request : example_requests()) {
        ++n;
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
    return 0;
}
