// "Select Data Library Name": the chooser of the library a run works on,
// shown once at start-up; it also creates a library of the viewer's own or
// deletes one.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "tessival/data/library.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class Tstatseldlg : public QDialog {
    Q_OBJECT
  public:
    Tstatseldlg(tess::TViewerGlobals& g, QWidget* parent = nullptr);

    // Lists the libraries and applies the preset (-1: the first command-line
    // argument when it names one, else the first); writes the help page, and
    // opens it when nothing is listed.
    void fill(int preset, const std::string& preset_name);

    void edt_nameChange();
    void lst_libsClick();
    void bt_openClick();
    void bt_closeClick();
    void bt_helpClick();
    void bt_createClick();
    void bt_deleteClick();

    // Writes the help page and opens it when written or when asked to (set by
    // the main window).
    std::function<void(bool open_always)> help_page;
    // Whether a library was created during this run.
    bool created() const { return created_; }
    const tess::TChooserView& view() const { return chooser_.view(); }

    QListWidget* lst_libs;
    QLabel* lb_name;
    QLineEdit* edt_name;
    QLabel* lb_desc;
    QLineEdit* edt_desc;
    QLineEdit* edt_dir;
    QPushButton* bt_open;
    QPushButton* bt_close;
    QPushButton* bt_help;
    QPushButton* bt_create;
    QPushButton* bt_delete;

  private:
    void show_view();
    void list_names();
    tess::TViewerGlobals& g_;
    tess::TLibraryChooser chooser_;
    bool created_ = false;
    bool showing_ = false;
};
