// The writing side of the crash-safety soak: starts a station archive on the
// directory it is given as a station does (repairing what the last run left),
// resumes every stream from the writer's answer to the resume query, and then
// writes records, flushes and recycles until it is killed. After every flush
// of all streams it appends to its log which record (and which version of an
// updated record) of each stream had been handed over: all of it is on disk.
//
// Usage: mirva2_archive_soak_child BASE_DIR LOG_FILE SEED
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "mirva2/archive/files.h"
#include "tests/mirva2/archive/archrecords.h"
#include "tests/mirva2/archive/soak_streams.h"

using namespace mirva2;
using lib610::TRecordAction;

namespace {

int g_log = -1;

void log_line(const std::string& line) {
    const std::string l = line + "\n";
    if (::write(g_log, l.data(), l.size()) != ssize_t(l.size())) std::_Exit(3);
}

std::vector<uint8_t> record_of(const TSoakStream& s, int64_t k, int version) {
    TTestRecord r;
    r.sequence = uint32_t(k + 1);
    r.location = s.stream.location;
    r.channel = s.stream.channel;
    r.rate = int16_t(s.stream.rate);
    r.start = kSoakT0 + double(k) * s.duration();
    r.stream = s.id;
    r.first_sample = uint64_t(k) * uint64_t(s.per);
    r.sample_count = s.updated ? s.per * version / 3 : s.per;
    if (s.events && k % 3 == 0) r.blockettes = {{200, r.start + 0.25}};
    return make_archive_record(r);
}

void send(TStationArchive& st, const TSoakStream& s, TRecordAction action, std::vector<uint8_t> rec,
          int64_t k) {
    lib610::TRecordDescriptor d;
    d.location = s.stream.location;
    d.channel = s.stream.channel;
    d.lcq = s.stream.lcq;
    d.rate = s.stream.rate;
    d.kind = s.stream.kind;
    d.start_time = kSoakT0 + double(k) * s.duration();
    d.action = action;
    d.size = uint16_t(kArchiveRecordSize);
    d.data = rec.data();
    archive_record_callback(st, &d);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s BASE_DIR LOG_FILE SEED\n", argv[0]);
        return 2;
    }
    const std::string base = argv[1];
    g_log = ::open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (g_log < 0) return 2;
    std::mt19937 rng(uint32_t(std::strtoul(argv[3], nullptr, 10)));

    auto st = std::make_unique<TStationArchive>();
    st->settings.data_dir = base + "DATA/";
    st->settings.index_dir = base + "IDX/";
    st->settings.records_per_file = kSoakRecordsPerFile;
    st->settings.file_size = kSoakRecordsPerFile * kArchiveRecordSize;
    st->settings.archive_pool_size = 10;
    st->settings.retrieval_pool_size = 1;
    st->report = [](const std::string& text) { log_line("R " + text); };
    create_record_pool(*st);
    reset_all_streams(*st);
    count_archive_files(*st);

    // Resume every stream behind its last archived record.
    const auto& streams = soak_streams();
    std::vector<int64_t> next(streams.size(), 0);
    std::vector<int> version(streams.size(), 3);
    for (size_t i = 0; i < streams.size(); ++i) {
        std::vector<uint8_t> buffer(kArchiveRecordSize);
        lib610::TRecordDescriptor d;
        d.location = streams[i].stream.location;
        d.channel = streams[i].stream.channel;
        d.lcq = streams[i].stream.lcq;
        d.rate = streams[i].stream.rate;
        d.kind = streams[i].stream.kind;
        d.action = TRecordAction::resume_query;
        d.size = uint16_t(kArchiveRecordSize);
        d.data = buffer.data();
        archive_record_callback(*st, &d);
        if (d.action == TRecordAction::resume_answer) {
            lib610::TSeedHeader h;
            const uint8_t* p = buffer.data();
            lib610::load_data_header(p, h, true);
            next[i] = soak_record_index(streams[i], h.start_time) + 1;
        }
    }
    std::string started = "S";
    for (int64_t n : next)
        started += " " + std::to_string(n);
    log_line(started);
    {
        // As a station reaching the running state: the reserves, then empty
        // files given back at once. A run killed before its first recycling
        // may have left fewer empty files than the streams need next.
        std::vector<uint16_t> words(2, 0);
        set_stream_reserves(*st, words);
        recycle_oldest_file(*st);
    }

    std::vector<std::pair<int64_t, int>> handed(streams.size(), {-1, 0});
    for (uint64_t round = 0;; ++round) {
        for (size_t i = 0; i < streams.size(); ++i) {
            const TSoakStream& s = streams[i];
            if (s.stream.rate == 1 && round % 4 != 0) continue; // the slow stream
            if (!s.updated) {
                send(*st, s, TRecordAction::archive_new, record_of(s, next[i], 3), next[i]);
                handed[i] = {next[i]++, 3};
                continue;
            }
            // Open, update, close: three deliveries of one record.
            if (version[i] == 3) {
                version[i] = 1;
                send(*st, s, TRecordAction::archive_open, record_of(s, next[i], 1), next[i]);
            } else {
                ++version[i];
                send(*st, s,
                     version[i] == 3 ? TRecordAction::archive_close : TRecordAction::archive_more,
                     record_of(s, next[i], version[i]), next[i]);
            }
            handed[i] = {next[i], version[i]};
            if (version[i] == 3) ++next[i];
        }
        if (rng() % 3 == 0) {
            flush_all_streams(*st, true);
            std::string line = "F";
            for (const auto& [k, v] : handed)
                line += " " + std::to_string(k) + ":" + std::to_string(v);
            log_line(line);
        }
        recycle_oldest_file(*st);
    }
}
