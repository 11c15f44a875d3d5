// The power-on's client socket: one non-blocking TCP connection per
// request, its events delivered from the event loop (connect, each chunk
// read, the peer's close, an error).
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/sockets.h"

class QSocketNotifier;

class TWgetSocket : public QObject {
    Q_OBJECT
  public:
    explicit TWgetSocket(QObject* parent = nullptr);
    ~TWgetSocket() override;

    std::function<void()> on_connect;
    std::function<void(const uint8_t* data, size_t size)> on_read;
    std::function<void()> on_close;        // the peer ended the connection
    std::function<void(int err)> on_error; // an errno value

    // Starts connecting (a closed earlier connection is dropped first). A
    // host of four dotted numbers is used as an address, any other text is
    // resolved as a name. Failures arrive through on_error.
    void open(const std::string& host, uint16_t port);
    // Sends the whole text; false when the connection cannot take it.
    bool send(const std::string& text);
    // Closes without any further event.
    void close();
    bool is_open() const { return fd_.valid(); }

    // "Connection Reset", "Connection Timed Out", "Connection Refused" or
    // "Socket Error <n>".
    static std::string error_text(int err);

  private:
    void watch(bool connecting);
    void unwatch();
    void writable();
    void readable();
    void fail(int err);

    platform::Fd fd_;
    bool connecting_ = false;
    uint64_t generation_ = 0; // a callback that closed or reopened stops the loop
    std::unique_ptr<QSocketNotifier> read_note_, write_note_;
};
