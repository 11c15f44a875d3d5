/*
 * Takes one export file through its life: open_export_file() settles the name and creates the
 * file, write_export_record() appends to it, and close_export_file() finishes it and logs the
 * outcome. They share file_, whose open state decides whether a write or a close does anything.
 */
#include "tessival/plots/qt/expdlg.h"

#include <QFileDialog>

#include "platform/msgbox.h"
#include "tessival/data/tessglobals.h"
#include "tessival/plots/qt/uiutil.h"

namespace tess {

Texpdlg::Texpdlg(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("Texpdlg");
    setWindowTitle("Export MSEED");
}

std::string Texpdlg::run_expsave(const std::string& name, const std::string& folder) {
    QFileDialog expsave(parentWidget(), "Export MSEED", qs(folder), "Mini-Seed Files (*)");
    expsave.setObjectName("expsave");
    expsave.setAcceptMode(QFileDialog::AcceptSave);
    expsave.selectFile(qs(name));
    if (expsave.exec() != QDialog::Accepted || expsave.selectedFiles().isEmpty()) return {};
    return ss(expsave.selectedFiles().front());
}

bool Texpdlg::open_export_file(TViewerGlobals& g, const TDataSelection& sel) {
    // file_ holds one export at a time, so one still open is finished and logged first.
    close_export_file(g);
    const TExportNaming naming = merge_export_traces(export_traces(g, sel));
    if (naming.several_stations &&
        platform::message_box("You have selected data from multiple stations. The resulting file "
                              "cannot be indexed with Tessival, continue anyway",
                              platform::MsgKind::confirmation,
                              platform::MsgButtons::yes_no) != platform::MsgResult::yes)
        return false;
    const std::string name = expand_export_template(g.export_template, naming, local_now());
    const std::string path =
        choose_file ? choose_file(name, g.fourk_dir) : run_expsave(name, g.fourk_dir);
    // An empty path means the user cancelled; unlike a failed open, that is not logged.
    if (path.empty()) return false;
    if (!file_.open(path)) {
        add_log_line(g, "Could not Create " + path);
        return false;
    }
    return true;
}

void Texpdlg::write_export_record(const uint8_t* record, int size) {
    // The size test also keeps a negative count from becoming a huge size_t.
    if (file_.is_open() && size > 0) file_.write_record(record, size_t(size));
}

void Texpdlg::close_export_file(TViewerGlobals& g) {
    if (!file_.is_open()) return;
    // Copied before close() so that the log line does not depend on what file_ keeps afterwards.
    const std::string name = file_.name();
    if (file_.close())
        add_log_line(g, "Mini Seed File " + name + " Created");
    else
        add_log_line(g, "Could not Create " + name);
}

} // namespace tess
