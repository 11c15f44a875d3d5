/*
 * Plays the device end of a serial boot protocol on a pseudo-terminal. One poll loop in run()
 * drives it: bytes from the master side pass through the SLIP decoder and the packet parser to
 * process(), which changes the flash array and answers through reply() and line_write(). Delayed
 * work (a slow erase, the repeated alive packet, paced traffic) waits in a time-ordered timer map
 * that the same loop fires, so no handler runs beside another and the state needs no lock. stop()
 * and reset() only post a byte to a pipe, and the loop acts on it.
 */
#include "tools/v610boot/bootloader.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace v610boot {

namespace {

// One SplitMix64 step: it advances the caller's state and returns a mixed 64-bit value, so the
// same seed gives the same flash content and the same junk bytes in each run.
uint64_t splitmix(uint64_t& s) {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

// Bytes that nobody reads are kept up to this much, then dropped.
constexpr size_t kMaxPending = 64 * 1024;

} // namespace

// For "3,7" the start index goes 0, 2, 4 and the loop ends. The digit test comes before stol, so
// signs, spaces and the empty item in "3,,7" are refused instead of half parsed. Earlier items are
// already in the set when a later one fails.
bool parse_number_list(const std::string& text, std::set<long>& out) {
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find(',', i);
        if (j == std::string::npos) j = text.size();
        std::string item = text.substr(i, j - i);
        if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos) return false;
        long v = std::stol(item);
        if (v < 1) return false;
        out.insert(v);
        i = j + 1;
    }
    return !text.empty();
}

// rng_ can take the seed from o_ because o_ is declared, and so initialized, first.
BootLoader::BootLoader(Options options) : o_(std::move(options)), rng_(o_.seed) {
    if (o_.erase_delay_ms < 0 || o_.erase_delay_ms > kMaxEraseDelayMs)
        throw std::runtime_error("erase delay must be 0.." + std::to_string(kMaxEraseDelayMs) +
                                 " ms");
    if (o_.baud < 0) throw std::runtime_error("line speed must not be negative");
    flash_.resize(kFlashSize);
    uint64_t s = o_.seed;
    // Each step fills eight bytes, low byte first. The flash size is a multiple of 8, so the inner
    // index stays in range. The state is a local copy, which leaves rng_ at the seed.
    for (size_t i = 0; i < flash_.size(); i += 8) {
        uint64_t v = splitmix(s);
        for (int k = 0; k < 8; ++k)
            flash_[i + size_t(k)] = uint8_t(v >> (8 * k));
    }

    char name[256];
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    pty_path_ = name;
    // Raw at once, so nothing written before the flasher opens its side is
    // echoed or changed; the slave stays open here so the line outlives the
    // flasher's closing and opening it.
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Both ends are non-blocking, so a caller of stop() or reset() cannot hang on the write.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

    if (o_.log_file == "-") {
        log_ = stdout;
    } else if (!o_.log_file.empty()) {
        log_ = std::fopen(o_.log_file.c_str(), "w");
        if (!log_) throw std::runtime_error("cannot write " + o_.log_file);
        own_log_ = true;
    }
    start_ = Clock::now();
    // Each of these is the moment its direction of a paced line falls idle; both start out idle.
    in_free_ = out_free_ = start_;
}

// The dump is written here too, so a run that never saw the boot command still leaves one.
// Standard output is not closed, since own_log_ is set only for a file opened here.
BootLoader::~BootLoader() {
    write_dump();
    if (own_log_) std::fclose(log_);
    for (int fd : {master_, slave_, wake_[0], wake_[1], signals_})
        if (fd >= 0) ::close(fd);
}

// A byte posted before run() starts waits in the pipe and is found by its first poll.
void BootLoader::stop() {
    char c = 'q';
    [[maybe_unused]] ssize_t r = ::write(wake_[1], &c, 1);
}

void BootLoader::reset() {
    char c = 'r';
    [[maybe_unused]] ssize_t r = ::write(wake_[1], &c, 1);
}

// The signals have to be blocked, or their default action would end the process before the
// descriptor reports them. The mask belongs to the calling thread and is inherited by threads it
// creates later, so call this before starting others.
void BootLoader::take_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    signals_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals_ < 0) throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
}

