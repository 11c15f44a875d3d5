/*
 * Runs one plot window: the toolbar, the menu, the picture with its two cursors, and the printout.
 * All of them work on the TPlotState inside the shared selection: a command changes that state and
 * calls draw() or replot(), which renders into the paint box's image, and paintEvent copies the
 * image to the screen. While computing_ is set the traces are in use, so a draw or a close asked
 * for meanwhile is noted in redraw_pending_ or close_pending_ and made up for afterwards. Closing
 * ends in hide_plot(), which empties sel_; most entry points therefore test sel_ first.
 */
#include "tessival/plots/qt/plot.h"

#include <QApplication>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressBar>
#include <QRadioButton>

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "tessival/data/logview.h"
#include "tessival/plots/plotopen.h"
#include "tessival/plots/plotstate.h"
#include "tessival/plots/qt/asldlg.h"
#include "tessival/plots/qt/getdiv.h"
#include "tessival/plots/qt/plots.h"
#include "tessival/plots/qt/printprog.h"
#include "tessival/plots/qt/printtitle.h"
#include "tessival/plots/qt/qtcanvas.h"
#include "tessival/plots/qt/uiutil.h"
#include "tessival/plots/qt/wresponse.h"

namespace tess {

namespace {

// Where the paint box starts inside the window. The strip to its left holds the buttons of each
// trace, whose rightmost edge is at 36 + 17 = 53. place_controls adds kBoxTop to turn a row of the
// picture into a row of the window.
constexpr int kBoxLeft = 58, kBoxTop = 28;
constexpr uint32_t kButtonFace = 0xF0F0F0;

// With library "A" and number 3 the title is "A - Data 3", or "A" alone when the number is 0. With
// several active DataSets no single library name fits, so it is "Data 3", or "Plot" without a
// number. Callbacks the shell has not set count as 0 and an empty name.
QString plot_caption(const TPlotShell& shell) {
    const int number = shell.data_number ? shell.data_number() : 0;
    const std::string library = shell.library_name ? shell.library_name() : std::string();
    const bool several = shell.g && shell.g->dataset_mode && shell.g->active_datasets.size() > 1;
    if (several) return number ? qs("Data " + std::to_string(number)) : QStringLiteral("Plot");
    return qs(number ? library + " - Data " + std::to_string(number) : library);
}

} // namespace

// ---------------------------------------------------------------------------

TPaintBox::TPaintBox(Tplotdlg* owner) : QWidget(owner), owner_(owner) {
    setObjectName("pb_plot");
    setAccessibleName("pb_plot");
    // Move events must arrive with no button held, because the read-out follows the bare mouse.
    setMouseTracking(true);
    // Qt does not clear the widget before painting, so paintEvent has to cover every pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// The white fill shows before the first drawing and wherever the image is smaller than the widget,
// as in the last column when the widget's width is odd.
void TPaintBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (!image.isNull()) p.drawImage(0, 0, image);
}

void TPaintBox::mousePressEvent(QMouseEvent* e) {
    owner_->mouse_down(int(e->position().x()), int(e->position().y()), e->button());
}
void TPaintBox::mouseMoveEvent(QMouseEvent* e) {
    owner_->mouse_move(int(e->position().x()), int(e->position().y()));
}
void TPaintBox::mouseReleaseEvent(QMouseEvent* e) {
    owner_->mouse_up(int(e->position().x()), int(e->position().y()));
}
// Qt's own handler would pass the second press on as a mouse press. This override keeps it from
// mouse_down, so a double click near a cursor zooms without starting a second drag.
void TPaintBox::mouseDoubleClickEvent(QMouseEvent*) {
    owner_->double_click();
}
void TPaintBox::contextMenuEvent(QContextMenuEvent* e) {
    owner_->pm_plot->popup(e->globalPos());
}

// Only lays out the two arrows; place_controls connects them to the gain of a trace.
TGainSpin::TGainSpin(QWidget* parent) : QWidget(parent) {
    setObjectName("spin_gain");
    setAccessibleName("spin_gain");
    setToolTip("Up arrow increases gain, down arrow decreases gain");
    up_button = new QToolButton(this);
    down_button = new QToolButton(this);
    up_button->setArrowType(Qt::UpArrow);
    down_button->setArrowType(Qt::DownArrow);
    up_button->setAccessibleName("Up");
    down_button->setAccessibleName("Down");
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addWidget(up_button);
    l->addWidget(down_button);
}

// ---------------------------------------------------------------------------

Tplotdlg::Tplotdlg(TPlots& plots, std::shared_ptr<TDataSelection> sel, int index,
                   const std::vector<std::string>& captions, QWidget* parent)
    : QWidget(parent, Qt::Window), plots_(plots), shell_(plots.shell()), sel_(std::move(sel)) {
    setObjectName("plotdlg");
    // hide_plot ends the window's life with deleteLater, so Qt must not delete it on close as
    // well.
    setAttribute(Qt::WA_DeleteOnClose, false);
    sel_->plot.plot_index = index;
    setMinimumSize(540, 240);
    // The order matters: build_menu fills cb_filter and connects bt_asl, which build_toolbar
    // creates, and it reads the filter table of the selection set above.
    pb_plot = new TPaintBox(this);
    build_toolbar();
    build_menu(captions);
}

Tplotdlg::~Tplotdlg() = default;

void Tplotdlg::set_plot_index(int index) {
    if (sel_) sel_->plot.plot_index = index;
}

// The buttons have fixed places in a row from 4 to 25 px, just above the paint box at kBoxTop. The
// toggles mirror entries of the plot options; sync_checks sets them back to the options after each
// change.
void Tplotdlg::build_toolbar() {
    auto button = [this](const char* name, const char* caption, const char* hint, int left,
                         int width) {
        auto* b = named(new QPushButton(caption, this), name);
        b->setGeometry(left, 4, width, 21);
        b->setToolTip(hint);
        // A click must not take the keyboard focus away from the window.
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    bt_zoom = button("bt_zoom", "Zoom",
                     "Expands the area between the cursors to take up more of the plot", 4, 49);
    bt_unzoom = button("bt_unzoom", "UnZoom", "Returns to the previous zoom level", 56, 57);
    bt_all = button("bt_all", "All", "Returns to the view when the plot window was first opened",
                    116, 29);
    bt_unity = button("bt_unity", "Unity", "Sets gain for all traces back to 1.0", 148, 41);
    bt_asl = button("bt_asl", "ASL", "Brings up a Dialog to generate ASL output files", 378, 37);
    bt_unzoom->setEnabled(false);
    auto toggle = [&](const char* name, const char* caption, const char* hint, int left,
                      int width) {
        QPushButton* b = button(name, caption, hint, left, width);
        b->setCheckable(true);
        return b;
    };
    tg_curlim = toggle("tg_curlim", "CurLim",
                       "Use data only between cursors for vertical scaling if depressed", 542, 51);
    tg_overlay = toggle("tg_overlay", "Overlay", "Overlay all traces in a single panel", 596, 51);
    tg_lock = toggle("tg_lock", "Lock", "If depressed uses same scale for all traces", 192, 41);
    tg_zero = toggle("tg_zero", "Zero",
                     "Vertical centerline of each trace is zero counts if depressed", 502, 37);
    tg_omit = toggle(
        "tg_omit", "Omit",
        "If depressed omits header line from generated ASL files. writes to separate HDR file", 418,
        37);
    tg_snap =
        toggle("tg_snap", "Snap", "Moves the cursor to nearest tick mark when moved", 458, 41);
    cb_filter = named(new QComboBox(this), "cb_filter");
    cb_filter->setGeometry(236, 4, 139, 21);
    cb_filter->setFocusPolicy(Qt::NoFocus);
    cb_filter->setToolTip("Select the IIR filter to use");

    connect(bt_zoom, &QPushButton::clicked, this, &Tplotdlg::zoom);
    connect(bt_unzoom, &QPushButton::clicked, this, &Tplotdlg::unzoom);
    connect(bt_all, &QPushButton::clicked, this, &Tplotdlg::zoom_level1);
    connect(bt_unity, &QPushButton::clicked, this, &Tplotdlg::unity_gain);
    const std::pair<QPushButton*, int> toggles[] = {
        {tg_lock, kOptLock},           {tg_snap, kOptSnap},       {tg_zero, kOptZero},
        {tg_curlim, kOptCursorLimits}, {tg_overlay, kOptOverlay}, {tg_omit, kOptOmitHeader}};
    for (const auto& [b, option] : toggles) {
        // A plain copy for the lambda: C++17 does not let a lambda capture a structured binding.
        const int opt = option;
        // clicked comes after the button has changed its own state and is not sent by setChecked,
        // so sync_checks cannot set off another toggle. The comparison leaves an option alone that
        // already agrees with the button.
        connect(b, &QPushButton::clicked, this, [this, opt](bool on) {
            if ((sel_->plot.options[size_t(opt)] != 0) != on) toggle_option(opt);
        });
    }
    // activated is sent for the user's choice but not by setCurrentIndex, so set_global_filter can
    // set the box without being called again. Entry 0 is "No Filter" and entry k is filter k.
    connect(cb_filter, &QComboBox::activated, this, [this](int k) { set_global_filter(k); });
}

// Builds the context menu and makes the connections that menu and toolbar share. The captions name
// the filters from 1 on: captions[0] belongs to mn_f[1], filter_table[1] and entry 1 of cb_filter.
void Tplotdlg::build_menu(const std::vector<std::string>& captions) {
    pm_plot = new QMenu(this);
    pm_plot->setObjectName("pm_plot");
    auto item = [this](QMenu* m, const char* name, const char* caption, QKeySequence key = {}) {
        QAction* a = m->addAction(caption);
        a->setObjectName(name);
        if (!key.isEmpty()) {
            a->setShortcut(key);
            // The window must own the action too, or its key would not work while the pop-up menu
            // is closed.
            addAction(a);
        }
        return a;
    };
    mn_zoom = item(pm_plot, "mn_zoom", "Zoom", Qt::Key_F2);
    mn_unz = item(pm_plot, "mn_unz", "UnZoom", Qt::Key_F3);
    mn_lev1 = item(pm_plot, "mn_lev1", "Zoom Level 1", Qt::Key_F4);
    mn_bhour = item(pm_plot, "mn_bhour", "Back to Hours", Qt::Key_F5);
    mn_rev = item(pm_plot, "mn_rev", "Remove this Trace", Qt::Key_F6);
    mn_filt = pm_plot->addMenu("Filter All");
    mn_filt->setObjectName("mn_filt");
    // An action group is exclusive, so checking one filter takes the mark off the previous one.
    auto* filters = new QActionGroup(this);
    mn_none = item(mn_filt, "mn_none", "None");
    mn_none->setCheckable(true);
    filters->addAction(mn_none);
    for (int k = 1; k <= kMaxPlotFilters; ++k) {
        mn_f[size_t(k)] = item(mn_filt, "", "");
        mn_f[size_t(k)]->setObjectName(QString("mn_f%1").arg(k));
        mn_f[size_t(k)]->setCheckable(true);
        // Hidden until a caption below claims the entry.
        mn_f[size_t(k)]->setVisible(false);
        filters->addAction(mn_f[size_t(k)]);
        connect(mn_f[size_t(k)], &QAction::triggered, this, [this, k] { set_global_filter(k); });
    }
    connect(mn_none, &QAction::triggered, this, [this] { set_global_filter(0); });
    mn_spectrum = item(pm_plot, "mn_spectrum", "Spectrum");
    mn_asl = item(pm_plot, "mn_asl", "ASL Output");
    mn_spectrum->setEnabled(bool(shell_.open_spectrum));
    mn_opt = pm_plot->addMenu("Options");
    mn_opt->setObjectName("mn_opt");
    auto option = [&](const char* name, const char* caption, int opt) {
        QAction* a = item(mn_opt, name, caption);
        a->setCheckable(true);
        // triggered, unlike toggled, is not sent by setChecked, so the marks sync_checks sets do
        // not flip the option again.
        connect(a, &QAction::triggered, this, [this, opt] { toggle_option(opt); });
        return a;
    };
    mn_fast = option("mn_fast", "Fast Zoom Level 1", kOptFastZoom);
    mn_snap = option("mn_snap", "Snap to Ticks", kOptSnap);
    mn_lock = option("mn_lock", "Lock Vertical Scale", kOptLock);
    mn_zero = option("mn_zero", "Zero Offset", kOptZero);
    mn_climit = option("mn_climit", "Cursor Limits", kOptCursorLimits);
    QMenu* multi = mn_opt->addMenu("Multi-rate Plots");
    multi->setObjectName("mn_multirate");
    mn_timing = item(multi, "mn_timing", "Preserve Timing");
    mn_timing->setCheckable(true);
    connect(mn_timing, &QAction::triggered, this, [this] { toggle_option(kOptPreserveTiming); });
    // Both entries show the one option kOptLockLowest; the group keeps exactly one of them
    // checked.
    auto* rates = new QActionGroup(this);
    mn_lockhigh = item(multi, "mn_lockhigh", "Lock to Highest Rate");
    mn_locklow = item(multi, "mn_locklow", "Lock to Lowest Rate");
    for (QAction* a : {mn_lockhigh, mn_locklow}) {
        a->setCheckable(true);
        rates->addAction(a);
    }
    connect(mn_lockhigh, &QAction::triggered, this, [this] { set_lock_lowest(false); });
    connect(mn_locklow, &QAction::triggered, this, [this] { set_lock_lowest(true); });
    mn_omit = option("mn_omit", "Omit ASL Header", kOptOmitHeader);
    mn_picks = option("mn_picks", "Show Event/Cal Picks", kOptShowPicks);
    mn_gain = item(mn_opt, "mn_gain", "Change Gain...");
    mn_filtch = item(mn_opt, "mn_filtch", "Filter Channel...");
    mn_extend = option("mn_extend", "Extend to Plot Width", kOptExtendWidth);
    mn_overlay = option("mn_overlay", "Overlay in One Panel", kOptOverlay);
    mn_prnt = item(pm_plot, "mn_prnt", "Print", Qt::Key_F7);
    Close1 = item(pm_plot, "Close1", "Close", Qt::Key_F8);

    connect(mn_zoom, &QAction::triggered, this, &Tplotdlg::zoom);
    connect(mn_unz, &QAction::triggered, this, &Tplotdlg::unzoom);
    connect(mn_lev1, &QAction::triggered, this, &Tplotdlg::zoom_level1);
    connect(mn_bhour, &QAction::triggered, this, &Tplotdlg::back_to_hours);
    // under_mouse is the trace mouse_move last found, null when the mouse was beside the traces.
    // The last trace cannot be removed.
    connect(mn_rev, &QAction::triggered, this, [this] {
        if (sel_->plot.under_mouse && sel_->traces.size() > 1)
            remove_trace_with_order(sel_->plot.under_mouse->order);
    });
    auto asl = [this] {
        // The writer reads the traces: the window leaves them alone meanwhile.
        if (!sel_ || computing_) return;
        // While this is set, closeEvent refuses to close and leaves close_pending_ behind; the
        // close is then repeated below, once the traces are free again.
        computing_ = true;
        plots_.asldlg->write_asl_files(shell_, *sel_);
        computing_ = false;
        if (close_pending_) {
            close_pending_ = false;
            close();
        }
    };
    connect(mn_asl, &QAction::triggered, this, asl);
    connect(bt_asl, &QPushButton::clicked, this, asl);
    connect(mn_spectrum, &QAction::triggered, this, [this] {
        // Not while a new layout of the plot is pending: the pool cuts the
        // traces to the last computed picture.
        if (!sel_ || sel_->plot.new_layout || !shell_.open_spectrum || computing_) return;
        // The spectrum reads the traces on its worker: until its window is
        // closed this window leaves them alone and draws afterwards.
        computing_ = true;
        shell_.open_spectrum(*sel_);
        computing_ = false;
        // A pending close wins over a pending redraw, since closing gives up the selection that a
        // redraw would need.
        if (close_pending_) {
            close_pending_ = false;
            close();
        } else if (redraw_pending_) {
            redraw_pending_ = false;
            replot();
        }
    });
    connect(mn_prnt, &QAction::triggered, this, &Tplotdlg::print_plot);
    connect(mn_gain, &QAction::triggered, this, &Tplotdlg::change_trace_gain);
    connect(mn_filtch, &QAction::triggered, this, &Tplotdlg::choose_filter_for_trace);
    connect(Close1, &QAction::triggered, this, &QWidget::close);

    // The filters of the shell's list (open_plot_window).
    cb_filter->addItem("No Filter");
    for (size_t k = 0; k < captions.size() && k < size_t(kMaxPlotFilters); ++k) {
        QAction* a = mn_f[k + 1];
        a->setText(qs(captions[k]));
        a->setVisible(true);
        // The table may have no filter at this index; an empty entry still keeps the later box
        // entries in step with their filter numbers.
        const TIirFilter* f = sel_->plot.filter_table[k + 1];
        cb_filter->addItem(f ? qs(f->name) : QString());
    }
    // One more than the captions, for "No Filter", so that the list opens without scrolling: 12
    // filters give 13 rows.
    cb_filter->setMaxVisibleItems(int(captions.size()) + 1);
    cb_filter->setCurrentIndex(0);
    mn_none->setChecked(true);
    mn_unz->setVisible(false);
    mn_rev->setVisible(false);
}

// The options are the truth and the marks in menu and toolbar a copy of them. Whoever changes an
// option calls this, so that an entry and its button show the same state whichever was used.
void Tplotdlg::sync_checks() {
    const TPlotOptions& o = sel_->plot.options;
    mn_fast->setChecked(o[kOptFastZoom]);
    mn_snap->setChecked(o[kOptSnap]);
    mn_lock->setChecked(o[kOptLock]);
    mn_zero->setChecked(o[kOptZero]);
    mn_climit->setChecked(o[kOptCursorLimits]);
    mn_timing->setChecked(o[kOptPreserveTiming]);
    mn_locklow->setChecked(o[kOptLockLowest]);
    mn_lockhigh->setChecked(!o[kOptLockLowest]);
    mn_omit->setChecked(o[kOptOmitHeader]);
    mn_picks->setChecked(o[kOptShowPicks]);
    mn_extend->setChecked(o[kOptExtendWidth]);
    mn_overlay->setChecked(o[kOptOverlay]);
    tg_lock->setChecked(o[kOptLock]);
    tg_snap->setChecked(o[kOptSnap]);
    tg_zero->setChecked(o[kOptZero]);
    tg_curlim->setChecked(o[kOptCursorLimits]);
    tg_overlay->setChecked(o[kOptOverlay]);
    tg_omit->setChecked(o[kOptOmitHeader]);
    // Level 1 is the first view, from which there is nothing to return to.
    const bool zoomed = sel_->plot.zoom_level > 1;
    mn_unz->setVisible(zoomed);
    bt_unzoom->setEnabled(zoomed);
}

// The set-up runs on the first show only; showing the window again must not reset its size,
// cursors or place.
void Tplotdlg::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!shown_once_) {
        shown_once_ = true;
        // The resizing in first_show asks for a repaint of its own, which would compute the plot a
        // second time.
        first_show();
        // Computed and drawn once the window is up, outside this event.
        plots_.cancel_repaint(this);
        // Fires once control is back in the event loop, and not at all if the window is gone by
        // then. If something else has drawn the plot meanwhile, nothing is left to do.
        QTimer::singleShot(0, this, [this] {
            if (sel_ && !sel_->plot.drawn) draw();
        });
    }
}

