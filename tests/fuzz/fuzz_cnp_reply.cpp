// A CNP reply (173) as the dispatcher hands it on, first byte the
// destination of a message built from the rest, and the same bytes as the
// operator window's texts: the codec reads any reply without reading past
// it, a message it calls good is the one it builds, typed texts give a good
// message or one refusal, and the aux A/D editor opens only on a reply
// carrying a configuration, whose "Send" then builds a good write message
// around the body. The power unit's sequence, in each waiting state, moves
// on only for the type it waits for and takes a block only from a reply
// that carries all of it.
#include <span>
#include <string>

#include "brannox/devicedlg/auxadform.h"
#include "brannox/opercmd/model/cnpmsg.h"
#include "brannox/opercmd/model/smuseq.h"
#include "tests/fuzz/fuzz_bytes.h"
#include "tests/fuzz/fuzz_editors.h"

using fuzz_editors::Sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> reply(data, size);

    const cnp::TReply r = cnp::read_reply(reply);
    const std::string text = cnp::reply_text(reply);
    FUZZ_CHECK(r.error == (size < 6));
    FUZZ_CHECK(!r.error || text.rfind("CNP Error ", 0) == 0);
    FUZZ_CHECK(r.data.size() + 4 <= std::max<size_t>(size, 4));

    if (cnp::check_message(reply) == cnp::TCheck::good) {
        const size_t last = data[0];
        const auto again = cnp::build_message(data[2], reply.subspan(3, last - 2));
        FUZZ_CHECK(again &&
                   std::equal(reply.begin(), reply.begin() + long(last) + 3, again->begin()));
    }
    if (size >= 1) {
        const auto built =
            cnp::build_message(data[0], reply.subspan(1, std::min<size_t>(size - 1, 31)));
        FUZZ_CHECK(built && cnp::check_message(*built) == cnp::TCheck::good &&
                   built->size() % 2 == 0);
    }

    // The same bytes as the operator window's texts: destination, a line
    // break, the message.
    const std::string typed(reinterpret_cast<const char*>(data), size);
    const size_t nl = typed.find('\n');
    const cnp::TTextMessage t =
        nl == std::string::npos ? cnp::build_from_texts("140", typed)
                                : cnp::build_from_texts(typed.substr(0, nl), typed.substr(nl + 1));
    FUZZ_CHECK(t.error.empty() != t.body.empty());
    FUZZ_CHECK(t.body.empty() || cnp::check_message(t.body) == cnp::TCheck::good);

    Sink sink;
    TSessionGlobals s;
    TDeviceGlobals d;
    TNotifier notify;
    TDeviceContext ctx{s, d, sink, notify};
    Sink smu_sink;
    TDeviceContext smu_ctx{s, d, smu_sink, notify};
    for (int state :
         {smu::kIdentifying, smu::kReadingA, smu::kReadingB, smu::kWritingA, smu::kWritingB}) {
        static constexpr uint8_t kExpected[] = {0, smu::kIdentity, smu::kBlockA, smu::kBlockB,
                                                0, smu::kBlockA,   smu::kBlockB};
        static constexpr size_t kNeeds[] = {0, 7, smu::kBlock, smu::kBlock, 0, 0, 0};
        TSmuSequence seq;
        seq.state = state;
        seq.cnp_to_smu = true;
        seq.block_a.fill(0xEE);
        seq.block_b.fill(0xEE);
        const auto before_a = seq.block_a, before_b = seq.block_b;
        const int queued = smu_sink.queued;
        // The last read step opens the editor and the last write ends: no message follows.
        const bool last_step = state == smu::kReadingB || state == smu::kWritingB;
        seq.take_reply(smu_ctx, reply);
        const bool expected = size >= 6 && data[0] >= 3 && data[0] <= cnp::kMaxLast &&
                              data[3] == kExpected[state] && cnp::carries(reply, kNeeds[state]);
        FUZZ_CHECK((seq.state != state) == expected);
        FUZZ_CHECK(smu_sink.queued == queued + (expected && !last_step ? 1 : 0));
        if (!expected) {
            FUZZ_CHECK(seq.block_a == before_a && seq.block_b == before_b && seq.cnp_to_smu);
            continue;
        }
        if (state == smu::kReadingA)
            FUZZ_CHECK(std::equal(seq.block_a.begin(), seq.block_a.end(), data + 4));
        if (state == smu::kReadingB)
            FUZZ_CHECK(std::equal(seq.block_b.begin(), seq.block_b.end(), data + 4));
    }

    TAuxAdForm form;
    form.pending = true;
    const bool carries = size >= 22 && data[0] >= 21;
    const bool opened = form.take_reply(ctx, reply);
    FUZZ_CHECK(!form.pending);
    FUZZ_CHECK(opened == carries);
    FUZZ_CHECK(opened == sink.lines.empty());
    if (!opened) return 0;
    FUZZ_CHECK(form.body[0] == 4 || form.body[0] == 8);
    FUZZ_CHECK(form.send(ctx) && sink.queued == 1);
    const std::span<const uint8_t> sent(d.cnp_message.data(), d.cnp_message_length);
    FUZZ_CHECK(sent.size() == 24 && cnp::check_message(sent) == cnp::TCheck::good);
    FUZZ_CHECK(std::equal(form.body.begin(), form.body.end(), sent.begin() + 4));
    return 0;
}
