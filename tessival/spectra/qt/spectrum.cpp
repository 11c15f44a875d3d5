/*
 * Runs the spectrum dialogue from choosing channels to the printed plot. Opening it fills a pool
 * of waveforms; Calculate copies the controls into options, runs the estimation on a worker thread
 * and takes over its results and trace list, which painting, picking and printing then read. While
 * the worker runs, an event loop keeps the window alive, and widgets are reached from the worker
 * through calls posted to the window's thread. The preview is a nested loop the worker waits for.
 * prepare() must come before the dialogue is shown and finish() after it, since they set and drop
 * the shared pointers and global hooks.
 */
#include "tessival/spectra/qt/spectrum.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QRubberBand>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <future>
#include <utility>

#include "platform/qt/uiutil.h"
#include "tessival/data/tessglobals.h"
#include "tessival/data/utils.h"
#include "tessival/plots/plotjob.h"
#include "tessival/spectra/imports.h"
#include "tessival/spectra/qt/qttek.h"
#include "tessival/spectra/teksim.h"

namespace tess {

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}
std::string ss(const QString& s) {
    return s.toStdString();
}

using platform::named;

// A paint box's surface exists while it is drawn on: the virtual screen
// points at it only for the length of one picture.
struct TBoxPainting {
    TQtTekSurface surface;
    explicit TBoxPainting(TTekBox* box) : surface(&box->image) { tek_attach(&surface, nullptr); }
    // Detaching happens in the destructor's body, before the member surface and its painter are
    // destroyed, so the virtual screen is not left pointing at a dead surface.
    ~TBoxPainting() { tek_attach(nullptr, nullptr); }
};

// The whole trimmed text must be a finite number: " 12.5 " gives 12.5, while "12x" and "inf" are
// refused. v is written even on failure, so a caller may use it only when the result is true.
bool read_number(const QString& text, double& v) {
    bool ok = false;
    v = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(v);
}

} // namespace

// ---------------------------------------------------------------------------

TTekBox::TTekBox(QWidget* parent) : QWidget(parent) {
    // paintEvent() covers the box with the image or with white, so Qt need not erase the
    // background first, which would flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
}

// A change of size throws the old picture away and leaves a white image, so whoever calls this has
// to draw again. A box with no width or height keeps what it had, and one that was never laid out
// keeps a null image, which the drawing code tests for.
void TTekBox::fit_image() {
    if (image.size() != size() && width() > 0 && height() > 0) {
        image = QImage(size(), QImage::Format_RGB32);
        image.fill(Qt::white);
    }
}

void TTekBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (image.isNull())
        p.fillRect(rect(), Qt::white);
    else
        p.drawImage(0, 0, image);
}

void TTekBox::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The image gets its new size before the callback runs, as the callback may draw on it
    // straight away.
    fit_image();
    if (on_resize) on_resize();
}

void TTekBox::mousePressEvent(QMouseEvent* e) {
    if (on_press) on_press(e);
}
void TTekBox::mouseMoveEvent(QMouseEvent* e) {
    if (on_move) on_move(e);
}
void TTekBox::mouseReleaseEvent(QMouseEvent* e) {
    if (on_release) on_release(e);
}

// ---------------------------------------------------------------------------

Tspectrumdlg::Tspectrumdlg(QWidget* parent) : QDialog(parent) {
    setObjectName("Tspectrumdlg");
    setWindowTitle("Spectrum");
    setMinimumSize(540, 240);
    auto* top = new QVBoxLayout(this);
    pc_spectrum = named(new QTabWidget(this), "pc_spectrum");
    top->addWidget(pc_spectrum);
    // The setup page is built before the select page, yet its band controls also govern ck_modes
    // and ck_thd, which live there. That is why build_setup() tests those two for null and puts
    // off its first update with a zero timer.
    ts_setup = build_setup();
    ts_preview = build_preview();
    ts_data = build_data();
    ts_select = build_select();
    ts_plot = named(new QWidget, "ts_plot");
    {
        auto* l = new QVBoxLayout(ts_plot);
        l->setContentsMargins(0, 0, 5, 29);
        pb_plot = named(new TTekBox(ts_plot), "pb_plot");
        l->addWidget(pb_plot);
    }
    ts_time = named(new QWidget, "ts_time");
    // Tabs are hidden and shown by number elsewhere, so this order is fixed: 0 setup, 1 preview, 2
    // data, 3 select, 4 plot, 5 time. A tab inserted in between would shift the numbers in
    // prepare(), show_preview() and preview_done().
    pc_spectrum->addTab(ts_setup, "setup");
    pc_spectrum->addTab(ts_preview, "preview");
    pc_spectrum->addTab(ts_data, "data");
    pc_spectrum->addTab(ts_select, "select");
    pc_spectrum->addTab(ts_plot, "plot");
    pc_spectrum->addTab(ts_time, "time");
    pc_spectrum->setTabVisible(1, false);
    pc_spectrum->setTabVisible(5, false);

    // The resize has just blanked the image, so the plot is drawn again at once, unless nothing is
    // prepared or the preview has the virtual screen.
    pb_plot->on_resize = [this] {
        if (sel_ && !preview_.active) paint_spectrum();
    };
    pb_plot->on_press = [this](QMouseEvent* e) { plot_mouse_press(e); };
    pb_plot->on_move = [this](QMouseEvent* e) { plot_mouse_move(e); };
    pb_plot->on_release = [this](QMouseEvent* e) { plot_mouse_release(e); };
    // Here a resize only restarts the countdown, so dragging the window's edge ends in one redraw
    // after the last step instead of one for each step.
    pb_preview->on_resize = [this] {
        if (preview_.active) preview_.countdown = 3;
    };
    pb_preview->on_press = [this](QMouseEvent* e) { preview_mouse_press(e); };
    pb_preview->on_move = [this](QMouseEvent* e) { preview_mouse_move(e); };
    pb_preview->on_release = [this](QMouseEvent* e) { preview_mouse_release(e); };
    // Changes on the select page do not redraw the plot by themselves; they take effect when the
    // plot page comes to the front.
    connect(pc_spectrum, &QTabWidget::currentChanged, this, [this](int) {
        if (pc_spectrum->currentWidget() == ts_plot && sel_ && !preview_.active) paint_spectrum();
    });

    // At least the size at which every control of every page has the room
    // its layout asks for: a smaller window squeezes the select page's unit
    // buttons to nothing.
    resize(QSize(900, 640).expandedTo(minimumSizeHint()));
    created_size_ = size();
}

Tspectrumdlg::~Tspectrumdlg() {
    // The report target captures this window, so it must not outlive it.
    set_report_target(nullptr);
    set_message_pump(nullptr);
}

