/*
 * Runs the modeless scheduling window, which keeps times as seconds since 2000 and lists the
 * schedules in a grid. A round starts in show_schedules(): the form brings its state up to date,
 * then the widgets are set from it. The button slots leave the work to the form; adding and
 * applying first collect the pickers and boxes with read_controls(), and the grid is rebuilt from
 * form.rows() after a change. Cancel and closing the window both call form.cancel(). The time-zone
 * offset is asked for anew at each use through offset_().
 */
#include "brannox/devicedlg/qt/recwin.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "brannox/devicedlg/qt/dlgutil.h"

using devdlg::named;
using devdlg::qs;

namespace {

// Seconds from 1970-01-01 to 2000-01-01, both at midnight UTC: 10957 days of 86400 seconds.
constexpr qint64 kEpoch2000 = 946684800;

// The cast drops any fraction, so 86400.5 gives 2000-01-02 00:00:00. UTC keeps the computer's own
// time zone and daylight saving out of the pickers.
QDateTime date_time_of(double seconds) {
    return QDateTime::fromSecsSinceEpoch(qint64(seconds) + kEpoch2000, Qt::UTC);
}

// Must use UTC as date_time_of() does, or a time would shift on its way through the pickers.
// 2000-01-01 01:00 gives 3600; an earlier date than 2000 gives a negative count.
double seconds_of(const QDate& d, const QTime& t) {
    return double(QDateTime(d, t, Qt::UTC).toSecsSinceEpoch() - kEpoch2000);
}

// The station's formats in the pickers' letters: minutes are "m", months "M".
QString time_picker_format(const std::string& f) {
    // "hh:nn:ss" becomes "hh:mm:ss". replace() is case-sensitive, hence the two calls.
    QString q = qs(f);
    q.replace('n', 'm').replace('N', 'm');
    return q;
}
QString date_picker_format(const std::string& f) {
    // "mm/dd/yyyy" becomes "MM/dd/yyyy"; left as it was, Qt would take the first field for
    // minutes.
    QString q = qs(f);
    q.replace('m', 'M');
    return q;
}

} // namespace

// ctx is kept by reference for the life of the window, so it must outlive it.
Trecwindlg::Trecwindlg(TDeviceContext& ctx, std::function<int32_t()> offset, QWidget* parent)
    : QDialog(parent), ctx_(ctx), offset_(std::move(offset)) {
    setWindowTitle("Scheduling");
    setModal(false);
    auto* lay = new QVBoxLayout(this);
    curwin = named(new QTableWidget(0, 4), "curwin");
    curwin->setHorizontalHeaderLabels({"Status", "Start", "Stop", "Duration"});
    curwin->setColumnWidth(0, 63);
    curwin->setColumnWidth(3, 84);
    curwin->setSelectionBehavior(QAbstractItemView::SelectRows);
    // bt_dselClick() takes only the first selected range, which relies on the selection being one
    // unbroken block of rows.
    curwin->setSelectionMode(QAbstractItemView::ContiguousSelection);
    curwin->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lay->addWidget(curwin);

    auto* pick = new QGridLayout;
    start_date = named(new QDateEdit, "start_date");
    start_time = named(new QTimeEdit, "start_time");
    stop_date = named(new QDateEdit, "stop_date");
    stop_time = named(new QTimeEdit, "stop_time");
    pick->addWidget(new QLabel("Start"), 0, 0);
    pick->addWidget(start_date, 0, 1);
    pick->addWidget(start_time, 0, 2);
    pick->addWidget(new QLabel("Stop"), 1, 0);
    pick->addWidget(stop_date, 1, 1);
    pick->addWidget(stop_time, 1, 2);
    lay->addLayout(pick);

    auto* row = new QHBoxLayout;
    bt_add = named(new QPushButton("Add"), "bt_add");
    bt_dsel = named(new QPushButton("Delete Selected"), "bt_dsel");
    bt_dexp = named(new QPushButton("Delete Expired"), "bt_dexp");
    bt_dall = named(new QPushButton("Delete All"), "bt_dall");
    for (auto* b : {bt_add, bt_dsel, bt_dexp, bt_dall})
        row->addWidget(b);
    lay->addLayout(row);

    auto* functions = new QGroupBox("Scheduled Functions");
    auto* fl = new QHBoxLayout(functions);
    ck_main = named(new QCheckBox("Main Power"), "ck_main");
    ck_ap = named(new QCheckBox("Analog Power"), "ck_ap");
    ck_trig = named(new QCheckBox("Acquisition"), "ck_trig");
    ck_main->setToolTip("The V610 stays off until the scheduled time");
    ck_ap->setToolTip("The V610's A/D stays off until the scheduled time");
    ck_trig->setToolTip("The V610's data acquisition stays off until the scheduled time");
    for (auto* c : {ck_main, ck_ap, ck_trig})
        fl->addWidget(c);
    lay->addWidget(functions);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    OKBtn = named(new QPushButton("Apply"), "OKBtn");
    CancelBtn = named(new QPushButton("Cancel"), "CancelBtn");
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    lay->addLayout(buttons);

    connect(bt_add, &QPushButton::clicked, this, &Trecwindlg::bt_addClick);
    connect(bt_dsel, &QPushButton::clicked, this, &Trecwindlg::bt_dselClick);
    connect(bt_dexp, &QPushButton::clicked, this, &Trecwindlg::bt_dexpClick);
    connect(bt_dall, &QPushButton::clicked, this, &Trecwindlg::bt_dallClick);
    connect(OKBtn, &QPushButton::clicked, this, &Trecwindlg::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &Trecwindlg::CancelBtnClick);
}

