// The day dialog "Select Starting Day": a grid of the selection's days,
// seven to a row, in which the user picks one or more days.
#pragma once

#include <QDialog>
#include <functional>

#include "tessival/data/selection.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;

namespace tess {

class TDayModel;

class Tdayseldlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tdayseldlg(QWidget* parent = nullptr);
    ~Tdayseldlg() override;

    // Shows the selection's days and marks those it holds as selected (the
    // grid keeps no data of its own).
    void bind(TDataSelection* sel);
    // The day-count refresh: marks the selected days and updates lb_days.
    void count_selected_days();
    // The OK button's caption: "Hours" or "Show".
    void set_ok_caption(const QString& caption);

    QTableView* sg_day;
    QPushButton* btn_hours;
    QPushButton* BitBtn2;
    QLabel* lb_days;
    QLineEdit* edt_lat;
    QLineEdit* edt_lon;
    QMenu* Popupday;
    QAction* Hours1;

  private:
    // Columns as wide as the widest day text; the grid shows all seven.
    void fit_columns();

    TDataSelection* sel_ = nullptr;
    TDayModel* model_;
    bool restoring_ = false; // the grid is being set from the selection
};

} // namespace tess
