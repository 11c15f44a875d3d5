#include "tessival/app/plotlink.h"

#include <QAction>
#include <QListWidget>
#include <QPushButton>

#include "tessival/app/blksdlg.h"
#include "tessival/app/logviewdlg.h"
#include "tessival/app/ovtstat.h"
#include "tessival/app/tessmain.h"
#include "tessival/app/uiutil.h"
#include "tessival/plots/plottokens.h"
#include "tessival/plots/qt/plot.h"
#include "tessival/spectra/qt/spectrum.h"

using namespace tess;

std::unique_ptr<TPlots> attach_plots(Tmainform& form) {
    TViewerGlobals& g = form.g;
    TPlotShell s;
    s.g = &g;
    s.plot_defaults = [&g] {
        TPlotOptions o{};
        for (size_t k = 0; k < o.size(); ++k)
            o[k] = g.plot_defaults[k];
        return o;
    };
    s.screen_colours = [&g] { return TColourTable(g.plot_colors); };
    s.expert_timing = [&g] { return g.expert_timing; };
    s.library_name = [&g] { return g.library_name; };
    s.data_number = [&g] { return g.data_port; };
    s.iir_filters = [&g] {
        std::vector<const TIirFilter*> list;
        for (const TIirFilter& f : g.iir_filters)
            list.push_back(&f);
        return list;
    };
    s.find_station = [&g](const std::string& station, TStationPlace& place) {
        const TStationPlace* p = find_station_place(g.station_database, station);
        if (p) place = *p;
        return p != nullptr;
    };
    s.hour_chunk = [&g]() -> std::string& { return g.hoursel_chunk; };
    s.message_lines = [&form] {
        std::vector<std::string> lines;
        lines.reserve(size_t(form.mainmsgs->count()));
        for (int k = 0; k < form.mainmsgs->count(); ++k)
            lines.push_back(ss(form.mainmsgs->item(k)->text()));
        return lines;
    };
    s.scroll_messages = [&form] { form.mainmsgs->scrollToBottom(); };
    s.show_abort_button = [&form](bool on) { form.bt_mnabort->setVisible(on); };
    s.run_status_panel_timer = [&form](bool on) {
        if (on)
            form.tmr_statpanel.start();
        else
            form.tmr_statpanel.stop();
    };
    s.enable_new_plot = [&form](bool on) {
        if (QAction* a = form.menu_item("mn_newplot")) a->setEnabled(on);
    };
    s.update_file_menu = [&form] { form.update_file_menu(); };
    s.restart_back_to_hours_timer = [&form] { form.tmr_bhoursel.start(); };
    s.mark_settings_changed = [&g] { g.settings_changed = true; };
    attach_token_lookup(s, g);
    // The plots keep their own copy of the shell: the spectrum window reads
    // that one, known once the plots exist.
    auto made = std::make_shared<TPlots*>(nullptr);
    s.open_spectrum = [&form, made](TDataSelection& sel) {
        // The caption from its 12th character on: the library's part.
        if (*made) open_spectrum_dialog((*made)->shell(), sel, ss(form.windowTitle().mid(11)));
    };

    auto plots = std::make_unique<TPlots>(std::move(s), &form);
    TPlots* p = plots.get();
    *made = p;
    // Abort reaches a reading on the worker at once.
    QObject::connect(form.bt_mnabort, &QPushButton::clicked, p, [p] { p->abort_work(); });
    TViewServices& v = g.views;
    v.select_day = [p](int flag, TViewKind kind) { p->select_day(flag != 0, kind); };
    v.select_hours = [p](int flag) { p->select_hours(flag != 0); };
    v.open_plot_window = [p] { p->open_plot_window(p->current_selection); };
    v.refresh_all_plots = [p] { p->refresh_all_plots(); };
    v.tick_plot_repaints = [p] { p->tick_plot_repaints(); };
    v.tick_back_to_hours = [p] { p->tick_back_to_hours(); };
    // The log viewers live as long as the plots that hand them selections.
    auto* logs = new TLogViewers(g, &form, p);
    logs->changed = [&form] {
        form.update_title();
        form.update_file_menu();
    };
    logs->back_to_days = [p](TViewKind kind, std::shared_ptr<TDataSelection> sel) {
        p->back_to_days(kind, std::move(sel));
    };
    // Each takes the current selection (none in a station library) as its own.
    auto viewer = [p, logs](TLogKind kind) {
        return [p, logs, kind] {
            std::shared_ptr<TDataSelection> sel = std::move(p->current_selection);
            p->current_selection.reset();
            logs->open(kind, std::move(sel));
        };
    };
    v.open_messages_viewer = viewer(TLogKind::messages);
    v.open_timing_viewer = viewer(TLogKind::timing);
    v.open_calibrations_viewer = viewer(TLogKind::calibrations);
    v.open_events_viewer = viewer(TLogKind::events);
    // The opaque blockettes: the hour grid after the day selection, and their windows.
    auto* blocks = new TBlocketteViews(g, *p, &form, p);
    blocks->changed = [&form] {
        form.update_title();
        form.update_file_menu();
    };
    v.select_blockette_hours = [blocks](int flag) { blocks->select_blockette_hours(flag != 0); };
    // Device mode: the log transfer's lines and its end go to the newest
    // window of the view kind it was started for.
    tess::device::TTransferCallers& callers = form.ovtstatdlg->client().callers;
    const auto log_view = [](int view_kind) { return view_kind >= 2 && view_kind <= 5; };
    callers.log_line = [logs, log_view](int view_kind, const std::string& line) {
        if (log_view(view_kind)) logs->add_received_line(TViewKind(view_kind), line);
    };
    callers.show_log_viewer = [logs, log_view](int view_kind) {
        if (log_view(view_kind)) logs->show_newest(TViewKind(view_kind));
    };
    // The viewers may go before the transfer window: their hooks go with them.
    QObject::connect(logs, &QObject::destroyed, form.ovtstatdlg, [&callers] {
        callers.log_line = nullptr;
        callers.show_log_viewer = nullptr;
    });
    v.open_window_counts = [p, logs, blocks] {
        TOpenWindowCounts c;
        c.plots = p->plot_count();
        c.selection_showing = p->busy() || blocks->dialog->isVisible();
        c.messages = logs->count(TLogKind::messages);
        c.timing = logs->count(TLogKind::timing);
        c.calibrations = logs->count(TLogKind::calibrations);
        c.events = logs->count(TLogKind::events);
        c.opaque = blocks->count();
        c.camera = blocks->camera_count();
        return c;
    };
    form.update_title();
    return plots;
}