// Reads form.start_time and form.stop_time, so the form must hold its new values before this runs.
void Trecwindlg::set_pickers() {
    const QDateTime a = date_time_of(form.start_time), b = date_time_of(form.stop_time);
    start_date->setDate(a.date());
    start_time->setTime(a.time());
    stop_date->setDate(b.date());
    stop_time->setTime(b.time());
}

void Trecwindlg::read_controls() {
    form.start_time = seconds_of(start_date->date(), start_time->time());
    form.stop_time = seconds_of(stop_date->date(), stop_time->time());
    form.main_power = ck_main->isChecked();
    form.analog_power = ck_ap->isChecked();
    form.acquisition = ck_trig->isChecked();
}

void Trecwindlg::show_schedules() {
    // Taken once at the top, because show() at the end would change the answer for the steps
    // between.
    const bool was_showing = isVisible();
    if (!was_showing) {
        form.showing = false;
        for (auto* t : {start_time, stop_time})
            t->setDisplayFormat(time_picker_format(ctx_.s.timeformat));
        for (auto* d : {start_date, stop_date})
            d->setDisplayFormat(date_picker_format(ctx_.s.dateformat));
    }
    form.show_schedules(ctx_, offset_());
    // After form.show_schedules(), whose times it shows. Skipped while the window is up, so that a
    // new reading does not wipe a date being entered; the check boxes below are set either way.
    if (!was_showing) set_pickers();
    fill_schedule_grid();
    ck_main->setChecked(form.main_power);
    ck_ap->setChecked(form.analog_power);
    ck_trig->setChecked(form.acquisition);
    setWindowTitle(qs(form.caption));
    if (!was_showing) show();
}

void Trecwindlg::fill_schedule_grid() {
    const auto rows = form.rows(ctx_, offset_());
    // Dropped before the rows change, so that an old selection cannot end up marking different
    // schedules for deletion.
    curwin->clearSelection();
    curwin->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        const TScheduleRow& row = rows[size_t(r)];
        // Same order as the header labels set in the constructor. setItem() takes ownership of the
        // new item and deletes the one it replaces.
        const std::string cells[] = {row.status, row.start, row.stop, row.duration};
        for (int c = 0; c < 4; ++c)
            curwin->setItem(r, c, new QTableWidgetItem(qs(cells[c])));
    }
}

void Trecwindlg::bt_addClick() {
    read_controls();
    // A false result leaves the grid as it is.
    if (form.add(ctx_, offset_())) fill_schedule_grid();
}

void Trecwindlg::bt_dselClick() {
    const auto ranges = curwin->selectedRanges();
    if (ranges.isEmpty()) return;
    // Grid rows count from 0 and the form's from 1: selected rows 2 to 4 are passed as 3 and 5,
    // both ends included.
    form.delete_selected(ctx_, ranges.first().topRow() + 1, ranges.first().bottomRow() + 1);
    fill_schedule_grid();
}

void Trecwindlg::bt_dexpClick() {
    form.delete_expired(ctx_, offset_());
    fill_schedule_grid();
}

void Trecwindlg::bt_dallClick() {
    form.delete_all();
    fill_schedule_grid();
}

void Trecwindlg::OKBtnClick() {
    read_controls();
    // The window stays open with its entries when apply() returns false. hide() sends no close
    // event, so closeEvent() does not cancel what was just applied.
    if (form.apply(ctx_, offset_())) hide();
}

void Trecwindlg::CancelBtnClick() {
    form.cancel();
    hide();
}

void Trecwindlg::closeEvent(QCloseEvent* e) {
    // Closing by the window frame must tell the form just as the Cancel button does.
    form.cancel();
    QDialog::closeEvent(e);
}
