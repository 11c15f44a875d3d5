/*
 * Lets the user pick hours of opaque streams in a grid and lists their records as text in separate
 * windows. TBlocketteViews runs the flow: it takes the plots' current selection, scans its streams
 * once, shows the modal grid, turns the marked hours into runs and opens a Tblksdlg or, for
 * Decode, a camera window. The selection is shared by handle, while a list window keeps its own
 * copies of the rows its runs point to. Windows report their closing through hooks, and the
 * manager detaches them before it deletes them itself.
 */
#include "tessival/app/blksdlg.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "tessival/app/camdecdlg.h"
#include "tessival/app/logviewdlg.h"
#include "tessival/app/uiutil.h"
#include "tessival/data/tessglobals.h"
#include "tessival/plots/opaquedump.h"
#include "tessival/plots/qt/hourseldlg.h"
#include "tessival/plots/qt/plots.h"

namespace tess {

// ---- The hour grid.

Tbhourseldlg::Tbhourseldlg(QWidget* parent) : QDialog(parent) {
    setObjectName("Tbhourseldlg");
    setWindowTitle("Select Hour(s) and Stream(s)");
    model_ = new THourModel(this);
    sg_hour = named(new THourGrid(this), "sg_hour");
    sg_hour->set_up(model_);
    connect(sg_hour->fixed_view(), &QAbstractItemView::clicked, this, &Tbhourseldlg::fixed_clicked);
    connect(sg_hour, &THourGrid::hours_changed, this, &Tbhourseldlg::count_selected_hours);

    lb_hours = named(new QLabel(this), "lb_hours");
    btn_plot = named(new QPushButton("Hex Display", this), "btn_plot");
    btn_decode = named(new QPushButton("Decode", this), "btn_decode");
    Button1 = named(new QPushButton("Back to Days", this), "Button1");
    bt_cancel = named(new QPushButton("Cancel", this), "bt_cancel");
    btn_decode->setEnabled(false);
    btn_decode->setDefault(true);

    pophour = new QMenu(this);
    pophour->setObjectName("pophour");
    Plot1 = pophour->addAction("Show");
    Plot1->setObjectName("Plot1");
    Plot1->setShortcut(Qt::Key_F1);
    BacktoHours1 = pophour->addAction("Back to Days");
    BacktoHours1->setObjectName("BacktoHours1");
    BacktoHours1->setShortcut(Qt::Key_F2);
    // Adding the actions to the dialog as well as to the menu lets F1 and F2 work while the menu
    // is closed.
    addAction(Plot1);
    addAction(BacktoHours1);
    sg_hour->set_pop_up(pophour);

    connect(btn_plot, &QPushButton::clicked, this, &QDialog::accept);
    connect(btn_decode, &QPushButton::clicked, this, [this] { done(kDecode); });
    connect(Plot1, &QAction::triggered, this, &QDialog::accept);
    // Back to Days and Cancel both end in reject; the flag is what lets select_blockette_hours
    // tell them apart.
    auto back = [this] {
        back_to_days = true;
        reject();
    };
    connect(Button1, &QPushButton::clicked, this, back);
    connect(BacktoHours1, &QAction::triggered, this, back);
    connect(bt_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lb_hours, 1);
    buttons->addWidget(btn_plot);
    buttons->addWidget(btn_decode);
    buttons->addWidget(Button1);
    buttons->addWidget(bt_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sg_hour, 1);
    layout->addLayout(buttons);
    // The width is 115 + 55 for the two fixed columns of a single DataSet, 24 hour columns of 22
    // and 40 to spare, 738 in all. The column widths match those given to fit_columns in bind.
    resize(115 + 55 + 24 * 22 + 40, 320);
}

// Prepares the reused dialog for one run, so the flag and the hours of the last run are reset. The
// selection is kept as a plain pointer; select_blockette_hours holds a shared handle to it while
// the dialog runs.
void Tbhourseldlg::bind(TDataSelection* sel, bool several_datasets, int camera_windows) {
    sel_ = sel;
    camera_windows_ = camera_windows;
    back_to_days = false;
    model_->bind(sel);
    sg_hour->fit_columns({115, several_datasets ? 110 : 55, 22}, this);

    sg_hour->clear_hours();
    lb_hours->clear();
    count_selected_hours();
}

bool Tbhourseldlg::is_cell_selected(int grid_row, int grid_column) const {
    return sg_hour->is_cell_selected(grid_row, grid_column);
}

void Tbhourseldlg::count_selected_hours() {
    if (!sel_) return;
    const QModelIndex cur = sg_hour->currentIndex();
    // The count works in grid rows, which are one above the model's: model row 0 is grid row 1.
    // Columns are the same in both. Without a current cell both are passed as -1.
    summary = tess::count_selected_hours(
        *sel_, [this](int r, int c) { return is_cell_selected(r, c); },
        cur.isValid() ? cur.row() + 1 : -1, cur.isValid() ? cur.column() : -1, camera_windows_);
    lb_hours->setText(qs(summary.text));
    btn_decode->setEnabled(summary.decode);
}

// A click in the fixed columns selects the whole row of hours, which start at column 2.
// ClearAndSelect drops the hours marked in other rows, so the clicked row replaces the selection.
void Tbhourseldlg::fixed_clicked(const QModelIndex& index) {
    if (!index.isValid()) return;
    const int last = model_->columnCount() - 1;
    if (last < 2) return;
    sg_hour->selectionModel()->select(
        QItemSelection(model_->index(index.row(), 2), model_->index(index.row(), last)),
        QItemSelectionModel::ClearAndSelect);
    count_selected_hours();
}

// ---- The opaque blockette window.

Tblksdlg::Tblksdlg(TViewerGlobals& g, std::shared_ptr<TDataSelection> selection,
                   const std::vector<TBlocketteRun>& runs, THooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window), g_(g), selection_(std::move(selection)),
      hooks_(std::move(hooks)) {
    // Each row is copied to the heap, so its address stays the same while rows_ grows, and the
    // copied run is pointed at that copy. Runs without a row are left out, so later code can rely
    // on the pointer.
    for (const TBlocketteRun& r : runs) {
        if (!r.row) continue;
        rows_.push_back(std::make_unique<TStreamRow>(*r.row));
        runs_.push_back(r);
        runs_.back().row = rows_.back().get();
    }
    setObjectName("Tblksdlg");
    setWindowTitle("Opaque Blockettes");
    setAttribute(Qt::WA_DeleteOnClose);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(3, 3, 3, 3);
    blklist = named(new QTreeView, "blklist");
    model_ = new TLogListModel(this);
    blklist->setModel(model_);
    blklist->setRootIsDecorated(false);
    blklist->setUniformRowHeights(true);
    blklist->setItemsExpandable(false);
    blklist->setSelectionMode(QAbstractItemView::ExtendedSelection);
    blklist->setContextMenuPolicy(Qt::CustomContextMenu);
    QFont fixed("Courier New");
    fixed.setStyleHint(QFont::TypeWriter);
    fixed.setFixedPitch(true);
    blklist->setFont(fixed);
    blklist->header()->setFont(fixed);
    blklist->header()->setStretchLastSection(true);
    // A whole data line (108 characters and a byte) in view.
    blklist->setMinimumSize(QFontMetrics(fixed).horizontalAdvance(QString(114, 'M')), 240);
    lay->addWidget(blklist, 1);

    msg_menu = new QMenu(this);
    msg_menu->setObjectName("msg_menu");
    // The shortcuts work only while this window or one of its children has the focus, so with
    // several lists open Ctrl+C copies from the one in use. For that the action must belong to the
    // window as well as to the menu.
    auto item = [this](const char* name, const QString& text, const QKeySequence& key) {
        QAction* a = msg_menu->addAction(text);
        a->setObjectName(name);
        a->setShortcut(key);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(a);
        return a;
    };
    copy_msgs = item("copy_msgs", "Copy Text", QKeySequence("Ctrl+C"));
    CopywithHeader1 = item("CopywithHeader1", "Copy with Header", QKeySequence("Ctrl+H"));
    sel_all = item("sel_all", "Select All", QKeySequence("Ctrl+A"));
    // This is a switch that marks nothing in the view: the next copy or file command reads it,
    // takes all lines and turns it off again.
    sel_all->setCheckable(true);
    mn_file = item("mn_file", "Copy to File...", QKeySequence("Ctrl+S"));
    msg_menu->addSeparator();
    BacktoHours1 = item("BacktoHours1", "Back to Hours", QKeySequence("F5"));
    connect(copy_msgs, &QAction::triggered, this, &Tblksdlg::copy_msgsClick);
    connect(CopywithHeader1, &QAction::triggered, this, &Tblksdlg::CopywithHeader1Click);
    connect(mn_file, &QAction::triggered, this, &Tblksdlg::mn_fileClick);
    connect(BacktoHours1, &QAction::triggered, this, &Tblksdlg::BacktoHours1Click);
    connect(blklist, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { msg_menu->popup(blklist->viewport()->mapToGlobal(p)); });
}

Tblksdlg::~Tblksdlg() {
    release();
}

// Refills the tab from the start, so a second call does not append. The selection flags are sized
// after the last line is in, because they need one entry per line, and the model gets the tab only
// when it is complete.
void Tblksdlg::load_opaque_records() {
    clear_log_tab(tab_);
    init_list_cache(tab_.cache);
    std::vector<std::string> lines;
    load_opaque_runs(g_, runs_, [&](const uint8_t* record, size_t size) {
        lines.clear();
        add_opaque_record_lines(record, size, lines);
        for (const std::string& l : lines)
            add_list_line(tab_.cache, l);
    });
    tab_.selected.assign(tab_.cache.count, false);
    model_->show_tab(&tab_, kOpaqueListHeader);
    show();
    raise();
    activateWindow();
}

void Tblksdlg::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The window is placed at its first show only; later shows leave it where the user moved it.
    if (!placed_) {
        placed_ = true;
        place_cascaded(*this, g_, hooks_.monitor);
    }
    // With library LIB and port 4000 the title is "LIB - Data 4000 Opaque Blockettes"; port 0
    // leaves the middle part out.
    std::string caption = g_.library_name;
    if (g_.data_port != 0) caption += " - Data " + std::to_string(g_.data_port);
    setWindowTitle(qs(caption + " Opaque Blockettes"));
}