double BootLoader::seconds() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

// A multimap keeps entries of equal time in insertion order, so writes due at the same instant
// still leave in the order they were queued.
void BootLoader::at(Clock::time_point t, std::function<void()> fn) {
    timers_.emplace(t, std::move(fn));
}

// At 115200 baud, 512 bytes take 512 * 10 / 115200 s, about 44.4 ms. The rate is a divisor: both
// callers deal with 0 before they get here.
BootLoader::Clock::duration BootLoader::line_time(size_t bytes) const {
    return std::chrono::nanoseconds(int64_t(bytes) * 10 * 1000000000LL / o_.baud);
}

// The leading "#" tells events from request lines for parse_log_line(). The flush lets a reader on
// a pipe see each line at once.
void BootLoader::event(const std::string& text) {
    if (!log_) return;
    std::fprintf(log_, "# %.6f %s\n", seconds(), text.c_str());
    std::fflush(log_);
}

// parse_log_line() accepts exactly these seven tab-separated fields, so a change here needs one
// there.
void BootLoader::log_request(long n, const Packet& p, const std::string& arg,
                             const std::string& count, const std::string& outcome) {
    if (!log_) return;
    std::fprintf(log_, "%.6f\t%ld\t%s\t%u\t%s\t%s\t%s\n", seconds(), n, hex2(p.command).c_str(),
                 unsigned(p.sequence), arg.c_str(), count.c_str(), outcome.c_str());
    std::fflush(log_);
}

// Writing to a temporary name and renaming means a reader of the dump file finds the old image or
// a whole new one, not a partial one.
bool BootLoader::write_dump() const {
    if (o_.dump_file.empty()) return true;
    std::string tmp = o_.dump_file + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(flash_.data(), 1, flash_.size(), f) == flash_.size();
    // fclose() stands first so that it runs even after a failed write; its result counts because
    // buffered data may fail only at this point.
    ok = std::fclose(f) == 0 && ok;
    return ok && std::rename(tmp.c_str(), o_.dump_file.c_str()) == 0;
}

void BootLoader::run() {
    if (log_) {
        std::fprintf(log_, "# time\tn\tcommand\tsequence\taddress/sector\tcount\toutcome\n");
        std::fflush(log_);
    }
    if (!o_.wait_reset) do_reset();
    while (!stopping_) {
        timespec ts{};
        timespec* timeout = nullptr;
        if (!timers_.empty()) {
            // An overdue timer gives 0 and the poll returns at once; with no timer the null
            // timeout waits without limit. Nanoseconds matter on a paced line, where a byte at
            // 115200 baud lasts about 87 microseconds.
            auto d = timers_.begin()->first - Clock::now();
            int64_t ns = std::max<int64_t>(0, std::chrono::nanoseconds(d).count());
            ts.tv_sec = ns / 1000000000LL;
            ts.tv_nsec = ns % 1000000000LL;
            timeout = &ts;
        }
        // POLLOUT is asked for only while output is pending; otherwise a writable terminal would
        // wake the loop without pause.
        pollfd fds[3] = {{master_, short(POLLIN | (tx_.empty() ? 0 : POLLOUT)), 0},
                         {wake_[0], POLLIN, 0},
                         {signals_, POLLIN, 0}};
        int r = ::ppoll(fds, signals_ >= 0 ? 3 : 2, timeout, nullptr);
        // An interrupted poll falls through: the r > 0 tests skip the descriptors and due timers
        // still run.
        if (r < 0 && errno != EINTR) break;
        if (r > 0 && signals_ >= 0 && (fds[2].revents & POLLIN)) {
            signalfd_siginfo si{};
            // Signals are passed on through the pipe, so they take the same path as direct calls
            // to stop() and reset().
            while (::read(signals_, &si, sizeof si) == ssize_t(sizeof si)) {
                if (si.ssi_signo == SIGUSR1)
                    reset();
                else
                    stop();
            }
        }
        if (r > 0 && (fds[1].revents & POLLIN)) {
            char c[32];
            ssize_t n = ::read(wake_[0], c, sizeof c);
            for (ssize_t i = 0; i < n; ++i) {
                if (c[i] == 'q') stopping_ = true;
                if (c[i] == 'r') do_reset();
            }
        }
        if (r > 0 && (fds[0].revents & POLLOUT)) flush_tx();
        if (r > 0 && (fds[0].revents & POLLIN)) on_line_readable();
        while (!stopping_ && !timers_.empty() && timers_.begin()->first <= Clock::now()) {
            // The entry is taken out before the call because the function may add timers, as
            // alive_step() does, and begin() might then be another entry.
            auto fn = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
            fn();
        }
    }
    event("exit");
}

