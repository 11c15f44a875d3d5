/*
 * Exercises the UDP and TCP helpers with real sockets on loopback addresses, then checks how forms
 * are placed on monitors. The receiving side binds to port 0, and the port the system chose is
 * read back and handed to the connecting side. Waits have time limits, so a lost packet cannot
 * hang a test.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "common/addrtext.h"
#include "platform/screenplace.h"
#include "platform/sockets.h"

using namespace platform;

TEST(Sockets, ConnectedUdpExchangesWithItsPeerOnly) {
    Fd server = udp_open();
    ASSERT_TRUE(bind_to(server, SockAddr{parse_dotted_ip("127.0.0.3"), 0}));
    SockAddr at = local_address(server);
    ASSERT_NE(at.port, 0);

    Fd client = udp_open();
    ASSERT_TRUE(connect_to(client, at));
    const uint8_t ping[] = {1, 2, 3};
    ASSERT_TRUE(send_datagram(client, ping, 3));
    ASSERT_TRUE(wait_readable(server.get(), 2000));
    uint8_t buf[16];
    SockAddr from;
    EXPECT_EQ(receive_datagram(server, buf, sizeof buf, &from), 3);
    EXPECT_EQ(from, local_address(client));

    // A stranger's datagram never reaches the connected socket.
    Fd stranger = udp_open();
    SockAddr client_at = local_address(client);
    client_at.addr = parse_dotted_ip("127.0.0.1");
    send_datagram(stranger, ping, 3, &client_at);
    ASSERT_TRUE(send_datagram(server, ping, 2, &from));
    ASSERT_TRUE(wait_readable(client.get(), 2000));
    // The stranger sent 3 bytes first and the server 2 after it, so the length shows whose
    // datagram arrived. The 0 that follows means nothing else is queued.
    EXPECT_EQ(receive_datagram(client, buf, sizeof buf), 2);
    EXPECT_EQ(receive_datagram(client, buf, sizeof buf), 0);

    // An oversized datagram reports its true size.
    uint8_t big[700] = {};
    ASSERT_TRUE(send_datagram(server, big, sizeof big, &from));
    ASSERT_TRUE(wait_readable(client.get(), 2000));
    // The result can exceed the 16-byte buffer, so a caller must compare the two before using it
    // as a length.
    EXPECT_EQ(receive_datagram(client, buf, sizeof buf), 700);
}

TEST(Sockets, UnreachablePeerShowsAsConnectionRefused) {
    Fd gone = udp_open();
    ASSERT_TRUE(bind_to(gone, SockAddr{parse_dotted_ip("127.0.0.3"), 0}));
    SockAddr at = local_address(gone);
    // Closing frees the port, so nobody answers there. The client is connected because an
    // unconnected UDP socket would normally not be told.
    gone.reset();
    Fd client = udp_open();
    ASSERT_TRUE(connect_to(client, at));
    const uint8_t b[1] = {0};
    send_datagram(client, b, 1);
    uint8_t buf[4];
    long n = 0;
    // The refusal may arrive some time after the send: up to 200 waits of 10 ms, about 2 seconds,
    // ending at the first nonzero result.
    for (int i = 0; i < 200 && n == 0; ++i) {
        wait_readable(client.get(), 10);
        n = receive_datagram(client, buf, sizeof buf);
    }
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, ECONNREFUSED);
}

TEST(Sockets, TcpConnectAcceptAndRefusal) {
    Fd listener = tcp_listen(SockAddr{parse_dotted_ip("127.0.0.3"), 0});
    ASSERT_TRUE(listener.valid());
    SockAddr at = local_address(listener);
    bool pending = false;
    Fd c = tcp_connect(at, pending);
    ASSERT_TRUE(c.valid());
    ASSERT_TRUE(wait_writable(c.get(), 2000));
    EXPECT_EQ(tcp_connect_result(c), 0);
    ASSERT_TRUE(wait_readable(listener.get(), 2000));
    SockAddr peer;
    Fd s = tcp_accept(listener, &peer);
    EXPECT_TRUE(s.valid());
    EXPECT_EQ(peer, local_address(c));

    listener.reset();
    Fd r = tcp_connect(at, pending);
    // A refusal may show at once as an invalid descriptor or later through the connect result.
    if (r.valid()) {
        wait_writable(r.get(), 2000);
        EXPECT_EQ(tcp_connect_result(r), ECONNREFUSED);
    }
}

TEST(ScreenPlace, KeepFormOnMonitor) {
    // Rectangles are left, top, width, height. A form at 1400 and 400 wide would end at 1800, so
    // it moves to 1600 - 400 = 1200. Past the left or top edge it lands 10 inside instead.
    const std::vector<TRect> monitors = {{0, 0, 1600, 1000}, {1600, 0, 1280, 1024}};
    struct Case {
        TRect form, want;
    } cases[] = {
        {{100, 100, 400, 300}, {100, 100, 400, 300}},   // fits: unchanged
        {{-500, 100, 400, 300}, {10, 100, 400, 300}},   // left of every monitor: monitor 0
        {{1400, 100, 400, 300}, {1200, 100, 400, 300}}, // right edge past: moved left
        {{1700, 900, 400, 300}, {1700, 724, 400, 300}}, // second monitor, bottom edge past
        {{1700, -50, 400, 300}, {1700, 10, 400, 300}},  // above the monitor
        {{5000, 5000, 400, 300}, {10, 10, 400, 300}},   // nowhere
    };
    for (const auto& c : cases) {
        TRect got = keep_form_on_monitor(c.form, monitors);
        EXPECT_EQ(got, c.want) << c.form.left << "," << c.form.top;
    }
}
