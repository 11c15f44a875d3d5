// The plot window: one waveform selection drawn in panels, with its toolbar,
// pop-up menu and options, zoom levels, two cursors with their read-out, the
// per-trace remove, invert and gain controls, the filter choice and the way
// back to the hour selection.
#pragma once

#include <QImage>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tessival/data/selection.h"
#include "tessival/plots/plotdraw.h"
#include "tessival/plots/plotshell.h"

class QAction;
class QPrinter;
class QComboBox;
class QMenu;
class QPushButton;
class QToolButton;

namespace tess {

class TPlots;
class Tplotdlg;

// The paint box: shows the plot's picture (kept in an image, so cursors can
// be drawn and erased by inverting) and hands the mouse to the window.
class TPaintBox : public QWidget {
    Q_OBJECT
  public:
    explicit TPaintBox(Tplotdlg* owner);
    QImage image;

  protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

  private:
    Tplotdlg* owner_;
};

// The gain spin of a trace: up doubles the plotted values, down halves them.
class TGainSpin : public QWidget {
    Q_OBJECT
  public:
    explicit TGainSpin(QWidget* parent);
    QToolButton* up_button;
    QToolButton* down_button;
};

// A trace's controls on screen; groups are reused from one drawing to the next.
struct TControlGroup {
    QPushButton* rem = nullptr;
    QPushButton* invert = nullptr;
    TGainSpin* spin = nullptr;
    int tag = 0; // the trace's order
    bool in_use = false;
};

// The printed plot's width in columns on a page `page_width` dots wide: the
// page less two columns, at most 65,000 columns (a wider page stays blank
// beyond them).
int printed_plot_width(int page_width);

class Tplotdlg : public QWidget {
    Q_OBJECT
  public:
    Tplotdlg(TPlots& plots, std::shared_ptr<TDataSelection> sel, int index,
             const std::vector<std::string>& filter_captions, QWidget* parent = nullptr);
    ~Tplotdlg() override;

    TDataSelection& selection() { return *sel_; }
    std::shared_ptr<TDataSelection> selection_handle() const { return sel_; }
    int plot_index() const { return sel_ ? sel_->plot.plot_index : -1; }
    void set_plot_index(int index);
    bool computing() const { return computing_; }

    // Lays out (when needed) and draws into the paint box's image.
    void draw();
    // The view becomes the previous view, a new layout is requested and the
    // window is drawn again.
    void replot();
    // The plot's actions, as the menu, the toolbar and the keys call them.
    void zoom();
    void unzoom();
    void zoom_level1();
    void back_to_hours();
    void remove_trace_with_order(int order);
    void set_global_filter(int table_index);
    void toggle_option(int option);
    void set_lock_lowest(bool lowest);
    void change_trace_gain();
    void choose_filter_for_trace();
    void unity_gain();
    // "Print": the plot on the printer's landscape page, with the options
    // dialog's title and colours.
    void print_plot();
    // How the printer is had: the default printer (none: "No Default
    // Printer Specified") and its set-up dialog; tests print to a PDF file.
    static std::function<std::unique_ptr<QPrinter>()> printer_factory;
    static std::function<void(QPrinter&)> printer_setup;
    // The program's printer as set up, made afresh for each printout; when
    // unset, the system's default printer.
    static std::function<std::unique_ptr<QPrinter>()> default_printer;
    // Runs on the options dialog once it is up (tests fill it there).
    static std::function<void(class Tptitledlg&)> options_hook;

    // Mouse on the paint box (paint box coordinates).
    void mouse_down(int x, int y, Qt::MouseButton button);
    void mouse_move(int x, int y);
    void mouse_up(int x, int y);
    void double_click();
    void deactivate();

    TPaintBox* pb_plot;
    QMenu* pm_plot;
    QAction *mn_zoom, *mn_unz, *mn_lev1, *mn_bhour, *mn_rev;
    QMenu* mn_filt;
    QAction* mn_none;
    std::array<QAction*, kMaxPlotFilters + 1> mn_f{}; // 1..48
    QAction *mn_spectrum, *mn_asl, *mn_prnt, *Close1;
    QMenu* mn_opt;
    QAction *mn_fast, *mn_snap, *mn_lock, *mn_zero, *mn_climit, *mn_timing, *mn_lockhigh,
        *mn_locklow;
    QAction *mn_omit, *mn_picks, *mn_gain, *mn_filtch, *mn_extend, *mn_overlay;
    // The toolbar.
    QPushButton *bt_zoom, *bt_unzoom, *bt_all, *bt_unity, *bt_asl;
    QPushButton *tg_lock, *tg_omit, *tg_snap, *tg_zero, *tg_curlim, *tg_overlay;
    QComboBox* cb_filter;
    std::vector<std::unique_ptr<TControlGroup>> controls;

  protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;

  private:
    void build_toolbar();
    void build_menu(const std::vector<std::string>& captions);
    void first_show();
    void sync_checks();
    void place_controls(TTrace& t);
    void hide_controls();
    TDrawContext context(class TQtCanvas& canvas);
    void draw_cursor_now(int which, int width_code, bool readout);
    void show_readout(const std::string& text);
    void hide_plot();

    TPlots& plots_;
    const TPlotShell& shell_;
    std::shared_ptr<TDataSelection> sel_;
    bool free_on_close_ = true;
    bool computing_ = false;
    bool close_pending_ = false;
    bool shown_once_ = false;
    bool redraw_pending_ = false;
    // The printer once fetched and set to landscape (the printer-ready flag).
    std::unique_ptr<QPrinter> printer_;
};

} // namespace tess
