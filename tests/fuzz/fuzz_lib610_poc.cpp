// Point-of-contact datagrams as the listener receives them: only a whole
// announcement with its CRC right and command 0xC5 is taken.
#include <cstdint>

#include "lib610/libpoc.h"
#include "tests/fuzz/fuzz_bytes.h"

using namespace lib610;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 548) return 0; // the listener's receive buffer
    TPocReport r;
    r.address = 0xDEADBEEF;
    if (parse_poc_datagram(data, long(size), r)) {
        FUZZ_CHECK(size >= 44 && data[4] == 0xC5);
        FUZZ_CHECK(r.address == 0);
    }
    return 0;
}
