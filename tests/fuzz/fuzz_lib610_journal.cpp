// lib610's packet journal as a station finds it when it starts after a
// crash: the file is read back whole entries at a time (a torn or damaged
// tail ends it), what it held is cut back and written again; the first
// record a replay hands to the archive is cut at the archive's last stored
// time; and the same bytes, as the archive's last stored timing record,
// answer a timing queue's resume query before that record is built again as
// a timing record. The input: a 512-byte record (a chunk), the stored end
// time as a 16-bit offset in samples from the record's start, and the
// journal file (the rest).
#include <cstring>
#include <fstream>
#include <string>

#include "lib610/libarchive.h"
#include "lib610/libjournal.h"
#include "lib610/libseed.h"
#include "tests/fuzz/fuzz_bytes.h"
#include "tests/fuzz/fuzz_tempdir.h"

using namespace lib610;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    std::vector<uint8_t> record = in.chunk();
    const uint16_t offset = in.u16();
    record.resize(kNetworkRecordSize);
    const std::vector<uint8_t> file = in.rest();
    const std::string path = fuzz_temp_dir() + "station.jn";
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    TPacketJournal j(path);
    if (j.open()) {
        const std::vector<TJournalPacket> left = j.take_left_over();
        for (const TJournalPacket& p : left)
            if (p.bytes.empty() || p.bytes.size() > 1024) __builtin_trap();
        if (!left.empty()) j.mark_processed(left.front().seq, 100);
        j.settle_left_over(left.empty() ? 0 : left.back().seq);
        j.keep_from(50);
        TPacketJournal again(path);
        if (!again.open() || again.take_left_over().size() > left.size()) __builtin_trap();
    }
    TSeedHeader h;
    const uint8_t* p = record.data();
    load_data_header(p, h, true);
    uint8_t out[kNetworkRecordSize];
    trim_record_before(record.data(), out, h.start_time + offset / 100.0, 100);

    TRecordStation st;
    st.station = "XX-FUZZ";
    set_archive_exponent(st, 12);
    std::vector<uint8_t> stored = record;
    stored.resize(st.archive_size);
    size_t delivered = 0;
    st.archive_callback = [&](TRecordDescriptor* d) {
        if (d->action == TRecordAction::resume_query) {
            std::memcpy(d->data, stored.data(), d->size);
            d->action = TRecordAction::resume_answer;
        } else {
            ++delivered;
        }
    };
    TRecordStream q;
    q.channel = "ACE";
    q.name = "ACE";
    q.kind = TRecordKind::timing;
    setup_record_stream(st, q, 0, 1, false, 20);
    archive_resume_query(st, q);
    for (int i = 0; i < 3; ++i) {
        std::memcpy(out, record.data(), kNetworkRecordSize);
        deliver_record(st, q, out, kToArchive);
    }
    flush_archive(st, q);
    if (delivered > 7) __builtin_trap(); // three entries: at most open, two more, close each
    return 0;
}
