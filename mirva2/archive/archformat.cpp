/*
 * Builds and parses the names of the archive's files and reads their index entries and data
 * records. The directory listing and the two tests of what belongs in a directory rest on
 * parse_archive_file_name, so what it accepts decides which per-stream files count as the
 * archive's own. Readers that take a path open it through open_archive_file, then read at explicit
 * offsets, so a descriptor's position never matters. Nothing is kept between calls, and no lock is
 * taken here: that is the caller's part.
 */
#include "mirva2/archive/archformat.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>

#include "common/byteorder.h"
#include "platform/fd.h"

namespace mirva2 {

namespace {

// True for an empty string, which is how valid_stream_codes lets an empty location through.
bool all_alnum(const std::string& s) {
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// Tests the range [from, to); an empty range fails, so a missing number never passes as one.
bool all_digits(const std::string& s, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// A number wider than the width is kept whole: with width 4, 7 gives "0007" and 10000 gives
// "10000".
std::string padded(uint32_t number, size_t width) {
    std::string s = std::to_string(number);
    if (s.size() < width) s.insert(0, width - s.size(), '0');
    return s;
}

// A stream name as the archive builds it: two location characters (letters,
// digits or "_"), ".", one to three channel characters (letters or digits).
bool valid_stream_name(const std::string& s) {
    if (s.size() < 4 || s.size() > 6 || s[2] != '.') return false;
    for (size_t i = 0; i < 2; ++i)
        if (!std::isalnum(static_cast<unsigned char>(s[i])) && s[i] != '_') return false;
    for (size_t i = 3; i < s.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// One pread may return less than asked, so it repeats until n bytes are in. Reaching the end of
// the file first is a failure, and the buffer may then be partly filled.
bool pread_all(int fd, uint8_t* p, size_t n, off_t at) {
    while (n > 0) {
        ssize_t r = ::pread(fd, p, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r, n -= size_t(r), at += r;
    }
    return true;
}

} // namespace

bool valid_stream_codes(const std::string& location, const std::string& channel) {
    return location.size() <= 2 && !channel.empty() && channel.size() <= 3 && all_alnum(location) &&
           all_alnum(channel);
}

std::string build_stream_name(const std::string& location, const std::string& channel) {
    // Cut, then padded: "" gives "__" and "A" gives "A_". valid_stream_codes refuses "_", so
    // padding cannot make two accepted locations share a name.
    std::string loc = location.substr(0, 2);
    loc.resize(2, '_');
    return loc + "." + channel.substr(0, 3);
}

std::string build_archive_file_name(const std::string& prefix, uint32_t number,
                                    const std::string& stream_name) {
    return prefix + padded(number, 4) + stream_name;
}

std::string empty_file_name(uint32_t number) {
    return "EF" + padded(number, 6);
}

std::string stream_display_text(const std::string& location, const std::string& channel) {
    return location.empty() ? channel : location + "-" + channel;
}

uint32_t parse_file_number(const std::string& name) {
    // Digits of a location right after the number would join it: "DT000110.BHZ" gives 110 here,
    // but number 1 and stream "10.BHZ" in parse_archive_file_name.
    size_t i = 1;
    while (i < name.size() && !std::isdigit(static_cast<unsigned char>(name[i])))
        ++i;
    uint64_t v = 0;
    for (; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])); ++i) {
        v = v * 10 + uint64_t(name[i] - '0');
        // Stops at the 32-bit maximum; checked at every digit, so the 64-bit value cannot overflow
        // however long the run is.
        if (v > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    }
    return uint32_t(v);
}

bool is_empty_file_name(const std::string& name) {
    return name.size() >= 8 && name.size() <= 12 && name[0] == 'E' && name[1] == 'F' &&
           all_digits(name, 2, name.size());
}

std::optional<TArchiveFileName> parse_archive_file_name(const std::string& name) {
    if (name.size() < 2 + 4 + 4) return std::nullopt;
    const std::string prefix = name.substr(0, 2);
    if (prefix != "DT" && prefix != "DI" && prefix != "EI" && prefix != "CI" && prefix != "MI")
        return std::nullopt;
    // The stream name begins two characters before its "."; a location made of
    // digits cannot be told from the number otherwise.
    const size_t dot = name.find('.');
    if (dot == std::string::npos || dot < 2 + 4 + 2) return std::nullopt;
    const size_t stream_at = dot - 2;
    const std::string stream = name.substr(stream_at);
    // At most ten digits, all checked, so stoull below can neither throw nor overflow; the 32-bit
    // limit is tested after it.
    if (!valid_stream_name(stream) || !all_digits(name, 2, stream_at) || stream_at - 2 > 10)
        return std::nullopt;
    const uint64_t number = std::stoull(name.substr(2, stream_at - 2));
    if (number > 0xFFFFFFFFu) return std::nullopt;
    if (prefix == "MI" && number != 1) return std::nullopt;
    return TArchiveFileName{prefix, uint32_t(number), stream};
}

std::vector<TListedArchiveFile> list_archive_files(const std::string& dir,
                                                   const std::string& prefix) {
    std::vector<TListedArchiveFile> files;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return files;
    while (dirent* e = ::readdir(d)) {
        // Only the name is judged, not the file's type; "." and ".." fail the parse like any
        // foreign name.
        auto p = parse_archive_file_name(e->d_name);
        if (p && p->prefix == prefix) files.push_back({e->d_name, std::move(*p)});
    }
    ::closedir(d);
    return files;
}

bool is_data_directory_file(const std::string& name) {
    if (is_empty_file_name(name)) return true;
    auto p = parse_archive_file_name(name);
    return p && p->prefix == "DT";
}

bool is_index_directory_file(const std::string& name) {
    if (name == kDataMapFileName) return true;
    auto p = parse_archive_file_name(name);
    // EF names do not parse here, so what remains is DI, EI, CI or MI.
    return p && p->prefix != "DT";
}

int open_archive_file(const std::string& path, int flags, unsigned mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode_t(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // ELOOP is what O_NOFOLLOW gives when the last part of the path is a symbolic link.
        if (errno == ELOOP) errno = ENOENT;
        return -1;
    }
    // Checked on the open descriptor, not the path, so the answer is about the very file that will
    // be used.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after close, which may change errno itself.
        errno = ENOENT;
        return -1;
    }
    return fd;
}

std::optional<std::vector<TIndexEntry>> read_index_file(const std::string& path) {
    platform::Fd f(open_archive_file(path, O_RDONLY));
    if (f.get() < 0) return std::nullopt;
    struct stat st;
    if (::fstat(f.get(), &st) != 0) return std::nullopt;
    // The division drops a torn tail: 20 bytes give 2 entries. An empty file gives an empty list,
    // not nullopt.
    const size_t n = size_t(st.st_size) / kIndexEntrySize;
    std::vector<uint8_t> bytes(n * kIndexEntrySize);
    if (n > 0 && !pread_all(f.get(), bytes.data(), bytes.size(), 0)) return std::nullopt;
    std::vector<TIndexEntry> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = {int32_t(le32(&bytes[8 * i])), int32_t(le32(&bytes[8 * i + 4]))};
    return out;
}

bool read_index_block(int fd, uint64_t first, size_t count, std::vector<TIndexEntry>& out) {
    out.clear();
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    const uint64_t total = uint64_t(st.st_size) / kIndexEntrySize;
    // Past the end is success with nothing in `out`; for_each_index_entry takes that as its end.
    if (first >= total) return true;
    count = size_t(std::min<uint64_t>(count, total - first));
    std::vector<uint8_t> bytes(count * kIndexEntrySize);
    if (!pread_all(fd, bytes.data(), bytes.size(), off_t(first * kIndexEntrySize))) return false;
    out.resize(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = {int32_t(le32(&bytes[8 * i])), int32_t(le32(&bytes[8 * i + 4]))};
    return true;
}

bool for_each_index_entry(const std::string& path, uint64_t limit,
                          const std::function<void(const TIndexEntry&)>& each) {
    platform::Fd f(open_archive_file(path, O_RDONLY));
    if (f.get() < 0) return false;
    std::vector<TIndexEntry> block;
    // Advances by what was read: a limit of 5000 takes 4096 entries, then 904. On a failed later
    // block, `each` has already seen the earlier ones.
    for (uint64_t at = 0; at < limit; at += block.size()) {
        if (!read_index_block(f.get(), at,
                              size_t(std::min<uint64_t>(kIndexBlockEntries, limit - at)), block))
            return false;
        // Without this an index shorter than the limit would loop forever, as `at` would no longer
        // move.
        if (block.empty()) break;
        for (const TIndexEntry& e : block)
            each(e);
    }
    return true;
}

bool read_index_entry(const std::string& path, uint32_t index, TIndexEntry& out) {
    platform::Fd f(open_archive_file(path, O_RDONLY));
    if (f.get() < 0) return false;
    uint8_t b[8];
    // Widened before multiplying: a 32-bit product would wrap from index 536,870,912 on.
    if (!pread_all(f.get(), b, 8, off_t(index) * kIndexEntrySize)) return false;
    out = {int32_t(le32(b)), int32_t(le32(b + 4))};
    return true;
}

bool read_archive_record(const std::string& path, uint32_t index, uint8_t* out) {
    platform::Fd f(open_archive_file(path, O_RDONLY));
    if (f.get() < 0) return false;
    // Does not consult the DI file, so the caller must know that the record is indexed.
    return pread_all(f.get(), out, kArchiveRecordSize, off_t(index) * kArchiveRecordSize);
}

std::vector<uint32_t> TMasterIndex::present_files() const {
    std::vector<uint32_t> v;
    // Starts at 1 because entry 0 is the header.
    for (size_t n = 1; n < entries.size(); ++n)
        if (!is_deleted(entries[n])) v.push_back(uint32_t(n));
    return v;
}

std::optional<TMasterIndex> read_master_index(const std::string& index_dir,
                                              const std::string& stream_name) {
    auto e = read_index_file(index_dir + build_archive_file_name("MI", 1, stream_name));
    // A file without a whole entry has no header, so every index returned here has entries[0].
    if (!e || e->empty()) return std::nullopt;
    return TMasterIndex{std::move(*e)};
}

int32_t round_index_time(double seconds) {
    const double r = std::nearbyint(seconds); // the default rounding: ties to even
    // Converting an out-of-range double to int32_t is undefined, hence the clamps. Written negated
    // so that NaN, which fails every comparison, ends here too.
    if (!(r > -2147483648.0)) return INT32_MIN;
    if (!(r < 2147483647.0)) return INT32_MAX;
    return int32_t(r);
}

} // namespace mirva2
