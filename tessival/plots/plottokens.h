// The plots' channel descriptions from the datalogger's tokens: fills the
// token hooks of a TPlotShell with the token reader of the viewer's globals.
#pragma once

#include "tessival/data/tessglobals.h"
#include "tessival/plots/plotshell.h"

namespace tess {

// Descriptions are looked up only while a token stream is named and
// "Channel Descriptions" is on.
void attach_token_lookup(TPlotShell& shell, TViewerGlobals& g);

// The day selection in device mode, before the hour selection opens: true
// when it can open now (the device's tokens of `day` are at hand, or no
// descriptions are wanted, which empties the device's token cache); false
// when the tokens transfer was started, whose end opens the hour selection.
bool device_tokens_ready(const TPlotShell& shell, const TPackedDate& day);

} // namespace tess
