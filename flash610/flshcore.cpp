#include "flash610/flshcore.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/byteorder.h"
#include "common/crc32.h"
#include "common/textutil.h"
#include "platform/msgbox.h"

namespace flash610 {

namespace {

// The line is polled at most 20 times a call, 700 bytes a read.
constexpr int kPollRounds = 20;
constexpr size_t kPollRead = 700;
// Time-outs in ticks of 100 ms: an answer is overdue once the count passes these.
constexpr int kReplyTicks = 20;
constexpr int kEraseTicks = 200;
constexpr uint32_t kModuleAlign = 0x1FFF;
constexpr uint32_t kModuleMask = 0x0FFFE000;

std::string lower(std::string s) {
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

using textutil::hex8;

// Reads count bytes (fewer only at the end of the file); -1 on an error.
long read_full(int fd, uint8_t* buf, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd, buf + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += size_t(n);
    }
    return long(done);
}

// A module file read from start to end: its size, or -1 when it cannot be
// opened or read, or its length changes under the reading.
int64_t read_whole(const std::filesystem::path& path) {
    // Not blocking: a FIFO put in a module's place after the listing must not
    // hang the open; it is refused below as no plain file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    int64_t result = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        uint8_t buf[65536];
        int64_t total = 0;
        long n;
        while ((n = read_full(fd, buf, sizeof buf)) > 0)
            total += n;
        if (n == 0 && total == st.st_size) result = total;
    }
    ::close(fd);
    return result;
}

} // namespace

uint32_t flash_packet_crc(const uint8_t* packet, size_t data_length) {
    return compute_crc32(packet + 4, long(8 + data_length));
}

void slip_encode_flash(const uint8_t* bytes, size_t count,
                       const std::function<void(const uint8_t*, size_t)>& write) {
    slip_encode_pieces(bytes, count, kSlipChunk, write);
}

void TFlashReceiver::feed(const uint8_t* bytes, size_t count,
                          const std::function<void(const uint8_t*, size_t)>& frame) {
    const uint8_t* at = bytes;
    const uint8_t* const end = bytes + count;
    for (;;) {
        const TSlipResult r = decoder_.next(at, end);
        if (r == TSlipResult::need_more) return;
        if (r != TSlipResult::frame || decoder_.frame_size() < kFlashHeader) continue;
        // Whatever comes after a frame, up to the next END, is no frame.
        decoder_.skip_to_end();
        frame(decoder_.frame(), decoder_.frame_size());
    }
}

std::vector<std::string> find_module_files(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::string l = lower(name);
        if (l.size() < 8 || l.compare(0, 4, "v610") != 0 || l.compare(l.size() - 4, 4, ".mod") != 0)
            continue;
        // Only plain files (through a link too): a directory is no module, and
        // opening a FIFO or a device would hang or read without end. A link
        // to nothing stays, so that ARM names it as unreadable.
        std::error_code sec;
        auto st = it->status(sec);
        if (!sec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) continue;
        names.push_back(name);
    }
    // The order of a Windows directory listing: by name without regard to case.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        std::string la = lower(a), lb = lower(b);
        return la != lb ? la < lb : a < b;
    });
    return names;
}

// ---------------------------------------------------------------- the flasher

TFlasher::TFlasher(std::filesystem::path working_directory)
    : directory_(std::move(working_directory)) {
    // The window starts with its one line and an empty gauge.
    add_status_line("Select Com Port and hit \"ARM\"");
    set_gauge(0);
}

TFlasher::~TFlasher() {
    close_window();
}

void TFlasher::note(TFlashEvent::Kind kind, long a, long b, long c, long d, std::string text) {
    trail_.push_back(TFlashEvent{kind, ticks_, a, b, c, d, std::move(text)});
}

void TFlasher::set_modem_lines(std::shared_ptr<platform::ModemLines> lines) {
    port_.set_modem_lines(std::move(lines));
}

void TFlasher::step_port(int delta) {
    port_number_ = std::clamp(port_number_ + delta, 1, 4);
}

