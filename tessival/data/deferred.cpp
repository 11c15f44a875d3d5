/*
 * Holds a single request slot in the viewer globals and turns it into at most one hook call per
 * timer tick. defer_action fills the slot and starts the timer; run_deferred_action empties it,
 * stops the timer and picks the hook in g.views by code. Hooks that are not set are skipped, so
 * the code still counts as run.
 */
#include "tessival/data/deferred.h"

#include "tessival/data/tessglobals.h"

namespace tess {

namespace {

// Runs a hook when its Part is there.
template <class F, class... A> void call(const F& f, A&&... a) {
    if (f) f(std::forward<A>(a)...);
}

void start_transfer(TViewerGlobals& g, int kind) {
    call(g.views.start_transfer, kind, 0, std::string());
}

} // namespace

void defer_action(TViewerGlobals& g, TDeferredCode code, uint8_t kind) {
    g.deferred_code = code;
    g.deferred_kind = kind;
    g.deferred_pending = true;
    if (g.enable_callback_timer) g.enable_callback_timer(true);
}

TDeferredCode run_deferred_action(TViewerGlobals& g) {
    if (!g.deferred_pending) return TDeferredCode::None;
    // Cleared, with the timer stopped, before the hook runs: a hook that defers the next step then
    // sets both again, and nothing afterwards undoes it.
    g.deferred_pending = false;
    if (g.enable_callback_timer) g.enable_callback_timer(false);
    if (g.abort_flag) return TDeferredCode::None;
    const TDeferredCode code = g.deferred_code;
    const uint8_t kind = g.deferred_kind;
    TViewServices& v = g.views;
    switch (code) {
    case TDeferredCode::SelectDay:
        call(v.select_day, 1, TViewKind(kind));
        break;
    case TDeferredCode::SelectHours:
        // A kind other than 0 or 1 calls no hook here, yet the code is still returned as run.
        if (kind == 0)
            call(v.select_hours, 1);
        else if (kind == 1)
            call(v.select_blockette_hours, 1);
        break;
    case TDeferredCode::NextStreamMap:
        start_transfer(g, 2);
        break;
    case TDeferredCode::NextToken:
        start_transfer(g, 5);
        break;
    case TDeferredCode::NextRecords:
        start_transfer(g, 3);
        break;
    case TDeferredCode::NextLog:
        start_transfer(g, 8);
        break;
    case TDeferredCode::ShowData:
        if (kind == 0)
            call(v.open_plot_window);
        else if (v.camera_transfer && v.camera_transfer())
            call(v.show_camera_viewer);
        else
            call(v.finish_opaque_transfer);
        break;
    case TDeferredCode::SelectHoursAfresh:
        call(v.select_hours, 0);
        break;
    case TDeferredCode::RetrieveReply:
        call(v.handle_retrieve_reply);
        break;
    default:
        // 0, 3, 5, 8, 12, 13 and above: nothing.
        return TDeferredCode::None;
    }
    return code;
}

} // namespace tess