// Sets the size, place, text measures and starting cursors, all of which the first drawing needs,
// and logs the memory in use.
void Tplotdlg::first_show() {
    TPlotState& p = sel_->plot;
    p.printing = false;
    p.dragging = 0;
    free_on_close_ = true;
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // A percentage outside 10 to 100 is pulled into that range. On a free area of 1920 x 1040, 50
    // gives 960 x 520, while 10 gives 192 x 104, raised to the minimum of 540 x 240.
    const int percent = std::clamp<int>(p.options[kOptPlotPercent], 10, 100);
    const int w = std::max(450, std::max(540, avail.width() * percent / 100));
    const int h = std::max(200, std::max(240, avail.height() * percent / 100));
    resize(w, h);
    if (shell_.g) {
        // Placed as every secondary window is, from the shared offsets.
        const TWindowRect r = cascade_window(
            shell_.g->cascade_x, shell_.g->cascade_y,
            {avail.left(), avail.top(), avail.width(), avail.height()}, {0, 0, w, h});
        // The frame's corner at the offsets, as a form's left and top are.
        resize(r.width, r.height);
        move(r.x, r.y);
    } else {
        // Without the shared offsets each window is stepped by its plot index: index 0 lies 20 px
        // from the corner, index 2 lies 60 px.
        const int step = 20 * (plot_index() + 1);
        move(avail.left() + step, avail.top() + step);
    }
    {
        // A one-pixel image is enough to measure the plot font, as nothing is drawn on it.
        QImage probe(1, 1, QImage::Format_RGB32);
        TQtCanvas c(&probe);
        p.line_height = c.line_height();
        p.char_width = c.char_width();
    }
    // The two status lines take the bottom of the picture: with a height of 500 and lines of 15
    // the traces get 470.
    p.trace_area_height = p.plot_height - 2 * p.line_height;
    p.left_cursor = 20;
    p.right_cursor = p.plot_width - 20;
    sync_checks();
    if (!shell_expert(shell_)) {
        mn_timing->setVisible(false);
        shell_call(shell_.show_time_distorted_item, false);
    }
    const int64_t heap = heap_in_use(shell_);
    // Growth of the heap since the reading began, rounded to whole megabytes by adding half of one
    // first: 1.5 MB gives 2, while 0.4 MB gives 0 and is not logged.
    const int64_t used = (heap - sel_->memory_at_read_start + 524288) / 1048576;
    if (used >= 1)
        shell_log(shell_, std::to_string(used) + " Megabytes of memory used for this plot");
    const int64_t total = (heap + 524288) / 1048576;
    if (total >= 10)
        shell_log(shell_, std::to_string(total) + " Megabytes currently used by Tessival");
    setWindowTitle(plot_caption(shell_));
}

