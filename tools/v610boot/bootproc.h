// Runs build/bin/v610boot as a child process for tests and reads its request
// log from its standard output as the lines come. The log is the trail tests
// wait on: every request line is written once the boot loader has acted on
// the request and written its reply, and every "out N" event gives the total of
// bytes written to the line so far.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace v610boot {

struct LogLine {
    bool request = false; // false: an event ("# time text")
    double time = 0;
    long n = 0;
    int command = -1;
    unsigned sequence = 0;
    std::string arg;     // address (0x........), sector, or "-"
    std::string count;   // byte count or "-"
    std::string outcome; // FE, FC, FA (with +crc, +split ...), drop:.., late:.., ignore, busy, ...
    std::string text;    // an event's text
};
bool parse_log_line(const std::string& line, LogLine& out);

class BootProcess {
  public:
    // Starts the program with `args` and, unless they name a log file,
    // "--log -"; waits for its PTY line.
    explicit BootProcess(const std::vector<std::string>& args);
    ~BootProcess();
    BootProcess(const BootProcess&) = delete;
    BootProcess& operator=(const BootProcess&) = delete;

    bool started() const { return !pty_.empty(); }
    const std::string& pty() const { return pty_; }
    pid_t pid() const { return pid_; }
    // Readable whenever log lines are waiting.
    int log_fd() const { return out_; }
    // Takes the complete lines waiting, without blocking; returns how many.
    size_t read_available();
    // Waits at most timeout_ms for at least one more line.
    bool wait_lines(int timeout_ms);
    const std::vector<LogLine>& lines() const { return lines_; }
    std::vector<LogLine> requests() const;
    uint64_t out_total() const { return out_total_; }
    // SIGUSR1: the boot loader resets and announces itself again.
    void reset();
    // SIGTERM, then the rest of the log; returns the exit status (-1 when killed).
    int stop();

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pty_;
    std::string partial_;
    std::vector<LogLine> lines_;
    uint64_t out_total_ = 0;
    bool eof_ = false;
    int status_ = -1;
};

} // namespace v610boot