QWidget* Tspectrumdlg::build_setup() {
    auto* page = named(new QWidget, "ts_setup");
    auto* grid = new QGridLayout(page);
    int r = 0;
    ck_logavg = named(new QCheckBox("log bin averaging"), "ck_logavg");
    ck_logavg->setChecked(true);
    grid->addWidget(ck_logavg, r++, 0, 1, 2);
    // Adds one row of caption, scroll bar and value label at the current grid row and moves on to
    // the next. It returns the caption, so that log_controls can grey it together with its bar.
    auto bar = [&](QScrollBar*& sb, QLabel*& value, const char* sbname, const char* lbname,
                   const char* caption, int lo, int hi, int def) {
        auto* cap = new QLabel(caption);
        sb = named(new QScrollBar(Qt::Horizontal), sbname);
        sb->setRange(lo, hi);
        sb->setValue(def);
        value = named(new QLabel(QString::number(def)), lbname);
        grid->addWidget(cap, r, 0);
        grid->addWidget(sb, r, 1);
        grid->addWidget(value, r, 2);
        ++r;
        // The slot outlives this call, so it captures a copy of the pointer and not the reference
        // parameter.
        QLabel* v = value;
        connect(sb, &QScrollBar::valueChanged, v, [v](int x) { v->setNum(x); });
        return cap;
    };
    QLabel* cap_log =
        bar(sb_logsteps, lb_logvalue, "sb_logsteps", "lb_logvalue", "bins/decade", 1, 30, 6);
    QLabel* cap_bands =
        bar(sb_bands, lb_bandvalue, "sb_bands", "lb_bandvalue", "equal bins", 100, 30000, 100);
    sb_bands->setSingleStep(100);
    sb_bands->setPageStep(1000);
    // Letting go of the slider rounds the count down to a full hundred: 12345 becomes 12300. The
    // range starts at 100, so the result cannot drop to zero.
    connect(sb_bands, &QScrollBar::sliderReleased, this,
            [this] { sb_bands->setValue(sb_bands->value() / 100 * 100); });
    bar(sb_zoom, lb_zoomvalue, "sb_zoom", "lb_zoomvalue", "frequency zoom", 1, 100, 1);
    ck_kaiser = named(new QCheckBox("&Kaiser-Bessel"), "ck_kaiser");
    ck_noprintdata = named(new QCheckBox("don't show data"), "ck_noprintdata");
    ck_noprintdata->setChecked(true);
    ck_datasetnames = named(new QCheckBox("dataset names"), "ck_datasetnames");
    grid->addWidget(ck_kaiser, r, 0);
    grid->addWidget(ck_noprintdata, r, 1);
    grid->addWidget(ck_datasetnames, r++, 2);
    // Log bins and equal bins exclude each other, so one group of controls is greed while the
    // other is live. Free modes and THD are offered with equal bins only; free modes need the
    // linear frequency scale as well. A tick left on THD is removed when log bins come back.
    auto log_controls = [this, cap_log, cap_bands] {
        const bool lg = ck_logavg->isChecked();
        for (QWidget* w : {static_cast<QWidget*>(sb_logsteps), static_cast<QWidget*>(lb_logvalue),
                           static_cast<QWidget*>(cap_log)})
            w->setEnabled(lg);
        for (QWidget* w : {static_cast<QWidget*>(sb_bands), static_cast<QWidget*>(lb_bandvalue),
                           static_cast<QWidget*>(cap_bands)})
            w->setEnabled(!lg);
        if (ck_modes) ck_modes->setEnabled(!lg && ck_linfreq->isChecked());
        if (ck_thd) {
            ck_thd->setEnabled(!lg);
            if (lg) ck_thd->setChecked(false);
        }
    };
    // Switching to equal bins, of which there can be 30000, also ticks "don't show data";
    // switching back leaves that tick as it is.
    connect(ck_logavg, &QCheckBox::toggled, this, [this, log_controls](bool on) {
        if (!on) ck_noprintdata->setChecked(true);
        log_controls();
    });

    grid->addWidget(new QLabel("Global Response"), r, 0);
    cbx_respall = named(new QComboBox, "cbx_respall");
    cbx_respall->setToolTip(
        "Note: sensor responses assumed flat at high frequency; upper corner not modeled");
    grid->addWidget(cbx_respall, r++, 1);
    grid->addWidget(new QLabel("Channel Response"), r, 0);
    grid->addWidget(new QLabel("Comment"), r++, 2);
    for (int k = 0; k < 7; ++k) {
        const QString n = QString::number(k + 1);
        cbx_resp[size_t(k)] = named(new QComboBox, "cbx_resp" + n);
        edt_fn[size_t(k)] = named(new QLineEdit, "edt_fn" + n);
        edt_fn[size_t(k)]->setReadOnly(true);
        edt_comment[size_t(k)] = named(new QLineEdit, "edt_comment" + n);
        grid->addWidget(edt_fn[size_t(k)], r, 0);
        grid->addWidget(cbx_resp[size_t(k)], r, 1);
        grid->addWidget(edt_comment[size_t(k)], r++, 2);
        // Row k belongs to pool entry k, and rows beyond the pool are ignored. A box without a
        // selection reports -1, which is stored as sensor 0, "none".
        connect(cbx_resp[size_t(k)], &QComboBox::currentIndexChanged, this, [this, k](int i) {
            if (size_t(k) < pool_.entries.size())
                pool_.entries[size_t(k)].sensor = uint8_t(std::max(0, i));
        });
        // The captions of the math rows are made from the pool, so a changed comment has to be
        // followed by a refresh.
        connect(edt_comment[size_t(k)], &QLineEdit::textChanged, this, [this, k](const QString& t) {
            if (size_t(k) < pool_.entries.size()) pool_.entries[size_t(k)].comment = ss(t);
            refresh_math_rows();
        });
    }
    // activated() is sent for a choice by the user, not for setCurrentIndex().
    // fill_waveform_pool() can therefore set this box to -1 without wiping the sensors chosen for
    // the single channels.
    connect(cbx_respall, &QComboBox::activated, this, [this](int i) {
        for (QComboBox* c : cbx_resp)
            c->setCurrentIndex(i);
    });

    ck_wavemath = named(new QCheckBox("waveform math"), "ck_wavemath");
    ck_preview = named(new QCheckBox("preview math"), "ck_preview");
    grid->addWidget(ck_wavemath, r, 0);
    grid->addWidget(ck_preview, r++, 1);
    auto* math = new QWidget;
    math->setObjectName("pn_math");
    auto* mg = new QGridLayout(math);
    for (int k = 0; k < 7; ++k) {
        const QString n = QString::number(k + 1);
        cbx_obs[size_t(k)] = named(new QComboBox, "cbx_obs" + n);
        lb_minus[size_t(k)] = new QLabel("-");
        edt_g[size_t(k)] = named(new QLineEdit("1.0"), "edt_g" + n);
        lb_x[size_t(k)] = new QLabel("X");
        cbx_m[size_t(k)] = named(new QComboBox, "cbx_m" + n);
        edt_mcomment[size_t(k)] = named(new QLineEdit, "edt_mcomment" + n);
        mg->addWidget(cbx_obs[size_t(k)], k, 0);
        mg->addWidget(lb_minus[size_t(k)], k, 1);
        mg->addWidget(edt_g[size_t(k)], k, 2);
        mg->addWidget(lb_x[size_t(k)], k, 3);
        mg->addWidget(cbx_m[size_t(k)], k, 4);
        mg->addWidget(edt_mcomment[size_t(k)], k, 5);
        // filling_ is set while rows are changed in bulk. Without the test each single change
        // would rebuild the captions from rows that are only half filled.
        for (QComboBox* c : {cbx_obs[size_t(k)], cbx_m[size_t(k)]})
            connect(c, &QComboBox::currentIndexChanged, this, [this] {
                if (!filling_) refresh_math_rows();
            });
        connect(edt_g[size_t(k)], &QLineEdit::textChanged, this, [this] {
            if (!filling_) refresh_math_rows();
        });
    }
    grid->addWidget(math, r++, 0, 1, 3);

    auto* buttons = new QHBoxLayout;
    bt_calculate = named(new QPushButton("&Calculate"), "bt_calculate");
    bt_done = named(new QPushButton("&Done"), "bt_done");
    bt_erasecomments = named(new QPushButton("&Erase Comments"), "bt_erasecomments");
    bt_init = named(new QPushButton("&Init"), "bt_init");
    bt_recall = named(new QPushButton("&Recall"), "bt_recall");
    bt_gain1 = named(new QPushButton("&Gain 1"), "bt_gain1");
    bt_silent = named(new QPushButton("Silent"), "bt_silent");
    // The button is shown only for the length of a calculation, where pressing it ticks "don't
    // show data" in mid-run.
    bt_silent->hide();
    bt_silent->setEnabled(false);
    for (QPushButton* b :
         {bt_calculate, bt_done, bt_erasecomments, bt_init, bt_recall, bt_gain1, bt_silent})
        buttons->addWidget(b);
    grid->addLayout(buttons, r++, 0, 1, 3);
    grid->setRowStretch(r, 1);

    // Unticking waveform math greys the rows and drops the preview. It does not empty the rows:
    // calculate_spectra() hands over math_rows() whatever this box says.
    auto math_enabled = [this, math] {
        const bool on = ck_wavemath->isChecked();
        math->setEnabled(on);
        for (QWidget* w : {static_cast<QWidget*>(bt_init), static_cast<QWidget*>(bt_recall),
                           static_cast<QWidget*>(bt_gain1), static_cast<QWidget*>(ck_preview)})
            w->setEnabled(on);
        if (!on) ck_preview->setChecked(false);
    };
    connect(ck_wavemath, &QCheckBox::toggled, this, math_enabled);
    math_enabled();

    connect(bt_calculate, &QPushButton::clicked, this, &Tspectrumdlg::calculate_spectra);
    connect(bt_done, &QPushButton::clicked, this, &QDialog::close);
    connect(bt_erasecomments, &QPushButton::clicked, this, [this] {
        for (QLineEdit* e : edt_comment)
            e->clear();
    });
    // Row k observes pool entry k and has no model. Index 0 of each list is the blank entry, hence
    // k + 1: with three entries in the pool the rows get 1, 2, 3, 0, 0, 0, 0. The gains are left
    // alone.
    connect(bt_init, &QPushButton::clicked, this, [this] {
        filling_ = true;
        for (int k = 0; k < 7; ++k) {
            cbx_obs[size_t(k)]->setCurrentIndex(size_t(k) < pool_.entries.size() ? k + 1 : 0);
            cbx_m[size_t(k)]->setCurrentIndex(0);
        }
        filling_ = false;
        refresh_math_rows();
    });
    // Brings back the rows as they stood at the last Calculate. The pool may have become smaller
    // since, so an index beyond the present list is skipped and the row keeps its current choice.
    connect(bt_recall, &QPushButton::clicked, this, [this] {
        filling_ = true;
        for (int k = 0; k < 7; ++k) {
            const TRowMemory& m = row_memory_[size_t(k)];
            if (m.observed < cbx_obs[size_t(k)]->count())
                cbx_obs[size_t(k)]->setCurrentIndex(m.observed);
            if (m.model < cbx_m[size_t(k)]->count()) cbx_m[size_t(k)]->setCurrentIndex(m.model);
            edt_g[size_t(k)]->setText(qs(m.gain));
        }
        filling_ = false;
        refresh_math_rows();
        // The stored captions go in last, because refresh_math_rows() has just written generated
        // ones over the visible rows.
        for (int k = 0; k < 7; ++k)
            edt_mcomment[size_t(k)]->setText(qs(row_memory_[size_t(k)].caption));
    });
    connect(bt_gain1, &QPushButton::clicked, this, [this] {
        for (QLineEdit* e : edt_g)
            e->setText("1.0");
    });
    connect(bt_silent, &QPushButton::clicked, this, [this] { ck_noprintdata->setChecked(true); });
    connect(ck_noprintdata, &QCheckBox::toggled, this, [this](bool on) { no_data_ = on; });
    // The enabling of the band controls is applied once the select page exists.
    QTimer::singleShot(0, this, log_controls);
    return page;
}