// Only records the new size and asks for a repaint; the computation is not done inside the resize
// event.
void Tplotdlg::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    pb_plot->setGeometry(kBoxLeft, kBoxTop, std::max(0, width() - 60), std::max(0, height() - 30));
    TPlotState& p = sel_->plot;
    // Rounds down to an even width, so 901 becomes 900.
    p.plot_width = pb_plot->width() / 2 * 2;
    p.plot_height = pb_plot->height();
    p.new_layout = true;
    plots_.request_repaint(this, 3);
}

void Tplotdlg::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::ActivationChange && !isActiveWindow()) deactivate();
}

// Describes a drawing on the screen; print_plot fills its own. The context keeps a pointer to the
// canvas, which must therefore outlive it.
TDrawContext Tplotdlg::context(TQtCanvas& canvas) {
    TDrawContext ctx;
    ctx.canvas = &canvas;
    ctx.colours = shell_screen_colours(shell_);
    ctx.button_face = kButtonFace;
    ctx.printing = false;
    ctx.line_width = 1;
    // The drawing calls back here with a trace, and the buttons are put beside its panel.
    ctx.place_controls = [this](TTrace& t) { place_controls(t); };
    return ctx;
}

// Computes and draws the plot into the image. It first marks all button groups free, the layout
// claims those it needs through place_controls, and the rest are hidden. Requests that came in
// during the computation are served at the end.
void Tplotdlg::draw() {
    if (!sel_) return;
    // A drawing asked for in the middle of another would use the same traces and image, so it is
    // only noted.
    if (computing_) {
        redraw_pending_ = true;
        return;
    }
    TPlotState& p = sel_->plot;
    if (p.plot_width <= 0 || p.plot_height <= 0) return;
    // The image is replaced only when the size has changed; otherwise the new picture is drawn
    // over the old one.
    if (pb_plot->image.size() != QSize(p.plot_width, p.plot_height)) {
        pb_plot->image = QImage(p.plot_width, p.plot_height, QImage::Format_RGB32);
        pb_plot->image.fill(Qt::white);
    }
    computing_ = true;
    hide_controls();
    {
        // The block ends the canvas's life before the image is put on the screen.
        TQtCanvas canvas(&pb_plot->image);
        TDrawContext ctx = context(canvas);
        ctx.compute.progress = [this, &ctx](int percent) {
            write_status_line(*sel_, ctx, 2, std::to_string(percent) + "% complete");
            pb_plot->update();
        };
        lay_out_and_draw(shell_, *sel_, ctx);
    }
    computing_ = false;
    // Groups of traces gone since the last drawing stay hidden.
    for (auto& g : controls)
        if (!g->in_use) {
            g->rem->hide();
            g->invert->hide();
            g->spin->hide();
        }
    sync_checks();
    // What the status line says, for the accessibility tree too.
    pb_plot->setAccessibleDescription(qs(sel_->plot.status_text));
    pb_plot->update();
    // The close comes before a pending redraw, and the return is needed because closing empties
    // sel_.
    if (close_pending_) {
        close_pending_ = false;
        close();
        return;
    }
    // The flag is cleared first, since replot comes back into this function.
    if (redraw_pending_) {
        redraw_pending_ = false;
        replot();
    }
}

