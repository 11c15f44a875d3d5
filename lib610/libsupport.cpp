/*
 * Converts between the library's 16-bit date record and the program's shared time routines,
 * formats and compares short texts, resolves host names, and carries out file access. Each file
 * function packs its arguments into one TFileAccessCall, passes it through call_or_system, and
 * turns the result field into its own return value. That helper gives the record to the callback
 * when one is set and otherwise makes the system call, so both routes share the same field
 * meanings.
 */
#include "lib610/libsupport.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "common/addrtext.h"
#include "common/timebase.h"

namespace lib610 {

int64_t date_to_seconds(const TDateRecord& d) {
    TDateRec r{d.year, d.month, d.day, d.hour, d.minute, d.second, d.day_of_year};
    return ::date_to_seconds(r);
}

void split_day_of_year(int year, int doy, uint16_t& month, uint16_t& day) {
    int m, dd;
    ::split_day_of_year(year, doy, m, dd);
    month = uint16_t(m);
    day = uint16_t(dd);
}

TDateRecord seconds_to_date(int64_t seconds) {
    TDateRec r = ::seconds_to_date(seconds);
    return TDateRecord{uint16_t(r.year),       uint16_t(r.month),  uint16_t(r.day),
                       uint16_t(r.hour),       uint16_t(r.minute), uint16_t(r.second),
                       uint16_t(r.day_of_year)};
}

std::string zero_pad(const std::string& text, size_t width) {
    return pad_left(width, '0', text);
}

std::string seconds_to_text(int64_t seconds) {
    // The trailing blanks bring this to 19 characters, the width of "YYYY-MM-DD HH:MM:SS", so
    // columns stay aligned.
    if (seconds < 0) return "Invalid Time       ";
    return seconds_to_iso(seconds);
}

bool same_text(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // The casts matter: std::tolower is undefined for negative values, which a plain char above
    // 127 can be.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string minute_second_text(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    char b[16];
    // Hours are dropped: 3725 s gives 62 % 60 = 2 minutes and 5 seconds, so "[02:05] ".
    std::snprintf(b, sizeof b, "[%02d:%02d] ", int(seconds / 60 % 60), int(seconds % 60));
    return b;
}

uint32_t resolve_host(const std::string& text, bool& looked_up) {
    uint32_t a = lookup_host(text, looked_up);
    // The failure mark is tested before the byte order changes, so callers can compare the result
    // with kNoAddress.
    return a == kNoAddress ? kNoAddress : ip_host_order(a);
}

namespace {

// A callback replaces the system entirely and must set `result` itself; otherwise the value preset
// by the caller stands.
void call_or_system(const TFileAccessCallback& cb, TFileAccessCall& c) {
    if (cb) {
        cb(c);
        return;
    }
    switch (c.op) {
    case TFileOp::open: {
        int flags = O_CLOEXEC;
        bool rd = c.value2 & 0x80000000LL, wr = c.value2 & 0x40000000LL;
        // With neither access bit set, the file is opened for reading.
        flags |= (rd && wr) ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
        // Creating empties an existing file of that name; without these flags a missing file makes
        // the open fail with -1.
        if (c.value == 2) flags |= O_CREAT | O_TRUNC;
        c.result = ::open(c.name.c_str(), flags, 0644);
        break;
    }
    case TFileOp::close:
        c.result = ::close(int(c.value2));
        break;
    case TFileOp::remove:
        c.result = ::unlink(c.name.c_str());
        break;
    case TFileOp::seek:
        c.result = ::lseek(int(c.value2), c.value, SEEK_SET) == c.value ? 0 : 1;
        break;
    case TFileOp::sync:
        c.result = ::fsync(int(c.value2)) == 0 ? 0 : 1;
        break;
    case TFileOp::rename:
        c.result = ::rename(c.name.c_str(), c.new_name.c_str()) == 0 ? 0 : 1;
        break;
    case TFileOp::read:
    case TFileOp::write: {
        int64_t done = 0;
        // One call may move fewer bytes than asked, so the rest is requested again: of 100 bytes,
        // 60 may come first, then 40. A signal's interruption is retried; end of file or an error
        // stops the loop with the bytes moved so far.
        while (done < c.value) {
            ssize_t n = c.op == TFileOp::read
                            ? ::read(int(c.value2), static_cast<char*>(c.buffer) + done,
                                     size_t(c.value - done))
                            : ::write(int(c.value2), static_cast<const char*>(c.buffer) + done,
                                      size_t(c.value - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += n;
        }
        c.result = done;
        break;
    }
    }
}

} // namespace

int64_t file_open(const TFileAccessCallback& cb, const std::string& name, int flags) {
    // kFileCreate | kFileWrite becomes value 2 with access 0x40000000. The result starts at -1, so
    // a callback that leaves it alone reports a failed open.
    TFileAccessCall c{TFileOp::open,
                      name,
                      nullptr,
                      (flags & kFileCreate) ? 2 : 3,
                      ((flags & kFileRead) ? 0x80000000LL : 0) |
                          ((flags & kFileWrite) ? 0x40000000LL : 0),
                      -1,
                      {}};
    call_or_system(cb, c);
    return c.result;
}

void file_close(const TFileAccessCallback& cb, int64_t handle) {
    TFileAccessCall c{TFileOp::close, {}, nullptr, 0, handle, 0, {}};
    call_or_system(cb, c);
}

bool file_seek(const TFileAccessCallback& cb, int64_t handle, int64_t offset) {
    TFileAccessCall c{TFileOp::seek, {}, nullptr, offset, handle, 0, {}};
    call_or_system(cb, c);
    return c.result != 0;
}

bool file_read(const TFileAccessCallback& cb, int64_t handle, void* buf, int64_t count) {
    TFileAccessCall c{TFileOp::read, {}, buf, count, handle, 0, {}};
    call_or_system(cb, c);
    // A short count is a failure here, end of file included; file_read_some serves callers that
    // accept less.
    return c.result != count;
}

bool file_write(const TFileAccessCallback& cb, int64_t handle, const void* buf, int64_t count) {
    // The record has one non-const buffer pointer for both directions; a callback must not change
    // the data of a write.
    TFileAccessCall c{TFileOp::write, {}, const_cast<void*>(buf), count, handle, 0, {}};
    call_or_system(cb, c);
    return c.result != count;
}

void file_delete(const TFileAccessCallback& cb, const std::string& name) {
    TFileAccessCall c{TFileOp::remove, name, nullptr, 0, 0, 0, {}};
    call_or_system(cb, c);
}

int64_t file_read_some(const TFileAccessCallback& cb, int64_t handle, void* buf, int64_t count) {
    TFileAccessCall c{TFileOp::read, {}, buf, count, handle, -1, {}};
    call_or_system(cb, c);
    return c.result;
}

bool file_sync(const TFileAccessCallback& cb, int64_t handle) {
    // Starts as failed, so only an explicit 0 counts as synced; file_rename does likewise.
    TFileAccessCall c{TFileOp::sync, {}, nullptr, 0, handle, 1, {}};
    call_or_system(cb, c);
    return c.result != 0;
}

bool file_rename(const TFileAccessCallback& cb, const std::string& from, const std::string& to) {
    TFileAccessCall c{TFileOp::rename, from, nullptr, 0, 0, 1, to};
    call_or_system(cb, c);
    return c.result != 0;
}

} // namespace lib610
