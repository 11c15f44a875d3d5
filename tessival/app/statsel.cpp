/*
 * Lets the user pick, create or delete a data library, with the decisions left to chooser_ and
 * only the widgets handled here. Each action passes the field texts to chooser_ and then copies
 * its view back: list_names() rebuilds the list, show_view() the fields, labels and button states.
 * fill() has to run before the window is executed, or the list is empty. Open and Close merely end
 * the dialog.
 */
#include "tessival/app/statsel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "platform/msgbox.h"
#include "tessival/app/uiutil.h"
#include "tessival/data/tessglobals.h"

using namespace tess;

Tstatseldlg::Tstatseldlg(TViewerGlobals& g, QWidget* parent) : QDialog(parent), g_(g), chooser_(g) {
    setWindowTitle("Select Data Library Name");
    setModal(true);
    auto* lay = new QGridLayout(this);
    lst_libs = named(new QListWidget, "lst_libs");
    lst_libs->setMinimumSize(220, 200);
    lay->addWidget(lst_libs, 0, 0, 6, 1);
    lb_name = named(new QLabel("Library Name"), "lb_name");
    edt_name = named(new QLineEdit, "edt_name");
    edt_name->setMaxLength(kLibraryNameLength);
    lb_desc = named(new QLabel("Library Description"), "lb_desc");
    edt_desc = named(new QLineEdit, "edt_desc");
    edt_dir = named(new QLineEdit, "edt_dir");
    edt_dir->setMinimumWidth(320);
    lay->addWidget(lb_name, 0, 1);
    lay->addWidget(edt_name, 1, 1);
    lay->addWidget(lb_desc, 2, 1);
    lay->addWidget(edt_desc, 3, 1);
    lay->addWidget(new QLabel("Library Directory"), 4, 1);
    lay->addWidget(edt_dir, 5, 1);
    auto* row = new QHBoxLayout;
    bt_open = named(new QPushButton("Open"), "bt_open");
    bt_create = named(new QPushButton("Create"), "bt_create");
    bt_delete = named(new QPushButton("Delete"), "bt_delete");
    bt_help = named(new QPushButton("Help"), "bt_help");
    bt_close = named(new QPushButton("&Close"), "bt_close");
    for (QPushButton* b : {bt_open, bt_create, bt_delete, bt_help, bt_close})
        row->addWidget(b);
    lay->addLayout(row, 6, 0, 1, 2);
    bt_open->setDefault(true);

    // textEdited comes from typing alone, not from setText(), so show_view() can write the name
    // field without starting another round.
    connect(edt_name, &QLineEdit::textEdited, this, &Tstatseldlg::edt_nameChange);
    // list_names() moves the current row while it rebuilds the list; showing_ keeps that from
    // being taken for a user's choice.
    connect(lst_libs, &QListWidget::currentRowChanged, this, [this] {
        if (!showing_) lst_libsClick();
    });
    connect(bt_open, &QPushButton::clicked, this, &Tstatseldlg::bt_openClick);
    connect(bt_close, &QPushButton::clicked, this, &Tstatseldlg::bt_closeClick);
    connect(bt_help, &QPushButton::clicked, this, &Tstatseldlg::bt_helpClick);
    connect(bt_create, &QPushButton::clicked, this, &Tstatseldlg::bt_createClick);
    connect(bt_delete, &QPushButton::clicked, this, &Tstatseldlg::bt_deleteClick);
}

void Tstatseldlg::list_names() {
    showing_ = true;
    lst_libs->clear();
    for (const std::string& n : chooser_.view().names)
        lst_libs->addItem(qs(n));
    // A selected value of -1 leaves no row current.
    lst_libs->setCurrentRow(chooser_.view().selected);
    showing_ = false;
}

void Tstatseldlg::show_view() {
    const TChooserView& v = chooser_.view();
    // An empty name_text leaves the field alone, so a name being typed is not wiped on each
    // keystroke.
    if (!v.name_text.empty()) edt_name->setText(qs(v.name_text));
    edt_desc->setText(qs(v.description));
    edt_dir->setText(qs(v.directory));
    lb_desc->setText(qs(v.description_label));
    lb_name->setText(qs(v.name_label));
    bt_open->setEnabled(v.open_enabled);
    bt_create->setEnabled(v.create_enabled);
    bt_delete->setEnabled(v.delete_enabled);
}

void Tstatseldlg::fill(int preset, const std::string& preset_name) {
    const bool none = chooser_.fill(preset, preset_name);
    list_names();
    // The selected library's name goes in first; show_view() may then replace it with the view's
    // own name text.
    if (chooser_.view().selected >= 0)
        edt_name->setText(qs(chooser_.view().names[size_t(chooser_.view().selected)]));
    show_view();
    // Written when missing or changed, opened then or when nothing is listed.
    if (help_page) help_page(none);
}

void Tstatseldlg::edt_nameChange() {
    chooser_.apply(ss(edt_name->text()));
    show_view();
}

void Tstatseldlg::lst_libsClick() {
    const QListWidgetItem* it = lst_libs->currentItem();
    if (!it) return;
    edt_name->setText(it->text());
    // Setting the text in code does not emit textEdited, so the chooser is told by hand.
    edt_nameChange();
}

void Tstatseldlg::bt_openClick() {
    accept();
}

void Tstatseldlg::bt_closeClick() {
    reject();
}

void Tstatseldlg::bt_helpClick() {
    if (help_page) help_page(true);
}

void Tstatseldlg::bt_createClick() {
    // Names are turned to upper case in the field itself, so the user sees the name that is passed
    // on.
    edt_name->setText(edt_name->text().toUpper());
    std::string dir = ss(edt_dir->text());
    const TLibraryResult r = chooser_.create(ss(edt_name->text()), ss(edt_desc->text()), dir);
    // The folder is put back before the result is tested, so the field shows what create() left in
    // dir even when it failed.
    edt_dir->setText(qs(dir));
    // Two degrees of failure: with made false nothing is relisted and the dialog stays as it was;
    // with made true but ok false the library is listed first and the message follows.
    if (!r.made) {
        platform::message_box(r.message, platform::MsgKind::error);
        return;
    }
    created_ = true;
    list_names();
    show_view();
    if (!r.ok) platform::message_box(r.message, platform::MsgKind::error);
}

void Tstatseldlg::bt_deleteClick() {
    if (platform::message_box("Do you really want to delete this library",
                              platform::MsgKind::confirmation,
                              platform::MsgButtons::yes_no) != platform::MsgResult::yes)
        return;
    const QListWidgetItem* it = lst_libs->currentItem();
    if (!it) return;
    const TLibraryResult r = chooser_.remove(ss(it->text()));
    // The notes are logged whether or not the removal succeeded.
    for (const std::string& n : r.notes)
        add_log_line(g_, n);
    list_names();
    // After the removal the name field follows the chooser's new selection, or is emptied when no
    // library is selected.
    if (chooser_.view().selected >= 0)
        edt_name->setText(qs(chooser_.view().names[size_t(chooser_.view().selected)]));
    else
        edt_name->clear();
    show_view();
    if (!r.ok) platform::message_box(r.message, platform::MsgKind::error);
}
