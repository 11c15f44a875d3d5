// What the editors' fuzz targets share: a command sink that keeps what the
// editor queued and logged, a typed text of up to 23 characters, and a record
// filled from the input.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "brannox/devicedlg/devicedlg.h"
#include "tests/fuzz/fuzz_bytes.h"

namespace fuzz_editors {

class Sink : public TCommandSink {
  public:
    int queued = 0;
    std::vector<std::vector<uint8_t>> bodies;
    std::vector<std::string> lines;
    bool queue(uint8_t, uint16_t, const std::vector<uint8_t>& body, uint16_t) override {
        ++queued;
        bodies.push_back(body);
        return true;
    }
    void log(const std::string& t) override { lines.push_back(t); }
};

inline std::string text(FuzzBytes& in) {
    const auto b = in.bytes(in.u8() % 24);
    return std::string(b.begin(), b.end());
}

template <size_t N> void fill(TRecord<N>& r, FuzzBytes& in) {
    const auto b = in.bytes(N);
    std::copy(b.begin(), b.end(), r.begin());
}

} // namespace fuzz_editors
