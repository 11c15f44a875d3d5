#include "platform/atomicfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd.h"

namespace platform {

namespace {

std::string dir_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

} // namespace

std::string atomic_temp_path(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "." + path + ".tmp";
    return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".tmp";
}

bool write_file_atomic(const std::string& path, const void* data, size_t size, mode_t create_mode,
                       TWriteFailure* failure) {
    bool created = false;
    auto fail = [&](int err) {
        if (failure) *failure = TWriteFailure{err, created};
        return false;
    };
    mode_t mode = create_mode;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    const std::string tmp = atomic_temp_path(path);
    // Created private, then given the final mode: a file that will hold a
    // secret is never readable by others, not even while it is written.
    // Whatever a crashed write left there (even a link) goes first.
    ::unlink(tmp.c_str());
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) return fail(errno);
    created = true;
    auto discard = [&](int err) {
        ::unlink(tmp.c_str());
        return fail(err);
    };
    if (::fchmod(fd.get(), mode) != 0) return discard(errno);
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd.get(), p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return discard(n < 0 ? errno : EIO);
        done += size_t(n);
    }
    if (::fsync(fd.get()) != 0) return discard(errno);
    if (!fd.close()) return discard(errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) return discard(errno);
    // The rename lives in the directory: flush it too.
    // The rename lives in the directory: flush it too (file systems that
    // cannot flush a directory say so with EINVAL; the rename stands).
    Fd dir(::open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return fail(errno);
    if (::fsync(dir.get()) != 0 && errno != EINVAL) return fail(errno);
    return true;
}

} // namespace platform
