/*
 * Resets both records to their member defaults, such as baud 19200.
 */
#include "brannox/core/broxglob.h"

void init_globals(TSessionGlobals& s, TDeviceGlobals& d) {
    s = TSessionGlobals{};
    d = TDeviceGlobals{};
}