// Flash content, request numbers and the own sequence counter carry on across a reset, so the
// fault knobs keep counting. Replies held back as late are discarded.
void BootLoader::do_reset() {
    booted_ = false;
    busy_ = false;
    held_.clear();
    alive_phase_ = true;
    event("reset");
    // The new generation makes a timer left from an earlier alive phase return without re-arming.
    // Without it, each reset during that phase would add another chain and the packets would come
    // more often.
    alive_step(++alive_generation_);
}

void BootLoader::alive_step(uint64_t generation) {
    if (!alive_phase_ || generation != alive_generation_) return;
    send_alive();
    at(Clock::now() + std::chrono::milliseconds(kAliveIntervalMs),
       [this, generation] { alive_step(generation); });
}

// An alive packet answers no request, so it acknowledges 0, yet it uses up one of the own sequence
// numbers as a reply does.
void BootLoader::send_alive() {
    line_write(slip_frame(make_packet(0xF8, own_sequence_++, 0)));
    event("alive");
}

// ---------------------------------------------------------------- the line

void BootLoader::on_line_readable() {
    uint8_t buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return;
    if (o_.baud == 0) {
        deliver(buf, size_t(n));
        return;
    }
    // A paced line hands the bytes on once the last of them has come in.
    in_free_ = std::max(in_free_, Clock::now()) + line_time(size_t(n));
    // The timer fires after buf is gone, so it needs its own copy.
    std::vector<uint8_t> bytes(buf, buf + n);
    at(in_free_, [this, bytes] { deliver(bytes.data(), bytes.size()); });
}

void BootLoader::deliver(const uint8_t* bytes, size_t count) {
    decoder_.feed(bytes, count,
                  [this](const std::vector<uint8_t>& frame, const std::string& error) {
                      on_frame(frame, error);
                  });
}

void BootLoader::line_write(std::vector<uint8_t> bytes) {
    if (o_.baud == 0) {
        write_now(bytes.data(), bytes.size());
        return;
    }
    // A write starts when the one before it ends, or now if the line is idle, and is handed over
    // whole at its end. At 9600 baud, two 96-byte writes queued together on an idle line appear
    // after 100 ms and 200 ms.
    out_free_ = std::max(out_free_, Clock::now()) + line_time(bytes.size());
    at(out_free_, [this, bytes = std::move(bytes)] { write_now(bytes.data(), bytes.size()); });
}

void BootLoader::write_now(const uint8_t* bytes, size_t count) {
    // A piece is queued whole or dropped whole: with 65000 bytes pending, another 600 would pass
    // 65536 and are dropped.
    if (tx_.size() + count > kMaxPending) {
        event("nobody reads the line: " + std::to_string(count) + " bytes dropped");
        return;
    }
    tx_.insert(tx_.end(), bytes, bytes + count);
    flush_tx();
}

// Writes until the non-blocking master takes no more; the rest stays in tx_ and run() asks for
// POLLOUT. The event carries the running total of bytes accepted by the terminal, not the size of
// this write.
void BootLoader::flush_tx() {
    bool wrote = false;
    while (!tx_.empty()) {
        ssize_t n = ::write(master_, tx_.data(), tx_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        tx_.erase(tx_.begin(), tx_.begin() + n);
        out_total_ += uint64_t(n);
        wrote = true;
    }
    if (wrote) event("out " + std::to_string(out_total_));
}

// Waits until the flasher's side has likely taken what is on the line, so the
// next piece of a split reply comes in a read of its own. The pty hands
// written bytes to the reader's side a moment later, and a quick reader may
// take them before they are ever seen here: bytes not seen within 20 ms count
// as taken; bytes seen are waited for (at most 2 s).
void BootLoader::wait_read_by_peer() {
    // Counts the bytes the flasher has yet to read. A failed ioctl gives -1, which ends both loops
    // below.
    auto waiting = [this] {
        int n = 0;
        return ::ioctl(slave_, FIONREAD, &n) == 0 ? n : -1;
    };
    auto begin = Clock::now();
    int n;
    while ((n = waiting()) == 0 && Clock::now() - begin < std::chrono::milliseconds(20))
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    begin = Clock::now();
    while (n > 0 && Clock::now() - begin < std::chrono::seconds(2)) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        n = waiting();
    }
}

