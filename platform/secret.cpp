/*
 * Keeps a random per-user secret in a key file and derives a 32-bit identifier from it.
 * machine_secret reads the file or, when that fails, writes a new secret under a temporary name
 * and links it into place; machine_id hashes the result.
 */
#include "platform/secret.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/byteorder.h"
#include "common/md5.h"
#include "platform/dirs.h"
#include "platform/inifile.h"

namespace platform {

bool random_bytes(uint8_t* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        // getrandom may deliver fewer bytes than asked for, so the loop continues behind those
        // already filled in.
        ssize_t n = ::getrandom(out + done, count - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

namespace {

bool read_secret(const std::string& path, TMachineSecret& s) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = ::read(fd, s.data(), s.size());
    ::close(fd);
    // A file shorter than the secret counts as unreadable; bytes beyond the first 16 are ignored.
    return n == ssize_t(s.size());
}

} // namespace

std::optional<TMachineSecret> machine_secret() {
    std::string dir = config_dir();
    std::string path = dir + "/machine.key";
    TMachineSecret s{};
    if (read_secret(path, s)) return s;
    if (!make_dirs(dir, 0700) || !random_bytes(s.data(), s.size())) return std::nullopt;
    // Two programs starting at once: link() fails for the second, which then
    // reads the first one's secret.
    std::string tmp = path + "." + std::to_string(::getpid());
    // The finished file is linked under its final name, so other programs do not see a
    // half-written secret.
    if (!write_file_atomic(tmp, std::string(s.begin(), s.end()), 0600)) return std::nullopt;
    bool linked = ::link(tmp.c_str(), path.c_str()) == 0;
    ::unlink(tmp.c_str());
    if (!linked && errno != EEXIST) return std::nullopt;
    // Reads back what is on disk, because after EEXIST the bytes in s are not the ones that were
    // kept. A key file that is too short fails here again and is not replaced.
    if (read_secret(path, s)) return s;
    return std::nullopt;
}

uint32_t machine_id() {
    auto s = machine_secret();
    if (!s) return kFallbackMachineId;
    // The label and the secret are both hashed, so a change to either gives a different
    // identifier.
    Md5 m;
    m.update(std::string_view("volume serial"));
    m.update(s->data(), s->size());
    TMd5Digest d = m.finish();
    return be32(d.data());
}

} // namespace platform
