/*
 * Lets the user choose hours and streams in a table whose first two columns stay in place while
 * the hours scroll. THourGrid does this by laying a second view of the same model over its own
 * left edge, so widths, row heights and scrolling must be kept equal in both. In Thourseldlg,
 * bind() attaches a selection and resets the state; clicks, patterns and earlier selections then
 * all change the grid's selection model, and refresh_summary() derives the texts, the memory
 * colour and the enabled buttons from it. The caller reads plot_flag, export_flag and back_to_days
 * after the dialog closes.
 */
#include "tessival/plots/qt/hourseldlg.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QBitmap>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "tessival/plots/qt/uiutil.h"

namespace tess {

QCursor selection_cursor(int which) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(Qt::black);
    p.setBrush(Qt::black);
    if (which == 1) // pointing right: the whole row
        p.drawPolygon(QPolygon({QPoint(2, 3), QPoint(13, 8), QPoint(2, 13)}));
    else if (which == 2) // pointing down: the whole column
        p.drawPolygon(QPolygon({QPoint(3, 2), QPoint(13, 2), QPoint(8, 13)}));
    else // everything
        p.drawPolygon(QPolygon({QPoint(2, 2), QPoint(13, 2), QPoint(2, 13)}));
    // Painting has to end before the pixmap is handed to the cursor.
    p.end();
    // The hot spot is the tip (13, 8) for the row arrow, the middle of the top edge (8, 2) for the
    // column arrow and the corner (2, 2) otherwise.
    return QCursor(pm, which == 1 ? 13 : which == 2 ? 8 : 2, which == 1 ? 8 : 2);
}

// Creates the overlay view that shows the two fixed columns. It has no scroll bars, focus or
// selection of its own; set_up() gives it the model.
THourGrid::THourGrid(QWidget* parent) : QTableView(parent) {
    fixed_ = new QTableView(this);
    fixed_->setObjectName("sg_hour_fixed");
    fixed_->setFocusPolicy(Qt::NoFocus);
    fixed_->verticalHeader()->hide();
    fixed_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    fixed_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fixed_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fixed_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fixed_->setSelectionMode(QAbstractItemView::NoSelection);
    // Keeps the overlay above the main viewport, which would otherwise cover it.
    viewport()->stackUnder(fixed_);
    // The vertical bars drive each other, so scrolling over either view moves both. This does not
    // loop, because setValue() emits nothing when the value stays the same.
    connect(fixed_->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(),
            &QAbstractSlider::setValue);
    connect(verticalScrollBar(), &QAbstractSlider::valueChanged, fixed_->verticalScrollBar(),
            &QAbstractSlider::setValue);
    fixed_->viewport()->setCursor(selection_cursor(1));
    fixed_->horizontalHeader()->setCursor(selection_cursor(3));
    horizontalHeader()->setCursor(selection_cursor(2));
    fixed_->show();
}

void THourGrid::set_up(QAbstractItemModel* grid_model) {
    // Must come before the connections below: setModel() creates the selection model they listen
    // to, and a later setModel() would leave them on the old one.
    setModel(grid_model);
    refresh_fixed();
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(18);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            &THourGrid::hours_changed);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &THourGrid::hours_changed);
}

