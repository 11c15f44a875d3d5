// The token reader in device mode: configuration records (the global
// programming record "GL" and the data port's token image "T<n>") archived
// by Mirva2 and served by its web server, read through the transfer client's
// token scans (down from the wanted day, then up) and handed record by
// record to the token reader. Every case gives the channel descriptions,
// scale factors and pre-amplifier state that the same records give when
// they are read locally from a DataSet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "tessival/data/IndexFile.h"
#include "tessival/data/deferred.h"
#include "tessival/data/tokenread.h"
#include "tessival/device/ovtstat_client.h"
#include "tests/mirva2/web/webkit.h"
#include "tests/tessival/tess_fixture.h"
#include "tests/tessival/tokens/token_records.h"

using namespace tess;
using namespace tess::device;
using namespace tokentest;

namespace {

const TPackedDate kDay{2008, 8, 3};

double hour_start(int offset) {
    return double(at(2008, 8, 3)) + offset * 3600.0 + 600.0;
}

// Distinct images tell which configuration write a read used.
struct TWrite {
    int hour;  // offset from 00:00 of the wanted day
    int image; // 0 none; 1, 2, 3: "VEA" is SMU battery voltage, input voltage, current
    int gain_map = -1;
};

// The records of the writes as an archive keeps them: 4,096 bytes, numbered.
std::vector<Bytes> archive_records(const std::vector<TWrite>& writes) {
    std::vector<Bytes> out;
    for (const TWrite& w : writes) {
        const Bytes gl = w.gain_map >= 0 ? global_programming(uint16_t(w.gain_map)) : Bytes{};
        const Bytes image = w.image ? channel_image(0xC0, uint8_t(2 + w.image)) : Bytes{};
        for (Bytes& r : pack_records(hour_start(w.hour), config_pieces(gl, image), 12)) {
            char seq[8];
            std::snprintf(seq, sizeof seq, "%06d", int(out.size() + 1));
            std::copy(seq, seq + 6, r.begin());
            out.push_back(std::move(r));
        }
    }
    return out;
}

// What a read left in the token state, as the plots see it.
struct TSeen {
    bool found = false, global = false, cached = false;
    std::string vea, vep_value, lhz;
    bool preamp1 = false;
    bool operator==(const TSeen&) const = default;
};

std::string number(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

TSeen seen(TViewerGlobals& g) {
    TSeen s;
    const TTokenState& st = *token_state(g, 0);
    s.found = st.found;
    s.global = st.global_found;
    s.cached = tokens_cached(g, 0, kDay);
    s.vea = find_channel_description(g, 0, "", "VEA", "0.1").description;
    const TTokenLookup vep = find_channel_description(g, 0, "", "VEP", "0.1");
    if (vep.channel) s.vep_value = format_channel_value(*vep.channel, 138, &number);
    const TTokenLookup lhz = find_channel_description(g, 0, "00", "LHZ", "1");
    s.lhz = lhz.description + " x" + number(lhz.scale);
    s.preamp1 = find_channel_description(g, 0, "00", "BHZ", "100").preamp;
    return s;
}

// The same records read locally: a DataSet of one file.
TSeen local_read(const std::vector<Bytes>& records) {
    tesstest::TempDir dir;
    TViewerGlobals g;
    g.data_dir = dir.str();
    g.data_port = 1;
    const auto path = dir.path / "src" / "ocf.msd";
    tesstest::write_file(path, records);
    EXPECT_TRUE(build_dataset(g, "TOK.IDX", {path.string()}));
    read_tokens(g, 0, kDay);
    return seen(g);
}

struct TDeviceRead {
    TSeen seen;
    std::vector<std::string> scans; // "D00 720", "U00 72", ...
    std::vector<std::string> steps; // what the dispatcher ran, and the log
};

// The records archived by Mirva2 and read in device mode.
TDeviceRead device_read(const std::vector<Bytes>& records) {
    TWebStationFixture web;
    web.archive.make_empty_files(12);
    web.archive.start();
    const TTestStream ocf{"", "OCF", 255, 0, lib610::TRecordKind::opaque};
    web.archive.query(ocf);
    // A datalogger sends its records time by time.
    std::vector<std::pair<uint32_t, const Bytes*>> timed;
    for (const Bytes& r : records)
        timed.emplace_back(uint32_t(fields_to_seconds(btime_to_fields(load_btime(r.data() + 20)))),
                           &r);
    std::stable_sort(timed.begin(), timed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [start, r] : timed)
        web.archive.send(ocf, lib610::TRecordAction::archive_new, *r, start);
    web.archive.flush();
    web.start_web();
    web.build_map();

    TDeviceRead out;
    TViewerGlobals g;
    g.device_mode = true;
    g.data_port = 1;
    TRetrievalStation st;
    st.name = "TOKS_1";
    st.crell = "http://127.0.0.1:" + std::to_string(web.port());
    g.current_device_station = &st;
    auto sock = std::make_unique<TPosixTransferSocket>();
    TPosixTransferSocket* raw = sock.get();
    TTransferClient client(g, std::move(sock));
    raw->attach(&client);
    client.view.status = [&](const std::string& s) {
        if (s != "Connected") return;
        // "...&beg=2008-08-03D00&scan=720 HTTP/1.0"
        const std::string& r = client.request();
        const auto b = r.find("&beg=") + 15, e = r.find("&scan="), h = r.find(" HTTP");
        out.scans.push_back(r.substr(b, e - b) + " " + r.substr(e + 6, h - e - 6));
    };
    g.on_log_line = [&](const std::string& l) { out.steps.push_back("log " + l); };
    g.start_transfer = [&](int kind, const std::string& caption) {
        client.start_transfer(kind, true, caption);
    };
    g.views.start_transfer = [&](int kind, int flag, const std::string& text) {
        client.start_transfer(kind, flag != 0, text);
    };
    g.views.select_hours = [&](int flag) {
        out.steps.push_back("select_hours " + std::to_string(flag));
    };
    set_record_length(g, 4096);
    read_tokens(g, 0, kDay);
    EXPECT_TRUE(run_transfers(g, *raw));
    out.seen = seen(g);
    web.stop_web();
    return out;
}

const uint16_t kMapA = gain_map({2, 0, 1, 3, 2, 2});
const uint16_t kMapB = gain_map({0, 2, 2, 2, 2, 2});

} // namespace

TEST(DeviceTokens, ScanDownThenUpGivesWhatTheLocalReadGives) {
    struct Case {
        const char* name;
        std::vector<TWrite> writes;
        const char* vea;
        std::vector<std::string> scans;
    } cases[] = {
        {"same hour", {{0, 1, kMapA}}, "SMU Battery Voltage", {"D00 720"}},
        {"three days back", {{-72, 2, kMapA}}, "SMU Input Voltage", {"D00 720"}},
        {"the nearest earlier write wins",
         {{-5, 2, kMapB}, {-1, 1, kMapA}},
         "SMU Battery Voltage",
         {"D00 720"}},
        {"nothing back: the first write after the day",
         {{10, 2, kMapB}, {3, 1, kMapA}},
         "SMU Battery Voltage",
         {"D00 720", "U00 72"}},
        {"a global record back, the tokens after the day",
         {{-3, 0, kMapA}, {2, 2, -1}},
         "SMU Input Voltage",
         {"D00 720", "D20 716", "U00 72"}},
        {"more than 72 hours after the day", {{73, 1, kMapA}}, "Unknown", {"D00 720", "U00 72"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Bytes> records = archive_records(c.writes);
        const TSeen local = local_read(records);
        EXPECT_EQ(local.vea, c.vea);
        const TDeviceRead device = device_read(records);
        EXPECT_EQ(device.seen, local);
        EXPECT_EQ(device.seen.vea, c.vea);
        EXPECT_EQ(device.scans, c.scans);
        // The hour selection goes on once the scan ends.
        ASSERT_FALSE(device.steps.empty());
        EXPECT_EQ(device.steps.back(), "select_hours 0");
    }
}
