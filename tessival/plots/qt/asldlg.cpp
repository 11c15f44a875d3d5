/*
 * Asks where the ASL output goes and hands the selection to the writer. write_asl_files loads the
 * specifications, derives a default name from the start of the view, gets a path from choose_file
 * or the save dialog, and passes on a callback for the overwrite question.
 */
#include "tessival/plots/qt/asldlg.h"

#include <QFileDialog>

#include "platform/msgbox.h"
#include "tessival/data/tessglobals.h"
#include "tessival/plots/aslout.h"
#include "tessival/plots/qt/uiutil.h"

namespace tess {

Tasldlg::Tasldlg(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("Tasldlg");
    setWindowTitle("ASL Output");
}

std::string Tasldlg::run_aslsave(const std::string& name, const std::string& folder) {
    QFileDialog aslsave(parentWidget(), "ASL Output", qs(folder), "ASL Files (*)");
    aslsave.setObjectName("aslsave");
    aslsave.setAcceptMode(QFileDialog::AcceptSave);
    // The writer asks before it replaces the first trace's file.
    aslsave.setOption(QFileDialog::DontConfirmOverwrite);
    aslsave.selectFile(qs(name));
    // Cancelling and an empty choice both return an empty path, on which write_asl_files stops
    // before anything is written.
    if (aslsave.exec() != QDialog::Accepted || aslsave.selectedFiles().isEmpty()) return {};
    return ss(aslsave.selectedFiles().front());
}

void Tasldlg::write_asl_files(const TPlotShell& shell, TDataSelection& sel) {
    if (!shell.g) return;
    TViewerGlobals& g = *shell.g;
    const std::vector<TAslSpec> specs = load_asl_specifications(
        g.library_dir, [&g](const std::string& line) { add_log_line(g, line); });
    const std::string name = format_asl_time(sel.plot.view_start).default_name;
    // A choose_file that is set replaces the dialog entirely.
    const std::string path =
        choose_file ? choose_file(name, g.asl_dir) : run_aslsave(name, g.asl_dir);
    if (path.empty()) return;
    // Only an explicit yes lets the writer overwrite; any other answer counts as a refusal.
    write_asl_output(shell, sel, path, specs, [](const std::string& chosen) {
        return platform::message_box(chosen + " Already Exists, Overwrite?",
                                     platform::MsgKind::confirmation,
                                     platform::MsgButtons::yes_cancel) == platform::MsgResult::yes;
    });
}

} // namespace tess
