// The continuity files themselves: a write that fails leaves the file that
// was there whole and usable and no temporary file behind, and files whose
// lengths or counts do not hold are reported and what they cannot back is
// not restored.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "lib610/libcont.h"
#include "lib610/libsupport.h"
#include "tests/lib610/data/station_rig.h"

using namespace lib610;
using namespace lib610_test;

namespace {

std::string fresh_dir(const std::string& name) {
    const std::string d = ::testing::TempDir() + name + "-" + std::to_string(::getpid());
    ::mkdir(d.c_str(), 0700);
    for (const char* f : {"/STAt", "/STAq", "/STAt.new", "/STAq.new"})
        std::remove((d + f).c_str());
    ::rmdir((d + "/STAq.new").c_str());
    return d;
}

std::vector<uint8_t> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
void write_all(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

uint16_t u16(const std::vector<uint8_t>& f, size_t at) {
    uint16_t v;
    std::memcpy(&v, f.data() + at, 2);
    return v;
}
uint32_t u32(const std::vector<uint8_t>& f, size_t at) {
    uint32_t v;
    std::memcpy(&v, f.data() + at, 4);
    return v;
}
void set16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
    std::memcpy(f.data() + at, &v, 2);
}

// Offsets of the records of a file from `first` on, as their lengths chain them.
std::vector<size_t> record_offsets(const std::vector<uint8_t>& f, size_t first) {
    std::vector<size_t> v;
    for (size_t at = first; at + 8 <= f.size() && u16(f, at + 6) >= 8; at += u16(f, at + 6))
        v.push_back(at);
    return v;
}

// A record of its own, sealed, naming a queue that does not exist.
std::vector<uint8_t> filler(uint16_t length) {
    std::vector<uint8_t> r(length, 0);
    set16(r, 4, 99);
    set16(r, 6, length);
    std::memcpy(r.data() + 8, "ZZZZZ", 5);
    seal_record(r);
    return r;
}

const char* op_name(TFileOp op) {
    static const char* kOps[] = {"open", "close", "remove", "seek",
                                 "read", "write", "sync",   "rename"};
    return kOps[int(op)];
}

// The station's file access, passed on to the system, with one operation on
// one file made to fail; every operation on a continuity file is noted.
struct FileAccess {
    std::mutex m;
    bool armed = false;
    TFileOp fail_op = TFileOp::open;
    std::string fail_name;
    std::map<int64_t, std::string> names; // open handles
    std::vector<std::string> trail;

    void call(TFileAccessCall& c) {
        std::lock_guard<std::mutex> g(m);
        const std::string name =
            c.op == TFileOp::open || c.op == TFileOp::remove || c.op == TFileOp::rename
                ? c.name
                : names[c.value2];
        const bool fail = armed && c.op == fail_op && name == fail_name;
        const std::string base = name.substr(name.rfind('/') + 1);
        trail.push_back(std::string(fail ? "failed " : "") + op_name(c.op) + " " + base);
        switch (c.op) {
        case TFileOp::open: {
            int flags = c.value == 2 ? kFileCreate : 0;
            if (c.value2 & 0x80000000LL) flags |= kFileRead;
            if (c.value2 & 0x40000000LL) flags |= kFileWrite;
            c.result = fail ? -1 : file_open({}, c.name, flags);
            if (c.result >= 0) names[c.result] = c.name;
            break;
        }
        case TFileOp::close:
            file_close({}, c.value2);
            names.erase(c.value2);
            break;
        case TFileOp::remove:
            file_delete({}, c.name);
            break;
        case TFileOp::seek:
            c.result = file_seek({}, c.value2, c.value) ? 1 : 0;
            break;
        case TFileOp::read:
            c.result = file_read_some({}, c.value2, c.buffer, c.value);
            break;
        case TFileOp::write: {
            // A failing write stops half-way, as on a full disk.
            const int64_t n = fail ? c.value / 2 : c.value;
            c.result = file_write({}, c.value2, c.buffer, n) ? 0 : n;
            break;
        }
        case TFileOp::sync:
            c.result = fail || file_sync({}, c.value2) ? 1 : 0;
            break;
        case TFileOp::rename:
            c.result = fail || file_rename({}, c.name, c.new_name) ? 1 : 0;
            break;
        }
    }
    bool noted(const std::string& line) {
        std::lock_guard<std::mutex> g(m);
        return std::find(trail.begin(), trail.end(), line) != trail.end();
    }
    // `later` comes after `first` in the trail.
    bool in_order(const std::string& first, const std::string& later) {
        std::lock_guard<std::mutex> g(m);
        const auto a = std::find(trail.begin(), trail.end(), first);
        return a != trail.end() && std::find(a, trail.end(), later) != trail.end();
    }
};

int count_messages(Station& st, int code, const std::string& suffix) {
    std::lock_guard<std::mutex> g(st.m);
    int n = 0;
    for (auto& c : st.messages)
        n += c.first == code && c.second == suffix;
    return n;
}

void clear_messages(Station& st) {
    std::lock_guard<std::mutex> g(st.m);
    st.messages.clear();
}

// Runs the station to its data, `seconds` on, and stops it (the queue file written).
void run_and_stop(Station& st, double seconds) {
    ASSERT_TRUE(st.run_to_running());
    st.run_until([] { return false; }, seconds);
    request_state(st.ctx, 0, 27);
    ASSERT_TRUE(st.run_until([&] { return st.state() == 0; }, 30));
}

} // namespace

