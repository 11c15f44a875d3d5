/*
 * Lets the user pick one of the stations found for the working directory and ends with one of
 * three results: register, console or close. Filling the list, picking or typing an entry and a
 * successful unit poll all end in the same selection step, which passes the id and the shared
 * context to take_station and looks up the description in stations.ini. The dialog result only
 * says what to do with the station selected last. The constructor leaves the list empty, so it has
 * to be filled before there is anything to choose.
 */
#include "brannox/app/broxstatsel.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "brannox/app/broxstatmain.h"
#include "brannox/app/uiutil.h"
#include "brannox/core/stationops.h"
#include "platform/inifile.h"

Tstatseldlg::Tstatseldlg(TShellContext& ctx, Teditdlg& manager, QWidget* parent)
    : QDialog(parent), ctx_(ctx), manager_(manager) {
    setWindowTitle("Choose Station");
    auto* lay = new QVBoxLayout(this);
    auto* f = new QFormLayout;
    stn_box = named(new QComboBox, "stn_box");
    stn_box->setEditable(true);
    // Enter in an editable box would otherwise add the typed text as a new entry; the list must
    // hold only the stations found.
    stn_box->setInsertPolicy(QComboBox::NoInsert);
    stn_box->lineEdit()->setMaxLength(5);
    stn_box->setMaxVisibleItems(20);
    stn_desc = named(new QLineEdit, "stn_desc");
    stn_desc->setReadOnly(true);
    f->addRow("Station", stn_box);
    f->addRow("Description", stn_desc);
    lay->addLayout(f);

    auto* row = new QHBoxLayout;
    OKBtn = named(new QPushButton("Register"), "OKBtn");
    BitBtn1 = named(new QPushButton("&Close"), "BitBtn1");
    bt_poll = named(new QPushButton("Unit Poll"), "bt_poll");
    bt_edit = named(new QPushButton("Manager"), "bt_edit");
    Button1 = named(new QPushButton("Console Registration"), "Button1");
    BitBtn2 = named(new QPushButton("Help"), "BitBtn2");
    for (QPushButton* b : {OKBtn, BitBtn1, bt_poll, bt_edit, Button1, BitBtn2}) {
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    OKBtn->setDefault(true);
    lay->addLayout(row);

    // Both signals fire on user action only, so code that sets the index has to call
    // select_station_entry itself.
    connect(stn_box, &QComboBox::textActivated, this, &Tstatseldlg::stn_boxChange);
    connect(stn_box->lineEdit(), &QLineEdit::textEdited, this, &Tstatseldlg::stn_boxChange);
    connect(OKBtn, &QPushButton::clicked, this, [this] { done(kRegister); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { done(kClose); });
    connect(Button1, &QPushButton::clicked, this, [this] { done(kConsole); });
    connect(bt_edit, &QPushButton::clicked, this, &Tstatseldlg::bt_editClick);
    connect(bt_poll, &QPushButton::clicked, this, &Tstatseldlg::bt_pollClick);
    connect(BitBtn2, &QPushButton::clicked, this, &Tstatseldlg::BitBtn2Click);
}

void Tstatseldlg::fill_station_chooser(int index) {
    stn_box->clear();
    ctx_.station_count = 0;
    const std::vector<std::string> list = sorted_station_list(ctx_.working_dir);
    for (const std::string& id : list) {
        stn_box->addItem(qs(id));
        ++ctx_.station_count;
    }
    // An index past the end, as after a deletion in the manager, falls back to the first station:
    // with 3 stations, 3 becomes 0.
    if (index < 0) index = preselect_index(list, ctx_.options.preselect);
    if (index >= stn_box->count()) index = 0;
    stn_box->setCurrentIndex(stn_box->count() > 0 ? index : -1);
    select_station_entry(ss(stn_box->currentText().toUpper()));
    OKBtn->setEnabled(ctx_.station_count > 0);
    // The console connection and the unit poll are offered where they exist.
    Button1->setEnabled(false);
    bt_poll->setEnabled(bool(ctx_.unit_poll));
    if (ctx_.station_count == 0 && ctx_.help_page) ctx_.help_page("brox2help.htm");
}

void Tstatseldlg::select_station_entry(const std::string& id) {
    take_station(ctx_, id);
    stn_desc->clear();
    if (!id.empty()) {
        platform::TIniFile stations(stations_ini_path(ctx_.working_dir));
        stn_desc->setText(qs(stations.read_string(id, "desc", "")));
    }
}

// Runs on each keystroke too, so the selection follows a half-typed id; upper case is applied to
// the looked-up id, not to the visible text.
void Tstatseldlg::stn_boxChange() {
    select_station_entry(ss(stn_box->currentText().toUpper()));
}

// An empty list has index -1, which is raised to 0. The manager may change the stations, so the
// list is rebuilt afterwards around its current index.
void Tstatseldlg::bt_editClick() {
    manager_.open_station_manager(std::max(0, stn_box->currentIndex()));
    fill_station_chooser(manager_.current_index());
}

void Tstatseldlg::bt_pollClick() {
    if (!ctx_.unit_poll) return;
    // At most 7 characters of the answer are kept. An id that is not listed leaves the selection
    // alone; a listed one is selected and registered at once, without a click on Register.
    const std::string found = ctx_.unit_poll().substr(0, 7);
    if (found.empty()) return;
    const int i = stn_box->findText(qs(found));
    if (i < 0) return;
    stn_box->setCurrentIndex(i);
    select_station_entry(found);
    done(kRegister);
}

void Tstatseldlg::BitBtn2Click() {
    if (ctx_.help_page) ctx_.help_page("brox2help.htm");
}
