// Stations run through Mirva2's core with the real web server module behind
// the life cycle's web hooks: the server opens with the station, follows the
// port the datalogger advertises, tells the datalogger where it listens,
// serves the station's archive while it runs and goes with the station.
#include "tests/mirva2/core/acquisition_fixture.h"

#include <cerrno>

#include "mirva2/archive/allocdisk.h"
#include "mirva2/core/configpage.h"
#include "mirva2/core/webhooks.h"
#include "mirva2/web/webserver.h"
#include "platform/msgbox.h"

namespace {

// One HTTP/1.0 exchange on 127.0.0.1: the whole answer, or empty when the
// connection was refused. The server closes the connection once its answer
// is out, so reading to the end is the answer.
std::string http_get(uint16_t port, const std::string& path, bool* refused = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (refused) *refused = errno == ECONNREFUSED;
        ::close(fd);
        return {};
    }
    if (refused) *refused = false;
    timeval limit{60, 0}; // a bound against a hang
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, size_t(n));
    }
    ::close(fd);
    return answer;
}

// The messages the station filed, as "code suffix".
std::vector<std::string> station_messages(TStationRecord& s) {
    std::vector<std::string> out;
    std::lock_guard<std::recursive_mutex> lock(s.station_lock);
    for (const lib610::TClientMessage& m : s.message_ring)
        if (m.sequence != 0) out.push_back(std::to_string(m.code) + " " + m.suffix);
    return out;
}

::testing::AssertionResult has_message(TStationRecord& s, const std::string& line) {
    std::string filed;
    for (const std::string& m : station_messages(s)) {
        if (m == line) return ::testing::AssertionSuccess();
        filed += "\n  " + m;
    }
    return ::testing::AssertionFailure() << "\"" << line << "\" not among the messages:" << filed;
}

} // namespace

class StationWeb : public AcquisitionBase {
  protected:
    StationWeb() { install_web_hooks(); }

    static uint16_t web_port(const TStationRecord& s) {
        return s.web_context ? s.web_context->web_port : 0;
    }
    static bool archive_has_map(TStationRecord& s) {
        std::lock_guard<std::recursive_mutex> lock(s.station_lock);
        return s.archive.data_map != nullptr;
    }
};