// Copies the view's selection into the flags of the tab that is handed to copy_log_lines, so it
// must run before each copy. Rows 1 and 3 of five lines give false, true, false, true, false.
void Tblksdlg::take_list_selection() {
    tab_.selected.assign(tab_.cache.count, false);
    for (const QModelIndex& i : blklist->selectionModel()->selectedRows())
        if (i.row() >= 0 && size_t(i.row()) < tab_.selected.size())
            tab_.selected[size_t(i.row())] = true;
}

void Tblksdlg::copy_msgsClick() {
    take_list_selection();
    const bool all = sel_all->isChecked();
    const std::string text = copy_log_lines(tab_, "", all);
    if (!all) blklist->clearSelection();
    // Latin-1 turns each byte into one character, and the explicit size keeps a zero byte from
    // ending the text early.
    QGuiApplication::clipboard()->setText(QString::fromLatin1(text.data(), qsizetype(text.size())));
    sel_all->setChecked(false);
}

void Tblksdlg::CopywithHeader1Click() {
    take_list_selection();
    const bool all = sel_all->isChecked();
    const std::string text = copy_log_lines(tab_, kOpaqueListHeader, all);
    if (!all) blklist->clearSelection();
    QGuiApplication::clipboard()->setText(QString::fromLatin1(text.data(), qsizetype(text.size())));
    sel_all->setChecked(false);
}

