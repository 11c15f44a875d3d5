// The remote debug terminal: typed lines go to a processor's debug console
// with command 105 sub-code 6, and its output is fetched by polling with
// empty requests and cut into lines at each CR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class TEngine;

// What one reply changed: lines removed from the top, then lines added.
struct TTerminalChange {
    size_t removed = 0;
    std::vector<std::string> added;
};

class TRemoteDebugTerminal {
  public:
    static constexpr size_t kMaxLines = 200;
    static constexpr size_t kMaxLine = 255;
    static constexpr int kPollTicks = 15; // 100-ms ticks without output before a poll
    static constexpr int kPollNow = 999;
    static constexpr uint16_t kReplyLength = 520;
    static constexpr uint16_t kMoreOutput = 0x0004;
    static constexpr int kEnter = 13;
    static constexpr int kEscape = 27;

    explicit TRemoteDebugTerminal(TEngine& e) : e_(e) {}

    void open();
    // A key released in the edit; true when `text` was sent (the edit is cleared).
    bool key(int key, const std::string& text, uint16_t unit);
    // The 100-ms tick while the window shows.
    void poll(uint16_t unit);
    // A reply: the remote-debug record and the bytes that arrived of it.
    TTerminalChange take_reply(const uint8_t* record, size_t length);

    const std::deque<std::string>& lines() const { return lines_; }
    const std::string& assembling() const { return line_; }
    bool request_open() const { return request_open_; }
    int poll_counter() const { return poll_counter_; }

  private:
    void send(const std::string& text, uint16_t unit);

    TEngine& e_;
    std::deque<std::string> lines_;
    std::string line_;
    int poll_counter_ = 0;
    bool request_open_ = false;
};
