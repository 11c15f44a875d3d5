/*
 * Grows, copies, moves and returns the storage of sample words, and empties a selection's
 * containers. Growth goes through reserve_exactly, which uses the heap below 1 MiB and a mapping
 * from there on. mapped_bytes_ records which one holds the words, and release relies on it to
 * choose munmap or free. Shrinking keeps the storage.
 */
#include "tessival/data/selection.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tess {

namespace {

// Buffers from this size on are mapped on their own: the heap would keep a
// freed day of samples and copy it on every growth.
constexpr size_t kMapBytes = size_t(1) << 20;
// The large page: mappings are whole large pages, on large-page boundaries.
constexpr size_t kLargePage = size_t(2) << 20;

size_t round_up(size_t n, size_t to) {
    return (n + to - 1) / to * to;
}

// A fresh mapping of `bytes` (a multiple of the large page) on a large-page
// boundary.
void* map_aligned(size_t bytes) {
    // The extra large page guarantees a boundary with `bytes` behind it. A mapping at 0x300000 is
    // used from 0x400000: 1 MiB is unmapped in front and 1 MiB behind.
    void* p = ::mmap(nullptr, bytes + kLargePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    const auto at = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = round_up(at, kLargePage);
    if (aligned > at) ::munmap(p, aligned - at);
    const uintptr_t tail = aligned + bytes;
    if (at + bytes + kLargePage > tail)
        ::munmap(reinterpret_cast<void*>(tail), at + kLargePage - aligned);
    void* a = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    // Fewer page faults while a day of samples is first written.
    ::madvise(a, bytes, MADV_HUGEPAGE);
#endif
    return a;
}

} // namespace

TSampleBuffer::TSampleBuffer(const TSampleBuffer& other) {
    assign(other.begin(), other.end());
}

TSampleBuffer::TSampleBuffer(TSampleBuffer&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_),
      mapped_bytes_(other.mapped_bytes_) {
    // The source must forget the storage, or both destructors would free it.
    other.data_ = nullptr;
    other.size_ = other.capacity_ = other.mapped_bytes_ = 0;
}

TSampleBuffer& TSampleBuffer::operator=(const TSampleBuffer& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
}

TSampleBuffer& TSampleBuffer::operator=(TSampleBuffer&& other) noexcept {
    if (this != &other) {
        // After release all four members are zero, so the swaps leave `other` empty.
        release();
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(mapped_bytes_, other.mapped_bytes_);
    }
    return *this;
}

TSampleBuffer::~TSampleBuffer() {
    release();
}

void TSampleBuffer::release() {
    if (mapped_bytes_ != 0)
        ::munmap(data_, mapped_bytes_);
    else
        std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = mapped_bytes_ = 0;
}

void TSampleBuffer::reserve_exactly(size_t words) {
    if (words <= capacity_) return;
    // Keeps the byte count, its rounding and the extra page of map_aligned from wrapping around.
    if (words > SIZE_MAX / sizeof(uint32_t) - kLargePage) throw std::bad_alloc();
    const size_t bytes = words * sizeof(uint32_t);
    // Mapped storage never gets here: it holds at least 524288 words, so a request this small has
    // already returned.
    if (bytes < kMapBytes) {
        void* p = std::realloc(data_, bytes);
        if (!p) throw std::bad_alloc();
        data_ = static_cast<uint32_t*>(p);
        capacity_ = words;
        return;
    }
    const size_t map = round_up(bytes, kLargePage);
    void* p = nullptr;
    if (mapped_bytes_ != 0) {
        // The kernel moves the pages, not their contents.
        p = ::mremap(data_, mapped_bytes_, map, MREMAP_MAYMOVE);
        // The members are still unchanged here, so the old mapping stays valid after the throw.
        if (p == MAP_FAILED) throw std::bad_alloc();
    } else {
        p = map_aligned(map);
        // Only the words in use move over; assign sets size_ to 0 first, so nothing is copied for
        // it.
        if (size_ != 0) std::memcpy(p, data_, size_ * sizeof(uint32_t));
        std::free(data_);
    }
    data_ = static_cast<uint32_t*>(p);
    mapped_bytes_ = map;
    // The rounding becomes capacity: 300000 words need 1200000 bytes, get 2097152 and so hold
    // 524288 words.
    capacity_ = map / sizeof(uint32_t);
}

void TSampleBuffer::resize_unwritten(size_t n) {
    reserve_exactly(n);
    size_ = n;
}

void TSampleBuffer::resize(size_t n, uint32_t value) {
    const size_t old = size_;
    resize_unwritten(n);
    if (n > old) std::fill(data_ + old, data_ + n, value);
}

void TSampleBuffer::assign(size_t n, uint32_t value) {
    size_ = 0;
    resize(n, value);
}

// The range must lie outside this buffer, because growing can move or free the old block.
void TSampleBuffer::assign(const uint32_t* first, const uint32_t* last) {
    const size_t n = size_t(last - first);
    size_ = 0;
    resize_unwritten(n);
    if (n != 0) std::memcpy(data_, first, n * sizeof(uint32_t));
}

void free_chain(std::vector<TTraceMark>& marks) {
    // clear() would keep the vector's capacity; the swap lets the temporary free it.
    std::vector<TTraceMark>().swap(marks);
}

void free_traces(TDataSelection& selection) {
    selection.traces.clear();
    selection.current_trace = nullptr;
    selection.plot.highest = selection.plot.lowest = selection.plot.reference = nullptr;
    selection.plot.under_mouse = nullptr;
}

void free_rows(TDataSelection& selection) {
    // Traces go first because they point to rows.
    free_traces(selection);
    selection.row_table.clear();
    selection.rows.clear();
}

} // namespace tess