// The text is taken and the selection cleared before the file is opened, so a failed write also
// leaves the view without its marks.
bool Tblksdlg::write_lines_to(const std::string& path) {
    take_list_selection();
    const bool all = sel_all->isChecked();
    const std::string text = copy_log_lines(tab_, "", all);
    if (!all) blklist->clearSelection();
    sel_all->setChecked(false);
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr;
    if (f) {
        // An empty text counts as written and leaves an empty file.
        ok = text.empty() || std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // fclose comes first in the test so that the file is closed even after a short write. Its
        // result counts too, since buffered data may fail to reach the disk only here.
        ok = std::fclose(f) == 0 && ok;
    }
    if (!ok) add_log_line(g_, "Could not Create " + path);
    return ok;
}

void Tblksdlg::mn_fileClick() {
    std::string path;
    if (hooks_.choose_file) {
        path = hooks_.choose_file(this);
    } else {
        QFileDialog savedlg(this, "Copy to File", qs(g_.library_dir), "Opaque Text Files (*.otf)");
        savedlg.setObjectName("savedlg");
        savedlg.setAcceptMode(QFileDialog::AcceptSave);
        savedlg.setDefaultSuffix("otf");
        if (savedlg.exec() == QDialog::Accepted && !savedlg.selectedFiles().isEmpty())
            path = ss(savedlg.selectedFiles().front());
    }
    if (!path.empty()) write_lines_to(path);
}

