// Writes the seed inputs of the web server's request fuzz target
// (tests/fuzz/corpus/web_request) from the requests the tests send: each
// arriving at once and in small pieces, answered at once and in small turns.
// Usage: mirva2_web_fuzz_seeds CORPUS_DIR
#include <filesystem>
#include <fstream>

#include "tests/mirva2/web/webkit.h"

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
    return 0;
}
