// Writes a station library's data folder for the end-to-end run: one day
// folder (2024-03-07) with continuous 100 Hz HHZ in hours 00 to 02 (with a
// gap of 12.34 s in hour 01) and continuous 1 Hz LHZ in hours 00 to 05,
// packed by libmseed into 512-byte Steim 2 records. With LOGS_DIR also the
// library's numbered log files MSGLOG1, TIMLOG1, CALLOG1 and DETLOG1, their
// records packed by libmseed (text or blockette at 56).
// Usage: tess_station_library DATA_DIR [LOGS_DIR]
#include <libmseed.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tessival/data/utils.h"
#include "tests/tessival/mseed_ref.h"

namespace {

// Turns computed waveforms and hand-filled blockettes into record files. main calls write once per
// hour and channel, twice for the hour with the gap, and write takes its samples from value by an
// index counted from midnight, so the waveform runs on across file boundaries. With a second
// argument, write_logs builds text and blockette records with the help of log_params, onset and
// put, and write_log stores them. A false result from a writer skips the later ones and becomes
// exit status 1.
int32_t value(int64_t i, double rate) {
    const double t = double(i) / rate;
    return int32_t(
        std::lround(2000 * std::sin(2 * M_PI * 0.01 * t) + 300 * std::sin(2 * M_PI * 0.3 * t)));
}

// The range runs from `from` up to but not including `to`, both counted from the start of the
// hour. The suffix is cut at fixed places, so it must be two location characters, a dot and three
// channel characters.
bool write(const std::string& data, const std::string& suffix, double rate, int hour, int64_t from,
           int64_t to, bool append) {
    tesstest::TPackParams pp;
    pp.location = suffix.substr(0, 2);
    pp.channel = suffix.substr(3, 3);
    pp.station = "E2E1";
    pp.rate = rate;
    // A part that starts late in the hour needs a later record time: from 101234 at 100 Hz is
    // 1012.34 s, so hour 1 resumes at 01:16:52.34.
    pp.start_us = tesstest::unix_us(2024, 3, 7, hour) + std::llround(double(from) / rate * 1e6);
    std::vector<int32_t> s;
    // Hour 1 at 100 Hz has base 360000, so its sample 101234 is value(461234), and the wave after
    // the gap keeps its phase.
    const int64_t base = int64_t(hour) * std::llround(3600 * rate);
    for (int64_t i = from; i < to; ++i)
        s.push_back(value(base + i, rate));
    const std::string dir = data + "/D240307";
    std::filesystem::create_directories(dir);
    // Hour 1 with suffix 00.HHZ gives C3710000.HHZ.
    const std::string file = std::string("C37") + tess::to_hex_digit(hour) + "00" + suffix;
    std::ofstream f(dir + "/" + file,
                    std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    for (const auto& r : tesstest::pack_records(pp, s))
        f.write(reinterpret_cast<const char*>(r.data()), std::streamsize(r.size()));
    return bool(f);
}

// 2024-03-07 10:MM:05.0002 as a BTIME.
BTime onset(int minute) {
    BTime t{};
    t.year = 2024;
    // Day of the year, not of the month: 31 + 29 + 7 in a leap year.
    t.day = 67;
    t.hour = 10;
    t.min = uint8_t(minute);
    t.sec = 5;
    // Counted in units of 0.0001 s.
    t.fract = 2;
    return t;
}

// Fills the field with spaces and adds no terminating zero. N is deduced from the array, so longer
// text is cut at the field's end.
template <size_t N> void put(char (&field)[N], const std::string& text) {
    std::memset(field, ' ', N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

tesstest::TPackParams log_params(int reclen, int minute) {
    tesstest::TPackParams p;
    p.reclen = reclen;
    p.station = "E2E1";
    p.location = "";
    p.channel = "LOG";
    p.start_us = tesstest::unix_us(2024, 3, 7, 10, minute);
    return p;
}

bool write_log(const std::string& file, const std::vector<std::vector<uint8_t>>& records) {
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    for (const auto& r : records)
        f.write(reinterpret_cast<const char*>(r.data()), std::streamsize(r.size()));
    return bool(f);
}

// One record of each log kind's file; the lines they give are in the
// end-to-end driver.
bool write_logs(const std::string& logs) {
    std::filesystem::create_directories(logs);
    std::vector<std::vector<uint8_t>> messages;
    int minute = 1;
    // Only the first record of each text is kept, so a text must fit in one 256-byte record. The
    // records start at 10:01, 10:02 and 10:03.
    for (const char* text :
         {"Clock phase locked to GPS\r\n", "Sensor FAULT on channel 2\r\n", "Boot complete\r\n"})
        messages.push_back(tesstest::pack_text_records(log_params(256, minute++), text).at(0));
    blkt_500_s timing{};
    timing.vco_correction = 37.5f;
    timing.time = onset(4);
    timing.usec = 50;
    timing.reception_qual = 100;
    timing.exception_count = 12;
    put(timing.exception_type, "UNEXPECTED");
    put(timing.clock_model, "GPS");
    put(timing.clock_status, "Locked");
    blkt_310_s sine{};
    sine.time = onset(5);
    sine.flags = 4;
    sine.duration = 6000000;
    sine.period = 0.5f;
    sine.amplitude = 1.0f;
    std::memcpy(sine.input_channel, "BHC", 3);
    put(sine.coupling, "Resistive");
    put(sine.rolloff, "3DB@10Hz");
    blkt_201_s event{};
    event.amplitude = 12345.6f;
    event.period = 0.75f;
    event.background_estimate = 310.5f;
    event.time = onset(6);
    const uint8_t snr[6] = {3, 1, 0, 0, 0, 9};
    std::memcpy(event.snr_values, snr, 6);
    event.loopback = 2;
    put(event.detector, "Z_SPWWSS");
    // The minute given here matches the onset inside the blockette, so each record starts five
    // seconds before its event.
    auto one = [](int reclen, int minute, tesstest::TBlockette b) {
        tesstest::TPackParams p = log_params(reclen, minute);
        p.channel = "BHZ";
        return std::vector<std::vector<uint8_t>>{
            tesstest::pack_blockette_record(p, {std::move(b)}, true)};
    };
    return write_log(logs + "/MSGLOG1", messages) &&
           write_log(logs + "/TIMLOG1", one(256, 4, tesstest::blockette(500, timing))) &&
           write_log(logs + "/CALLOG1", one(128, 5, tesstest::blockette(310, sine))) &&
           write_log(logs + "/DETLOG1", one(128, 6, tesstest::blockette(201, event)));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s DATA_DIR [LOGS_DIR]\n", argv[0]);
        return 2;
    }
    const std::string data = argv[1];
    bool ok = true;
    for (int h = 0; h < 3; ++h) {
        if (h == 1) {
            // Must run before the next call: this one truncates the file and the next appends to
            // it. In the other order the samples after the gap would be lost.
            ok = ok && write(data, "00.HHZ", 100, h, 0, 100000, false);
            ok = ok && write(data, "00.HHZ", 100, h, 101234, 360000, true);
        } else {
            ok = ok && write(data, "00.HHZ", 100, h, 0, 360000, false);
        }
    }
    for (int h = 0; h < 6; ++h)
        ok = ok && write(data, "00.LHZ", 1, h, 0, 3600, false);
    if (argc == 3) ok = ok && write_logs(argv[2]);
    return ok ? 0 : 1;
}
