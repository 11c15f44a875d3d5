// "Printing": the progress of a plot going to the printer.
#pragma once

#include <QDialog>

class QProgressBar;

namespace tess {

class Tpprogdlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tpprogdlg(QWidget* parent = nullptr);
    QProgressBar* printer_progress = nullptr;
};

} // namespace tess