// Sizes the columns from their texts, never below the given floors, and widens the window to suit.
// The window must already have a layout, since its margins are read here.
void THourGrid::fit_columns(const THourColumnFloors& floors, QWidget* window) {
    const QAbstractItemModel* m = model();
    const int rows = m ? m->rowCount() : 0;
    const int columns = m ? m->columnCount() : 0;
    auto heading = [m](int c) {
        return m ? m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() : QString();
    };
    QStringList cells[2];
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 2; ++c)
            cells[c] << m->index(r, c).data().toString();
    const int description =
        std::max(floors.description, text_column_width(this, cells[0], heading(0)));
    const int name = std::max(floors.name, text_column_width(this, cells[1], heading(1)));
    QStringList hours;
    // Hour labels padded to two digits, so 7 is measured as ":07".
    for (int h = 0; h < 24; ++h)
        hours << QString(":%1").arg(h, 2, 10, QChar('0'));
    int hour = floors.hour;
    // The upper bound of at least 3 makes the loop run once even without hour columns, so the hour
    // width still comes from the labels.
    for (int c = 2; c < std::max(columns, 3); ++c)
        hour = std::max(hour, text_column_width(this, hours, heading(c)));
    horizontalHeader()->setDefaultSectionSize(hour);
    for (int c = 2; c < columns; ++c)
        setColumnWidth(c, hour);
    set_fixed_widths(description, name);
    const QMargins margins = window->layout()->contentsMargins();
    // Room for 24 hours is asked for whatever the model holds. With widths of 150, 55 and 30 the
    // columns need 150 + 55 + 720 = 925, plus frame, scroll bar and margins.
    int wanted = description + name + 24 * hour + 2 * frameWidth() +
                 verticalScrollBar()->sizeHint().width() + margins.left() + margins.right();
    if (const QScreen* s = window->screen())
        wanted = std::min(wanted, s->availableGeometry().width());
    // The window is only widened here, so a larger size set by the user is kept.
    if (window->width() < wanted) window->resize(wanted, window->height());
}

void THourGrid::set_pop_up(QMenu* menu) {
    setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu is the context object, so the connection ends when the menu is destroyed.
    connect(this, &QWidget::customContextMenuRequested, menu,
            [this, menu](const QPoint& p) { menu->popup(viewport()->mapToGlobal(p)); });
}

void THourGrid::clear_hours() {
    clearSelection();
    const QAbstractItemModel* m = model();
    // Puts the current cell on the first hour column, past the two fixed ones. NoUpdate keeps it
    // from being selected by the move.
    if (m && m->rowCount() > 0 && m->columnCount() > 2)
        selectionModel()->setCurrentIndex(m->index(0, 2), QItemSelectionModel::NoUpdate);
}

bool THourGrid::is_cell_selected(int grid_row, int grid_column) const {
    // Grid rows count the heading as row 0, so grid row 1 is model row 0; columns are numbered
    // alike in both.
    return model() && selectionModel()->isSelected(model()->index(grid_row - 1, grid_column));
}

// Both views get the same widths, because the overlay has to cover exactly the first two columns
// of the main view.
void THourGrid::set_fixed_widths(int description, int name) {
    setColumnWidth(0, description);
    setColumnWidth(1, name);
    fixed_->setColumnWidth(0, description);
    fixed_->setColumnWidth(1, name);
    refresh_fixed();
}

void THourGrid::refresh_fixed() {
    // Set only when it differs, as setModel() would replace the overlay's selection model each
    // time.
    if (fixed_->model() != model()) fixed_->setModel(model());
    const int n = model() ? model()->columnCount() : 0;
    for (int c = 0; c < n; ++c)
        fixed_->setColumnHidden(c, c >= 2);
    // Row heights are copied one by one so that the fixed texts stay level with their hours.
    for (int r = 0; model() && r < model()->rowCount(); ++r)
        fixed_->setRowHeight(r, rowHeight(r));
    updateGeometries();
}

void THourGrid::resizeEvent(QResizeEvent* e) {
    QTableView::resizeEvent(e);
    updateGeometries();
}

// Runs on the view's own layout passes and places the overlay again after the base class has
// settled the header and viewport sizes it depends on.
void THourGrid::updateGeometries() {
    QTableView::updateGeometries();
    if (!fixed_) return;
    fixed_->horizontalHeader()->setFixedHeight(horizontalHeader()->height());
    // The overlay starts inside the frame at the top of the heading and ends at the viewport's
    // bottom, as wide as columns 0 and 1 together.
    fixed_->setGeometry(verticalHeader()->width() + frameWidth(), frameWidth(),
                        columnWidth(0) + columnWidth(1),
                        viewport()->height() + horizontalHeader()->height());
}

