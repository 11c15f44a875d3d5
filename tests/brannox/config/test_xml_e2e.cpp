// Configuration files against a real peer: the engine registers with the
// simulated datalogger (a V610, then a V615, firmware 400 with an
// environmental processor), reads what the Configuration Builder reads, and
// every section of the received records goes to a file and back into zeroed
// records; a token set read from the simulator goes through the XML form and
// is written back. The simulator keeps its own records and token memory, so
// the comparisons are against the peer's bytes, not the engine's copies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "brannox/config/xmltokens.h"
#include "tests/brannox/config/config_fixture.h"
#include "tests/brannox/config/xml_fixture.h"
#include "tests/brannox/config/xml_model.h"
#include "tools/v610sim/v610sim.h"

namespace fs = std::filesystem;
using namespace xmltest;

namespace {

struct PeerSection {
    TConfigSection section;
    const char* record; // the simulator's name for it
};

const PeerSection kPeerSections[] = {
    {TConfigSection::global, "global"},     {TConfigSection::interfaces, "phys"},
    {TConfigSection::comm, "comm"},         {TConfigSection::data1, "dp0"},
    {TConfigSection::data2, "dp1"},         {TConfigSection::data3, "dp2"},
    {TConfigSection::data4, "dp3"},         {TConfigSection::sensctrl, "sensor"},
    {TConfigSection::slave, "limits"},      {TConfigSection::advser1, "adv0"},
    {TConfigSection::advser2, "adv1"},      {TConfigSection::advether, "adv3"},
    {TConfigSection::gps, "gpsparm"},       {TConfigSection::pll, "gpsparm"},
    {TConfigSection::automass, "recenter"}, {TConfigSection::announce, "announce"},
    {TConfigSection::crelcfg, "crell"},     {TConfigSection::envproc, "envproc"},
};

const char* record_of(TConfigSection s) {
    for (const auto& p : kPeerSections)
        if (p.section == s) return p.record;
    return "";
}

class XmlPeer : public ::testing::Test {
  protected:
    platform::FakeClock pclock;
    std::shared_ptr<v610sim::FakeClock> sclock = std::make_shared<v610sim::FakeClock>();
    std::unique_ptr<v610sim::Simulator> sim;
    TSessionGlobals s;
    TDeviceGlobals d;
    TRecordingHooksOf<TTokenHooks> hooks;
    TTokenGlobals t;
    std::unique_ptr<TEngine> e;
    std::unique_ptr<platform::MessageCapture> boxes;
    fs::path dir;

