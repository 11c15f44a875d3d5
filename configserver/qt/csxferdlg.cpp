/*
 * Fetches a station list from the current configuration server, then the details of the station
 * picked, and hands the user's choice to a callback. start() sends a request; socket notifiers and
 * a timer then call pump(), which steps the transfer, and the transfer's events fill the grid or
 * the tree. The nodes belong to the transfer: sorted_ and node_ point into its list, so a running
 * transfer is aborted first and free_station_list drops the pointers together with the nodes.
 * details_mode_ tells whether "Show Station List" goes back to the list in memory or asks the
 * server.
 */
#include "configserver/qt/csxferdlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSocketNotifier>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "configserver/qt/csdlg.h"
#include "platform/qt/qtplatform.h"

namespace {

template <typename W> W* named(W* w, const char* name) {
    w->setObjectName(name);
    w->setAccessibleName(name);
    return w;
}

QString ui(const std::string& s) {
    return platform::ui_text(s);
}

} // namespace

void show_configserver_transfer(const std::string& program_dir, bool need_data_port,
                                bool primary_interface, TStationCallback callback) {
    Tcsxferdlg::instance().show_transfer(program_dir, need_data_port, primary_interface,
                                         std::move(callback));
}

// Called before any show, this creates the window, and hide_transfer then returns at once because
// it is not visible.
void hide_configserver_transfer() {
    Tcsxferdlg::instance().hide_transfer();
}

Tcsxferdlg& Tcsxferdlg::instance() {
    // show_transfer can give the window to another window, which deletes it along with itself. The
    // QPointer then turns null and the next call makes a new one.
    static QPointer<Tcsxferdlg> w;
    if (!w) w = new Tcsxferdlg;
    return *w;
}

