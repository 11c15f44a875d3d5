// lib610's printable packet form (a key byte in hexadecimal, then groups of
// four characters for three bytes): what it decodes to is a packet that
// passes the plain packet check.
#include <vector>

#include "common/vnppacket.h"
#include "lib610/v610io.h"
#include "tests/fuzz/fuzz_bytes.h"

using namespace lib610;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> text(data, data + size);
    std::vector<uint8_t> packet;
    if (!decode_printable(text.data(), text.size(), packet)) return 0;
    FUZZ_CHECK(check_packet(packet.data(), packet.size()) == PacketCheck::ok);
    return 0;
}
