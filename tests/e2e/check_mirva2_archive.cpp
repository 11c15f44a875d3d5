// Checks what a Mirva2 run left against what the simulated datalogger sent:
// the station's archive read back as a reader would (every rule of the
// files kept, every record decoded by libmseed with 4096-byte records and
// nothing logged), each stream's records consecutive with samples equal to
// the simulator's truth file, and each retrieved download decoded the same
// way holding exactly the archived records of its streams. The station's own
// streams are archived too: its message log (__.LOG), timing log (__.ACE)
// and configuration records (__.OCF), each read back through the web server:
// the message and timing log listings (ORVANTA.XML REQ=LOG) list every line
// and timing blockette of the archived records, in order, and the
// configuration request (REQ=TOK) sends archived configuration records as
// they are stored.
//
// With --cover=T0,T1 (seconds since 2000) each stream must also run without a
// break from T0 to T1: the span whose every sample the datalogger gave up.
//
// Usage: check_mirva2_archive DATA_DIR INDEX_DIR FILE_SIZE TRUTH_FILE [--cover=T0,T1]
//            [--messages=LISTING] [--timing=LISTING] [--config=DOWNLOAD] [DOWNLOAD...]
// Prints one line per stream; exit 0 when everything holds.
#include <libmseed.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/byteorder.h"
#include "tests/mirva2/archive/archcheck.h"

namespace {

// The streams of the simulator's built-in token image of data port 1.
struct TStreamSource {
    const char* name;
    int channel, rate;
};
constexpr TStreamSource kStreams[] = {
    {"00.HHZ", 1, 100}, {"00.HHN", 2, 100}, {"00.HHE", 3, 100}, {"10.FHZ", 1, 1000}};

const TStreamSource* source_of(const std::string& stream) {
    for (const TStreamSource& s : kStreams)
        if (stream == s.name) return &s;
    return nullptr;
}

// The truth file: per channel and rate, each second's samples by its time.
using TTruth = std::map<std::pair<int, int>, std::map<int64_t, std::vector<int32_t>>>;

int64_t microseconds(double seconds) {
    return std::llround(seconds * 1e6);
}

bool read_truth(const std::string& path, TTruth& truth) {
    std::ifstream f(path);
    if (!f) return false;
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        double time;
        int channel, rate;
        uint32_t record;
        if (!(in >> time >> channel >> rate >> record)) continue;
        std::vector<int32_t> samples;
        int32_t v;
        while (in >> v)
            samples.push_back(v);
        truth[{channel, rate}][microseconds(time)] = std::move(samples);
    }
    return true;
}

// The generated samples of a channel from the sample at `start` on; fewer
// than `count` when the truth has a hole or ends.
std::vector<int32_t> truth_at(const TTruth& truth, const TStreamSource& s, double start,
                              size_t count) {
    std::vector<int32_t> v;
    auto it = truth.find({s.channel, s.rate});
    if (it == truth.end()) return v;
    double second = std::floor(start + 1e-7);
    size_t skip = size_t(std::llround((start - second) * s.rate));
    while (v.size() < count) {
        auto sec = it->second.find(microseconds(second));
        if (sec == it->second.end()) break;
        const auto& samples = sec->second;
        for (size_t j = skip; j < samples.size() && v.size() < count; ++j)
            v.push_back(samples[j]);
        skip = 0;
        second += 1;
    }
    return v;
}

struct TDecodedRecord {
    std::string stream; // "LL.CCC"
    double start = 0;   // seconds since 2000
    std::vector<int32_t> samples;
};

std::string g_log;
void capture(char* message) {
    g_log += message;
}

