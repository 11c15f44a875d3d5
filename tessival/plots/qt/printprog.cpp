/*
 * Builds a small window around one percentage bar, which starts at 0 and which the dialog itself
 * never moves.
 */
#include "tessival/plots/qt/printprog.h"

#include <QProgressBar>
#include <QVBoxLayout>

namespace tess {

Tpprogdlg::Tpprogdlg(QWidget* parent) : QDialog(parent) {
    setObjectName("Tpprogdlg");
    setWindowTitle("Printing");
    // With CustomizeWindowHint only the parts listed appear, so the title bar has no close button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* v = new QVBoxLayout(this);
    printer_progress = new QProgressBar;
    printer_progress->setObjectName("printer_progress");
    printer_progress->setAccessibleName("printer_progress");
    printer_progress->setRange(0, 100);
    printer_progress->setValue(0);
    v->addWidget(printer_progress);
}

} // namespace tess
