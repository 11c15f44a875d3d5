/*
 * Edits one section of an ini file through an editable name box and a value field. open_for must
 * run first, because it stores the path that the other methods read and write. From then on a
 * change of the name, by picking or typing, runs show_value, which reads the value from the file
 * again. Update and Delete write straight to the file and keep the list in step, with the box's
 * signals blocked while its items change.
 */
#include "tessival/app/aslspec.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/inifile.h"
#include "tessival/app/uiutil.h"

namespace {

constexpr const char* kSection = "asl";
constexpr const char* kDefaultValue = "0.1/10/100";

} // namespace

Taslspecdlg::Taslspecdlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("ASL Specifications");
    setModal(true);
    auto* lay = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    cb_name = named(new QComboBox, "cb_name");
    cb_name->setEditable(true);
    cb_name->setInsertPolicy(QComboBox::NoInsert);
    cb_name->setToolTip("Select an existing entry to modify or type a new entry");
    edt_value = named(new QLineEdit, "edt_value");
    edt_value->setMaxLength(80);
    edt_value->setMinimumWidth(260);
    edt_value->setToolTip("<sensitivity>/<period>/<transfer>");
    form->addRow("Name", cb_name);
    form->addRow("Value", edt_value);
    lay->addLayout(form);
    auto* row = new QHBoxLayout;
    bt_update = named(new QPushButton("Update"), "bt_update");
    bt_update->setDefault(true);
    bt_update->setToolTip("Add a new entry or change the Value of an existing entry");
    bt_delete = named(new QPushButton("Delete"), "bt_delete");
    bt_delete->setToolTip("Delete the current entry");
    bt_close = named(new QPushButton("Close"), "bt_close");
    row->addWidget(bt_update);
    row->addWidget(bt_delete);
    row->addWidget(bt_close);
    lay->addLayout(row);
    connect(cb_name, &QComboBox::currentTextChanged, this, &Taslspecdlg::show_value);
    connect(bt_update, &QPushButton::clicked, this, &Taslspecdlg::update_click);
    connect(bt_delete, &QPushButton::clicked, this, &Taslspecdlg::delete_click);
    connect(bt_close, &QPushButton::clicked, this, &QDialog::reject);
}

void Taslspecdlg::open_for(const std::string& ini_path) {
    path_ = ini_path;
    // Clearing and filling the box would otherwise run show_value along the way. The block lasts
    // to the end of the function, so the value is loaded by the direct call there.
    const QSignalBlocker quiet(cb_name);
    cb_name->clear();
    QStringList names;
    for (const std::string& key : platform::TIniFile(path_).read_section_keys(kSection))
        names << qs(key);
    names.sort(Qt::CaseInsensitive);
    cb_name->addItems(names);
    cb_name->setCurrentIndex(names.isEmpty() ? -1 : 0);
    show_value(cb_name->currentText());
}

void Taslspecdlg::show_value(const QString& name) {
    edt_value->clear();
    if (name.trimmed().isEmpty()) return;
    edt_value->setText(
        qs(platform::TIniFile(path_).read_string(kSection, ss(name.trimmed()), kDefaultValue)));
}

void Taslspecdlg::update_click() {
    const QString name = cb_name->currentText().trimmed();
    if (name.isEmpty()) return;
    // MatchFixedString ignores case, so typing abc while ABC is listed adds no second item.
    if (cb_name->findText(name, Qt::MatchFixedString) < 0) {
        // The list stays sorted.
        int at = 0;
        // With B and D listed, a typed c stops at 1 and goes between them.
        while (at < cb_name->count() &&
               cb_name->itemText(at).compare(name, Qt::CaseInsensitive) < 0)
            ++at;
        // A signal here could reach show_value, which would replace the typed value with the
        // file's before it is written below.
        const QSignalBlocker quiet(cb_name);
        cb_name->insertItem(at, name);
        cb_name->setCurrentIndex(at);
    }
    platform::TIniFile(path_).write_string(kSection, ss(name), ss(edt_value->text()));
}

void Taslspecdlg::delete_click() {
    const QString name = cb_name->currentText().trimmed();
    if (name.isEmpty()) return;
    platform::TIniFile(path_).delete_key(kSection, ss(name));
    const int at = cb_name->findText(name, Qt::MatchFixedString);
    {
        const QSignalBlocker quiet(cb_name);
        // A typed name that is not listed gives -1: no item is removed, but the first one still
        // becomes current.
        if (at >= 0) cb_name->removeItem(at);
        cb_name->setCurrentIndex(cb_name->count() > 0 ? 0 : -1);
        if (cb_name->count() == 0) cb_name->setEditText("");
    }
    show_value(cb_name->currentText());
}
