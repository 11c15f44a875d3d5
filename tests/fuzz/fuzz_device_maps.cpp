// A storage device's XML replies (day map, stream map, logs, errors) read
// byte-wise as the transfer client reads them, in chunks of a size the input
// picks, against a stream-map selection of three days; and the whole input as
// an element's text, which decoding never lengthens.
#include <algorithm>

#include "tessival/device/ovtstat.h"

using namespace tess::device;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t chunk = size_t(data[0]) * 6 + 1;
    TDeviceDayMap days;
    std::vector<TMapStreamRow> rows;
    TMapTarget t;
    t.view_kind = data[0] & 1;
    t.day_map = &days;
    t.rows = &rows;
    t.row_capacity = 64;
    t.selected_days = {pack_date(2009, 3, 3), pack_date(2009, 3, 4), pack_date(2009, 3, 7)};
    size_t logged = 0;
    t.set_record_length = [](int n) {
        if (!valid_record_length(n)) __builtin_trap();
    };
    t.log_line = [&](const std::string& s) {
        // An escaped line is kept to a bound, and decoding never lengthens it.
        if (s.size() > kMaxEscapedLogText) __builtin_trap();
        logged += s.size();
    };
    t.error_line = [&](const std::string& s) { logged += s.size(); };
    TMapReader reader(t);
    for (size_t i = 1; i < size; i += chunk)
        reader.feed(data + i, std::min(chunk, size - i));
    if (days.days.size() > TDeviceDayMap::kMaxDays || rows.size() > t.row_capacity)
        __builtin_trap();
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (decode_xml_text(text).size() > text.size()) __builtin_trap();
    return 0;
}
