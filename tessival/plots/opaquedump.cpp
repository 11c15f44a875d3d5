/*
 * Walks the chained blockettes of one record and formats each as a line of fixed columns, followed
 * by its header fields and its data in hex. The record's time and stream are formatted once, as a
 * prefix shared by the blockettes. The offset of the next blockette drives the loop until it is
 * zero, does not move forward or leaves the record.
 */
#include "tessival/plots/opaquedump.h"

#include <algorithm>

#include "tessival/data/utils.h"

namespace tess {

namespace {

uint16_t be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

std::string right(size_t width, const std::string& s) {
    // A text wider than its column is kept whole, which moves the rest of the line right.
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

constexpr size_t kFirstBlockette = 56;
constexpr size_t kFixedPart = 15; // up to the first header field
constexpr size_t kMaxFieldShown = 31;
constexpr size_t kLineLimit = 108;

} // namespace

void add_opaque_record_lines(const uint8_t* record, size_t size, std::vector<std::string>& lines) {
    if (size < kFirstBlockette) return;
    const uint16_t location = uint16_t(record[13] | record[14] << 8);
    const uint32_t channel =
        uint32_t(record[15]) | uint32_t(record[16]) << 8 | uint32_t(record[17]) << 16;
    const std::string prefix = format_btime(load_btime(record + 20)) + " " +
                               right(6, format_stream_name(location, channel)) + " ";
    static const char hex[] = "0123456789ABCDEF";
    size_t at = kFirstBlockette;
    while (at != 0 && at + kFixedPart <= size) {
        const uint8_t* b = record + at;
        const size_t length = be16(b + 4);
        // A length running past the record is cut to size, so no byte beyond it is read.
        const size_t end = std::min(size, at + length);
        const uint32_t number = uint32_t(be16(b + 8)) << 16 | be16(b + 10);
        char flags[3] = {hex[b[13] >> 4], hex[b[13] & 15], 0};
        std::string line = prefix + right(8, std::to_string(number)) + " " +
                           right(3, std::to_string(length)) + " " + (b[12] == 1 ? "BE" : "LE") +
                           " " + flags + " " + right(2, std::to_string(b[14])) + " ";
        const size_t indent = line.size();
        size_t pos = at + kFixedPart;
        for (int field = 0; field < b[14] && pos < end; ++field) {
            size_t taken = 0;
            while (pos < end && record[pos] != '~' && taken < kMaxFieldShown) {
                line += char(record[pos++]);
                ++taken;
            }
            line += ' ';
            ++pos; // the "~" (or the character after 31 shown)
        }
        // The data: what the length leaves after the header fields, from
        // the data offset, but never beyond the blockette or the record.
        const size_t used = std::min(pos, at + length) - at;
        // The step over a separator can leave pos one past end, hence the limit above. Length 64
        // with 20 bytes of fixed part and headers leaves 44 data bytes; a length below 15 leaves
        // none.
        const size_t count = length > used ? length - used : 0;
        const size_t from = at + be16(b + 6);
        const size_t to = std::min(end, from + count);
        for (size_t i = from; i < to; ++i) {
            line += hex[record[i] >> 4];
            line += hex[record[i] & 15];
            line += ' ';
            if (line.size() >= kLineLimit) {
                lines.push_back(std::move(line));
                line.assign(indent, ' ');
            }
        }
        lines.push_back(std::move(line));
        const size_t next = be16(b + 2);
        // Requiring a larger offset each time guarantees that the walk ends even when blockettes
        // link back.
        at = next > at && next < size ? next : 0;
    }
}

} // namespace tess
