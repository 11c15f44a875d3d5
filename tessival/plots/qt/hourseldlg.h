// The hour dialog "Select Hour(s) and Stream(s)": one row per stream and one
// column per hour of every selected day, with the pattern selection, the
// last selection and the running memory estimate.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QTableView>
#include <functional>

#include "tessival/data/selection.h"
#include "tessival/plots/hoursel.h"

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;

namespace tess {

// The grid's cells: the selection's hour-grid texts, row 0 as the heading.
class THourModel : public QAbstractTableModel {
  public:
    using QAbstractTableModel::QAbstractTableModel;
    void bind(TDataSelection* sel) {
        beginResetModel();
        sel_ = sel;
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() || !sel_ ? 0 : hour_grid_rows(*sel_) - 1;
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() || !sel_ ? 0 : hour_grid_columns(*sel_);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!sel_ || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)) return {};
        return QString::fromStdString(hour_cell_text(*sel_, index.row() + 1, index.column()));
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (!sel_ || o != Qt::Horizontal ||
            (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
            return {};
        return QString::fromStdString(hour_cell_text(*sel_, 0, section));
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.column() < 2 ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }

  private:
    TDataSelection* sel_ = nullptr;
};

// The width a column needs for these cell texts and this heading in the
// fonts in use, with the margins the view and its header leave around them.
int text_column_width(const QTableView* v, const QStringList& cells, const QString& heading);

// The grid: the description and name columns stay in view while the hour
// columns scroll.
// The narrowest each kind of the grid's columns may be, whatever its texts.
struct THourColumnFloors {
    int description = 0, name = 0, hour = 0;
};

class THourGrid : public QTableView {
    Q_OBJECT
  public:
    explicit THourGrid(QWidget* parent = nullptr);
    // Shows the model: rows of 18 px without a heading, columns of fixed
    // widths, hours selected in ranges, nothing edited.
    void set_up(QAbstractItemModel* grid_model);
    // Every cell shows its whole text: each column as wide as its texts need
    // and at least its floor, every hour column alike (a cell shows its hour,
    // the heading its day). Then `window` widens, as far as its screen
    // allows, to show the fixed columns and a whole day of hours.
    void fit_columns(const THourColumnFloors& floors, QWidget* window);
    // The menu pops up where the grid is right-clicked.
    void set_pop_up(QMenu* menu);
    // No hour selected, the current cell on the first hour of the first row.
    void clear_hours();
    // Whether the cell of grid row (1-based, row 0 the heading) and column is selected.
    bool is_cell_selected(int grid_row, int grid_column) const;
    void set_fixed_widths(int description, int name);
    void refresh_fixed();
    QTableView* fixed_view() const { return fixed_; }

  Q_SIGNALS:
    // The current cell or the selection changed.
    void hours_changed();

  protected:
    void resizeEvent(QResizeEvent* e) override;
    void updateGeometries() override;

  private:
    QTableView* fixed_;
};

class Thourseldlg : public QDialog {
    Q_OBJECT
  public:
    explicit Thourseldlg(QWidget* parent = nullptr);
    ~Thourseldlg() override;

    // Shows the selection's rows and hours; several DataSets widen the name column.
    void bind(TDataSelection* sel, bool several_datasets);
    // The hour summary refresh; available is the free page file in bytes.
    void refresh_summary();
    // Adds the hour cells of grid rows (1-based) to the selection; the first
    // becomes the active row.
    void add_rows(const std::vector<int>& grid_rows);
    // "Select" and "Try last selection".
    void select_pattern();
    void try_last_selection(const std::vector<std::string>& lines, bool newest_only);
    bool is_cell_selected(int grid_row, int grid_column) const;

    std::function<int64_t()> available_memory;
    std::function<std::vector<std::string>()> message_lines;

    THourGrid* sg_hour;
    QLabel* lb_hours;
    QLabel* lb_mb;
    QLabel* lb_mbreq;
    QGroupBox* rg_loadgrp;
    QRadioButton* rb_first;
    QRadioButton* rb_next;
    QRadioButton* rb_all;
    QLineEdit* edt_first;
    QLineEdit* edt_next;
    QLabel* lb_low;
    QLabel* lb_hi;
    QLineEdit* edt_ratemask;
    QLineEdit* edt_chansel;
    QPushButton* bt_select;
    QPushButton* bt_trylast;
    QPushButton* bt_plot;
    QPushButton* bt_plotexport;
    QPushButton* bt_export;
    QPushButton* bt_backdays;
    QPushButton* bt_cancel;
    QMenu* pophour;
    QAction* Plot1;
    QAction* BacktoDays1;

    // Set by the buttons before the dialog closes.
    bool plot_flag = true, export_flag = false, back_to_days = false;
    THourSummary summary;

  private:
    void fixed_clicked(const QModelIndex& index);
    // Columns as wide as their texts; the window opens wide enough for them.
    TDataSelection* sel_ = nullptr;
    THourModel* model_;
};

// The grid's mouse cursors: 1 over the name columns, 2 over the hour
// headings, 3 over the fixed corner.
QCursor selection_cursor(int which);

} // namespace tess
