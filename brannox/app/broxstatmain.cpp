/*
 * Lets the user create, change and delete stations, and take one over from the configuration
 * server. Every change of station goes through set_manager_station, which loads its stations.ini
 * section and sets the buttons; a station with a directory counts as existing, one without can
 * only be created. A server station also leaves from_configserver_ and server_link_ set, and these
 * are passed to the V610 and Brannox editors until the user picks or types another station.
 */
#include "brannox/app/broxstatmain.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "brannox/app/broxcfg.h"
#include "brannox/app/uiutil.h"
#include "brannox/app/v610par.h"
#include "brannox/core/stationops.h"
#include "configserver/cshandover.h"
#include "platform/dirs.h"
#include "platform/inifile.h"
#include "platform/msgbox.h"

Teditdlg::Teditdlg(TShellContext& ctx, Tv610dlg& v610dlg, Tbrannoxdlg& broxdlg, QWidget* parent)
    : QDialog(parent), ctx_(ctx), v610dlg_(v610dlg), broxdlg_(broxdlg) {
    setWindowTitle("Brannox Station Manager");
    auto* lay = new QVBoxLayout(this);
    auto* sel = new QGroupBox("Select Station to Modify");
    auto* f = new QFormLayout(sel);
    stn_box = named(new QComboBox, "stn_box");
    stn_box->setEditable(true);
    // Enter in the box must not add an entry: a station joins the list only after update_station
    // has succeeded.
    stn_box->setInsertPolicy(QComboBox::NoInsert);
    stn_box->lineEdit()->setMaxLength(5);
    stn_dir = named(new QLineEdit, "stn_dir");
    stn_dir->setMaxLength(80);
    stn_desc = named(new QLineEdit, "stn_desc");
    stn_desc->setMaxLength(80);
    f->addRow("Station", stn_box);
    f->addRow("Directory", stn_dir);
    f->addRow("Description", stn_desc);
    lay->addWidget(sel);

    auto* row = new QHBoxLayout;
    stn_update = named(new QPushButton("Update"), "stn_update");
    stn_del = named(new QPushButton("Delete"), "stn_del");
    stn_brox = named(new QPushButton("Brannox"), "stn_brox");
    stn_610 = named(new QPushButton("V610"), "stn_610");
    bt_cs = named(new QPushButton("ConfigServer"), "bt_cs");
    stn_close = named(new QPushButton("Close"), "stn_close");
    for (QPushButton* b : {stn_update, stn_del, stn_brox, stn_610, bt_cs, stn_close}) {
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    lay->addLayout(row);

    // Both signals come from user actions only. Calls such as setCurrentIndex and setEditText in
    // this class therefore do not run stn_boxChange, which would clear from_configserver_ in the
    // middle of a server hand-over.
    connect(stn_box, &QComboBox::textActivated, this, &Teditdlg::stn_boxChange);
    connect(stn_box->lineEdit(), &QLineEdit::textEdited, this, &Teditdlg::stn_boxChange);
    connect(stn_update, &QPushButton::clicked, this, &Teditdlg::stn_updateClick);
    connect(stn_del, &QPushButton::clicked, this, &Teditdlg::stn_delClick);
    connect(stn_brox, &QPushButton::clicked, this, &Teditdlg::stn_broxClick);
    connect(stn_610, &QPushButton::clicked, this, &Teditdlg::stn_610Click);
    connect(bt_cs, &QPushButton::clicked, this, &Teditdlg::bt_csClick);
    connect(stn_close, &QPushButton::clicked, this, &Teditdlg::stn_closeClick);
}

void Teditdlg::fill_list() {
    stn_box->clear();
    for (const std::string& id : sorted_station_list(ctx_.working_dir))
        stn_box->addItem(qs(id));
}

// With nothing selected the combo box reports -1; this gives 0 instead, an index
// open_station_manager can take.
int Teditdlg::current_index() const {
    return std::max(0, stn_box->currentIndex());
}

void Teditdlg::open_station_manager(int index) {
    stn_close->setText("Close");
    fill_list();
    // An index past the end falls back to the first station: 7 in a list of three selects 0. With
    // an empty list the text is empty, and set_manager_station disables the station buttons.
    stn_box->setCurrentIndex(index < stn_box->count() ? index : 0);
    set_manager_station(ss(stn_box->currentText()));
    // The configuration-server window exists only where its client is built.
    bt_cs->setEnabled(bool(ctx_.show_configserver));
    exec();
    // Esc or the title bar ends the dialog without stn_closeClick, so the server window is hidden
    // here as well.
    if (ctx_.hide_configserver) ctx_.hide_configserver();
}

// Makes id the current station in ctx_ and in the fields. Everything is cleared first, so an empty
// id or a missing section leaves nothing of the previous station behind. An empty station_dir is
// also what stn_broxClick and stn_610Click test before they open an editor.
void Teditdlg::set_manager_station(const std::string& id) {
    take_station(ctx_, id);
    delete_allowed_ = true;
    stn_desc->clear();
    stn_dir->clear();
    ctx_.station_dir.clear();
    stn_update->setEnabled(false);
    if (id.empty()) {
        stn_del->setEnabled(false);
        stn_brox->setEnabled(false);
        stn_610->setEnabled(false);
        stn_close->setText("Close");
        return;
    }
    stn_update->setEnabled(true);
    platform::TIniFile stations(stations_ini_path(ctx_.working_dir));
    stn_desc->setText(qs(stations.read_string(id, "desc", "")));
    const std::string dir = stations.read_string(id, "dir", "");
    stn_dir->setText(qs(dir));
    // A relative directory lies inside the program directory.
    ctx_.station_dir = dir.empty() ? dir : add_slash(platform::join_path(ctx_.working_dir, dir));
    // The directory decides between the two modes. While "AB1" is typed, "AB" has no section and
    // the button reads Create; at "AB1", with a directory on file, it reads Update and the editors
    // become available. on_configserver_station reads this caption to tell the modes apart.
    if (!dir.empty()) {
        stn_del->setEnabled(delete_allowed_);
        stn_brox->setEnabled(true);
        stn_610->setEnabled(true);
        stn_close->setText("Close");
        stn_update->setText("Update");
    } else {
        stn_del->setEnabled(false);
        stn_brox->setEnabled(false);
        stn_610->setEnabled(false);
        stn_update->setEnabled(delete_allowed_ && id.size() < 6);
        stn_close->setText("Cancel");
        stn_update->setText("Create");
    }
}

// Runs at each keystroke, so the fields follow the typed text. The lookup uses upper case, but the
// box keeps what was typed until stn_updateClick writes the id back.
void Teditdlg::stn_boxChange() {
    from_configserver_ = false;
    set_manager_station(ss(stn_box->currentText().toUpper()));
}

// Saves the directory and description, and for an id not yet in the list goes on to both parameter
// editors. A failure leaves the dialog as it is, before the list or station_dir is touched.
void Teditdlg::stn_updateClick() {
    const std::string id = ss(stn_box->currentText().left(5).toUpper());
    stn_box->setEditText(qs(id));
    if (id.empty()) return;
    ctx_.station_name = id;
    ctx_.data_port_number = 0;
    const bool listed = stn_box->findText(qs(id)) >= 0;
    std::string dir = ss(stn_dir->text());
    TStationOpResult r = update_station(ctx_.working_dir, id, dir, ss(stn_desc->text()), listed);
    // Shows whatever update_station left in dir, on failure too, so the field and the path built
    // below agree.
    stn_dir->setText(qs(dir));
    if (!r.ok) {
        platform::message_box(r.message, platform::MsgKind::error);
        return;
    }
    // The editors get the station through ctx_, so its directory has to be set before they open.
    ctx_.station_dir = add_slash(platform::join_path(ctx_.working_dir, dir));
    if (!listed) {
        stn_box->addItem(qs(id));
        stn_box->setCurrentIndex(stn_box->findText(qs(id)));
        // An existing data port entry for the id can supply starting values. Answering No empties
        // source, and the editors then open with the same empty source as from their own buttons.
        std::string source = find_data_port_entry(ctx_.working_dir, id);
        if (!source.empty() &&
            platform::message_box("Use Information from " + source, platform::MsgKind::confirmation,
                                  platform::MsgButtons::yes_no) != platform::MsgResult::yes)
            source.clear();
        v610dlg_.edit_v610_parameters(ctx_, source, from_configserver_ ? &server_link_ : nullptr);
        broxdlg_.edit_brannox_parameters(ctx_, source, from_configserver_);
    }
    // Reads the station back from stations.ini, which turns Create into Update and enables the
    // other buttons.
    set_manager_station(id);
    stn_close->setText("Close");
}

void Teditdlg::stn_delClick() {
    if (platform::message_box("Do you really want to delete this station",
                              platform::MsgKind::confirmation,
                              platform::MsgButtons::yes_no) != platform::MsgResult::yes)
        return;
    const int index = stn_box->currentIndex();
    if (index < 0) return;
    const std::string id = ss(stn_box->itemText(index));
    TStationOpResult r = delete_station(ctx_.working_dir, id);
    // The notes are shown as warnings whether or not the deletion succeeded; an error message
    // follows only on failure.
    for (const std::string& n : r.notes)
        platform::message_box(n, platform::MsgKind::warning);
    if (!r.ok) platform::message_box(r.message, platform::MsgKind::error);
    stn_box->removeItem(index);
    // The first remaining station becomes current. When none is left, index -1 gives an empty text
    // and set_manager_station disables the buttons.
    stn_box->setCurrentIndex(stn_box->count() > 0 ? 0 : -1);
    set_manager_station(ss(stn_box->currentText()));
}

void Teditdlg::stn_broxClick() {
    if (ctx_.station_dir.empty()) {
        platform::message_box("No directory entered", platform::MsgKind::error,
                              platform::MsgButtons::ok, "ERROR");
        return;
    }
    broxdlg_.edit_brannox_parameters(ctx_, "", from_configserver_);
}

void Teditdlg::stn_610Click() {
    if (ctx_.station_dir.empty()) {
        platform::message_box("No directory entered", platform::MsgKind::error,
                              platform::MsgButtons::ok, "ERROR");
        return;
    }
    v610dlg_.edit_v610_parameters(ctx_, "", from_configserver_ ? &server_link_ : nullptr);
}

void Teditdlg::bt_csClick() {
    if (!ctx_.show_configserver) return;
    // The callback holds a plain this pointer, so the dialog must exist as long as the server
    // window can deliver a station.
    ctx_.show_configserver(
        ctx_.working_dir, 0, [this](const THandedOverStation& st) { on_configserver_station(st); },
        1);
}

// Reduces a server station to the values the station manager uses. Interface 3 becomes 2, while
// other values pass through, so 1 stays 1.
THandedOverStation brannox_configserver_station(const csxfer::TConfigServerStation& st) {
    THandedOverStation b;
    for (const auto& dp : st.data_ports)
        b.port_station_names.push_back(dp.station_id);
    b.tag_text = st.tag_id;
    b.description = st.description;
    const auto v = cshandover::datalogger_values(st);
    b.link.interface_index = v.phy == 3 ? 2 : v.phy;
    b.link.base_port = v.base_port;
    b.link.ser1 = v.ser1;
    b.link.ser2 = v.ser2;
    b.link.eth = v.eth;
    b.link.serial = v.serial;
    return b;
}

void Teditdlg::on_configserver_station(const THandedOverStation& st) {
    const std::string id = configserver_station_id(st.port_station_names, st.tag_text);
    if (id.empty()) {
        platform::message_box("No DP Station ID or V610 Tag Number Found",
                              platform::MsgKind::error);
        return;
    }
    // The id names a section of stations.ini and a directory: a server's
    // text is taken only when it is a station id.
    if (id.size() < 3 || !valid_station_id(id)) {
        platform::message_box(cshandover::kInvalidStationId, platform::MsgKind::error);
        return;
    }
    stn_box->setEditText(qs(id));
    // This clears the description and reloads it from stations.ini, so the server's text has to be
    // set afterwards. It stays in the field only, until Update or Create saves it.
    set_manager_station(id);
    activateWindow();
    from_configserver_ = true;
    // A copy is kept because the editors get a pointer to the link, possibly long after this call
    // has returned.
    server_link_ = st.link;
    if (!st.description.empty()) stn_desc->setText(qs(st.description));
    // A station that already exists goes straight to the V610 editor. A new one has no directory
    // yet; its editors open from stn_updateClick once the user presses Create.
    if (stn_update->text() == "Update") v610dlg_.edit_v610_parameters(ctx_, "", &server_link_);
}

void Teditdlg::stn_closeClick() {
    if (ctx_.hide_configserver) ctx_.hide_configserver();
    accept();
}
