/*
 * Edits the server list in a modal dialog. The widgets hold only text: an edit goes to the
 * TConfigServers object behind servers_, and the view it returns sets the fields and button
 * states. choose_configserver runs one session in a fixed order: remember, fill, exec, then accept
 * or restore. Between sessions servers_ is null and the slots do nothing. While code fills the
 * widgets, filling_ keeps the combo's change signal from being taken for typing.
 */
#include "configserver/qt/csdlg.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/qt/qtplatform.h"

namespace {

template <typename W> W* named(W* w, const char* name) {
    w->setObjectName(name);
    w->setAccessibleName(name);
    return w;
}

std::string text_of(const QString& s) {
    return platform::file_text(s);
}

} // namespace

Tcsdlg::Tcsdlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Select ConfigServer");
    svr_box = named(new QComboBox, "svr_box");
    svr_box->setEditable(true);
    // Return in an editable combo would otherwise add the typed text as an item; here the items
    // change only through show_view.
    svr_box->setInsertPolicy(QComboBox::NoInsert);
    svr_box->setMinimumWidth(320);
    edt_user = named(new QLineEdit, "edt_user");
    edt_pass = named(new QLineEdit, "edt_pass");
    edt_pass->setEchoMode(QLineEdit::Password);
    bt_add = named(new QPushButton("Add"), "bt_add");
    bt_up = named(new QPushButton("Update"), "bt_up");
    bt_del = named(new QPushButton("Delete"), "bt_del");
    bt_okay = new QPushButton("OK");
    bt_okay->setObjectName("bt_okay");
    bt_cancel = new QPushButton("Cancel");
    bt_cancel->setObjectName("bt_cancel");
    // Buttons in a QDialog are auto-default at first, so Return in a text field would click one of
    // them.
    for (QPushButton* b : {bt_add, bt_up, bt_del, bt_okay, bt_cancel})
        b->setAutoDefault(false);

    auto* form = new QFormLayout;
    form->addRow("ConfigServer", svr_box);
    form->addRow("User Name", edt_user);
    form->addRow("Password", edt_pass);
    auto* edit_row = new QHBoxLayout;
    edit_row->addWidget(bt_add);
    edit_row->addWidget(bt_up);
    edit_row->addWidget(bt_del);
    auto* ok_row = new QHBoxLayout;
    ok_row->addStretch();
    ok_row->addWidget(bt_okay);
    ok_row->addWidget(bt_cancel);
    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addLayout(edit_row);
    top->addLayout(ok_row);

    connect(svr_box, &QComboBox::editTextChanged, this, [this] { svr_boxChange(); });
    connect(bt_add, &QPushButton::clicked, this, &Tcsdlg::bt_addClick);
    connect(bt_up, &QPushButton::clicked, this, &Tcsdlg::bt_upClick);
    connect(bt_del, &QPushButton::clicked, this, &Tcsdlg::bt_delClick);
    connect(bt_okay, &QPushButton::clicked, this, &QDialog::accept);
    connect(bt_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void Tcsdlg::show_view(const cfgserv::TServerDialogView& v) {
    // clear(), addItems() and setEditText() can each emit editTextChanged. Without the flag
    // svr_boxChange would look up a half-filled combo and overwrite the fields.
    filling_ = true;
    svr_box->clear();
    QStringList items;
    for (const std::string& a : v.addresses)
        items << platform::ui_text(a);
    items.sort(Qt::CaseInsensitive);
    svr_box->addItems(items);
    // Must follow addItems, because filling an empty combo selects its first item and puts that
    // text in the edit field.
    svr_box->setEditText(platform::ui_text(v.combo_text));
    edt_user->setText(platform::ui_text(v.user));
    edt_pass->setText(platform::ui_text(v.password));
    bt_add->setEnabled(v.add_enabled);
    bt_up->setEnabled(v.update_enabled);
    bt_del->setEnabled(v.delete_enabled);
    filling_ = false;
}

void Tcsdlg::fill_server_dialog(cfgserv::TConfigServers& servers) {
    servers_ = &servers;
    show_view(servers.fill_server_dialog());
}

// Leaves the combo itself alone, so the user's text and cursor stay put while the other fields
// follow the typed address.
void Tcsdlg::svr_boxChange() {
    if (filling_ || !servers_) return;
    const auto v = servers_->svr_box_change(text_of(svr_box->currentText()));
    filling_ = true;
    edt_user->setText(platform::ui_text(v.user));
    edt_pass->setText(platform::ui_text(v.password));
    bt_add->setEnabled(v.add_enabled);
    bt_up->setEnabled(v.update_enabled);
    bt_del->setEnabled(v.delete_enabled);
    filling_ = false;
}

void Tcsdlg::bt_addClick() {
    if (!servers_) return;
    cfgserv::TServerDialogView v;
    // The list is rebuilt only when add() returns true; otherwise the typed texts stay for
    // correction.
    if (servers_->add(text_of(svr_box->currentText()), text_of(edt_user->text()),
                      text_of(edt_pass->text()), v))
        show_view(v);
}

void Tcsdlg::bt_upClick() {
    if (!servers_) return;
    cfgserv::TServerDialogView v;
    if (servers_->update(text_of(svr_box->currentText()), text_of(edt_user->text()),
                         text_of(edt_pass->text()), v)) {
        // Only the buttons are refreshed: the combo's items and the typed texts stay as they are.
        bt_add->setEnabled(v.add_enabled);
        bt_up->setEnabled(v.update_enabled);
        bt_del->setEnabled(v.delete_enabled);
    }
}

void Tcsdlg::bt_delClick() {
    if (!servers_) return;
    cfgserv::TServerDialogView v;
    if (servers_->remove(text_of(svr_box->currentText()), v)) show_view(v);
}

bool Tcsdlg::choose_configserver(cfgserv::TConfigServers& servers) {
    servers.remember();
    fill_server_dialog(servers);
    svr_box->setFocus();
    const bool ok = exec() == QDialog::Accepted;
    if (ok)
        servers.accept();
    else
        servers.restore();
    // The server object is borrowed from the caller for this one session, so the pointer must not
    // outlive it.
    servers_ = nullptr;
    return ok;
}
