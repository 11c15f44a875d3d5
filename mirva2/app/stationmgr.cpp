/*
 * Lets the operator create, change and delete stations in one dialog, with a second one for a new
 * station's directories. Picking or typing an ID runs select_managed_station, which loads the
 * fields and decides which buttons work; the buttons then call the core functions and the settings
 * dialogs, and edits to an existing station are followed by a reload. While the code itself
 * changes the ID box, filling_ is raised so that the change is not taken for the operator's
 * choice. A ConfigServer transfer, reached through hooks, can supply the ID and description
 * instead of typing.
 */
#include "mirva2/app/stationmgr.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "configserver/qt/csxferdlg.h"
#include "mirva2/app/stationparams.h"
#include "mirva2/app/uiutil.h"
#include "mirva2/core/lifecycle.h"
#include "mirva2/core/mirglob.h"
#include "mirva2/core/stationmgr.h"
#include "platform/msgbox.h"

namespace {

// The settings buttons need a station directory to read and write.
bool have_directory(const std::string& dir) {
    // The empty case is reported here, so the callers simply return on false.
    if (dir.empty())
        platform::message_box("No directory entered", platform::MsgKind::error,
                              platform::MsgButtons::ok, "ERROR");
    return !dir.empty();
}

} // namespace

Tsubdlg::Tsubdlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Create New Directories");
    lb_stn = named(new QLabel, "lb_stn");
    lb_stn->setMinimumWidth(360);
    sd_data = named(new QLineEdit, "sd_data");
    sd_data->setMaxLength(80);
    sd_log = named(new QLineEdit, "sd_log");
    sd_log->setMaxLength(80);
    OKBtn = named(new QPushButton("Create"), "OKBtn");
    auto* cancel = named(new QPushButton("Cancel"), "CancelBtn");
    Button1 = named(new QPushButton("Change Directory"), "Button1");
    auto* group = named(new QGroupBox("Subdirectories"), "Subdirectories");
    auto* glay = new QGridLayout(group);
    glay->addWidget(new QLabel("Data"), 0, 0);
    glay->addWidget(sd_data, 0, 1);
    glay->addWidget(new QLabel("Indices"), 1, 0);
    glay->addWidget(sd_log, 1, 1);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(new QLabel("Station Directory:"));
    lay->addWidget(lb_stn);
    lay->addWidget(group);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Button1);
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(cancel);
    lay->addLayout(buttons);
    // Held as a replaceable function; this default returns an empty string when the operator
    // cancels the folder dialog.
    choose_folder = [this](const std::string& caption) {
        return ss(QFileDialog::getExistingDirectory(this, qs(caption)));
    };
    // Accepting only closes the dialog. The directories are made afterwards, in
    // create_station_directories.
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

void Tsubdlg::Button1Click() {
    std::string folder = choose_folder("Select Parent directory for " + station_name_);
    // A cancelled choice keeps the directory already shown.
    if (folder.empty()) return;
    // Trailing slashes go, but the size test spares a lone "/", so the root can still be
    // recognised below.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // The choice is the parent, and the station's name is added to it: "/data/" with station ABC
    // gives "/data/ABC/". The root counts as empty here, giving "/ABC/" rather than "//ABC/".
    station_dir_ = (folder == "/" ? "" : folder) + "/" + station_name_ + "/";
    lb_stn->setText(qs(station_dir_));
}

bool Tsubdlg::create_station_directories(std::string& station_dir,
                                         const std::string& station_name) {
    // The dialog works on its own copies, because Button1Click may replace the directory while
    // exec is running.
    station_dir_ = station_dir;
    station_name_ = station_name;
    lb_stn->setText(qs(station_dir_));
    sd_data->setText("DATA");
    sd_log->setText("IDX");
    if (exec() != QDialog::Accepted) return false;
    // The core function gets the directory as last chosen and the two names as edited. If it
    // fails, the result is the same as a cancel.
    if (!::create_station_directories(station_dir_, ss(sd_data->text()), ss(sd_log->text())))
        return false;
    // The caller's string is written only on success; after a cancel or a failure it still holds
    // what was passed in.
    station_dir = station_dir_;
    return true;
}

