// Keeping a window on a monitor. Many dialogs call this when they are shown,
// so a place saved on a monitor that is gone never leaves a window out of reach.
#pragma once

#include <vector>

namespace platform {

struct TRect {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const TRect&) const = default;
};

// Finds the first monitor whose horizontal span (left edge included, right
// edge excluded) holds the window's left edge, else monitor 0. A left edge
// outside that span moves 10 pixels inside the monitor's left edge; a right
// edge at or past the monitor's right edge moves the window left until the
// edges meet; the same two rules hold for the top edge and the height.
TRect keep_form_on_monitor(TRect form, const std::vector<TRect>& monitors);

} // namespace platform
