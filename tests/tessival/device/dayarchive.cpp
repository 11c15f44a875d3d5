/*
 * Fills an archive fixture with synthetic records for the device runs, either a dense day of
 * waveforms or a sparse three-day mix of messages, timing, detections and calibrations. Both
 * writers take the same path: create empty files, start the archive, query each stream before its
 * first record, send the records, then flush. The caller owns the fixture and serves it
 * afterwards.
 */
#include "tests/tessival/device/dayarchive.h"

#include <set>
#include <string>
#include <vector>

#include "lib610/libseed.h"
#include "tests/mirva2/archive/archrecords.h"
#include "tests/mirva2/web/logrecords.h"

// Three channels of 100 samples per second for the whole of 2008-08-03, in
// records of 10 s, written as the station writes them: time by time.
void write_day_archive(TArchiveFixture& a) {
    a.make_empty_files(30);
    a.start();
    const TTestStream streams[3] = {
        {"", "BHZ", 255, 100}, {"", "BHN", 255, 100}, {"", "BHE", 255, 100}};
    for (const TTestStream& s : streams)
        a.query(s);
    // One counter runs across the three channels, so a single channel's numbers rise by three: BHZ
    // gets 1, 4, 7.
    uint32_t sequence = 0;
    // 8640 steps of 10 s make 86400 s, so the last records start at 23:59:50 with first sample
    // 8639000. Step, sample count and rate must change together, or records overlap or leave gaps.
    for (uint32_t k = 0; k < 8640; ++k)
        for (const TTestStream& s : streams) {
            TTestRecord r;
            r.sequence = ++sequence;
            r.channel = s.channel;
            r.rate = 100;
            r.start = at(2008, 8, 3) + k * 10;
            // The channel's last letter, Z, N or E, gives each stream a distinct number.
            r.stream = int(s.channel[2]);
            r.first_sample = uint64_t(k) * 1000;
            r.sample_count = 1000;
            a.send(s, lib610::TRecordAction::archive_new, make_archive_record(r), r.start);
        }
    a.flush();
}

void write_log_archive(TArchiveFixture& a) {
    using lib610::TRecordKind;
    a.make_empty_files(12);
    a.start();
    struct TWrite {
        TTestStream stream;
        double start;
        std::vector<uint8_t> bytes;
    };
    const TTestStream log{"", "LOG", 255, 0, TRecordKind::message};
    const TTestStream ace{"", "ACE", 255, 0, TRecordKind::timing};
    const TTestStream bhz{"", "BHZ", 255, 100};
    const double d3 = at(2008, 8, 3), d4 = at(2008, 8, 4), d5 = at(2008, 8, 5);
    // A line of 200 markup characters: its escaped text is five times longer.
    std::string marks;
    // Five characters a round reach exactly 200 after 40 rounds.
    while (marks.size() < 200)
        marks += "&<>\"'";
    // Times rise within each stream but not over the list: the timing records go back to the first
    // day after the last message.
    const std::vector<TWrite> writes = {
        {log, d3 + 7, log_record(1, d3 + 7, "abc & def\r\nx < y > z\r\n")},
        {log, d3 + 600, log_record(2, d3 + 600, "Clock \"locked\" isn't 'free'\r\n")},
        {log, d4 + 60, log_record(3, d4 + 60, marks.substr(0, 200) + "\r\n")},
        {log, d5 + 3600, log_record(4, d5 + 3600, "last 'day' & <done>\r\n")},
        {ace, d3 + 3600, timing_record(5, d3 + 3600, "Q330", d3 + 3599.25, 56)},
        {ace, d5 + 3600, timing_record(6, d5 + 3600, "GPS16-HVS CLOCK", d5 + 3600.5, 200)},
        {bhz, d3 + 7200,
         blockette_record(7, "", d3 + 7200,
                          {{201, detection(201, d3 + 7201.5, -5, 2.5f, 123.4f, "M&H<DET>")},
                           {200, detection(200, d3 + 7203.25, 1234.6f, 0, 7.4f, "STA\"LTA'")}})},
        {bhz, d4 + 10800,
         blockette_record(
             8, "", d4 + 10800,
             {{300, calibration(300, d4 + 10810.5, 5, 150000, -3.6f, 0, "R&C <x>", "")},
              {395, calibration(395, d4 + 10825, 0, 0, 0, 0, "", "")}})},
        {bhz, d5 + 14400,
         blockette_record(
             9, "", d5 + 14400,
             {{310, calibration(310, d5 + 14400, 0, 600000, 2.4f, 0.5f, "Capacitive", "")}})},
    };
    // The insert succeeds only for a stream's first record, so each stream is queried once, just
    // before that record is sent.
    std::set<std::string> started;
    for (const TWrite& w : writes) {
        if (started.insert(w.stream.location + w.stream.channel).second) a.query(w.stream);
        a.send(w.stream, lib610::TRecordAction::archive_new, w.bytes, w.start);
    }
    a.flush();
}
