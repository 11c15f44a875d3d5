/*
 * Asks the user for one of four data ports and returns its number. The constructor builds the
 * buttons once; choose sets their state anew on each call, so one dialog can be used repeatedly.
 */
#include "tessival/app/linksel.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "tessival/app/uiutil.h"

Tlinkseldlg::Tlinkseldlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Select DP Link");
    setModal(true);
    auto* lay = new QVBoxLayout(this);
    auto* group = new QGroupBox("Links Available for Data Port(s)");
    auto* gl = new QVBoxLayout(group);
    rb_1 = named(new QRadioButton("Data 1"), "rb_1");
    rb_2 = named(new QRadioButton("Data 2"), "rb_2");
    rb_3 = named(new QRadioButton("Data 3"), "rb_3");
    rb_4 = named(new QRadioButton("Data 4"), "rb_4");
    // Port numbers index the array directly, so entry 0 stays null and loops start at 1.
    port_buttons = {nullptr, rb_1, rb_2, rb_3, rb_4};
    for (int p = 1; p <= 4; ++p)
        gl->addWidget(port_buttons[size_t(p)]);
    lay->addWidget(group);
    auto* box = new QDialogButtonBox;
    QPushButton* select = box->addButton("Select", QDialogButtonBox::AcceptRole);
    select->setObjectName("bt_select");
    QPushButton* cancel = box->addButton("Cancel", QDialogButtonBox::RejectRole);
    cancel->setObjectName("bt_cancel");
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(box);
}

int Tlinkseldlg::choose(const std::array<bool, 5>& has_link) {
    int highest = 0;
    for (int p = 1; p <= 4; ++p) {
        port_buttons[size_t(p)]->setEnabled(has_link[size_t(p)]);
        if (has_link[size_t(p)]) highest = p;
    }
    // Links on ports 1 and 3 leave 3 checked; with no link the checks stay as they were.
    if (highest) port_buttons[size_t(highest)]->setChecked(true);
    const int result = run_modal ? run_modal(*this) : exec();
    if (result != QDialog::Accepted) return 0;
    // The isEnabled test matters when no port has a link: a button checked in an earlier call may
    // still be checked, but it is disabled, so the result is 0.
    for (int p = 1; p <= 4; ++p)
        if (port_buttons[size_t(p)]->isChecked() && port_buttons[size_t(p)]->isEnabled()) return p;
    return 0;
}