// ---------------------------------------------------------------- requests

namespace {
// For the log only. An erase of sector 5 gives "5" and "-"; a write of 512 bytes at 65536 gives
// "0x00010000" and "512". A payload too short for its fields leaves both as "-".
void describe(const Packet& p, std::string& arg, std::string& count) {
    arg = "-";
    count = "-";
    if (p.command == 0xFD && p.data.size() >= 4) arg = std::to_string(get32(p.data.data()));
    if (p.command == 0xFB && p.data.size() >= 8) {
        char b[16];
        std::snprintf(b, sizeof b, "0x%08X", get32(p.data.data()));
        arg = b;
        count = std::to_string(get16(p.data.data() + 4));
    }
}
} // namespace

void BootLoader::on_frame(const std::vector<uint8_t>& frame, const std::string& error) {
    if (!error.empty()) {
        event("bad-frame " + error);
        return;
    }
    Packet p;
    std::string why;
    if (!parse_packet(frame.data(), frame.size(), p, why)) {
        event("bad-frame " + why);
        return;
    }
    // Only frames that parse get a number; damaged ones do not shift the numbering the fault knobs
    // use.
    long n = ++requests_;
    // A request during a delayed erase is logged and dropped without a reply, but it has used up a
    // number.
    if (busy_) {
        std::string arg, count;
        describe(p, arg, count);
        log_request(n, p, arg, count, "busy");
        return;
    }
    process(n, p);
}

void BootLoader::process(long n, const Packet& p) {
    std::string arg, count;
    describe(p, arg, count);
    if (booted_) {
        log_request(n, p, arg, count, "silent");
        return;
    }
    // Tested before the switch, so an ignored request changes nothing. The other knobs apply in
    // reply(), once the action is done.
    if (o_.ignore.count(n)) {
        log_request(n, p, arg, count, "ignore");
        return;
    }
    switch (p.command) {
    case 0xFF:
        alive_phase_ = false;
        reply(n, 0xFE, p.sequence, p, arg, count);
        return;
    case 0xFD: {
        if (p.data.size() < 4) {
            log_request(n, p, arg, count, "short");
            return;
        }
        uint32_t sector = get32(p.data.data());
        // Sectors run from 0 to 31. This check keeps the fill in finish_erase() inside the flash.
        if (sector >= kSectors) {
            log_request(n, p, arg, count, "bad-sector");
            return;
        }
        if (o_.erase_delay_ms == 0) {
            finish_erase(n, p, sector);
            return;
        }
        // busy_ holds off other requests until the timer fires. The packet is captured by value
        // because the caller's copy is gone by then.
        busy_ = true;
        at(Clock::now() + std::chrono::milliseconds(o_.erase_delay_ms),
           [this, n, p, sector] { finish_erase(n, p, sector); });
        return;
    }
    case 0xFB: {
        if (p.data.size() < 8) {
            log_request(n, p, arg, count, "short");
            return;
        }
        // The payload is a four-byte address, a two-byte count, two bytes not looked at here, and
        // the data from offset 8. A count of 512 therefore needs exactly 520 bytes.
        uint32_t address = get32(p.data.data());
        uint16_t bytes = get16(p.data.data() + 4);
        if (bytes > kMaxBlock || p.data.size() != 8u + bytes) {
            log_request(n, p, arg, count, "bad-count");
            return;
        }
        // The sum is made in 64 bits, since 0xFFFFFFFF + 1 would wrap to 0 in 32 and pass. A block
        // of 512 at 0x1FFE00 ends exactly at the flash size and is accepted.
        if (uint64_t(address) + bytes > kFlashSize) {
            log_request(n, p, arg, count, "past-end");
            return;
        }
        // Flash bits only go from 1 to 0: writing unerased flash shows.
        for (uint16_t i = 0; i < bytes; ++i)
            flash_[address + i] &= p.data[8 + i];
        reply(n, 0xFA, p.sequence, p, arg, count);
        return;
    }
    // Boot gets no reply. The dump is attempted before the event is logged, so a log reader who
    // sees "boot" need not wait for it.
    case 0xF9:
        booted_ = true;
        alive_phase_ = false;
        write_dump();
        event("boot");
        log_request(n, p, arg, count, "boot");
        return;
    default:
        log_request(n, p, arg, count, "unknown");
        return;
    }
}

