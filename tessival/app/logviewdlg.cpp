/*
 * Shows log lines in windows of four kinds and keeps track of the open ones. TLogViewers::open
 * creates a viewer, lists it and calls start, which sets up the tabs, loads the first and shows
 * the window. load_tab fills a tab's cache according to the mode in the shared globals, and the
 * list model reads its rows straight from that cache. Viewers reach the manager only through their
 * hooks. On closing, release detaches the model, frees the lines and the selection, and reports
 * back so that the manager drops its pointer.
 */
#include "tessival/app/logviewdlg.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTreeView>
#include <QVBoxLayout>

#include "tessival/app/highdlg.h"
#include "tessival/app/uiutil.h"
#include "tessival/data/selection.h"
#include "tessival/data/tessglobals.h"

using namespace tess;

namespace {

enum class TMode { library, datasets, device };

// The library flag wins when both are set, and device mode is what remains. Viewers do not store
// the result but ask again each time, so a changed flag affects windows already open.
TMode mode_of(const TViewerGlobals& g) {
    if (g.halvenor_mode) return TMode::library;
    if (g.dataset_mode) return TMode::datasets;
    return TMode::device;
}

// Lines are bytes of the records: shown as Latin-1, one character a byte.
QString line_text(std::string_view line) {
    // The length is passed along, so a zero byte inside a record does not cut the line short.
    return QString::fromLatin1(line.data(), qsizetype(line.size()));
}

} // namespace

// The model keeps the pointer and copies no lines, so the tab must outlive its display or be
// replaced by null, which shows an empty list. The reset makes the view drop its old rows and
// selection.
void TLogListModel::show_tab(const TLogTab* tab, const QString& header) {
    beginResetModel();
    tab_ = tab;
    header_ = header;
    endResetModel();
}

void TLogListModel::append(TLogTab& tab, std::string_view line) {
    // A tab that is not on display has no rows in the view, so its cache grows without any signal.
    if (tab_ != &tab) {
        add_list_line(tab.cache, line);
        return;
    }
    // The new line's row equals the count before adding: with 5 lines it is row 5. The view must
    // be told before the cache grows and again afterwards, or its row count and the model's would
    // disagree.
    const int row = int(tab.cache.count);
    beginInsertRows({}, row, row);
    add_list_line(tab.cache, line);
    endInsertRows();
}

int TLogListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() || !tab_ ? 0 : int(tab_->cache.count);
}

QVariant TLogListModel::data(const QModelIndex& index, int role) const {
    if (!tab_ || index.row() < 0 || uint32_t(index.row()) >= tab_->cache.count) return {};
    const std::string_view line = tab_->cache.line(uint32_t(index.row()));
    if (role == Qt::DisplayRole) return line_text(line);
    // The phrases are tested whenever the view asks for a colour, so no result is stored that
    // could go stale. Without highlight_from, as in the windows that are not Messages, this branch
    // is never taken.
    if ((role == Qt::ForegroundRole || role == Qt::BackgroundRole) && highlight_ &&
        highlight_->highlight_on && line_has_phrase(line, highlight_->search_phrases))
        return role == Qt::ForegroundRole ? QColor(Qt::white) : QColor(Qt::red);
    return {};
}

