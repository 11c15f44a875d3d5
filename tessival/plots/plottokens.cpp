/*
 * Connects the plots to the token reader, either through the shell's hooks or, for the device's
 * day selection, by direct calls on data set 0.
 */
#include "tessival/plots/plottokens.h"

#include "tessival/data/tokenread.h"
#include "tessival/plots/plotdraw.h"

namespace tess {

void attach_token_lookup(TPlotShell& s, TViewerGlobals& g) {
    // The hooks keep this pointer, so g must outlive them; the settings are read at each call, so
    // later changes take effect.
    TViewerGlobals* gp = &g;
    s.tokens_wanted = [gp] { return !gp->token_stream.empty() && gp->decode_descriptions; };
    s.tokens_cached = [gp](int ds, const TPackedDate& day) { return tokens_cached(*gp, ds, day); };
    s.read_tokens = [gp](int ds, const TPackedDate& day) { read_tokens(*gp, ds, day); };
    s.clear_token_cache = [gp](int ds) { clear_token_cache(*gp, ds); };
    s.find_channel_description = [gp](int ds, const TStreamRow& row, const std::string& rate) {
        const TTokenLookup l = find_channel_description(*gp, ds, row.location, row.channel, rate);
        return TChannelDescription{l.description, l.channel, l.scale, uint8_t(l.preamp)};
    };
    s.format_channel_value = [](const TTokenChannel* c, double counts) {
        return c ? format_channel_value(*c, counts, &format_axis_number) : std::string();
    };
}

bool device_tokens_ready(const TPlotShell& s, const TPackedDate& day) {
    if (!s.g) return true;
    TViewerGlobals& g = *s.g;
    if (!(s.tokens_wanted && s.tokens_wanted()) || !g.start_transfer) {
        clear_token_cache(g, 0);
        return true;
    }
    // Cached tokens let the hour selection open at once. Otherwise the read is started and false
    // tells the caller to wait.
    if (tokens_cached(g, 0, day)) return true;
    read_tokens(g, 0, day);
    return false;
}

} // namespace tess