QWidget* Tspectrumdlg::build_preview() {
    auto* page = named(new QWidget, "ts_preview");
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 5, 0);
    pb_preview = named(new TTekBox(page), "pb_preview");
    v->addWidget(pb_preview, 1);
    auto* panel = new QHBoxLayout;
    auto edit = [&](QLineEdit*& e, const char* name, const char* caption, const char* text) {
        panel->addWidget(new QLabel(caption));
        e = named(new QLineEdit(text), name);
        e->setMaximumWidth(110);
        panel->addWidget(e);
    };
    edit(sp_toffs, "sp_toffs", "timeoffs (sec)", "0");
    edit(sp_time, "sp_time", "timespan (sec)", "1000");
    edit(sp_amp, "sp_amp", "amp", "1000");
    bt_pdone = named(new QPushButton("&Done"), "bt_pdone");
    bt_pcancel = named(new QPushButton("Cancel"), "bt_pcancel");
    bt_prestore = named(new QPushButton("Restore"), "bt_prestore");
    bt_pplus = named(new QPushButton("+"), "bt_pplus");
    bt_pminus = named(new QPushButton("-"), "bt_pminus");
    bt_pprint = named(new QPushButton("print"), "bt_pprint");
    ck_autoscale = named(new QCheckBox("autoscale"), "ck_autoscale");
    ck_autoscale->setChecked(true);
    for (QWidget* w : {static_cast<QWidget*>(bt_pdone), static_cast<QWidget*>(bt_pcancel),
                       static_cast<QWidget*>(bt_prestore), static_cast<QWidget*>(bt_pplus),
                       static_cast<QWidget*>(bt_pminus), static_cast<QWidget*>(bt_pprint),
                       static_cast<QWidget*>(ck_autoscale)})
        panel->addWidget(w);
    v->addLayout(panel);
    // Typing does not redraw at once: each change restarts the countdown in read_preview_edits().
    for (QLineEdit* e : {sp_toffs, sp_time, sp_amp})
        connect(e, &QLineEdit::textChanged, this, [this] { read_preview_edits(true); });
    connect(bt_pdone, &QPushButton::clicked, this, [this] { preview_done(false); });
    connect(bt_pcancel, &QPushButton::clicked, this, [this] { preview_done(true); });
    // The + and - buttons and the mouse box change preview_ but not the edit fields. The fields
    // still hold the last typed or autoscaled values, and Restore goes back to those.
    connect(bt_prestore, &QPushButton::clicked, this, [this] {
        read_preview_edits(false);
        repaint_preview();
    });
    connect(bt_pplus, &QPushButton::clicked, this, [this] {
        preview_zoom_in(preview_);
        repaint_preview();
    });
    connect(bt_pminus, &QPushButton::clicked, this, [this] {
        preview_zoom_out(preview_);
        repaint_preview();
    });
    connect(bt_pprint, &QPushButton::clicked, this, &Tspectrumdlg::print_picture);
    return page;
}

QWidget* Tspectrumdlg::build_data() {
    auto* page = named(new QWidget, "ts_data");
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 5, 29);
    memo_spectrumdata = named(new QPlainTextEdit, "memo_spectrumdata");
    memo_spectrumdata->setReadOnly(true);
    memo_spectrumdata->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo_spectrumdata->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    memo_spectrumdata->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo_spectrumdata->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    v->addWidget(memo_spectrumdata);
    return page;
}

