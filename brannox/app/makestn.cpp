/*
 * Collects the id, directory, description and remote addresses of a new station and passes them to
 * make_dataless_station. open_make_station fills the fields, runs the dialog modally and reads the
 * fields back after Yes. The button handlers check the id and keep the dialog open when it is
 * refused. The shared context changes only after the station has been made, so a refusal or a
 * failure leaves the former station in place.
 */
#include "brannox/app/makestn.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"
#include "platform/dirs.h"
#include "platform/msgbox.h"

Tmakestndlg::Tmakestndlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Dataless Station");
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(
        new QLabel("There is no directory for this V610, Would you like to create a station"));
    lay->addWidget(new QLabel("directory so you can access the unit remotely?"));

    auto* info = new QGroupBox("Station Information");
    auto* il = new QFormLayout(info);
    // The assignment inside the call gives the form row and the member the same widget.
    il->addRow("Station ID", stn_id = named(new QLineEdit, "stn_id"));
    il->addRow("Directory", stn_dir = named(new QLineEdit, "stn_dir"));
    il->addRow("Description", stn_desc = named(new QLineEdit, "stn_desc"));
    stn_id->setMaxLength(5);
    stn_dir->setMaxLength(80);
    stn_desc->setMaxLength(80);
    lay->addWidget(info);

    auto* rem = new QGroupBox("Remote IP Addresses");
    auto* rl = new QFormLayout(rem);
    rl->addRow("Serial 1", edt_ser1 = named(new QLineEdit, "edt_ser1"));
    rl->addRow("Serial 2", edt_ser2 = named(new QLineEdit, "edt_ser2"));
    rl->addRow("Ethernet", edt_eth = named(new QLineEdit, "edt_eth"));
    for (const char* t : {"Remote IP Addresses may not", "be the same as the addresses",
                          "programmed into the V610 due", "to Network Address Translation"})
        rl->addRow(new QLabel(t));
    lay->addWidget(rem);

    auto* row = new QHBoxLayout;
    YesBtn = named(new QPushButton("&Yes"), "YesBtn");
    NoBtn = named(new QPushButton("&No"), "NoBtn");
    row->addStretch();
    row->addWidget(YesBtn);
    row->addWidget(NoBtn);
    lay->addLayout(row);
    // textEdited reports typing only, so the setText calls in the handler and in open_make_station
    // do not trigger it again.
    connect(stn_id, &QLineEdit::textEdited, this, &Tmakestndlg::stn_idChange);
    connect(YesBtn, &QPushButton::clicked, this, &Tmakestndlg::YesBtnClick);
    connect(NoBtn, &QPushButton::clicked, this, &Tmakestndlg::NoBtnClick);
}

// Rebuilds the directory from the id on each edit, so a directory typed by hand is replaced when
// the id changes afterwards. Typing "ab1" gives the id "AB1" and a directory of that name joined
// to the working directory.
void Tmakestndlg::stn_idChange() {
    stn_id->setText(stn_id->text().toUpper());
    stn_dir->setText(qs(platform::join_path(working_dir_, ss(stn_id->text()))));
}

// Both buttons close only with an id the rules accept.
void Tmakestndlg::YesBtnClick() {
    // The check returns an error text; an empty one means the id is accepted.
    const std::string e = check_dataless_id(ss(stn_id->text()));
    if (!e.empty()) {
        platform::message_box(e, platform::MsgKind::error);
        return;
    }
    accept();
}

void Tmakestndlg::NoBtnClick() {
    const std::string e = check_dataless_id(ss(stn_id->text()));
    if (!e.empty()) {
        platform::message_box(e, platform::MsgKind::error);
        return;
    }
    reject();
}

bool Tmakestndlg::open_make_station(TShellContext& ctx, const TStationSettings& session,
                                    const TDatalessFields& addresses) {
    // Has to be stored before exec(), because stn_idChange joins each edited id to it.
    working_dir_ = ctx.working_dir;
    stn_id->setText(qs(ctx.station_name));
    stn_dir->setText(qs(platform::join_path(ctx.working_dir, ctx.station_name)));
    // The dialog can be opened more than once, and the description of the last run would otherwise
    // still be there.
    stn_desc->clear();
    edt_ser1->setText(qs(addresses.ser1));
    edt_ser2->setText(qs(addresses.ser2));
    edt_eth->setText(qs(addresses.eth));
    if (exec() != QDialog::Accepted) return false;

    TDatalessFields f;
    f.id = ss(stn_id->text());
    f.dir = ss(stn_dir->text());
    f.desc = ss(stn_desc->text());
    f.ser1 = ss(edt_ser1->text());
    f.ser2 = ss(edt_ser2->text());
    f.eth = ss(edt_eth->text());
    // The dialog is already closed here, so a failure is reported in a message box and the caller
    // gets false.
    TStationOpResult r = make_dataless_station(ctx.working_dir, f, session, ctx.newer_model);
    if (!r.ok) {
        platform::message_box(r.message, platform::MsgKind::error);
        return false;
    }
    ctx.station_name = f.id;
    ctx.station_id = f.id;
    ctx.station_dir = add_slash(platform::join_path(ctx.working_dir, f.dir));
    return true;
}
