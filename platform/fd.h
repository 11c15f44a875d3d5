// The one owner of a POSIX file descriptor: files, sockets and directories
// opened anywhere in the programs are closed by it when it goes.
#pragma once

namespace platform {

// Owns one file descriptor (-1: none).
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    // Closes the descriptor held (if any) and takes `fd`.
    void reset(int fd = -1);
    // Closes now and reports the close's own failure (a delayed write error
    // shows there); false too when none was held.
    bool close();

  private:
    int fd_ = -1;
};

} // namespace platform