Tcsxferdlg::Tcsxferdlg(QWidget* parent) : QDialog(parent), csdlg_(new Tcsdlg(this)) {
    setWindowTitle("ConfigServer");
    setModal(false);

    auto* grp_cur = new QGroupBox("Current ConfigServer");
    lb_cursrv = named(new QLabel, "lb_cursrv");
    bt_choose = new QPushButton("Choose");
    bt_choose->setObjectName("bt_choose");
    auto* cur = new QHBoxLayout(grp_cur);
    cur->addWidget(lb_cursrv, 1);
    cur->addWidget(bt_choose);

    auto* grp_com = new QGroupBox("Communications");
    lb_stat = named(new QLabel, "lb_stat");
    bt_abort = new QPushButton("Abort");
    bt_abort->setObjectName("bt_abort");
    auto* com = new QHBoxLayout(grp_com);
    com->addWidget(lb_stat, 1);
    com->addWidget(bt_abort);

    // The station group and the detail group share the layout and take turns: a hidden group takes
    // no room, and the stretch goes to the one shown.
    grp_all = named(new QGroupBox("Stations"), "grp_all");
    sg_stn = named(new QTableWidget(0, 6), "sg_stn");
    sg_stn->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sg_stn->setSelectionBehavior(QAbstractItemView::SelectRows);
    sg_stn->setSelectionMode(QAbstractItemView::SingleSelection);
    sg_stn->verticalHeader()->hide();
    QStringList header;
    for (int c = 0; c < 6; ++c) {
        header << cshandover::kGridHeader[c];
        sg_stn->setColumnWidth(c, cshandover::kColumnWidths[c]);
    }
    sg_stn->setHorizontalHeaderLabels(header);
    sg_stn->setMinimumSize(560, 220);
    auto* grp_sort = new QGroupBox("Sort");
    rb_tag = named(new QRadioButton("Tag"), "rb_tag");
    rb_dp1 = named(new QRadioButton("DP 1"), "rb_dp1");
    rb_dp2 = named(new QRadioButton("DP 2"), "rb_dp2");
    rb_dp3 = named(new QRadioButton("DP 3"), "rb_dp3");
    rb_dp4 = named(new QRadioButton("DP 4"), "rb_dp4");
    auto* sort = new QVBoxLayout(grp_sort);
    for (QRadioButton* b : {rb_tag, rb_dp1, rb_dp2, rb_dp3, rb_dp4}) {
        sort->addWidget(b);
        // clicked comes only from the user, not from setChecked(), so show_station_list can preset
        // the buttons without filling the grid twice.
        connect(b, &QRadioButton::clicked, this, [this] { fill_station_grid(); });
    }
    auto* grp_realm = new QGroupBox("Realm Requested");
    rb_auto = new QRadioButton("Automatic");
    rb_auto->setObjectName("rb_auto");
    rb_local = new QRadioButton("Local");
    rb_local->setObjectName("rb_local");
    rb_inet = new QRadioButton("Internet");
    rb_inet->setObjectName("rb_inet");
    // Has no text of its own: the edit field beside it holds the realm that goes with this choice.
    rb_other = named(new QRadioButton, "rb_other");
    edt_realm = named(new QLineEdit, "edt_realm");
    auto* realm = new QGridLayout(grp_realm);
    realm->addWidget(rb_auto, 0, 0, 1, 2);
    realm->addWidget(rb_local, 1, 0, 1, 2);
    realm->addWidget(rb_inet, 2, 0, 1, 2);
    realm->addWidget(rb_other, 3, 0);
    realm->addWidget(edt_realm, 3, 1);
    auto* side = new QVBoxLayout;
    side->addWidget(grp_sort);
    side->addWidget(grp_realm);
    side->addStretch();
    auto* all = new QHBoxLayout(grp_all);
    all->addWidget(sg_stn, 1);
    all->addLayout(side);

    grp_detail = named(new QGroupBox("Station Detail"), "grp_detail");
    stntree = named(new QTreeWidget, "stntree");
    stntree->setHeaderHidden(true);
    stntree->setMinimumSize(560, 220);
    auto* det = new QVBoxLayout(grp_detail);
    det->addWidget(stntree);

    lb_inst = named(new QLabel, "lb_inst");
    lb_inst->setStyleSheet("color: red");
    bt_ok = new QPushButton("Add or Update Station");
    bt_ok->setObjectName("bt_ok");
    bt_slist = new QPushButton("Show Station List");
    bt_slist->setObjectName("bt_slist");
    bt_close = new QPushButton("&Close");
    bt_close->setObjectName("bt_close");
    // Keeps Return in the realm field from clicking a button.
    for (QPushButton* b : {bt_choose, bt_abort, bt_ok, bt_slist, bt_close})
        b->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bt_ok);
    buttons->addWidget(bt_slist);
    buttons->addStretch();
    buttons->addWidget(bt_close);

    list_stat = named(new QListWidget, "list_stat");
    list_stat->setFixedHeight(90);

    auto* top = new QVBoxLayout(this);
    top->addWidget(grp_cur);
    top->addWidget(grp_com);
    top->addWidget(grp_all, 1);
    top->addWidget(grp_detail, 1);
    top->addWidget(lb_inst);
    top->addLayout(buttons);
    top->addWidget(list_stat);

    connect(bt_choose, &QPushButton::clicked, this, &Tcsxferdlg::bt_chooseClick);
    connect(bt_abort, &QPushButton::clicked, this, &Tcsxferdlg::bt_abortClick);
    connect(bt_ok, &QPushButton::clicked, this, &Tcsxferdlg::bt_okClick);
    connect(bt_slist, &QPushButton::clicked, this, &Tcsxferdlg::bt_slistClick);
    connect(bt_close, &QPushButton::clicked, this, &Tcsxferdlg::bt_closeClick);
    // A press on a row, or a row selected another way (keyboard, the
    // accessibility bus), chooses that station.
    connect(sg_stn, &QTableWidget::itemSelectionChanged, this, [this] {
        // No rows means the selection was just cleared, and while the group is hidden a change is
        // not a choice. A mouse press on a new row comes here first and then to cellPressed, so
        // the flag tells that handler the row is already dealt with.
        const auto rows = sg_stn->selectionModel()->selectedRows();
        if (rows.isEmpty() || grp_all->isHidden()) return;
        selection_pressed_ = true;
        sg_stnMouseDown(rows.front().row());
    });
    // Pressing the row that is already selected changes no selection, so this signal is what opens
    // the same station again after a return from the tree.
    connect(sg_stn, &QTableWidget::cellPressed, this, [this](int row, int) {
        if (selection_pressed_) {
            selection_pressed_ = false;
            return;
        }
        sg_stnMouseDown(row);
    });
    connect(stntree, &QTreeWidget::itemSelectionChanged, this, [this] {
        const auto sel = stntree->selectedItems();
        if (!sel.isEmpty()) stntreeChange(sel.front());
    });

    // These handlers run from inside calls to the transfer, such as the step() in pump(), so the
    // transfer is still at work when they touch the window.
    transfer_.events.status = [this](const std::string& s) { set_status(s); };
    transfer_.events.list_done = [this] { show_station_list(); };
    transfer_.events.details_done = [this](csxfer::TStationNode& n) { show_station_tree(n); };
    transfer_.events.list_freed = [this] { free_station_list(); };

    // The transfer's time-out needs a look now and then while nothing arrives.
    timeout_timer_ = new QTimer(this);
    // Each tick steps the transfer without waiting, so a silent server is noticed about a quarter
    // of a second late at worst: the 30000 ms time-out shows by roughly 30250 ms while the event
    // loop runs freely.
    timeout_timer_->setInterval(250);
    connect(timeout_timer_, &QTimer::timeout, this, [this] { pump(); });

    grp_all->hide();
    grp_detail->hide();
}

