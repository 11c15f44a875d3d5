// The miniSEED search paths: each with its active check box; paths are added
// through the folder browser and removed one at a time.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

namespace tess {
struct TViewerGlobals;
}

class QCheckBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

class Tsrcsrchdlg : public QDialog {
    Q_OBJECT
  public:
    Tsrcsrchdlg(tess::TViewerGlobals& g, QWidget* parent = nullptr);
    void show_paths(); // modal

    void bt_addClick();
    void bt_removeClick();
    void bt_deselallClick();
    void lst_pathsClickCheck(QListWidgetItem* item);

    // The platform's folder browser, from a start folder (empty: the root);
    // replaceable so tests choose without a window. Empty: nothing chosen.
    std::function<std::string(const std::string& start)> choose_folder;

    QListWidget* lst_paths;
    QLabel* lb_root;
    QCheckBox* ck_root;
    QPushButton* bt_add;
    QPushButton* bt_remove;
    QPushButton* bt_deselall;
    QPushButton* bt_done;

  private:
    void list_paths(const std::string& highlight);
    tess::TViewerGlobals& g_;
};
