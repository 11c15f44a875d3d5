// Connects the plots to the main window: fills what the plots use of the
// shell (its settings, message list, abort button, status-panel timer, menu
// items and timers) and installs the plots' hooks in the shell's view
// services, so "New Plot" and the plot timers lead to them.
#pragma once

#include <memory>

#include "tessival/plots/qt/plots.h"

class Tmainform;

std::unique_ptr<tess::TPlots> attach_plots(Tmainform& form);
