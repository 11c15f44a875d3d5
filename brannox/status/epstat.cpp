/*
 * One grid compares two processors: column 0 names the parameters, columns 1 and 2 hold the
 * values, and row 0 holds the titles. The layout has a fixed set of rows, which a refresh extends
 * by one row per SDI device. Each record is decoded into a list of strings that is written down
 * its column.
 */
#include "brannox/status/epstat.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"
#include "brannox/status/model/epstat.h"

namespace {

// Creates the cell on first use and afterwards only changes its text. The flags leave out
// ItemIsEditable, which makes the cell read-only.
void set_cell(QTableWidget* t, int row, int col, const std::string& text) {
    auto* item = t->item(row, col);
    if (!item) {
        item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        t->setItem(row, col, item);
    }
    item->setText(qs(text));
}

} // namespace

Tepstatdlg::Tepstatdlg(TStatusEnv& env, QWidget* parent)
    : TStatusWindow(env, "Tepstatdlg", "Environmental Processor", parent) {
    auto* lay = new QVBoxLayout(this);
    epgrid = named(new QTableWidget(kEnvProcRows + 1, 3), "epgrid");
    epgrid->horizontalHeader()->hide();
    epgrid->verticalHeader()->hide();
    epgrid->setMinimumSize(440, 420);
    lay->addWidget(epgrid);
    OKBtn = named(new QPushButton("OK"), "OKBtn");
    lay->addWidget(OKBtn, 0, Qt::AlignRight);
    connect(OKBtn, &QPushButton::clicked, this, &QWidget::hide);
    lay_out_grid();
}

void Tepstatdlg::lay_out_grid() {
    // Shrinking to the fixed rows also drops the SDI rows of an earlier refresh.
    epgrid->setRowCount(kEnvProcRows + 1);
    epgrid->setColumnWidth(0, 140);
    epgrid->setColumnWidth(1, 140);
    epgrid->setColumnWidth(2, 140);
    set_cell(epgrid, 0, 0, "Parameter");
    set_cell(epgrid, 0, 1, "Serial 1");
    set_cell(epgrid, 0, 2, "Serial 2");
    const auto& titles = env_proc_row_titles();
    for (int r = 0; r < kEnvProcRows; ++r) {
        set_cell(epgrid, r + 1, 0, titles[size_t(r)]);
        set_cell(epgrid, r + 1, 1, "");
        set_cell(epgrid, r + 1, 2, "");
    }
}

void Tepstatdlg::refresh_env_proc_status() {
    if (!isVisible()) return;
    const uint8_t* block = env_.s.env_proc_status.data();
    int sdi = 0;
    // The largest SDI count is needed before any column is written, since both share the rows.
    // Counts of 2 and 4 give four extra rows, and the first column leaves two of them unused.
    for (int p = 0; p < 2; ++p) {
        const uint8_t* r = block + p * kEnvProcRecord;
        if (env_proc_present(r)) sdi = std::max(sdi, env_proc_sdi_count(r));
    }
    for (int p = 0; p < 2; ++p) {
        const uint8_t* r = block + p * kEnvProcRecord;
        const int col = p + 1;
        if (!env_proc_present(r)) {
            // A processor that went away: the grid starts again.
            auto* versions = epgrid->item(22, col);
            if (versions && !versions->text().isEmpty()) lay_out_grid();
            continue;
        }
        const int rows = 1 + kEnvProcRows + sdi;
        // Resizing only on a change avoids relabelling the extra rows at each refresh.
        if (epgrid->rowCount() != rows) {
            epgrid->setRowCount(rows);
            for (int row = 1 + kEnvProcRows; row < rows; ++row)
                set_cell(epgrid, row, 0, "SDI Device");
        }
        const std::vector<std::string> v = env_proc_column(r);
        // Value 0 goes to row 1, below the titles; the second condition drops values that would
        // fall past the last row.
        for (size_t i = 0; i < v.size() && int(i) + 1 < rows; ++i)
            set_cell(epgrid, int(i) + 1, col, v[i]);
    }
}