// Draws the same stretch of time again after a change of gain, filter or option. The bounds of the
// last picture become the view once more and the layout is redone. Before the first drawing there
// are no such bounds, so the view stays as it is.
void Tplotdlg::replot() {
    if (!sel_) return;
    TPlotState& p = sel_->plot;
    if (p.drawn) {
        p.view_start = p.previous_start;
        p.view_end = p.previous_end;
        p.new_layout = true;
    }
    draw();
}

// Hides nothing by itself: it marks the groups free for place_controls to claim. Those that stay
// unclaimed are hidden by draw, or by hide_plot when the window closes.
void Tplotdlg::hide_controls() {
    for (auto& g : controls)
        g->in_use = false;
}

// Gives a trace its buttons, taking the first free group and building a new one only when none is
// left. A group is thus reused for different traces from one drawing to the next.
void Tplotdlg::place_controls(TTrace& t) {
    TControlGroup* g = nullptr;
    for (auto& c : controls)
        if (!c->in_use) {
            g = c.get();
            break;
        }
    if (!g) {
        controls.push_back(std::make_unique<TControlGroup>());
        // The vector holds pointers, so a group stays at its address when the vector grows and the
        // lambdas below may keep g.
        g = controls.back().get();
        g->rem = named(new QPushButton("rem", this), "bt_rem");
        g->invert = named(new QPushButton("+/-", this), "bt_invert");
        g->spin = new TGainSpin(this);
        for (QPushButton* b : {g->rem, g->invert})
            b->setFocusPolicy(Qt::NoFocus);
        g->invert->setToolTip("Invert the polarity");
        // The tag is read at the click, not here, so this one connection serves whichever trace
        // the group stands beside at that moment.
        connect(g->rem, &QPushButton::clicked, this,
                [this, g] { remove_trace_with_order(g->tag); });
        connect(g->invert, &QPushButton::clicked, this, [this, g] {
            // The polarity is the sign of the gain: 2 becomes -2, and a second click brings it
            // back.
            for (auto& tr : sel_->traces)
                if (tr->order == g->tag && tr->row) tr->row->gain = -tr->row->gain;
            replot();
        });
        connect(g->spin->up_button, &QToolButton::clicked, this, [this, g] {
            // Redraws only if gain_up reports a change, and leaves the loop at once because the
            // redraw goes through the traces itself.
            for (auto& tr : sel_->traces)
                if (tr->order == g->tag && tr->row && gain_up(*tr->row)) return replot();
        });
        connect(g->spin->down_button, &QToolButton::clicked, this, [this, g] {
            for (auto& tr : sel_->traces)
                if (tr->order == g->tag && tr->row && gain_down(*tr->row)) return replot();
        });
    }
    g->in_use = true;
    g->tag = t.order;
    const TPlotState& p = sel_->plot;
    // In one panel the groups are stacked by trace order, 35 + 8 = 43 px apart, which is the
    // height of the arrows and a gap. With panel_top 0, order 1 gets 28 + 43 = 71 and its "rem"
    // button sits at 76. Otherwise the group hangs at the middle of the trace's own panel.
    const int base =
        kBoxTop + t.panel_top + (p.options[kOptOverlay] ? (35 + 35 / 4) * t.order : p.panel_mid);
    g->rem->setGeometry(4, base + 5, 29, 17);
    g->invert->setGeometry(4, base + 24, 29, 17);
    g->spin->setGeometry(36, base + 6, 17, 35);
    g->rem->setToolTip(qs("Remove " + (t.row ? t.row->name : std::string()) + " from display"));
    g->rem->setVisible(sel_->traces.size() > 1);
    // A panel no taller than the arrows keeps only its "rem" button, so that the groups of
    // neighbouring panels do not pile up.
    const bool room = t.panel_bottom - t.panel_top > 35;
    g->invert->setVisible(room);
    g->spin->setVisible(room);
}

