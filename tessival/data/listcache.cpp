/*
 * Appends length-prefixed lines to one byte buffer and records where each starts, so a line is
 * found by index without scanning. The first append allocates both stores, and freeing returns the
 * cache to that unallocated state.
 */
#include "tessival/data/listcache.h"

#include <algorithm>
#include <cstring>

namespace tess {

// The view points into buffer, so an append that grows it, or a free, invalidates it.
std::string_view TListCache::line(uint32_t i) const {
    if (i >= count) return {};
    const uint32_t at = offsets[i];
    return {reinterpret_cast<const char*>(buffer.data() + at + 1), buffer[at]};
}

void init_list_cache(TListCache& c) {
    c.buffer_capacity = kListBufferStep;
    c.buffer.assign(c.buffer_capacity, 0);
    c.used = 1; // offset 0 is never a line
    c.offset_capacity = kListOffsetStep;
    c.offsets.assign(c.offset_capacity / 4, 0);
    c.count = 0;
}

void add_list_line_data(TListCache& c, std::string_view text, const uint8_t* data, size_t n) {
    if (!c.allocated()) init_list_cache(c);
    // One length byte holds the line: cut what it cannot count.
    text = text.substr(0, 255);
    // Text of 250 bytes leaves room for 5 bytes of data.
    n = std::min(n, 255 - text.size());
    if (c.count * 4 >= c.offset_capacity) {
        c.offset_capacity += kListOffsetStep;
        c.offsets.resize(c.offset_capacity / 4);
    }
    c.offsets[c.count] = c.used;
    const uint32_t length = uint32_t(text.size() + n);
    // A line takes at most 256 bytes, so one step is enough.
    if (length + c.used + 1 >= c.buffer_capacity) {
        c.buffer_capacity += kListBufferStep;
        c.buffer.resize(c.buffer_capacity);
    }
    uint8_t* p = c.buffer.data() + c.used;
    p[0] = uint8_t(length);
    std::memcpy(p + 1, text.data(), text.size());
    if (n) std::memcpy(p + 1 + text.size(), data, n);
    c.used += length + 1;
    ++c.count;
}

void add_list_line(TListCache& c, std::string_view text) {
    add_list_line_data(c, text, nullptr, 0);
}

void free_list_cache(TListCache& c) {
    c.buffer_capacity = c.used = c.offset_capacity = c.count = 0;
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<uint8_t>().swap(c.buffer);
    std::vector<uint32_t>().swap(c.offsets);
}

} // namespace tess
