// Walks a window's accessibility tree, as the accessibility bus sees it, and
// lists the controls a person using a screen reader (or a test driving the
// program through the bus) could not find by name.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

namespace qtsupport {

// One line per control under `window` (the window included, hidden controls
// too: they show later) whose accessible name is empty:
// "<window> > <control> (<role>)". A control whose only name is the title
// Qt lends it from its group box counts as unnamed. Parts Qt builds inside its own widgets
// (a scroll area's bars, a spin box's edit) are named by their owner and are
// not listed.
std::vector<std::string> unnamed_controls(QWidget* window);

// unnamed_controls over every top-level widget of the application.
std::vector<std::string> unnamed_controls_of_all_windows();

// The same as one text, a line for each control: empty when every control
// of every window has a name, so a test compares it with "" and a failure
// lists what to name.
std::string unnamed_controls_text();

} // namespace qtsupport
