/*
 * Reads a fault plan from text and decides by seeded dice what happens to a packet.
 * parse_fault_plan cuts the text into parts, scopes and key-value entries, and number() and
 * percent() check most of the values. FaultDice::roll then takes the rates of one scope and
 * returns the faults for one packet. The dice share one generator, so a result depends on the seed
 * and on the rolls and next() calls made before it.
 */
#include "tools/v610sim/faults.h"

#include <sstream>
#include <stdexcept>

namespace v610sim {

namespace {
// Empty pieces are dropped, so "a;;b;" gives a and b, and an empty text gives an empty plan.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep))
        if (!cur.empty()) out.push_back(cur);
    return out;
}

// Base 0 takes decimal, 0x hex and octal with a leading 0. Trailing characters are refused: "12ab"
// stops at position 2 of 4, and the exception thrown for it is turned into the message below.
int number(const std::string& s, const std::string& what) {
    try {
        size_t pos = 0;
        long v = std::stol(s, &pos, 0);
        if (pos != s.size()) throw std::invalid_argument(s);
        return int(v);
    } catch (const std::exception&) {
        throw std::runtime_error("bad number in fault plan (" + what + "): " + s);
    }
}

int percent(const std::string& s, const std::string& what) {
    int v = number(s, what);
    if (v < 0 || v > 100) throw std::runtime_error("fault percentage out of 0..100: " + what);
    return v;
}
} // namespace

FaultPlan parse_fault_plan(const std::string& text) {
    FaultPlan plan;
    for (const std::string& part : split(text, ';')) {
        // The seed is the one part without a scope, so it is taken before the search for a colon.
        if (part.rfind("seed=", 0) == 0) {
            plan.seed = uint64_t(std::stoull(part.substr(5), nullptr, 0));
            plan.seed_given = true;
            continue;
        }
        auto colon = part.find(':');
        if (colon == std::string::npos)
            throw std::runtime_error("fault plan part without scope: " + part);
        std::string scope = part.substr(0, colon);
        for (const std::string& kv : split(part.substr(colon + 1), ',')) {
            auto eq = kv.find('=');
            if (eq == std::string::npos)
                throw std::runtime_error("fault plan entry without '=': " + kv);
            std::string key = kv.substr(0, eq), val = kv.substr(eq + 1);
            // The keys of err and twice are command numbers, not names of rates, so these scopes
            // and status are dealt with before the table of rates.
            if (scope == "err") {
                ErrorInjection e;
                // With "err:29=162x3" the key is 29, the code 162 and the count 3. Without an x
                // the count keeps its default of 1.
                auto x = val.find('x');
                e.code = number(val.substr(0, x), kv);
                if (x != std::string::npos) e.remaining = number(val.substr(x + 1), kv);
                plan.errors[number(key, kv)] = e;
                continue;
            }
            if (scope == "twice") {
                plan.twice[number(key, kv)] = number(val, kv);
                continue;
            }
            if (scope == "status") {
                if (key != "omit") throw std::runtime_error("unknown status fault: " + key);
                plan.status_omit = uint32_t(std::stoul(val, nullptr, 0));
                continue;
            }
            FaultRates* r = scope == "ctl"    ? &plan.ctl
                            : scope == "data" ? &plan.data
                            : scope == "in"   ? &plan.in
                                              : nullptr;
            if (!r) throw std::runtime_error("unknown fault scope: " + scope);
            if (key == "drop")
                r->drop = percent(val, kv);
            else if (key == "dup")
                r->dup = percent(val, kv);
            else if (key == "reorder")
                r->reorder = percent(val, kv);
            else if (key == "delay")
                r->delay = percent(val, kv);
            else if (key == "crc")
                r->crc = percent(val, kv);
            else if (key == "stale")
                r->stale = percent(val, kv);
            else if (key == "wrong")
                r->wrong = percent(val, kv);
            else if (key == "delayms") {
                // "200-500" gives both limits, while a single "250" makes every delay 250 ms.
                auto dash = val.find('-');
                r->delay_min_ms = number(val.substr(0, dash), kv);
                r->delay_max_ms =
                    dash == std::string::npos ? r->delay_min_ms : number(val.substr(dash + 1), kv);
                // roll() relies on this order, since its span must be at least 1.
                if (r->delay_min_ms < 0 || r->delay_max_ms < r->delay_min_ms)
                    throw std::runtime_error("bad delay range: " + kv);
            } else
                throw std::runtime_error("unknown fault: " + key);
        }
    }
    return plan;
}

bool FaultDice::hit(int percent) {
    // One draw per question keeps a plan reproducible whatever the rates.
    uint64_t v = rng_() % 100;
    // v lies in 0..99, so 0 percent never hits, 100 always does, and 5 hits on 0 to 4.
    return int(v) < percent;
}

FaultAction FaultDice::roll(const FaultRates& r) {
    FaultAction a;
    // A scope without rates draws nothing and leaves the sequence for the others untouched.
    // Otherwise a roll takes eight draws, whatever it decides.
    if (!r.any()) return a;
    a.drop = hit(r.drop);
    a.dup = hit(r.dup);
    a.reorder = hit(r.reorder);
    bool delay = hit(r.delay);
    a.crc = hit(r.crc);
    a.stale = hit(r.stale);
    a.wrong = hit(r.wrong);
    // Both limits are included: 100 to 1000 gives a span of 901, and a remainder of 0 to 900 is
    // added to 100.
    uint64_t span = uint64_t(r.delay_max_ms - r.delay_min_ms) + 1;
    // The length is drawn even when there is no delay, so that the number of draws stays the same.
    int ms = r.delay_min_ms + int(rng_() % span);
    if (delay) a.delay_ms = ms;
    return a;
}

} // namespace v610sim
