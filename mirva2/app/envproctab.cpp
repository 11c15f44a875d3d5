/*
 * Builds two read-only grids, one for the status of the environmental processors and one for their
 * values, and fills them from the record of the station at a given index. A page show draws the
 * status from block 20 or, when the core finds nothing to show, blanks both grids and greys the
 * status group. The values are drawn by a separate call, which the main form makes on its
 * one-second news. Clearing the values also clears them in the record, so grid and record stay in
 * step.
 */
#include "mirva2/app/envproctab.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "mirva2/app/statuspage.h"
#include "mirva2/app/uiutil.h"
#include "mirva2/core/envprocpage.h"
#include "mirva2/core/mirglob.h"

namespace {

TStationRecord* station(int index) {
    return globals().table.at(index);
}

QTableWidget* make_grid(const char* name, int default_width) {
    auto* g = named(new QTableWidget(1, 3), name);
    g->verticalHeader()->hide();
    g->horizontalHeader()->setDefaultSectionSize(default_width);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionMode(QAbstractItemView::NoSelection);
    g->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return g;
}

void set_cell(QTableWidget* g, int row, int column, const std::string& text) {
    set_cell_text(g, row, column, qs(text));
}

// The given width, or more when the heading would be cut.
void fit_column(QTableWidget* g, int column, int width) {
    const QFontMetrics fm(g->horizontalHeader()->font());
    // The 16 pixels leave room beside the text: a heading 130 pixels wide needs 146 and so
    // overrides a given width of 140.
    const int text = fm.horizontalAdvance(g->horizontalHeaderItem(column)->text()) + 16;
    g->setColumnWidth(column, std::max(width, text));
}

void grey(QGroupBox* group) {
    QPalette p = group->palette();
    p.setColor(QPalette::WindowText, Qt::gray);
    group->setPalette(p);
}

} // namespace

TEnvProcPage::TEnvProcPage(QWidget* parent) : QWidget(parent) {
    setObjectName("envprocpage");
    epgrp = named(new QGroupBox("Environmental Processors Status"), "epgrp");
    epgrid = make_grid("epgrid", 115);
    (new QVBoxLayout(epgrp))->addWidget(epgrid);
    ep1hz_grp = named(new QGroupBox("Environmental Processor Data"), "ep1hz_grp");
    ep1hz_grid = make_grid("ep1hz_grid", 68);
    (new QVBoxLayout(ep1hz_grp))->addWidget(ep1hz_grid);
    auto* lay = new QHBoxLayout(this);
    lay->addWidget(epgrp, 433);
    lay->addWidget(ep1hz_grp, 293);
    init_envproc_grids();
}

void TEnvProcPage::init_envproc_grids() {
    // The headings must be set before fit_column runs, because it reads the text of the header
    // items, which do not exist until then.
    epgrid->setHorizontalHeaderLabels({"Parameter", "Serial 1", "Serial 2"});
    fit_column(epgrid, 0, 115);
    fit_column(epgrid, 1, 140);
    fit_column(epgrid, 2, 140);
    ep1hz_grid->setHorizontalHeaderLabels({"Channel", "Serial 1", "Serial 2"});
    fit_column(ep1hz_grid, 0, 120);
    fit_column(ep1hz_grid, 1, 68);
    fit_column(ep1hz_grid, 2, 68);
    clear_envproc_status();
    // Blanked here by hand, since clear_envproc_data needs a station and would also wipe its
    // stored values.
    ep1hz_grid->setRowCount(1);
    for (int c = 0; c < 3; ++c)
        set_cell(ep1hz_grid, 0, c, {});
}

void TEnvProcPage::show_envproc_page(int index, bool full) {
    TStationRecord* s = station(index);
    if (!s) return;
    if (show_envproc_state(*s)) {
        // After a tab change the grids may still hold another station's contents, so they are
        // emptied first; the periodic refresh skips this and keeps what is shown.
        if (full) {
            clear_envproc_status();
            clear_envproc_data(index);
        }
        fill_envproc_status_grid(index);
        return;
    }
    clear_envproc_status();
    clear_envproc_data(index);
    epgrp->show();
    grey(epgrp);
}

void TEnvProcPage::fill_envproc_status_grid(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    // Shading comes before the block test, so the group is shaded anew even when its rows stay as
    // they are.
    shade_status_group(epgrp, *s);
    // The grid keeps its last contents while block 20 stays away.
    if (!(s->status_present & (1u << 20))) return;
    const auto rows = envproc_status_rows(s->status_copy[20].data());
    // Element 0 of the rows is left out, so rows[1] lands in grid row 0 and 12 rows would give 11
    // grid rows.
    epgrid->setRowCount(int(rows.size()) - 1);
    for (size_t r = 1; r < rows.size(); ++r)
        for (size_t c = 0; c < 3; ++c)
            set_cell(epgrid, int(r) - 1, int(c), rows[r][c]);
}

void TEnvProcPage::fill_envproc_data_grid(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    // Reset before the values are read, so a request that arrives during the fill stays set for
    // the next pass.
    s->envproc_page_refresh.store(false);
    // Values of a processor the datalogger does not report are not shown.
    if (!has_envproc(*s)) return clear_envproc_data(index);
    shade_status_group(ep1hz_grp, *s);
    const auto rows = envproc_data_rows(s->envproc_values, s->envproc_arrived);
    ep1hz_grid->setRowCount(int(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < 3; ++c)
            set_cell(ep1hz_grid, int(r), int(c), rows[r][c]);
}

void TEnvProcPage::clear_envproc_status() {
    epgrid->setRowCount(kEnvProcStatusRows);
    for (int r = 0; r < kEnvProcStatusRows; ++r) {
        // The same offset of one as in the fill: name 0 is skipped, and the names stay visible
        // beside empty serial columns.
        set_cell(epgrid, r, 0, kEnvProcRowNames[size_t(r) + 1]);
        set_cell(epgrid, r, 1, {});
        set_cell(epgrid, r, 2, {});
    }
}

void TEnvProcPage::clear_envproc_data(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    ep1hz_grid->setRowCount(1);
    for (int c = 0; c < 3; ++c)
        set_cell(ep1hz_grid, 0, c, {});
    clear_envproc_values(*s);
}
