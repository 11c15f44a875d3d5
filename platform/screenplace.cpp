/*
 * Picks one monitor for a window rectangle and corrects its position there, leaving its size
 * alone.
 */
#include "platform/screenplace.h"

namespace platform {

TRect keep_form_on_monitor(TRect f, const std::vector<TRect>& monitors) {
    if (monitors.empty()) return f;
    const TRect* m = &monitors[0];
    for (const TRect& r : monitors) {
        if (f.left >= r.left && f.left < r.left + r.width) {
            m = &r;
            break;
        }
    }
    if (f.left < m->left || f.left >= m->left + m->width) f.left = m->left + 10;
    // On a monitor spanning 0 to 1920, a window 400 wide at left 1600 would end at 2000, so it
    // moves to 1520.
    if (f.left + f.width >= m->left + m->width) f.left = m->left + m->width - f.width;
    if (f.top < m->top || f.top >= m->top + m->height) f.top = m->top + 10;
    if (f.top + f.height >= m->top + m->height) f.top = m->top + m->height - f.height;
    return f;
}

} // namespace platform
