/*
 * Two dialogs present replies that are already stored in the shared environment. The device list
 * is rebuilt by each show_cnp_devices call, which also records the type behind each grid row so
 * that a click can find its programming callback. Its refresh button queues a new request and
 * stays disabled until the next list arrives. The calibration dialog does its filling in
 * showEvent, so its show method only has to make it visible.
 */
#include "brannox/status/cnpdevs.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"
#include "brannox/core/engine.h"
#include "brannox/status/model/cnpdevs.h"
#include "common/v610cmds.h"

Tdevdlg::Tdevdlg(TStatusEnv& env, QWidget* parent) : QDialog(parent), env_(env) {
    setObjectName("Tdevdlg");
    setWindowTitle("CNP Devices");
    auto* lay = new QVBoxLayout(this);
    sg_devs = named(new QTableWidget(1, 8), "sg_devs");
    sg_devs->horizontalHeader()->hide();
    sg_devs->verticalHeader()->hide();
    sg_devs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sg_devs->setMinimumSize(560, 200);
    lay->addWidget(sg_devs);
    auto* buttons = new QHBoxLayout;
    bt_refresh = named(new QPushButton("&Refresh"), "bt_refresh");
    OKBtn = named(new QPushButton("OK"), "OKBtn");
    buttons->addWidget(bt_refresh);
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    lay->addLayout(buttons);
    // Hiding rather than destroying lets the same dialog, with its programming map, be shown
    // again.
    connect(OKBtn, &QPushButton::clicked, this, &QWidget::hide);
    connect(bt_refresh, &QPushButton::clicked, this, &Tdevdlg::bt_refreshClick);
    connect(sg_devs, &QTableWidget::cellClicked, this, &Tdevdlg::sg_devsSelectCell);
}

// Turns the stored device entries into text rows through cnp_device_list, then copies header and
// rows into the grid. The port selector and the set of programmable types are inputs to that
// conversion.
void Tdevdlg::show_cnp_devices() {
    std::set<uint16_t> programmable;
    // A type registered with an empty function is left out, since calling it would throw.
    for (const auto& [type, open] : programming)
        if (open) programmable.insert(type);
    // The count is widened to size_t before the multiplication, so the byte length is computed at
    // full width.
    const TCnpDeviceList l = cnp_device_list(
        env_.s.cnp_devices.data(), size_t(env_.s.cnp_device_count) * kCnpDeviceEntry,
        size_t(env_.s.cnp_device_count), env_.d.port_selector == 1, programmable);
    // row_types_ must be rebuilt together with the grid and in the same order, because a click
    // finds its type by row number alone.
    row_types_.clear();
    for (const TCnpDeviceRow& d : l.rows)
        row_types_.push_back(d.type);
    // One extra row holds the column headings, as the table's own header is hidden; device r
    // therefore sits in grid row r + 1.
    sg_devs->setRowCount(int(l.rows.size()) + 1);
    static const int kWidths[] = {40, 96, 64, 128, 40, 40, 66, 64};
    for (int c = 0; c < 8; ++c) {
        sg_devs->setColumnWidth(c, kWidths[c]);
        // The table owns its items: setItem deletes the one it replaces, so refilling does not
        // leak.
        sg_devs->setItem(0, c, new QTableWidgetItem(qs(l.header[size_t(c)])));
    }
    for (size_t r = 0; r < l.rows.size(); ++r) {
        const TCnpDeviceRow& d = l.rows[r];
        const std::string cells[] = {d.port,   d.device_type, d.version,    d.serial,
                                     d.option, d.stat,        d.last_heard, d.program};
        for (int c = 0; c < 8; ++c)
            sg_devs->setItem(int(r) + 1, c, new QTableWidgetItem(qs(cells[c])));
    }
    bt_refresh->setEnabled(true);
    if (!isVisible()) show();
}

void Tdevdlg::sg_devsSelectCell(int row, int column) {
    // Row 0 is the heading and has no type. With three devices, rows 1 to 3 are accepted and map
    // to row_types_ 0 to 2.
    if (row < 1 || size_t(row) > row_types_.size()) return;
    const QTableWidgetItem* cell = sg_devs->item(row, column);
    if (!cell || cell->text() != "Click") return;
    // The callback is looked up again, as the map is public and may have changed since the grid
    // was filled. Using find rather than operator[] avoids adding an empty entry.
    const auto it = programming.find(row_types_[size_t(row) - 1]);
    if (it != programming.end() && it->second) it->second();
}

void Tdevdlg::bt_refreshClick() {
    // Blocks repeated requests while one is pending; show_cnp_devices enables the button again.
    bt_refresh->setEnabled(false);
    env_.engine.queue_command(code_byte(TCommandCode::request_devices), 536);
}

void Tdevdlg::showEvent(QShowEvent* e) {
    setWindowTitle(qs(env_.s.station_id + " CNP Devices"));
    QDialog::showEvent(e);
}

Tgaindlg::Tgaindlg(TStatusEnv& env, QWidget* parent) : QDialog(parent), env_(env) {
    setObjectName("Tgaindlg");
    setWindowTitle("Digitizer Calibration Results");
    auto* lay = new QVBoxLayout(this);
    auto* groups = new QHBoxLayout;
    auto* off = named(new QGroupBox("Offsets"), "grp_off");
    auto* gain = named(new QGroupBox("Gain Error (Percent, Before Calibration)"), "grp_gain");
    auto* og = new QGridLayout(off);
    auto* gg = new QGridLayout(gain);
    for (int c = 0; c < 6; ++c) {
        const std::string caption = "Channel " + std::to_string(c + 1) + ":";
        const std::string n = std::to_string(c + 1);
        og->addWidget(new QLabel(qs(caption)), c, 0);
        gg->addWidget(new QLabel(qs(caption)), c, 0);
        // Names count from 1 while the arrays count from 0: lb_off[0] is named "lb_off1".
        lb_off[c] = named(new QLabel, ("lb_off" + n).c_str());
        lb_gain[c] = named(new QLabel, ("lb_gain" + n).c_str());
        og->addWidget(lb_off[c], c, 1);
        gg->addWidget(lb_gain[c], c, 1);
    }
    groups->addWidget(off);
    groups->addWidget(gain);
    lay->addLayout(groups);
    OKBtn = named(new QPushButton("OK"), "OKBtn");
    lay->addWidget(OKBtn, 0, Qt::AlignRight);
    connect(OKBtn, &QPushButton::clicked, this, &QWidget::hide);
}

void Tgaindlg::show_digitizer_calibration() {
    if (!isVisible()) show();
}

void Tgaindlg::showEvent(QShowEvent* e) {
    setWindowTitle(qs(env_.s.station_id + " Digitizer Calibration Results"));
    const TDigitizerCalibrationView v = digitizer_calibration_view(
        env_.d.digitizer_calibration.data(), env_.d.manufacturer_area.received.data());
    // The values are written before the base class handles the event.
    for (size_t c = 0; c < 6; ++c) {
        show_value(lb_off[c], v.offsets[c]);
        show_value(lb_gain[c], v.gain_errors[c]);
    }
    QDialog::showEvent(e);
}
