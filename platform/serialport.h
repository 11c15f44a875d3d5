// A serial port over termios. COM port n is the device named by the
// environment variable COMn when set (a USB adaptor, or a pseudo-terminal in
// tests), else /dev/ttyS(n-1). The modem lines (DTR out, carrier detect in)
// go through ModemLines, so tests on a pseudo-terminal, which has none, can
// drive them with FakeModemLines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// The device path of COM port n (1-based).
std::string com_port_device(int n);

class ModemLines {
  public:
    virtual ~ModemLines() = default;
    virtual bool set_dtr(bool on) = 0;
    virtual bool carrier_detect() = 0;
};

// The test double: DTR is recorded, carrier is whatever the test says.
class FakeModemLines final : public ModemLines {
  public:
    bool set_dtr(bool on) override {
        dtr = on;
        ++dtr_changes;
        return true;
    }
    bool carrier_detect() override { return carrier; }
    bool dtr = false;
    bool carrier = false;
    int dtr_changes = 0;
};

enum class Parity { none, odd, even };

struct SerialSettings {
    int baud = 19200;
    int data_bits = 8;
    Parity parity = Parity::none;
    int stop_bits = 1;
    bool rts_flow = false; // input flow control ("iflow")
    bool cts_flow = false; // output flow control ("oflow")
    // No other program may open the device while this one holds it: TIOCEXCL,
    // which root bypasses, plus an advisory lock that every such open takes.
    bool exclusive = false;
};

class SerialPort {
  public:
    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens a device path (non-blocking); false with error() set on failure.
    bool open(const std::string& device, const SerialSettings& settings);
    bool open_com(int n, const SerialSettings& settings) {
        return open(com_port_device(n), settings);
    }
    void close();
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& error() const { return error_; }

    bool configure(const SerialSettings& settings);

    // Reads what is there, waiting at most timeout_ms for the first byte
    // (0: do not wait). Returns the byte count, 0 on time-out, -1 on error.
    long read(uint8_t* buf, size_t max, int timeout_ms);
    // Writes everything (waiting for the line as needed); false on error.
    bool write(const uint8_t* data, size_t count);
    // Discards unread input and unsent output.
    void purge();

    // Modem lines: the real ones by default; a test may substitute its own.
    void set_modem_lines(std::shared_ptr<ModemLines> lines) { lines_ = std::move(lines); }
    ModemLines& modem_lines() { return *lines_; }

  private:
    int fd_ = -1;
    bool exclusive_ = false;
    std::string error_;
    std::shared_ptr<ModemLines> lines_;
};

} // namespace platform
