// A whole station against the simulated datalogger, its library archive
// callback feeding the writer as the application wires it (station lock,
// periodic flushes and recycling as the UI timer runs them): every stream the
// library delivers is archived (the message and timing logs and the
// configuration records as much as the data), every data file decodes in
// libmseed with 4096-byte records and nothing logged, the samples equal what
// the datalogger generated, and after a stop and a new start the library's
// resume queries are answered from the archive and writing goes on behind the
// last record.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/byteorder.h"
#include "lib610/libclient.h"
#include "lib610/libseed.h"
#include "lib610/libstrucs.h"
#include "lib610/libthread.h"
#include "mirva2/archive/files.h"
#include "tests/mirva2/archive/archcheck.h"
#include "tests/mirva2/archive/archfixture.h"
#include "tools/v610sim/v610sim.h"

using namespace lib610;
using namespace mirva2;

namespace {

// The blockettes 500 of a timing record, as (exception type, time), in chain order.
std::vector<std::pair<std::string, double>> timing_entries(const uint8_t* rec, size_t size) {
    std::vector<std::pair<std::string, double>> v;
    size_t off = be16(rec + 50);
    for (int i = 0; i < 40 && off >= 56 && off + 200 <= size; ++i) {
        if (be16(rec + off) != 500) break;
        const uint8_t* p = rec + off;
        TTimingBlockette b;
        load_timing_blockette(p, b);
        std::string type = b.exception_type;
        while (!type.empty() && type.back() == ' ')
            type.pop_back();
        v.push_back({type, b.exception_time});
        const size_t next = be16(rec + off + 2);
        if (next <= off) break;
        off = next;
    }
    return v;
}

// The timing entries the archive's files hold, oldest record first.
std::vector<std::pair<std::string, double>> archived_timing(TArchiveFixture& archive) {
    const TArchiveCheck c =
        check_archive(archive.data_dir(), archive.index_dir(), archive.settings.file_size);
    EXPECT_EQ(c.violations, std::vector<std::string>{});
    std::vector<std::pair<std::string, double>> v;
    if (!c.records.count("__.ACE")) return v;
    for (const TStoredRecord& r : c.records.at("__.ACE")) {
        const auto e = timing_entries(r.bytes.data(), r.bytes.size());
        v.insert(v.end(), e.begin(), e.end());
    }
    return v;
}

// The station as the application keeps it: the archive in the station record,
// guarded by the station lock, fed by the library's callbacks.
struct Station {
    TArchiveFixture& archive;
    platform::FakeClock clock;
    std::shared_ptr<v610sim::FakeClock> sim_clock;
    v610sim::Simulator& sim;
    TStationContext* ctx = nullptr;
    TRegisterParameters reg;
    std::mutex log_lock;
    std::vector<std::string> messages;
    // By stream name: the resume queries and their answers, and the streams
    // of every record the library delivered to the archive.
    std::map<std::string, int> resume_answers, resume_queries;
    std::set<std::string> delivered;
    std::set<std::string> unoffered; // delivered before their resume query
    // Every timing entry the library handed to the archive, as "type time"
    // of the newest blockette 500 of each delivery, in delivery order.
    std::vector<std::pair<std::string, double>> timing_trail;
    // The application died: nothing it is handed from now on reaches the disk.
    std::atomic<bool> dead{false};

