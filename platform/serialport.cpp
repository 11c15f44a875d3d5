/*
 * Drives a tty as a raw serial line through one non-blocking descriptor. open() takes the device,
 * locks it if asked to, and applies the settings; read() and write() then use poll() to wait,
 * since the descriptor itself does not block. The modem lines share the port's descriptor by
 * reference. Failures in open() and configure() leave their text in error_, while read() and
 * write() report only through their return value.
 */
#include "platform/serialport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

std::string com_port_device(int n) {
    std::string var = "COM" + std::to_string(n);
    // A variable that is set but empty counts as unset. Without one, COM1 becomes /dev/ttyS0.
    if (const char* dev = std::getenv(var.c_str()); dev && *dev) return dev;
    return "/dev/ttyS" + std::to_string(n - 1);
}

namespace {

// DTR and carrier detect through the tty's modem-control ioctls.
class TtyModemLines final : public ModemLines {
  public:
    // Refers to the port's own fd_ rather than a copy, so it follows each open() and close() and
    // fails while fd_ is -1. It must not be used after the port is gone.
    explicit TtyModemLines(const int& fd) : fd_(fd) {}
    bool set_dtr(bool on) override {
        int bits = TIOCM_DTR;
        // TIOCMBIS and TIOCMBIC change only the bits given, so RTS and the other lines keep their
        // state.
        return fd_ >= 0 && ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
    }
    bool carrier_detect() override {
        int bits = 0;
        return fd_ >= 0 && ::ioctl(fd_, TIOCMGET, &bits) == 0 && (bits & TIOCM_CAR);
    }

  private:
    const int& fd_;
};

// B0 marks a speed that is not in the table; configure() refuses it, as setting B0 on a tty would
// mean hanging up.
speed_t speed_of(int baud) {
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 921600:
        return B921600;
    default:
        return B0;
    }
}

} // namespace

SerialPort::SerialPort() : lines_(std::make_shared<TtyModemLines>(fd_)) {}

SerialPort::~SerialPort() {
    close();
}

bool SerialPort::open(const std::string& device, const SerialSettings& settings) {
    // Opening again first releases the former device, with its lock and exclusive mark.
    close();
    // O_NOCTTY keeps the tty from becoming the program's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting for a carrier.
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = "Cannot open " + device + ": " + std::strerror(errno);
        return false;
    }
    if (settings.exclusive) {
        // Locked before anything is configured, so a port in use keeps its settings.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            error_ = "Cannot open " + device + ": in use by another program";
            close();
            return false;
        }
        // Remembers whether the mark was really set, so that close() takes off only a mark made
        // here.
        exclusive_ = ::ioctl(fd_, TIOCEXCL) == 0;
    }
    if (!configure(settings)) {
        close();
        return false;
    }
    return true;
}

void SerialPort::close() {
    // The exclusive mark outlives this descriptor while another one (a
    // pseudo-terminal's owner) keeps the device open: it is taken off first.
    if (fd_ >= 0 && exclusive_) ::ioctl(fd_, TIOCNXCL);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    exclusive_ = false;
}

bool SerialPort::configure(const SerialSettings& s) {
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) {
        error_ = std::string("Cannot read the port settings: ") + std::strerror(errno);
        return false;
    }
    speed_t sp = speed_of(s.baud);
    if (sp == B0) {
        error_ = "Unsupported speed " + std::to_string(s.baud);
        return false;
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, sp);
    ::cfsetospeed(&tio, sp);
    // The character size is a field of several bits, so it has to be cleared before a CS value is
    // or-ed in. The other flags may be left over from the device's former settings. Seven bits
    // with even parity end up as CS7 and PARENB, with PARODD clear.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    // CLOCAL makes the driver ignore the carrier, so its loss does not hang up the line; CREAD
    // turns the receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    switch (s.data_bits) {
    case 5:
        tio.c_cflag |= CS5;
        break;
    case 6:
        tio.c_cflag |= CS6;
        break;
    case 7:
        tio.c_cflag |= CS7;
        break;
    default:
        tio.c_cflag |= CS8;
        break;
    }
    if (s.parity != Parity::none) tio.c_cflag |= PARENB;
    if (s.parity == Parity::odd) tio.c_cflag |= PARODD;
    if (s.stop_bits == 2) tio.c_cflag |= CSTOPB;
    // termios has one switch for both directions of hardware handshake.
    if (s.rts_flow || s.cts_flow) tio.c_cflag |= CRTSCTS;
    // With both values zero, a read returns at once with what is there, even if that is nothing.
    // The waiting is left to poll().
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
        error_ = std::string("Cannot set the port settings: ") + std::strerror(errno);
        return false;
    }
    return true;
}

long SerialPort::read(uint8_t* buf, size_t max, int timeout_ms) {
    if (fd_ < 0) return -1;
    // A signal restarts the wait with the full timeout, so the call can last longer than
    // timeout_ms.
    pollfd p{fd_, POLLIN, 0};
    int r;
    do
        r = ::poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    if (r == 0) return 0;
    ssize_t n = ::read(fd_, buf, max);
    // Being woken without data to fetch is reported like a time-out, not as an error.
    if (n < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
    return long(n);
}

bool SerialPort::write(const uint8_t* data, size_t count) {
    if (fd_ < 0) return false;
    size_t done = 0;
    // A write may take only part of the data; the loop sends the rest. On failure some bytes may
    // already have gone out, and a count of 0 succeeds without a write.
    while (done < count) {
        ssize_t n = ::write(fd_, data + done, count - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // A line that takes nothing for five seconds is stuck (flow control held).
            pollfd p{fd_, POLLOUT, 0};
            // The five seconds start anew for each wait, so a slow line that keeps taking bytes is
            // not given up.
            int r = ::poll(&p, 1, 5000);
            if (r == 0 || (r < 0 && errno != EINTR)) return false;
        } else {
            return false;
        }
    }
    return true;
}

void SerialPort::purge() {
    if (fd_ >= 0) ::tcflush(fd_, TCIOFLUSH);
}

} // namespace platform