// The selection and the hook are moved into locals before close, because closing runs release,
// which resets selection_. Closing first also takes this window off the manager's list before the
// grid opens again. A second call finds no selection and does nothing.
void Tblksdlg::BacktoHours1Click() {
    if (!selection_) return;
    std::shared_ptr<TDataSelection> back = std::move(selection_);
    const auto hand_back = hooks_.back_to_hours;
    close();
    if (hand_back) hand_back(std::move(back));
}

void Tblksdlg::closeEvent(QCloseEvent* e) {
    release();
    QWidget::closeEvent(e);
}

// Runs from closeEvent and again from the destructor, so the flag lets the work and the closed
// hook happen once. The model must let go of the tab before the tab is cleared, and the runs go
// before the rows they point to.
void Tblksdlg::release() {
    if (released_) return;
    released_ = true;
    model_->show_tab(nullptr, {});
    clear_log_tab(tab_);
    runs_.clear();
    rows_.clear();
    selection_.reset();
    if (hooks_.closed) hooks_.closed(this);
}

// ---- The grid and the open windows.

TBlocketteViews::TBlocketteViews(TViewerGlobals& g, TPlots& plots, QWidget* main_window,
                                 QObject* parent)
    : QObject(parent), g_(g), plots_(plots), main_window_(main_window) {
    setObjectName("blockette_views");
    dialog = new Tbhourseldlg(main_window);
}

TBlocketteViews::~TBlocketteViews() {
    // The loop works on a copy and detaches each window first. Otherwise deleting a window would
    // call the closed hook, which changes open_ and calls changed while the manager is being
    // destroyed.
    const std::vector<Tblksdlg*> windows = open_;
    open_.clear();
    for (Tblksdlg* w : windows) {
        w->detach();
        delete w;
    }
    const std::vector<Tcamdecdlg*> cameras = cameras_;
    cameras_.clear();
    for (Tcamdecdlg* w : cameras) {
        w->detach();
        delete w;
    }
    // With a main window the dialog is its child and is deleted by it; without one nobody else
    // owns it.
    if (!main_window_) delete dialog;
}

Tblksdlg* TBlocketteViews::window(int index) const {
    return index >= 0 && size_t(index) < open_.size() ? open_[size_t(index)] : nullptr;
}

Tcamdecdlg* TBlocketteViews::camera(int index) const {
    return index >= 0 && size_t(index) < cameras_.size() ? cameras_[size_t(index)] : nullptr;
}

