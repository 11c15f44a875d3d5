// A station's web server fed any request: the bytes arrive in pieces of any
// size, the socket takes the answer in turns of any size, against a small
// archive the archive writer made (five streams, several data files, a data
// map built from them), one stream of it damaged from outside (a data file
// cut inside a record, an index of zeros longer than its data file, a data
// file replaced by a link to a file outside the archive). Whatever comes, the
// answer's header lines are the server's own (nothing from the request makes
// a header of its own), a complete answer with a length sends that length
// (or nothing, for HEAD), nothing of the file outside is ever sent, and every
// retrieval buffer is back in the pool once the connection is gone.
//
// Input: byte 0 the size of the pieces the request arrives in (0: at once),
// byte 1 what the socket takes a turn in 64-byte units (0: everything), then
// the request's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib610/libseed.h"
#include "mirva2/archive/files.h"
#include "mirva2/web/webserver.h"
#include "tests/fuzz/web_fuzz_record.h"

using namespace mirva2;

namespace {

constexpr uint32_t kFileSize = 4 * kArchiveRecordSize;
constexpr uint32_t kRetrievalPool = 40;

struct TFuzzStation {
    std::string base;
    TStationArchive st;
    TFuzzStation() {
        char t[] = "/tmp/mirva2-fuzz-web-XXXXXX";
        base = std::string(::mkdtemp(t)) + "/";
        std::filesystem::create_directories(base + "DATA");
        std::filesystem::create_directories(base + "IDX");
        st.settings.data_dir = base + "DATA/";
        st.settings.index_dir = base + "IDX/";
        st.settings.file_size = kFileSize;
        st.settings.records_per_file = 4;
        st.settings.archive_pool_size = 20;
        st.settings.retrieval_pool_size = kRetrievalPool;
        for (uint32_t n = 1; n <= 16; ++n) {
            std::vector<uint8_t> zeros(kFileSize, 0);
            FILE* f = std::fopen((st.settings.data_dir + empty_file_name(n)).c_str(), "wb");
            std::fwrite(zeros.data(), 1, zeros.size(), f);
            std::fclose(f);
        }
        create_record_pool(st);
        reset_all_streams(st);
        count_archive_files(st);
        struct TStream {
            const char* location;
            const char* channel;
            int16_t rate;
            uint16_t samples;
            int count;
        } streams[] = {{"", "BHZ", 100, 1000, 9},
                       {"00", "BHN", 40, 400, 3},
                       {"", "LOG", 0, 0, 3},
                       {"", "VHZ", -10, 100, 2},
                       {"", "HHZ", 100, 1000, 12}};
        uint32_t seq = 0;
        for (const TStream& s : streams) {
            lib610::TRecordDescriptor d;
            d.location = s.location;
            d.channel = s.channel;
            d.lcq = 255;
            d.rate = s.rate;
            d.kind = s.rate ? lib610::TRecordKind::data : lib610::TRecordKind::message;
            d.size = uint16_t(kArchiveRecordSize);
            std::vector<uint8_t> rec = make_web_fuzz_record(0, s.channel, s.rate, 0, 0);
            d.data = rec.data();
            d.action = lib610::TRecordAction::resume_query;
            archive_record_callback(st, &d);
            for (int k = 0; k < s.count; ++k) {
                const double start = 272937600.0 + 3000.0 * k + 7 * seq;
                rec = make_web_fuzz_record(++seq, s.channel, s.rate, start, s.samples);
                d.data = rec.data();
                d.start_time = start;
                d.action = lib610::TRecordAction::archive_new;
                archive_record_callback(st, &d);
            }
        }
        flush_all_streams(st, false);
        damage("__.HHZ");
    }
    // Three files of the stream, as outside fuzzing left them.
    void damage(const std::string& stream) {
        const std::string& data = st.settings.data_dir;
        std::filesystem::resize_file(data + build_archive_file_name("DT", 1, stream),
                                     kArchiveRecordSize + 100);
        std::vector<uint8_t> zeros(64 * kIndexEntrySize, 0);
        FILE* f = std::fopen(
            (st.settings.index_dir + build_archive_file_name("DI", 2, stream)).c_str(), "wb");
        std::fwrite(zeros.data(), 1, zeros.size(), f);
        std::fclose(f);
        const std::string outside = base + "outside";
        f = std::fopen(outside.c_str(), "wb");
        const std::vector<uint8_t> s(kFileSize, 'S');
        std::fwrite(s.data(), 1, s.size(), f);
        std::fclose(f);
        const std::string dt3 = data + build_archive_file_name("DT", 3, stream);
        std::filesystem::remove(dt3);
        std::filesystem::create_symlink(outside, dt3);
    }
    ~TFuzzStation() {
        free_record_pool(st);
        std::filesystem::remove_all(base);
    }
};

bool known_header_line(const std::string& line) {
    for (const char* name : {"HTTP/1.0 200 OK", "HTTP/1.0 302 Found", "Server: ", "Content-type: ",
                             "Content-Length: ", "Date: ", "Cache-Control: ", "Pragma: ",
                             "Location: /", "Set-Cookie: Filenaming=", "Expires: ", "Warning: "})
        if (line.compare(0, std::strlen(name), name) == 0) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TFuzzStation station;
    if (size < 2) return 0;
    const size_t piece = data[0] ? data[0] : size;
    const size_t room = data[1] ? size_t(data[1]) * 64 : SIZE_MAX;
    std::string out;
    bool complete = false;
    {
        TWebCreation c;
        c.station.archive = &station.st;
        c.station.network_station = "XX-FUZZ";
        c.station.serial_number = 0x0000061000001234ULL;
        auto ctx = make_web_context(c, &out);
        station.st.data_map = web_data_map(*ctx);
        for (int i = 0; i < 8; ++i)
            step_data_map(*ctx);
        const char* bytes = reinterpret_cast<const char*>(data + 2);
        for (size_t at = 0; at < size - 2 && !ctx->dispatched; at += piece)
            take_request_bytes(*ctx, bytes + at, std::min(piece, size - 2 - at));
        end_of_request(*ctx);
        for (int turn = 0; turn < 20000 && (!ctx->answer_ended || pending_web_output(*ctx) > 0);
             ++turn) {
            ctx->sink_room = room;
            pump_web_output(*ctx);
        }
        complete = ctx->answer_ended && pending_web_output(*ctx) == 0;
        station.st.data_map = nullptr;
    }
    if (station.st.retrieval_pool.free_count != kRetrievalPool) __builtin_trap();
    // The header lines are the server's own.
    const size_t end = out.find("\r\n\r\n");
    const std::string headers = out.substr(0, end == std::string::npos ? out.size() : end + 2);
    for (size_t at = 0; at < headers.size();) {
        const size_t eol = headers.find("\r\n", at);
        if (eol == std::string::npos) break;
        const std::string line = headers.substr(at, eol - at);
        if (line.find_first_of("\r\n") != std::string::npos || !known_header_line(line))
            __builtin_trap();
        at = eol + 2;
    }
    // Nothing of the file outside the archive.
    if (out.find(std::string(512, 'S')) != std::string::npos) __builtin_trap();
    // A complete answer sends the length it announces (HEAD: no body).
    const size_t length_at = headers.find("\r\nContent-Length: ");
    if (complete && end != std::string::npos && length_at != std::string::npos) {
        const uint64_t announced = std::strtoull(headers.c_str() + length_at + 18, nullptr, 10);
        const uint64_t body = out.size() - (end + 4);
        if (body != 0 && body != announced) __builtin_trap();
    }
    return 0;
}