// --- Zoom levels ------------------------------------------------------------

void Tplotdlg::zoom() {
    if (!sel_) return;
    // computing_ is tested first because zoom_in changes the plot state, which must not happen
    // under a running computation. If it reports false there is nothing new to draw.
    if (computing_ || !zoom_in(*sel_)) return;
    mn_unz->setVisible(true);
    bt_unzoom->setEnabled(true);
    draw();
}

void Tplotdlg::unzoom() {
    if (!sel_) return;
    if (computing_ || !zoom_out(*sel_)) return;
    // draw ends in sync_checks, which takes UnZoom away again once level 1 is reached.
    draw();
}

void Tplotdlg::zoom_level1() {
    if (!sel_) return;
    if (computing_ || !zoom_first(*sel_)) return;
    draw();
}

// --- Options and filters ----------------------------------------------------

void Tplotdlg::toggle_option(int option) {
    if (!sel_) return;
    TPlotState& p = sel_->plot;
    p.options[size_t(option)] = p.options[size_t(option)] ? 0 : 1;
    // The selection has its own flag for the picks, which must follow the option.
    if (option == kOptShowPicks) sel_->show_picks = p.options[size_t(option)] != 0;
    sync_checks();
    // These two act on later cursor moves and on ASL files, so the picture stays as it is.
    if (option == kOptSnap || option == kOptOmitHeader) return;
    // Before the first drawing there is no picture to redo.
    if (option == kOptFastZoom && !p.drawn) return;
    replot();
}

