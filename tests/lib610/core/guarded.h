// Bytes that end exactly where an inaccessible page begins: a parser that
// reads one byte past them faults in every build, not only under a sanitizer.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

class GuardedBytes {
  public:
    explicit GuardedBytes(const std::vector<uint8_t>& bytes) {
        const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        const size_t body = (bytes.size() + page - 1) / page * page;
        size_ = body + page;
        void* m =
            ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return;
        base_ = static_cast<uint8_t*>(m);
        if (::mprotect(base_ + body, page, PROT_NONE) != 0) return;
        data_ = base_ + body - bytes.size();
        if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
        end_ = base_ + body;
    }
    ~GuardedBytes() {
        if (base_) ::munmap(base_, size_);
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    bool ok() const { return end_ != nullptr; }
    const uint8_t* data() const { return data_; }
    const uint8_t* end() const { return end_; }
    size_t size() const { return size_t(end_ - data_); }

  private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    uint8_t* end_ = nullptr;
    size_t size_ = 0;
};
