// The web server's data map file "ovtcont.bin" as a station finds it in its
// index directory: any bytes. The reader either refuses it (nothing kept, the
// map rebuilt from the index files) or restores it; a map it takes, written
// again, reads back the same. The restored map is then served (the day and
// stream maps of ORVANTA.XML), marked and slid by the archive writer's
// hooks, and saved: the saved file reads back as the map in memory. One
// stream of the archive it rebuilds from is damaged from outside.
//
// Input: the file's bytes. The restore is given them with their CRC made
// right (where the stream count allows), so that the fields behind it are
// reached; the reader alone also gets them as they are.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/byteorder.h"
#include "common/crc32.h"
#include "lib610/libseed.h"
#include "mirva2/archive/files.h"
#include "mirva2/web/webserver.h"
#include "tests/fuzz/fuzz_bytes.h"
#include "tests/fuzz/fuzz_tempdir.h"
#include "tests/fuzz/web_fuzz_record.h"

using namespace mirva2;

namespace {

constexpr uint32_t kFileSize = 4 * kArchiveRecordSize;

// A small archive the writer made: three streams over a few days, so that a
// refused file is rebuilt from real index files.
struct TFuzzStation {
    std::string base = fuzz_temp_dir();
    TStationArchive st;
    TFuzzStation() {
        std::filesystem::create_directories(base + "DATA");
        std::filesystem::create_directories(base + "IDX");
        st.settings.data_dir = base + "DATA/";
        st.settings.index_dir = base + "IDX/";
        st.settings.file_size = kFileSize;
        st.settings.records_per_file = 4;
        st.settings.archive_pool_size = 20;
        st.settings.retrieval_pool_size = 20;
        for (uint32_t n = 1; n <= 8; ++n) {
            std::vector<uint8_t> zeros(kFileSize, 0);
            FILE* f = std::fopen((st.settings.data_dir + empty_file_name(n)).c_str(), "wb");
            std::fwrite(zeros.data(), 1, zeros.size(), f);
            std::fclose(f);
        }
        create_record_pool(st);
        reset_all_streams(st);
        count_archive_files(st);
        struct TStream {
            const char* channel;
            int16_t rate;
            uint16_t samples;
            int count;
        } streams[] = {
            {"BHZ", 100, 1000, 6}, {"LOG", 0, 0, 3}, {"VHZ", -10, 100, 2}, {"HHZ", 100, 1000, 12}};
        uint32_t seq = 0;
        for (const TStream& s : streams) {
            lib610::TRecordDescriptor d;
            d.location = "";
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
                const double start = 272937600.0 + 86400.0 * k + 7 * seq;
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
    // One stream as outside fuzzing left it: an index grown (sparse) far
    // past its data file, an index replaced by a link to a copy outside the
    // archive, a data file cut inside a record. The rebuild reads none of it
    // past what the data files hold.
    void damage(const std::string& stream) {
        const std::string& idx = st.settings.index_dir;
        std::filesystem::resize_file(idx + build_archive_file_name("DI", 1, stream), uintmax_t(16)
                                                                                         << 20);
        const std::string di2 = idx + build_archive_file_name("DI", 2, stream);
        const std::string outside = base + "outside";
        std::filesystem::copy_file(di2, outside, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(di2);
        std::filesystem::create_symlink(outside, di2);
        std::filesystem::resize_file(st.settings.data_dir +
                                         build_archive_file_name("DT", 3, stream),
                                     kArchiveRecordSize + 100);
    }
    ~TFuzzStation() { free_record_pool(st); }
};

bool same(const std::vector<TDataMapStream>& a, const std::vector<TDataMapStream>& b);

// The file with its CRC made right, where its stream count lets it have one,
// so that the fuzzer reaches the fields the CRC guards.
std::vector<uint8_t> sealed(std::vector<uint8_t> b) {
    if (b.size() < 4) return b;
    const size_t n = le16(b.data() + 2);
    const size_t end = 4 + n * kMapEntrySize;
    if (n == 0 || n > kMaxMapStreams || b.size() < end + 4) return b;
    put_le32(b.data() + end, compute_crc32(b.data() + 4, long(n * kMapEntrySize)));
    return b;
}

// The reader alone: a refusal keeps nothing; a map it takes reads back the
// same once written again.
void check_reader(const std::vector<uint8_t>& bytes, std::vector<TDataMapStream>& streams,
                  std::string& error) {
    error = decode_data_map(bytes, streams);
    FUZZ_CHECK(error.empty() != streams.empty());
    if (error.empty()) {
        FUZZ_CHECK(streams.size() <= kMaxMapStreams);
        std::vector<TDataMapStream> again;
        FUZZ_CHECK(decode_data_map(encode_data_map(streams), again).empty());
        FUZZ_CHECK(same(streams, again));
    }
}

bool same(const std::vector<TDataMapStream>& a, const std::vector<TDataMapStream>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].description != b[i].description ||
            a[i].last_file != b[i].last_file || a[i].first_to_scan != b[i].first_to_scan ||
            a[i].type_bits != b[i].type_bits || a[i].maps != b[i].maps)
            return false;
    return true;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> v;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return v;
    uint8_t buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        v.insert(v.end(), buf, buf + n);
    std::fclose(f);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TFuzzStation station;
    // The reader alone, on the bytes as they are and with their CRC made right.
    std::vector<TDataMapStream> streams;
    std::string error;
    check_reader(std::vector<uint8_t>(data, data + size), streams, error);
    const std::vector<uint8_t> bytes = sealed(std::vector<uint8_t>(data, data + size));
    check_reader(bytes, streams, error);

    // The station's restore: the file in its index directory.
    const std::string path = station.st.settings.index_dir + "ovtcont.bin";
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return 0;
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::string out;
    std::vector<std::string> said;
    TWebCreation c;
    c.station.archive = &station.st;
    c.station.network_station = "XX-FUZZ";
    c.station.continuity = true;
    c.station.report = [&](uint16_t code, const std::string& text) {
        if (code == 712) said.push_back(text);
    };
    auto ctx = make_web_context(c, &out);
    station.st.data_map = web_data_map(*ctx);
    for (int i = 0; i < 300 && !ctx->data_map->built(); ++i)
        step_data_map(*ctx);
    deliver_web_messages(*ctx);
    FUZZ_CHECK(ctx->data_map->built());
    if (error.empty()) {
        FUZZ_CHECK(!said.empty() && said.front() == "Orvanta Data Maps Restored");
        FUZZ_CHECK(same(ctx->data_map->streams(), streams));
    } else {
        FUZZ_CHECK(!said.empty() && said.front() == error);
    }

    // Served, then marked and slid as the writer does.
    for (const char* request :
         {"GET /orvanta.xml?req=day&type=DAT&limit=500 HTTP/1.0\r\n\r\n",
          "GET /orvanta.xml?req=day&type=DET,CAL,MSG,TIM,OPA HTTP/1.0\r\n\r\n",
          "GET /orvanta.xml?req=str&type=DAT,MSG&beg=2008-08-03&end=2009-08-05 HTTP/1.0\r\n\r\n",
          "GET /orvanta.xml?req=str&type=DET,CAL,OPA,TIM HTTP/1.0\r\n\r\n"}) {
        begin_web_request(*ctx);
        take_request_bytes(*ctx, request, std::strlen(request));
        for (int turn = 0; turn < 20000 && (!ctx->answer_ended || pending_web_output(*ctx) > 0);
             ++turn)
            pump_web_output(*ctx);
        FUZZ_CHECK(ctx->answer_ended);
    }
    const std::vector<TDataMapStream> now = ctx->data_map->streams();
    FuzzBytes choice(data, size);
    for (size_t i = 0; i < now.size() && i < 8; ++i) {
        const uint32_t base = uint32_t(now[i].maps[0][0]) * 16;
        const uint32_t day = base + choice.u16() % (kMapDays + 64);
        const int map = int(choice.u8() % 3);
        ctx->data_map->mark_day(int(i), map, day);
        // A marked day is in its map, wherever the map had to slide to hold it.
        if (day >= 16 && day / 16 < 0xFFFF) FUZZ_CHECK(ctx->data_map->test_day(int(i), map, day));
        if (choice.u8() & 1) ctx->data_map->set_base_day(int(i), base + choice.u16() % 1024);
    }
    ctx->data_map->find_stream("__.BHZ");

    // Saved: the file reads back as the map in memory.
    save_data_map(*ctx);
    std::vector<TDataMapStream> saved;
    FUZZ_CHECK(decode_data_map(read_file(path), saved).empty());
    FUZZ_CHECK(same(saved, ctx->data_map->streams()));
    station.st.data_map = nullptr;
    return 0;
}