    Station(TArchiveFixture& a, v610sim::Simulator& s, std::shared_ptr<v610sim::FakeClock> sc,
            double start, const std::function<void(TCreateParameters&)>& customize = {})
        : archive(a), sim_clock(std::move(sc)), sim(s) {
        clock.set_unix_us(int64_t(start + 946684800.0) * 1000000);
        TCreateParameters p;
        p.serial_number[0] = uint32_t(v610sim::kDefaultSerial);
        p.serial_number[1] = uint32_t(v610sim::kDefaultSerial >> 32);
        p.data_port = 0;
        p.station_name = "TEST";
        p.software_text = "Mirva2 archive test";
        p.archive_options = 1;
        p.archive_record_size = 12;
        p.immediate_archive_rate = 20;
        p.archive_callback = [this](TRecordDescriptor* d) {
            if (dead) return;
            std::lock_guard<std::recursive_mutex> g(archive.station_lock);
            const bool query = d->action == TRecordAction::resume_query;
            if (!query && d->kind == TRecordKind::timing) {
                const auto entries = timing_entries(d->data, d->size);
                if (!entries.empty()) timing_trail.push_back(entries.back());
            }
            const std::string name = build_stream_name(d->location, d->channel);
            if (!query && d->action != TRecordAction::network) {
                delivered.insert(name);
                if (!resume_queries.count(name)) unoffered.insert(name);
            }
            archive_record_callback(*archive.st, d);
            if (query) {
                ++resume_queries[name];
                if (d->action == TRecordAction::resume_answer) ++resume_answers[name];
            }
        };
        p.message_callback = [this](const TClientMessage* c) {
            std::lock_guard<std::mutex> g(log_lock);
            messages.push_back(std::to_string(c->code) + " " + c->suffix);
        };
        if (customize) customize(p);
        // As Start does: pools and the file count before the context exists.
        {
            std::lock_guard<std::recursive_mutex> g(archive.station_lock);
            create_record_pool(*archive.st);
            reset_all_streams(*archive.st);
            count_archive_files(*archive.st);
        }
        ctx = create_station(p, &clock);
        archive.st->report = [this](const std::string& text) {
            add_client_message(ctx, 800, 0, text);
        };
        reg.auth_code[0] = uint32_t(v610sim::kDefaultAuth[v610sim::kAuthDp1]);
        reg.address = sim.address();
        reg.base_port = sim.base_port();
        reg.min_timeout = 2;
        reg.max_timeout = 10;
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
    bool run_until(const std::function<bool()>& f, double seconds) {
        for (int i = 0; i < int(seconds * 10); ++i) {
            if (f()) return true;
            step();
        }
        return f();
    }
    // What the UI timer does for the archive while the station runs, with a
    // flush every `flush_ticks` and a recycling check every second.
    void run(double seconds, int flush_ticks) {
        for (int i = 0; i < int(seconds * 10); ++i) {
            step();
            std::lock_guard<std::recursive_mutex> g(archive.station_lock);
            if (i % 10 == 9) recycle_oldest_file(*archive.st);
            if (i % flush_ticks == flush_ticks - 1) {
                flush_all_streams(*archive.st, true);
                // As the UI timer tells the library after a periodic flush.
                archive_records_written(ctx);
            }
        }
    }
    bool has_timing_from(double t) {
        std::lock_guard<std::recursive_mutex> g(archive.station_lock);
        for (const auto& e : timing_trail)
            if (e.second >= t) return true;
        return false;
    }
    void start_running() {
        ASSERT_EQ(register_station(ctx, reg), 0);
        ASSERT_TRUE(run_until([&] { return state() == 9; }, 120)) << int(state());
        // As the step into running does: the streams' reserves from the session.
        uint8_t session[332];
        ASSERT_EQ(get_session_info(ctx, session), 0);
        std::vector<uint16_t> words(128);
        for (size_t n = 0; n < words.size(); ++n)
            words[n] = le16(session + 76 + 2 * n);
        {
            std::lock_guard<std::recursive_mutex> g(archive.station_lock);
            set_stream_reserves(*archive.st, words);
            recycle_oldest_file(*archive.st);
        }
        ASSERT_EQ(request_state(ctx, 10, 0), 0);
        ASSERT_TRUE(run_until([&] { return state() == 10; }, 30)) << int(state());
    }
    // Stop: de-register, flush at state 0, then end the thread and tear down.
    void stop() {
        request_state(ctx, 0, 27);
        ASSERT_TRUE(run_until([&] { return state() == 0; }, 60)) << int(state());
        {
            std::lock_guard<std::recursive_mutex> g(archive.station_lock);
            flush_all_streams(*archive.st, false);
            reset_numbered_streams(*archive.st);
        }
        request_state(ctx, 1, 27);
        ASSERT_TRUE(run_until([&] { return state() == 1; }, 10));
        {
            std::lock_guard<std::recursive_mutex> g(archive.station_lock);
            flush_all_streams(*archive.st, false);
            free_record_pool(*archive.st);
        }
        destroy_station_context(ctx);
    }
    ~Station() {
        if (ctx) destroy_station_context(ctx);
    }
};

// The generated samples of one channel from the sample at `start` on.
std::vector<int32_t> truth_at(const std::vector<v610sim::TruthSecond>& truth, int channel, int rate,
                              double start, size_t count) {
    std::map<double, const v610sim::TruthSecond*> by_time;
    const double second = std::floor(start + 1e-7);
    for (const auto& t : truth)
        if (t.channel == channel && t.rate == rate && t.time >= second) by_time[t.time] = &t;
    std::vector<int32_t> v;
    const size_t skip = size_t(std::llround((start - second) * rate));
    double expect = second;
    for (auto& [time, t] : by_time) {
        if (std::fabs(time - expect) > 1e-6) break; // a second missing from the truth
        v.insert(v.end(), t->samples.begin(), t->samples.end());
        expect += 1;
        if (v.size() >= count + skip) break;
    }
    if (v.size() < skip) return {};
    v.erase(v.begin(), v.begin() + long(skip));
    v.resize(std::min(v.size(), count));
    return v;
}

// An archive of empty files and a simulated datalogger on a fake clock.
struct Site {
    TArchiveFixture archive;
    std::shared_ptr<v610sim::FakeClock> sim_clock = std::make_shared<v610sim::FakeClock>();
    std::unique_ptr<v610sim::Simulator> sim;
    Site(uint32_t records_per_file, uint32_t empty_files) : archive(records_per_file, 200) {
        archive.make_empty_files(empty_files);
        new_writer();
        v610sim::SimConfig cfg;
        cfg.base_port = 0;
        cfg.clock = sim_clock;
        sim = std::make_unique<v610sim::Simulator>(cfg);
        sim->start();
    }
    // The writer as a freshly started application has it.
    void new_writer() {
        archive.st = std::make_unique<TStationArchive>();
        archive.st->settings = archive.settings;
    }
};

} // namespace

TEST(ArchiveStation, EveryRecordOfARealStationIsArchivedExactlyAndResumesAfterARestart) {
    // Data files of four records, few enough that the oldest are recycled.
    Site site(4, 12);
    TArchiveFixture& archive = site.archive;
    v610sim::Simulator& sim = *site.sim;
    auto& sim_clock = site.sim_clock;
    std::map<std::string, double> first_run_end;
    std::set<std::string> archived_first;

    {
        Station st(archive, sim, sim_clock, sim.datalogger_time());
        st.start_running();
        st.run(60, 150);
        st.stop();
        EXPECT_EQ(st.resume_answers.size(), 0u); // a fresh archive has nothing to resume
        for (const std::string& m : st.messages)
            EXPECT_EQ(m.rfind("800 ", 0), std::string::npos) << m;
        // The station's logs went to the archive as its data did.
        for (const char* name :
             {"00.HHZ", "00.HHN", "00.HHE", "10.FHZ", "__.LOG", "__.ACE", "__.OCF"})
            EXPECT_TRUE(st.delivered.count(name)) << name << " never delivered";
        // Each delivered stream was offered to the archive before it delivered.
        EXPECT_EQ(st.unoffered, std::set<std::string>{});
        const TArchiveCheck c =
            check_archive(archive.data_dir(), archive.index_dir(), archive.settings.file_size);
        EXPECT_EQ(c.violations, std::vector<std::string>{});
        std::set<std::string> archived;
        for (const auto& [stream, recs] : c.records)
            if (!recs.empty()) archived.insert(stream);
        EXPECT_EQ(archived, st.delivered);
        for (const auto& [stream, recs] : c.records)
            first_run_end[stream] = recs.back().start + double(recs.back().samples.size()) /
                                                            (stream == "10.FHZ" ? 1000 : 100);
        archived_first = archived;
    }

    // A new start on the same archive: every stream's resume query is answered
    // with its last archived record, and its files go on behind it.
    {
        Station st(archive, sim, sim_clock, sim.datalogger_time());
        st.start_running();
        std::map<std::string, int> answered;
        for (const std::string& name : archived_first)
            answered[name] = 1;
        EXPECT_EQ(st.resume_answers, answered);
        st.run(40, 100);
        st.stop();
        for (const std::string& m : st.messages)
            EXPECT_EQ(m.rfind("800 ", 0), std::string::npos) << m;
    }
    sim.stop();

    const TArchiveCheck c =
        check_archive(archive.data_dir(), archive.index_dir(), archive.settings.file_size);
    EXPECT_EQ(c.violations, std::vector<std::string>{});
    EXPECT_EQ(c.empty_files + c.data_files, 12u);
    bool recycled = false;
    const auto truth = sim.truth();
    struct Stream {
        const char* name;
        int channel, rate;
    };
    const Stream streams[] = {
        {"00.HHZ", 1, 100}, {"00.HHN", 2, 100}, {"00.HHE", 3, 100}, {"10.FHZ", 1, 1000}};
    for (const Stream& s : streams) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(c.records.count(s.name));
        const auto& recs = c.records.at(s.name);
        const auto mi = read_master_index(archive.index_dir(), s.name);
        ASSERT_TRUE(mi);
        if (mi->present_files().front() > 1) recycled = true;
        size_t samples = 0;
        uint32_t file = 0, index = 0;
        double next = 0;
        for (const TStoredRecord& r : recs) {
            ASSERT_FALSE(r.samples.empty());
            EXPECT_TRUE(r.samples == truth_at(truth, s.channel, s.rate, r.start, r.samples.size()))
                << "file " << r.file << " record " << r.index << " at " << r.start;
            // Records are consecutive within and across the data files.
            if (file == r.file) {
                EXPECT_EQ(r.index, index + 1);
            }
            // No sample lost or doubled, across the files and the restart.
            if (next != 0 && std::fabs(next - first_run_end[s.name]) < 1e-6) {
                // The first record after the restart: the datalogger sends again
                // what it had not seen acknowledged, which the library (without
                // its continuity files) archives again; no gap though.
                EXPECT_LE(r.start, next + 0.5 / s.rate) << r.file << " " << r.index;
            } else if (next != 0) {
                EXPECT_NEAR(r.start, next, 0.5 / s.rate) << r.file << " " << r.index;
            }
            file = r.file, index = r.index;
            next = r.start + double(r.samples.size()) / s.rate;
            samples += r.samples.size();
        }
        EXPECT_GT(samples, size_t(s.rate) * 20) << samples;
        // The archive reaches the end of the second run.
        EXPECT_GT(next, sim.datalogger_time() - 15) << next;
    }
    EXPECT_TRUE(recycled);
}

