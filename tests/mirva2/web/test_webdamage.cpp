// The web server on an archive damaged from outside the writer: files
// replaced by links or directories, data files shorter than their index,
// index files of zeros, and created download names no client could ask for
// again. Nothing outside the archive is served, a download announces exactly
// what it sends, and the damage is reported.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/mirva2/web/webkit.h"

using namespace mirva2;

namespace {

const std::string kSneaky = "<H2>404 Not Found</H2><BR>Sneaky Pathlists not Allowed<BR><HR>";

std::string missing(const std::string& path) {
    return "<H2>404 Not Found</H2><BR>\"" + path + "\" not found or privileged<BR><HR>";
}

struct Station {
    TWebStationFixture f;
    TTestArchive written;
    Station() { write_test_archive(f.archive, written); }
    void serve() {
        f.start_web();
        f.build_map();
    }
    TCurlResult get(const std::string& path, std::vector<std::string> extra = {}) {
        extra.push_back("--path-as-is");
        extra.push_back(f.url(path));
        return run_curl(extra);
    }
    std::string data(const std::string& name) const { return f.archive.data_dir() + name; }
    std::string index(const std::string& name) const { return f.archive.index_dir() + name; }
    std::string outside() const { return f.archive.tmp.path + "outside"; }
    // A file outside the archive's directories, the size of `like`, all "S".
    void make_outside_file(const std::string& like) const {
        const auto size = std::filesystem::file_size(like);
        std::ofstream(outside(), std::ios::binary) << std::string(size, 'S');
    }
    // The records of a stream as a download sends them, renumbered from 000001.
    std::string renumbered(const std::string& stream, size_t skip_from, size_t skip_to) const {
        std::string out;
        int seq = 0;
        const auto records = written.of(stream);
        for (size_t k = 0; k < records.size(); ++k) {
            if (k >= skip_from && k < skip_to) continue;
            std::string b(records[k].bytes.begin(), records[k].bytes.end());
            char t[16];
            std::snprintf(t, sizeof t, "%06d", ++seq);
            b.replace(0, 6, t, 6);
            out += b;
        }
        return out;
    }
};

// The announced length (the header may carry a blank that evens its length).
std::string announced(const TCurlResult& r) {
    std::string v = r.header("Content-Length");
    while (!v.empty() && v.back() == ' ')
        v.pop_back();
    return v;
}

// Peak resident memory of the process so far, in bytes.
uint64_t peak_memory() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return uint64_t(u.ru_maxrss) * 1024;
}

void cut(const std::string& path, off_t size) {
    ASSERT_EQ(::truncate(path.c_str(), size), 0) << path;
}

} // namespace

