/*
 * Tallies recorded calls; an entry counts when it is `name` alone or `name` plus "(".
 */
#include "core/hooks.h"

bool TEngineHooks::was_called(const std::string& name) const {
    return call_count(name) > 0;
}

int TEngineHooks::call_count(const std::string& name) const {
    int n = 0;
    for (const auto& c : calls)
        if (c == name || c.rfind(name + "(", 0) == 0) ++n;
    return n;
}
