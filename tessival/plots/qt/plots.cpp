#include "tessival/plots/qt/plots.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QWidget>
#include <cmath>

#include "platform/clock.h"
#include "platform/msgbox.h"
#include "tessival/data/decompress.h"
#include "tessival/data/merged.h"
#include "tessival/plots/hoursel.h"
#include "tessival/plots/plotjob.h"
#include "tessival/plots/plotopen.h"
#include "tessival/plots/qt/asldlg.h"
#include "tessival/plots/qt/dayseldlg.h"
#include "tessival/plots/qt/expdlg.h"
#include "tessival/plots/qt/hourseldlg.h"
#include "tessival/plots/qt/plot.h"
#include "tessival/plots/qt/uiutil.h"

namespace tess {

namespace {

// Clears a flag when the scope ends, whatever the way out.
struct TBusy {
    bool& flag;
    explicit TBusy(bool& f) : flag(f) { flag = true; }
    ~TBusy() { flag = false; }
};

// The menu's refresh once a selection dialog is done: made before the TBusy
// of the same scope, it runs after that has cleared, so the menu no longer
// counts the dialog as showing.
struct TMenuRefresh {
    const TPlotShell& shell;
    ~TMenuRefresh() { shell_call(shell.update_file_menu); }
};

// What the reader takes from the viewer's globals, copied into the worker's
// own before it starts: the worker never touches the window thread's record.
void copy_reading_state(TViewerGlobals& from, TViewerGlobals& to) {
    to.show_record_times = from.show_record_times;
    to.auto_dataset = from.auto_dataset;
    to.dataset_mode = from.dataset_mode;
    to.halvenor_mode = from.halvenor_mode;
    to.device_mode = from.device_mode;
    to.abort_flag = from.abort_flag;
    to.decode_flag = from.decode_flag;
    to.export_flag = from.export_flag;
    to.data_dir = from.data_dir;
    to.date_format = from.date_format;
    to.time_format = from.time_format;
    to.record_length = from.record_length;
    to.record_blocks = from.record_blocks;
    to.record_blocks_copy = from.record_blocks_copy;
    to.record = from.record;
    to.decoder = from.decoder;
    to.selection = from.selection;
    to.active_datasets = from.active_datasets;
    to.station = from.station;
    to.network = from.network;
    // The open source files go with the reading and come back after it.
    to.fetch = std::move(from.fetch);
    to.memory_slice = from.memory_slice;
    to.read_memory_status = from.read_memory_status;
}

// What the reading left that the viewer goes on from, once the worker ended.
void copy_back_reading_state(TViewerGlobals& from, TViewerGlobals& to) {
    // An Abort pressed meanwhile stays pressed.
    to.abort_flag = to.abort_flag || from.abort_flag;
    to.decode_flag = from.decode_flag;
    to.export_flag = from.export_flag;
    to.record_length = from.record_length;
    to.record_blocks = from.record_blocks;
    to.record_blocks_copy = from.record_blocks_copy;
    to.record = from.record;
    to.decoder = from.decoder;
    to.selection = from.selection;
    to.station = from.station;
    to.network = from.network;
    to.fetch = std::move(from.fetch);
    to.memory_slice = from.memory_slice;
}

} // namespace

std::function<void()> TPlots::reading_pause_hook;
int TPlots::reading_pause_ms = 50;

TPlots::TPlots(TPlotShell shell, QWidget* main_window)
    : shell_(std::move(shell)), main_window_(main_window) {
    dayseldlg = new Tdayseldlg(main_window);
    hourseldlg = new Thourseldlg(main_window);
    expdlg = new Texpdlg(main_window);
    asldlg = new Tasldlg(main_window);
    if (shell_.g) {
        // The reader and the device transfer write and close the export
        // through the viewer's hooks.
        TViewerGlobals& g = *shell_.g;
        g.write_export_record = [this](const uint8_t* record, int size) {
            expdlg->write_export_record(record, size);
        };
        g.close_export_file = [this] {
            expdlg->close_export_file(*shell_.g);
            shell_.g->export_flag = false;
        };
    }
    hourseldlg->message_lines = [this] {
        return shell_.message_lines ? shell_.message_lines() : std::vector<std::string>{};
    };
    hourseldlg->available_memory = [this] {
        const TMemoryStatus s = shell_.g && shell_.g->read_memory_status
                                    ? shell_.g->read_memory_status()
                                    : system_memory_status();
        return s.page_file_free;
    };
}

TPlots::~TPlots() {
    for (int k = 0; k < count_; ++k)
        delete plots_[size_t(k)].data();
    if (shell_.g) {
        shell_.g->close_export_file = nullptr;
        shell_.g->write_export_record = nullptr;
    }
    if (!main_window_) {
        delete dayseldlg;
        delete hourseldlg;
        delete expdlg;
        delete asldlg;
    }
}

Tplotdlg* TPlots::plot_window(int index) const {
    return index >= 0 && index < count_ ? plots_[size_t(index)] : nullptr;
}

void TPlots::set_hour_chunk(const std::string& text) {
    hourseldlg->edt_first->setText(qs(text));
    hourseldlg->edt_next->setText(qs(text));
}

void TPlots::release_selection(std::shared_ptr<TDataSelection> sel) {
    // A copy: the handle passed may be one of those reset here.
    if (!sel) return;
    free_rows(*sel);
    if (current_selection == sel) current_selection.reset();
    if (waveform_selection == sel) waveform_selection.reset();
}

void TPlots::free_current() {
    release_selection(current_selection);
}

void TPlots::select_day(bool fresh, TViewKind kind) {
    if (busy() || !shell_.g) return;
    TViewerGlobals& g = *shell_.g;
    const TViewServices& views = g.views;
    // A view goes on to the window its kind hands on to; one not there has
    // its menu item disabled and gets no day selection.
    const std::function<void()>* viewer = nullptr;
    switch (kind) {
    case TViewKind::Waveforms:
        break;
    case TViewKind::Opaque:
        if (!views.select_blockette_hours) return;
        break;
    case TViewKind::Messages:
        viewer = &views.open_messages_viewer;
        break;
    case TViewKind::Timing:
        viewer = &views.open_timing_viewer;
        break;
    case TViewKind::Events:
        viewer = &views.open_events_viewer;
        break;
    case TViewKind::Calibrations:
        viewer = &views.open_calibrations_viewer;
        break;
    }
    if (viewer && !*viewer) return;
    g.deferred_kind = uint8_t(kind);
    if (g.device_mode) {
        // A day map older than five minutes is asked for again; its arrival
        // brings the shell back here.
        const TDeviceDayMap& m = g.device_day_maps[size_t(kind)];
        const double now = platform::clock().seconds_since_2000();
        if (m.fetched == 0 || now - m.fetched > 300) {
            if (g.start_transfer) g.start_transfer(1, "Reading Day List");
            return;
        }
    }
    const TMenuRefresh refresh{shell_};
    TBusy busy(busy_);
    if (kind == TViewKind::Waveforms) {
        if (fresh) waveform_selection = std::make_shared<TDataSelection>();
        current_selection = waveform_selection;
    } else if (fresh) {
        current_selection = std::make_shared<TDataSelection>();
    }
    if (!current_selection) return;
    TDataSelection& sel = *current_selection;
    if (fresh) {
        build_day_list(g, kind, sel);
        if (sel.days.empty()) {
            platform::message_box("No Data Available", platform::MsgKind::error);
            free_current();
            return;
        }
        sel.days_selected = 0;
    }
    dayseldlg->bind(&sel);
    dayseldlg->count_selected_days();
    dayseldlg->set_ok_caption(viewer ? "Show" : "Hours");
    shell_call(shell_.update_file_menu);
    const int result = dayseldlg->exec();
    if (result != QDialog::Accepted) {
        free_current();
        return;
    }
    dayseldlg->count_selected_days();
    if (!find_first_selected_day(sel)) {
        platform::message_box("No Starting Day selected", platform::MsgKind::error);
        free_current();
        return;
    }
    busy_ = false;
    if (viewer) {
        // The viewer takes the current selection as its own.
        (*viewer)();
        return;
    }
    if (kind == TViewKind::Opaque) {
        g.views.select_blockette_hours(0);
        return;
    }
    if (g.device_mode) {
        // The device's tokens of the day name the channels; reading them
        // goes on to the hour selection by itself.
        const bool wanted = shell_.tokens_wanted && shell_.tokens_wanted();
        if (wanted && shell_.tokens_cached && shell_.read_tokens &&
            !shell_.tokens_cached(0, sel.first_selected_day)) {
            shell_.read_tokens(0, sel.first_selected_day);
            return;
        }
        if (!wanted) shell_call(shell_.clear_token_cache, 0);
    }
    select_hours(false);
}

void TPlots::back_to_days(TViewKind kind, std::shared_ptr<TDataSelection> sel) {
    if (!sel || busy()) return;
    current_selection = std::move(sel);
    select_day(false, kind);
}

void TPlots::select_hours(bool restore) {
    if (busy() || !current_selection || !shell_.g) return;
    std::shared_ptr<TDataSelection> keep = current_selection;
    TDataSelection& sel = *keep;
    {
        const TMenuRefresh refresh{shell_};
        TBusy busy(busy_);
        sel.back_to_days = false;
        if (g_device()) {
            if (!restore) {
                // The stream map of the picked days comes from the device;
                // its arrival calls here again with restore set.
                free_rows(sel);
                sel.rows_built = false;
                shell_.g->selection = &sel;
                if (shell_.g->start_transfer)
                    shell_.g->start_transfer(2, "Reading Stream/Hour List");
                return;
            }
            if (!sel.rows_built) {
                sort_streams(shell_, sel, 1000, 1000);
                sel.rows_built = true;
            }
        }
        if (!sel.rows_built) {
            const int not_shown = build_rows(shell_, sel);
            sel.rows_built = true;
            if (not_shown > 0)
                platform::message_box("Too many streams, " + std::to_string(not_shown) +
                                          " not shown",
                                      platform::MsgKind::information);
        }
        set_row_texts(shell_, sel);
        const TViewerGlobals& g = *shell_.g;
        if (!chunk_set_ && shell_.hour_chunk) {
            // The shell's setting, read at start-up, fills the counts once.
            chunk_set_ = true;
            set_hour_chunk(shell_.hour_chunk());
        }
        hourseldlg->bind(&sel, g.dataset_mode && g.active_datasets.size() > 1);
        if (restore)
            hourseldlg->try_last_selection(
                shell_.message_lines ? shell_.message_lines() : std::vector<std::string>{}, true);
        hourseldlg->refresh_summary();
        shell_call(shell_.update_file_menu);
        const int result = hourseldlg->exec();
        if (shell_.hour_chunk) shell_.hour_chunk() = ss(hourseldlg->edt_first->text());
        if (result == QDialog::Accepted) {
            confirm_hours(sel);
            return;
        }
        if (hourseldlg->back_to_days) {
            free_rows(sel);
            sel.back_to_days = true;
            sel.rows_built = false;
        } else {
            release_selection(keep);
            return;
        }
    }
    select_day(false, TViewKind::Waveforms);
}

void TPlots::confirm_hours(TDataSelection& sel) {
    std::shared_ptr<TDataSelection> keep = current_selection;
    TViewerGlobals& g = *shell_.g;
    plot_flag_ = hourseldlg->plot_flag;
    const bool exporting = hourseldlg->export_flag;
    build_traces(shell_, sel);
    g.export_flag = false;
    if (exporting) {
        if (!expdlg->open_export_file(g, sel)) {
            release_selection(keep);
            return;
        }
        g.export_flag = true;
    }
    if (g_device()) {
        // Each trace is one chain of record transfers; the end of each
        // brings the shell to open_plot_window, which reads the next.
        if (sel.traces.empty()) {
            if (g.export_flag) g.close_export_file();
            return;
        }
        g.decode_flag = true;
        g.selection = &sel;
        sel.current_trace = sel.traces.front().get();
        read_waveform_data(g);
        return;
    }
    shell_call(shell_.run_status_panel_timer, false);
    const TReadResult r = read_on_worker(sel, plot_flag_);
    shell_call(shell_.run_status_panel_timer, true);
    // The worker wrote the records; the file takes its name here, once the
    // reading is over whichever way it ended.
    if (g.export_flag) g.close_export_file();
    // An aborted reading opens no window; the selection stays until the
    // user starts anew. An export alone opens none either.
    if (r != TReadResult::Done) return;
    if (!plot_flag_) {
        release_selection(keep);
        return;
    }
    open_plot_window(keep);
}

TReadResult TPlots::read_on_worker(TDataSelection& sel, bool plot) {
    TViewerGlobals& g = *shell_.g;
    // The worker's own globals: what it logs and the memory status it finds
    // come back to this thread in order, and its pauses are where it looks
    // for Abort.
    auto wg = std::make_unique<TViewerGlobals>();
    copy_reading_state(g, *wg);
    TWorkerJob job([this, &g](TWorkerJob::TCall call) {
        QMetaObject::invokeMethod(
            this,
            [call = std::move(call), &g, this] {
                call();
                // The main window's Abort sets the flag on this thread.
                if (g.abort_flag && job_) job_->request_abort();
            },
            Qt::QueuedConnection);
    });
    job.on_pause = reading_pause_hook;
    TViewerGlobals* w = wg.get();
    w->on_log_line = [&job, &g](const std::string& line) {
        job.send([&g, line] { add_log_line(g, line); });
    };
    w->on_memory_status = [&job, &g](const std::string& text, TStatusColour colour) {
        job.send([&g, text, colour] {
            if (g.on_memory_status) g.on_memory_status(text, colour);
        });
    };
    w->process_messages = [&job, w] {
        // Lets this thread look at the Abort flag the main window sets.
        job.send([] {});
        job.pause_point();
        if (job.abort_requested()) w->abort_flag = true;
    };
    w->pump_slice.set_interval_ms(reading_pause_ms);
    // The export file is written only by the worker while it reads; this
    // thread closes it after the worker ended.
    if (g.export_flag) w->write_export_record = g.write_export_record;
    TPlotShell worker_shell;
    worker_shell.g = w;
    TReadResult result = TReadResult::Aborted;
    QEventLoop loop;
    job_ = &job;
    if (g.abort_flag) job.request_abort();
    bool ended = false;
    job.start([&] { result = read_traces(worker_shell, sel, plot); },
              [&loop, &ended] {
                  ended = true;
                  loop.quit();
              });
    loop.exec();
    if (!ended) {
        // Left early only when the program is quitting: the reading is stopped
        // and its last calls are delivered here, so none outlives this frame.
        job.request_abort();
        job.join();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
    job.join();
    job_ = nullptr;
    copy_back_reading_state(*w, g);
    return result;
}

void TPlots::abort_work() {
    if (!job_) return;
    if (shell_.g) shell_.g->abort_flag = true;
    job_->request_abort();
}

bool TPlots::g_device() const {
    return shell_.g && shell_.g->device_mode;
}

bool TPlots::next_device_trace(TDataSelection& sel) {
    TViewerGlobals& g = *shell_.g;
    finish_trace(g);
    TTrace* t = sel.current_trace;
    size_t k = 0;
    while (k < sel.traces.size() && sel.traces[k].get() != t)
        ++k;
    if (k < sel.traces.size()) {
        bool drop = t->points == 0;
        if (!drop && !(t->sample_rate > 0 && std::isfinite(t->sample_rate))) {
            add_log_line(g, "No sample rate for " + (t->row ? t->row->name : std::string()) +
                                ", not plotted");
            drop = true;
        }
        if (drop)
            sel.traces.erase(sel.traces.begin() + std::ptrdiff_t(k));
        else
            ++k;
    }
    if (k < sel.traces.size()) {
        sel.current_trace = sel.traces[k].get();
        g.selection = &sel;
        read_waveform_data(g);
        return true;
    }
    sel.current_trace = nullptr;
    g.selection = nullptr;
    int32_t order = 0;
    for (auto& tr : sel.traces)
        tr->order = ++order;
    if (g.views.hide_transfer_window) g.views.hide_transfer_window();
    return false;
}

void TPlots::open_plot_window(const std::shared_ptr<TDataSelection>& sel) {
    TViewerGlobals& g = *shell_.g;
    if (g.device_mode && sel && sel->current_trace && next_device_trace(*sel)) return;
    if (g.dataset_mode) close_source_files(g);
    if (g.device_mode && g.export_flag) {
        g.close_export_file();
        if (!plot_flag_) {
            release_selection(sel);
            return;
        }
    }
    if (!sel || sel->traces.empty() || count_ >= kMaxPlots) return;
    const std::vector<std::string> captions = prepare_plot(shell_, *sel, count_);
    // A window of its own, closed with the main window.
    auto* w = new Tplotdlg(*this, sel, count_, captions, main_window_);
    plots_[size_t(count_)] = w;
    back_request_ = false;
    if (count_ > 2) shell_call(shell_.enable_new_plot, false);
    ++count_;
    shell_call(shell_.update_file_menu);
    w->show();
}

void TPlots::plot_hidden(Tplotdlg* plot) {
    int at = -1;
    for (int k = 0; k < count_; ++k)
        if (plots_[size_t(k)] == plot) at = k;
    for (TRepaint& r : repaints_)
        if (r.plot == plot) r = {};
    if (at < 0) return;
    for (int k = at; k + 1 < count_; ++k) {
        plots_[size_t(k)] = plots_[size_t(k + 1)];
        plots_[size_t(k)]->set_plot_index(k);
    }
    plots_[size_t(--count_)] = nullptr;
    shell_call(shell_.update_file_menu);
    shell_call(shell_.enable_new_plot, true);
}

void TPlots::request_repaint(Tplotdlg* plot, int countdown) {
    TRepaint* free_slot = nullptr;
    for (TRepaint& r : repaints_) {
        if (r.plot == plot) {
            r.countdown = countdown;
            return;
        }
        if (!r.plot && !free_slot) free_slot = &r;
    }
    if (free_slot) *free_slot = {plot, countdown};
}

void TPlots::cancel_repaint(Tplotdlg* plot) {
    for (TRepaint& r : repaints_)
        if (r.plot == plot) r = {};
}

void TPlots::tick_plot_repaints() {
    for (TRepaint& r : repaints_) {
        if (!r.plot || r.countdown <= 0) continue;
        if (--r.countdown == 0) {
            Tplotdlg* p = r.plot;
            r = {};
            p->draw();
        }
    }
}

void TPlots::tick_back_to_hours() {
    if (!back_request_) return;
    back_request_ = false;
    current_selection = waveform_selection;
    select_hours(true);
}

void TPlots::refresh_all_plots() {
    shell_call(shell_.mark_settings_changed);
    for (int k = 0; k < count_; ++k)
        if (plots_[size_t(k)]->selection().plot.drawn) plots_[size_t(k)]->replot();
}

} // namespace tess
