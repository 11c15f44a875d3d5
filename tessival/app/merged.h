// "Index MiniSeed File(s)": the miniSEED files found on the active search
// paths, checked in groups of one station and built into DataSets, one group
// at a time or all of them in rounds; single files renamed or deleted.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "tessival/data/merged.h"

namespace tess {
struct TViewerGlobals;
}

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;
class Trendlg;
class Tsrcsrchdlg;

class Tmergedlg : public QDialog {
    Q_OBJECT
  public:
    Tmergedlg(tess::TViewerGlobals& g, Tsrcsrchdlg& srcsrchdlg, Trendlg& rendlg,
              QWidget* parent = nullptr);

    // Scans the search paths, lists the files and shows the dialog modally.
    void show_index_dialog();

    // ---- Handlers.
    void lst_filesClickCheck(QListWidgetItem* item);
    void lst_filesMouseDown(int row);
    void rg_sortClick();
    void edt_nameChange();
    void bt_chkClick();
    void bt_deselClick();
    void bt_idxClick();
    void bt_indexallClick();
    void bt_pathsClick();
    void bt_abortClick();
    void bt_delClick();
    void bt_renClick();

    QLabel* lb_selected;
    QLabel* lb_columns;
    QListWidget* lst_files;
    QLabel* lb_position;
    QRadioButton* rb_station;
    QRadioButton* rb_filename;
    QRadioButton* rb_modified;
    QButtonGroup* rg_sort;
    QLineEdit* edt_name;
    QLineEdit* edt_desc;
    QPushButton* bt_idx;
    QPushButton* bt_indexall;
    QCheckBox* ck_together;
    QLineEdit* edt_autodesc;
    QPushButton* bt_desel;
    QPushButton* bt_chk;
    QRadioButton* rb_first;
    QRadioButton* rb_present;
    QRadioButton* rb_next64;
    QButtonGroup* rg_group;
    QPushButton* bt_paths;
    QPushButton* bt_done;
    QPushButton* bt_abort;
    QPushButton* bt_del;
    QPushButton* bt_ren;
    QLabel* lb_percent;

    const std::vector<tess::TFileLine>& lines() const { return lines_; }

  private:
    void rescan();
    void list_files();
    void show_checks();
    void take_checks();
    void after_checks();
    void propose_name();
    void group_buttons(bool on);
    void save_buttons();
    void restore_buttons();
    void show_position();
    int used_count(const tess::TFileNode& f);
    tess::TViewerGlobals& g_;
    Tsrcsrchdlg& srcsrchdlg_;
    Trendlg& rendlg_;
    std::vector<tess::TFileLine> lines_;
    std::vector<std::pair<QWidget*, bool>> saved_;
};