Teditdlg::Teditdlg(TMainView& view, QWidget* parent) : QDialog(parent), view_(view) {
    setWindowTitle("Mirva2 Station Manager");
    stn_box = named(new QComboBox, "stn_box");
    stn_box->setEditable(true);
    stn_box->setMaxVisibleItems(20);
    // Otherwise pressing Enter would add the typed text to the list. Entries are added only by
    // this class, when the list is loaded or a station has been created.
    stn_box->setInsertPolicy(QComboBox::NoInsert);
    stn_box->lineEdit()->setMaxLength(7);
    // The ID is typed into the box's edit: it is found by the box's name.
    stn_box->lineEdit()->setAccessibleName("stn_box");
    stn_desc = named(new QLineEdit, "stn_desc");
    stn_desc->setMaxLength(80);
    stn_dir = named(new QLineEdit, "stn_dir");
    stn_dir->setMaxLength(80);
    stn_dir->setMinimumWidth(320);
    stn_update = named(new QPushButton("Update"), "stn_update");
    stn_del = named(new QPushButton("Delete"), "stn_del");
    stn_brox = named(new QPushButton("Mirva"), "stn_brox");
    stn_610 = named(new QPushButton("V610"), "stn_610");
    stn_close = named(new QPushButton("Close"), "stn_close");
    bt_cs = named(new QPushButton("ConfigServer"), "bt_cs");
    // Decided once, at construction, so the hooks have to be installed before this dialog is made
    // for the button to appear.
    bt_cs->setVisible(bool(configserver_hooks().show_configserver_transfer));
    // These four stay off until select_managed_station has looked at an ID.
    stn_update->setEnabled(false);
    stn_del->setEnabled(false);
    stn_brox->setEnabled(false);
    stn_610->setEnabled(false);
    subdlg = new Tsubdlg(this);
    halvdlg = new Thalvdlg(this);
    v610dlg = new Tv610dlg(this);

    auto* group = named(new QGroupBox("Select Station to Modify"), "Select Station to Modify");
    auto* glay = new QGridLayout(group);
    glay->addWidget(new QLabel("ID"), 0, 0);
    glay->addWidget(stn_box, 0, 1);
    glay->addWidget(new QLabel("Station Description"), 1, 0);
    glay->addWidget(stn_desc, 1, 1);
    glay->addWidget(new QLabel("Directory"), 2, 0);
    glay->addWidget(stn_dir, 2, 1);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {stn_update, stn_del, stn_brox, stn_610, bt_cs})
        buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(stn_close);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(group);
    lay->addLayout(buttons);

    // The signal comes for each typed character as well as for a pick from the list, so the fields
    // follow a partly typed ID too. The text is put in upper case before the lookup.
    connect(stn_box, &QComboBox::currentTextChanged, this, [this](const QString& t) {
        if (!filling_) select_managed_station(ss(t.toUpper()));
    });
    connect(stn_update, &QPushButton::clicked, this, [this] { stn_updateClick(); });
    connect(stn_del, &QPushButton::clicked, this, [this] { stn_delClick(); });
    connect(stn_brox, &QPushButton::clicked, this, [this] { stn_broxClick(); });
    connect(stn_610, &QPushButton::clicked, this, [this] { stn_610Click(); });
    connect(bt_cs, &QPushButton::clicked, this, [this] { bt_csClick(); });
    // The transfer window is hidden before the dialog closes. open_station_manager hides it again
    // after exec, which covers closing by other means, such as Escape.
    connect(stn_close, &QPushButton::clicked, this, [this] {
        if (configserver_hooks().hide_configserver_transfer)
            configserver_hooks().hide_configserver_transfer();
        reject();
    });
}

void Teditdlg::open_station_manager(int index) {
    // Clearing, adding and selecting would each otherwise set off a lookup on a half-filled list.
    filling_ = true;
    // A ConfigServer pick counts only for the opening in which it was made.
    from_configserver_ = false;
    stn_box->clear();
    std::vector<std::string> ids = managed_station_list();
    std::sort(ids.begin(), ids.end());
    for (const std::string& id : ids)
        stn_box->addItem(qs(id));
    // `index` is a place in the sorted list. With three stations, 2 selects the last one and 3
    // selects none.
    stn_box->setCurrentIndex(index < stn_box->count() ? index : -1);
    filling_ = false;
    // The signals were held back during filling, so the first lookup has to be made by hand.
    select_managed_station(ss(stn_box->currentText().toUpper()));
    exec();
    if (configserver_hooks().hide_configserver_transfer)
        configserver_hooks().hide_configserver_transfer();
}

void Teditdlg::select_managed_station(const std::string& id) {
    const TManagedSelection sel = ::select_managed_station(id);
    stn_desc->setText(qs(sel.description));
    stn_dir->setText(qs(sel.directory));
    // Keeps the directory that belongs to the selected ID, apart from what is typed into stn_dir
    // later. Deleting and the settings buttons use this one.
    working_dir_ = sel.directory;
    stn_update->setEnabled(sel.update_enabled);
    // The caption also serves as state: on_configserver_station reads it to tell an existing
    // station from a new one. If neither condition holds it stays as it was, and if both hold,
    // "Create" wins.
    if (sel.existing) stn_update->setText("Update");
    if (sel.close_is_cancel) stn_update->setText("Create");
    stn_del->setEnabled(sel.existing);
    stn_brox->setEnabled(sel.existing);
    stn_610->setEnabled(sel.existing);
    stn_close->setText(sel.close_is_cancel ? "Cancel" : "Close");
}