// A clock event of a running station is in the archive's timing file after
// the next flush (as FLUSH.HTM or the periodic flush runs it), not only once
// the timing record is full, its hour ends or the station stops; a later
// event replaces that record on the disk, and the stop closes it, each entry
// kept once.
TEST(ArchiveStation, TimingEntriesOfARunningStationReachTheArchiveAtTheNextFlush) {
    Site site(16, 24);
    TArchiveFixture& archive = site.archive;
    v610sim::Simulator& sim = *site.sim;
    auto& sim_clock = site.sim_clock;
    const int never = 1 << 30; // no periodic flush: only the ones the test makes
    Station st(archive, sim, sim_clock, sim.datalogger_time());
    st.start_running();
    st.run(25, never);
    ASSERT_TRUE(st.has_timing_from(0)) << "no first clock report";

    // The clock goes to holding (a quality level of the clock tokens).
    const double change = sim.datalogger_time();
    sim.set_clock_quality(0x40);
    ASSERT_TRUE(st.run_until([&] { return st.has_timing_from(change - 1); }, 30))
        << "the library did not hand the time mark of the change to the archive";
    {
        std::lock_guard<std::recursive_mutex> g(archive.station_lock);
        flush_all_streams(*archive.st, true);
    }
    // Everything handed over so far is on the disk: the first clock report
    // (with the day's mark at midnight) and the change.
    auto stored = archived_timing(archive);
    {
        std::lock_guard<std::recursive_mutex> g(archive.station_lock);
        EXPECT_EQ(stored, st.timing_trail);
    }
    std::vector<double> valid;
    for (const auto& e : stored)
        if (e.first == "Valid Timemark") valid.push_back(e.second);
    ASSERT_EQ(valid.size(), 2u);
    EXPECT_LT(valid[0], change - 1);
    EXPECT_GE(valid[1], change - 1);

    // Back to locked past the clock filter: the record grows on the disk.
    st.run(25, never);
    const double back = sim.datalogger_time();
    sim.set_clock_quality(0xC0);
    ASSERT_TRUE(st.run_until([&] { return st.has_timing_from(back - 1); }, 30));
    const size_t before = stored.size();
    stored = archived_timing(archive); // the flush asked for the next record at once
    ASSERT_EQ(stored.size(), before + 1);
    EXPECT_EQ(stored.back().first, "Valid Timemark");
    EXPECT_GE(stored.back().second, back - 1);

    st.stop();
    const auto after_stop = archived_timing(archive);
    EXPECT_EQ(after_stop, stored);
    sim.stop();
}

