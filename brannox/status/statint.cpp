/*
 * Shows six intervals as radio buttons, of which 2, 5 and 10 can be chosen, and keeps the choice
 * in the session globals. choose_status_interval runs prepare, exec and take_result in that order.
 */
#include "brannox/status/statint.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"

Tstatintdlg::Tstatintdlg(TStatusEnv& env, QWidget* parent) : QDialog(parent), env_(env) {
    setWindowTitle("Status Interval");
    auto* lay = new QVBoxLayout(this);
    auto* grp = new QGroupBox("Interval in Seconds");
    auto* gl = new QHBoxLayout(grp);
    rb_2 = named(new QRadioButton("2"), "rb_2");
    rb_5 = named(new QRadioButton("5"), "rb_5");
    rb_10 = named(new QRadioButton("10"), "rb_10");
    rb_20 = named(new QRadioButton("20"), "rb_20");
    rb_50 = named(new QRadioButton("50"), "rb_50");
    rb_100 = named(new QRadioButton("100"), "rb_100");
    auto* bg = new QButtonGroup(this);
    for (QRadioButton* b : {rb_2, rb_5, rb_10, rb_20, rb_50, rb_100}) {
        bg->addButton(b);
        gl->addWidget(b);
    }
    // These buttons stay visible but cannot be checked by the user. take_result relies on that,
    // because it would read any of them as 10.
    for (QRadioButton* b : {rb_20, rb_50, rb_100})
        b->setEnabled(false);
    lay->addWidget(grp);
    OKBtn = named(new QPushButton("Apply"), "OKBtn");
    lay->addWidget(OKBtn, 0, Qt::AlignRight);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
}

void Tstatintdlg::prepare() {
    setWindowTitle(qs(env_.s.window_caption_prefix + " Status"));
    // The model picks the button for the stored interval, and an answer other than 2 or 5 checks
    // the button for 10.
    const int b = status_interval_button(env_.s.status_interval);
    (b == 2 ? rb_2 : b == 5 ? rb_5 : rb_10)->setChecked(true);
}

// Whatever interval was stored before, only 2, 5 or 10 is written back.
void Tstatintdlg::take_result() {
    env_.s.status_interval = rb_2->isChecked() ? 2 : rb_5->isChecked() ? 5 : 10;
}

void Tstatintdlg::choose_status_interval() {
    prepare();
    exec();
    // However the dialog closes, the checked button decides.
    take_result();
}
