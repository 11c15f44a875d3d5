// Memory for arrays of many megabytes that are written before they are read
// (a day of samples, a transform's tables and work array): mapped in huge
// pages where the system offers them, so that first writing such an array
// costs a page fault per 2 MB rather than one per 4 kB.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace platform {

// From this size on an allocation is mapped on its own.
constexpr size_t kLargeAllocation = size_t(2) << 20;

// bytes of fresh memory (nullptr when the system has none); free_large
// takes the same size back.
void* allocate_large(size_t bytes);
void free_large(void* p, size_t bytes);

// An allocator for such arrays: large ones through allocate_large, and a
// resize leaves the new elements unwritten (default-initialised), since
// whoever fills the array writes every element it reads.
template <class T> struct TLargeAllocator {
    using value_type = T;
    TLargeAllocator() = default;
    template <class U> TLargeAllocator(const TLargeAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        const size_t bytes = n * sizeof(T);
        if (bytes < kLargeAllocation) return std::allocator<T>{}.allocate(n);
        void* p = allocate_large(bytes);
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) noexcept {
        const size_t bytes = n * sizeof(T);
        if (bytes < kLargeAllocation)
            std::allocator<T>{}.deallocate(p, n);
        else
            free_large(p, bytes);
    }
    template <class U, class... A> void construct(U* p, A&&... a) {
        if constexpr (sizeof...(A) == 0)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    template <class U> bool operator==(const TLargeAllocator<U>&) const noexcept { return true; }
};

} // namespace platform
