// The log viewers' line formats over any record: the first byte picks the
// viewer kind and whether the record comes from a DataSet or a library log
// file, the rest is the record. Nothing is read beyond the record, and a
// record gives at most as many lines as it could hold pieces of text or
// blockettes.
#include <cstddef>
#include <cstdint>

#include "tessival/data/loglines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const auto kind = tess::TLogKind(data[0] & 3);
    const bool library = data[0] & 4;
    const uint8_t* record = data + 1;
    size_t n = size - 1;
    tess::TListCache cache;
    if (library) {
        if (n > tess::log_record_size(kind)) n = tess::log_record_size(kind);
        tess::add_library_record_lines(cache, kind, record, n);
        if (cache.count > 1) __builtin_trap();
    } else if (kind == tess::TLogKind::messages) {
        tess::add_message_record_lines(cache, record, n);
        if (cache.count > n / 2 + 1) __builtin_trap();
    } else {
        tess::scan_record_blockettes(cache, kind, record, n);
        if (cache.count > n / 4) __builtin_trap();
    }
    for (uint32_t i = 0; i < cache.count; ++i)
        if (cache.line(i).empty()) __builtin_trap();
    tess::free_list_cache(cache);
    return 0;
}
