/*
 * Three table windows share make_grid, which builds a read-only grid, and set_rows, which replaces
 * its contents. The thread window is fed in two steps, names first and figures after, and shows no
 * figures until names exist. TCopyGridWindow keeps the strings last given to fill_grid and makes
 * the clipboard text from them, not from the cells. A routing refresh also opens its window,
 * whereas an ARP refresh only fills the grid.
 */
#include "brannox/status/threads.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"
#include "brannox/core/engine.h"
#include "brannox/status/model/threads.h"

namespace {

QTableWidget* make_grid(const char* name, const std::vector<std::string>& header) {
    auto* t = named(new QTableWidget(0, int(header.size())), name);
    QStringList h;
    for (const std::string& s : header)
        h << qs(s);
    t->setHorizontalHeaderLabels(h);
    t->verticalHeader()->hide();
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return t;
}

// The table owns its items and deletes those that are replaced or whose rows are dropped, so
// nothing is freed here. Each row should hold one text per column: a cell that gets none keeps its
// former text.
void set_rows(QTableWidget* t, const std::vector<std::vector<std::string>>& rows) {
    t->setRowCount(int(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c)
            t->setItem(int(r), int(c), new QTableWidgetItem(qs(rows[r][c])));
}

const std::vector<std::string> kThreadHeader = {
    "Thread Name", "Blk", "Pri", "Cnt", "Evt", "Last Run", "Ievt", "Percent", "Total Time"};

} // namespace

Tthrdlg::Tthrdlg(TStatusEnv& env, QWidget* parent)
    : TStatusWindow(env, "Tthrdlg", "Thread Status", parent) {
    auto* lay = new QVBoxLayout(this);
    sg_threads = make_grid("sg_threads", kThreadHeader);
    lay->addWidget(sg_threads);
    auto* g = new QGridLayout;
    lb_boot = value_row(g, 0, "Seconds Since Boot:", "lb_boot");
    lb_total = value_row(g, 1, "Total Thread Percentage:", "lb_total");
    lay->addLayout(g);
    OKBtn = named(new QPushButton("OK"), "OKBtn");
    lay->addWidget(OKBtn, 0, Qt::AlignRight);
    connect(OKBtn, &QPushButton::clicked, this, &QWidget::hide);
    resize(620, 420);
}

// Starts with the station's id instead of the common caption prefix. It is read at the first
// showing only, so the id must be known by then.
QString Tthrdlg::first_caption() const {
    return qs(env_.s.station_id + " Thread Status");
}

void Tthrdlg::set_thread_names() {
    sg_threads->setRowCount(env_.d.thread_name_count);
    // One width for each of the nine columns in kThreadHeader; a change to the header needs this
    // list and the loop's bound changed too.
    const int widths[] = {80, 32, 32, 32, 32, 70, 36, 56, 100};
    for (int c = 0; c < 9; ++c)
        sg_threads->setColumnWidth(c, widths[c]);
}

void Tthrdlg::refresh_thread_status() {
    // Without names there are no rows to build. The test also guards the cast below, where a count
    // of -1 would turn into a huge size_t.
    if (env_.d.thread_name_count <= 0) return;
    const TThreadView v = thread_view(env_.d.thread_status.data(), env_.d.thread_names.data(),
                                      size_t(env_.d.thread_name_count));
    // With a zero total the former rows and sums stay on the screen, and only the log tells of it.
    if (v.total_zero) {
        env_.engine.log_message("Threads total time = 0");
        return;
    }
    set_rows(sg_threads, v.rows);
    show_value(lb_boot, v.seconds_since_boot);
    show_value(lb_total, v.total_percentage);
}

TCopyGridWindow::TCopyGridWindow(TStatusEnv& env, const char* klass, const char* design_caption,
                                 const char* grid_name, std::vector<std::string> header,
                                 QWidget* parent)
    : TStatusWindow(env, klass, design_caption, parent), header_(std::move(header)) {
    // Reads header_ because header has already been moved from. The grid has no parent yet; the
    // derived constructor must add it to its layout, which makes the window its owner.
    grid = make_grid(grid_name, header_);
    // With this policy the grid's own actions form its pop-up menu, so adding mn_copy below is all
    // the menu needs.
    grid->setContextMenuPolicy(Qt::ActionsContextMenu);
    mn_copy = new QAction("Copy to Clipboard", grid);
    mn_copy->setObjectName("mn_copy");
    mn_copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    // Ctrl+C works only while the grid or one of its children has the focus.
    mn_copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    grid->addAction(mn_copy);
    connect(mn_copy, &QAction::triggered, this, &TCopyGridWindow::copy_to_clipboard);
}

std::string TCopyGridWindow::clipboard_text() const {
    return grid_csv(header_, rows_);
}

void TCopyGridWindow::copy_to_clipboard() {
    QApplication::clipboard()->setText(qs(clipboard_text()));
}

void TCopyGridWindow::fill_grid(const std::vector<std::vector<std::string>>& rows) {
    rows_ = rows;
    set_rows(grid, rows);
}

Troutedlg::Troutedlg(TStatusEnv& env, QWidget* parent)
    : TCopyGridWindow(env, "Troutedlg", "Routing Table", "sg_route",
                      {"IP Address", "Interface", "Port", "Last Heard"}, parent) {
    auto* lay = new QVBoxLayout(this);
    grid->setColumnWidth(0, 96);
    grid->setColumnWidth(2, 130);
    lay->addWidget(grid);
    auto* buttons = new QHBoxLayout;
    bt_refresh = named(new QPushButton("&Refresh"), "bt_refresh");
    bt_close = named(new QPushButton("&Close"), "bt_close");
    buttons->addStretch();
    buttons->addWidget(bt_refresh);
    buttons->addWidget(bt_close);
    lay->addLayout(buttons);
    resize(460, 300);
    // The button stays disabled until refresh_routing_table enables it again, so repeated clicks
    // do not queue the request twice.
    connect(bt_refresh, &QPushButton::clicked, this, [this] {
        bt_refresh->setEnabled(false);
        env_.engine.queue_command(37, 536);
    });
    // Replies that arrive after Close (the polls' own) leave it closed.
    connect(bt_close, &QPushButton::clicked, this, [this] {
        // refresh_routing_table does not look at this flag and shows a hidden window, so holding
        // late replies back rests with its caller.
        env_.s.routing_refresh_pending = true;
        hide();
    });
}

// Runs after the first caption has been set and replaces it, and at each later showing it picks up
// a changed station id.
void Troutedlg::every_showing() {
    setWindowTitle(qs(env_.s.station_id + " Routing Table"));
}

void Troutedlg::refresh_routing_table() {
    // A negative count is raised to 0 before the cast, which would otherwise make an enormous
    // number of rows of it.
    fill_grid(routing_rows(env_.s.routing_table.data(), size_t(std::max(env_.s.route_count, 0)),
                           env_.s.base_port));
    bt_refresh->setEnabled(true);
    if (!isVisible()) show_status();
}

Tarpdlg::Tarpdlg(TStatusEnv& env, QWidget* parent)
    : TCopyGridWindow(env, "Tarpdlg", "Ethernet ARP Status", "sg_arp",
                      {"IP Address", "MAC Address", "Timeout"}, parent) {
    auto* lay = new QVBoxLayout(this);
    grid->setColumnWidth(0, 86);
    grid->setColumnWidth(2, 60);
    lay->addWidget(grid);
    OKBtn = named(new QPushButton("OK"), "OKBtn");
    lay->addWidget(OKBtn, 0, Qt::AlignRight);
    connect(OKBtn, &QPushButton::clicked, this, &QWidget::hide);
    resize(360, 300);
    // Needs the grid that the base constructor made, and gives the window its rows before the
    // first showing.
    refresh_arp_status();
}

void Tarpdlg::refresh_arp_status() {
    fill_grid(arp_rows(env_.s.arp_status.data()));
}