// A data or index file that is a link (to a file outside the archive or
// inside it) or not a file at all is taken as not there: the file by name is
// not found, and a download leaves it out.
TEST(DamagedArchive, LinksAndDirectoriesAreNotArchiveFiles) {
    struct Case {
        const char* what;
        std::function<void(Station&)> damage;
    } cases[] = {
        {"a data file linked to a file outside",
         [](Station& s) {
             s.make_outside_file(s.data("DT0001__.BHZ"));
             std::filesystem::remove(s.data("DT0001__.BHZ"));
             std::filesystem::create_symlink(s.outside(), s.data("DT0001__.BHZ"));
         }},
        {"a data file linked to another data file of the archive",
         [](Station& s) {
             std::filesystem::remove(s.data("DT0001__.BHZ"));
             std::filesystem::create_symlink(s.data("DT0002__.BHZ"), s.data("DT0001__.BHZ"));
         }},
        {"an index file linked to a copy outside",
         [](Station& s) {
             std::filesystem::copy_file(s.index("DI0001__.BHZ"), s.outside());
             std::filesystem::remove(s.index("DI0001__.BHZ"));
             std::filesystem::create_symlink(s.outside(), s.index("DI0001__.BHZ"));
         }},
        {"a directory in place of a data file",
         [](Station& s) {
             std::filesystem::remove(s.data("DT0001__.BHZ"));
             std::filesystem::create_directory(s.data("DT0001__.BHZ"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Station s;
        c.damage(s);
        s.serve();
        const TCurlResult file = s.get("/DT0001__.BHZ");
        EXPECT_EQ(file.exit_code, 0) << file.error;
        EXPECT_EQ(file.header("Content-type"), "text/html");
        EXPECT_EQ(file.body, missing("DT0001__.BHZ") + "\r\n");
        // The download of the stream: the other files' records, as many as announced.
        const TCurlResult made = s.get("/retrieve.htm?REQ=DOWN&SEED=BHZ&FILE=d.mseed");
        EXPECT_EQ(made.header("Location"), "/d.mseed");
        const TCurlResult d = s.get("/d.mseed");
        EXPECT_EQ(d.exit_code, 0) << d.error;
        EXPECT_EQ(announced(d), std::to_string(d.body.size()));
        EXPECT_TRUE(d.body == s.renumbered("__.BHZ", 0, 4)) << d.body.size();
    }
}

// A data file shorter than its index says (cut, gone, or an index of zeros
// longer than the file): the download announces what it sends, sends the
// whole records the file holds, ends normally, and the file is reported.
TEST(DamagedArchive, ADownloadAnnouncesWhatItSendsFromAFileShorterThanItsIndex) {
    struct Case {
        const char* what;
        std::function<void(Station&)> damage;
        size_t skip_from, skip_to; // records of __.BHZ (in time order) not sent
        std::string report;
    } cases[] = {
        {"a data file cut to two records",
         [](Station& s) { cut(s.data("DT0001__.BHZ"), 2 * 4096); }, 2, 4,
         "Warning: DT0001__.BHZ holds 2 of the 4 records its index names"},
        {"a data file cut inside its third record",
         [](Station& s) { cut(s.data("DT0002__.BHZ"), 2 * 4096 + 100); }, 6, 8,
         "Warning: DT0002__.BHZ holds 2 of the 4 records its index names"},
        {"a data file that is gone",
         [](Station& s) { std::filesystem::remove(s.data("DT0001__.BHZ")); }, 0, 4,
         "Warning: DT0001__.BHZ holds 0 of the 4 records its index names"},
        {"an index of zeros longer than its data file",
         [](Station& s) {
             // The data file keeps its 4 records; the index names 64 records
             // of time 0, which sort first.
             cut(s.data("DT0001__.BHZ"), 4 * 4096);
             std::ofstream(s.index("DI0001__.BHZ"), std::ios::binary | std::ios::trunc)
                 << std::string(64 * 8, '\0');
         },
         0, 0, "Warning: DT0001__.BHZ holds 4 of the 64 records its index names"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Station s;
        c.damage(s);
        s.serve();
        const TCurlResult made = s.get("/retrieve.htm?REQ=DOWN&SEED=BHZ&FILE=d.mseed");
        EXPECT_EQ(made.header("Location"), "/d.mseed");
        const TCurlResult d = s.get("/d.mseed");
        EXPECT_EQ(d.exit_code, 0) << d.error;
        EXPECT_EQ(announced(d), std::to_string(d.body.size()));
        if (c.skip_to > c.skip_from)
            EXPECT_TRUE(d.body == s.renumbered("__.BHZ", c.skip_from, c.skip_to));
        else // what the zero entries name is the file's own records, in its order
            EXPECT_EQ(d.body.size(), s.written.of("__.BHZ").size() * 4096);
        EXPECT_TRUE(s.f.trail.wait_for(800, c.report, 1)) << s.f.trail.text();
        // A HEAD of the name announces the same length.
        const TCurlResult head = s.get("/d.mseed", {"-I"});
        EXPECT_EQ(announced(head), announced(d));
    }
}

// A created name the client could never ask for again (one the file by name
// refuses, or no name at all) is refused when the download is asked for,
// with the answer its GET gets; its GET then finds no download either.
TEST(DamagedArchive, ACreatedNameNoClientCanAskForIsRefusedAtOnce) {
    Station s;
    s.serve();
    const struct Case {
        std::string file; // FILE= as sent, and the path its GET asks for
        std::string page; // the answer to both ("" : the download is made)
    } cases[] = {
        {"..", kSneaky},          {"%2e%2e", kSneaky}, {"a..b", kSneaky},
        {"..%2F..%2Fx", kSneaky}, {".", missing(".")}, {"a.b", ""},
    };
    for (const char* req : {"DOWN", "DATA"})
        for (const Case& c : cases) {
            // A sound name of each kind is a name of its own.
            const std::string file = c.page.empty() ? req + c.file : c.file;
            SCOPED_TRACE(std::string(req) + " " + file);
            const TCurlResult made =
                s.get(std::string("/retrieve.htm?REQ=") + req + "&SEED=BHZ&FILE=" + file);
            EXPECT_EQ(made.exit_code, 0) << made.error;
            if (c.page.empty()) {
                EXPECT_EQ(made.header("Location"), "/" + file);
                continue;
            }
            EXPECT_EQ(made.status_line(), "HTTP/1.0 200 OK");
            EXPECT_EQ(made.header("Location"), "");
            EXPECT_EQ(made.body, c.page + "\r\n");
            const TCurlResult again = s.get("/" + c.file);
            EXPECT_EQ(again.header("Content-type"), "text/html");
            EXPECT_EQ(again.body, c.page + "\r\n");
        }
}

// A data index grown (sparse) to 256 MB: the data map's rebuild and a
// download read it in blocks, no further than its data file can justify,
// and the download sends the stream's records as announced.
TEST(DamagedArchive, AnIndexOfAnyLengthIsReadInBlocks) {
    Station s;
    std::filesystem::resize_file(s.index("DI0001__.BHZ"), uintmax_t(256) << 20);
    const uint64_t before = peak_memory();
    s.serve();
    const TCurlResult made = s.get("/retrieve.htm?REQ=DOWN&SEED=BHZ&FILE=d.mseed");
    EXPECT_EQ(made.header("Location"), "/d.mseed");
    const TCurlResult d = s.get("/d.mseed");
    EXPECT_LT(peak_memory() - before, uint64_t(32) << 20);
    EXPECT_EQ(d.exit_code, 0) << d.error;
    EXPECT_EQ(announced(d), std::to_string(d.body.size()));
    EXPECT_TRUE(d.body == s.renumbered("__.BHZ", 0, 0)) << d.body.size();
}