// Sector 2 covers bytes 131072 to 196607. Setting all bits is what lets later writes, which can
// only clear bits, store their data unchanged.
void BootLoader::finish_erase(long n, Packet p, uint32_t sector) {
    busy_ = false;
    std::fill(flash_.begin() + sector * kSectorSize, flash_.begin() + (sector + 1) * kSectorSize,
              uint8_t(0xFF));
    std::string arg, count;
    describe(p, arg, count);
    reply(n, 0xFC, p.sequence, p, arg, count);
}

// The order of the knobs decides how they combine: a bad CRC also applies to late replies, and
// drop wins over late. A dropped reply still uses up a sequence number.
void BootLoader::reply(long n, uint8_t code, uint16_t ack, const Packet& request,
                       const std::string& arg, const std::string& count) {
    std::vector<uint8_t> packet = make_packet(code, own_sequence_++, ack);
    std::string outcome = hex2(code);
    if (o_.bad_crc.count(n)) {
        // The change is made before framing, so the frame stays well formed and only the packet's
        // own check can catch it.
        packet[3] ^= 0x5A;
        outcome += "+crc";
    }
    std::vector<uint8_t> frame = slip_frame(packet);
    if (o_.drop.count(n)) {
        log_request(n, request, arg, count, "drop:" + outcome);
        return;
    }
    if (o_.late.count(n)) {
        held_.push_back(std::move(frame));
        log_request(n, request, arg, count, "late:" + outcome);
        return;
    }
    if (o_.garbage.count(n)) {
        // The length is 8 to 31 bytes. The frame delimiter is replaced, so the junk cannot end a
        // frame by itself.
        std::vector<uint8_t> junk(8 + splitmix(rng_) % 24);
        for (uint8_t& b : junk) {
            b = uint8_t(splitmix(rng_));
            if (b == kEnd) b = 0x55;
        }
        line_write(std::move(junk));
        outcome += "+garbage";
    }
    if (o_.split.count(n)) {
        // A 12-byte frame is cut at 4 and 8. The lower bounds keep the first two pieces from being
        // empty.
        size_t a = std::max<size_t>(1, frame.size() / 3), b = std::max(a + 1, 2 * frame.size() / 3);
        std::vector<std::vector<uint8_t>> pieces = {
            {frame.begin(), frame.begin() + long(a)},
            {frame.begin() + long(a), frame.begin() + long(b)},
            {frame.begin() + long(b), frame.end()}};
        for (size_t i = 0; i < pieces.size(); ++i) {
            // Waiting helps only when the piece before is already in the terminal; on a paced line
            // the timers space the pieces.
            if (i > 0 && o_.baud == 0 && tx_.empty()) wait_read_by_peer();
            line_write(std::move(pieces[i]));
        }
        outcome += "+split";
    } else {
        line_write(std::move(frame));
    }
    if (o_.extra_alive.count(n)) {
        send_alive();
        outcome += "+alive";
    }
    // Held replies follow the next one that is actually sent: if 3 and 4 are late, both go out
    // after 5, in that order.
    for (auto& h : held_) {
        line_write(std::move(h));
        event("late reply sent");
    }
    held_.clear();
    // Logged after the writes, so on an unpaced line the "out" events come before the request's
    // own line.
    log_request(n, request, arg, count, outcome);
}

} // namespace v610boot