Thourseldlg::Thourseldlg(QWidget* parent) : QDialog(parent) {
    setObjectName("hourseldlg");
    setWindowTitle("Select Hour(s) and Stream(s)");
    model_ = new THourModel(this);
    sg_hour = named(new THourGrid(this), "sg_hour");
    sg_hour->set_up(model_);
    sg_hour->horizontalHeader()->setDefaultSectionSize(22);
    connect(sg_hour->fixed_view(), &QAbstractItemView::clicked, this, &Thourseldlg::fixed_clicked);
    connect(sg_hour, &THourGrid::hours_changed, this, &Thourseldlg::refresh_summary);

    lb_hours = named(new QLabel(this), "lb_hours");
    lb_mb = named(new QLabel("0", this), "lb_mb");
    lb_mbreq = named(new QLabel("MB required", this), "lb_mbreq");
    // A label does not fill its background by default; this makes the palette colour set in
    // refresh_summary() visible.
    for (QLabel* l : {lb_mb, lb_mbreq})
        l->setAutoFillBackground(true);
    rg_loadgrp = named(new QGroupBox("Restrict pattern match count", this), "rg_loadgrp");
    rb_first = named(new QRadioButton("first", rg_loadgrp), "rb_first");
    rb_next = named(new QRadioButton("next", rg_loadgrp), "rb_next");
    rb_all = named(new QRadioButton("all", rg_loadgrp), "rb_all");
    rb_all->setChecked(true);
    edt_first = named(new QLineEdit("15", this), "edt_first");
    edt_next = named(new QLineEdit("15", this), "edt_next");
    lb_low = named(new QLabel("0", this), "lb_low");
    lb_hi = named(new QLabel("0", this), "lb_hi");
    edt_ratemask = named(new QLineEdit(this), "edt_ratemask");
    edt_chansel = named(new QLineEdit("*", this), "edt_chansel");
    bt_select = named(new QPushButton("Select", this), "bt_select");
    bt_trylast = named(new QPushButton("Try last selection", this), "bt_trylast");
    bt_plot = named(new QPushButton("Plot", this), "bt_plot");
    // The doubled ampersand shows as one; a single one would mark a shortcut letter.
    bt_plotexport = named(new QPushButton("Plot && Export MSEED", this), "bt_plotexport");
    bt_export = named(new QPushButton("Export MSEED", this), "bt_export");
    bt_backdays = named(new QPushButton("Go Back to Select Days", this), "bt_backdays");
    bt_cancel = named(new QPushButton("Cancel", this), "bt_cancel");
    // Nothing is selected yet; refresh_summary() enables the three buttons once something is.
    bt_plotexport->setEnabled(false);
    bt_export->setEnabled(false);
    bt_plot->setEnabled(false);

    pophour = new QMenu(this);
    pophour->setObjectName("pophour");
    Plot1 = pophour->addAction("Plot");
    Plot1->setShortcut(Qt::Key_F1);
    BacktoDays1 = pophour->addAction("Back to Days");
    BacktoDays1->setShortcut(Qt::Key_F2);
    addAction(Plot1);
    addAction(BacktoDays1);
    sg_hour->set_pop_up(pophour);

    // The three buttons all accept and differ only in the flags, which are set first because
    // accept() ends the dialog.
    connect(bt_plot, &QPushButton::clicked, this, [this] {
        plot_flag = true;
        export_flag = false;
        accept();
    });
    connect(bt_plotexport, &QPushButton::clicked, this, [this] {
        plot_flag = true;
        export_flag = true;
        accept();
    });
    connect(bt_export, &QPushButton::clicked, this, [this] {
        plot_flag = false;
        export_flag = true;
        accept();
    });
    // The menu action is not disabled with the buttons, so it tests for a selection itself. It
    // leaves the flags as bind() set them: plot without export.
    connect(Plot1, &QAction::triggered, this, [this] {
        if (summary.any) accept();
    });
    // Rejects just as Cancel does; back_to_days is what tells the two apart.
    auto back = [this] {
        back_to_days = true;
        reject();
    };
    connect(bt_backdays, &QPushButton::clicked, this, back);
    connect(BacktoDays1, &QAction::triggered, this, back);
    connect(bt_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(bt_select, &QPushButton::clicked, this, &Thourseldlg::select_pattern);
    connect(bt_trylast, &QPushButton::clicked, this, [this] {
        // With no message_lines callback an empty list is passed.
        try_last_selection(message_lines ? message_lines() : std::vector<std::string>{}, false);
    });

    auto* group = new QHBoxLayout(rg_loadgrp);
    group->addWidget(rb_first);
    group->addWidget(edt_first);
    group->addWidget(rb_next);
    group->addWidget(edt_next);
    group->addWidget(rb_all);
    group->addWidget(new QLabel("from", rg_loadgrp));
    group->addWidget(lb_low);
    group->addWidget(new QLabel("to", rg_loadgrp));
    group->addWidget(lb_hi);
    auto* pattern = new QHBoxLayout;
    pattern->addWidget(new QLabel("Streams", this));
    pattern->addWidget(edt_chansel, 2);
    pattern->addWidget(new QLabel("Rate", this));
    pattern->addWidget(edt_ratemask, 1);
    pattern->addWidget(bt_select);
    pattern->addWidget(bt_trylast);
    auto* summary_row = new QHBoxLayout;
    summary_row->addWidget(lb_hours, 1);
    summary_row->addWidget(lb_mb);
    summary_row->addWidget(lb_mbreq);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bt_plot);
    buttons->addWidget(bt_plotexport);
    buttons->addWidget(bt_export);
    buttons->addStretch();
    buttons->addWidget(bt_backdays);
    buttons->addWidget(bt_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sg_hour, 1);
    layout->addWidget(rg_loadgrp);
    layout->addLayout(pattern);
    layout->addLayout(summary_row);
    layout->addLayout(buttons);
    resize(150 + 55 + 24 * 22 + 40, 480);
}

