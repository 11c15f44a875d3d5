// "Default File Naming Template": edits the download or the export file-name
// template.
#pragma once

#include <QDialog>
#include <string>

namespace tess {
struct TViewerGlobals;
}

class QGroupBox;
class QLineEdit;
class QPushButton;

class Tcookiedlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tcookiedlg(tess::TViewerGlobals& g, QWidget* parent = nullptr);
    // Modal; on "Apply" `tmpl` becomes the edit box's text cut to
    // `max_length`. True when applied.
    bool edit_file_template(bool download, std::string& tmpl, size_t max_length);
    void Button1Click();

    QLineEdit* edt_template;
    QGroupBox* gb_download;
    QGroupBox* gb_export;
    QPushButton* bt_apply;
    QPushButton* bt_cancel;
    QPushButton* Button1;

  private:
    tess::TViewerGlobals& g_;
};
