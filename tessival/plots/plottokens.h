// The plots' channel descriptions from the datalogger's tokens: fills the
// token hooks of a TPlotShell with the token reader of the viewer's globals.
#pragma once

#include "data/tessglobals.h"
#include "plots/plotshell.h"

namespace tess {

// Descriptions are looked up only while a token stream is named and
// "Channel Descriptions" is on.
void attach_token_lookup(TPlotShell& shell, TViewerGlobals& g);

} // namespace tess