// A queue file that cannot be written: whichever step fails, the file
// written before stays as it was, nothing is left beside it, the failure is
// said once, and the next station continues from the file that stayed.
TEST(ContinuityFiles, AFailedWriteLeavesThePreviousFileWholeAndUsable) {
    struct Case {
        const char* what;
        TFileOp op;
        bool directory; // the temporary file's name is taken by a directory
    };
    const Case cases[] = {
        {"the temporary name is a directory", TFileOp::open, true},
        {"the temporary file cannot be made", TFileOp::open, false},
        {"the write stops half-way", TFileOp::write, false},
        {"the sync fails", TFileOp::sync, false},
        {"the rename fails", TFileOp::rename, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = fresh_dir("contfiles-write");
        const std::string queue = dir + "/STAq", temp = queue + ".new";
        auto access = std::make_shared<FileAccess>();
        access->fail_op = c.op;
        access->fail_name = temp;
        v610sim::SimConfig cfg;
        Station st(cfg, 20, [&](TCreateParameters& p) {
            p.continuity_name = dir + "/STA";
            p.file_access_callback = [access](TFileAccessCall& call) { access->call(call); };
        });
        run_and_stop(st, 5);
        st.restart();
        const std::vector<uint8_t> before = read_all(queue);
        ASSERT_GE(before.size(), 48u);
        ASSERT_EQ(u16(before, 4), kContStation);

        // The second run restores it, then every write of the queue file fails.
        if (c.directory)
            ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
        else
            access->armed = true;
        clear_messages(st);
        run_and_stop(st, 5);
        st.restart(); // the station's end tries the write once more
        EXPECT_TRUE(st.has_message(114));
        EXPECT_EQ(count_messages(st, 408, "cannot write " + queue), 1);
        EXPECT_TRUE(read_all(queue) == before);
        struct stat s;
        if (c.directory) {
            ASSERT_EQ(::stat(temp.c_str(), &s), 0);
            EXPECT_TRUE(S_ISDIR(s.st_mode));
            EXPECT_EQ(::rmdir(temp.c_str()), 0) << "the directory holds something";
        } else {
            EXPECT_NE(::stat(temp.c_str(), &s), 0) << "a temporary file was left";
            const std::string failed = std::string("failed ") + op_name(c.op) + " STAq.new";
            EXPECT_TRUE(access->noted(failed));
            // A temporary file that was made is removed after the failure.
            if (c.op != TFileOp::open) {
                EXPECT_TRUE(access->in_order(failed, "remove STAq.new"));
            }
            access->armed = false;
        }

        // The file that stayed is used again: its sequence is the one found.
        clear_messages(st);
        ASSERT_TRUE(st.run_to_running());
        st.step(20);
        EXPECT_TRUE(st.has_message(114, std::to_string(u32(before, 36)) + " "));
        EXPECT_FALSE(st.has_message(410));
        EXPECT_FALSE(st.has_message(413));
        EXPECT_FALSE(st.has_message(408));
    }
}

// Files whose record lengths or counts do not hold, as a later start finds
// them: what is said, and whether the station record is used.
TEST(ContinuityFiles, LengthsAndCountsThatDoNotHold) {
    const std::string dir = fresh_dir("contfiles-lengths");
    const std::string queue = dir + "/STAq", thread = dir + "/STAt";
    v610sim::SimConfig cfg;
    Station st(cfg, 20, [&](TCreateParameters& p) { p.continuity_name = dir + "/STA"; });
    run_and_stop(st, 5);
    st.restart();
    const std::vector<uint8_t> good_queue = read_all(queue), good_thread = read_all(thread);
    const std::vector<size_t> q = record_offsets(good_queue, 0);
    const std::vector<size_t> t = record_offsets(good_thread, kThreadHeaderSize);
    ASSERT_GE(q.size(), 3u);
    ASSERT_EQ(q.back() + u16(good_queue, q.back() + 6), good_queue.size());
    ASSERT_GE(t.size(), 1u);

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>& queue, std::vector<uint8_t>& thread)> change;
        int message; // 0: none of 408, 410, 413
        std::string text;
        bool continues; // the station record is used
    };
    const Case cases[] = {
        {"as written", [](auto&, auto&) {}, 0, "", true},
        {"the station record's length below the head", [](auto& f, auto&) { set16(f, 6, 7); }, 410,
         "V610", false},
        {"the station record's length 0", [](auto& f, auto&) { set16(f, 6, 0); }, 410, "V610",
         false},
        {"the file ends inside the station record", [](auto& f, auto&) { f.resize(40); }, 410,
         "V610", false},
        {"the station record's length past the file's end",
         [](auto& f, auto&) { set16(f, 6, uint16_t(std::min<size_t>(f.size() + 1, 0xFFFF))); }, 410,
         "V610", false},
        {"a later record's length below the head: what comes before is used",
         [&](auto& f, auto&) { set16(f, q[2] + 6, 4); }, 410, "V610", true},
        {"the last record's length past the file's end: what comes before is used",
         [&](auto& f, auto&) { f.resize(f.size() - 1); }, 410, "V610", true},
        {"a few bytes after the last record: what comes before is used",
         [](auto& f, auto&) { f.insert(f.end(), 5, 0); }, 410, "V610", true},
        {"10,000 records and a damaged one: the damage is never read",
         [&](auto& f, auto&) {
             const std::vector<uint8_t> r = filler(16);
             for (size_t n = q.size(); n < 10000; ++n)
                 f.insert(f.end(), r.begin(), r.end());
             std::vector<uint8_t> bad = filler(16);
             bad[12] ^= 1; // its CRC fails
             f.insert(f.end(), bad.begin(), bad.end());
         },
         0, "", true},
        {"a file over 16 MiB is not used",
         [](auto& f, auto&) {
             const std::vector<uint8_t> r = filler(4096);
             while (f.size() <= (16u << 20) + 65536)
                 f.insert(f.end(), r.begin(), r.end());
         },
         408, "STAq larger than 16 MiB, not used", false},
        {"a thread file over 16 MiB is not used, the queue file is",
         [](auto&, auto& th) {
             const std::vector<uint8_t> r = filler(4096);
             while (th.size() <= (16u << 20))
                 th.insert(th.end(), r.begin(), r.end());
         },
         408, "STAt larger than 16 MiB, not used", true},
        {"a thread queue record's length below the head",
         [&](auto&, auto& th) { set16(th, t[0] + 6, 7); }, 410, "Thread", true},
        {"a thread queue record's length past the file's end",
         [&](auto&, auto& th) { th.resize(th.size() - 3); }, 410, "Thread", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> qf = good_queue, tf = good_thread;
        c.change(qf, tf);
        write_all(queue, qf);
        write_all(thread, tf);
        clear_messages(st);
        ASSERT_TRUE(st.run_to_running());
        st.step(20);
        for (int code : {408, 410, 413}) {
            if (code == c.message) {
                EXPECT_TRUE(st.has_message(code, c.text)) << code;
            } else {
                EXPECT_FALSE(st.has_message(code)) << code;
            }
        }
        EXPECT_EQ(st.has_message(114, std::to_string(u32(good_queue, 36)) + " "), c.continues);
        request_state(st.ctx, 0, 27);
        ASSERT_TRUE(st.run_until([&] { return st.state() == 0; }, 30));
        st.restart();
    }
}