QVariant TLogListModel::headerData(int section, Qt::Orientation o, int role) const {
    if (section != 0 || o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return header_;
}

TLogViewer::TLogViewer(TLogKind kind, TViewerGlobals& g, std::shared_ptr<TDataSelection> selection,
                       THooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window), kind_(kind), g_(g), selection_(std::move(selection)),
      hooks_(std::move(hooks)) {
    const TLogKindTexts& t = log_kind_texts(kind);
    setObjectName(t.window);
    setWindowTitle(t.caption);
    // Closing deletes the object too, so pointers to a viewer must be dropped when its closed hook
    // runs.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(3, 3, 3, 1);
    auto* top = new QHBoxLayout;
    lb_fnum = named(new QLabel, "lb_fnum");
    lb_fnum->setMinimumWidth(lb_fnum->fontMetrics().horizontalAdvance("Calibration Log Number 99"));
    bt_prev = named(new QPushButton("Previous Log File"), "bt_prev");
    bt_next = named(new QPushButton("Next Log File"), "bt_next");
    top->addWidget(lb_fnum);
    top->addStretch(1);
    top->addWidget(bt_prev);
    top->addWidget(bt_next);
    lay->addLayout(top);
    tab_strip = named(new QTabBar, t.tabs);
    tab_strip->setShape(QTabBar::RoundedNorth);
    tab_strip->setDrawBase(false);
    tab_strip->setExpanding(false);
    tab_strip->addTab("First");
    lay->addWidget(tab_strip);
    list = named(new QTreeView, t.list);
    model_ = new TLogListModel(this);
    list->setModel(model_);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setItemsExpandable(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    QFont fixed("Courier New");
    fixed.setStyleHint(QFont::TypeWriter);
    fixed.setFixedPitch(true);
    list->setFont(fixed);
    list->header()->setFont(fixed);
    list->header()->setStretchLastSection(true);
    // The list's minimum width is the header text plus four characters, measured in the fixed
    // font.
    const int columns = int(std::string_view(t.header).size()) + 4;
    list->setMinimumSize(QFontMetrics(fixed).horizontalAdvance(QString(columns, 'M')), 240);
    lay->addWidget(list, 1);

    msg_menu = new QMenu(this);
    msg_menu->setObjectName("msg_menu");
    // Each action goes into the menu and onto the window itself, so its key works without the menu
    // being open. The shortcut context limits the key to this window, as several viewers with the
    // same keys can be open together.
    auto item = [this](const char* name, const QString& text, const QKeySequence& key) {
        QAction* a = msg_menu->addAction(text);
        a->setObjectName(name);
        a->setShortcut(key);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(a);
        return a;
    };
    copy_msgs = item("copy_msgs", "Copy Text", QKeySequence("Ctrl+C"));
    CopywithHeader1 = item("CopywithHeader1", t.copy_header_item, QKeySequence("Ctrl+H"));
    sel_all = item("sel_all", "Select All", QKeySequence("Ctrl+A"));
    sel_all->setCheckable(true);
    msg_menu->addSeparator();
    mn_back = item("mn_back", "Back to Days", QKeySequence("F2"));
    // For the other kinds findtext, mn_hf and finddlg stay null, so code that uses them has to
    // check.
    if (kind == TLogKind::messages) {
        msg_menu->addSeparator();
        findtext = item("findtext", "Find...", QKeySequence("Ctrl+F"));
        mn_hf = item("mn_hf", "Highlight&&Find...", QKeySequence("Ctrl+T"));
        connect(findtext, &QAction::triggered, this, &TLogViewer::findtextClick);
        connect(mn_hf, &QAction::triggered, this, &TLogViewer::mn_hfClick);
        finddlg = new Tfinddlg(*this);
        model_->highlight_from(&g_);
    }

    connect(bt_prev, &QPushButton::clicked, this, &TLogViewer::bt_prevClick);
    connect(bt_next, &QPushButton::clicked, this, &TLogViewer::bt_nextClick);
    // Connected only after the "First" tab was added: adding it changes the current tab, and
    // select_tab would then try to load before the model exists.
    connect(tab_strip, &QTabBar::currentChanged, this, &TLogViewer::select_tab);
    connect(copy_msgs, &QAction::triggered, this, &TLogViewer::copy_msgsClick);
    connect(CopywithHeader1, &QAction::triggered, this, &TLogViewer::CopywithHeader1Click);
    connect(sel_all, &QAction::triggered, this, &TLogViewer::sel_allClick);
    connect(mn_back, &QAction::triggered, this, &TLogViewer::mn_backClick);
    connect(list, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { msg_menu->popup(list->viewport()->mapToGlobal(p)); });
}

TLogViewer::~TLogViewer() {
    // Covers a window destroyed without being closed; after closeEvent this call does nothing.
    release();
}

void TLogViewer::start() {
    const TMode mode = mode_of(g_);
    size_t tabs = 1;
    // One tab is kept even when no DataSet is active, because the other methods index tabs_
    // without checking for an empty vector.
    if (mode == TMode::datasets) tabs = std::max<size_t>(1, g_.active_datasets.size());
    tabs_.resize(tabs);
    {
        // Changes to the strip would otherwise call select_tab and load a tab before the log
        // number and active tab are set.
        const QSignalBlocker quiet(tab_strip);
        if (mode == TMode::datasets) {
            while (tab_strip->count() < int(tabs))
                tab_strip->addTab(QString());
            for (size_t i = 0; i < tabs; ++i)
                tab_strip->setTabText(int(i), qs(dataset_tab_label(g_, int(i))));
        }
        tab_strip->setCurrentIndex(0);
    }
    // Must precede load_tab, which builds the file name from this number.
    if (mode == TMode::library) log_number_ = newest_log_number(log_numbers(g_, kind_));
    active_ = 0;
    load_tab();
    show();
    raise();
    activateWindow();
}

void place_cascaded(QWidget& w, tess::TViewerGlobals& g, const std::function<QRect()>& monitor) {
    // The fallback leaves out taskbars and the like, while a given monitor rectangle is used as it
    // is.
    const QRect m = monitor ? monitor() : w.screen()->availableGeometry();
    const TWindowRect r =
        cascade_window(g.cascade_x, g.cascade_y, {m.x(), m.y(), m.width(), m.height()},
                       {w.x(), w.y(), w.width(), w.height()});
    // The frame's corner at the offsets, as a form's left and top are.
    w.resize(r.width, r.height);
    w.move(r.x, r.y);
}

void TLogViewer::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The event comes again whenever a hidden window is shown; placing it only once keeps the
    // position the user gave it.
    if (!placed_) {
        placed_ = true;
        place_cascaded(*this, g_, hooks_.monitor);
    }
    const TLogKindTexts& t = log_kind_texts(kind_);
    // This title lasts only in library mode, since refresh sets its own in the other two. Port 2
    // gives the library name, " - Data 2" and the kind's caption word; port 0 adds no port.
    std::string caption = g_.library_name;
    if (g_.data_port != 0) caption += " - Data " + std::to_string(g_.data_port);
    setWindowTitle(qs(caption + t.caption_word));
    const TMode mode = mode_of(g_);
    mn_back->setVisible(mode != TMode::library);
    tab_strip->setVisible(mode == TMode::datasets);
    refresh();
}

void TLogViewer::load_tab() {
    TLogTab& tab = tabs_[size_t(active_)];
    // A loaded tab is only shown again. To read a different source, the caller has to clear the
    // tab first.
    if (!tab.loaded()) {
        switch (mode_of(g_)) {
        case TMode::datasets:
            ++tab_loads_;
            if (selection_)
                load_dataset_log(g_, tab, kind_, active_, *selection_);
            else
                init_list_cache(tab.cache);
            break;
        case TMode::library:
            // Number 12 reads the file named by the kind's prefix followed by 12; with 0 there is
            // no log to read, and the list is empty.
            if (log_number_ > 0)
                load_library_log(tab, kind_,
                                 g_.logs_dir + log_kind_texts(kind_).file_prefix +
                                     std::to_string(log_number_));
            else
                init_list_cache(tab.cache);
            break;
        case TMode::device:
            // Set up before the transfer starts, since add_received_line discards lines for a tab
            // that is not loaded.
            init_list_cache(tab.cache);
            // The lines arrive day by day through add_received_line, for
            // the selection's days of the window's view kind.
            g_.selection = selection_.get();
            g_.deferred_kind = uint8_t(log_kind_texts(kind_).view);
            if (g_.views.start_transfer)
                g_.views.start_transfer(8, 1, log_kind_texts(kind_).transfer_caption);
            break;
        }
    }
    // Runs for loaded tabs too, so switching tabs changes the list. Its reset also picks up lines
    // added to the cache before the model showed this tab.
    model_->show_tab(&tab, log_kind_texts(kind_).header);
}

void TLogViewer::add_received_line(const std::string& line) {
    TLogTab& tab = tabs_[size_t(active_)];
    // After release the tabs are cleared and the model is detached, so late lines are dropped.
    if (released_ || !tab.loaded()) return;
    model_->append(tab, line);
}

void TLogViewer::refresh() {
    const TLogKindTexts& t = log_kind_texts(kind_);
    switch (mode_of(g_)) {
    case TMode::datasets: {
        lb_fnum->clear();
        bt_prev->hide();
        bt_next->hide();
        // With no active DataSet the single tab has no node, and the title is built without a file
        // name.
        const TDataSetNode* node = size_t(active_) < g_.active_datasets.size()
                                       ? g_.active_datasets[size_t(active_)]
                                       : nullptr;
        setWindowTitle(qs("DataSet " + (node ? node->file_name : std::string()) + t.caption_word));
        break;
    }
    case TMode::device:
        lb_fnum->clear();
        bt_prev->hide();
        bt_next->hide();
        setWindowTitle(t.device_caption);
        break;
    case TMode::library: {
        bt_prev->show();
        bt_next->show();
        lb_fnum->setText(qs(t.number_label + std::to_string(log_number_)));
        const auto& numbers = log_numbers(g_, kind_);
        // A result of 0 means there is no log in that direction, so the button is disabled.
        bt_prev->setEnabled(previous_log_number(numbers, log_number_) != 0);
        bt_next->setEnabled(next_log_number(numbers, log_number_) != 0);
        break;
    }
    }
}

void TLogViewer::bt_prevClick() {
    const int n = previous_log_number(log_numbers(g_, kind_), log_number_);
    // The button is disabled at the oldest log, but the method can also be called directly.
    if (n == 0) return;
    log_number_ = n;
    // load_tab would keep a loaded tab, so the old file's lines have to go before the new number
    // can take effect.
    clear_log_tab(tabs_[size_t(active_)]);
    load_tab();
    refresh();
}

void TLogViewer::bt_nextClick() {
    const int n = next_log_number(log_numbers(g_, kind_), log_number_);
    if (n == 0) return;
    log_number_ = n;
    // As in bt_prevClick, the tab is cleared so that load_tab reads the newly chosen file.
    clear_log_tab(tabs_[size_t(active_)]);
    load_tab();
    refresh();
}

void TLogViewer::select_tab(int index) {
    // The tab bar reports -1 when it has no current tab.
    if (index < 0 || size_t(index) >= tabs_.size()) return;
    // Set first, because load_tab and refresh both work on the active tab. The tab left behind
    // keeps its lines, so returning to it needs no second read.
    active_ = index;
    load_tab();
    refresh();
}

void TLogViewer::copy_lines(bool with_header) {
    TLogTab& tab = tabs_[size_t(active_)];
    // The view's selection is turned into one flag per line, starting from all false so that marks
    // from an earlier copy vanish. With 8 lines and rows 2 and 5 selected, just those two flags
    // are set.
    tab.selected.assign(tab.cache.count, false);
    for (const QModelIndex& i : list->selectionModel()->selectedRows())
        if (i.row() >= 0 && size_t(i.row()) < tab.selected.size())
            tab.selected[size_t(i.row())] = true;
    const bool all = sel_all->isChecked();
    const std::string text =
        copy_log_lines(tab, with_header ? log_kind_texts(kind_).header : "", all);
    if (!all) list->clearSelection();
    QGuiApplication::clipboard()->setText(line_text(text));
    // Select All holds for one copy; the next one goes by the selected rows again.
    sel_all->setChecked(false);
}

void TLogViewer::copy_msgsClick() {
    copy_lines(false);
}

void TLogViewer::CopywithHeader1Click() {
    copy_lines(true);
}

void TLogViewer::sel_allClick() {
    // The check is the state: the action toggles it by itself.
}

void TLogViewer::mn_backClick() {
    if (!selection_) return;
    // Moved out before close, because release drops the window's own hold on the selection. The
    // hook and the view kind are copied as well, so nothing after close touches the window. By the
    // time hand_back runs, the closed hook has already taken this window off the manager's list.
    std::shared_ptr<TDataSelection> back = std::move(selection_);
    const auto hand_back = hooks_.back_to_days;
    const TViewKind view = log_kind_texts(kind_).view;
    close();
    if (hand_back) hand_back(view, std::move(back));
}

void TLogViewer::findtextClick() {
    if (!finddlg) return;
    finddlg->show();
    finddlg->raise();
}

void TLogViewer::mn_hfClick() {
    if (hooks_.show_highlight) hooks_.show_highlight(this);
}

void TLogViewer::set_find_position(int32_t position) {
    tabs_[size_t(active_)].find_position = position;
}

bool TLogViewer::show_found(int32_t line) {
    // Cleared before the range test, so a search that finds nothing, such as line -1, leaves no
    // old match selected.
    list->clearSelection();
    if (line < 0 || uint32_t(line) >= tabs_[size_t(active_)].cache.count) return false;
    // Remembered in the tab, so each tab keeps its own place in a search.
    tabs_[size_t(active_)].find_position = line;
    const QModelIndex i = model_->index(line, 0);
    list->selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
    list->scrollTo(i);
    return true;
}

void TLogViewer::repaint_lines() {
    // Colours are worked out in the model's data method, so redrawing the visible rows is enough
    // and the selection survives.
    list->viewport()->update();
}

void TLogViewer::closeEvent(QCloseEvent* e) {
    release();
    QWidget::closeEvent(e);
}

void TLogViewer::release() {
    if (released_) return;
    // Set before anything else, so the later call from the destructor, or one made from within the
    // closed hook, returns at once.
    released_ = true;
    // The model reads the tab's cache directly, so it has to let go before the tabs are cleared.
    model_->show_tab(nullptr, {});
    for (TLogTab& t : tabs_)
        clear_log_tab(t);
    // The window owns its selection in every mode: it goes with the window,
    // and the transfer's pointer to it with it.
    if (g_.selection == selection_.get()) g_.selection = nullptr;
    selection_.reset();
    // Last, so the manager hears of the closing once the lines and the selection are gone.
    if (hooks_.closed) hooks_.closed(this);
}

// ---- The open windows of each kind.

TLogViewers::TLogViewers(TViewerGlobals& g, QWidget* main_window, QObject* parent)
    : QObject(parent), g_(g), main_window_(main_window) {
    setObjectName("log_viewers");
    highdlg_ = new Thighdlg(g, main_window);
}

TLogViewers::~TLogViewers() {
    for (auto& kind : open_) {
        // The list is copied and emptied first, and detach clears the hooks, so deleting a viewer
        // cannot call back into the list being walked.
        const std::vector<TLogViewer*> windows = kind;
        kind.clear();
        for (TLogViewer* w : windows) {
            w->detach();
            delete w;
        }
    }
    delete highdlg_;
}

TLogViewer* TLogViewers::open(TLogKind kind, std::shared_ptr<TDataSelection> selection) {
    auto& list = open_[size_t(kind)];
    // A fifth window of a kind is refused with null, so callers must check the result.
    if (int(list.size()) >= kMaxWindows) return nullptr;
    TLogViewer::THooks hooks;
    hooks.closed = [this, kind](TLogViewer* w) {
        // The list is looked up again by kind, as the hook runs long after open has returned.
        auto& l = open_[size_t(kind)];
        l.erase(std::remove(l.begin(), l.end(), w), l.end());
        if (changed) changed();
    };
    hooks.back_to_days = [this](TViewKind view, std::shared_ptr<TDataSelection> sel) {
        if (back_to_days) back_to_days(view, std::move(sel));
    };
    hooks.show_highlight = [this](TLogViewer* w) {
        // One dialog serves all Messages windows; while it is visible it keeps its present target.
        if (!highdlg_->isVisible()) highdlg_->show_for(w);
    };
    // Without a main window the hook stays empty, and place_cascaded uses the viewer's own screen.
    if (main_window_)
        hooks.monitor = [this] {
            QScreen* s = main_window_->screen();
            return s ? s->geometry() : QRect(0, 0, 1024, 768);
        };
    TLogViewer* w = nullptr;
    switch (kind) {
    case TLogKind::messages:
        w = new Tmsgsdlg(kind, g_, std::move(selection), std::move(hooks), main_window_);
        break;
    case TLogKind::timing:
        w = new Ttimsdlg(kind, g_, std::move(selection), std::move(hooks), main_window_);
        break;
    case TLogKind::calibrations:
        w = new Tcalsdlg(kind, g_, std::move(selection), std::move(hooks), main_window_);
        break;
    case TLogKind::events:
        w = new Tevtsdlg(kind, g_, std::move(selection), std::move(hooks), main_window_);
        break;
    }
    // Listed before start, since start may begin a transfer whose lines find their window through
    // newest.
    list.push_back(w);
    if (changed) changed();
    w->start();
    return w;
}

int TLogViewers::count(TLogKind kind) const {
    return int(open_[size_t(kind)].size());
}

TLogViewer* TLogViewers::newest(TLogKind kind) const {
    const auto& l = open_[size_t(kind)];
    // New windows are added at the end, so the last entry is the newest; null when none of the
    // kind is open.
    return l.empty() ? nullptr : l.back();
}

TLogViewer* TLogViewers::window(TLogKind kind, int index) const {
    const auto& l = open_[size_t(kind)];
    return index >= 0 && size_t(index) < l.size() ? l[size_t(index)] : nullptr;
}

void TLogViewers::add_received_line(TViewKind view, const std::string& line) {
    // Older windows of the kind get nothing, and with none open the line is dropped.
    if (TLogViewer* w = newest(log_kind_of(view))) w->add_received_line(line);
}

void TLogViewers::show_newest(TViewKind view) {
    if (TLogViewer* w = newest(log_kind_of(view))) {
        w->show();
        w->raise();
    }
}
