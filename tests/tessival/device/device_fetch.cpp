// Tessival's device view without its windows, against a running web server
// (the real Mirva2 in the end-to-end run): the day map, the stream map of
// the newest day, and the first hour with data of every waveform stream,
// each read through the transfer client and the decoder as a plot reads it.
// Each trace is then compared with libmseed's decoding of the archived
// records of that stream and hour, read from the station's data files.
// Usage: tess_device_fetch WEB_PORT DATA_DIR
// Prints one line per stream; exit status 0 when every trace equals the
// archive and at least one stream was compared.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tessival/data/decompress.h"
#include "tessival/data/deferred.h"
#include "tessival/data/tessglobals.h"
#include "tessival/device/ovtstat_client.h"
#include "tests/tessival/mseed_ref.h"

using namespace tess;
using namespace tess::device;

namespace {

struct TArchived {
    int64_t start_us = 0;
    std::vector<int32_t> samples;
};

// Every record of the data files, by stream "LL.CCC" (blank location "__").
std::map<std::string, std::vector<TArchived>> read_archive(const std::string& dir) {
    std::map<std::string, std::vector<TArchived>> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind("DT", 0) != 0) continue;
        std::ifstream f(dir + "/" + name, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
        for (size_t at = 0; at + 4096 <= bytes.size(); at += 4096) {
            const std::vector<uint8_t> rec(bytes.begin() + long(at),
                                           bytes.begin() + long(at + 4096));
            // Free slots of a preallocated file hold no record.
            if (rec[6] != 'D' && rec[6] != 'R' && rec[6] != 'Q' && rec[6] != 'M') continue;
            const tesstest::TRecordInfo info = tesstest::record_info(rec);
            if (info.samples <= 0) continue;
            std::string loc = info.location;
            while (loc.size() < 2)
                loc += '_';
            out[loc + "." + info.channel].push_back({info.start_us, tesstest::unpack_samples(rec)});
        }
    }
    closedir(d);
    tesstest::take_mseed_log();
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tess_device_fetch WEB_PORT DATA_DIR\n");
        return 2;
    }
    TViewerGlobals g;
    g.device_mode = true;
    TRetrievalStation st;
    st.name = "E2E_1";
    st.limit = 30;
    st.crell = std::string("http://127.0.0.1:") + argv[1];
    g.current_device_station = &st;
    g.on_log_line = [](const std::string& l) { std::printf("log: %s\n", l.c_str()); };
    auto sock = std::make_unique<TPosixTransferSocket>();
    TPosixTransferSocket* raw = sock.get();
    TTransferClient client(g, std::move(sock));
    raw->attach(&client);

    TDataSelection sel;
    size_t next = 0;
    bool map_failed = false;
    std::vector<TTrace*> read;
    g.start_transfer = [&](int kind, const std::string& c) {
        client.start_transfer(kind, true, c);
    };
    g.views.start_transfer = [&](int kind, int flag, const std::string& c) {
        client.start_transfer(kind, flag != 0, c);
    };
    g.views.select_day = [&](int, TViewKind) {
        const auto& days = g.device_day_maps[0].days;
        if (days.empty()) {
            map_failed = true;
            return;
        }
        const uint32_t newest =
            *std::max_element(days.begin(), days.end(), [](uint32_t a, uint32_t b) {
                return std::tuple(packed_year(a), packed_month(a), packed_day(a)) <
                       std::tuple(packed_year(b), packed_month(b), packed_day(b));
            });
        TDayEntry e;
        e.date = {uint16_t(packed_year(newest)), uint8_t(packed_month(newest)),
                  uint8_t(packed_day(newest))};
        e.selected = true;
        sel.days.push_back(e);
        sel.days_selected = 1;
        g.selection = &sel;
        client.start_transfer(2, true, "Reading Stream/Hour List");
    };
    auto read_next = [&] {
        sel.current_trace = sel.traces[next++].get();
        read_waveform_data(g);
    };
    g.views.select_hours = [&](int) {
        for (TStreamRow* r : sel.row_table) {
            if (r->rate_code <= 0 || r->channel == "LOG") continue;
            for (int h = 0; h < 24; ++h)
                if (r->days[0].hours[size_t(h)].has_data) {
                    r->days[0].hours[size_t(h)].selected = 1;
                    auto t = std::make_unique<TTrace>();
                    t->row = r;
                    t->first_hour = h;
                    t->hour_count = 1;
                    sel.traces.push_back(std::move(t));
                    break;
                }
        }
        if (!sel.traces.empty()) read_next();
    };
    g.views.open_plot_window = [&] {
        finish_trace(g);
        read.push_back(sel.current_trace);
        if (next < sel.traces.size()) read_next();
    };

    // The server builds its data map after it starts: it says so in an
    // <error> until then, and the map stays built once it is.
    for (int attempt = 0; attempt < 60; ++attempt) {
        g.abort_flag = false;
        g.deferred_kind = 0;
        client.start_transfer(1, true, "Reading Day List");
        if (!run_transfers(g, *raw)) {
            std::printf("the server did not answer\n");
            return 1;
        }
        if (!g.device_day_maps[0].days.empty() || map_failed) break;
        ::usleep(500000);
    }
    if (sel.traces.empty()) {
        std::printf("no waveform stream in the device's maps\n");
        return 1;
    }

    const auto archive = read_archive(argv[2]);
    int bad = 0, compared = 0;
    for (TTrace* t : read) {
        const TStreamRow& r = *t->row;
        const std::string stream = format_file_suffix(r.location, r.channel);
        const TDayBlock& b = r.days[0];
        const int64_t hour_us =
            tesstest::unix_us(b.date.year, b.date.month, b.date.day, t->first_hour);
        std::vector<const TArchived*> in;
        if (const auto it = archive.find(stream); it != archive.end())
            for (const TArchived& a : it->second)
                if (a.start_us / 1000000 >= hour_us / 1000000 &&
                    a.start_us / 1000000 < hour_us / 1000000 + 3600)
                    in.push_back(&a);
        std::sort(in.begin(), in.end(),
                  [](const TArchived* x, const TArchived* y) { return x->start_us < y->start_us; });
        std::vector<int32_t> truth;
        for (const TArchived* a : in)
            truth.insert(truth.end(), a->samples.begin(), a->samples.end());
        std::vector<int32_t> got;
        for (int64_t k = 0; k < t->sample_count; ++k)
            if (!is_gap_word(t->samples[size_t(k)]))
                got.push_back(sample_value(t->samples[size_t(k)]));
        const bool same = !truth.empty() && got == truth;
        std::printf("%s %04d-%02d-%02d %02d:00 records %zu samples %zu plotted %zu: %s\n",
                    stream.c_str(), b.date.year, b.date.month, b.date.day, t->first_hour, in.size(),
                    truth.size(), got.size(), same ? "equal" : "DIFFERENT");
        ++compared;
        if (!same) ++bad;
    }
    return compared > 0 && bad == 0 ? 0 : 1;
}
