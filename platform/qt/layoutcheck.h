// Whether a window shows all its controls at the size it opens with: a
// control squeezed by its layout, cut off by its parent or pushed out of the
// window cannot be read or pressed.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

namespace platform {

// For a shown window: every control (button, edit, list, combo box, spin
// box, slider, text view) that the window shows, on every page of its tab
// widgets that can be chosen, whose visible rectangle is empty or smaller
// than the control's own minimum size. Each entry names the control (its
// object name, else its class and text) and the page it is on. Controls
// hidden on purpose are not listed; the pages chosen while looking are
// chosen again as they were.
std::vector<std::string> controls_not_shown(QWidget* window);

} // namespace platform