void TFlasher::add_status_line(const std::string& text) {
    if (lines_.size() >= kStatusLines) lines_.erase(lines_.begin());
    lines_.push_back(text);
    note(TFlashEvent::Kind::line, 0, 0, 0, 0, text);
}

void TFlasher::set_status_line(const std::string& text) {
    if (lines_.empty())
        lines_.push_back(text);
    else
        lines_.back() = text;
    note(TFlashEvent::Kind::line_set, 0, 0, 0, 0, text);
}

void TFlasher::set_flash_state(TFlashState s) {
    if (s != state_) note(TFlashEvent::Kind::state, long(s));
    state_ = s;
    poll_count_ = 0;
}

void TFlasher::set_gauge(int value) {
    gauge_ = value;
    note(TFlashEvent::Kind::gauge, value);
}

// ---------------------------------------------------------------- the link

bool TFlasher::open_flash_port() {
    port_.close();
    platform::SerialSettings s;
    s.baud = 38400;
    s.data_bits = 8;
    s.parity = platform::Parity::none;
    s.stop_bits = 1;
    s.cts_flow = true; // CTS output flow control
    s.rts_flow = true; // RTS handshake
    s.exclusive = true;
    if (!port_.open_com(port_number_, s)) {
        port_.close();
        platform::message_box("Could not Open " + port_name(), platform::MsgKind::error);
        return true;
    }
    // A pseudo-terminal has no modem lines: its DTR goes nowhere.
    port_.modem_lines().set_dtr(true);
    line_errors_pending(); // clears what was pending before
    receiver_.reset();
    return false;
}

// Line errors (framing, overrun, parity, break) counted by the serial driver
// since the last look; a pseudo-terminal keeps no such count.
bool TFlasher::line_errors_pending() {
    serial_icounter_struct c{};
    if (!port_.is_open() || ::ioctl(port_.fd(), TIOCGICOUNT, &c) != 0) return false;
    uint64_t sum = uint64_t(c.frame) + uint64_t(c.overrun) + uint64_t(c.parity) + uint64_t(c.brk) +
                   uint64_t(c.buf_overrun);
    bool pending = sum != line_error_count_;
    line_error_count_ = sum;
    return pending;
}

