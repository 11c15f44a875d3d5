// A station's web server for the load benchmark (run.sh drives it with wrk).
//
// The archive, in a new directory under DIRECTORY: one 100-sps stream of
// FILES data files of 1,024 records (4 MiB each), with their DI and MI
// files, as the writer leaves them. The server listens on any free port and
// runs the UI timer's tick every 100 ms as a station does. Before it serves
// the load it fetches, through itself, the file-name template form
// (NAMING.HTM, 807 bytes: the small page) and the first data file, and writes
// their bodies into WWW under the same names, so that the reference server
// serves the very same bytes.
//
// Prints one line, "port P page BYTES file BYTES", then serves until its
// standard input ends.
//
// Usage: bench_mirva2_web DIRECTORY WWW [FILES]   (FILES default 1)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/byteorder.h"
#include "lib610/libseed.h"
#include "mirva2/archive/files.h"
#include "mirva2/web/webserver.h"

using namespace mirva2;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRecordsPerFile = 1024;
constexpr double kStart = 800000000.0; // seconds since 2000

void write_bytes(const std::string& path, const void* data, size_t n) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), std::streamsize(n));
    if (!f) throw std::runtime_error("cannot write " + path);
}

// A record with a valid fixed header and noise as its data.
std::vector<uint8_t> make_record(uint32_t sequence, double start, std::mt19937& rng) {
    std::vector<uint8_t> rec(kArchiveRecordSize);
    for (size_t i = 64; i < rec.size(); ++i)
        rec[i] = uint8_t(rng());
    lib610::TSeedHeader h;
    h.sequence = sequence;
    std::memcpy(h.station, "BENCH", 5);
    std::memcpy(h.channel, "HHZ", 3);
    std::memcpy(h.network, "XX", 2);
    h.start_time = start;
    h.rate_factor = 100;
    h.samples = 1000;
    h.encoding = 11;
    h.record_exponent = 12;
    h.blockette_count = 1;
    h.data_offset = 64;
    uint8_t* p = rec.data();
    lib610::store_data_header(p, h, false);
    return rec;
}

// One GET on a new connection: the whole answer.
std::string fetch(uint16_t port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET /" + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[65536];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            answer.append(buf, size_t(n));
    }
    ::close(fd);
    return answer;
}

std::string body_of(const std::string& answer) {
    const size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos) throw std::runtime_error("no answer");
    return answer.substr(end + 4);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DIRECTORY WWW [FILES]\n", argv[0]);
        return 2;
    }
    const uint32_t files = argc > 3 ? uint32_t(std::max(1, std::atoi(argv[3]))) : 1;
    std::string base = std::string(argv[1]) + "/mirva2-web-bench.XXXXXX";
    if (!::mkdtemp(base.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    base += "/";
    int rc = 0;
    try {
        TStationArchive st;
        fs::create_directories(base + "DATA");
        fs::create_directories(base + "IDX");
        st.settings.data_dir = base + "DATA/";
        st.settings.index_dir = base + "IDX/";
        st.settings.records_per_file = kRecordsPerFile;
        st.settings.file_size = kRecordsPerFile * kArchiveRecordSize;
        create_record_pool(st);
        std::mt19937 rng(7);
        std::vector<uint8_t> mi(8);
        put_le32(mi.data(), 100);
        put_le32(mi.data() + 4, files);
        uint32_t sequence = 0;
        for (uint32_t n = 1; n <= files; ++n) {
            std::vector<uint8_t> dt, di;
            for (uint32_t k = 0; k < kRecordsPerFile; ++k) {
                const double start = kStart + 10.0 * sequence;
                const std::vector<uint8_t> rec = make_record(++sequence, start, rng);
                dt.insert(dt.end(), rec.begin(), rec.end());
                uint8_t e[8];
                put_le32(e, uint32_t(start));
                put_le32(e + 4, uint32_t(start + 10));
                di.insert(di.end(), e, e + 8);
                if (k == 0) {
                    mi.insert(mi.end(), e, e + 4);
                    mi.insert(mi.end(), 4, 0);
                }
            }
            write_bytes(st.settings.data_dir + build_archive_file_name("DT", n, "__.HHZ"),
                        dt.data(), dt.size());
            write_bytes(st.settings.index_dir + build_archive_file_name("DI", n, "__.HHZ"),
                        di.data(), di.size());
        }
        write_bytes(st.settings.index_dir + build_archive_file_name("MI", 1, "__.HHZ"), mi.data(),
                    mi.size());

        TWebCreation c;
        c.station.archive = &st;
        c.station.network_station = "XX-BENCH";
        auto web = start_web_server(c);
        if (!web) throw std::runtime_error("the web server did not start");
        const std::string file_name = build_archive_file_name("DT", 1, "__.HHZ");
        const std::string page = body_of(fetch(web->web_port, "naming.htm"));
        const std::string file = body_of(fetch(web->web_port, file_name));
        if (file.size() != size_t(kRecordsPerFile) * kArchiveRecordSize)
            throw std::runtime_error("the data file came as " + std::to_string(file.size()) +
                                     " bytes");
        write_bytes(std::string(argv[2]) + "/naming.htm", page.data(), page.size());
        write_bytes(std::string(argv[2]) + "/" + file_name, file.data(), file.size());
        std::printf("port %u page %zu file %zu\n", web->web_port, page.size(), file.size());
        std::fflush(stdout);

        // The UI timer's tick until standard input ends.
        for (;;) {
            pollfd p{0, POLLIN, 0};
            const int n = ::poll(&p, 1, 100);
            if (n > 0) {
                char b[64];
                if (::read(0, b, sizeof b) <= 0) break;
            }
            run_web_timer(*web);
            step_data_map(*web);
        }
        stop_web_server(web);
        free_record_pool(st);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        rc = 1;
    }
    fs::remove_all(base);
    return rc;
}