void Tplotdlg::set_lock_lowest(bool lowest) {
    if (!sel_) return;
    sel_->plot.options[kOptLockLowest] = lowest ? 1 : 0;
    sync_checks();
    replot();
}

// Sets the filter for all traces, 0 meaning none. Menu and box both end here, and each is set to
// match the other.
void Tplotdlg::set_global_filter(int k) {
    if (!sel_) return;
    TPlotState& p = sel_->plot;
    // Valid numbers run from 1 to filter_count - 1: with a count of 4, filters 1 to 3 are taken
    // and 4 is ignored, as is a number whose table entry is empty.
    const TIirFilter* f =
        k > 0 && k < p.filter_count && k <= kMaxPlotFilters ? p.filter_table[size_t(k)] : nullptr;
    if (k > 0 && !f) return;
    const bool changed = f != p.global_filter;
    p.global_filter = f;
    cb_filter->setCurrentIndex(f ? k : 0);
    (f ? mn_f[size_t(k)] : mn_none)->setChecked(true);
    if (changed && p.drawn && !computing_) {
        // Unlike replot, this leaves the bounds of the view untouched and asks only for a new
        // layout with the step kept.
        p.keep_step = true;
        p.new_layout = true;
        draw();
    }
}

void Tplotdlg::change_trace_gain() {
    if (!sel_) return;
    TTrace* t = sel_->plot.under_mouse;
    if (!t || !t->row || !sel_->plot.drawn || computing_) return;
    const double gain = change_gain(this, t->row->name, double(t->row->gain));
    // The dialog was given the float widened to double, so an unchanged answer compares equal and
    // costs no redraw.
    if (gain != double(t->row->gain)) {
        t->row->gain = float(gain);
        replot();
    }
}

void Tplotdlg::choose_filter_for_trace() {
    if (!sel_) return;
    // The menu command acts on the trace the mouse was last over, and does nothing when it was
    // beside them all.
    TTrace* t = sel_->plot.under_mouse;
    if (!t || computing_) return;
    const TIirFilter* f = choose_trace_filter(this, t->row ? t->row->name : std::string(),
                                              sel_->plot, t->trace_filter);
    if (f != t->trace_filter) {
        t->trace_filter = f;
        replot();
    }
}

void Tplotdlg::unity_gain() {
    if (!sel_) return;
    // The sign is part of the gain, so this also undoes an inverted polarity.
    for (auto& t : sel_->traces)
        if (t->row) t->row->gain = 1.0f;
    replot();
}

// --- Traces -----------------------------------------------------------------

void Tplotdlg::remove_trace_with_order(int order) {
    if (!sel_) return;
    // The last trace stays, as a plot without traces has nothing to lay out.
    if (computing_ || sel_->traces.size() <= 1) return;
    for (auto& t : sel_->traces)
        if (t->order == order) {
            // The loop must end here, because the removal changes the list it runs over.
            remove_trace(*sel_, t.get());
            break;
        }
    // The entry names the removed trace; mouse_move shows it again with the name of the next one.
    mn_rev->setVisible(false);
    replot();
}

// --- Cursors and mouse ------------------------------------------------------

void Tplotdlg::draw_cursor_now(int which, int width_code, bool readout) {
    if (pb_plot->image.isNull()) return;
    TQtCanvas canvas(&pb_plot->image);
    TDrawContext ctx = context(canvas);
    draw_cursor(*sel_, ctx, readout, which, width_code);
    pb_plot->update();
}