Thourseldlg::~Thourseldlg() = default;

// Returns the wider of the widest cell text and the heading, each measured in its own font with
// its own margins, plus 4. Cells of 40 + 6 under a heading of 50 + 8 give 58 + 4 = 62.
int text_column_width(const QTableView* v, const QStringList& cells, const QString& heading) {
    const QFontMetrics cell_font = v->fontMetrics();
    int cell = 0;
    for (const QString& t : cells)
        cell = std::max(cell, cell_font.horizontalAdvance(t));
    const QHeaderView* h = v->horizontalHeader();
    const int head = h->fontMetrics().horizontalAdvance(heading);
    const int cell_margin =
        2 * (v->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, v) + 1);
    const int head_margin = 2 * v->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
    return std::max(cell + cell_margin, head + head_margin) + 4;
}

// Prepares the dialog for another showing; the results of the previous one are reset before the
// model changes. Columns are fitted after the model is bound, because their widths come from its
// texts.
void Thourseldlg::bind(TDataSelection* sel, bool several_datasets) {
    sel_ = sel;
    plot_flag = true;
    export_flag = false;
    back_to_days = false;
    model_->bind(sel);
    sg_hour->fit_columns({150, several_datasets ? 110 : 55, 0}, this);
    sg_hour->clear_hours();
    // Emptied last: clear_hours() can change the current cell or the selection and so run
    // refresh_summary(), which fills these labels.
    lb_hours->clear();
    lb_mb->setText("0");
}

bool Thourseldlg::is_cell_selected(int grid_row, int grid_column) const {
    return sg_hour->is_cell_selected(grid_row, grid_column);
}

