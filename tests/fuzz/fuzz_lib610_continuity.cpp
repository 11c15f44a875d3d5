// lib610's continuity files as a station finds them when it starts: the
// thread file's header when the context is made, its library queues when
// the station registers, and the queue file checked and applied when the
// tokens are decoded; then the station ends and writes both again. The
// input: a token image (a chunk), the thread file (a chunk), and the queue
// file (the rest). Nothing read from a file may reach past its record.
#include <fstream>
#include <string>

#include "lib610/libcont.h"
#include "lib610/libstrucs.h"
#include "lib610/libthread.h"
#include "lib610/libtokens.h"
#include "platform/clock.h"
#include "tests/fuzz/fuzz_bytes.h"
#include "tests/fuzz/fuzz_tempdir.h"

using namespace lib610;

namespace {

void write(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    const std::vector<uint8_t> image = in.chunk();
    if (image.size() > size_t(kTokenBufferSize)) return 0;
    const std::string name = fuzz_temp_dir() + "station";
    write(name + "t", in.chunk());
    write(name + "q", in.rest());

    platform::FakeClock clock{1767225607LL * 1000000};
    TStationContext ctx;
    ctx.clock = &clock;
    ctx.datapath = datapath_hooks();
    ctx.create.continuity_name = name;
    ctx.create.serial_number[0] = 0x01020304;
    ctx.tick_time = now_days(ctx);
    read_thread_header(ctx);
    ctx.sampling = create_sampling_state(ctx);
    read_thread_queues(ctx);
    ctx.state = TStationState::tokens_read;
    ctx.token_buffer = image;
    ctx.cmd.token_length = int(image.size());
    decode_tokens(ctx);
    ctx.state = TStationState::running;
    remove_lcqs(ctx);
    write_pending_continuity(ctx);
    write_thread_continuity(ctx);
    return 0;
}
