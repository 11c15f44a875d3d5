// Token memory writes (64 on memory types 1-4) and their knobs: segments
// committed whole, resends acknowledged again, refusals that discard the
// partial write, reads of what was committed, status bit 29 for the other
// clients, the dump directory and the dropped or misaddressed replies.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/v610sim/tests/simfixture.h"

using namespace simtest;

namespace {

// Bytes that rise by 13 modulo 256 repeat only after 256 places. As 438 is not a multiple of 256,
// a segment stored in another's place shows up as a difference.
Bytes image_of(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 13);
    return b;
}

// The body of one 64: address, count, type, segment, total, data.
Bytes segment_body(const Bytes& image, int type, int segment, int total = -1) {
    // Data is cut every 438 bytes but addressed every 448. For an image of 1000 bytes, segment 3
    // takes the 124 bytes from 876 and goes to address 896. Segments count from 1 and must begin
    // inside the image, because the subtraction below is unsigned.
    const size_t from = size_t(segment - 1) * 438;
    const size_t n = std::min<size_t>(438, image.size() - from);
    // Rounds up: 1000 bytes give 1437 / 438 = 3, while 876 give exactly 2. A caller passes its own
    // total only to send a wrong one.
    if (total < 0) total = int((image.size() + 437) / 438);
    Bytes b = be(uint32_t(segment - 1) * 448, 4);
    // The count is the data length plus 4, so a full segment says 442. With the address and these
    // four words in front, the data begins at byte 12.
    for (uint64_t v : {uint64_t(n + 4), uint64_t(type), uint64_t(segment), uint64_t(total)}) {
        Bytes w = be(v, 2);
        b.insert(b.end(), w.begin(), w.end());
    }
    b.insert(b.end(), image.begin() + long(from), image.begin() + long(from + n));
    return b;
}

Bytes read_request(uint32_t address, int type) {
    Bytes b = be(address, 4);
    // One 32-bit number fills two 16-bit words: the high half is the zero count and the low half
    // the type.
    Bytes rest = be(uint64_t(type), 4); // count 0, type
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

} // namespace

