// Seeded, reproducible fault plans: the same seed and the same input give the
// same actions.
//
//   PLAN   := part (';' part)*
//   part   := scope ':' key '=' value (',' key '=' value)*  |  'seed=' N
//   scope  := ctl (control replies) | data (data packets) | in (inbound requests)
//             | err (error replies: CMD '=' CODE ['x' COUNT], COUNT 0 = always, default 1)
//             | status (omit=MASK: status blocks left out of 31 replies)
//             | twice (CMD '=' COUNT: the next COUNT requests of CMD are taken twice,
//               as if the network had delivered them twice)
//   keys   := drop | dup | reorder | delay | crc | stale | wrong   (percent 0..100)
//             | delayms=MIN-MAX (milliseconds of a delay, default 100-1000)
//   e.g. "ctl:drop=5,dup=2,crc=1;data:reorder=3;in:drop=2;seed=7"
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>

namespace v610sim {

struct FaultRates {
    int drop = 0, dup = 0, reorder = 0, delay = 0, crc = 0, stale = 0, wrong = 0;
    int delay_min_ms = 100, delay_max_ms = 1000;
    bool any() const { return drop || dup || reorder || delay || crc || stale || wrong; }
};

struct ErrorInjection {
    int code = 0;
    int remaining = 1; // 0 = always
};

struct FaultPlan {
    FaultRates ctl, data, in;
    std::map<int, ErrorInjection> errors; // by command
    uint32_t status_omit = 0;
    std::map<int, int> twice; // by command: requests still to be taken twice
    uint64_t seed = 1;
    bool seed_given = false;
};

// Throws std::runtime_error on a malformed plan.
FaultPlan parse_fault_plan(const std::string& text);

// What to do with one packet.
struct FaultAction {
    bool drop = false, dup = false, reorder = false, crc = false, stale = false, wrong = false;
    int delay_ms = 0;
};

class FaultDice {
  public:
    explicit FaultDice(uint64_t seed = 1) : rng_(seed) {}
    void reseed(uint64_t seed) { rng_.seed(seed); }
    FaultAction roll(const FaultRates& r);
    uint32_t next() { return uint32_t(rng_()); }

  private:
    bool hit(int percent);
    std::mt19937_64 rng_;
};

} // namespace v610sim
