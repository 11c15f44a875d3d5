// The flasher without its window: the boot-loader link (the packet and its
// CRC, the serial set-up, the SLIP sender and the receiver) and the download
// sequence (the module list, handle_flash_reply, flash_timeout_tick). The
// window calls arm() for its button, tick() from its 100 ms timer and
// poll_serial() whenever the port's descriptor turns readable, then shows what
// the getters hold; tests do the same with a tick of their own.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/slip.h"
#include "platform/serialport.h"

namespace flash610 {

// The boot loader's commands (the command byte of a packet).
enum class TFlashCommand : uint8_t {
    alive = 0xF8,        // from the boot loader
    alive_answer = 0xFF, // to
    ready = 0xFE,        // from: ready to program
    erase_sector = 0xFD, // to: BE32 sector 0..31
    sector_erased = 0xFC,
    write_block = 0xFB, // to: BE32 address, BE16 count, 2 zero bytes, count bytes
    block_written = 0xFA,
    boot = 0xF9, // to: start from flash
};

enum class TFlashState : uint8_t {
    idle = 0,
    armed = 1,      // waiting for alive
    alive_seen = 2, // waiting for ready
    erasing = 3,
    downloading = 4,
    booting = 5,
};

// The packet, big-endian, in both directions:
//   offset size field
//   0      4    CRC of bytes 4 .. 11 + length (command to the last data byte)
//   4      1    command
//   5      1    version, 2 when sending
//   6      2    data length
//   8      2    sequence number
//   10     2    acknowledge number, 0 when sending
//   12     n    data
constexpr size_t kFlashHeader = 12;
constexpr size_t kFlashSendRoom = 520; // 8 bytes of address/count + a block
constexpr size_t kFlashReceiveSize = kFlashHeader + kFlashSendRoom; // 532
constexpr uint16_t kFlashMaxReplyData = 512;
constexpr uint8_t kFlashVersion = 2;
constexpr size_t kFlashBlock = 512;
constexpr uint32_t kFlashSize = 2 * 1024 * 1024;
constexpr int kFlashSectors = 32;
constexpr size_t kMaxModules = 35;
constexpr size_t kStatusLines = 10;
// The sender writes what it has gathered once it holds more than this.
constexpr size_t kSlipChunk = 697;

// How the boot-loader link reads SLIP: frames up to 532 bytes, gathering past
// that drops the frame and starts again; after ESC a repeated ESC still waits
// for its code, and any other byte is kept with the escape left pending.
inline constexpr TSlipRules kFlashSlipRules{kFlashReceiveSize,
                                            TSlipRules::DoubleEscape::still_waiting, false,
                                            TSlipRules::Overflow::start_again};

// The send buffer: one packet with room for 520 data bytes. The data of every
// command the flasher sends: offset 0 the BE32 address or sector number,
// offset 4 the BE16 byte count, offset 6 two zero bytes, offset 8 the block.
struct TFlashPacket {
    std::array<uint8_t, kFlashHeader + kFlashSendRoom> bytes{};
    uint8_t* data() { return bytes.data() + kFlashHeader; }
    uint8_t command() const { return bytes[4]; }
    uint16_t length() const { return uint16_t(bytes[6] << 8 | bytes[7]); }
    uint16_t sequence() const { return uint16_t(bytes[8] << 8 | bytes[9]); }
};

// The packet CRC of a packet in a buffer with `data_length` data bytes: it
// covers the eight header bytes behind the CRC field and the data.
uint32_t flash_packet_crc(const uint8_t* packet, size_t data_length);

// SLIP as the flasher sends it (the shared encoder): the frame goes to
// `write` in pieces, whenever more than 697 bytes are gathered, and the rest
// with the closing END.
void slip_encode_flash(const uint8_t* bytes, size_t count,
                       const std::function<void(const uint8_t*, size_t)>& write);

// The receive state (the shared decoder with the rules above). A frame of at
// least 12 bytes closed by END is handed on, and whatever follows it up to
// the next END is skipped; shorter frames are dropped.
class TFlashReceiver {
  public:
    void feed(const uint8_t* bytes, size_t count,
              const std::function<void(const uint8_t* frame, size_t size)>& frame);
    void reset() { decoder_.reset(); }