// A line whose far end is gone reads as empty yet stays readable.
bool TFlasher::line_hung_up() const {
    pollfd p{port_.fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

void TFlasher::send_flash_packet(TFlashCommand command, uint16_t data_length) {
    uint8_t* p = send_.bytes.data();
    p[4] = uint8_t(command);
    p[5] = kFlashVersion;
    put_be16(p + 6, data_length);
    put_be16(p + 8, sequence_counter_);
    last_sequence_ = sequence_counter_;
    sent_any_ = true;
    ++sequence_counter_;
    put_be16(p + 10, 0);
    put_be32(p, flash_packet_crc(p, data_length));
    record_send(TFlashEvent::Kind::sent);
    slip_send_flash();
}

void TFlasher::record_send(TFlashEvent::Kind kind) {
    uint16_t len = send_.length();
    const uint8_t* d = send_.bytes.data() + kFlashHeader;
    note(kind, send_.command(), send_.sequence(), len >= 4 ? long(be32(d)) : -1,
         len >= 6 ? long(be16(d + 4)) : -1);
}

void TFlasher::slip_send_flash() {
    if (!port_.is_open()) return;
    slip_encode_flash(send_.bytes.data(), kFlashHeader + send_.length(),
                      [this](const uint8_t* b, size_t n) { write_slip_chunk(b, n); });
}

void TFlasher::write_slip_chunk(const uint8_t* bytes, size_t count) {
    note(TFlashEvent::Kind::chunk, long(count));
    errno = 0;
    if (!port_.write(bytes, count)) {
        // A stuck line (flow control held) fails without an error of its own.
        int e = errno ? errno : ETIMEDOUT;
        add_status_line("Write Error: " + std::to_string(e));
    }
}

TFlasher::PollResult TFlasher::poll_serial() {
    for (int round = 0; round < kPollRounds && port_.is_open(); ++round) {
        if (line_errors_pending()) port_.purge();
        uint8_t buf[kPollRead];
        long n = port_.read(buf, sizeof buf, 0);
        if (n < 0 || (n == 0 && line_hung_up())) return PollResult::read_failed;
        if (n == 0) break;
        bytes_read_ += uint64_t(n);
        receive_bytes(buf, size_t(n));
    }
    return PollResult::ok;
}

void TFlasher::receive_bytes(const uint8_t* bytes, size_t count) {
    receiver_.feed(bytes, count,
                   [this](const uint8_t* frame, size_t size) { handle_flash_reply(frame, size); });
}

// ---------------------------------------------------------------- the sequence

void TFlasher::arm() {
    if (state_ != TFlashState::idle || closed_) return;
    if (open_flash_port()) return;
    set_flash_state(TFlashState::armed);
    arm_caption_ = "Armed";
    add_status_line("Scanning for modules....");
    modules_ = find_module_files(directory_);
    set_status_line(std::to_string(modules_.size()) + " Modules Found");
    // Everything is checked before the first packet: an erase with nothing to
    // write, or a download that cannot finish, would leave the datalogger
    // without firmware.
    std::string refusal = check_modules();
    if (!refusal.empty()) {
        cancel(refusal);
        return;
    }
    add_status_line("Waiting for \"Alive\" message from V610");
    receiver_.reset();
    timer_enabled_ = true;
}

std::string TFlasher::check_modules() {
    if (modules_.empty()) return "No Modules Found, Cancelled";
    if (modules_.size() > kMaxModules)
        return "Too many Modules (" + std::to_string(modules_.size()) + "), Cancelled";
    module_sizes_.clear();
    for (const std::string& name : modules_) {
        int64_t size = read_whole(directory_ / name);
        if (size < 0) return "Cannot read " + name + ", Cancelled";
        module_sizes_.push_back(uint64_t(size));
    }
    uint64_t address = 0;
    for (uint64_t size : module_sizes_) {
        if (address + size > kFlashSize) return "Modules do not fit in Flash, Cancelled";
        address = (address + size + kModuleAlign) & kModuleMask;
    }
    return "";
}

void TFlasher::cancel(const std::string& line) {
    add_status_line(line);
    close_module_file();
    port_.close();
    set_flash_state(TFlashState::idle);
    arm_caption_ = "ARM";
    timer_enabled_ = false;
}

void TFlasher::tick() {
    ++ticks_;
    if (port_.is_open()) poll_serial();
    if (state_ != TFlashState::idle && !closed_) flash_timeout_tick();
}

void TFlasher::handle_flash_reply(const uint8_t* frame, size_t size) {
    if (size < kFlashHeader) return;
    uint16_t length = be16(frame + 6);
    // The CRC is taken only over a frame that holds exactly what its length
    // field says: anything else would be checked against bytes of an earlier frame.
    if (length > kFlashMaxReplyData || size != kFlashHeader + length) {
        note(TFlashEvent::Kind::rejected, long(size), long(length));
        return;
    }
    if (flash_packet_crc(frame, length) != be32(frame)) {
        add_status_line("CRC Error");
        return;
    }
    auto command = TFlashCommand(frame[4]);
    uint16_t ack = be16(frame + 10);
    // An acknowledgement counts only for the packet sent last: a late copy of
    // an earlier one must not stand for a block or sector it never saw.
    bool answers_last = sent_any_ && ack == last_sequence_;

    if (state_ == TFlashState::armed && command == TFlashCommand::alive) {
        send_flash_packet(TFlashCommand::alive_answer, 0);
        set_flash_state(TFlashState::alive_seen);
        add_status_line("V610 is Alive");
    } else if (state_ == TFlashState::alive_seen && command == TFlashCommand::ready &&
               answers_last) {
        if (no_erase_) {
            start_download();
        } else {
            progress_caption_ = "Flash Erase";
            set_gauge(0);
            erase_counter_ = 0;
            send_erase(0);
        }
    } else if (state_ == TFlashState::erasing && command == TFlashCommand::sector_erased &&
               answers_last) {
        ++erase_counter_;
        set_gauge(erase_counter_ * 100 / kFlashSectors);
        if (erase_counter_ < kFlashSectors)
            send_erase(uint32_t(erase_counter_));
        else
            start_download();
    } else if (state_ == TFlashState::downloading && command == TFlashCommand::block_written &&
               answers_last) {
        set_gauge(module_size_ ? int(module_sent_ * 100 / module_size_) : 100);
        if (module_sent_ < module_size_) {
            send_next_block();
        } else if (module_index_ + 1 < modules_.size()) {
            address_ = (address_ + kModuleAlign) & kModuleMask;
            ++module_index_;
            if (!open_module_file()) return;
            add_programming_line();
            send_next_block();
        } else {
            close_module_file();
            send_flash_packet(TFlashCommand::boot, 0);
            add_status_line("Booting from Flash");
            set_flash_state(TFlashState::booting);
        }
    } else {
        note(TFlashEvent::Kind::ignored, long(command), long(ack));
    }
}

void TFlasher::send_erase(uint32_t sector) {
    uint8_t* d = send_.data();
    put_be32(d, sector);
    send_flash_packet(TFlashCommand::erase_sector, 4);
    // Every sector has its own time-out: 20 s without an answer, not 20 s of erasing.
    set_flash_state(TFlashState::erasing);
}

void TFlasher::start_download() {
    address_ = 0;
    module_index_ = 0;
    set_gauge(0);
    progress_caption_ = "File Download";
    if (!open_module_file()) return;
    add_programming_line();
    send_next_block();
}

void TFlasher::add_programming_line() {
    add_status_line("Programming Flash from " + modules_[module_index_] + " at $" + hex8(address_));
}

bool TFlasher::open_module_file() {
    close_module_file();
    const std::string& name = modules_[module_index_];
    module_fd_ = ::open((directory_ / name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    // The size must still be the one checked when armed: the addresses and the
    // fit in flash were worked out from it.
    if (module_fd_ < 0 || ::fstat(module_fd_, &st) != 0 || !S_ISREG(st.st_mode) ||
        uint64_t(st.st_size) != module_sizes_[module_index_]) {
        cancel("Read Error on " + name + ", Download Stopped");
        return false;
    }
    module_size_ = uint64_t(st.st_size);
    module_sent_ = 0;
    return true;
}

void TFlasher::close_module_file() {
    if (module_fd_ >= 0) ::close(module_fd_);
    module_fd_ = -1;
}

void TFlasher::send_next_block() {
    size_t count = size_t(std::min<uint64_t>(module_size_ - module_sent_, kFlashBlock));
    uint8_t* d = send_.data();
    // A block that cannot be read whole stops everything before the boot
    // command: a partial image is never started.
    if (read_full(module_fd_, d + 8, count) != long(count)) {
        cancel("Read Error on " + modules_[module_index_] + ", Download Stopped");
        return;
    }
    put_be32(d, address_);
    put_be16(d + 4, uint16_t(count));
    put_be16(d + 6, 0);
    send_flash_packet(TFlashCommand::write_block, uint16_t(count + 8));
    set_flash_state(TFlashState::downloading);
    module_sent_ += count;
    address_ += uint32_t(count);
}

void TFlasher::flash_timeout_tick() {
    ++poll_count_;
    switch (state_) {
    case TFlashState::alive_seen:
    case TFlashState::downloading:
    case TFlashState::erasing: {
        int limit = state_ == TFlashState::erasing ? kEraseTicks : kReplyTicks;
        if (poll_count_ > limit) {
            record_send(TFlashEvent::Kind::resent);
            slip_send_flash();
            poll_count_ = 0;
        }
        break;
    }
    case TFlashState::booting:
        if (poll_count_ > kReplyTicks) {
            close_window();
            closed_ = true;
            note(TFlashEvent::Kind::closed);
        }
        break;
    default:
        break;
    }
}

void TFlasher::close_window() {
    close_module_file();
    port_.close();
    timer_enabled_ = false;
}

} // namespace flash610