QRect TBlocketteViews::monitor() const {
    QScreen* s = main_window_ ? main_window_->screen() : nullptr;
    return s ? s->geometry() : QRect(0, 0, 1024, 768);
}

// Needs at least one run, since it reads the first without a check; the caller tests for that. If
// the run is no camera stream, or kMaxWindows camera windows are open, it returns without opening
// anything.
void TBlocketteViews::open_camera(const std::shared_ptr<TDataSelection>& sel,
                                  const std::vector<TBlocketteRun>& runs) {
    // Decode reads the one camera run.
    if (runs.front().row->stream_type != kBlkCamera || camera_count() >= kMaxWindows) return;
    Tcamdecdlg::THooks hooks;
    hooks.closed = [this](Tcamdecdlg* w) {
        cameras_.erase(std::remove(cameras_.begin(), cameras_.end(), w), cameras_.end());
        if (changed) changed();
    };
    if (main_window_) hooks.monitor = [this] { return monitor(); };
    auto* w = new Tcamdecdlg(g_, sel, runs.front(), std::move(hooks), main_window_);
    cameras_.push_back(w);
    if (changed) changed();
    w->start_camera_view();
}

// Runs the grid modally and acts on its result. The local handle keeps the selection alive to the
// end, even after the plots' own handle is reset.
void TBlocketteViews::select_blockette_hours(bool again) {
    (void)again; // the rows are kept by the selection until Back to Days
    std::shared_ptr<TDataSelection> sel = plots_.current_selection;
    if (!sel || g_.device_mode) return;
    sel->back_to_days = false;
    // Scanning is done once per selection. Coming back from a list window finds rows_built still
    // set and reuses the rows; Back to Days clears it, so the next visit scans again.
    if (!sel->rows_built) {
        free_rows(*sel);
        scan_blockette_streams(g_, *sel);
        sel->rows_built = true;
    }
    dialog->bind(sel.get(), g_.dataset_mode && g_.active_datasets.size() > 1, camera_count());
    if (changed) changed();
    const int result = dialog->exec();
    if (result != QDialog::Accepted && result != Tbhourseldlg::kDecode) {
        if (dialog->back_to_days) {
            free_rows(*sel);
            sel->back_to_days = true;
            sel->rows_built = false;
            plots_.select_day(false, TViewKind::Opaque);
        } else {
            // Windows keep their own rows: the selection goes with its last handle.
            plots_.current_selection.reset();
        }
        if (changed) changed();
        return;
    }
    if (g_.halvenor_mode) g_.record_length = 512;
    const std::vector<TBlocketteRun> runs = make_blockette_runs(*sel);
    // Decode without any run falls through to the next test, which returns.
    if (result == Tbhourseldlg::kDecode && !runs.empty()) {
        open_camera(sel, runs);
        plots_.current_selection.reset();
        if (changed) changed();
        return;
    }
    if (runs.empty() || count() >= kMaxWindows) {
        if (changed) changed();
        return;
    }
    Tblksdlg::THooks hooks;
    hooks.closed = [this](Tblksdlg* w) {
        open_.erase(std::remove(open_.begin(), open_.end(), w), open_.end());
        if (changed) changed();
    };
    // Puts the selection back as the plots' current one before the grid is run again, because
    // select_blockette_hours takes it from there and returns at once when it is empty.
    hooks.back_to_hours = [this](std::shared_ptr<TDataSelection> back) {
        plots_.current_selection = std::move(back);
        select_blockette_hours(true);
    };
    if (main_window_) hooks.monitor = [this] { return monitor(); };
    if (choose_file) hooks.choose_file = choose_file;
    // The window takes its own handle to the selection, so the reset below does not free it and
    // Back to Hours can still return it. The window joins open_ before loading, so count already
    // includes it when changed is called.
    auto* w = new Tblksdlg(g_, sel, runs, std::move(hooks), main_window_);
    plots_.current_selection.reset();
    open_.push_back(w);
    if (changed) changed();
    w->load_opaque_records();
}

} // namespace tess