QWidget* Tspectrumdlg::build_select() {
    auto* page = named(new QWidget, "ts_select");
    auto* h = new QHBoxLayout(page);
    cbox_traceselect = named(new QListWidget, "cbox_traceselect");
    cbox_traceselect->setSelectionMode(QAbstractItemView::ExtendedSelection);
    cbox_traceselect->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    h->addWidget(cbox_traceselect, 1);
    auto* right = new QGridLayout;
    int r = 0;
    auto edit = [&](QLineEdit*& e, const char* name, const char* caption, const char* text) {
        right->addWidget(new QLabel(caption), r, 0);
        e = named(new QLineEdit(text), name);
        right->addWidget(e, r++, 1);
    };
    edit(edt_dBmax, "edt_dBmax", "dB max", "-120");
    edit(edt_dBmin, "edt_dBmin", "dB min", "-200");
    edit(edt_fmin, "edt_fmin", "fmin (Hz)", "0.001");
    edit(edt_fmax, "edt_fmax", "fmax (Hz)", "10");
    edit(edt_ftick, "edt_ftick", "ftick (Hz)", "1");
    auto* units = new QGroupBox("dB Axis");
    auto* ul = new QHBoxLayout(units);
    auto* ug = new QButtonGroup(this);
    rb_acceleration = named(new QRadioButton("Acc"), "rb_acceleration");
    rb_velocity = named(new QRadioButton("Vel"), "rb_velocity");
    rb_displacement = named(new QRadioButton("Disp"), "rb_displacement");
    rb_V = named(new QRadioButton("Volts"), "rb_V");
    rb_pressure = named(new QRadioButton("Pa"), "rb_pressure");
    for (QRadioButton* b : {rb_acceleration, rb_velocity, rb_displacement, rb_V, rb_pressure}) {
        ug->addButton(b);
        ul->addWidget(b);
    }
    rb_acceleration->setChecked(true);
    right->addWidget(units, r++, 0, 1, 2);
    auto check = [&](QCheckBox*& c, const char* name, const char* caption) {
        c = named(new QCheckBox(caption), name);
        right->addWidget(c, r++, 0, 1, 2);
    };
    check(ck_linfreq, "ck_linfreq", "linear frequency scale");
    check(ck_linyaxis, "ck_linyaxis", "linear amplitude axis");
    check(ck_nocross, "ck_nocross", "no symbols on incoherent");
    check(ck_showhilo, "ck_showhilo", "show high/low estimates");
    check(ck_modes, "ck_modes", "show free modes");
    check(ck_thd, "ck_thd", "interactive THD");
    check(ck_showratio, "ck_showratio", "show magnitude ratio");
    check(ck_lnm, "ck_lnm", "show Low Noise Models");
    ck_lnm->setChecked(true);
    lb_lnmresponse = new QLabel("Optional LNM freq response");
    right->addWidget(lb_lnmresponse, r++, 0, 1, 2);
    cb_lnmresponse = named(new QComboBox, "cb_lnmresponse");
    right->addWidget(cb_lnmresponse, r++, 0, 1, 2);
    right->addWidget(new QLabel("color bias"), r, 0);
    ud_colorbias = named(new QSpinBox, "ud_colorbias");
    ud_colorbias->setRange(0, 19);
    lb_vcolor = named(new QLabel("0"), "lb_vcolor");
    connect(ud_colorbias, &QSpinBox::valueChanged, lb_vcolor,
            [this](int v) { lb_vcolor->setNum(v); });
    auto* cb = new QHBoxLayout;
    cb->addWidget(ud_colorbias);
    cb->addWidget(lb_vcolor);
    right->addLayout(cb, r++, 1);
    bt_selectall = named(new QPushButton("Select All Observed"), "bt_selectall");
    bt_recalllast = named(new QPushButton("Recall Last"), "bt_recalllast");
    bt_clearpick = named(new QPushButton("Clear Pick Highlight"), "bt_clearpick");
    bt_deselectall = named(new QPushButton("Deselect All"), "bt_deselectall");
    bt_print = named(new QPushButton("Print"), "bt_print");
    bt_resize = named(new QPushButton("Resize"), "bt_resize");
    for (QPushButton* b :
         {bt_selectall, bt_recalllast, bt_clearpick, bt_deselectall, bt_print, bt_resize})
        right->addWidget(b, r++, 0, 1, 2);
    right->setRowStretch(r, 1);
    h->addLayout(right);

    // Changing the unit toggles two buttons, the old one off and the new one on; reacting to "on"
    // alone runs unit_changed() once.
    for (QRadioButton* b : {rb_acceleration, rb_velocity, rb_displacement, rb_V, rb_pressure})
        connect(b, &QRadioButton::toggled, this, [this](bool on) {
            if (on) unit_changed();
        });
    // These starting states are set by hand because Acc was ticked before its slot was connected.
    // They match acceleration on a logarithmic frequency scale.
    cb_lnmresponse->setEnabled(false);
    lb_lnmresponse->setEnabled(false);
    edt_ftick->setEnabled(false);
    ck_modes->setEnabled(false);
    ck_linyaxis->setEnabled(false);
    // Going linear removes the noise models, and going back does not tick them again. The
    // condition for free modes repeats the one in log_controls, because either box may change
    // first.
    connect(ck_linfreq, &QCheckBox::toggled, this, [this](bool on) {
        if (on) ck_lnm->setChecked(false);
        edt_ftick->setEnabled(on);
        ck_linyaxis->setEnabled(on);
        ck_modes->setEnabled(on && !ck_logavg->isChecked());
    });
    connect(ck_thd, &QCheckBox::toggled, this, [this](bool on) {
        if (!on && results_) clear_thd(*results_);
    });
    // List row k stands for items_[k]. Pairs are passed over and keep the mark they have.
    connect(bt_selectall, &QPushButton::clicked, this, [this] {
        for (int k = 0; k < cbox_traceselect->count() && size_t(k) < items_.size(); ++k)
            if (!items_[size_t(k)].pair) cbox_traceselect->item(k)->setCheckState(Qt::Checked);
    });
    connect(bt_deselectall, &QPushButton::clicked, this, [this] {
        for (int k = 0; k < cbox_traceselect->count(); ++k)
            cbox_traceselect->item(k)->setCheckState(Qt::Unchecked);
    });
    // The remembered marks go by position, not by name, so they reach the same traces only when
    // the new list has the same order as the one before the last Calculate. Rows beyond the
    // remembered ones are not touched.
    connect(bt_recalllast, &QPushButton::clicked, this, [this] {
        for (int k = 0; k < cbox_traceselect->count() && size_t(k) < check_memory_.size(); ++k)
            cbox_traceselect->item(k)->setCheckState(check_memory_[size_t(k)] ? Qt::Checked
                                                                              : Qt::Unchecked);
    });
    // Clearing the selection sends itemSelectionChanged, and through it update_items_from_list()
    // takes the highlight off the items too.
    connect(bt_clearpick, &QPushButton::clicked, this,
            [this] { cbox_traceselect->clearSelection(); });
    connect(bt_print, &QPushButton::clicked, this, &Tspectrumdlg::print_picture);
    connect(bt_resize, &QPushButton::clicked, this, [this] { resize(created_size_); });
    connect(cbox_traceselect, &QListWidget::itemChanged, this,
            [this] { update_items_from_list(); });
    connect(cbox_traceselect, &QListWidget::itemSelectionChanged, this,
            [this] { update_items_from_list(); });
    return page;
}

