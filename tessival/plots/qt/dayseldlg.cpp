/*
 * Lays out a selection's days in a grid of kDayColumns columns and turns the user's picks into
 * marks on that same selection. bind() hands one TDataSelection pointer to the dialog and its
 * model, restores the picks already marked there, and connects the view so that later changes of
 * the current cell or the selection run count_selected_days(). That method passes the view's state
 * to the free function of the same name and shows the count. Only the pointer is kept, so the
 * selection must stay alive until another bind() replaces it.
 */
#include "tessival/plots/qt/dayseldlg.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "tessival/plots/daysel.h"
#include "tessival/plots/qt/uiutil.h"

namespace tess {

// Table over TDataSelection::days with no copy of the data: day i sits at row i / kDayColumns and
// column i % kDayColumns.
class TDayModel : public QAbstractTableModel {
  public:
    using QAbstractTableModel::QAbstractTableModel;
    void bind(TDataSelection* sel) {
        // The reset makes the view drop its old indexes and selection and ask for the row count
        // again, since the new selection may hold a different number of days. Null is accepted and
        // gives an empty grid.
        beginResetModel();
        sel_ = sel;
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() || !sel_ ? 0 : day_grid_rows(*sel_);
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : kDayColumns;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!sel_ || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)) return {};
        return qs(day_cell_text(*sel_, index.row(), index.column()));
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        // The last row can be partly filled, and its spare cells must not be selectable. With 10
        // days, row 1 column 2 is day 9 and enabled, while row 1 column 3 would be day 10 and gets
        // no flags.
        if (!sel_ || index.row() * kDayColumns + index.column() >= int(sel_->days.size()))
            return Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }

  private:
    TDataSelection* sel_ = nullptr;
};

Tdayseldlg::Tdayseldlg(QWidget* parent) : QDialog(parent) {
    setObjectName("dayseldlg");
    setWindowTitle("Select Starting Day");
    model_ = new TDayModel(this);
    sg_day = named(new QTableView(this), "sg_day");
    sg_day->setModel(model_);
    sg_day->horizontalHeader()->hide();
    sg_day->verticalHeader()->hide();
    sg_day->setSelectionMode(QAbstractItemView::ExtendedSelection);
    sg_day->setEditTriggers(QAbstractItemView::NoEditTriggers);
    btn_hours = named(new QPushButton("Hours", this), "btn_hours");
    btn_hours->setToolTip("Show a table of hours and streams available");
    btn_hours->setDefault(true);
    BitBtn2 = named(new QPushButton("Cancel", this), "BitBtn2");
    lb_days = named(new QLabel(this), "lb_days");
    const QString hint =
        "If defined, and if a \"stations-database.csv\" file is in home directory, sorts "
        "traces by event distance";
    edt_lat = named(new QLineEdit("LAT", this), "edt_lat");
    edt_lon = named(new QLineEdit("LON", this), "edt_lon");
    edt_lat->setToolTip(hint);
    edt_lon->setToolTip(hint);
    Popupday = new QMenu(this);
    Popupday->setObjectName("Popupday");
    Hours1 = Popupday->addAction("Hours");
    Hours1->setObjectName("Hours1");
    Hours1->setShortcut(Qt::Key_F1);
    // Adding the action to the dialog as well lets its shortcut work while the menu is closed.
    addAction(Hours1);
    sg_day->setContextMenuPolicy(Qt::CustomContextMenu);
    // A scroll area reports the position in viewport coordinates, so the viewport does the
    // mapping.
    connect(sg_day, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { Popupday->popup(sg_day->viewport()->mapToGlobal(p)); });
    connect(Hours1, &QAction::triggered, this, &QDialog::accept);
    connect(btn_hours, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lb_days);
    buttons->addStretch();
    buttons->addWidget(edt_lat);
    buttons->addWidget(edt_lon);
    buttons->addWidget(btn_hours);
    buttons->addWidget(BitBtn2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sg_day);
    layout->addLayout(buttons);
    fit_columns();
    // Needs the layout and the fitted columns first, because the minimum width comes from both.
    resize(minimumSizeHint().width(), 320);
}