// Replaces the right end of the second status line. With a width of 900 and characters of 8 px it
// clears from 660 on, and a text 100 px wide starts at 792, one character from the edge. An empty
// text only clears.
void Tplotdlg::show_readout(const std::string& text) {
    if (pb_plot->image.isNull()) return;
    TPlotState& p = sel_->plot;
    TQtCanvas canvas(&pb_plot->image);
    const int top = status_line_top(*sel_, 2);
    canvas.fill_rect(p.plot_width - 30 * p.char_width, top, p.plot_width, top + p.line_height,
                     kButtonFace);
    if (!text.empty())
        canvas.text(p.plot_width - canvas.text_width(text) - p.char_width, top, text,
                    shell_screen_colours(shell_)[kNormText], kButtonFace);
    pb_plot->update();
}

// Starts dragging a cursor, but not with the click that brings the window to the front. arming
// goes from 0 to 1 at the first press and to 2 at its release, and only from then on can a cursor
// be taken; deactivate sets it back to 0.
void Tplotdlg::mouse_down(int x, int y, Qt::MouseButton button) {
    if (!sel_) return;
    TPlotState& p = sel_->plot;
    if (computing_) return;
    if (p.arming == 0) {
        p.arming = 1;
        return;
    }
    if (p.arming != 2 || button != Qt::LeftButton || y >= p.trace_area_height) return;
    int which = 0;
    // A cursor can be taken from up to 5 px away. The right one is tried first, so with cursors at
    // 100 and 103 a press at 101 takes the right one.
    if (std::abs(x - p.right_cursor) <= 5)
        which = 2;
    else if (std::abs(x - p.left_cursor) <= 5)
        which = 1;
    if (!which) return;
    draw_cursor_now(which, 7, false); // erase
    p.dragging = which;
    draw_cursor_now(which, 6, false);
}

void Tplotdlg::mouse_move(int x, int y) {
    if (!sel_) return;
    TPlotState& p = sel_->plot;
    if (computing_) return;
    if (p.dragging) {
        // Erases the cursor at its old place, which must happen before the position changes.
        draw_cursor_now(p.dragging, 6, false);
        // The cursors keep at least one pixel between them: with the right one at 200 the left can
        // go from 0 to 199. The inner max keeps the upper limit from falling below the lower,
        // which std::clamp requires.
        if (p.dragging == 1)
            p.left_cursor = std::clamp(x, 0, std::max(0, p.right_cursor - 1));
        else
            p.right_cursor =
                std::clamp(x, p.left_cursor + 1, std::max(p.left_cursor + 1, pb_plot->width() - 1));
        draw_cursor_now(p.dragging, 6, false);
        return;
    }
    // During a printout the measures in the state are those of the page, so a position on the
    // screen means nothing.
    if (p.printing) return;
    TTrace* t = trace_at(*sel_, x, y);
    // Kept for the menu commands that act on a single trace; null beside the traces.
    p.under_mouse = t;
    if (t) {
        mn_rev->setVisible(sel_->traces.size() > 1);
        mn_rev->setText(qs("Remove " + (t->row ? t->row->name : std::string())));
        show_readout(readout_text(shell_, *sel_, *t, x));
    } else {
        mn_rev->setVisible(false);
        show_readout("");
    }
}

void Tplotdlg::mouse_up(int, int) {
    if (!sel_) return;
    TPlotState& p = sel_->plot;
    // The release of the first click, which arms the window for dragging.
    if (p.arming == 1) {
        p.arming = 2;
        return;
    }
    if (!p.dragging || computing_) return;
    const int which = p.dragging;
    draw_cursor_now(which, 6, false); // erase the wide one
    if (p.options[kOptSnap]) {
        // A reference, so that the snapped position goes back into the cursor being dragged. Only
        // the end of a drag snaps; the cursor moves freely until then.
        int& c = which == 1 ? p.left_cursor : p.right_cursor;
        c = snap_to_tick(*sel_, c);
    }
    p.dragging = 0;
    // Drawn at its final place, after the snap, with the code of a resting cursor.
    draw_cursor_now(which, 7, false);
    // The read-out line follows both cursors.
    if (!pb_plot->image.isNull()) {
        TQtCanvas canvas(&pb_plot->image);
        TDrawContext ctx = context(canvas);
        write_cursor_readout(*sel_, ctx);
        pb_plot->update();
    }
}

void Tplotdlg::double_click() {
    if (!sel_) return;
    if (sel_->plot.dragging == 0) zoom();
}

void Tplotdlg::deactivate() {
    if (sel_) sel_->plot.arming = 0;
}

// --- Leaving ----------------------------------------------------------------

void Tplotdlg::back_to_hours() {
    if (!sel_) return;
    if (computing_) return;
    plots_.waveform_selection = sel_;
    free_on_close_ = false;
    // The lines must be logged before close(), which empties sel_. The window itself is still
    // there afterwards, since hide_plot only schedules its deletion.
    for (const std::string& line : back_to_hours_lines(*sel_))
        shell_log(shell_, line);
    close();
    shell_call(shell_.restart_back_to_hours_timer);
    plots_.request_back_to_hours();
}

void Tplotdlg::closeEvent(QCloseEvent* e) {
    if (computing_) {
        // The computation finishes (or is aborted) first; then the window goes.
        if (shell_.g) shell_.g->abort_flag = true;
        close_pending_ = true;
        e->ignore();
        return;
    }
    e->accept();
    hide_plot();
}

// Gives up everything the window holds and reports it as hidden. A second call finds sel_ empty
// and does nothing.
void Tplotdlg::hide_plot() {
    if (!sel_) return;
    plots_.waveform_selection = sel_;
    hide_controls();
    for (auto& g : controls) {
        g->rem->hide();
        g->invert->hide();
        g->spin->hide();
    }
    free_traces(*sel_);
    // Must come before sel_ is reset, as the release needs the selection.
    if (free_on_close_) plots_.release_selection(sel_);
    sel_.reset();
    plots_.plot_hidden(this);
    // This runs inside the window's own close event, so the deletion has to wait for the event
    // loop.
    deleteLater();
}

} // namespace tess

