/*
 * Keeps each stream's records in memory under a location-channel key and can mirror deliveries to
 * an append-only file. A live delivery enters through take and a stored one through attach; both
 * end in apply, so a replay rebuilds the same records, actions and open flags. The callers of
 * apply hold the mutex m, because apply does not lock it itself.
 */
#include "tests/lib610/data/archive_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

using namespace lib610;

ArchiveStore::~ArchiveStore() {
    if (fd >= 0) ::close(fd);
}

void ArchiveStore::apply(const std::string& key, int action, const uint8_t* data, size_t size) {
    auto& list = records[key];
    actions[key].push_back(action);
    std::vector<uint8_t> rec(data, data + size);
    // Actions 3 and 4 replace the newest record; the others, and a 3 or 4 on an empty list,
    // append. Deliveries 1, 2, 3, 4 therefore leave two records but four logged actions.
    if ((action == 3 || action == 4) && !list.empty())
        list.back() = std::move(rec);
    else
        list.push_back(std::move(rec));
    open[key] = action == 2 || action == 3;
}

void ArchiveStore::attach(const std::string& path) {
    std::lock_guard<std::mutex> g(m);
    file = path;
    int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
        // Entries: key length, key, action, size (4 bytes little-endian), record.
        for (;;) {
            uint8_t klen;
            if (::read(in, &klen, 1) != 1) break;
            std::string key(klen, ' ');
            uint8_t head[5];
            if (::read(in, key.data(), klen) != klen || ::read(in, head, 5) != 5) break;
            uint32_t size;
            std::memcpy(&size, head + 1, 4);
            std::vector<uint8_t> rec(size);
            if (::read(in, rec.data(), size) != ssize_t(size)) break; // cut by a kill
            apply(key, head[0], rec.data(), size);
        }
        ::close(in);
    }
    // Opened only after the replay. If this fails, fd is negative and take keeps records in memory
    // only.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void ArchiveStore::take(TRecordDescriptor* d) {
    const std::string key = d->location + "-" + d->channel;
    std::lock_guard<std::mutex> g(m);
    const int action = int(d->action);
    if (action == 5) {
        auto it = records.find(key);
        if (it == records.end() || it->second.empty()) return;
        const std::vector<uint8_t>& last = it->second.back();
        // The copy fills the caller's buffer, so the sizes must match; otherwise the action stays
        // 5 and the data is untouched.
        if (last.size() != d->size) return;
        std::memcpy(d->data, last.data(), last.size());
        d->action = TRecordAction::resume_answer;
        return;
    }
    if (action < 1 || action > 4) return;
    apply(key, action, d->data, d->size);
    if (fd >= 0) {
        // The entry is built whole so that it goes out in one write. Key "00-BHZ" with a 512-byte
        // record makes 1 + 6 + 1 + 4 + 512 = 524 bytes.
        std::vector<uint8_t> entry;
        entry.push_back(uint8_t(key.size()));
        entry.insert(entry.end(), key.begin(), key.end());
        entry.push_back(uint8_t(action));
        uint32_t size = d->size;
        const uint8_t* sp = reinterpret_cast<const uint8_t*>(&size);
        entry.insert(entry.end(), sp, sp + 4);
        entry.insert(entry.end(), d->data, d->data + d->size);
        [[maybe_unused]] ssize_t n = ::write(fd, entry.data(), entry.size());
    }
}

std::vector<uint8_t> ArchiveStore::concatenated(const std::string& key) {
    std::lock_guard<std::mutex> g(m);
    std::vector<uint8_t> all;
    // An unknown key gains an empty list here and yields no bytes.
    for (auto& r : records[key])
        all.insert(all.end(), r.begin(), r.end());
    return all;
}

std::vector<int> ArchiveStore::actions_of(const std::string& key) {
    std::lock_guard<std::mutex> g(m);
    return actions[key];
}
