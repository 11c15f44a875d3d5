// A whole station against the simulated datalogger on fake clocks that the
// test moves one 0.1-s tick at a time, with everything the station hands to
// the application recorded: 512-byte records, the archive (with its
// replacing deliveries), messages, one-second blocks and state news.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib610/libclient.h"
#include "lib610/libnetserv.h"
#include "lib610/libseed.h"
#include "lib610/libstrucs.h"
#include "lib610/libthread.h"
#include "tests/lib610/data/archive_store.h"
#include "tools/v610sim/v610sim.h"

namespace lib610_test {

using namespace lib610;

struct Station {
    platform::FakeClock clock;
    std::shared_ptr<v610sim::FakeClock> sim_clock;
    TStationContext* ctx = nullptr;
    std::unique_ptr<v610sim::Simulator> sim;
    TRegisterParameters reg;
    std::mutex m;
    std::map<std::string, std::vector<uint8_t>> network;
    ArchiveStore store;
    std::map<std::string, std::vector<double>> starts;
    std::vector<std::pair<int, std::string>> messages;
    std::atomic<TNetServ*> netserv{nullptr};
    std::atomic<int> records_made{0};
    std::atomic<int> data_time_news{0};
    std::atomic<double> last_data_time{0};

    std::vector<TOneSecondData> seconds; // one-second blocks as handed over
    struct Delivery {
        std::string key; // "LL-CCC"
        int kind;
        std::vector<uint8_t> bytes;
    };
    std::vector<Delivery> deliveries; // every record of the record callback
    std::vector<TClientMessage> all_messages;
    TCreateParameters params; // as the station was made

    // Ends the station (state 1, its continuity written) and makes a new one
    // with the same parameters, as a restarted application would.
    void restart() {
        request_state(ctx, 1, 27);
        run_until([&] { return state() == 1; }, 5);
        destroy_station_context(ctx);
        ctx = create_station(params, &clock);
    }

    // `customize` changes the create parameters before the station is made.
    explicit Station(v610sim::SimConfig cfg, uint32_t immediate_rate = 20,
                     std::function<void(TCreateParameters&)> customize = {}) {
        cfg.base_port = 0;
        sim_clock = std::make_shared<v610sim::FakeClock>();
        cfg.clock = sim_clock;
        sim = std::make_unique<v610sim::Simulator>(cfg);
        sim->start();
        clock.set_unix_us(int64_t(sim->datalogger_time() + 946684800.0) * 1000000);
        TCreateParameters p;
        p.serial_number[0] = uint32_t(v610sim::kDefaultSerial);
        p.serial_number[1] = uint32_t(v610sim::kDefaultSerial >> 32);
        p.data_port = 0;
        p.station_name = "TEST";
        p.software_text = "lib610 data test";
        p.netserv_options = 2;
        p.archive_options = 1;
        p.archive_record_size = 12;
        p.immediate_archive_rate = immediate_rate;
        p.record_callback = [this](TRecordDescriptor* d) {
            // As the application does: every record meant for NetServ goes to the server.
            if (TNetServ* ns = netserv.load(); ns && (d->output_mask & 2))
                queue_netserv_record(*ns, d->data);
            ++records_made;
            std::lock_guard<std::mutex> g(m);
            auto& v = network[d->location + "-" + d->channel];
            v.insert(v.end(), d->data, d->data + d->size);
            deliveries.push_back({d->location + "-" + d->channel, int(d->kind),
                                  std::vector<uint8_t>(d->data, d->data + d->size)});
            starts[d->location + "-" + d->channel].push_back(d->start_time);
        };
        p.archive_callback = [this](TRecordDescriptor* d) { store.take(d); };
        p.state_news_callback = [this](const TStateNews* n) {
            if (n->kind == kNewsDataTime) {
                ++data_time_news;
                last_data_time = double(n->value) + n->flag_word / 1e6;
            }
        };
        p.message_callback = [this](const TClientMessage* c) {
            std::lock_guard<std::mutex> g(m);
            messages.push_back({c->code, c->suffix});
            all_messages.push_back(*c);
        };
        p.one_second_callback = [this](const TOneSecondData* d) {
            std::lock_guard<std::mutex> g(m);
            seconds.push_back(*d);
        };
        if (customize) customize(p);
        params = p;
        ctx = create_station(p, &clock); // the station's own hooks: the data path
        EXPECT_NE(ctx->datapath.data_packet, nullptr);
        reg.auth_code[0] = uint32_t(v610sim::kDefaultAuth[v610sim::kAuthDp1]);
        reg.address = sim->address();
        reg.base_port = sim->base_port();
        reg.min_timeout = 2;
        reg.max_timeout = 10;
    }
    ~Station() {
        if (ctx) {
            request_state(ctx, 1, 27);
            step(5);
            destroy_station_context(ctx);
        }
        sim->stop();
    }
    uint8_t state() {
        uint8_t e;
        return get_station_state(ctx, e);
    }
    void step(int ticks = 1) {
        for (int i = 0; i < ticks; ++i) {
            sim_clock->advance(std::chrono::milliseconds(100));
            clock.advance_ms(100);
            const double target = clock.seconds_since_2000() / 86400.0 - 0.05 / 86400.0;
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (ctx->tick_time.load() < target && ctx->state != TStationState::terminated &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    bool run_until(std::function<bool()> f, double seconds) {
        for (int i = 0; i < int(seconds * 10); ++i) {
            if (f()) return true;
            step();
        }
        return f();
    }
    // Registers and opens the data port.
    bool run_to_running() {
        if (register_station(ctx, reg) != 0) return false;
        if (!run_until([&] { return state() == 9; }, 120)) return false;
        request_state(ctx, 10, 0);
        return run_until([&] { return state() == 10; }, 30);
    }
    bool has_message(int code, const std::string& part = {}) {
        std::lock_guard<std::mutex> g(m);
        for (auto& c : messages)
            if (c.first == code && c.second.find(part) != std::string::npos) return true;
        return false;
    }
};

// The generated samples of one stream from `first` (datalogger seconds) on.
inline std::vector<int32_t> truth_of(const std::vector<v610sim::TruthSecond>& truth, int channel,
                                     int rate, double first, size_t count) {
    std::map<double, const v610sim::TruthSecond*> by_time;
    for (const auto& t : truth)
        if (t.channel == channel && t.rate == rate && t.time >= first) by_time[t.time] = &t;
    std::vector<int32_t> v;
    for (auto& [time, t] : by_time) {
        (void)time;
        v.insert(v.end(), t->samples.begin(), t->samples.end());
        if (v.size() >= count) break;
    }
    v.resize(std::min(v.size(), count));
    return v;
}

// The generated samples of one stream from the sample at time `start` on.
inline std::vector<int32_t> truth_at(const std::vector<v610sim::TruthSecond>& truth, int channel,
                                     int rate, double start, size_t count) {
    const double second = std::floor(start + 1e-7);
    const size_t skip = size_t(std::llround((start - second) * rate));
    std::vector<int32_t> v = truth_of(truth, channel, rate, second, count + skip);
    if (v.size() < skip) return {};
    v.erase(v.begin(), v.begin() + long(skip));
    return v;
}

} // namespace lib610_test
