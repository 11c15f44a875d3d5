// "Select Dataset": every DataSet of the DATASETS folder with the source files
// and channel spans of the highlighted one; the DataSets to work on are
// checked by hand, by pattern or by count, applied as the data source, or
// deleted.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "tessival/data/dsselect.h"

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
class Tdeldsdlg;

class Tindexdlg : public QDialog {
    Q_OBJECT
  public:
    Tindexdlg(tess::TViewerGlobals& g, Tdeldsdlg& deldsdlg, QWidget* parent = nullptr);

    // Rescans the folder and lists the DataSets; with a name, checks exactly
    // that one and applies it at once, else shows the dialog modally and
    // applies the choice after "Done".
    void select_datasets(const std::string& name);
    void list_datasets(const std::string& name);

    // ---- Handlers.
    void rg_orderClick();
    void lst_dsClickCheck(QListWidgetItem* item);
    void lst_dsChange(int row);
    void bt_selallClick();
    void bt_deselallClick();
    void bt_deleteClick();
    void bt_selmatchClick();
    void bt_deselmatchClick();
    void rg_groupClick();
    void bt_doneClick();

    QListWidget* lst_ds;
    QLabel* lb_count;
    QLabel* lb_files;
    QListWidget* lst_files;
    QLabel* lb_spans;
    QListWidget* lst_spans;
    QRadioButton* rb_name;
    QRadioButton* rb_station;
    QRadioButton* rb_created;
    QRadioButton* rb_start;
    QRadioButton* rb_end;
    QRadioButton* rb_note;
    QRadioButton* rb_checked;
    QButtonGroup* rg_order;
    QRadioButton* rb_matchname;
    QLineEdit* edt_matchname;
    QRadioButton* rb_matchnet;
    QLineEdit* edt_matchnet;
    QRadioButton* rb_matchdesc;
    QLineEdit* edt_matchdesc;
    QRadioButton* rb_countfirst;
    QLineEdit* edt_first;
    QRadioButton* rb_countnext;
    QLineEdit* edt_next;
    QButtonGroup* rg_group;
    QPushButton* bt_selmatch;
    QPushButton* bt_deselmatch;
    QPushButton* bt_selall;
    QPushButton* bt_deselall;
    QPushButton* bt_delete;
    QCheckBox* ck_noconfirm;
    QPushButton* bt_done;

  private:
    tess::TDataSetOrder order() const;
    void show_lines();
    void take_checks(); // the lines' boxes into lines_
    void count(bool scroll);
    void show_details(int row);
    void group_select(bool check);
    tess::TViewerGlobals& g_;
    Tdeldsdlg& deldsdlg_;
    std::vector<tess::TDataSetLine> lines_;
    std::string check_name_;
    int details_row_ = -1;
};