TEST_F(StationWeb, WebOnlyStationServesUntilItStops) {
    // [ports] webserv 65535: the system chooses the port.
    dir.station("WEB_1", "Mirva", {"comlink webonly 1", "ports webserv 65535", "main auxmsgs 1"});
    ASSERT_EQ(add_station("WEB_1"), 0);
    TStationRecord& s = *globals().table.at(0);
    view.selected = 0;
    show_connection_page(view);
    platform::MessageCapture boxes;
    ASSERT_TRUE(start_acquisition(view));
    ASSERT_TRUE(s.web_context);
    const uint16_t port = web_port(s);
    ASSERT_NE(port, 0);
    EXPECT_NE(port, 0xFFFF);
    EXPECT_EQ(web_hooks().web_status_text(s), "Web Server Port: " + std::to_string(port));
    // The server's thread may hand its messages on: the ring is their trail.
    const std::string opened = "700 on webserv port " + std::to_string(port);
    run_until([&] { return bool(has_message(s, opened)); }, 50);
    EXPECT_TRUE(has_message(s, opened));
    EXPECT_TRUE(archive_has_map(s));
    for (const TNetServSlot& slot : s.netserv)
        EXPECT_FALSE(slot.server);

    const std::string files = http_get(port, "/FILES.HTM");
    EXPECT_EQ(files.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << files;
    EXPECT_NE(files.find("Server: Vorlanix-Mirva2/0.10"), std::string::npos);
    run_until([] { return false; }, 20); // the ticks drive the server's timer and map
    EXPECT_TRUE(boxes.texts().empty());

    stop_acquisition(0, true, view);
    ASSERT_TRUE(run_until([] { return no_context(); }, 100));
    EXPECT_FALSE(s.web_context);
    EXPECT_FALSE(archive_has_map(s));
    EXPECT_EQ(web_hooks().web_status_text(s), "");
    bool refused = false;
    EXPECT_EQ(http_get(port, "/FILES.HTM", &refused), "");
    EXPECT_TRUE(refused);
}

TEST_F(StationWeb, AdvertisedPortStartsTheServerThatServesTheRunningArchive) {
    v610sim::Simulator& sim = add_sim([](v610sim::SimConfig& c) {
        c.web_ports[0] = 0xFFFF; // the datalogger's configuration names a web port
    });
    // No web port of its own, continuity on, 32 MB of empty data files.
    ASSERT_EQ(add_sim_station("ARC_1", sim,
                              {"comlink totaldisk 32", "comlink filemax 65536", "main continuity 1",
                               "main auxmsgs 1"}),
              0);
    TStationRecord& s = *globals().table.at(0);
    mirva2::TDiskAllocation alloc;
    alloc.data_dir = s.archive.settings.data_dir;
    alloc.index_dir = s.archive.settings.index_dir;
    fs::create_directories(alloc.data_dir);
    ASSERT_TRUE(mirva2::start_disk_allocation(alloc, 32, {}));
    view.selected = 0;
    show_connection_page(view);
    ASSERT_TRUE(start_acquisition(view));
    EXPECT_FALSE(s.web_context);

    ASSERT_TRUE(run_until([&] { return handled(0) == 10; }, 600));
    ASSERT_TRUE(s.web_context);
    const uint16_t port = web_port(s);
    ASSERT_NE(port, 0);
    EXPECT_EQ(platform::TIniFile(station_ini_of(s)).read_string("ports", "webserv", ""), "65535");

    // The datalogger learns where the server listens: the older form's
    // address field holds "address:port", the port characters the station.
    const std::string advertised = "127.0.0.1:" + std::to_string(port);
    auto advert = [&]() -> std::vector<uint8_t> {
        for (const auto& c : sim.operator_commands())
            if (c.code == 51) return c.body;
        return {};
    };
    ASSERT_TRUE(run_until([&] { return !advert().empty(); }, 100));
    const std::vector<uint8_t> body = advert();
    ASSERT_EQ(body.size(), 32u);
    EXPECT_EQ(body[0], 24);
    EXPECT_EQ(std::string(body.begin() + 1, body.begin() + 1 + long(advertised.size())),
              advertised);
    EXPECT_EQ(std::string(body.begin() + 24, body.end()), "XX-DEMO ");
    run_until([&] { return bool(has_message(s, "710 " + advertised)); }, 50);
    EXPECT_TRUE(has_message(s, "710 " + advertised));

    // The running station's index links its own pages.
    const std::string index = http_get(port, "/");
    EXPECT_NE(index.find("<H3><A HREF=\"flush.htm\">Flush Data to Disk</A></H3>"),
              std::string::npos)
        << index;
    EXPECT_NE(http_get(port, "/MIRVA.HTM")
                  .find("<LI>Disk Size: " + std::to_string(32 * 1048576) + "</LI>"),
              std::string::npos);

    // The station's pages through its hooks: the block copies and the
    // library's lists of the running datalogger, each page whole.
    auto page = [&](const char* path) {
        const std::string answer = http_get(port, path);
        EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << path;
        EXPECT_EQ(answer.substr(answer.size() - std::min<size_t>(answer.size(), 16)),
                  "</BODY></HTML>\r\n")
            << path;
        return answer;
    };
    // The information page of the simulator's persona (a V610 with the
    // default serial number, property tag and firmware; no other serial
    // number, no calibrator or PLD version), as its fixed values reach the
    // station's copy.
    const uint32_t low = uint32_t(v610sim::kDefaultSerial),
                   high = uint32_t(v610sim::kDefaultSerial >> 32);
    const bool serial_passes = serial_check_passes(low, high);
    char serial[20];
    std::snprintf(serial, sizeof serial, "%08X%08X", high, low);
    const std::string grey0 = "<FONT COLOR=#808080>0</FONT><BR>\r\n";
    const std::string grey16 = "<FONT COLOR=#808080>0000000000000000</FONT><BR>\r\n";
    const std::string info =
        "<HR>\r\n<H3>Hardware and Software</H3>\r\nV610 Serial Number: " +
        (serial_passes ? std::string(serial)
                       : "<FONT COLOR=#FF0000>" + std::string(serial) + "</FONT>") +
        "<BR>\r\nAMB Serial Number: " + grey16 + "Seismo 1 Serial Number: " + grey16 +
        "Seismo 2 Serial Number: " + grey16 + "VAPCHP 1 Serial Number: " + grey0 +
        "VAPCHP 2 Serial Number: " + grey0 +
        "NRV Property Tag Number: " + std::to_string(v610sim::kDefaultPropertyTag) +
        "<BR>\r\nSystem Software Version: " + std::to_string(v610sim::kDefaultFirmware >> 8) + "." +
        std::to_string(v610sim::kDefaultFirmware & 0xFF) +
        "<BR>\r\nSlave Processor Version: 0.0<BR>\r\nCalibrator Type: VCAL610<BR>\r\n"
        "Calibrator Version: 0.0<BR>\r\nClock Type: Motorola M12<BR>\r\n"
        "PLD Version: 0.0<BR>\r\n</BODY></HTML>\r\n";
    const std::string info_page = page("/INFO.HTM");
    EXPECT_EQ(info_page.substr(info_page.find("<HR>")), info);
    const std::string status = page("/STATUS.HTM");
    EXPECT_NE(status.find("<H3>Main Status</H3>"), std::string::npos);
    EXPECT_NE(status.find("<H3>Ethernet Status</H3>"), std::string::npos);
    EXPECT_NE(page("/LINK.HTM")
                  .find("<TITLE>KD22 XX-DEMO Logical Port " + std::to_string(s.data_port() + 1) +
                        " Configuration"),
              std::string::npos);
    // The simulator's datalogger runs no detector.
    EXPECT_NE(page("/DETECTORS.HTM").find("No Detector Information Available"), std::string::npos);
    const std::string events = page("/COMMEVENTS.HTM");
    size_t rows = 0;
    for (size_t at = events.find("<TR><TD>"); at != std::string::npos;
         at = events.find("<TR><TD>", at + 1))
        ++rows;
    EXPECT_EQ(rows, 8u);
    const std::string png = http_get(port, "/SAT.PNG");
    const size_t png_at = png.find("\r\n\r\n");
    ASSERT_NE(png_at, std::string::npos);
    EXPECT_EQ(png.size() - png_at - 4, 4116u);
    EXPECT_EQ(png.substr(png_at + 5, 3), "PNG");

    // Ten seconds of data, flushed by the flush page (the client is at
    // 127.0.0.1): the server lists the data files the writer filled.
    run_until([] { return false; }, 100);
    const std::string flushed = http_get(port, "/FLUSH.HTM");
    EXPECT_NE(flushed.find("<H3>Data has been flushed to disk</H3>"), std::string::npos) << flushed;
    std::vector<std::string> data_files;
    for (const auto& e : fs::directory_iterator(s.archive.settings.data_dir))
        if (e.path().filename().string().rfind("DT", 0) == 0)
            data_files.push_back(e.path().filename().string());
    ASSERT_FALSE(data_files.empty());
    const std::string files = http_get(port, "/FILES.HTM");
    for (const std::string& name : data_files)
        EXPECT_NE(files.find(name), std::string::npos) << name << "\n" << files;
    const std::string one = http_get(port, "/" + data_files.front());
    EXPECT_EQ(one.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);

    // The data map is built tick by tick (once built it stays so until a
    // reset) and kept across the stop.
    ASSERT_TRUE(run_until([&] { return s.web_context->data_map->built(); }, 300));
    stop_acquisition(0, true, view);
    ASSERT_TRUE(run_until([] { return no_context(); }, 600));
    EXPECT_FALSE(s.web_context);
    EXPECT_TRUE(fs::exists(s.archive.settings.index_dir + "ovtcont.bin"));
}