Tcsxferdlg::~Tcsxferdlg() = default;

void Tcsxferdlg::set_status(const std::string& text) {
    // The trail keeps the texts in order, while the label shows just the latest.
    trail_.push_back(text);
    lb_stat->setText(ui(text));
}

void Tcsxferdlg::show_transfer(const std::string& program_dir, bool need_data_port,
                               bool primary_interface, TStationCallback callback) {
    program_dir_ = program_dir;
    profile_ = {need_data_port, primary_interface};
    callback_ = std::move(callback);
    servers_.set_program_dir(program_dir);
    // The callers' station lists are modal: a window of theirs is the only
    // kind that takes input beside them.
    QWidget* owner = QApplication::activeModalWidget();
    // A modal window blocks input to windows that are not its children, so this one is moved under
    // it. Qt::Window keeps it a separate window instead of a widget drawn inside its new parent.
    if (owner && owner != this && parentWidget() != owner) {
        hide();
        setParent(owner, Qt::Window);
    }
    // Done on each call, even when the window is already open: the old list goes and the active
    // server is loaded again from the new program directory.
    reset_configserver_dialog();
    if (!isVisible()) show();
    raise();
    activateWindow();
}

void Tcsxferdlg::hide_transfer() {
    if (!isVisible()) return;
    // hide() sends no close event, so the cleanup of closeEvent is repeated here.
    hide();
    abort_transfer();
    free_station_list();
}

void Tcsxferdlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The shrinking is done once in the window's life; a later show keeps the size the user gave
    // it.
    if (shown_before_) return;
    shown_before_ = true;
    if (list_stat->isHidden()) return;
    // The window loses the list's room with the list.
    const int room = list_stat->height() + layout()->spacing();
    // With the fixed height of 90 and a layout spacing of 6, for example, room is 96 and the
    // window becomes 96 pixels shorter, so the other widgets keep their sizes.
    list_stat->hide();
    layout()->activate(); // the minimum height without the list, before the resize
    resize(width(), height() - room);
}

void Tcsxferdlg::closeEvent(QCloseEvent* e) {
    // The window outlives its closing and is shown again by instance(), so a transfer or list left
    // here would stay in memory behind a hidden window.
    abort_transfer();
    free_station_list();
    QDialog::closeEvent(e);
}

void Tcsxferdlg::free_station_list() {
    // With the list gone there is nothing to switch back to: the next "Show
    // Station List" asks the server again.
    details_mode_ = false;
    // The pointers go before the nodes they point to. With sorted_ and items_ empty, a selection
    // signal raised while the widgets are cleared finds no station and no tree entry to act on.
    sorted_.clear();
    node_ = nullptr;
    items_.clear();
    stntree->clear();
    sg_stn->clearSelection();
    sg_stn->setRowCount(0);
    // This only empties the parser's list and raises no event, so the call is also fine from the
    // list_freed handler.
    transfer_.free_station_list();
}

void Tcsxferdlg::reset_configserver_dialog() {
    bt_ok->setEnabled(false);
    details_mode_ = false;
    // The abort comes before the freeing because a details request writes into a node of that
    // list. The labels are set afterwards, so no text of the ended transfer remains.
    abort_transfer();
    free_station_list();
    servers_.load_active_server();
    lb_cursrv->setText(ui(servers_.current().text));
    lb_stat->clear();
    grp_all->hide();
    grp_detail->hide();
    lb_inst->clear();
}