  private:
    TSlipDecoder decoder_{kFlashSlipRules};
};

// The names in `directory` that match "V610*.MOD" without regard to case
// (plain files, or links that lead nowhere), in name order without regard to
// case.
std::vector<std::string> find_module_files(const std::filesystem::path& directory);

// What the flasher did, in order, for the window's tests and the test tick:
// each entry carries the tick count at which it happened.
struct TFlashEvent {
    enum class Kind {
        sent,     // a = command, b = sequence, c = address or sector, d = count
        resent,   // the last packet again, fields as for sent
        chunk,    // a = bytes handed to the port in one write
        line,     // text = a message line added
        line_set, // text = the last line replaced
        gauge,    // a = new gauge value
        state,    // a = new state
        ignored,  // a = command, b = acknowledge: a good frame that did nothing
        rejected, // a = frame size, b = length field: a frame not taken
        closed,   // the window closes (the program ends)
    };
    Kind kind;
    long tick;
    long a = 0, b = 0, c = 0, d = 0;
    std::string text;
};

class TFlasher {
  public:
    // The working directory holds the module files (the current directory of
    // the program at start-up).
    explicit TFlasher(std::filesystem::path working_directory);
    ~TFlasher();
    TFlasher(const TFlasher&) = delete;
    TFlasher& operator=(const TFlasher&) = delete;

    // ---- The window's controls.
    // The spin button: the port number stays within 1..4.
    void step_port(int delta);
    int port_number() const { return port_number_; }
    std::string port_name() const { return "COM" + std::to_string(port_number_); }
    void set_no_erase(bool on) { no_erase_ = on; }
    bool no_erase() const { return no_erase_; }
    // "ARM": only in state 0.
    void arm();
    // The 100 ms timer: polls the port, then runs the time-outs.
    void tick();
    enum class PollResult { ok, read_failed };
    // Reads what the port holds (at most 20 reads of 700 bytes) and hands each
    // frame on; the window also calls it whenever the port turns readable.
    PollResult poll_serial();
    // The window closes: the port and any module file are closed.
    void close_window();

    // ---- The link and the sequence, public for the receiver and the tests.
    // Returns true when the port could not be opened.
    bool open_flash_port();
    void receive_bytes(const uint8_t* bytes, size_t count);
    void handle_flash_reply(const uint8_t* frame, size_t size);
    void flash_timeout_tick();

    // ---- What the window shows.
    const std::vector<std::string>& lines() const { return lines_; }
    int gauge() const { return gauge_; }
    const std::string& progress_caption() const { return progress_caption_; }
    const std::string& arm_caption() const { return arm_caption_; }
    TFlashState state() const { return state_; }
    bool timer_enabled() const { return timer_enabled_; }
    bool closed() const { return closed_; }
    int port_fd() const { return port_.fd(); }
    bool port_open() const { return port_.is_open(); }
    const std::vector<std::string>& modules() const { return modules_; }

    // ---- For tests.
    const std::vector<TFlashEvent>& trail() const { return trail_; }
    uint64_t bytes_read() const { return bytes_read_; }
    long tick_count() const { return ticks_; }
    uint16_t last_sequence() const { return last_sequence_; }
    // The modem lines of the port (a pseudo-terminal has none).
    void set_modem_lines(std::shared_ptr<platform::ModemLines> lines);

  private:
    void add_status_line(const std::string& text);
    void set_status_line(const std::string& text);
    void set_flash_state(TFlashState s);
    void set_gauge(int value);
    void send_flash_packet(TFlashCommand command, uint16_t data_length);
    void slip_send_flash();
    void write_slip_chunk(const uint8_t* bytes, size_t count);
    void record_send(TFlashEvent::Kind kind);
    void send_erase(uint32_t sector);
    void start_download();
    bool open_module_file();
    void close_module_file();
    void send_next_block();
    void add_programming_line();
    std::string check_modules();
    void cancel(const std::string& line);
    bool line_errors_pending();
    bool line_hung_up() const;
    void note(TFlashEvent::Kind kind, long a = 0, long b = 0, long c = 0, long d = 0,
              std::string text = {});

    std::filesystem::path directory_;
    platform::SerialPort port_;
    int port_number_ = 1;
    uint16_t sequence_counter_ = 0;
    uint16_t last_sequence_ = 0;
    bool sent_any_ = false;
    TFlashPacket send_;
    TFlashReceiver receiver_;
    uint64_t line_error_count_ = 0;

    TFlashState state_ = TFlashState::idle;
    int poll_count_ = 0;
    int erase_counter_ = 0;
    uint32_t address_ = 0;
    std::vector<std::string> modules_;
    std::vector<uint64_t> module_sizes_; // as read whole when armed
    size_t module_index_ = 0;
    int module_fd_ = -1;
    uint64_t module_size_ = 0;
    uint64_t module_sent_ = 0;
    bool no_erase_ = false;

    std::vector<std::string> lines_;
    int gauge_ = 0;
    std::string progress_caption_ = "Progress";
    std::string arm_caption_ = "ARM";
    bool timer_enabled_ = false;
    bool closed_ = false;

    std::vector<TFlashEvent> trail_;
    uint64_t bytes_read_ = 0;
    long ticks_ = 0;
};

} // namespace flash610