    void SetUp() override {
        platform::set_clock(&pclock);
        boxes = std::make_unique<platform::MessageCapture>();
        dir = fs::temp_directory_path() /
              ("brannox_xmlpeer_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "config");
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    }
    void TearDown() override {
        e.reset();
        if (sim) sim->stop();
        boxes.reset();
        platform::set_clock(nullptr);
        fs::remove_all(dir);
    }
    std::string path(const std::string& n) const { return (dir / n).string(); }

    void start(v610sim::Model model) {
        v610sim::SimConfig cfg;
        cfg.base_port = 0;
        cfg.clock = sclock;
        cfg.model = model;
        cfg.firmware = 400;
        // An environmental processor (and, on the V615, the newer model's flag).
        cfg.persona = {model == v610sim::Model::V615 ? "fixed 26 0140" : "fixed 26 0040"};
        sim = std::make_unique<v610sim::Simulator>(cfg);
        sim->start();
        init_globals(s, d);
        e = std::make_unique<TEngine>(s, d, hooks);
        hooks.bind(*e, t);
        load_test_firs(t);
        TStationSettings st;
        st.comlink.baseport = sim->base_port();
        st.comlink.v610sn = v610sim::kDefaultSerial;
        st.comlink.v610eth = sim->address();
        e->load_station(st, "SIMST", dir.string(), dir.string());
        TRegisterRequest r;
        r.code_text = "1234";
        ASSERT_EQ(e->confirm_registration(r), RegisterOutcome::opened);
        e->begin_session();
        ASSERT_TRUE(
            run_until([&] { return hooks.was_called("reopen_status_windows") && idle(); }, 60))
            << sim->request_log_text();
    }

    void tick(int ms = 27) {
        e->poll_step();
        sclock->advance(std::chrono::milliseconds(ms));
        pclock.advance_ms(ms);
        e->ms100_step();
    }
    bool run_until(const std::function<bool()>& done, double max_seconds) {
        for (int64_t ms = 0; ms < int64_t(max_seconds * 1000); ms += 27) {
            if (done()) return true;
            tick();
        }
        return done();
    }
    bool idle() const { return e->ring.empty() && s.engine_state == EngineState::idle; }

    // Seeded values in every byte the sections name, the rest of each
    // record as the persona has it; the identity fields stay.
    void randomize_peer(bool v615, std::mt19937& g) {
        for (const PeerSection& p : kPeerSections) {
            if (p.section == (v615 ? TConfigSection::interfaces : TConfigSection::comm)) continue;
            const TXmlTable table = config_section_table(p.section, v615);
            std::vector<uint8_t> rec = sim->record(p.record);
            std::vector<uint8_t> random(rec.size());
            randomize(table, random, g);
            for (const Placed& f : fields_of(table))
                if (f.f->area == TXmlArea::record)
                    std::copy_n(random.begin() + f.offset, field_width(*f.f),
                                rec.begin() + f.offset);
            // A data port record names its port; an advanced interface its key.
            if (p.record[0] == 'd' && p.record[1] == 'p')
                put_be16(rec.data(), uint16_t(p.record[2] - '0'));
            if (p.record[0] == 'a' && p.record[1] == 'd')
                put_be16(rec.data(), uint16_t(p.record[3] - '0'));
            sim->set_record(p.record, 0, rec);
        }
    }

    // What the Configuration Builder queues before it writes the second half.
    void builder_rereads(bool v615) {
        if ((fixed_values_flags(s) & 0x0040) && !s.env_proc_config_read) e->queue_command(113, 276);
        if (!v615)
            for (uint16_t key : {0, 1, 3})
                e->queue_keyed_command(81, key, 180);
        e->queue_command(83, 116);
        e->queue_subcommand(1, 104);
        if (!d.storage_config_read && crell_config_in_file(s, d)) e->queue_subcommand(4, 244);
        e->queue_command(88, 32);
        ASSERT_TRUE(run_until([&] { return idle(); }, 60)) << sim->request_log_text();
        std::multiset<int> answered;
        for (const auto& l : sim->request_log())
            if (l.code == 113 || l.code == 81 || l.code == 83 || l.code == 105 || l.code == 88)
                answered.insert(l.code);
        EXPECT_EQ(answered.count(113), 1u);
        EXPECT_EQ(answered.count(81), v615 ? 0u : 3u);
        EXPECT_EQ(answered.count(83), 1u);
        EXPECT_EQ(answered.count(105), 2u);
        EXPECT_EQ(answered.count(88), 1u);
    }
};

TEST_F(XmlPeer, EverySectionOfTheReceivedRecordsComesBack) {
    std::mt19937 g(610615);
    for (v610sim::Model model : {v610sim::Model::V610, v610sim::Model::V615}) {
        const bool v615 = model == v610sim::Model::V615;
        SCOPED_TRACE(v615 ? "V615" : "V610");
        if (sim) {
            e.reset();
            sim->stop();
        }
        hooks.calls.clear();
        start(model);
        randomize_peer(v615, g);
        // The start-up reads again for the records they cover, then the
        // Builder's re-reads.
        e->queue_command(27, 160);
        e->queue_command(47, 32);
        e->queue_keyed_command(24, 0xFFFF, 208);
        e->queue_command(45, 20);
        e->queue_command(22, v615 ? 500 : 56);
        ASSERT_TRUE(run_until([&] { return idle(); }, 60)) << sim->request_log_text();
        builder_rereads(v615);
        ASSERT_EQ(d.newer_model, v615);
        // The engine holds the peer's (seeded) records.
        EXPECT_EQ(std::vector<uint8_t>(d.global_programming.received.begin(),
                                       d.global_programming.received.end()),
                  sim->record("global"));
        EXPECT_EQ(std::vector<uint8_t>(d.env_proc_config.received.begin(),
                                       d.env_proc_config.received.end()),
                  sim->record("envproc"));
        ASSERT_TRUE(s.env_proc_config_read);
        ASSERT_TRUE(crell_config_in_file(s, d));

        const std::vector<TConfigSection> sections =
            config_file_sections(v615, crell_config_in_file(s, d), s.env_proc_config_read);
        for (bool verbose : {true, false}) {
            SCOPED_TRACE(verbose ? "verbose" : "optimized");
            const bool passwords = verbose;
            TConfigFileValues v;
            v.base_tag = printable(g, 250);
            v.trigger_percent = {uint16_t(g() % 91), 0, 90};
            TXmlSupport x;
            golden_header(x, v615, verbose);
            x.include_passwords = passwords;
            const std::string file = path(std::string(v615 ? "v615" : "v610") +
                                          (verbose ? "_verbose.xml" : "_optimized.xml"));
            open_xml_output(x, file);
            for (TConfigSection sec : sections)
                write_xml_section(x, config_section_table(sec, v615),
                                  config_section_binding(sec, d, v, true));
            ASSERT_TRUE(save_xml_output(x));

            TDeviceGlobals back{};
            TConfigFileValues vb;
            ASSERT_EQ(open_xml_input(x, file), 0);
            for (TConfigSection sec : sections) {
                const TXmlTable table = config_section_table(sec, v615);
                SCOPED_TRACE(std::string(table[0].name));
                EXPECT_EQ(read_xml_section(x, table, config_section_binding(sec, back, vb, true),
                                           "label"),
                          0);
                EXPECT_TRUE(x.in.crc_matches);
            }
            close_xml_input(x);
            EXPECT_EQ(vb.base_tag, v.base_tag);
            if (!v615) {
                EXPECT_EQ(vb.trigger_percent, v.trigger_percent);
            }

            // Against the peer's own records: every named byte as the
            // format's conversions leave it, every other byte zero.
            for (TConfigSection sec : sections) {
                if (sec == TConfigSection::pll) continue; // with gps below
                const TXmlTable table = config_section_table(sec, v615);
                SCOPED_TRACE(std::string(table[0].name));
                const std::vector<uint8_t> peer = sim->record(record_of(sec));
                std::vector<uint8_t> want = expected(table, peer, passwords);
                if (sec == TConfigSection::gps) {
                    const auto pll = expected(kXmlPll, peer, passwords);
                    for (size_t i = 0; i < want.size(); ++i)
                        want[i] |= pll[i];
                }
                const TXmlBinding b = config_section_binding(sec, back, vb, true);
                EXPECT_EQ(std::vector<uint8_t>(b.record, b.record + b.size), want);
            }
        }
        EXPECT_TRUE(boxes->texts().empty()) << boxes->texts().front();
        e->close_link();
    }
}

// A token set from the datalogger, through the optimized XML form, written back.
TEST_F(XmlPeer, TokenSetThroughTheXmlFormIsWrittenBackUnchanged) {
    // The full fixture without what the XML form cannot carry: the data
    // subscription server's pass-through bytes, the clock's spare byte, and a
    // control detector naming the second use of one detector on one channel.
    Bytes image = fixture("full.bin");
    image[14 + 38] = image[14 + 39] = 0;
    image[61 + 10] = 0;
    const Bytes ctl2 = {4, 'C', 'T', 'L', '2', 0x47};
    auto at = std::search(image.begin(), image.end(), ctl2.begin(), ctl2.end());
    ASSERT_NE(at, image.end());
    at[5] = 0x41;

    start(v610sim::Model::V610);
    sim->set_token_image(0, image);
    t.chosen_port_index = 0;
    d.session_end_reason = EndReason::token_editor_port;
    d.session_state = SessionState::free_tokens;
    ASSERT_TRUE(run_until([&] { return hooks.was_called("open_token_editor"); }, 60))
        << sim->request_log_text();

    TXmlSupport x;
    golden_header(x, false, false);
    open_xml_output(x, path("dp1.xml"));
    write_token_xml_section(x, t, 0, nullptr);
    ASSERT_TRUE(save_xml_output(x));
    ASSERT_EQ(load_xml_tokens(x, *e, t, path("dp1.xml"), 0), 0);

    hooks.calls.clear();
    d.transfer_caller = 3;
    d.session_end_reason = EndReason::token_write;
    ASSERT_TRUE(build_token_image(*e, t, true));
    ASSERT_TRUE(run_until([&] { return hooks.was_called("after_token_write") && idle(); }, 120))
        << sim->request_log_text();
    EXPECT_EQ(sim->token_image(0), image);
    int committed = 0;
    for (const auto& ev : sim->events())
        committed += ev.rfind("tokens dp1 committed: 7884 bytes", 0) == 0;
    EXPECT_EQ(committed, 1);
    EXPECT_TRUE(boxes->texts().empty()) << boxes->texts().front();
    e->close_link();
}

} // namespace
