// A station's index files as a previous run may have left them, damaged in
// any way: the master index, the newest file's DI and EI files and the start
// of its data file. The station starts on them (the start-up repair and the
// file count), its stream is resumed and written to, and the oldest file is
// recycled. Afterwards every index file holds whole entries.
//
// Input: three parts of at most 65,535 bytes, each preceded by its length
// (big-endian 16 bits): MI000110.HHZ, DI000210.HHZ, EI000210.HHZ; the rest
// is the beginning of DT000210.HHZ (the data file DT000110.HHZ is whole).
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib610/libseed.h"
#include "mirva2/archive/allocdisk.h"
#include "mirva2/archive/files.h"

using namespace mirva2;

namespace {

constexpr uint32_t kFileSize = 4 * kArchiveRecordSize;

struct TFuzzDirs {
    std::string base;
    TFuzzDirs() {
        char t[] = "/tmp/mirva2-fuzz-index-XXXXXX";
        base = std::string(::mkdtemp(t)) + "/";
        std::filesystem::create_directories(base + "DATA");
        std::filesystem::create_directories(base + "IDX");
    }
    ~TFuzzDirs() { std::filesystem::remove_all(base); }
};

void write_file(const std::string& path, const uint8_t* data, size_t size, size_t pad_to = 0) {
    std::vector<uint8_t> b(data, data + size);
    if (b.size() < pad_to) b.resize(pad_to, 0);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

bool take_part(const uint8_t*& p, size_t& left, const uint8_t*& part, size_t& length) {
    if (left < 2) return false;
    length = std::min<size_t>(size_t(p[0] << 8 | p[1]), left - 2);
    part = p + 2;
    p += 2 + length;
    left -= 2 + length;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TFuzzDirs dirs;
    const std::string dd = dirs.base + "DATA/", id = dirs.base + "IDX/";
    remove_archive_files(dd, true);
    remove_archive_files(id, false);
    const uint8_t *p = data, *mi, *di, *ei;
    size_t left = size, mi_n, di_n, ei_n;
    if (!take_part(p, left, mi, mi_n) || !take_part(p, left, di, di_n) ||
        !take_part(p, left, ei, ei_n))
        return 0;
    write_file(id + "MI000110.HHZ", mi, mi_n);
    write_file(id + "DI000210.HHZ", di, di_n);
    write_file(id + "EI000210.HHZ", ei, ei_n);
    write_file(dd + "DT000210.HHZ", p, std::min<size_t>(left, kFileSize), kFileSize);
    std::vector<uint8_t> zeros(kFileSize, 0);
    write_file(dd + "DT000110.HHZ", zeros.data(), zeros.size());
    for (uint32_t n = 1; n <= 3; ++n)
        write_file(dd + empty_file_name(n), zeros.data(), zeros.size());

    TStationArchive st;
    st.settings.data_dir = dd;
    st.settings.index_dir = id;
    st.settings.file_size = kFileSize;
    st.settings.records_per_file = 4;
    st.settings.archive_pool_size = 4;
    st.settings.retrieval_pool_size = 1;
    create_record_pool(st);
    reset_all_streams(st);
    count_archive_files(st);
    for (const auto& e : std::filesystem::directory_iterator(id))
        if (e.file_size() % kIndexEntrySize) __builtin_trap();

    std::vector<uint8_t> record(kArchiveRecordSize, 0);
    lib610::TRecordDescriptor d;
    d.location = "10";
    d.channel = "HHZ";
    d.lcq = 0;
    d.rate = 100;
    d.action = lib610::TRecordAction::resume_query;
    d.size = uint16_t(kArchiveRecordSize);
    d.data = record.data();
    archive_record_callback(st, &d);
    for (int k = 0; k < 6; ++k) {
        d.action = lib610::TRecordAction(1 + k % 4);
        d.start_time = 800000000.0 + k;
        archive_record_callback(st, &d);
    }
    flush_all_streams(st, false);
    set_stream_reserves(st, std::vector<uint16_t>(128, 40));
    recycle_oldest_file(st);
    free_record_pool(st);
    for (const auto& e : std::filesystem::directory_iterator(id))
        if (e.file_size() % kIndexEntrySize) __builtin_trap();
    return 0;
}
