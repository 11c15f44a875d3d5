/*
 * Shows one station's detectors, queue counters and communication events, and lets the operator
 * switch detectors and events or flush the station's files. The constructor builds the widgets and
 * connects them; show_seed_page then notes the station in fetched_ and fills each section from
 * lib610. The fetched detectors and events stay in lists_, so scrolling and clicks work on that
 * copy, and a change is sent to the station in fetched_. Sections that need a running station or a
 * context are hidden when there is none.
 */
#include "mirva2/app/seedtab.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include "lib610/libclient.h"
#include "mirva2/app/uiutil.h"
#include "mirva2/core/mainview.h"
#include "mirva2/core/mirglob.h"
#include "mirva2/core/statustab.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Callers test the result for null before using it. That also covers fetched_, which is -1 until
// the page is first shown for a station.
TStationRecord* station(int index) {
    return globals().table.at(index);
}

// The lock is held for the read alone, so the answer is a snapshot. flush_station_files makes its
// own test because it has to keep the lock through the flush.
bool running(TStationRecord& s) {
    Lock lock(s.station_lock);
    return s.library_state == uint8_t(lib610::TStationState::running);
}

// Editing and selection are off, but a click still emits cellClicked, which is what the detector
// grid's toggling relies on.
QTableWidget* grid(const char* name, int columns) {
    auto* g = named(new QTableWidget(1, columns), name);
    g->verticalHeader()->hide();
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionMode(QAbstractItemView::NoSelection);
    return g;
}

// The given widths (0: the grid's default), widened where a heading would be cut.
void set_widths(QTableWidget* g, const QStringList& headings, const std::vector<int>& widths) {
    // The headings go in first, because the loop below measures them. `widths` needs an entry for
    // each column, as it is indexed without a check.
    g->setHorizontalHeaderLabels(headings);
    const QFontMetrics fm(g->horizontalHeader()->font());
    int total = 0;
    for (int c = 0; c < g->columnCount(); ++c) {
        const int given = widths[size_t(c)] ? widths[size_t(c)] : g->columnWidth(c);
        // A heading 60 pixels wide in a column given 35 makes it 76 wide; one measuring 15 leaves
        // the 35 alone.
        g->setColumnWidth(c, std::max(given, fm.horizontalAdvance(headings[c]) + 16));
        total += g->columnWidth(c);
    }
    g->setMinimumWidth(total + 2 * g->frameWidth() + 20);
}

// The grid cut back to one blank row below its headings.
void blank(QTableWidget* g) {
    set_grid_rows(g, 1);
    for (int c = 0; c < g->columnCount(); ++c)
        set_cell_text(g, 0, c, {});
}

// N comes from the row type and has to match the grid's column count, as with the seven strings
// per row for seedgrd_lcq.
template <size_t N>
void fill(QTableWidget* g, const std::vector<std::array<std::string, N>>& rows) {
    // An empty list still leaves one blank row, where set_grid_rows would be asked for none.
    if (rows.empty()) return blank(g);
    set_grid_rows(g, int(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < N; ++c)
            set_cell_text(g, int(r), int(c), qs(rows[r][c]));
}

// The layout is built on the box, so the box becomes the parent of `content` and deletes it with
// itself.
QGroupBox* group_of(const char* caption, const char* name, QWidget* content) {
    auto* g = named(new QGroupBox(caption), name);
    (new QVBoxLayout(g))->addWidget(content);
    return g;
}

} // namespace

