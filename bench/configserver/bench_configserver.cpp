// Time from "Show Station List" to the filled grid for 10,000 stations (about
// 8 MB) served by csrvsim on loopback, and the time curl takes to fetch the
// same reply. run.sh prints both and their ratio.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "configserver/qt/csxferdlg.h"
#include "platform/inifile.h"
#include "tools/csrvsim/csrvsim.h"

namespace {

csrvsim::Server* g_server = nullptr;
std::string g_dir;

// "Show Station List" until the grid is filled (or the transfer ended).
bool list_stations(Tcsxferdlg& w) {
    const size_t before = w.status_trail().size();
    w.bt_slistClick();
    for (;;) {
        bool done = false;
        for (size_t i = before; i < w.status_trail().size(); ++i)
            done = done || w.status_trail()[i] == "Done";
        if (done || (!w.transfer_running() && w.status_trail().size() > before + 1)) break;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return w.sg_stn->rowCount() == 10000;
}

void BM_WindowFilledGrid(benchmark::State& state) {
    Tcsxferdlg w;
    w.show_transfer(g_dir, false, true, nullptr);
    // The server makes the window's reply once, as it made curl's.
    if (!list_stations(w)) state.SkipWithError("grid not filled");
    for (auto _ : state)
        if (!list_stations(w)) state.SkipWithError("grid not filled");
}
BENCHMARK(BM_WindowFilledGrid)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlSameReply(benchmark::State& state) {
    const std::string cmd = "curl -s -0 -o /dev/null " + g_server->url() + "/overview/list/all";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
}
BENCHMARK(BM_CurlSameReply)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    char tmpl[] = "/tmp/csbench.XXXXXX";
    g_dir = ::mkdtemp(tmpl);
    csrvsim::Server server(csrvsim::make_stations(10000), {});
    if (!server.start()) return 1;
    g_server = &server;
    // The server makes its reply once; neither side should pay for that.
    (void)std::system(("curl -s -0 -o /dev/null " + server.url() + "/overview/list/all").c_str());
    platform::TIniFile(g_dir + "/cfgservs.ini", 0600)
        .write_string("active", "address", server.url());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    server.stop();
    std::filesystem::remove_all(g_dir);
    return 0;
}
