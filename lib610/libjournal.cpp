#include "lib610/libjournal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/byteorder.h"
#include "common/crc32.h"
#include "lib610/libseed.h"
#include "lib610/libsteim.h"

namespace lib610 {

namespace {

// An entry: BE16 packet size, BE16 sequence number, the packet, BE32 check
// word over all before it. A packet is at most a slot's size.
constexpr size_t kEntryHead = 4, kEntryTail = 4, kMaxPacket = 1024;

// Repeats a positioned read or write, `op(offset, count, position)`, until
// all `n` bytes are done.
template <typename Op> bool whole_at(Op op, size_t n, uint64_t at) {
    for (size_t done = 0; done < n;) {
        const ssize_t r = op(done, n - done, off_t(at + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

bool pwrite_all(int fd, const uint8_t* p, size_t n, uint64_t at) {
    return whole_at([&](size_t o, size_t c, off_t pos) { return ::pwrite(fd, p + o, c, pos); }, n,
                    at);
}

bool pread_all(int fd, uint8_t* p, size_t n, uint64_t at) {
    return whole_at([&](size_t o, size_t c, off_t pos) { return ::pread(fd, p + o, c, pos); }, n,
                    at);
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> out;
    platform::Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!f.valid()) return out;
    uint8_t buf[65536];
    for (;;) {
        const ssize_t r = ::read(f.get(), buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        out.insert(out.end(), buf, buf + r);
    }
    return out;
}

size_t entry_size(size_t packet) {
    return kEntryHead + packet + kEntryTail;
}

// Appends a packet's entry to `out`.
void encode_entry(uint16_t seq, const uint8_t* packet, size_t size, std::vector<uint8_t>& out) {
    const size_t at = out.size();
    out.resize(at + entry_size(size));
    uint8_t* e = out.data() + at;
    put_be16(e, uint16_t(size));
    put_be16(e + 2, seq);
    std::memcpy(e + kEntryHead, packet, size);
    put_be32(e + kEntryHead + size, compute_crc32(e, long(kEntryHead + size)));
}

void sync_directory_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    platform::Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.valid()) ::fsync(d.get());
}

} // namespace

bool TPacketJournal::open() {
    const std::vector<uint8_t> old = read_file(path_);
    size_t at = 0;
    while (at + kEntryHead + kEntryTail <= old.size()) {
        const size_t size = be16(&old[at]);
        if (size == 0 || size > kMaxPacket || at + kEntryHead + size + kEntryTail > old.size())
            break;
        const uint32_t check = be32(&old[at + kEntryHead + size]);
        if (compute_crc32(&old[at], long(kEntryHead + size)) != check) break;
        TJournalPacket p;
        p.seq = be16(&old[at + 2]);
        p.bytes.assign(old.begin() + long(at + kEntryHead),
                       old.begin() + long(at + kEntryHead + size));
        kept_.push_back({at, p.seq, uint16_t(size), -1});
        left_over_.push_back(std::move(p));
        at += entry_size(size);
    }
    // A torn tail is cut off, so what is appended next follows whole entries.
    fd_.reset(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd_.valid() || ::ftruncate(fd_.get(), off_t(at)) != 0) {
        const int e = errno;
        fd_.reset();
        kept_.clear();
        left_over_.clear();
        errno = e;
        return false;
    }
    written_ = at;
    return true;
}

TPacketJournal::~TPacketJournal() {
    if (fd_.valid() && !failed_) write_appended();
}

std::vector<TJournalPacket> TPacketJournal::take_left_over() {
    return std::move(left_over_);
}

void TPacketJournal::append(const uint8_t* packet, size_t size) {
    if (size == 0 || size > kMaxPacket) return;
    const uint16_t seq = be16(packet + 8);
    kept_.push_back({written_ + unwritten_.size(), seq, uint16_t(size), -1});
    encode_entry(seq, packet, size, unwritten_);
    // A call per block, not per packet: a packet is acknowledged only after
    // the sync, which writes what is left first.
    if (!failed_ && unwritten_.size() >= kWriteBlock && !write_appended()) failed_ = true;
    dirty_ = true;
}

bool TPacketJournal::write_appended() {
    if (unwritten_.empty()) return true;
    // Behind the whole entries: a write that failed half way is written over.
    if (!pwrite_all(fd_.get(), unwritten_.data(), unwritten_.size(), written_)) return false;
    written_ += unwritten_.size();
    unwritten_.clear();
    return true;
}

uint32_t TPacketJournal::durable_in() {
    if (!dirty_) return 0;
    const auto now = std::chrono::steady_clock::now();
    const auto since = now - last_sync_;
    if (since < kGroupCommit) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(kGroupCommit - since).count();
        return uint32_t(std::max<int64_t>(1, (ms + 99) / 100));
    }
    last_sync_ = now;
    // A write or sync that failed (a full disk) is mended by writing the
    // whole journal afresh; until that works the acknowledgement waits, and
    // the datalogger keeps the data.
    if (!failed_ && (!write_appended() || ::fdatasync(fd_.get()) != 0)) failed_ = true;
    if (failed_ && !rewrite()) return kRetryTicks;
    dirty_ = false;
    return 0;
}

void TPacketJournal::mark_processed(uint16_t seq, double time) {
    // The newest packets are at the end; the one processed is among them.
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it)
        if (it->time < 0 && it->seq == seq) {
            it->time = std::max(0.0, time);
            return;
        }
}

void TPacketJournal::settle_left_over(uint16_t window_start) {
    for (TKept& p : kept_)
        if (p.time < 0 && uint16_t(p.seq - window_start) >= 128) p.time = 0;
}

void TPacketJournal::keep_from(double time) {
    // Where the entries lie stays true until the rewrite replaces the file.
    std::erase_if(kept_, [time](const TKept& p) { return p.time >= 0 && p.time < time; });
    // A failed rewrite leaves the old journal whole (it holds everything the
    // new one would); the next sync tries again.
    if (!rewrite()) failed_ = true;
}

bool TPacketJournal::rewrite() {
    const std::string tmp = path_ + ".new";
    platform::Fd f(::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    // The kept entries are copied as they lie (runs of them read in one call)
    // into blocks written one after the other; each is checked to be the
    // entry expected, so a copy never carries another packet's bytes.
    std::vector<uint8_t> block;
    std::vector<uint64_t> moved_to;
    moved_to.reserve(kept_.size());
    uint64_t out = 0;
    bool ok = f.valid();
    size_t i = 0;
    while (ok && i < kept_.size()) {
        size_t j = i + 1;
        uint64_t end = kept_[i].at + entry_size(kept_[i].size);
        while (j < kept_.size() && kept_[j].at == end &&
               block.size() + (end - kept_[i].at) < kWriteBlock * 16) {
            end += entry_size(kept_[j].size);
            ++j;
        }
        const size_t base = block.size();
        block.resize(base + size_t(end - kept_[i].at));
        for (uint64_t at = kept_[i].at; at < end;) {
            // The part written to the file, then what waits in memory.
            const uint64_t stop = at < written_ ? std::min(end, written_) : end;
            uint8_t* to = block.data() + base + (at - kept_[i].at);
            if (at < written_)
                ok = ok && pread_all(fd_.get(), to, size_t(stop - at), at);
            else
                std::memcpy(to, unwritten_.data() + (at - written_), size_t(stop - at));
            at = stop;
        }
        for (size_t k = i, at = base; ok && k < j; at += entry_size(kept_[k].size), ++k) {
            const uint8_t* e = block.data() + at;
            ok = be16(e) == kept_[k].size && be16(e + 2) == kept_[k].seq &&
                 compute_crc32(e, long(kEntryHead + kept_[k].size)) ==
                     be32(e + kEntryHead + kept_[k].size);
            moved_to.push_back(out + at);
        }
        i = j;
        if (ok && (block.size() >= kWriteBlock * 16 || i == kept_.size())) {
            ok = pwrite_all(f.get(), block.data(), block.size(), out);
            out += block.size();
            block.clear();
        }
    }
    ok = ok && ::fdatasync(f.get()) == 0;
    if (!ok || ::rename(tmp.c_str(), path_.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    sync_directory_of(path_);
    fd_ = std::move(f);
    for (size_t k = 0; k < kept_.size(); ++k)
        kept_[k].at = moved_to[k];
    written_ = out;
    unwritten_.clear();
    failed_ = false;
    dirty_ = false;
    last_sync_ = std::chrono::steady_clock::now();
    return true;
}

int trim_record_before(const uint8_t* in, uint8_t* out, double floor, double samples_per_second) {
    if (samples_per_second <= 0) return 0;
    TSeedHeader h;
    const uint8_t* p = in;
    load_data_header(p, h, true);
    const double half = 0.5 / samples_per_second;
    const double end = h.start_time + h.samples / samples_per_second;
    if (end <= floor + half) return -1;
    const long cut = std::lround((floor - h.start_time) * samples_per_second);
    if (cut <= 0) return 0;
    const int frames_before = h.data_offset / 64;
    if (frames_before < 1 || frames_before > 7 || h.frame_count < 1 ||
        frames_before + h.frame_count > 8)
        return 0;
    std::vector<int32_t> samples(h.samples);
    const int got =
        steim2_decode_frames(in + 64 * frames_before, h.frame_count, h.samples, samples.data());
    if (got != int(h.samples) || cut >= got) return 0;
    std::memcpy(out, in, size_t(64 * frames_before));
    std::memset(out + 64 * frames_before, 0, size_t(512 - 64 * frames_before));
    TSteimWriter w;
    steim_start_record(w, out, uint16_t(frames_before - 1));
    w.max_frames = 7;
    w.previous = samples[size_t(cut - 1)];
    const int left = got - int(cut);
    if (steim2_compress_record(w, samples.data() + cut, left) != left) return 0;
    steim_store_last_sample(w);
    h.start_time += double(cut) / samples_per_second;
    h.samples = uint16_t(left);
    h.frame_count = uint8_t(w.frames_used - frames_before);
    uint8_t* q = out;
    store_data_header(q, h, true);
    return 1;
}

} // namespace lib610