// The noise models are ticked for the three ground motion units and unticked for volts and
// pascals. The choice of a response for them is open for volts only.
void Tspectrumdlg::unit_changed() {
    if (rb_acceleration->isChecked() || rb_velocity->isChecked() || rb_displacement->isChecked()) {
        ck_lnm->setChecked(true);
        cb_lnmresponse->setEnabled(false);
        lb_lnmresponse->setEnabled(false);
    } else if (rb_V->isChecked()) {
        ck_lnm->setChecked(false);
        cb_lnmresponse->setEnabled(true);
        lb_lnmresponse->setEnabled(true);
    } else {
        ck_lnm->setChecked(false);
        cb_lnmresponse->setEnabled(false);
        lb_lnmresponse->setEnabled(false);
    }
}

// ---------------------------------------------------------------------------

void Tspectrumdlg::log(const std::string& text) {
    // Before the first prepare() there is no shell, and the line is dropped.
    if (shell_) shell_log(*shell_, text);
}

void Tspectrumdlg::add_spectrum_line(const std::string& text) {
    memo_spectrumdata->appendPlainText(qs(text));
}

// An empty memo gives a list with one empty string, not an empty list.
QStringList Tspectrumdlg::data_lines() const {
    return memo_spectrumdata->toPlainText().split('\n');
}

// Makes the window ready for one run of the dialogue. It keeps the addresses of shell and sel, so
// both must stay alive until finish(). Results and trace list start empty, while settings made in
// the widgets carry over from the last opening.
void Tspectrumdlg::prepare(const TPlotShell& shell, TDataSelection& sel,
                           const std::string& caption_tail) {
    shell_ = &shell;
    sel_ = &sel;
    caption_tail_ = caption_tail;
    pb_plot->fit_image();
    {
        TBoxPainting on(pb_plot);
        tek_init(&on.surface, nullptr);
    }
    preview_ = TPreviewState{};
    setWindowTitle(qs("Spectrum - " + caption_tail));
    pc_spectrum->setTabVisible(1, false);
    pc_spectrum->setTabVisible(5, false);
    sb_bands->setRange(100, 30000);
    pc_spectrum->setCurrentWidget(ts_setup);
    // Lines may come from the worker as well as from this thread; report() sorts out which.
    set_report_target([this](const std::string& s) { report(s); });
    set_message_pump([] { QApplication::processEvents(); });
    // The sensor lists are filled once per window. Filling them again would reset the sensors
    // chosen at an earlier opening.
    if (!first_open_done_) {
        QStringList names;
        for (int k = 0; k < kSensorTypes; ++k)
            names << qs(sensor_type_name(k));
        cbx_respall->clear();
        cbx_respall->addItems(names);
        cbx_respall->setMaxVisibleItems(kSensorTypes);
        for (QComboBox* c : cbx_resp) {
            c->clear();
            c->addItems(names);
            c->setMaxVisibleItems(kSensorTypes);
        }
        cb_lnmresponse->clear();
        // The first 26 names have the indices 0 to 25, the range plot_settings() clamps the choice
        // to.
        cb_lnmresponse->addItems(names.mid(0, 26));
        cb_lnmresponse->setMaxVisibleItems(26);
        for (QLineEdit* e : edt_g)
            e->setText("1.0");
    }
    fill_waveform_pool();
    results_ = std::make_unique<tanspectrumgroup>();
    items_.clear();
    cbox_traceselect->clear();
    first_open_done_ = true;
}

// Undoes prepare(). With results_ and sel_ gone, Calculate, painting and the mouse handlers of the
// plot return at once until the next opening, and the two global hooks no longer lead into a
// closed window.
void Tspectrumdlg::finish() {
    results_.reset();
    // The slots' arrays are kept from Calculate to Calculate, not beyond.
    buffers_ = TSlotBuffers{};
    items_.clear();
    cbox_traceselect->clear();
    sel_ = nullptr;
    set_report_target(nullptr);
    set_message_pump(nullptr);
}

// Rebuilds the rows for a new selection: everything is hidden and each list cut down to its blank
// entry, then one row is shown for each pool entry. filling_ keeps the captions still until the
// lists are complete.
void Tspectrumdlg::fill_waveform_pool() {
    filling_ = true;
    cbx_respall->setCurrentIndex(-1);
    for (int k = 0; k < 7; ++k) {
        edt_fn[size_t(k)]->hide();
        cbx_resp[size_t(k)]->hide();
        edt_comment[size_t(k)]->hide();
        for (QComboBox* c : {cbx_obs[size_t(k)], cbx_m[size_t(k)]}) {
            c->clear();
            c->addItem("");
            c->setCurrentIndex(0);
        }
    }
    tess::fill_waveform_pool(*shell_, *sel_, pool_, [this](const std::string& s) { log(s); });
    // Entry k takes row k, so the pool must not hold more entries than the seven rows.
    for (size_t k = 0; k < pool_.entries.size(); ++k) {
        TPoolEntry& e = pool_.entries[k];
        for (int r = 0; r < 7; ++r) {
            cbx_obs[size_t(r)]->addItem(qs(e.name));
            cbx_m[size_t(r)]->addItem(qs(e.name));
        }
        cbx_obs[k]->setCurrentIndex(int(k) + 1);
        edt_fn[k]->setText(qs(e.name));
        edt_fn[k]->show();
        cbx_resp[k]->show();
        edt_comment[k]->show();
        // The sensor box and the comment field were hidden but not reset, so what was chosen for
        // this row at an earlier opening passes to the new entry.
        e.sensor = uint8_t(std::max(0, cbx_resp[k]->currentIndex()));
        e.comment = ss(edt_comment[k]->text());
    }
    filling_ = false;
    refresh_math_rows();
}

// Index 0 is the blank entry and n means pool entry n - 1. A box without a selection reports -1
// and counts as blank. The gain stays text here.
std::array<TMathRow, 7> Tspectrumdlg::math_rows() const {
    std::array<TMathRow, 7> rows;
    for (int k = 0; k < 7; ++k) {
        rows[size_t(k)].observed = std::max(0, cbx_obs[size_t(k)]->currentIndex());
        rows[size_t(k)].model = std::max(0, cbx_m[size_t(k)]->currentIndex());
        rows[size_t(k)].gain = ss(edt_g[size_t(k)]->text());
    }
    return rows;
}

// A row with no observed channel hides the rest of its controls. For the others the caption is
// generated anew, so a caption typed by hand lasts until the next change to a row or a pool
// comment.
void Tspectrumdlg::refresh_math_rows() {
    const auto rows = math_rows();
    for (int k = 0; k < 7; ++k) {
        const bool on = rows[size_t(k)].observed > 0;
        for (QWidget* w :
             {static_cast<QWidget*>(lb_minus[size_t(k)]), static_cast<QWidget*>(edt_g[size_t(k)]),
              static_cast<QWidget*>(lb_x[size_t(k)]), static_cast<QWidget*>(cbx_m[size_t(k)]),
              static_cast<QWidget*>(edt_mcomment[size_t(k)])})
            w->setVisible(on);
        if (on) edt_mcomment[size_t(k)]->setText(qs(math_caption(pool_, rows[size_t(k)])));
    }
}

std::string Tspectrumdlg::row_caption(int row) const {
    return ss(edt_mcomment[size_t(row)]->text());
}

