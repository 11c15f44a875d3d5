/*
 * Closes owned descriptors, silently on reset or with the result reported.
 */
#include "platform/fd.h"

#include <unistd.h>

namespace platform {

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

bool Fd::close() {
    const int fd = release();
    return fd >= 0 && ::close(fd) == 0;
}

} // namespace platform
