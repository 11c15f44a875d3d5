// The archive writer fed with what the library hands over: descriptors of any
// action, queue number, rate and names, with records of any content, into a
// small archive of preallocated files; then flushed, recycled and started
// again. Whatever comes, the files keep whole index entries.
//
// Input: descriptors one after another, each a 10-byte head (action, LCQ
// number, rate (big-endian 16 bits), kind, location and channel choice,
// record length in 64-byte frames, start offset in seconds (big-endian 16
// bits)) followed by that many record bytes (the rest of the 4,096 are zero).
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib610/libseed.h"
#include "mirva2/archive/allocdisk.h"
#include "mirva2/archive/files.h"

using namespace mirva2;

namespace {

constexpr uint32_t kFileSize = 4 * kArchiveRecordSize;

struct TFuzzArchive {
    std::string base;
    TFuzzArchive() {
        char t[] = "/tmp/mirva2-fuzz-records-XXXXXX";
        base = std::string(::mkdtemp(t)) + "/";
        std::filesystem::create_directories(base + "DATA");
        std::filesystem::create_directories(base + "IDX");
    }
    ~TFuzzArchive() { std::filesystem::remove_all(base); }
    std::unique_ptr<TStationArchive> fresh() {
        const std::string data_dir = base + "DATA/", index_dir = base + "IDX/";
        remove_archive_files(data_dir, true);
        remove_archive_files(index_dir, false);
        for (uint32_t n = 1; n <= 6; ++n) {
            FILE* f = std::fopen((data_dir + empty_file_name(n)).c_str(), "wb");
            if (!f) std::abort();
            std::fseek(f, kFileSize - 1, SEEK_SET);
            std::fputc(0, f);
            std::fclose(f);
        }
        auto st = std::make_unique<TStationArchive>();
        st->settings.data_dir = data_dir;
        st->settings.index_dir = index_dir;
        st->settings.file_size = kFileSize;
        st->settings.records_per_file = 4;
        st->settings.archive_pool_size = 6;
        st->settings.retrieval_pool_size = 1;
        return st;
    }
    void check_whole_entries() const {
        for (const auto& e : std::filesystem::directory_iterator(base + "IDX"))
            if (e.path().filename() != kDataMapFileName && e.file_size() % kIndexEntrySize)
                __builtin_trap();
    }
};

const char* const kLocations[4] = {"", "00", "10", "A"};
const char* const kChannels[4] = {"BHZ", "LHZ", "LOG", "H/"};

void start(TStationArchive& st) {
    create_record_pool(st);
    reset_all_streams(st);
    count_archive_files(st);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TFuzzArchive archive;
    std::unique_ptr<TStationArchive> st = archive.fresh();
    start(*st);
    std::vector<uint8_t> record(kArchiveRecordSize);
    size_t at = 0;
    int count = 0;
    while (at + 10 <= size && count++ < 64) {
        const uint8_t* h = data + at;
        at += 10;
        const size_t length = std::min<size_t>(size_t(h[7] % 65) * 64, size - at);
        std::fill(record.begin(), record.end(), 0);
        std::memcpy(record.data(), data + at, length);
        at += length;
        lib610::TRecordDescriptor d;
        d.action = lib610::TRecordAction(h[0] % 7);
        d.lcq = h[1];
        d.rate = int16_t(h[2] << 8 | h[3]);
        d.kind = lib610::TRecordKind(h[4] % 6);
        d.location = kLocations[h[5] & 3];
        d.channel = kChannels[h[6] & 3];
        d.start_time = 800000000.0 + double(int16_t(h[8] << 8 | h[9]));
        d.size = uint16_t(kArchiveRecordSize);
        d.data = record.data();
        archive_record_callback(*st, &d);
        if (h[6] & 0x80) flush_all_streams(*st, (h[6] & 0x40) != 0);
        if (h[5] & 0x80) {
            set_stream_reserves(*st, std::vector<uint16_t>(128, h[5] & 0x3F));
            recycle_oldest_file(*st);
        }
        if (h[5] & 0x40) {
            // A stop and a new start on the same files.
            flush_all_streams(*st, false);
            free_record_pool(*st);
            start(*st);
        }
    }
    flush_all_streams(*st, false);
    free_record_pool(*st);
    archive.check_whole_entries();
    return 0;
}
