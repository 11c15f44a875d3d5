/*
 * Runs a modal scan for units and returns the station the user registers with. The Scan button
 * turns the controls into a TProbeTransport, starts the poll and switches on the main window's
 * timers; replies then arrive through add_poll_row, stations are looked up by
 * match_polled_station, and finish_poll closes the scan. Grid row i shows table_.units[i]
 * throughout, so the table and the grid have to be emptied and extended together. Register, Ping
 * and Close share end_link, which stops the timers and the probe before anything else uses the
 * link.
 */
#include "brannox/app/broxpoll.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstdio>

#include "brannox/app/uiutil.h"
#include "brannox/core/broxparams.h"
#include "common/byteorder.h"
#include "platform/msgbox.h"
#include "platform/qt/spinbutton.h"

Tpolldlg::Tpolldlg(TShellContext& ctx, TEngine& engine, QWidget* parent)
    : QDialog(parent), ctx_(ctx), e_(engine) {
    setWindowTitle("Poll for Units");
    auto* lay = new QVBoxLayout(this);
    grid = named(new QTableWidget(1, 4), "grid");
    grid->setHorizontalHeaderLabels({"Serial Number", "Property Tag", "User Tag", "Station"});
    grid->setColumnWidth(0, 120);
    grid->setColumnWidth(1, 74);
    grid->setColumnWidth(2, 74);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setMinimumSize(420, 200);
    lay->addWidget(grid);
    lb_check = named(new QLabel("Cell Structure"), "lb_check");
    lay->addWidget(lb_check);

    auto* opts = new QHBoxLayout;
    ck_bcast = named(new QCheckBox("Use Broadcast Address"), "ck_bcast");
    ck_single = named(new QCheckBox("Poll for Single V610 Only"), "ck_single");
    opts->addWidget(ck_bcast);
    opts->addWidget(ck_single);
    lay->addLayout(opts);

    gb_iface = new QGroupBox("V610 Interface");
    auto* il = new QHBoxLayout(gb_iface);
    rb_eth = named(new QRadioButton("Ethernet"), "rb_eth");
    rb_ser1 = named(new QRadioButton("Serial 1"), "rb_ser1");
    rb_ser2 = named(new QRadioButton("Serial 2"), "rb_ser2");
    auto* ig = new QButtonGroup(this);
    for (QRadioButton* b : {rb_eth, rb_ser1, rb_ser2}) {
        ig->addButton(b);
        il->addWidget(b);
    }
    rb_eth->setChecked(true);
    lay->addWidget(gb_iface);

    auto* pc = new QGroupBox("Serial Options");
    auto* pl = new QHBoxLayout(pc);
    rb_win = named(new QRadioButton("Winsock (network)"), "rb_win");
    rb_dir = named(new QRadioButton("Direct Serial"), "rb_dir");
    auto* tg = new QButtonGroup(this);
    tg->addButton(rb_win);
    tg->addButton(rb_dir);
    // The captions "1" here and "19200" below repeat the initial values of com_ and baud_. The
    // labels are display only; transport() reads the members, so a changed default has to be
    // changed in both places.
    lb_com = named(new QLabel("1"), "lb_com");
    scr_com = new TSpinButton("scr_com");
    ck_rts = named(new QCheckBox("RTS"), "ck_rts");
    ck_cts = named(new QCheckBox("CTS"), "ck_cts");
    ck_irda = named(new QCheckBox("Infrared"), "ck_irda");
    lb_baud = named(new QLabel("19200"), "lb_baud");
    scr_baud = new TSpinButton("scr_baud");
    for (QWidget* w :
         std::initializer_list<QWidget*>{rb_win, rb_dir, new QLabel("On COM"), lb_com, scr_com,
                                         ck_rts, ck_cts, ck_irda, lb_baud, scr_baud})
        pl->addWidget(w);
    lay->addWidget(pc);

    auto* row = new QHBoxLayout;
    okbtn = named(new QPushButton("Scan"), "okbtn");
    bt_reg = named(new QPushButton("Register"), "bt_reg");
    bt_ping = named(new QPushButton("VNP Ping"), "bt_ping");
    bt_close = named(new QPushButton("&Close"), "bt_close");
    for (QPushButton* b : {okbtn, bt_reg, bt_ping, bt_close}) {
        // QDialog makes its push buttons auto-default, so without this Enter could start a scan or
        // close the window.
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    lay->addLayout(row);

    connect(ck_bcast, &QCheckBox::toggled, this, [this](bool on) { gb_iface->setVisible(!on); });
    connect(scr_com, &TSpinButton::up, this,
            [this] { lb_com->setNum(com_ = step_com_port(com_, true)); });
    connect(scr_com, &TSpinButton::down, this,
            [this] { lb_com->setNum(com_ = step_com_port(com_, false)); });
    connect(scr_baud, &TSpinButton::up, this,
            [this] { lb_baud->setNum(baud_ = step_baud_rate(baud_, true)); });
    connect(scr_baud, &TSpinButton::down, this,
            [this] { lb_baud->setNum(baud_ = step_baud_rate(baud_, false)); });
    connect(grid, &QTableWidget::itemSelectionChanged, this, &Tpolldlg::selection_changed);
    connect(okbtn, &QPushButton::clicked, this, &Tpolldlg::okbtnClick);
    connect(bt_reg, &QPushButton::clicked, this, &Tpolldlg::bt_regClick);
    connect(bt_ping, &QPushButton::clicked, this, &Tpolldlg::bt_pingClick);
    connect(bt_close, &QPushButton::clicked, this, &Tpolldlg::bt_closeClick);
}

// The COM port is 0 unless "Direct Serial" is chosen: with com_ at 4, Winsock gives 0 and direct
// gives 4. The interface index is 0 for Serial 1, 1 for Serial 2 and 3 for Ethernet, and is read
// from the radio buttons even while their group is hidden.
TProbeTransport Tpolldlg::transport() const {
    TProbeTransport t;
    t.com_port = rb_dir->isChecked() ? com_ : 0;
    t.rts = ck_rts->isChecked();
    t.cts = ck_cts->isChecked();
    t.infrared = ck_irda->isChecked();
    t.baud = baud_;
    t.interface_index = rb_ser1->isChecked() ? 0 : rb_ser2->isChecked() ? 1 : 3;
    return t;
}

// Clears what the last showing left behind, since the dialog object is reused. The COM port, the
// V610 interface and the single-unit box are not reset and keep their last setting. An empty
// choice_ is the result unless bt_regClick fills it before exec() returns.
std::string Tpolldlg::show_discovery_dialog() {
    table_ = {};
    choice_.clear();
    grid->clearContents();
    grid->setRowCount(1);
    rb_win->setChecked(true);
    ck_rts->setChecked(false);
    ck_cts->setChecked(false);
    ck_irda->setChecked(false);
    baud_ = 19200;
    lb_baud->setNum(baud_);
    lb_check->setText("Cell Structure");
    ck_bcast->setChecked(true);
    gb_iface->setVisible(false);
    selection_changed();
    exec();
    return choice_;
}

void Tpolldlg::okbtnClick() {
    table_ = {};
    grid->clearContents();
    grid->setRowCount(1);
    const bool broadcast = ck_bcast->isChecked();
    // A poll without broadcast needs the station's own data loaded into the engine first. A
    // failure there ends the dialog with an empty choice, whereas a failed start_poll leaves it
    // open with the timers untouched.
    if (!broadcast) {
        const std::string err = load_probe_station(e_, ctx_.working_dir, ctx_.station_id);
        if (!err.empty()) {
            platform::message_box(err, platform::MsgKind::error);
            reject();
            return;
        }
    }
    if (!start_poll(e_, transport(), broadcast, ck_single->isChecked())) return;
    if (enable_timers) enable_timers(true);
    // The serial-number pattern being polled.
    lb_check->setText(ck_single->isChecked() ? "XXXXXXXXXXXXXXXX" : "XXXXXXXXXXXX00XX");
}

// A reply that add_poll_reply turns down changes nothing. An accepted one is taken to be the last
// unit in the table. The grid starts with one blank row, so unit 0 fills that row and unit 1
// raises the row count to 2.
void Tpolldlg::add_poll_row(const uint8_t* data, size_t length) {
    if (!add_poll_reply(table_, data, length)) return;
    const size_t i = table_.units.size() - 1;
    if (grid->rowCount() < int(i + 1) || (i == 0 && grid->rowCount() == 1))
        grid->setRowCount(int(i + 1));
    refresh_row(i);
}

void Tpolldlg::refresh_row(size_t i) {
    const TPolledUnit& u = table_.units[i];
    const QString texts[] = {qs(unit_serial_text(u)), qs(unit_tag_text(u, true)),
                             qs(unit_tag_text(u, false)), qs(u.station)};
    for (int c = 0; c < 4; ++c) {
        QTableWidgetItem* item = grid->item(int(i), c);
        // clearContents() deletes the cell items, so a cell has none until its row is first
        // filled. The grid owns the new item.
        if (!item) grid->setItem(int(i), c, item = new QTableWidgetItem);
        item->setText(texts[c]);
    }
    // A station found later can change the text of a row already selected, which emits no
    // selection signal, so the buttons are updated by hand.
    selection_changed();
}

void Tpolldlg::match_polled_station() {
    if (e_.s.discovery_poll_running && !ck_single->isChecked()) {
        char round[3];
        // The mask keeps the value to two hex digits, which with the terminator fill round
        // exactly. A big-endian word of 0x011F at offset 2 gives "1F" and the label
        // XXXXXXXXXXXX1FXX.
        std::snprintf(round, sizeof round, "%02X", be16(e_.s.poll_body.data() + 2) & 0xFF);
        lb_check->setText(QString("XXXXXXXXXXXX") + round + "XX");
    }
    // The index is kept from before the call because the lookup moves next_match on; afterwards it
    // would name the wrong row. The leading :: picks the free function, as the plain name would
    // find this method.
    const size_t i = table_.next_match;
    if (::match_polled_station(table_, ctx_.working_dir)) refresh_row(i);
}

// Stops the timers and the probe first, then looks up the stations of the units still unmatched.
// The loop ends only because each lookup advances next_match, even when it finds no station.
void Tpolldlg::finish_poll() {
    if (enable_timers) enable_timers(false);
    lb_check->setText("Scan Complete");
    stop_probe(e_);
    while (table_.next_match < table_.units.size())
        match_polled_station();
}

// Empty when no row is selected, the cell has no item, or no station was found for the unit.
// Longer text is cut to seven characters.
std::string Tpolldlg::selected_station() const {
    const auto rows =
        grid->selectionModel() ? grid->selectionModel()->selectedRows() : QModelIndexList{};
    if (rows.isEmpty()) return {};
    QTableWidgetItem* item = grid->item(rows.front().row(), 3);
    return item ? ss(item->text()).substr(0, 7) : std::string();
}

// Both buttons need a row with a known station; Ping also needs the ping_station callback to be
// set.
void Tpolldlg::selection_changed() {
    const bool on = !selected_station().empty();
    bt_reg->setEnabled(on);
    bt_ping->setEnabled(on && bool(ctx_.ping_station));
}

void Tpolldlg::end_link() {
    if (enable_timers) enable_timers(false);
    stop_probe(e_);
}

// Hands the choice over twice: choice_ becomes the result of show_discovery_dialog, and
// discovery_choice leaves it in the engine's session state.
void Tpolldlg::bt_regClick() {
    end_link();
    choice_ = selected_station();
    e_.s.discovery_choice = choice_;
    accept();
}

// The dialog stays open after a ping, but the scan has been stopped and needs the Scan button to
// run again.
void Tpolldlg::bt_pingClick() {
    const std::string id = selected_station();
    end_link();
    if (ctx_.ping_station) ctx_.ping_station(id, 0);
}

void Tpolldlg::bt_closeClick() {
    end_link();
    reject();
}
