// Control detectors: item lists compiled to operations (or refused), and
// their evaluation over detector, calibration and comm event states.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "lib610/libctrldet.h"

using namespace lib610;

namespace {

// Three queues: numbers 1 to 3, with detector instances 1 (on queue 1), 2
// and 3 (on queue 2).
struct Queues {
    // unique_ptr keeps each queue at a fixed address while the vector grows, so pointers and
    // references taken to a queue stay good.
    std::vector<std::unique_ptr<TLogicalChannelQueue>> list;
    Queues() {
        // Queue 3 exists but gets no detectors.
        for (uint8_t n = 1; n <= 3; ++n) {
            auto q = std::make_unique<TLogicalChannelQueue>();
            q->number = n;
            list.push_back(std::move(q));
        }
        list[0]->detectors.resize(1);
        list[0]->detectors[0].instance_number = 1;
        list[1]->detectors.resize(2);
        list[1]->detectors[0].instance_number = 2;
        list[1]->detectors[1].instance_number = 3;
    }
    // Takes n from 1 to 3 only: 1 is on the first queue, 2 and 3 map to index 0 and 1 of the
    // second. Any other n would index out of range.
    TDetectorInstance& detector(int n) {
        return n == 1 ? list[0]->detectors[0] : list[1]->detectors[size_t(n - 2)];
    }
};

struct Op {
    int code, result, first, second;
    bool operator==(const Op& o) const {
        return code == o.code && result == o.result && first == o.first && second == o.second;
    }
};

// Copies out just the four compared numbers, so that the whole operation list can be checked with
// one vector comparison.
std::vector<Op> ops_of(const TControlDetector& cd) {
    std::vector<Op> v;
    for (auto& o : cd.operations)
        v.push_back({o.code, o.result, o.first, o.second});
    return v;
}

// Gives depth times 0xC0, one operand and depth times 0xC1. The operand stands at index depth, so
// nested(15) has it at item 15, numbered 50 + 15 = 65 in the table.
std::vector<uint8_t> nested(int depth) {
    std::vector<uint8_t> e(size_t(depth), 0xC0);
    e.push_back(0x41);
    e.insert(e.end(), size_t(depth), 0xC1);
    return e;
}

// N operands are joined by N - 1 ANDs: long_chain(50) is 99 items and makes 49 operations.
std::vector<uint8_t> long_chain(int operands) {
    std::vector<uint8_t> e{0x41};
    for (int i = 1; i < operands; ++i)
        e.insert(e.end(), {0xC3, 0x41});
    return e;
}

} // namespace

TEST(ControlDetector, CompilerTable) {
    struct Case {
        const char* what;
        std::vector<uint8_t> items; // operands are 50 + their index
        bool compiles;
        std::vector<Op> ops;
    };
    // Operations read {code, result, first, second}, and an input below 50 names an earlier
    // result. In "1 OR (2 AND 3)" the AND of items 2 and 4 comes first as {3, 1, 52, 54}, then the
    // OR takes item 0 and result 1 as {4, 2, 50, 1}. NOT, AND, OR and XOR are codes 2 to 5; 63 is
    // a copy, used when no operator gave a result. One-input operations have 0 as second.
    const Case cases[] = {
        {"detector 1 AND detector 2", {0x41, 0xC3, 0x42, 255}, true, {{3, 1, 50, 52}}},
        {"NOT comm event 0", {0xC2, 0x00}, true, {{2, 1, 51, 0}}},
        {"1 OR (2 AND 3): AND binds first",
         {0x41, 0xC4, 0x42, 0xC3, 0x43},
         true,
         {{3, 1, 52, 54}, {4, 2, 50, 1}}},
        {"(1 OR 2) AND 3",
         {0xC0, 0x41, 0xC4, 0x42, 0xC1, 0xC3, 0x43},
         true,
         {{4, 1, 51, 53}, {3, 2, 1, 56}}},
        {"1 XOR comm event 4", {0x41, 0xC5, 0x04}, true, {{5, 1, 50, 52}}},
        {"a single queue's calibration: a copy", {0x82}, true, {{63, 1, 50, 0}}},
        {"NOT NOT 1", {0xC2, 0xC2, 0x41}, true, {{2, 1, 52, 0}, {2, 2, 1, 0}}},
        {"a missing ')' keeps what came before", {0xC0, 0x41, 0xC4, 0x42}, true, {{4, 1, 51, 53}}},
        {"a missing ')' before any operation: a copy", {0xC0, 0x41}, true, {{63, 1, 51, 0}}},
        {"a missing detector reads 0", {0x4F}, true, {{63, 1, 50, 0}}},
        {"nesting 16 deep", nested(15), true, {{63, 1, 65, 0}}},
        {"nesting too deep", nested(16), false, {}},
        {"49 operations", long_chain(50), true, {}},
        {"50 operations need too many slots", long_chain(51), false, {}},
        {"nothing to compute", {0xC4}, false, {}},
    };
    Queues q;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TControlDetector cd;
        cd.equation = c.items;
        EXPECT_EQ(compile_control_detector(cd, q.list), c.compiles);
        EXPECT_EQ(cd.valid, c.compiles);
        // An empty list here means "not compared": the 49-operation case is checked only for
        // compiling.
        if (!c.ops.empty()) {
            EXPECT_EQ(ops_of(cd), c.ops);
        }
        if (!c.compiles) {
            EXPECT_TRUE(cd.operations.empty());
        }
    }
}

TEST(ControlDetector, EvaluationTable) {
    struct Case {
        const char* what;
        std::vector<uint8_t> items;
        bool d1, d2, d3;
        bool calibration2;
        uint8_t comm0;
        uint8_t want;
    };
    const Case cases[] = {
        {"1 AND 2, both active", {0x41, 0xC3, 0x42}, true, true, false, false, 0, 1},
        {"1 AND 2, one active", {0x41, 0xC3, 0x42}, true, false, false, false, 0, 0},
        {"NOT comm event 0 while it is 0", {0xC2, 0x00}, false, false, false, false, 0, 1},
        {"NOT comm event 0 while it is set", {0xC2, 0x00}, false, false, false, false, 1, 0},
        {"1 OR (2 AND 3)", {0x41, 0xC4, 0x42, 0xC3, 0x43}, false, true, true, false, 0, 1},
        {"1 OR (2 AND 3), 3 quiet",
         {0x41, 0xC4, 0x42, 0xC3, 0x43},
         false,
         true,
         false,
         false,
         0,
         0},
        {"queue 2 calibrating", {0x82}, false, false, false, true, 0, 1},
        {"1 XOR 2", {0x41, 0xC5, 0x42}, true, true, false, false, 0, 0},
        {"a missing detector", {0x4F}, true, true, true, true, 1, 0},
        {"refused", nested(16), true, true, true, true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh queues for each case, so that no detector or calibration state carries over from
        // the case before.
        Queues q;
        q.detector(1).state.active = c.d1;
        q.detector(2).state.active = c.d2;
        q.detector(3).state.active = c.d3;
        q.list[1]->calibration_on = c.calibration2;
        TControlDetector cd;
        cd.equation = c.items;
        // The result is left unchecked on purpose of the "refused" case: evaluating a detector
        // that did not compile has to give 0 even with every input active.
        compile_control_detector(cd, q.list);
        std::array<uint8_t, 32> comm{};
        comm[0] = c.comm0;
        // Only cd and the comm events are passed in, so detector and calibration states reach the
        // evaluation through what compiling took from q.list.
        EXPECT_EQ(eval_control_detector(cd, comm), c.want);
    }
}