// The application dies with timing entries handed to it but not yet
// written, the library's packet journal holding the packets since the last
// write. The next start processes the journal again: what the archive lacks
// comes back, what it holds is not stored twice.
TEST(ArchiveStation, TimingEntriesAcrossACrashAreNeitherLostNorDoubled) {
    Site site(16, 24);
    TArchiveFixture& archive = site.archive;
    v610sim::Simulator& sim = *site.sim;
    auto& sim_clock = site.sim_clock;
    const std::string journal = archive.tmp.path + "TEST.jn";
    auto with_journal = [&](TCreateParameters& p) { p.journal_name = journal; };
    const int never = 1 << 30;
    std::vector<std::pair<std::string, double>> before_crash;
    double unwritten = 0;
    size_t kept_on_disk = 0;
    {
        Station st(archive, sim, sim_clock, sim.datalogger_time(), with_journal);
        st.start_running();
        st.run(25, never);
        const double change = sim.datalogger_time();
        sim.set_clock_quality(0x40);
        ASSERT_TRUE(st.run_until([&] { return st.has_timing_from(change - 1); }, 30));
        st.run(1, 1); // written, and the library told so: the journal is cut
        const size_t written_entries = archived_timing(archive).size();
        ASSERT_GE(written_entries, 2u);
        // The flush asked for each stream's next record at once: the next
        // entry is written when it comes, the one after it only queued.
        st.run(25, never);
        const double written = sim.datalogger_time();
        sim.set_clock_quality(0xC0);
        ASSERT_TRUE(st.run_until([&] { return st.has_timing_from(written - 1); }, 30));
        ASSERT_EQ(archived_timing(archive).size(), written_entries + 1);
        kept_on_disk = written_entries + 1;
        st.run(25, never);
        unwritten = sim.datalogger_time();
        sim.set_clock_quality(0x40);
        ASSERT_TRUE(st.run_until([&] { return st.has_timing_from(unwritten - 1); }, 30));
        st.run(3, never);
        {
            std::lock_guard<std::recursive_mutex> g(archive.station_lock);
            before_crash = st.timing_trail;
        }
        // The crash: nothing more reaches the disk, the writer's queues are
        // gone. The library still says goodbye to the datalogger, so that the
        // next start registers at once; its final records are lost with the
        // application.
        st.dead = true;
        request_state(st.ctx, 0, 27);
        ASSERT_TRUE(st.run_until([&] { return st.state() == 0; }, 60));
        request_state(st.ctx, 1, 27);
        ASSERT_TRUE(st.run_until([&] { return st.state() == 1; }, 10));
    }
    site.new_writer();
    // The last entry was never written.
    ASSERT_EQ(archived_timing(archive).size(), kept_on_disk);

    {
        Station st(archive, sim, sim_clock, sim.datalogger_time(), with_journal);
        st.start_running();
        st.run(20, 50);
        st.stop();
    }
    sim.stop();
    const auto stored = archived_timing(archive);
    // Every entry the first run made, once.
    std::set<std::pair<std::string, double>> seen;
    for (const auto& e : stored)
        EXPECT_TRUE(seen.insert(e).second) << e.first << " at " << e.second << " stored twice";
    std::set<std::pair<std::string, double>> made(before_crash.begin(), before_crash.end());
    ASSERT_GE(made.size(), 4u);
    for (const auto& e : made)
        EXPECT_TRUE(seen.count(e)) << e.first << " at " << e.second << " lost";
    bool unwritten_back = false;
    for (const auto& e : stored)
        unwritten_back = unwritten_back || e.second >= unwritten - 1;
    EXPECT_TRUE(unwritten_back);
}