void Tcsxferdlg::watch_socket() {
    stop_watching();
    if (!transfer_.busy()) return;
    // Notifiers are tied to one descriptor, so new ones are made for each. During a host-name
    // lookup this is the lookup's descriptor, and wants_write() is false.
    read_note_ = std::make_unique<QSocketNotifier>(transfer_.fd(), QSocketNotifier::Read);
    connect(read_note_.get(), &QSocketNotifier::activated, this, [this] { pump(); });
    write_note_ = std::make_unique<QSocketNotifier>(transfer_.fd(), QSocketNotifier::Write);
    // An idle socket is nearly always writable, so an enabled write notifier would fire without
    // pause once the request has been sent.
    write_note_->setEnabled(transfer_.wants_write());
    connect(write_note_.get(), &QSocketNotifier::activated, this, [this] { pump(); });
    timeout_timer_->start();
}

void Tcsxferdlg::pump() {
    // Noted before the step for comparison afterwards: when a lookup ends, the transfer stays busy
    // but goes on with a socket that has another descriptor.
    const int fd = transfer_.fd();
    // The step may close the descriptor: its notifiers must not be watching it then.
    if (read_note_) read_note_->setEnabled(false);
    if (write_note_) write_note_->setEnabled(false);
    transfer_.step(0);
    if (!transfer_.busy() || transfer_.fd() != fd) {
        // Notifiers of a closed descriptor must go before it can be reused.
        stop_watching();
        // Still busy here means the descriptor was replaced, so watching starts again on the new
        // one and the timer runs on.
        if (transfer_.busy()) watch_socket();
        return;
    }
    if (read_note_) read_note_->setEnabled(true);
    // Asked again after each step: true while connecting or with request bytes left to send, false
    // once the last byte is out.
    if (write_note_) write_note_->setEnabled(transfer_.wants_write());
}

// An empty id with a null target asks for the list; otherwise the reply is written straight into
// target, which must stay alive until the transfer ends. After a refusal nothing is watched.
void Tcsxferdlg::start(const std::string& id, csxfer::TStationNode* target) {
    stop_watching();
    const auto& cur = servers_.current();
    if (!transfer_.start(
            cur.text, cur.credentials, id,
            cshandover::realm_text(realm_button(), platform::file_text(edt_realm->text())), target))
        return;
    watch_socket();
}

void Tcsxferdlg::bt_chooseClick() {
    // The list belongs to the server chosen so far, so it is dropped before the dialog opens, and
    // it stays dropped after Cancel too.
    abort_transfer();
    free_station_list();
    csdlg_->choose_configserver(servers_);
    reset_configserver_dialog();
}

void Tcsxferdlg::bt_abortClick() {
    abort_transfer();
}

void Tcsxferdlg::stop_watching() {
    // Disabled at once, deleted later: this may run inside their own signal.
    if (read_note_) {
        read_note_->setEnabled(false);
        // release() passes the notifier to the event loop for deletion and leaves the pointer
        // null, so watch_socket can put a new one there at once.
        read_note_.release()->deleteLater();
    }
    if (write_note_) {
        write_note_->setEnabled(false);
        write_note_.release()->deleteLater();
    }
    timeout_timer_->stop();
}

void Tcsxferdlg::abort_transfer() {
    stop_watching();
    // An idle transfer is left alone, so callers can use this freely before a reset without
    // causing abort events.
    if (transfer_.busy()) transfer_.abort();
}

void Tcsxferdlg::bt_slistClick() {
    bt_ok->setEnabled(false);
    // Coming from the details, the grid is still filled and is simply shown again without a
    // request. Otherwise the old list is freed and the server is asked anew.
    if (details_mode_) {
        details_mode_ = false;
        grp_detail->hide();
        lb_inst->clear();
        grp_all->show();
        sg_stn->setFocus();
        return;
    }
    free_station_list();
    grp_all->hide();
    grp_detail->hide();
    start("", nullptr);
}

void Tcsxferdlg::show_station_list() {
    // Set before the filling, because fill_station_grid reads the sort key from these buttons. A
    // new list thus starts sorted by tag.
    rb_tag->setChecked(true);
    rb_auto->setChecked(true);
    grp_all->show();
    fill_station_grid();
    // A reply can bring stations and still carry a refusal, so the list is shown and the status
    // says so.
    if (transfer_.parser().authorization_refused()) set_status("AUTHENTICATION ERROR");
    sg_stn->setFocus();
}

