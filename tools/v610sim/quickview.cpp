// QuickView: the live view of channels 1 to 6 (command 95, reply 202). Each
// entry is one channel-second of 40 samples sent as a first sample and 39
// signed byte differences from it, scaled by 2^shift.
#include <bit>

#include "tools/v610sim/simcore.h"

namespace v610sim {

namespace {

constexpr size_t kMaxEntries = 10; // 12 + 10 x 52 bytes fit the serial line's packet
constexpr uint32_t kFirstLookBack = 10;

uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

} // namespace

QuickViewSecond quickview_truth(uint64_t seed, int channel, uint32_t second) {
    QuickViewSecond q;
    q.shift = channel;
    const uint64_t base = mix(seed ^ mix(uint64_t(channel) << 40 ^ second));
    // A first sample well inside 24 bits, so every sample stays in 32.
    q.first = int32_t(base % 2000001) - 1000000;
    q.samples[0] = q.first;
    for (size_t k = 0; k < q.differences.size(); ++k) {
        q.differences[k] = int8_t(int(mix(base + k + 1) % 255) - 127);
        q.samples[k + 1] = int64_t(q.first) + int64_t(q.differences[k]) * (int64_t(1) << q.shift);
    }
    return q;
}

Reply Simulator::Impl::quickview_reply(uint32_t from_time, uint16_t mask, bool may_wait) {
    const uint32_t now = dl_seconds();
    const uint32_t start = from_time == 0 ? now - kFirstLookBack : from_time;
    const uint16_t channels = mask & 0x3F;
    const int n = std::popcount(channels);
    // Seconds complete by now from the one asked for.
    const uint32_t ready = now > start ? now - start : 0;
    if ((ready == 0 || n == 0) && may_wait) {
        // Nothing new: the answer waits a second and then sends what there is.
        Reply r;
        r.send = true;
        r.later_delay = std::chrono::seconds(1);
        r.later = [this, from_time, mask] { return quickview_reply(from_time, mask, false); };
        return r;
    }
    uint32_t covered = ready;
    if (n > 0) covered = std::min<uint32_t>(ready, std::max<uint32_t>(1, kMaxEntries / size_t(n)));
    Bytes b;
    put32(b, start);
    put16(b, uint16_t(covered));
    put16(b, 0); // the number of entries, set below
    put16(b, channels);
    put16(b, 0);
    uint16_t entries = 0;
    for (uint32_t k = 0; k < covered; ++k) {
        if (quickview_skipped.count(start + k)) continue;
        for (int c = 0; c < 6; ++c) {
            if (!(channels & (1u << c))) continue;
            const QuickViewSecond q = quickview_truth(cfg.signal_seed, c, start + k);
            put16(b, uint16_t(c));
            put16(b, uint16_t(q.shift));
            put16(b, uint16_t(k));
            put16(b, 0);
            put32(b, uint32_t(q.first));
            for (int8_t d : q.differences)
                b.push_back(uint8_t(d));
            b.push_back(0);
            ++entries;
        }
    }
    wr16(&b[6], entries);
    Reply r;
    r.send = true;
    r.code = 202;
    r.body = std::move(b);
    return r;
}

void Simulator::skip_quickview_second(uint32_t second) {
    impl_->loop->run_sync([&] { impl_->quickview_skipped.insert(second); });
}

} // namespace v610sim
