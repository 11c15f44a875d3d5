#include "platform/bigmem.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

size_t mapped_size(size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

} // namespace

void* allocate_large(size_t bytes) {
    const size_t size = mapped_size(bytes);
    // One huge page more, so that the array can start on a huge-page
    // boundary; the spare ends are given back.
    const size_t span = size + kHugePage;
    void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(m);
    const uintptr_t start = (base + kHugePage - 1) / kHugePage * kHugePage;
    if (start > base) munmap(m, start - base);
    const uintptr_t end = start + size;
    if (base + span > end) munmap(reinterpret_cast<void*>(end), base + span - end);
    void* p = reinterpret_cast<void*>(start);
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the memory is the same, in small pages.
    madvise(p, size, MADV_HUGEPAGE);
#endif
    return p;
}

void free_large(void* p, size_t bytes) {
    if (p) munmap(p, mapped_size(bytes));
}

} // namespace platform