void Teditdlg::stn_updateClick() {
    const std::string id = normalize_station_id(ss(stn_box->currentText()));
    // Writing the normalized ID back would otherwise trigger a lookup and replace the description
    // and directory just typed.
    filling_ = true;
    stn_box->setEditText(qs(id));
    filling_ = false;
    std::vector<std::string> listed;
    for (int i = 0; i < stn_box->count(); ++i)
        listed.push_back(ss(stn_box->itemText(i)));
    const TManagerOutcome out = create_or_update_station(
        {id, ss(stn_desc->text()), ss(stn_dir->text()), listed, true,
         [this](const TManagerOutcome& created) {
             // For a created station the datalogger's parameters come first, then the station's
             // own, both starting from the template section in the outcome. The ConfigServer data
             // is passed only if the ID came from there.
             v610dlg->edit_datalogger_parameters(created.directory, created.id,
                                                 created.template_section,
                                                 from_configserver_ ? &cs_station_ : nullptr);
             halvdlg->edit_station_parameters(created.directory, created.id,
                                              created.template_section, true);
         }},
        [this, &id](std::string& dir) {
            // The proposed directory is shown before the question is put. `dir` is passed on by
            // reference, so another parent chosen in the dialog reaches the caller.
            stn_dir->setText(qs(dir));
            return subdlg->create_station_directories(dir, id);
        },
        view_);
    // Done even when the work was not completed, so the field shows the directory that was settled
    // on for a valid ID.
    if (!out.id.empty() && station_id_valid(out.id)) stn_dir->setText(qs(out.directory));
    if (!out.done) return;
    if (out.created) {
        // The new ID goes to the end of the list; the next opening sorts it into place.
        filling_ = true;
        stn_box->addItem(qs(out.id));
        stn_box->setCurrentIndex(stn_box->count() - 1);
        filling_ = false;
    }
    select_managed_station(out.id);
    // Comes after the selection, which sets this caption itself and may have chosen "Cancel".
    stn_close->setText("Close");
}

void Teditdlg::stn_delClick() {
    const std::string id = ss(stn_box->currentText().toUpper());
    const int entry = stn_box->findText(qs(id));
    // An ID that is typed but not listed has no entry, so nothing is deleted.
    if (entry < 0) return;
    // On false the list and the selection stay as they are.
    if (!delete_managed_station(id, working_dir_)) return;
    filling_ = true;
    stn_box->removeItem(entry);
    // The first remaining station is selected, or none when the list is empty. The lookup is then
    // made by hand, since filling_ held the signal back.
    stn_box->setCurrentIndex(stn_box->count() > 0 ? 0 : -1);
    filling_ = false;
    select_managed_station(ss(stn_box->currentText().toUpper()));
}

void Teditdlg::stn_broxClick() {
    if (!have_directory(working_dir_)) return;
    const std::string id = ss(stn_box->currentText().toUpper());
    // The result is handed on to the reload. The empty section name marks the difference from a
    // new station, which passes its template's.
    const bool allocated = halvdlg->edit_station_parameters(working_dir_, id, "", false);
    reload_station_settings(id, allocated, view_);
}

void Teditdlg::stn_610Click() {
    if (!have_directory(working_dir_)) return;
    const std::string id = ss(stn_box->currentText().toUpper());
    // No ConfigServer data is passed here, even after a pick; this button edits what the station's
    // directory holds.
    v610dlg->edit_datalogger_parameters(working_dir_, id, "", nullptr);
    reload_station_identity(id, view_);
}

void Teditdlg::bt_csClick() {
    // The hook is optional and is tested again before the call.
    if (!configserver_hooks().show_configserver_transfer) return;
    // Mode 1: the operator picks the data port the new station's ID names.
    configserver_hooks().show_configserver_transfer(
        globals().program_dir, 1, cs_station_, [this] { on_configserver_station(); }, true);
}

void Teditdlg::on_configserver_station() {
    const TConfigServerPick pick = configserver_station_pick(cs_station_);
    if (pick.id.empty()) return;
    filling_ = true;
    stn_box->setEditText(qs(pick.id));
    filling_ = false;
    // Has to come before the description is set below, because the lookup overwrites that field
    // with its own text.
    select_managed_station(pick.id);
    raise();
    activateWindow();
    // Remembered for stn_updateClick, which then passes cs_station_ to the datalogger dialog when
    // the station is created.
    from_configserver_ = true;
    if (!pick.description.empty()) stn_desc->setText(qs(pick.description));
    // Only an existing station with a directory goes straight on to its datalogger settings. A new
    // one waits until the operator presses "Create".
    if (stn_update->text() != "Update" || working_dir_.empty()) return;
    v610dlg->edit_datalogger_parameters(working_dir_, pick.id, "", &cs_station_);
    reload_station_identity(pick.id, view_);
}

// To be called before a Teditdlg is built, since its constructor looks at the show hook to decide
// whether its button is visible.
void install_configserver_hooks() {
    configserver_hooks().show_configserver_transfer = configserver_show_hook();
    configserver_hooks().hide_configserver_transfer = [] { hide_configserver_transfer(); };
}
