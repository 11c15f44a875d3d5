// The scripted device peer as a child process, and the trail of events it
// prints (one line each), which the tests wait on.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Runs a python3 child with its standard output on a pipe, while a thread cuts that output into
// lines for the tests to count or wait for. The mutex guards the lines and the end flag, and each
// change to them wakes the waiters. The constructor returns only when the child has printed its
// port, has ended or has stayed silent for the full wait.
class TPeerProcess {
  public:
    explicit TPeerProcess(std::vector<std::string> args) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            std::vector<char*> argv{const_cast<char*>("python3"), const_cast<char*>(DEVPEER)};
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            // Reached only if python3 could not be started. _exit skips the exit handlers copied
            // from the test program.
            _exit(127);
        }
        // Without this the parent would hold a write end itself, the reader would never see the
        // end of the output, and the join in the destructor would hang.
        close(fds[1]);
        reader_ = std::thread([this, fd = fds[0]] {
            char buf[4096];
            std::string part;
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0) {
                part.append(buf, size_t(n));
                size_t nl;
                while ((nl = part.find('\n')) != std::string::npos) {
                    std::lock_guard lock(m_);
                    lines_.push_back(part.substr(0, nl));
                    part.erase(0, nl + 1);
                    changed_.notify_all();
                }
            }
            close(fd);
            std::lock_guard lock(m_);
            ended_ = true;
            changed_.notify_all();
        });
        // "PORT 5381" gives 5381; without such a line the port is 0.
        const auto port = wait_for("PORT ");
        port_ = port ? uint16_t(std::stoi(port->substr(5))) : 0;
    }
    // The child is stopped first, because its exit closes the pipe and lets the reader thread
    // finish.
    ~TPeerProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
    }
    uint16_t port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Lines starting with `prefix` so far.
    size_t count(const std::string& prefix) {
        std::lock_guard lock(m_);
        return count_locked(prefix);
    }
    // The first line starting with `prefix`, once the trail holds it; a
    // bound of 20 s guards against a hang.
    std::optional<std::string> wait_for(const std::string& prefix) {
        std::unique_lock lock(m_);
        if (!changed_.wait_for(lock, std::chrono::seconds(20),
                               [&] { return ended_ || count_locked(prefix) > 0; }))
            return std::nullopt;
        // The lines are searched even after the child has ended, so one printed just before its
        // exit is still found.
        for (const auto& l : lines_)
            if (l.rfind(prefix, 0) == 0) return l;
        return std::nullopt;
    }

  private:
    // The caller must hold the mutex, which is not recursive.
    size_t count_locked(const std::string& prefix) const {
        size_t n = 0;
        for (const auto& l : lines_)
            n += l.rfind(prefix, 0) == 0;
        return n;
    }
    // Stays -1 if the pipe or the fork fails, and the destructor then sends no signal.
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    std::thread reader_;
    std::mutex m_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool ended_ = false;
};
