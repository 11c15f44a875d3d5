/*
 * Edits a file naming template in one modal dialog that serves both downloads and exports. The
 * constructor builds a legend for each use, and edit_file_template() shows the matching one, loads
 * the caller's template into the shared edit box and writes the text back on Apply. Cancel leaves
 * the caller's string as it was.
 */
#include "tessival/app/cookiedlg.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "tessival/app/uiutil.h"
#include "tessival/data/tessglobals.h"

namespace {

// The box comes back without a parent; the caller's layout adopts it. The labels pass to the box
// through its own layout.
QGroupBox* characters(const char* name, std::initializer_list<const char*> lines) {
    auto* box = named(new QGroupBox("Special Characters"), name);
    auto* lay = new QVBoxLayout(box);
    for (const char* l : lines)
        lay->addWidget(new QLabel(l));
    return box;
}

} // namespace

Tcookiedlg::Tcookiedlg(tess::TViewerGlobals& g, QWidget* parent) : QDialog(parent), g_(g) {
    setWindowTitle("Default File Naming Template");
    setModal(true);
    auto* lay = new QVBoxLayout(this);
    edt_template = named(new QLineEdit, "edt_template");
    edt_template->setMaxLength(120);
    edt_template->setMinimumWidth(320);
    lay->addWidget(edt_template);
    gb_download =
        characters("gb_download", {"*S - Station Name", "*N - Network Name", "*C - Channel Name",
                                   "*L - Location (spaces replaced by underscores)",
                                   "*D - Date of data requested", "*T - Time of data requested",
                                   "*d - Date download requested", "*t - Time download requested"});
    // The first four codes mean the same in both legends, but the date and time codes differ: *D
    // is the requested date for a download and the data's starting date for an export.
    gb_export =
        characters("gb_export",
                   {"*S - Station Name", "*N - Network Name", "*C - Channel Name",
                    "*L - Location (spaces replaced by underscores)", "*D - Starting date of data",
                    "*T - Starting time of data", "*d - Current Date", "*t - Current Time"});
    lay->addWidget(gb_download);
    lay->addWidget(gb_export);
    lay->addWidget(new QLabel("All other characters are treated as literals"));
    auto* row = new QHBoxLayout;
    bt_apply = named(new QPushButton("Apply"), "bt_apply");
    bt_cancel = named(new QPushButton("Cancel"), "bt_cancel");
    Button1 = named(new QPushButton("Set to Default"), "Button1");
    bt_apply->setDefault(true);
    for (QPushButton* b : {bt_apply, bt_cancel, Button1})
        row->addWidget(b);
    lay->addLayout(row);
    connect(bt_apply, &QPushButton::clicked, this, &QDialog::accept);
    connect(bt_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(Button1, &QPushButton::clicked, this, &Tcookiedlg::Button1Click);
}

// Changes the edit box alone, so the default still needs Apply to reach the template. By the
// legend it reads as a literal C, date, time, underscore, station, dot, channel.
void Tcookiedlg::Button1Click() {
    edt_template->setText("C*D*T_*S.*C");
}

bool Tcookiedlg::edit_file_template(bool download, std::string& tmpl, size_t max_length) {
    gb_download->setVisible(download);
    gb_export->setVisible(!download);
    setWindowTitle(download ? "Get MiniSeed File Naming Template"
                            : "Export MiniSeed File Naming Template");
    // The box keeps the text of its last use: a different template here
    // means the other template was edited last.
    if (ss(edt_template->text()) != tmpl) g_.settings_changed = true;
    // This must follow the comparison above, which needs the text left from the last use.
    edt_template->setText(qs(tmpl));
    if (exec() != QDialog::Accepted) return false;
    // The edit box stops at 120 characters, and the caller's limit is applied on top: with
    // max_length 80, a 100-byte text keeps its first 80 bytes.
    tmpl = ss(edt_template->text()).substr(0, max_length);
    return true;
}
