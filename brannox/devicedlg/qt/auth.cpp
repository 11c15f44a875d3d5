/*
 * Lays out one row of caption, text field and "Save" box per authorization code and moves their
 * contents to and from a form object that does the real work. The editor opens the form on a
 * device context, fills the rows, and runs modally; each attempt to close passes through done(),
 * where the form can refuse. The form's ok() runs only after an accepted close. ctx_ is set just
 * for the time exec() runs.
 */
#include "brannox/devicedlg/qt/auth.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "brannox/devicedlg/qt/dlgutil.h"

using devdlg::named;
using devdlg::qs;
using devdlg::ss;

Tauthdlg::Tauthdlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Set Authorization Codes");
    auto* lay = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    const char* const captions[] = {"Data Port 1", "Data Port 2",        "Data Port 3",
                                    "Data Port 4", "Configuration Port", "Special Functions"};
    const char* const edit_names[] = {"edt_log1", "edt_log2", "edt_log3",
                                      "edt_log4", "edt_cfg",  "edt_spec"};
    const char* const box_names[] = {"ck_data1", "ck_data2", "ck_data3",
                                     "ck_data4", "ck_cfg",   "ck_spec"};
    // The three tables above are parallel and have six entries, so kPorts must not exceed six. The
    // row number is also the index into form.f.codes and form.f.save: row 4 is "Configuration
    // Port" with edt_cfg and ck_cfg.
    for (int i = 0; i < authrec::kPorts; ++i) {
        auto* label = new QLabel(captions[i]);
        edits[size_t(i)] = named(new QLineEdit("0"), edit_names[i]);
        label->setBuddy(edits[size_t(i)]);
        saves[size_t(i)] = named(new QCheckBox("Save"), box_names[i]);
        saves[size_t(i)]->setChecked(true);
        grid->addWidget(label, i, 0);
        grid->addWidget(edits[size_t(i)], i, 1);
        grid->addWidget(saves[size_t(i)], i, 2);
    }
    lay->addLayout(grid);
    devdlg::add_ok_cancel(this, lay, OKBtn, CancelBtn);
}

void Tauthdlg::read_controls() {
    for (size_t i = 0; i < edits.size(); ++i) {
        form.f.codes[i] = ss(edits[i]->text());
        form.f.save[i] = saves[i]->isChecked();
    }
}

void Tauthdlg::edit_authorization_codes(TDeviceContext& ctx) {
    ctx_ = &ctx;
    form.open(ctx);
    for (size_t i = 0; i < edits.size(); ++i) {
        edits[i]->setText(qs(form.f.codes[i]));
        saves[i]->setChecked(form.f.save[i]);
    }
    CancelBtn->setVisible(form.cancel_visible);
    setWindowTitle(qs(form.caption));
    const int r = exec();
    ctx_ = nullptr;
    if (r == QDialog::Accepted) form.ok(ctx);
}

// The leading :: picks the free function; inside the class the bare name would find this method
// instead.
void Tauthdlg::save_authorization_codes(TDeviceContext& ctx) {
    ::save_authorization_codes(ctx, form.save_mask);
}

void Tauthdlg::done(int r) {
    // When may_close() returns false QDialog::done() is skipped, so exec() keeps running and the
    // user's entries stay on screen.
    if (devdlg::may_close(
            r, ctx_, [this] { read_controls(); },
            [this](TDeviceContext& ctx) { return form.close_query(ctx); }))
        QDialog::done(r);
}
