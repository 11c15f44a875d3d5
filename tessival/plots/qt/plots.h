// The plots' side of the viewer: New Plot's day and hour selections, reading
// the traces, the table of open plot windows (at most four), their deferred
// repaints and the way back from a plot to the hour selection. The shell
// creates one TPlots with its hooks, calls new_plot() from "New Plot" and
// the two tick functions from its timers.
#pragma once

#include <QObject>
#include <QPointer>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "tessival/data/selection.h"
#include "tessival/plots/daysel.h"
#include "tessival/plots/plotopen.h"
#include "tessival/plots/plotshell.h"

class QWidget;

namespace tess {

class Tasldlg;
class Tdayseldlg;
class Texpdlg;
class Thourseldlg;
class Tplotdlg;

constexpr int kMaxPlots = 4;

class TPlots : public QObject {
    Q_OBJECT
  public:
    TPlots(TPlotShell shell, QWidget* main_window);
    ~TPlots() override;

    const TPlotShell& shell() const { return shell_; }

    // "New Plot": the day selection for waveforms.
    void new_plot() { select_day(true, TViewKind::Waveforms); }
    // The day selection; fresh starts a new selection, else the current one
    // is reused (back from the hour selection).
    void select_day(bool fresh, TViewKind kind);
    // Back to Days from a log viewer: the selection it hands back becomes the
    // current one and the day selection of its kind runs again.
    void back_to_days(TViewKind kind, std::shared_ptr<TDataSelection> sel);
    // The hour selection of the current selection; restore preselects the
    // streams of the last "Back to Hours".
    void select_hours(bool restore);
    // The shell's 500 ms timer.
    void tick_back_to_hours();
    // The shell's 300 ms timer.
    void tick_plot_repaints();
    // After the plot colours or default options changed.
    void refresh_all_plots();
    // The hour dialog's pattern counts (setting "hourselchunk").
    void set_hour_chunk(const std::string& text);

    // Reads the selection's traces on a worker thread while this thread
    // keeps handling events; returns once the worker's end has been handled.
    // With plot clear, traces without data are kept (an export only).
    TReadResult read_on_worker(TDataSelection& sel, bool plot = true);
    // What Abort does while traces are read: the reading stops at its next
    // pause and no plot window opens.
    void abort_work();
    // Traces are being read on the worker.
    bool reading() const { return job_ != nullptr; }
    // Runs on the worker wherever the reading pauses (tests hold it there),
    // and how often, in milliseconds, the reading pauses (0: at every record).
    static std::function<void()> reading_pause_hook;
    static int reading_pause_ms;

    int plot_count() const { return count_; }
    Tplotdlg* plot_window(int index) const;
    // A day or hour selection is showing, or traces are being read.
    bool busy() const { return busy_ || job_; }

    // Owning handles: the selection the views work on and the one a plot
    // hands back to the hour selection.
    std::shared_ptr<TDataSelection> current_selection, waveform_selection;

    Tdayseldlg* dayseldlg;
    Thourseldlg* hourseldlg;
    Texpdlg* expdlg;
    Tasldlg* asldlg;

    // For the plot windows.
    void plot_hidden(Tplotdlg* plot);
    void request_repaint(Tplotdlg* plot, int countdown);
    void cancel_repaint(Tplotdlg* plot);
    void request_back_to_hours() { back_request_ = true; }
    // Frees a selection: no handle keeps it any longer.
    void release_selection(std::shared_ptr<TDataSelection> sel);

    // A plot window on the read selection (its traces are read); the device
    // transfers call it after each trace.
    void open_plot_window(const std::shared_ptr<TDataSelection>& sel);

  private:
    void confirm_hours(TDataSelection& sel);
    bool g_device() const;
    // Device mode: closes the trace just read and starts the next one's
    // transfer (true), or, with none left, hides the transfer window.
    bool next_device_trace(TDataSelection& sel);
    void free_current();

    TPlotShell shell_;
    QWidget* main_window_;
    // Guarded: the windows are children of the main window and may go with it.
    std::array<QPointer<Tplotdlg>, kMaxPlots> plots_{};
    int count_ = 0;
    struct TRepaint {
        Tplotdlg* plot = nullptr;
        int countdown = 0;
    };
    std::array<TRepaint, kMaxPlots> repaints_{};
    bool back_request_ = false;
    // The hour selection's choice: a plot window once the traces are read.
    bool plot_flag_ = true;
    bool busy_ = false;
    bool chunk_set_ = false;
    class TWorkerJob* job_ = nullptr;
};

} // namespace tess
