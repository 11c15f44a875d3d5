// The growable line store behind the viewers' virtual lists: every line as a
// length byte and its bytes in one contiguous buffer, plus one offset per
// line, both grown in large steps so that tens of thousands of lines cost a
// handful of allocations and appending is amortised constant time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tess {

struct TListCache {
    std::vector<uint8_t> buffer;   // buffer_capacity bytes
    std::vector<uint32_t> offsets; // offset_capacity / 4 entries
    uint32_t buffer_capacity = 0;  // 0: the cache is empty and unallocated
    uint32_t used = 0;             // offset of the next line; starts at 1
    uint32_t offset_capacity = 0;  // bytes
    uint32_t count = 0;            // lines
    uint32_t user_word = 0;        // left alone by these routines

    bool allocated() const { return buffer_capacity != 0; }
    // Line i: its text (and data) without the length byte.
    std::string_view line(uint32_t i) const;
};

constexpr uint32_t kListBufferStep = 65536;
constexpr uint32_t kListOffsetStep = 1024; // 256 lines

void init_list_cache(TListCache& c);
// A line of text; one length byte covers it, so text beyond 255 bytes is cut.
void add_list_line(TListCache& c, std::string_view text);
// A line of text followed by n bytes of data under one length byte; text and
// data together are cut to 255 bytes (the data first).
void add_list_line_data(TListCache& c, std::string_view text, const uint8_t* data, size_t n);
void free_list_cache(TListCache& c);

} // namespace tess