void Tdayseldlg::fit_columns() {
    // The widest day text in the grid's font, with the margins the view
    // leaves on both sides of a cell's text; a date of eights when no day is
    // bound, so the first showing is as wide as any later one.
    const QFontMetrics fm = sg_day->fontMetrics();
    int text = fm.horizontalAdvance(QStringLiteral("8888-88-88"));
    if (sel_)
        for (const TDayEntry& d : sel_->days)
            text = std::max(text, fm.horizontalAdvance(qs(d.label)));
    // With a focus margin of 2 this gives 2 * (2 + 1) = 6, so a text 70 wide gets a column of 80.
    const int margin =
        2 * (sg_day->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, sg_day) + 1);
    const int column = text + margin + 4;
    sg_day->horizontalHeader()->setDefaultSectionSize(column);
    for (int c = 0; c < kDayColumns; ++c)
        sg_day->setColumnWidth(c, column);
    // Room for the frame and the vertical scroll bar is included, so all columns stay visible when
    // the bar appears.
    sg_day->setMinimumWidth(kDayColumns * column + 2 * sg_day->frameWidth() +
                            sg_day->verticalScrollBar()->sizeHint().width());
}

Tdayseldlg::~Tdayseldlg() = default;

void Tdayseldlg::bind(TDataSelection* sel) {
    sel_ = sel;
    model_->bind(sel);
    fit_columns();
    // Each change of the active cell or of the selection counts again.
    connect(sg_day->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &Tdayseldlg::count_selected_days, Qt::UniqueConnection);
    // UniqueConnection matters because bind() runs again for each selection shown; plain
    // connections would pile up and count one change several times.
    connect(sg_day->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &Tdayseldlg::count_selected_days, Qt::UniqueConnection);
    // A selection handed back (Back to Days, Go Back to Select Days) keeps
    // the days it was shown with: the grid marks them, and the active cell
    // sits on the first of them so that the active-cell rule adds no day the
    // user did not pick. The cells show what this selection holds, never
    // what the dialog showed last for another view.
    std::vector<int> picked;
    if (sel)
        for (size_t i = 0; i < sel->days.size(); ++i)
            if (sel->days[i].selected) picked.push_back(int(i));
    QItemSelectionModel* m = sg_day->selectionModel();
    // The calls below emit the very signals connected above. Without this flag
    // count_selected_days() would pass a half-restored grid to the selection and could change its
    // marks.
    restoring_ = true;
    const int first = picked.empty() ? 0 : picked.front();
    // Clear moves the current cell and empties the selection without selecting that cell. If day 9
    // is the first pick, it goes to row 1, column 2.
    m->setCurrentIndex(model_->index(first / kDayColumns, first % kDayColumns),
                       QItemSelectionModel::Clear);
    QItemSelection cells;
    for (int i : picked) {
        const QModelIndex x = model_->index(i / kDayColumns, i % kDayColumns);
        cells.select(x, x);
    }
    m->select(cells, QItemSelectionModel::Select);
    restoring_ = false;
    // The empty label makes the next count_selected_days() write its text even when the count has
    // not changed.
    lb_days->clear();
}

void Tdayseldlg::set_ok_caption(const QString& caption) {
    btn_hours->setText(caption);
    Hours1->setText(caption);
}

void Tdayseldlg::count_selected_days() {
    if (!sel_ || restoring_) return;
    const QItemSelectionModel* m = sg_day->selectionModel();
    const QModelIndex cur = sg_day->currentIndex();
    // The qualifier is needed because the member hides the free function of the same name. A row
    // and column of -1 stand for no current cell.
    const bool changed = tess::count_selected_days(
        *sel_, [&](int r, int c) { return m->isSelected(model_->index(r, c)); },
        cur.isValid() ? cur.row() : -1, cur.isValid() ? cur.column() : -1);
    if (changed || lb_days->text().isEmpty())
        lb_days->setText(qs(days_selected_text(sel_->days_selected)));
}

} // namespace tess
