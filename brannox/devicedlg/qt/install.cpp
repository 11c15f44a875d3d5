/*
 * Collects the fields of an installer command in a modal dialog and passes them to a form object
 * that decides whether they can be sent. Each session opens the form, loads the controls from it,
 * runs the event loop, and reads the controls back at the end. The dialog and its form last longer
 * than one session, but the device context is held only while a session runs.
 */
#include "brannox/devicedlg/qt/install.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "brannox/devicedlg/qt/dlgutil.h"

using devdlg::named;
using devdlg::qs;
using devdlg::ss;

Tinstalldlg::Tinstalldlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Installer Command");
    auto* lay = new QVBoxLayout(this);
    auto* edits = new QGridLayout;
    int row = 0;
    auto edit = [&](const char* caption, const char* name) {
        auto* label = new QLabel(caption);
        auto* e = named(new QLineEdit, name);
        // The buddy link ties the caption to its field, which lets accessibility tools name the
        // field.
        label->setBuddy(e);
        edits->addWidget(label, row, 0);
        edits->addWidget(e, row++, 1);
        return e;
    };
    edt_dp = edit("PR IP Address", "edt_dp");
    edt_router = edit("Router Address", "edt_router");
    edt_time = edit("Timeout (mins)", "edt_time");
    edt_port = edit("POC Port", "edt_port");
    // Shows the form's initial time-out before any session; fill() sets it again at each opening.
    edt_time->setText(qs(form.f.time));
    lay->addLayout(edits);

    // Each call appends its box to the main layout, so the order of calls is the order on screen.
    // The returned order matches the table, which the index assignments below rely on.
    auto group = [&](const char* title,
                     std::initializer_list<std::pair<const char*, const char*>> boxes) {
        auto* g = new QGroupBox(title);
        auto* h = new QHBoxLayout(g);
        std::vector<QCheckBox*> out;
        for (const auto& [caption, name] : boxes) {
            out.push_back(named(new QCheckBox(caption), name));
            h->addWidget(out.back());
        }
        lay->addWidget(g);
        return out;
    };
    auto dp = group("Data Ports", {{"1", "ck_l1"}, {"2", "ck_l2"}, {"3", "ck_l3"}, {"4", "ck_l4"}});
    ck_l1 = dp[0];
    ck_l2 = dp[1];
    ck_l3 = dp[2];
    ck_l4 = dp[3];
    auto ifs =
        group("Interfaces", {{"Serial 1", "ck_p1"}, {"Serial 2", "ck_p2"}, {"Ethernet", "ck_pe"}});
    ck_p1 = ifs[0];
    ck_p2 = ifs[1];
    ck_pe = ifs[2];
    auto unlock = group("Serial Number Unlock",
                        {{"Serial 1", "ck_u1"}, {"Serial 2", "ck_u2"}, {"Ethernet", "ck_ue"}});
    ck_u1 = unlock[0];
    ck_u2 = unlock[1];
    ck_ue = unlock[2];

    devdlg::add_ok_cancel(this, lay, OKBtn, CancelBtn);
}

void Tinstalldlg::FormShow() {
    setWindowTitle(qs(form.caption));
}

// Sets both the tick and the enabled state, so a box can be shown ticked yet locked. A disabled
// box is still read by read_controls() and gives back its loaded value.
void Tinstalldlg::fill() {
    const TInstallerFields& f = form.f;
    edt_dp->setText(qs(f.dp));
    edt_router->setText(qs(f.router));
    edt_time->setText(qs(f.time));
    edt_port->setText(qs(f.port));
    QCheckBox* const ports[] = {ck_l1, ck_l2, ck_l3, ck_l4};
    for (size_t i = 0; i < 4; ++i) {
        ports[i]->setChecked(f.data_ports[i]);
        ports[i]->setEnabled(form.data_port_enabled[i]);
    }
    const std::tuple<QCheckBox*, bool, bool> boxes[] = {
        {ck_p1, f.p1, form.p1_enabled}, {ck_p2, f.p2, form.p2_enabled},
        {ck_pe, f.pe, form.pe_enabled}, {ck_u1, f.u1, form.u1_enabled},
        {ck_u2, f.u2, form.u2_enabled}, {ck_ue, f.ue, form.ue_enabled}};
    for (const auto& [b, on, enabled] : boxes) {
        b->setChecked(on);
        b->setEnabled(enabled);
    }
}

void Tinstalldlg::read_controls() {
    TInstallerFields& f = form.f;
    f.dp = ss(edt_dp->text());
    f.router = ss(edt_router->text());
    f.time = ss(edt_time->text());
    f.port = ss(edt_port->text());
    QCheckBox* const ports[] = {ck_l1, ck_l2, ck_l3, ck_l4};
    for (size_t i = 0; i < 4; ++i)
        f.data_ports[i] = ports[i]->isChecked();
    // The pairs point straight into form.f, so the loop below writes the form's own flags.
    const std::pair<QCheckBox*, bool*> boxes[] = {{ck_p1, &f.p1}, {ck_p2, &f.p2}, {ck_pe, &f.pe},
                                                  {ck_u1, &f.u1}, {ck_u2, &f.u2}, {ck_ue, &f.ue}};
    for (const auto& [b, v] : boxes)
        *v = b->isChecked();
}

// The controls keep their contents after the window closes, so they can be read once exec()
// returns, whichever way the dialog ended. ctx must stay alive until then.
void Tinstalldlg::send_installer_command(TDeviceContext& ctx) {
    ctx_ = &ctx;
    form.open(ctx);
    fill();
    FormShow();
    exec();
    // The boxes and the time-out are kept for the next opening.
    read_controls();
    ctx_ = nullptr;
}

// Runs for OK and Cancel alike; when may_close() returns false the dialog stays open with the
// edits in place.
void Tinstalldlg::done(int r) {
    if (devdlg::may_close(
            r, ctx_, [this] { read_controls(); },
            [this](TDeviceContext& ctx) { return form.ok(ctx); }))
        QDialog::done(r);
}
