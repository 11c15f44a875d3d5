/*
 * Runs SerialPort over pseudo-terminals, so no hardware is needed: the test plays the remote
 * device on the master while the port opens the slave by name. Speeds and the exclusive mark are
 * read back from the terminal itself, while modem lines go through a fake object.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/serialport.h"

using platform::SerialPort;
using platform::SerialSettings;

namespace {

// A pseudo-terminal pair: the test holds the master, the port opens the slave.
struct Pty {
    int master = -1, slave = -1;
    std::string name;
    // The name stays empty if openpty fails, which a test can assert on. Raw mode stops the
    // terminal from echoing or translating bytes before a port is opened on it.
    Pty() {
        char n[128];
        if (::openpty(&master, &slave, n, nullptr, nullptr) == 0) name = n;
        termios t{};
        ::tcgetattr(master, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master, TCSANOW, &t);
    }
    ~Pty() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
    // Gives up after 2 seconds without data, so lost bytes show as a short result rather than a
    // hang. The last read can also bring more than was asked for.
    std::string read_master(size_t want) {
        std::string out;
        while (out.size() < want) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) break;
            char b[256];
            ssize_t n = ::read(master, b, sizeof b);
            if (n <= 0) break;
            out.append(b, size_t(n));
        }
        return out;
    }
};

} // namespace

TEST(SerialPort, MovesBytesBothWaysOverAPseudoTerminal) {
    Pty pty;
    ASSERT_FALSE(pty.name.empty());
    SerialSettings s;
    s.baud = 38400;
    SerialPort port;
    ASSERT_TRUE(port.open(pty.name, s)) << port.error();

    // Every byte value, including the SLIP and flow-control characters.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    ASSERT_TRUE(port.write(reinterpret_cast<const uint8_t*>(all.data()), all.size()));
    EXPECT_EQ(pty.read_master(all.size()), all);

    ASSERT_EQ(::write(pty.master, all.data(), all.size()), ssize_t(all.size()));
    std::string got;
    uint8_t buf[300];
    // A read may return only part of the 256 bytes. A timeout returns 0, which the assertion turns
    // into a failure instead of an endless loop.
    while (got.size() < all.size()) {
        long n = port.read(buf, sizeof buf, 2000);
        ASSERT_GT(n, 0);
        got.append(reinterpret_cast<char*>(buf), size_t(n));
    }
    EXPECT_EQ(got, all);

    // Nothing waiting: the read times out with 0.
    EXPECT_EQ(port.read(buf, sizeof buf, 20), 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(port.fd(), &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), speed_t(B38400));
}

TEST(SerialPort, ComPortNamesAndFailures) {
    ::setenv("COM7", "/dev/pts/99", 1);
    EXPECT_EQ(platform::com_port_device(7), "/dev/pts/99");
    ::unsetenv("COM7");
    // Without the variable, the number less one gives the device: 7 becomes ttyS6.
    EXPECT_EQ(platform::com_port_device(7), "/dev/ttyS6");
    EXPECT_EQ(platform::com_port_device(1), "/dev/ttyS0");

    SerialPort port;
    EXPECT_FALSE(port.open("/nonexistent/tty", SerialSettings{}));
    EXPECT_NE(port.error().find("/nonexistent/tty"), std::string::npos);

    Pty pty;
    SerialSettings odd;
    // Not one of the termios speeds, so open must fail and leave the port closed.
    odd.baud = 12345;
    EXPECT_FALSE(port.open(pty.name, odd));
    EXPECT_FALSE(port.is_open());
}

TEST(SerialPort, ModemLinesGoThroughTheReplaceableInterface) {
    Pty pty;
    SerialPort port;
    ASSERT_TRUE(port.open(pty.name, SerialSettings{}));
    // Shared between test and port, so the test can raise carrier and read back dtr on the same
    // object.
    auto fake = std::make_shared<platform::FakeModemLines>();
    port.set_modem_lines(fake);
    EXPECT_FALSE(port.modem_lines().carrier_detect());
    fake->carrier = true;
    EXPECT_TRUE(port.modem_lines().carrier_detect());
    port.modem_lines().set_dtr(true);
    EXPECT_TRUE(fake->dtr);
    EXPECT_EQ(fake->dtr_changes, 1);
}

TEST(SerialPort, AnExclusiveOpenKeepsOthersOutUntilItCloses) {
    Pty pty;
    SerialSettings s;
    s.exclusive = true;
    SerialPort first;
    ASSERT_TRUE(first.open(pty.name, s)) << first.error();
    int excl = 0;
    // The mark belongs to the terminal, not to one descriptor, so it can be read through the
    // test's own slave.
    ASSERT_EQ(::ioctl(pty.slave, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 1);

    // Root passes the tty's own mark; the lock still turns it away, before the
    // port's settings are touched.
    termios before{};
    ::tcgetattr(pty.slave, &before);
    SerialPort second;
    SerialSettings other = s;
    other.baud = 9600;
    EXPECT_FALSE(second.open(pty.name, other));
    EXPECT_NE(second.error().find("in use"), std::string::npos) << second.error();
    termios after{};
    ::tcgetattr(pty.slave, &after);
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));

    // Closing takes the mark off although the pair's other descriptor stays open.
    first.close();
    ASSERT_EQ(::ioctl(pty.slave, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 0);
    // Succeeds only if closing the first port released its lock as well as the mark.
    EXPECT_TRUE(second.open(pty.name, other)) << second.error();
}
