// Writes the seed inputs of the archive's fuzz targets (tests/fuzz/corpus/
// archive_records and archive_index) from the test records and a real run of
// the writer. Usage: mirva2_archive_fuzz_seeds CORPUS_DIR
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/mirva2/archive/archfixture.h"
#include "tests/mirva2/archive/archrecords.h"

using namespace mirva2;
using lib610::TRecordAction;

namespace {

void write(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

std::vector<uint8_t> record(uint32_t k, int per, std::vector<std::pair<uint16_t, double>> b = {}) {
    TTestRecord r;
    r.sequence = k + 1;
    r.location = "10";
    r.channel = "HHZ";
    r.rate = 100;
    r.start = 800000000.0 + k * per / 100.0;
    r.stream = 1;
    r.first_sample = uint64_t(k) * uint64_t(per);
    r.sample_count = per;
    r.blockettes = std::move(b);
    return make_archive_record(r);
}

// One descriptor of the records target: head and the record's used frames.
void add(std::vector<uint8_t>& in, uint8_t action, uint8_t lcq, int16_t rate, uint8_t loc,
         uint8_t chan, const std::vector<uint8_t>& rec, int16_t offset, uint8_t frames = 64) {
    const uint8_t head[10] = {action, lcq,    uint8_t(rate >> 8),   uint8_t(rate),  0, loc,
                              chan,   frames, uint8_t(offset >> 8), uint8_t(offset)};
    in.insert(in.end(), head, head + 10);
    in.insert(in.end(), rec.begin(), rec.begin() + std::min<size_t>(rec.size(), frames * 64u));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    std::filesystem::create_directories(dir + "/archive_records");
    std::filesystem::create_directories(dir + "/archive_index");

    std::vector<uint8_t> a;
    add(a, 5, 0, 100, 2, 0, {}, 0, 0);
    for (uint32_t k = 0; k < 6; ++k)
        add(a, 1, 0, 100, 2 | (k == 3 ? 0x80 : 0), 0 | (k == 4 ? 0x80 : 0),
            record(k, 200,
                   k % 2 ? std::vector<std::pair<uint16_t, double>>{{200, 800000001.5},
                                                                    {300, 800000002.0}}
                         : std::vector<std::pair<uint16_t, double>>{}),
            int16_t(2 * k));
    write(dir + "/archive_records/writes_and_recycles", a);

    std::vector<uint8_t> b;
    add(b, 5, 255, -10, 0, 1, {}, 0, 0);
    add(b, 2, 255, -10, 0, 1, record(0, 3), 0);
    add(b, 3, 255, -10, 0, 1 | 0x80 | 0x40, record(0, 6), 0);
    add(b, 4, 255, -10, 0x40, 1, record(0, 9), 0);
    add(b, 5, 255, -10, 0, 1, {}, 0, 0);
    add(b, 2, 255, -10, 0, 1, record(1, 3), 90);
    write(dir + "/archive_records/updates_and_restart", b);

    // A run of the writer, as the index target reads its parts.
    TArchiveFixture f(4);
    f.make_empty_files(4);
    f.start();
    const TTestStream s{"10", "HHZ", 0, 100, lib610::TRecordKind::data};
    f.query(s);
    for (uint32_t k = 0; k < 6; ++k)
        f.send(s, TRecordAction::archive_new, record(k, 50, {{201, 800000000.0 + k * 0.5}}),
               800000000.0 + k * 0.5);
    f.stop();
    // The index target's input from the run's parts, damaged or not.
    auto index_input = [&](std::vector<uint8_t> mi, std::vector<uint8_t> di, size_t dt_bytes) {
        std::vector<uint8_t> c;
        for (const std::vector<uint8_t>& part : {mi, di, f.index_file("EI000210.HHZ")}) {
            c.push_back(uint8_t(part.size() >> 8));
            c.push_back(uint8_t(part.size()));
            c.insert(c.end(), part.begin(), part.end());
        }
        const std::vector<uint8_t> dt = f.data_file("DT000210.HHZ");
        c.insert(c.end(), dt.begin(), dt.begin() + std::min(dt_bytes, dt.size()));
        return c;
    };
    const std::vector<uint8_t> mi = f.index_file("MI000110.HHZ");
    const std::vector<uint8_t> di = f.index_file("DI000210.HHZ");
    write(dir + "/archive_index/written_by_the_writer", index_input(mi, di, 2 * 4096));
    // Damage found from outside: an MI file with a tail of zeros, an index of
    // zeros longer than its data file, a data file cut inside a record.
    std::vector<uint8_t> zero_tail = mi;
    zero_tail.resize(zero_tail.size() + 1000 * 8, 0);
    write(dir + "/archive_index/mi_with_a_tail_of_zeros", index_input(zero_tail, di, 2 * 4096));
    write(dir + "/archive_index/index_of_zeros_longer_than_its_data",
          index_input(mi, std::vector<uint8_t>(4096, 0), 2 * 4096));
    write(dir + "/archive_index/data_file_cut_inside_a_record", index_input(mi, di, 4096 + 100));
    return 0;
}
