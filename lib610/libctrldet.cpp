/*
 * Turns a control detector's equation, a string of item bytes, into a list of operations and runs
 * that list to get 0 or 1. Compiling first resolves operand bytes to detectors and queues, then a
 * recursive descent emits each operation after the ones it depends on. Evaluation walks the list
 * once and reads the live states through the resolved pointers. These point into the data queues,
 * so compile again after the queues or their detectors are rebuilt and before the next evaluation.
 */
#include "lib610/libctrldet.h"

namespace lib610 {

namespace {

// The low six bits of an operator item, so 0xC5 is XOR. As an operation code, kEnd copies the
// first operand.
enum : int { kOpen = 0, kClose = 1, kNot = 2, kAnd = 3, kOr = 4, kXor = 5, kEnd = 63 };

// Recursive descent over the items; an operand is a result slot (below 50)
// or 50 + the index of an item.
struct Compiler {
    const std::vector<uint8_t>& items;
    std::vector<TControlOperation>& ops;
    size_t pos = 0;
    int depth = 0;
    bool invalid = false; // a missing ")" or an item out of place: compilation stops
    bool refused = false; // beyond the model: too deep or too many slots
    int last_operand = -1;

    // The operator code of the item at `pos`, kEnd past the last item (or at
    // the closing 255), -1 for an operand.
    int peek() const {
        if (pos >= items.size() || items[pos] == 255) return kEnd;
        return items[pos] >= 0xC0 ? items[pos] & 0x3F : -1;
    }
    int emit(int code, int a, int b) {
        // Result slots run from 1 to 49, so they cannot collide with item operands, which start at
        // 50.
        if (int(ops.size()) >= kControlMaxSlots) {
            refused = true;
            return a;
        }
        TControlOperation op;
        op.code = uint8_t(code);
        op.result = uint8_t(ops.size() + 1);
        op.first = uint16_t(a);
        op.second = uint16_t(b);
        ops.push_back(op);
        return op.result;
    }
    bool stop() const { return invalid || refused; }

    // OR binds loosest; AND and XOR share the next level and group from the left. In A OR B AND C
    // the operands are 50, 52 and 54: AND(52, 54) fills slot 1, then OR(50, 1) fills slot 2.
    int expression() {
        int a = term();
        while (!stop() && peek() == kOr) {
            ++pos;
            const int b = term();
            // After a failure b may be -1, which must not be emitted as an operand; operations
            // already in the list stay.
            if (stop()) break;
            a = emit(kOr, a, b);
        }
        return a;
    }
    int term() {
        int a = factor();
        while (!stop() && (peek() == kAnd || peek() == kXor)) {
            const int code = peek();
            ++pos;
            const int b = factor();
            if (stop()) break;
            a = emit(code, a, b);
        }
        return a;
    }
    int factor() {
        // The innermost operand takes a level too: 15 parentheses around it pass, a 16th is
        // refused.
        if (++depth > kControlMaxDepth) {
            refused = true;
            return -1;
        }
        int a;
        if (peek() == kOpen) {
            ++pos;
            a = expression();
            if (!stop()) {
                if (peek() == kClose)
                    ++pos;
                else
                    invalid = true;
            }
        } else {
            a = unary();
        }
        --depth;
        return a;
    }
    int unary() {
        if (peek() == kNot) {
            ++pos;
            // NOT takes a single factor, so NOT A AND B means (NOT A) AND B.
            const int a = factor();
            if (stop()) return a;
            return emit(kNot, a, 0);
        }
        if (peek() != -1) {
            invalid = true;
            return -1;
        }
        last_operand = int(50 + pos);
        ++pos;
        return last_operand;
    }
};

} // namespace

bool compile_control_detector(TControlDetector& cd,
                              const std::vector<std::unique_ptr<TLogicalChannelQueue>>& queues) {
    cd.operations.clear();
    cd.items.clear();
    for (uint8_t b : cd.equation) {
        if (b == 255) break;
        TControlItem item;
        item.byte = b;
        if (b >= 0x40 && b < 0x80) {
            // The first instance of that number among the data queues, in queue order.
            for (const auto& q : queues) {
                for (const TDetectorInstance& d : q->detectors)
                    if (d.instance_number == (b & 0x3F)) {
                        item.detector = &d;
                        break;
                    }
                if (item.detector) break;
            }
        } else if (b >= 0x80 && b < 0xC0) {
            for (const auto& q : queues)
                if (q->number == (b & 0x3F)) {
                    item.queue = q.get();
                    break;
                }
        }
        cd.items.push_back(item);
    }
    std::vector<uint8_t> bytes;
    for (const TControlItem& i : cd.items)
        bytes.push_back(i.byte);
    Compiler c{bytes, cd.operations};
    const int result = c.expression();
    if (!c.stop() && c.peek() != kEnd) c.invalid = true; // items left over
    // A refused equation loses its operations, whereas an invalid one keeps those emitted before
    // it broke off and is still evaluated: A AND B with a stray closing parenthesis gives A AND B.
    if (c.refused) {
        cd.operations.clear();
        cd.valid = false;
        return false;
    }
    if (cd.operations.empty()) {
        // A single operand, or an equation that broke off before any
        // operation: a copy of the operand read last.
        const int operand = !c.invalid && result >= 0 ? result : c.last_operand;
        if (operand < 0) {
            cd.valid = false;
            return false;
        }
        c.emit(kEnd, operand, 0);
    }
    cd.valid = true;
    return true;
}

void compile_control_detectors(TSamplingState& s) {
    for (auto& cd : s.control_detectors)
        compile_control_detector(*cd, s.data_queues);
}

uint8_t eval_control_detector(TControlDetector& cd, const std::array<uint8_t, 32>& comm_events) {
    if (!cd.valid || cd.operations.empty()) return cd.output = 0;
    uint8_t slots[kControlMaxSlots + 1] = {};
    // An operand whose detector or queue was not found reads as 0. Values are strictly 0 or 1,
    // which lets NOT be an exclusive or with 1.
    auto value = [&](uint16_t operand) -> uint8_t {
        if (operand < 50) return operand <= kControlMaxSlots ? slots[operand] : 0;
        const size_t i = operand - 50;
        if (i >= cd.items.size()) return 0;
        const TControlItem& item = cd.items[i];
        // Five bits select one of the 32 events, so item 0x25 reads event 5.
        if (item.byte < 0x40) return comm_events[item.byte & 0x1F] ? 1 : 0;
        if (item.byte < 0x80) return item.detector && item.detector->state.active ? 1 : 0;
        return item.queue && item.queue->calibration_on ? 1 : 0;
    };
    uint8_t out = 0;
    for (const TControlOperation& op : cd.operations) {
        const uint8_t a = value(op.first);
        switch (op.code) {
        case kNot:
            out = a ^ 1;
            break;
        case kAnd:
            out = a & value(op.second);
            break;
        case kOr:
            out = a | value(op.second);
            break;
        case kXor:
            out = a ^ value(op.second);
            break;
        default:
            out = a;
            break;
        }
        slots[op.result] = out;
    }
    // An operator is emitted after its operands, so in a complete equation the last result is that
    // of the outermost operation.
    cd.output = out & 1;
    return cd.output;
}

} // namespace lib610