void Thourseldlg::refresh_summary() {
    if (!sel_) return;
    const QModelIndex cur = sg_hour->currentIndex();
    // The current cell is passed in grid numbering, heading as row 0, with -1 for none. Without an
    // available_memory callback the limit is 2^62, in effect no limit.
    summary = refresh_hour_summary(
        *sel_, [this](int r, int c) { return is_cell_selected(r, c); },
        cur.isValid() ? cur.row() + 1 : -1, cur.isValid() ? cur.column() : -1,
        available_memory ? available_memory() : (int64_t(1) << 62));
    lb_hours->setText(qs(summary.hours_text));
    lb_mb->setText(qs(summary.mb_text));
    const QColor colour = summary.colour == TMemoryColour::Red      ? QColor(Qt::red)
                          : summary.colour == TMemoryColour::Yellow ? QColor(Qt::yellow)
                                                                    : QColor(Qt::green);
    for (QLabel* l : {lb_mb, lb_mbreq}) {
        QPalette p = l->palette();
        p.setColor(QPalette::Window, colour);
        l->setPalette(p);
    }
    for (QPushButton* b : {bt_plot, bt_plotexport, bt_export})
        b->setEnabled(summary.any);
}

// Adds all hours of the given rows to what is already selected. The rows are in grid numbering,
// hence the - 1 towards the model.
void Thourseldlg::add_rows(const std::vector<int>& grid_rows) {
    if (grid_rows.empty() || !sel_) return;
    const int last = model_->columnCount() - 1;
    // Collected first and applied in one call, so the selection change is signalled once rather
    // than row by row.
    QItemSelection s;
    for (int r : grid_rows)
        s.select(model_->index(r - 1, 2), model_->index(r - 1, last));
    sg_hour->setUpdatesEnabled(false);
    sg_hour->selectionModel()->select(s, QItemSelectionModel::Select);
    // Moves the current cell to the first added row, inside the selection, without altering what
    // is selected.
    sg_hour->selectionModel()->setCurrentIndex(model_->index(grid_rows.front() - 1, 2),
                                               QItemSelectionModel::NoUpdate);
    sg_hour->setUpdatesEnabled(true);
    refresh_summary();
}

void Thourseldlg::fixed_clicked(const QModelIndex& index) {
    if (!index.isValid()) return;
    const int last = model_->columnCount() - 1;
    // Without hour columns there is nothing to select. With 26 columns last is 25, and columns 2
    // to 25 are taken.
    if (last < 2) return;
    // A click on a fixed cell replaces the selection, whereas add_rows() extends it.
    sg_hour->selectionModel()->select(
        QItemSelection(model_->index(index.row(), 2), model_->index(index.row(), last)),
        QItemSelectionModel::ClearAndSelect);
    refresh_summary();
}

void Thourseldlg::select_pattern() {
    if (!sel_) return;
    const TPatternRange range = rb_first->isChecked()  ? TPatternRange::First
                                : rb_next->isChecked() ? TPatternRange::Next
                                                       : TPatternRange::All;
    // The two labels carry the bounds from one press to the next: they are read here, passed
    // through pattern_bounds() and written back.
    std::string low = ss(lb_low->text()), high = ss(lb_hi->text());
    pattern_bounds(range, ss(edt_first->text()), ss(edt_next->text()), int(sel_->row_table.size()),
                   low, high);
    lb_low->setText(qs(low));
    lb_hi->setText(qs(high));
    add_rows(pattern_rows(*sel_, ss(edt_chansel->text()), ss(edt_ratemask->text()), low, high));
    // add_rows() returns early when no row matches, so the summary is refreshed here as well.
    refresh_summary();
}

// Turns the given lines into stream names and those into grid rows, which are added to the present
// selection. When none is found the selection stays as it is.
void Thourseldlg::try_last_selection(const std::vector<std::string>& lines, bool newest_only) {
    if (!sel_) return;
    add_rows(rows_named(*sel_, last_selection_names(lines, newest_only)));
    refresh_summary();
}

} // namespace tess
