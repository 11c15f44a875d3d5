/*
 * Runs the simulated boot loader as a child process and turns the log on its standard output into
 * LogLine records. The constructor spawns the child and waits for the line naming the
 * pseudo-terminal; then read_available() and wait_lines() collect complete lines, and requests()
 * picks out the request records. Output is taken in only during such calls, so a caller has to
 * poll for fresh records. stop() ends the child and drains the pipe, and the destructor calls it.
 */
#include "tools/v610boot/bootproc.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace v610boot {

// "# 0.500000 out 12" gives time 0.5 and text "out 12". The column header has no number after "#"
// and returns false, as does a request line without exactly seven fields.
bool parse_log_line(const std::string& line, LogLine& out) {
    out = LogLine{};
    if (line.empty()) return false;
    if (line[0] == '#') {
        // "# <time> <text>", or the header line.
        char* end = nullptr;
        const char* p = line.c_str() + 1;
        double t = std::strtod(p, &end);
        if (end == p) return false;
        out.time = t;
        out.text = *end == ' ' ? std::string(end + 1) : std::string(end);
        return true;
    }
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string item;
    while (std::getline(ss, item, '\t'))
        f.push_back(item);
    if (f.size() != 7) return false;
    out.request = true;
    out.time = std::strtod(f[0].c_str(), nullptr);
    out.n = std::strtol(f[1].c_str(), nullptr, 10);
    out.command = int(std::strtol(f[2].c_str(), nullptr, 16));
    out.sequence = unsigned(std::strtoul(f[3].c_str(), nullptr, 10));
    out.arg = f[4];
    out.count = f[5];
    out.outcome = f[6];
    return true;
}

BootProcess::BootProcess(const std::vector<std::string>& args) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The copy on descriptor 1 lacks the close-on-exec flag, so it survives the exec while the
    // original pipe ends close. With the parent's write end closed too, the child's exit shows as
    // end of file.
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> all = {V610BOOT_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    // A log named by the caller wins; its lines then do not arrive here unless it is "-".
    if (std::find(args.begin(), args.end(), "--log") == args.end()) {
        all.push_back("--log");
        all.push_back("-");
    }
    // The pointers refer to the strings in all, so they are taken only after its last push_back,
    // which could move them.
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, V610BOOT_PROGRAM, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    out_ = p[0];
    if (rc != 0) {
        // With no process id, reset() and stop() do nothing, and the empty terminal path shows the
        // failure.
        pid_ = -1;
        return;
    }
    ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
    // The first line names the pseudo-terminal.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pty_.empty() && !eof_ && std::chrono::steady_clock::now() < deadline) {
        pollfd pf{out_, POLLIN, 0};
        ::poll(&pf, 1, 200);
        char buf[4096];
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n == 0) eof_ = true;
        if (n <= 0) continue;
        partial_.append(buf, size_t(n));
        size_t nl = partial_.find('\n');
        if (nl == std::string::npos) continue;
        std::string first = partial_.substr(0, nl);
        // Log lines that came in the same read stay in partial_ for read_available() below.
        partial_.erase(0, nl + 1);
        if (first.rfind("PTY ", 0) == 0) pty_ = first.substr(4);
    }
    read_available();
}

BootProcess::~BootProcess() {
    stop();
    if (out_ >= 0) ::close(out_);
}

// Reads until the pipe is empty or at its end, then parses whole lines; an unfinished one waits in
// partial_. The result counts records added, so a column header alone gives 0.
size_t BootProcess::read_available() {
    size_t before = lines_.size();
    char buf[65536];
    while (out_ >= 0 && !eof_) {
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) eof_ = true;
        if (n <= 0) break;
        partial_.append(buf, size_t(n));
    }
    size_t start = 0, nl;
    while ((nl = partial_.find('\n', start)) != std::string::npos) {
        LogLine l;
        if (parse_log_line(partial_.substr(start, nl - start), l)) {
            // The event holds a running total, so it replaces the old value: "out 12" then "out
            // 30" leaves 30.
            if (!l.request && l.text.rfind("out ", 0) == 0)
                out_total_ = std::strtoull(l.text.c_str() + 4, nullptr, 10);
            lines_.push_back(std::move(l));
        }
        start = nl + 1;
    }
    partial_.erase(0, start);
    return lines_.size() - before;
}

bool BootProcess::wait_lines(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!eof_) {
        // Reading comes before polling, so waiting output returns at once. Bytes that complete no
        // record lead to another wait for the time left.
        if (read_available() > 0) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return false;
        pollfd pf{out_, POLLIN, 0};
        ::poll(&pf, 1, int(left));
    }
    return read_available() > 0;
}

std::vector<LogLine> BootProcess::requests() const {
    std::vector<LogLine> r;
    for (const auto& l : lines_)
        if (l.request) r.push_back(l);
    return r;
}

// Only sends the signal; the child's loop acts on it later.
void BootProcess::reset() {
    if (pid_ > 0) ::kill(pid_, SIGUSR1);
}

int BootProcess::stop() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    // Cleared so that a second stop(), such as the destructor's, cannot signal a reused process id
    // and returns the stored status instead.
    pid_ = -1;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // What it wrote before ending is all in the pipe now.
    if (out_ >= 0) ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) & ~O_NONBLOCK);
    // With blocking reads, each call runs on to the end of file instead of spinning.
    while (!eof_)
        read_available();
    return status_;
}

} // namespace v610boot