// 0 sorts by tag and 1 to 4 by that data port, so "DP 3" gives 3. With no button checked the
// result is 0.
int Tcsxferdlg::sort_key() const {
    const QRadioButton* b[5] = {rb_tag, rb_dp1, rb_dp2, rb_dp3, rb_dp4};
    for (int i = 0; i < 5; ++i)
        if (b[i]->isChecked()) return i;
    return 0;
}

int Tcsxferdlg::realm_button() const {
    if (rb_local->isChecked()) return 1;
    if (rb_inet->isChecked()) return 2;
    if (rb_other->isChecked()) return 3;
    // Also the answer before the first list has arrived, when none of the realm buttons is checked
    // yet.
    return 0;
}

void Tcsxferdlg::fill_station_grid() {
    // Grid row r always shows sorted_[r]; sg_stnMouseDown relies on this to turn a row into a
    // station. The entries are pointers, so sorting again copies no station.
    sorted_ = cshandover::sort_stations(transfer_.stations(), sort_key());
    // Clearing and refilling can change the selection, and the handler would take that for the
    // user's choice and request a station.
    const QSignalBlocker block(sg_stn);
    sg_stn->setUpdatesEnabled(false);
    sg_stn->clearSelection();
    sg_stn->setRowCount(int(sorted_.size()));
    for (int r = 0; r < int(sorted_.size()); ++r)
        for (int c = 0; c < 6; ++c)
            sg_stn->setItem(
                r, c, new QTableWidgetItem(ui(cshandover::grid_cell(*sorted_[size_t(r)], c))));
    sg_stn->setUpdatesEnabled(true);
}

void Tcsxferdlg::sg_stnMouseDown(int row) {
    // The busy test keeps a second press from starting a request while the reply to an earlier one
    // is still arriving.
    if (row < 0 || row >= int(sorted_.size()) || transfer_.busy()) return;
    node_ = sorted_[size_t(row)];
    const std::string id = cshandover::request_id(node_->station);
    // A station with neither a data-port id nor a tag cannot be asked for:
    // the list stays where it is.
    if (id.empty()) return;
    grp_all->hide();
    stntree->clear();
    items_.clear();
    // Set before the request, so that "Show Station List" can bring back the hidden grid even if
    // start() is refused. The reply fills the node in place, within the list.
    details_mode_ = true;
    start(id, node_);
}

void Tcsxferdlg::show_station_tree(csxfer::TStationNode& node) {
    // Kept in a member because items_ stores the addresses of its entries; it must stay unchanged
    // for as long as the tree widget shows them.
    tree_ = cshandover::station_tree(node);
    const QSignalBlocker block(stntree);
    stntree->clear();
    items_.clear();
    // A std::function rather than a plain lambda, since it calls itself for the children. A null
    // parent makes a top-level item.
    std::function<void(QTreeWidgetItem*, const cshandover::TTreeItem&)> add =
        [&](QTreeWidgetItem* parent, const cshandover::TTreeItem& t) {
            auto* it = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(stntree);
            it->setText(0, ui(t.text));
            items_[it] = &t;
            for (const auto& c : t.children)
                add(it, c);
            it->setExpanded(t.expanded);
        };
    add(nullptr, tree_);
    stntree->scrollToTop();
    // A choice made for an earlier station must not carry over; the profile holds what the caller
    // of show_transfer asked for.
    choice_.reset(profile_);
    grp_detail->show();
    lb_inst->setText(ui(choice_.instruction()));
}

void Tcsxferdlg::stntreeChange(QTreeWidgetItem* item) {
    const auto f = items_.find(item);
    // An item without an entry in items_ is ignored, so the choice stays as it was.
    if (f == items_.end()) return;
    choice_.select(*f->second);
    bt_ok->setEnabled(choice_.ok_enabled());
    lb_inst->setText(ui(choice_.instruction()));
}

void Tcsxferdlg::bt_okClick() {
    if (!node_ || !choice_.ok_enabled()) return;
    // Built from the node and the choice into a member of its own, so it stays valid when the list
    // is freed later.
    handed_ = cshandover::handed_over(*node_, choice_);
    details_mode_ = false;
    grp_all->show();
    sg_stn->setFocus();
    bt_ok->setEnabled(false);
    grp_detail->hide();
    lb_inst->clear();
    // Called last, when the window is back at the list: the callback may hide this window, which
    // frees the nodes, and nothing here uses them afterwards.
    if (callback_) callback_(handed_);
}

void Tcsxferdlg::bt_closeClick() {
    hide_transfer();
}