// Writes go out as 64, one segment per request, and are checked three ways: by the reply code, by
// reading back with 65, and by looking at the simulator's own image and event list. Memory type n
// belongs to token_image(n - 1), so type 2 is image 1. start_registered() must come first, as it
// creates c.
class SimTokens : public SimFixture {
  protected:
    std::unique_ptr<UdpLink> c;
    void start_registered(v610sim::SimConfig cfg = {}) {
        start(cfg);
        c = udp(0);
        ASSERT_EQ(c->register_with(kSerial, kConfigCode)->code, 160);
    }
    // Folds the reply into one number: -1 for no reply, 1000 plus the error for a refusal (1004 is
    // error 4), otherwise the reply code.
    int write(Link& l, const Bytes& body) {
        auto r = l.ask(64, body);
        if (!r) return -1;
        return r->code == 162 ? 1000 + r->error() : r->code;
    }
    // Every segment of the image; the reply codes in order.
    std::vector<int> write_all(Link& l, const Bytes& image, int type) {
        std::vector<int> codes;
        // Goes on after a refusal, so the result has one entry for each segment and can be
        // compared as a whole.
        const int total = int((image.size() + 437) / 438);
        for (int s = 1; s <= total; ++s)
            codes.push_back(write(l, segment_body(image, type, s)));
        return codes;
    }
    Bytes read_back(Link& l, int type) {
        Bytes out;
        // Steps by segment address until the reply's segment number equals its total. A missing
        // reply or another code ends the loop early with what was read so far, which then fails
        // the caller's comparison.
        for (uint32_t addr = 0;; addr += 448) {
            auto r = l.ask(65, read_request(addr, type));
            if (!r || r->code != 184) return out;
            out.insert(out.end(), r->body.begin() + 12, r->body.end());
            if (g16(r->body, 8) == g16(r->body, 10)) return out;
        }
    }
    bool has_event(const std::string& text) const {
        for (const auto& e : sim->events())
            if (e.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(SimTokens, SegmentsCommitWholeAndAreReadBack) {
    start_registered();
    // A copy taken before the write, to show that the first two segments leave the image as it
    // was.
    const Bytes before = sim->token_image(1);
    const Bytes image = image_of(1000, 3); // 438 + 438 + 124
    EXPECT_EQ(write(*c, segment_body(image, 2, 1)), 160);
    EXPECT_EQ(write(*c, segment_body(image, 2, 2)), 160);
    // Nothing is committed before the last segment.
    EXPECT_EQ(sim->token_image(1), before);
    EXPECT_EQ(write(*c, segment_body(image, 2, 3)), 160);
    EXPECT_EQ(sim->token_image(1), image);
    EXPECT_EQ(read_back(*c, 2), image);
    char crc[9];
    // The event must carry the CRC of the whole image, not of one segment; eight hex digits and
    // the terminator fill the buffer.
    std::snprintf(crc, sizeof crc, "%08X", bit_crc(image.data(), image.size()));
    EXPECT_TRUE(has_event(std::string("tokens dp2 committed: 1000 bytes, CRC ") + crc));
    EXPECT_TRUE(has_event("token read dp2 at 896: segment 3/3"));
}

TEST_F(SimTokens, EveryControlPortWritesAndTheOthersSeeBit29) {
    start_registered();
    auto special = udp(1);
    ASSERT_EQ(special->register_with(kSerial, kSpecialCode)->code, 160);
    auto dp1 = udp(2);
    ASSERT_EQ(dp1->register_with(kSerial, v610sim::kDefaultAuth[v610sim::kAuthDp1])->code, 160);
    std::vector<Link*> links{c.get(), special.get(), dp1.get()};
    // Status bit 29: the tokens changed (asking clears it).
    auto told = [&](Link& l) { return (g32(l.ask(31, be(0, 4))->body, 0) & 0x20000000u) != 0; };
    for (Link* writer : links) {
        // 440 bytes make the smallest kind of split, 438 + 2, so each writer needs two requests.
        const Bytes image = image_of(440, uint8_t(writer->next_seq));
        EXPECT_EQ(write_all(*writer, image, 1), (std::vector<int>{160, 160}));
        EXPECT_EQ(sim->token_image(0), image);
        // Every link is asked, the writer included: it must not be told of its own change.
        for (Link* l : links)
            EXPECT_EQ(told(*l), l != writer);
    }
}

TEST_F(SimTokens, AResentSegmentIsAcknowledgedAgain) {
    start_registered();
    // Exactly two full segments, so the last one is full as well and no empty third is expected.
    const Bytes image = image_of(876, 9);
    const Bytes first = segment_body(image, 1, 1);
    EXPECT_EQ(write(*c, first), 160);
    // The repeat must not count as out of order, and segment 2 must still be accepted after it.
    EXPECT_EQ(write(*c, first), 160);
    const Bytes last = segment_body(image, 1, 2);
    EXPECT_EQ(write(*c, last), 160);
    EXPECT_EQ(write(*c, last), 160); // the committing segment, resent
    EXPECT_EQ(sim->token_image(0), image);
    EXPECT_TRUE(has_event("token write dp1 segment 2/2 at 448 resent"));
}

TEST_F(SimTokens, RefusedSegmentsDiscardThePartialWrite) {
    start_registered();
    const Bytes image = image_of(1314, 5); // three full segments
    struct Case {
        const char* what;
        Bytes second; // sent after a good first segment
    };
    // The cases below each break one rule and keep the others. Here 439 data bytes go with a count
    // of 443, so only the size is wrong.
    Bytes longer = segment_body(image, 1, 2);
    longer.push_back(0);
    longer[5] += 1; // the count agrees
    Bytes count = segment_body(image, 1, 2);
    // 442 becomes 443, one more than the body holds.
    count[5] ^= 1;
    Bytes address = segment_body(image, 1, 2);
    // 448 becomes 452, which is not where segment 2 belongs.
    address[3] ^= 4;
    // 19 is the first total over the limit; the web page test writes the full 18.
    Bytes total = segment_body(image, 1, 2, 19);
    Bytes shortened = segment_body(image, 1, 2);
    shortened.pop_back();
    shortened[5] -= 1; // count agrees, but a middle segment must be full
    const Case cases[] = {
        {"out of order", segment_body(image, 1, 3)},
        {"count beyond the packet", count},
        {"more than 438 bytes", longer},
        {"address not the segment's", address},
        {"a total above 18", total},
        {"a short middle segment", shortened},
    };
    const Bytes before = sim->token_image(0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Segment 1 opens a new write, so each case starts afresh whatever the one before it left
        // behind.
        EXPECT_EQ(write(*c, segment_body(image, 1, 1)), 160);
        EXPECT_EQ(write(*c, k.second), 1004);
        // The write is gone: its next segment is out of order too.
        EXPECT_EQ(write(*c, segment_body(image, 1, 3)), 1004);
        EXPECT_EQ(sim->token_image(0), before);
    }
    // Flash is not writable here.
    Bytes flash = segment_body(image, 0, 1);
    EXPECT_EQ(write(*c, flash), 1004);
}

// The web page (type 5) is written and read as a token memory is; a
// corrupted byte reads back inverted at its memory address.
TEST_F(SimTokens, WebPageWrittenInSegmentsAndCorruptedByAddress) {
    start_registered();
    const Bytes page = image_of(7884, 9);
    // 18 * 438 = 7884, so the page fills the largest allowed number of segments.
    EXPECT_EQ(write_all(*c, page, 5), std::vector<int>(18, 160));
    EXPECT_TRUE(has_event("web page committed: 7884 bytes"));
    EXPECT_EQ(read_back(*c, 5), page);
    Bytes want = page;
    // The same byte has two positions: 883 in the page, where segments are 438 apart, and 903 in
    // memory, where they are 448 apart.
    want[2 * 438 + 7] = uint8_t(~want[2 * 438 + 7]);
    sim->corrupt_memory(5, 2 * 448 + 7);
    // A segment's data ends at offset 437, so 440 falls in the ten unused bytes before the next
    // one.
    sim->corrupt_memory(5, 2 * 448 + 440); // between segments: nothing there
    sim->corrupt_memory(5, 18 * 448);      // past the end
    EXPECT_EQ(read_back(*c, 5), want);
    Bytes tokens = sim->token_image(1);
    ASSERT_FALSE(tokens.empty());
    tokens[0] = uint8_t(~tokens[0]);
    // For a token memory the change is seen in the simulator's image itself, without a read over
    // the wire.
    sim->corrupt_memory(2, 0);
    EXPECT_EQ(sim->token_image(1), tokens);
}

TEST_F(SimTokens, KnobsDropMisaddressAndFail) {
    start_registered();
    const Bytes image = image_of(900, 1);
    // Counts replies of that code: the first 160 goes out and the second is lost.
    sim->drop_reply(160, 2);
    EXPECT_EQ(write(*c, segment_body(image, 1, 1)), 160);
    // Sent without ask(), as no answer is expected. sync() comes before the look at the socket, so
    // that the request has been handled by then.
    c->send_packet(stamp(64, c->next_seq++, segment_body(image, 1, 2)));
    sync();
    EXPECT_FALSE(c->recv_packet(0).has_value());
    EXPECT_EQ(sim->request_log().back().outcome, "drop");
    // The segment was taken though its reply was lost, so the resend is acknowledged and segment 3
    // can follow.
    EXPECT_EQ(write(*c, segment_body(image, 1, 2)), 160); // the resend
    sim->inject_error(64, 8);
    // Unlike error 4, an injected error leaves the partial write in place: segment 3 is sent again
    // after both and commits.
    EXPECT_EQ(write(*c, segment_body(image, 1, 3)), 1008);
    sim->inject_error(64, 12);
    EXPECT_EQ(write(*c, segment_body(image, 1, 3)), 1012);
    EXPECT_EQ(write(*c, segment_body(image, 1, 3)), 160);
    EXPECT_EQ(sim->token_image(0), image);

    sim->misaddress_next_read();
    auto r = c->ask(65, read_request(0, 1));
    ASSERT_TRUE(r && r->code == 184);
    // Only one read carries the wrong address, 448 for 0; the repeat below is right again.
    EXPECT_EQ(g32(r->body, 0), 448u);
    r = c->ask(65, read_request(0, 1));
    EXPECT_EQ(g32(r->body, 0), 0u);
    sim->drop_reply(184, 1);
    c->send_packet(stamp(65, c->next_seq++, read_request(0, 1)));
    sync();
    EXPECT_FALSE(c->recv_packet(0).has_value());
}

TEST_F(SimTokens, CommittedImagesAreDumped) {
    // The process id keeps test processes that run at the same time out of each other's directory.
    const std::string dir = ::testing::TempDir() + "simtokens_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    v610sim::SimConfig cfg;
    cfg.token_dump_dir = dir;
    start_registered(cfg);
    const Bytes image = image_of(98, 2);
    EXPECT_EQ(write_all(*c, image, 4), (std::vector<int>{160}));
    std::ifstream in(dir + "/dp4.bin", std::ios::binary);
    Bytes dumped((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(dumped, image);
    std::filesystem::remove_all(dir);
}
