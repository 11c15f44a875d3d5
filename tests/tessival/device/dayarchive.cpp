#include "tests/tessival/device/dayarchive.h"

#include "tests/mirva2/archive/archrecords.h"

// Three channels of 100 samples per second for the whole of 2008-08-03, in
// records of 10 s, written as the station writes them: time by time.
void write_day_archive(TArchiveFixture& a) {
    a.make_empty_files(30);
    a.start();
    const TTestStream streams[3] = {
        {"", "BHZ", 255, 100}, {"", "BHN", 255, 100}, {"", "BHE", 255, 100}};
    for (const TTestStream& s : streams)
        a.query(s);
    uint32_t sequence = 0;
    for (uint32_t k = 0; k < 8640; ++k)
        for (const TTestStream& s : streams) {
            TTestRecord r;
            r.sequence = ++sequence;
            r.channel = s.channel;
            r.rate = 100;
            r.start = at(2008, 8, 3) + k * 10;
            r.stream = int(s.channel[2]);
            r.first_sample = uint64_t(k) * 1000;
            r.sample_count = 1000;
            a.send(s, lib610::TRecordAction::archive_new, make_archive_record(r), r.start);
        }
    a.flush();
}