TSeedPage::TSeedPage(TMainView& view, QWidget* parent) : QWidget(parent), view_(view) {
    setObjectName("seedpage");
    seedgrd_det = grid("seedgrd_det", 5);
    seedgrp_detstat = group_of("Detector Status", "seedgrp_detstat", seedgrd_det);
    seedgrd_ctrl = grid("seedgrd_ctrl", 2);
    seedgrp_ctrl = group_of("Control Detector Status", "seedgrp_ctrl", seedgrd_ctrl);
    seedgrd_lcq = grid("seedgrd_lcq", 7);
    seedgrp_mini = group_of("MiniSeed Generation Status", "seedgrp_mini", seedgrd_lcq);

    seedgrp_comm = named(new QGroupBox("Set Comm Events"), "seedgrp_comm");
    seedlb_bit = named(new QLabel("Number 0"), "seedlb_bit");
    seedscr_bit = named(new QScrollBar(Qt::Horizontal), "seedscr_bit");
    // The bar's value is the event number itself, so 0 to 31 covers 32 events.
    seedscr_bit->setRange(0, 31);
    seedscr_bit->setPageStep(8);
    seedscr_bit->setMinimumWidth(120);
    seededt_comm = named(new QLineEdit, "seededt_comm");
    seededt_comm->setReadOnly(true);
    seededt_comm->setMaxLength(11);
    seedck_comm = named(new QCheckBox("On"), "seedck_comm");
    auto* cl = new QGridLayout(seedgrp_comm);
    cl->addWidget(seedlb_bit, 0, 0);
    cl->addWidget(seedscr_bit, 0, 1);
    cl->addWidget(seededt_comm, 1, 0);
    cl->addWidget(seedck_comm, 1, 1);
    seedbt_flush = named(new QPushButton("Flush Files"), "seedbt_flush");

    auto* left = new QVBoxLayout;
    left->addWidget(seedgrp_detstat, 2);
    left->addWidget(seedgrp_ctrl, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(seedgrp_mini, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(seedgrp_comm);
    bottom->addStretch(1);
    bottom->addWidget(seedbt_flush);
    right->addLayout(bottom);
    auto* lay = new QHBoxLayout(this);
    lay->addLayout(left);
    lay->addLayout(right, 1);

    // cellClicked counts data rows from 0, while toggle_detector_enable takes the headings as row
    // 0 and wants the column first: a click on the top detector arrives as row 1.
    connect(seedgrd_det, &QTableWidget::cellClicked, this,
            [this](int row, int column) { toggle_detector_enable(column, row + 1); });
    connect(seedscr_bit, &QScrollBar::valueChanged, this, [this] { step_comm_event(); });
    connect(seedck_comm, &QCheckBox::toggled, this, [this] { set_comm_event_state(); });
    // The flush goes to the station selected in the view at the time of the click, not to
    // fetched_.
    connect(seedbt_flush, &QPushButton::clicked, this,
            [this] { flush_station_files(view_.selected_station()); });
    init_seed_page();
}

// The grids must exist by now, so the constructor calls this last. A width of 0, as for "4K Rec",
// keeps the column's present width unless its heading needs more.
void TSeedPage::init_seed_page() {
    set_widths(seedgrd_det, {"Detector Name", "Active", "Declared", "First", "Enab."},
               {180, 40, 50, 35, 35});
    set_widths(seedgrd_ctrl, {"Control Detector", "On/Off"}, {200, 50});
    set_widths(seedgrd_lcq, {"Channel", "512 Rec", "Age", "4K Rec", "4K Over", "4K Age", "4K Writ"},
               {48, 48, 35, 0, 44, 0, 0});
    blank(seedgrd_det);
    blank(seedgrd_ctrl);
    blank(seedgrd_lcq);
}

void TSeedPage::show_seed_page(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    set_visible_page(*s, kPageSeed);
    // Set before the sections are filled, because filling the events can move the check box, whose
    // handler looks up fetched_.
    fetched_ = index;
    show_detectors(index);
    show_lcq_list(index);
    show_comm_events(index);
}

void TSeedPage::show_detectors(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    if (!running(*s)) {
        seedgrp_detstat->hide();
        seedgrp_ctrl->hide();
        return;
    }
    seedgrp_detstat->show();
    seedgrp_ctrl->show();
    lib610::TStationContext* ctx = s->context.load();
    // Emptied before the fetch, so that nothing from an earlier station can remain.
    lists_.detectors.clear();
    lists_.controls.clear();
    // A failed call and an empty list end alike: both grids go blank and the control detectors are
    // not asked for.
    if (lib610::get_detector_list(ctx, lists_.detectors) != 0 || lists_.detectors.empty()) {
        lists_.detectors.clear();
        blank(seedgrd_det);
        blank(seedgrd_ctrl);
        return;
    }
    fill(seedgrd_det, detector_rows(lists_.detectors));
    // A failure here drops only the control list; the detector grid filled above stays.
    if (lib610::get_control_detector_list(ctx, lists_.controls) != 0) lists_.controls.clear();
    fill(seedgrd_ctrl, control_detector_rows(lists_.controls));
}

void TSeedPage::show_lcq_list(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    lib610::TStationContext* ctx = s->context.load();
    // This section depends on the context pointer and not on the running state, and the flush
    // button comes and goes with it.
    seedgrp_mini->setVisible(ctx != nullptr);
    seedbt_flush->setVisible(ctx != nullptr);
    if (!ctx) return;
    std::vector<lib610::TLcqListEntry> list;
    if (lib610::get_lcq_list(ctx, list) != 0) return blank(seedgrd_lcq);
    std::vector<std::array<std::string, 7>> rows;
    {
        // The lock covers only the building of the rows, which reads the station's archive. The
        // library call and the drawing of the grid stay outside it.
        Lock lock(s->station_lock);
        rows = lcq_rows(list, s->archive);
    }
    fill(seedgrd_lcq, rows);
}

void TSeedPage::show_comm_events(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    if (!running(*s)) {
        seedgrp_comm->hide();
        return;
    }
    seedgrp_comm->show();
    // Lowered before the read, so that after a failure neither scrolling nor ticking uses the
    // table.
    lists_.comm_events_read = false;
    if (lib610::get_comm_events(s->context.load(), lists_.comm_events.data()) != 0) {
        seededt_comm->clear();
        // Without the blocker, unticking the box would run set_comm_event_state as if the operator
        // had clicked.
        const QSignalBlocker block(seedck_comm);
        seedck_comm->setChecked(false);
        return;
    }
    lists_.comm_events_read = true;
    // Called directly because the bar has not moved and so emits no signal, yet the name and state
    // may be new.
    step_comm_event();
}

void TSeedPage::step_comm_event() {
    const int n = seedscr_bit->value();
    seedlb_bit->setText(QString("Number %1").arg(n));
    TCommEventView e;
    if (lists_.comm_events_read) e = comm_event(lists_.comm_events, n);
    seededt_comm->setText(qs(e.name).toUpper());
    // Setting the box from the table sends nothing (the state is the same).
    seedck_comm->setChecked(e.on);
}

void TSeedPage::set_comm_event_state() {
    // With no table read there is nothing to change, so the tick is taken back; the blocker keeps
    // that from calling this method again.
    if (!lists_.comm_events_read) {
        seededt_comm->clear();
        const QSignalBlocker block(seedck_comm);
        seedck_comm->setChecked(false);
        return;
    }
    const int n = seedscr_bit->value();
    const bool on = seedck_comm->isChecked();
    // The leading :: reaches the core function that the member's name hides. A false result ends
    // here with nothing sent, which keeps step_comm_event's own setting of the box quiet.
    if (!::set_comm_event_state(lists_, n, on)) return;
    if (TStationRecord* s = station(fetched_))
        lib610::set_comm_event(s->context.load(), n, on ? 1 : 0);
}

void TSeedPage::toggle_detector_enable(int column, int row) {
    // No entry means the click changes nothing, so neither the grid nor the station is touched.
    const auto entry = ::toggle_detector_enable(lists_, column, row);
    if (!entry) return;
    // Back to the grid's own count: row 1 is item row 0, and column 4 is "Enab.".
    seedgrd_det->item(row - 1, 4)->setText(qs(yes_no(entry->state[0])));
    if (TStationRecord* s = station(fetched_))
        lib610::set_detector_enable(s->context.load(), *entry);
}

void TSeedPage::flush_station_files(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    // Held across both the test and the flush, so no thread that takes this lock can change the
    // state in between.
    Lock lock(s->station_lock);
    if (s->library_state == uint8_t(lib610::TStationState::running))
        mirva2::flush_all_streams(s->archive, true);
}