// A download decoded record by record; false with the reason when a record
// does not unpack, is not 4096 bytes, libmseed says anything, or bytes are left.
bool decode_download(const std::string& path, std::vector<TDecodedRecord>& out, std::string& why) {
    std::ifstream f(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.empty() || bytes.size() % 4096 != 0) {
        why = "size " + std::to_string(bytes.size()) + " is not whole 4096-byte records";
        return false;
    }
    ms_loginit(capture, nullptr, capture, nullptr);
    for (size_t at = 0; at < bytes.size(); at += 4096) {
        g_log.clear();
        std::vector<char> copy(bytes.begin() + long(at), bytes.begin() + long(at + 4096));
        MSRecord* msr = nullptr;
        const int rc = msr_unpack(copy.data(), 4096, &msr, 1, 0);
        const bool ok = rc == MS_NOERROR && msr && msr->reclen == 4096 && g_log.empty();
        if (ok) {
            TDecodedRecord r;
            r.stream = std::string(msr->location) + "." + msr->channel;
            r.start = double(msr->starttime) / HPTMODULUS - 946684800.0;
            if (msr->sampletype == 'i' && msr->datasamples)
                r.samples.assign(static_cast<int32_t*>(msr->datasamples),
                                 static_cast<int32_t*>(msr->datasamples) + msr->numsamples);
            out.push_back(std::move(r));
        } else {
            why =
                "record " + std::to_string(at / 4096) + ": rc " + std::to_string(rc) + " " + g_log;
        }
        if (msr) msr_free(&msr);
        if (!ok) return false;
    }
    return true;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The lines of an XML log listing, each <msg> element's text unescaped.
std::vector<std::string> listing_lines(const std::string& xml) {
    std::vector<std::string> lines;
    size_t at = 0;
    while ((at = xml.find("<msg>", at)) != std::string::npos) {
        const size_t end = xml.find("</msg>", at);
        if (end == std::string::npos) break;
        const std::string raw = xml.substr(at + 5, end - at - 5);
        std::string line;
        for (size_t i = 0; i < raw.size(); ++i) {
            static const std::pair<const char*, char> kEntities[] = {
                {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
            bool entity = false;
            for (const auto& [name, ch] : kEntities)
                if (raw.compare(i, std::strlen(name), name) == 0) {
                    line += ch;
                    i += std::strlen(name) - 1;
                    entity = true;
                    break;
                }
            if (!entity) line += raw[i];
        }
        lines.push_back(line);
        at = end + 6;
    }
    return lines;
}

// The text lines of an archived message record: its text runs from the data
// offset for the number of samples, lines end at CR, LF is not part of them.
std::vector<std::string> message_lines(const std::vector<uint8_t>& rec) {
    std::vector<std::string> lines;
    const uint32_t start = be16(&rec[44]);
    const uint32_t end = std::min<uint32_t>(start + be16(&rec[30]), uint32_t(rec.size()));
    std::string line;
    for (uint32_t i = start; i < end; ++i) {
        if (rec[i] == '\r') {
            lines.push_back(line.substr(0, 200));
            line.clear();
        } else if (rec[i] != '\n') {
            line += char(rec[i]);
        }
    }
    return lines;
}

// The exception types of the timing blockettes of an archived timing record,
// its chain followed from offset 56.
std::vector<std::string> timing_types(const std::vector<uint8_t>& rec) {
    std::vector<std::string> types;
    for (uint32_t at = 56, guard = 0; at + 200 <= rec.size() && guard < 32; ++guard) {
        if (be16(&rec[at]) != 500) break;
        std::string type(reinterpret_cast<const char*>(&rec[at + 24]), 16);
        while (!type.empty() && type.back() == ' ')
            type.pop_back();
        types.push_back(type);
        const uint32_t next = be16(&rec[at + 2]);
        if (next <= at) break;
        at = next;
    }
    return types;
}

// A log listing against the archived records: one line per item of the
// records (a message line, a timing blockette), in order, each line ending
// with its item (`at_end`) or holding it.
void check_listing(const std::vector<TStoredRecord>& records, const std::string& listing,
                   std::vector<std::string> (*items)(const std::vector<uint8_t>&), bool at_end,
                   const char* what, const std::function<void(const std::string&)>& fault) {
    std::vector<std::string> expected;
    for (const TStoredRecord& r : records)
        for (const std::string& item : items(r.bytes))
            expected.push_back(item);
    const std::vector<std::string> listed = listing_lines(read_file(listing));
    bool same = !expected.empty() && listed.size() == expected.size();
    for (size_t i = 0; same && i < listed.size(); ++i) {
        const std::string& l = listed[i];
        const std::string& e = expected[i];
        same = at_end ? l.size() >= e.size() && l.compare(l.size() - e.size(), e.size(), e) == 0
                      : l.find(e) != std::string::npos;
    }
    if (!same)
        fault(std::string("the ") + what + " listing (" + std::to_string(listed.size()) +
              " lines) is not what the archived records hold (" + std::to_string(expected.size()) +
              ")");
    std::printf("%s listing: %zu lines, those of the archived records\n", what, listed.size());
}

const std::vector<TStoredRecord>* stream_records(const TArchiveCheck& c, const char* name) {
    auto it = c.records.find(name);
    return it == c.records.end() || it->second.empty() ? nullptr : &it->second;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::cerr << "usage: check_mirva2_archive DATA_DIR INDEX_DIR FILE_SIZE TRUTH_FILE "
                     "[DOWNLOAD...]\n";
        return 2;
    }
    const std::string data_dir = argv[1], index_dir = argv[2];
    std::string messages_listing, timing_listing, config_download;
    double cover_from = 0, cover_to = 0;
    std::vector<std::string> downloads;
    for (int a = 5; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg.rfind("--cover=", 0) == 0) {
            if (std::sscanf(arg.c_str() + 8, "%lf,%lf", &cover_from, &cover_to) != 2) {
                std::cerr << "bad " << arg << "\n";
                return 2;
            }
        } else if (arg.rfind("--messages=", 0) == 0)
            messages_listing = arg.substr(11);
        else if (arg.rfind("--timing=", 0) == 0)
            timing_listing = arg.substr(9);
        else if (arg.rfind("--config=", 0) == 0)
            config_download = arg.substr(9);
        else
            downloads.push_back(arg);
    }
    const uint32_t file_size = uint32_t(std::stoul(argv[3]));
    TTruth truth;
    if (!read_truth(argv[4], truth)) {
        std::cerr << "cannot read the truth file " << argv[4] << "\n";
        return 2;
    }
    int faults = 0;
    auto fault = [&](const std::string& text) {
        std::cout << "FAULT: " << text << "\n";
        ++faults;
    };

    const TArchiveCheck c = check_archive(data_dir + "/", index_dir + "/", file_size);
    for (const std::string& v : c.violations)
        fault(v);
    std::map<std::string, size_t> archived; // records per stream
    for (const TStreamSource& s : kStreams) {
        auto it = c.records.find(s.name);
        if (it == c.records.end() || it->second.empty()) {
            fault(std::string("no archived record of ") + s.name);
            continue;
        }
        const auto& recs = it->second;
        size_t samples = 0;
        double next = 0;
        for (const TStoredRecord& r : recs) {
            const std::string where = std::string(s.name) + " file " + std::to_string(r.file) +
                                      " record " + std::to_string(r.index);
            if (r.samples.empty()) fault(where + " has no samples");
            if (r.samples != truth_at(truth, s, r.start, r.samples.size()))
                fault(where + " differs from the simulator's samples");
            if (next != 0 && std::fabs(r.start - next) > 0.5 / s.rate)
                fault(where + " does not follow the record before it (starts " +
                      std::to_string(r.start - next) + " s after its end, at " +
                      std::to_string(r.start) + ")");
            next = r.start + double(r.samples.size()) / s.rate;
            samples += r.samples.size();
        }
        archived[s.name] = recs.size();
        if (cover_to > cover_from) {
            const double half = 0.5 / s.rate;
            if (recs.front().start > cover_from + half)
                fault(std::string(s.name) + " starts at " + std::to_string(recs.front().start) +
                      ", after the first sample given up at " + std::to_string(cover_from));
            if (next < cover_to - half)
                fault(std::string(s.name) + " ends at " + std::to_string(next) +
                      ", before the last sample given up at " + std::to_string(cover_to));
        }
        std::printf("archive %s: %zu records, %zu samples equal to the simulator's\n", s.name,
                    recs.size(), samples);
    }

    // The station's own streams: each archived, and its records as the web
    // server serves them.
    const auto* log = stream_records(c, "__.LOG");
    const auto* timing = stream_records(c, "__.ACE");
    const auto* config = stream_records(c, "__.OCF");
    for (const auto& [name, recs] :
         {std::pair{"__.LOG", log}, std::pair{"__.ACE", timing}, std::pair{"__.OCF", config}}) {
        if (!recs)
            fault(std::string("no archived record of ") + name);
        else
            std::printf("archive %s: %zu records\n", name, recs->size());
    }
    if (log && !messages_listing.empty())
        check_listing(*log, messages_listing, message_lines, true, "message log", fault);
    if (timing && !timing_listing.empty())
        check_listing(*timing, timing_listing, timing_types, false, "timing log", fault);
    if (config && !config_download.empty()) {
        const std::string bytes = read_file(config_download);
        size_t matched = 0;
        for (size_t at = 0; at + 4096 <= bytes.size(); at += 4096)
            for (const TStoredRecord& r : *config)
                if (std::memcmp(bytes.data() + at, r.bytes.data(), 4096) == 0) {
                    ++matched;
                    break;
                }
        if (bytes.empty() || bytes.size() % 4096 != 0 || matched != bytes.size() / 4096)
            fault("the configuration request sent " + std::to_string(bytes.size()) +
                  " bytes, of which " + std::to_string(matched) + " archived records");
        std::printf("configuration request: %zu records as archived\n", matched);
    }

    for (const std::string& download : downloads) {
        const char* path = download.c_str();
        std::vector<TDecodedRecord> records;
        std::string why;
        if (!decode_download(path, records, why)) {
            fault(std::string(path) + ": " + why);
            continue;
        }
        std::map<std::string, size_t> per_stream;
        for (const TDecodedRecord& r : records) {
            const TStreamSource* s = source_of(r.stream);
            if (!s) {
                fault(std::string(path) + " holds stream " + r.stream);
                continue;
            }
            ++per_stream[r.stream];
            if (r.samples.empty() || r.samples != truth_at(truth, *s, r.start, r.samples.size()))
                fault(std::string(path) + " " + r.stream + " record at " + std::to_string(r.start) +
                      " differs from the simulator's samples");
        }
        if (per_stream != archived)
            fault(std::string(path) + " does not hold every archived record");
        std::printf("download %s: %zu records of %zu streams, libmseed silent, samples equal\n",
                    path, records.size(), per_stream.size());
    }
    if (faults) std::printf("%d faults\n", faults);
    return faults ? 1 : 0;
}
