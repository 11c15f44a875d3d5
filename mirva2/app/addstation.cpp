/*
 * Two modal dialogs that each run from a single call and return the user's choice as a value. The
 * first fills an editable list with candidate stations, looks up the typed or picked name on every
 * text change, and lets that lookup fill the read-only fields and switch the Add button. The
 * second keeps a working number that the spin button steps and the label shows. Neither adds a
 * station or resizes a buffer here: acting on the returned value is left to the caller.
 */
#include "mirva2/app/addstation.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "mirva2/app/uiutil.h"
#include "mirva2/core/addstation.h"
#include "platform/qt/spinbutton.h"

Taddstndlg::Taddstndlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Add Station");
    stn_box = named(new QComboBox, "stn_box");
    stn_box->setEditable(true);
    stn_box->setMaxVisibleItems(20);
    stn_box->lineEdit()->setMaxLength(7);
    stn_dir = named(new QLineEdit, "stn_dir");
    stn_dir->setMaxLength(80);
    stn_dir->setReadOnly(true);
    stn_desc = named(new QLineEdit, "stn_desc");
    stn_desc->setMaxLength(80);
    stn_desc->setReadOnly(true);
    sabt_add = named(new QPushButton("Add"), "sabt_add");
    auto* cancel = new QPushButton("Cancel");
    auto* lay = new QGridLayout(this);
    lay->addWidget(new QLabel("ID"), 0, 0);
    lay->addWidget(stn_box, 0, 1);
    lay->addWidget(new QLabel("Directory"), 1, 0);
    lay->addWidget(stn_dir, 1, 1);
    lay->addWidget(new QLabel("Station Description"), 2, 0);
    lay->addWidget(stn_desc, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(sabt_add);
    buttons->addWidget(cancel);
    lay->addLayout(buttons, 3, 0, 1, 2);
    connect(sabt_add, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Typing and picking from the list both arrive here, so the two fields and the Add button
    // follow the text at each keystroke.
    connect(stn_box, &QComboBox::currentTextChanged, this, [this] { stn_boxChange(); });
}

void Taddstndlg::stn_boxChange() {
    // The lookup gets the upper-case form, the same form add_station_dialog returns, so the name
    // checked is the name handed back.
    const TStationChoice c = show_station_choice(ss(stn_box->currentText().toUpper()));
    stn_desc->setText(qs(c.description));
    stn_dir->setText(qs(c.directory).toUpper());
    sabt_add->setEnabled(c.can_add);
}

std::string Taddstndlg::add_station_dialog() {
    stn_box->clear();
    for (const std::string& name : add_station_choices())
        stn_box->addItem(qs(name));
    stn_box->setCurrentIndex(stn_box->count() > 0 ? 0 : -1);
    // Called directly because currentTextChanged fires only on a change: with an empty list and an
    // empty edit line, nothing else would set the fields and the Add button.
    stn_boxChange();
    if (exec() != QDialog::Accepted) return {};
    return ss(stn_box->currentText().toUpper());
}

Tmsgdepthdlg::Tmsgdepthdlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Message Buffer Size");
    mbflb_size = named(new QLabel, "mbflb_size");
    auto* spin = new TSpinButton("mbfscr_size");
    OKBtn = named(new QPushButton("Apply"), "OKBtn");
    auto* cancel = new QPushButton("Cancel");
    auto* lay = new QGridLayout(this);
    lay->addWidget(new QLabel("Maximum Number of Lines:"), 0, 0);
    lay->addWidget(mbflb_size, 0, 1);
    lay->addWidget(spin, 0, 2);
    lay->addWidget(OKBtn, 1, 1);
    lay->addWidget(cancel, 1, 2);
    // Each step starts from value_ and passes minimum_ along, so both must be set before the
    // dialog is shown; choose_message_depth does that.
    connect(spin, &TSpinButton::up, this, [this] {
        value_ = step_message_depth(value_, true, minimum_);
        mbflb_size->setNum(int(value_));
    });
    connect(spin, &TSpinButton::down, this, [this] {
        value_ = step_message_depth(value_, false, minimum_);
        mbflb_size->setNum(int(value_));
    });
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

uint32_t Tmsgdepthdlg::choose_message_depth(uint32_t current, bool started) {
    // Reloaded on every call, so steps left over from a cancelled run don't reappear.
    value_ = current;
    minimum_ = message_depth_minimum(current, started);
    mbflb_size->setNum(int(value_));
    return exec() == QDialog::Accepted ? value_ : current;
}