// The memo may be touched on the window's own thread only. From another thread the line is queued,
// which keeps the order of the lines, and the text is copied because the caller's string may be
// gone by the time it is shown.
void Tspectrumdlg::report(const std::string& text) {
    if (QThread::currentThread() == thread())
        add_spectrum_line(text);
    else
        QMetaObject::invokeMethod(
            this, [this, text] { add_spectrum_line(text); }, Qt::QueuedConnection);
}

std::function<void()> Tspectrumdlg::calc_pause_hook;

// Runs the estimation on a worker while a local event loop serves the window, and returns when the
// work has ended. The worker's lambdas refer to locals of this frame, which is sound only because
// the job is joined before the function returns. o is changed in place, so the caller sees a zoom
// that was lowered.
TCalcResult Tspectrumdlg::calculate_on_worker(const std::array<TMathRow, 7>& rows,
                                              const std::array<std::string, 7>& captions,
                                              TCalcOptions& o) {
    // What the worker sends is posted to this window's queue and so runs on the window's thread.
    TWorkerJob job([this](TWorkerJob::TCall call) {
        QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
    });
    job.on_pause = calc_pause_hook;
    // Where the work pauses it looks for Abort (the window closed).
    auto pause = [&job] {
        job.pause_point();
        // The throw leaves the calculation from wherever it paused and is caught in the job's body
        // below.
        if (job.abort_requested()) throw TWorkAborted();
    };
    o.pump = pause;
    // The preview is a part of this window: the worker waits for its answer.
    o.run_preview = [this, &job](std::array<TSpectrumTrace, kMaxSpectrumTraces>& slots) {
        std::promise<bool> answer;
        std::future<bool> cancelled = answer.get_future();
        job.send([this, &slots, &answer] { answer.set_value(show_preview(slots)); });
        return cancelled.get();
    };
    // The sample reader's progress lines and pauses go through globals of
    // the worker's own; what they log reaches the main window in order.
    TViewerGlobals* main_g = shell_->g;
    // The modes and active datasets are copied before the job starts, so the reader on the worker
    // looks at its own copy and not at globals the main thread may change.
    TViewerGlobals worker_g;
    if (main_g) {
        worker_g.dataset_mode = main_g->dataset_mode;
        worker_g.device_mode = main_g->device_mode;
        worker_g.active_datasets = main_g->active_datasets;
    }
    worker_g.on_log_line = [&job, main_g](const std::string& line) {
        job.send([main_g, line] { add_log_line(*main_g, line); });
    };
    worker_g.process_messages = pause;
    TPlotShell worker_shell = *shell_;
    worker_shell.g = main_g ? &worker_g : nullptr;
    worker_shell.scroll_messages = [&job, this] {
        job.send([this] { shell_call(shell_->scroll_messages); });
    };
    // The results are made apart and taken once the work has ended: the
    // window may repaint meanwhile.
    auto fresh = std::make_unique<tanspectrumgroup>();
    tanspectrumgroup* into = fresh.get();
    TCalcResult res;
    bool aborted = false;
    set_message_pump(pause);
    QEventLoop loop;
    // Tells a finished job from a loop that returned for another reason.
    bool ended = false;
    // While job_ is set a second Calculate is refused, and closing the window becomes a request to
    // abort.
    job_ = &job;
    job.start(
        [&] {
            try {
                res = tess::calculate_spectra(worker_shell, *sel_, pool_, rows, captions, o, *into);
            } catch (const TWorkAborted&) {
                aborted = true;
            }
        },
        [&loop, &ended] {
            ended = true;
            loop.quit();
        });
    loop.exec();
    if (!ended) {
        // Left early only when the program is quitting: the work is stopped
        // and its last calls are delivered here, so none outlives this frame.
        job.request_abort();
        job.join();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
    job.join();
    job_ = nullptr;
    // The pump used during the run refers to the local job, so it has to be replaced before this
    // frame ends.
    set_message_pump([] { QApplication::processEvents(); });
    if (aborted) {
        // Nothing of an aborted calculation is kept or drawn.
        fresh->clear();
        res = TCalcResult{};
    }
    results_ = std::move(fresh);
    if (close_pending_) {
        close_pending_ = false;
        // The zero timer lets calculate_spectra() finish with the window first. By then job_ is
        // null, so closeEvent() lets the window go.
        QTimer::singleShot(0, this, [this] { close(); });
    }
    return res;
}

// Collects the controls, runs the worker and lists what came back. It does nothing before
// prepare() or while a calculation is running; the second case can arise because the event loop of
// the run still delivers clicks.
void Tspectrumdlg::calculate_spectra() {
    if (!sel_ || !shell_ || job_) return;
    // Comments typed into the pool rows count as they stand.
    for (size_t k = 0; k < pool_.entries.size(); ++k) {
        pool_.entries[k].comment = ss(edt_comment[k]->text());
        pool_.entries[k].sensor = uint8_t(std::max(0, cbx_resp[k]->currentIndex()));
    }
    // Rows and captions are copied here, since the worker must not read the widgets.
    const auto rows = math_rows();
    std::array<std::string, 7> captions;
    for (int k = 0; k < 7; ++k)
        captions[size_t(k)] = row_caption(k);
    memo_spectrumdata->clear();
    pc_spectrum->setCurrentWidget(ts_data);
    TCalcOptions o;
    o.linear_bands = sb_bands->value();
    o.bins_per_decade = sb_logsteps->value();
    o.zoom = sb_zoom->value();
    o.kaiser = ck_kaiser->isChecked();
    o.log_bands = ck_logavg->isChecked();
    o.dataset_names = ck_datasetnames->isChecked();
    o.preview = ck_preview->isChecked();
    o.buffers = &buffers_;
    // The worker reads the check mark through a copy this thread keeps.
    no_data_ = ck_noprintdata->isChecked();
    o.no_data = [this] { return no_data_.load(); };
    ck_thd->setEnabled(!o.log_bands);
    if (o.log_bands) ck_thd->setChecked(false);
    // The trace list's check marks, for "Recall Last".
    check_memory_.clear();
    for (int k = 0; k < cbox_traceselect->count(); ++k)
        check_memory_.push_back(cbox_traceselect->item(k)->checkState() == Qt::Checked);
    cbox_traceselect->clear();
    items_.clear();
    bt_silent->show();
    bt_silent->setEnabled(true);
    // Noted before the run, so Recall can bring these rows back after an aborted calculation too.
    for (int k = 0; k < 7; ++k) {
        row_memory_[size_t(k)] = {rows[size_t(k)].observed, rows[size_t(k)].model,
                                  captions[size_t(k)], rows[size_t(k)].gain};
    }
    TCalcResult res = calculate_on_worker(rows, captions, o);
    bt_silent->setEnabled(false);
    bt_silent->hide();
    // The estimation may lower the zoom, and the scroll bar then shows the value really used.
    if (res.ran) sb_zoom->setValue(o.zoom);
    items_ = res.items;
    rebuild_trace_list();
}

void Tspectrumdlg::rebuild_trace_list() {
    // Adding an item and setting its flags already sends itemChanged. Without filling_,
    // update_items_from_list() would then read the new item as unticked and overwrite it.checked
    // before the line that applies it.
    filling_ = true;
    cbox_traceselect->clear();
    for (const TSpectrumItem& it : items_) {
        auto* item = new QListWidgetItem(qs(it.text), cbox_traceselect);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(it.checked ? Qt::Checked : Qt::Unchecked);
    }
    filling_ = false;
}

void Tspectrumdlg::update_items_from_list() {
    if (filling_) return;
    // The two sizes can differ for a moment, for instance when Calculate has cleared the list but
    // not yet items_, so both limit the loop.
    for (int k = 0; k < cbox_traceselect->count() && size_t(k) < items_.size(); ++k) {
        items_[size_t(k)].checked = cbox_traceselect->item(k)->checkState() == Qt::Checked;
        items_[size_t(k)].highlighted = cbox_traceselect->item(k)->isSelected();
    }
}

// Takes a snapshot of the select page. The limits and the tick step stay text, and Acc is the unit
// when none of the other four is ticked.
TSpectrumPlotSettings Tspectrumdlg::plot_settings() const {
    TSpectrumPlotSettings s;
    s.db_max = ss(edt_dBmax->text());
    s.db_min = ss(edt_dBmin->text());
    s.f_min = ss(edt_fmin->text());
    s.f_max = ss(edt_fmax->text());
    s.f_tick = ss(edt_ftick->text());
    s.unit = rb_velocity->isChecked()       ? TSpectrumUnit::Vel
             : rb_displacement->isChecked() ? TSpectrumUnit::Disp
             : rb_V->isChecked()            ? TSpectrumUnit::Volts
             : rb_pressure->isChecked()     ? TSpectrumUnit::Pa
                                            : TSpectrumUnit::Acc;
    s.lin_freq = ck_linfreq->isChecked();
    s.lin_y = ck_linyaxis->isChecked();
    s.no_cross = ck_nocross->isChecked();
    s.show_hilo = ck_showhilo->isChecked();
    s.modes = ck_modes->isChecked();
    s.thd = ck_thd->isChecked();
    s.show_ratio = ck_showratio->isChecked();
    s.lnm = ck_lnm->isChecked();
    // An empty list reports -1, which becomes 0.
    s.lnm_response = std::clamp(cb_lnmresponse->currentIndex(), 0, 25);
    s.colour_bias = ud_colorbias->value();
    return s;
}

// Draws the results into the backing image. The member hides the free function of the same name,
// hence the tess:: in the call below. While the preview is active nothing is drawn, and a box that
// was never laid out has no image to draw on.
void Tspectrumdlg::paint_spectrum() {
    if (!sel_ || !results_ || preview_.active) return;
    pb_plot->fit_image();
    if (pb_plot->image.isNull()) return;
    update_items_from_list();
    {
        // The inner block closes the painter on the image before the box is asked to show it.
        TBoxPainting on(pb_plot);
        TSpectrumHeaders h;
        h.library_name = caption_tail_;
        h.start_time = pool_.start_header;
        h.duration = pool_.duration_header;
        tess::paint_spectrum(*results_, items_, plot_settings(), h);
    }
    pb_plot->update();
}

// ---- Picks on the plot.

void Tspectrumdlg::plot_mouse_press(QMouseEvent* e) {
    // The right button drags a box for a pick; the left one acts on release, as a readout.
    if (e->button() != Qt::RightButton || !results_) return;
    if (!band_) band_ = new QRubberBand(QRubberBand::Rectangle, pb_plot);
    band_box_ = pb_plot;
    band_start_ = e->position().toPoint();
    dragging_ = true;
    band_->setGeometry(QRect(band_start_, QSize()));
    band_->show();
}

void Tspectrumdlg::plot_mouse_move(QMouseEvent* e) {
    // normalized() keeps the rectangle valid when the drag goes up or to the left.
    if (dragging_ && band_)
        band_->setGeometry(QRect(band_start_, e->position().toPoint()).normalized());
}

void Tspectrumdlg::plot_mouse_release(QMouseEvent* e) {
    if (!results_) return;
    const QPoint p = e->position().toPoint();
    if (e->button() == Qt::LeftButton) {
        // The readout is drawn over the picture as it stands, without painting the spectrum again.
        TBoxPainting on(pb_plot);
        spectrum_readout(plot_settings(), p.x(), p.y());
        pb_plot->update();
        return;
    }
    if (e->button() != Qt::RightButton || !dragging_) return;
    dragging_ = false;
    if (band_) band_->hide();
    // A box without width or height is a plain click and picks nothing.
    if (p.x() == band_start_.x() || p.y() == band_start_.y()) return;
    update_items_from_list();
    {
        TBoxPainting on(pb_plot);
        // The corners go over as dragged, start first and release second, not sorted.
        spectrum_pick(*results_, items_, plot_settings(), band_start_.x(), band_start_.y(), p.x(),
                      p.y());
    }
    pb_plot->update();
}

// ---- Preview.

bool Tspectrumdlg::show_preview(std::array<TSpectrumTrace, kMaxSpectrumTraces>& slots) {
    for (int k : {0, 2, 3, 4})
        pc_spectrum->setTabVisible(k, false);
    pc_spectrum->setTabVisible(1, true);
    pc_spectrum->setCurrentWidget(ts_preview);
    preview_.stop_drawing = false;
    preview_.abort = false;
    preview_.active = true;
    preview_.colour_bias = ud_colorbias->value();
    preview_slots_ = &slots;
    pb_preview->fit_image();
    if (ck_autoscale->isChecked()) {
        preview_autoscale(preview_, slots);
        fill_preview_edits();
    }
    // The first picture comes on the second tick of the timer, some 300 to 600 ms from now, when
    // the newly shown page has its size.
    preview_.countdown = 2;
    // The main window's 300-ms timer drives the debounced repaints; a hook
    // set before is put back afterwards.
    std::function<void()> earlier;
    TViewerGlobals* g = shell_ ? shell_->g : nullptr;
    if (g)
        earlier =
            std::exchange(g->views.tick_spectrum_preview, [this] { tick_spectrum_preview(); });
    // preview_done(), called from a button inside processEvents(), clears the flag. The sleep
    // keeps the wait from using up a processor.
    while (preview_.active) {
        QThread::msleep(25);
        QApplication::processEvents();
    }
    if (g) g->views.tick_spectrum_preview = std::move(earlier);
    preview_slots_ = nullptr;
    return preview_.abort;
}

void Tspectrumdlg::fill_preview_edits() {
    // Each setText() can set off read_preview_edits(). Without the flag, changing the offset first
    // would read the old amplitude and time texts back over the values just computed, before they
    // were written to their fields.
    preview_.suppress = true;
    sp_toffs->setText("0");
    sp_amp->setText(qs(format_general(preview_.amp_max, 8)));
    sp_time->setText(qs(format_general(preview_.time_span, 8)));
    preview_.suppress = false;
}

// A field that does not hold a usable number leaves its setting as it was. The amplitude is made
// symmetric, so 1000 gives -1000 to 1000. The time span must be positive, while the offset may be
// zero.
void Tspectrumdlg::read_preview_edits(bool schedule) {
    if (preview_.suppress) return;
    double v;
    if (read_number(sp_time->text(), v) && v > 0) preview_.time_span = v;
    if (read_number(sp_amp->text(), v) && v > 0) {
        preview_.amp_min = -std::abs(v);
        preview_.amp_max = std::abs(v);
    }
    if (read_number(sp_toffs->text(), v) && v >= 0) preview_.time_offset = v;
    // Each keystroke sets the count back to 3, so at 300 ms a tick the redraw follows 600 to 900
    // ms after the last one.
    if (schedule) preview_.countdown = 3;
}

// Ends the loop in show_preview() by clearing active; a second call finds it cleared and returns.
// stop_drawing is set as well, because the button may have been pressed from within a picture that
// is still being drawn.
void Tspectrumdlg::preview_done(bool cancel) {
    if (!preview_.active) return;
    if (cancel) preview_.abort = true;
    preview_.active = false;
    preview_.countdown = 0;
    preview_.stop_drawing = true;
    for (int k : {0, 2, 3, 4})
        pc_spectrum->setTabVisible(k, true);
    pc_spectrum->setTabVisible(1, false);
    pc_spectrum->setCurrentWidget(ts_data);
}

void Tspectrumdlg::tick_spectrum_preview() {
    // Zero means idle. The redraw happens on the tick that brings the count from 1 to 0.
    if (preview_.countdown > 0) {
        if (--preview_.countdown == 0) repaint_preview();
    }
}

void Tspectrumdlg::draw_preview_now() {
    pb_preview->fit_image();
    if (pb_preview->image.isNull() || !preview_slots_) return;
    TBoxPainting on(pb_preview);
    // The callback handles events in the middle of the drawing, so buttons and fields stay alive
    // during a long picture. It is also how repaint_preview() can be entered a second time.
    draw_preview(
        preview_, *preview_slots_, format_seconds(pool_.start_value + preview_.time_offset),
        [](void* self) {
            QApplication::processEvents();
            (void)self;
        },
        this);
}

void Tspectrumdlg::repaint_preview() {
    if (!sel_ || !preview_.active) return;
    // A call made while a picture is being drawn does not draw into it. It asks the running one to
    // stop, and the outer call then schedules a new picture with the changed settings.
    if (preview_.depth > 0) {
        preview_.stop_drawing = true;
        return;
    }
    ++preview_.depth;
    draw_preview_now();
    --preview_.depth;
    pb_preview->update();
    // After preview_done() active is false, so a stopped picture is not scheduled again.
    if (preview_.stop_drawing && preview_.active) {
        preview_.stop_drawing = false;
        preview_.countdown = 3;
    }
}

void Tspectrumdlg::preview_mouse_press(QMouseEvent* e) {
    if (e->button() != Qt::RightButton || !preview_.active) return;
    if (!band_) band_ = new QRubberBand(QRubberBand::Rectangle, pb_preview);
    // The rubber band may have been made on the plot page and is moved to this box. setParent()
    // hides a widget, so show() has to come after it.
    band_->setParent(pb_preview);
    band_start_ = e->position().toPoint();
    dragging_ = true;
    band_->setGeometry(QRect(band_start_, QSize()));
    band_->show();
}

void Tspectrumdlg::preview_mouse_move(QMouseEvent* e) {
    plot_mouse_move(e);
}

void Tspectrumdlg::preview_mouse_release(QMouseEvent* e) {
    if (e->button() != Qt::RightButton || !dragging_) return;
    dragging_ = false;
    if (band_) band_->hide();
    const QPoint p = e->position().toPoint();
    if (p.x() == band_start_.x() || p.y() == band_start_.y()) return;
    TTekUserPoint a, b;
    {
        TBoxPainting on(pb_preview);
        // Pixel rows grow downwards, so the lower left corner has the smaller x and the larger y.
        // A drag from (300, 80) to (100, 200) takes a from (100, 200) and b from (300, 80), which
        // makes a the low end of time and amplitude.
        a = tek_pixel_to_user(std::min(p.x(), band_start_.x()), std::max(p.y(), band_start_.y()));
        b = tek_pixel_to_user(std::max(p.x(), band_start_.x()), std::min(p.y(), band_start_.y()));
    }
    preview_.time_offset = std::max(0.0, a.x);
    preview_.time_span = b.x - a.x;
    preview_.amp_min = a.y;
    preview_.amp_max = b.y;
    repaint_preview();
}

// ---- Printing.

std::function<std::unique_ptr<QPrinter>()> Tspectrumdlg::default_printer;

// Prints the preview while one is active and otherwise the spectrum. The printer comes from this
// window's factory, else from the class-wide one, else from the system's default; with none of
// them a line is logged and nothing is printed.
void Tspectrumdlg::print_picture() {
    std::unique_ptr<QPrinter> printer;
    if (printer_factory)
        printer = printer_factory();
    else if (default_printer)
        printer = default_printer();
    else if (!QPrinterInfo::defaultPrinter().isNull()) {
        printer =
            std::make_unique<QPrinter>(QPrinterInfo::defaultPrinter(), QPrinter::HighResolution);
    }
    if (!printer) {
        log("No Default Printer Specified");
        return;
    }
    printer->setPageOrientation(QPageLayout::Landscape);
    // A given setup function takes the place of the print dialogue, so no question is asked.
    if (printer_setup) {
        printer_setup(*printer);
    } else {
        // Cancel cancels the printout.
        QPrintDialog d(printer.get(), this);
        if (d.exec() != QDialog::Accepted) return;
    }
    {
        TQtTekSurface page(printer.get());
        // The painter is inactive when it could not be started on the printer.
        if (!page.painter().isActive()) {
            log("Printer Setup FAILED");
            return;
        }
        tek_init(nullptr, &page);
        if (preview_.active && preview_slots_) {
            // No callback is passed here, so events are not handled while the page is drawn.
            draw_preview(preview_, *preview_slots_,
                         format_seconds(pool_.start_value + preview_.time_offset), nullptr,
                         nullptr);
        } else if (results_) {
            update_items_from_list();
            TSpectrumHeaders h;
            h.library_name = caption_tail_;
            h.start_time = pool_.start_header;
            h.duration = pool_.duration_header;
            tess::paint_spectrum(*results_, items_, plot_settings(), h);
        }
        // The page must be detached before the block ends, where its painter is closed.
        tek_attach(nullptr, nullptr);
    }
    // The virtual screen was last set up for the page, so the window's picture is drawn again: by
    // countdown in the preview, at once on the plot page.
    if (preview_.active) {
        preview_.countdown = 3;
    } else {
        pc_spectrum->setCurrentWidget(ts_plot);
        paint_spectrum();
    }
}

void Tspectrumdlg::closeEvent(QCloseEvent* e) {
    // Calculate waits in the preview: the window stays until it is done.
    if (preview_.active) {
        e->ignore();
        return;
    }
    // A calculation on the worker is asked to stop; the window goes once it has.
    if (job_) {
        job_->request_abort();
        close_pending_ = true;
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

// Escape arrives here without a close event, so the guards of closeEvent() are repeated.
void Tspectrumdlg::reject() {
    if (preview_.active) return;
    if (job_) {
        job_->request_abort();
        close_pending_ = true;
        return;
    }
    QDialog::reject();
}

// ---------------------------------------------------------------------------

Tspectrumdlg& spectrum_window() {
    // Made on first use and not deleted, so the settings in its widgets last from one opening to
    // the next.
    static Tspectrumdlg* window = new Tspectrumdlg(nullptr);
    return *window;
}

// exec() returns when the window has closed, so shell and sel need to live only as long as this
// call.
void open_spectrum_dialog(const TPlotShell& shell, TDataSelection& sel,
                          const std::string& caption_tail) {
    Tspectrumdlg& w = spectrum_window();
    w.prepare(shell, sel, caption_tail);
    w.exec();
    w.finish();
}

} // namespace tess