// ---------------------------------------------------------------------------
// Printing.

namespace tess {

// Source of the printer, tried before default_printer and the system's default printer.
std::function<std::unique_ptr<QPrinter>()> Tplotdlg::printer_factory;
// When set, it prepares the printer in place of the print dialog.
std::function<void(QPrinter&)> Tplotdlg::printer_setup;
std::function<std::unique_ptr<QPrinter>()> Tplotdlg::default_printer;
// When set, it is called with the title dialog once that is open.
std::function<void(Tptitledlg&)> Tplotdlg::options_hook;

namespace {

// Every line, trace and text black on white.
constexpr TColourTable kBlackWhite = {0, 0, 0, 0, 0, 0, 0, 0xFFFFFF, 0, 0, 0, 0};
// The print title, kept from one printout to the next.
std::string g_print_title;

} // namespace

// Two pixels less than the page and at most 65000: a page of 3300 gives 3298, one of 70000 gives
// 65000.
int printed_plot_width(int page_width) {
    return std::min(page_width - 2, 65000);
}

// Prints the stretch of time on the screen. The plot state is lent to the page: its measures,
// cursors and view are saved, replaced by those of the printer, used by the same drawing code as
// the screen, and put back before the window is drawn again.
void Tplotdlg::print_plot() {
    if (!sel_ || computing_) return;
    // A printer from default_printer is asked for anew at each printout; otherwise the last
    // printer is kept along with its settings.
    if (!printer_factory && default_printer) printer_.reset();
    if (!printer_) {
        if (printer_factory)
            printer_ = printer_factory();
        else if (default_printer)
            printer_ = default_printer();
        else if (!QPrinterInfo::defaultPrinter().isNull())
            printer_ = std::make_unique<QPrinter>(QPrinterInfo::defaultPrinter(),
                                                  QPrinter::HighResolution);
        if (!printer_) {
            shell_log(shell_, "No Default Printer Specified");
            return;
        }
        // Set on a new printer only, so an orientation chosen later in the print dialog survives
        // to the next printout.
        printer_->setPageOrientation(QPageLayout::Landscape);
    }
    TPlotState& p = sel_->plot;
    Tptitledlg options(this);
    options.edt_ptitle->clear();
    (p.options[kOptBlackWhite] ? options.rb_bw : options.rb_scr)->setChecked(true);
    // exec() below blocks, so the hook is queued to run in the dialog's own event loop.
    if (options_hook) QTimer::singleShot(0, &options, [&options] { options_hook(options); });
    if (options.exec() != QDialog::Accepted) return;
    g_print_title = ss(options.edt_ptitle->text());
    const TColourTable colours = options.rb_bw->isChecked()      ? kBlackWhite
                                 : options.rb_light->isChecked() ? kLightColours
                                                                 : shell_screen_colours(shell_);
    if (printer_setup) {
        printer_setup(*printer_);
    } else {
        // Cancel here cancels the printout: printing on would write a file
        // or use a printer the user refused.
        QPrintDialog setup(printer_.get(), this);
        if (setup.exec() != QDialog::Accepted) return;
    }
    Tpprogdlg progress(this);
    progress.printer_progress->setValue(0);
    progress.show();
    // Lets the progress window appear before the long computation starts.
    QApplication::processEvents();
    p.printing = true;

    // Every value changed for the page below is saved here; a further one would have to be saved
    // and restored as well.
    const int keep_width = p.plot_width, keep_height = p.plot_height;
    const int keep_line = p.line_height, keep_char = p.char_width;
    const int keep_area = p.trace_area_height;
    const int keep_left = p.left_cursor, keep_right = p.right_cursor;
    const double keep_start = p.previous_start, keep_end = p.previous_end;
    computing_ = true;
    hide_controls();
    {
        // The screen's font at the printer's resolution.
        QFont font = plot_font();
        // The screen font is taken at 96 dots per inch: 12 px become 12 * 600 / 96 = 75 on a
        // printer of 600. Qt needs a size above 0, hence the lower limit.
        font.setPixelSize(std::max(1, plot_font().pixelSize() * printer_->resolution() / 96));
        TQtCanvas canvas(printer_.get(), font);
        p.plot_width = printed_plot_width(printer_->width());
        p.plot_height = printer_->height() - 2;
        p.line_height = canvas.line_height() + 1;
        p.char_width = canvas.char_width();
        p.trace_area_height = p.plot_height - 2 * p.line_height - 1;
        p.left_cursor = 20;
        p.right_cursor = p.plot_width - 20;
        p.view_start = keep_start;
        p.view_end = keep_end;
        p.new_layout = true;
        // place_controls stays unset, as a page has no buttons; the groups marked free above are
        // claimed again by the draw at the end.
        TDrawContext ctx;
        ctx.canvas = &canvas;
        ctx.colours = colours;
        ctx.button_face = kButtonFace;
        ctx.printing = true;
        ctx.line_width = 2;
        ctx.print_title = g_print_title;
        ctx.compute.progress = [&progress](int percent) {
            progress.printer_progress->setValue(percent);
        };
        lay_out_and_draw(shell_, *sel_, ctx);
    }
    computing_ = false;
    p.plot_width = keep_width;
    p.plot_height = keep_height;
    p.line_height = keep_line;
    p.char_width = keep_char;
    p.trace_area_height = keep_area;
    p.left_cursor = keep_left;
    p.right_cursor = keep_right;
    p.view_start = keep_start;
    p.view_end = keep_end;
    p.printing = false;
    // The last layout was made for the page, so the window needs a fresh one.
    p.new_layout = true;
    progress.hide();
    QApplication::processEvents();
    // Besides bringing the window up to date, this serves a close that was asked for during the
    // printout.
    draw();
}

} // namespace tess
