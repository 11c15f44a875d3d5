// Deferred actions: every further step of a chain (after a dialog, a
// transfer or a socket event) runs from the main window's callback timer,
// never from inside the event that asked for it. A Part asks with
// defer_action; the timer's next tick runs run_deferred_action once.
//
// The states: idle (nothing pending, timer off) -> waiting (code and kind set,
// pending, timer on) -> run once (pending cleared, timer off) -> idle. A second
// request before the tick replaces the first; an abort drops the waiting one.
#pragma once

#include <cstdint>

#include "tessival/data/shellsettings.h"

namespace tess {

struct TViewerGlobals;

// Asks for `code` (with the view or transfer kind that goes with it) to run on
// the callback timer's next tick, and switches the timer on.
void defer_action(TViewerGlobals& g, TDeferredCode code, uint8_t kind);

// The callback timer's tick: nothing while nothing is pending; otherwise the
// pending flag is cleared and the timer switched off, and, unless the abort
// flag is set, the action of the code runs once through g.views. Returns the
// code that ran (None when nothing ran).
TDeferredCode run_deferred_action(TViewerGlobals& g);

} // namespace tess
