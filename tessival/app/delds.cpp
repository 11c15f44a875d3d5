/*
 * Deletes a DataSet together with the source files ticked in a list, and logs the outcome.
 * confirm_delete_dataset() does the whole job: it fills the list, asks if required, turns the
 * ticked rows into indices and hands them to delete_dataset(). The list is filled even when nobody
 * is asked, because the choice is read back from it.
 */
#include "tessival/app/delds.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "tessival/app/uiutil.h"
#include "tessival/data/dsselect.h"
#include "tessival/data/tessglobals.h"

Tdeldsdlg::Tdeldsdlg(tess::TViewerGlobals& g, QWidget* parent) : QDialog(parent), g_(g) {
    setWindowTitle("Delete DataSet");
    setModal(true);
    auto* lay = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("DataSet File Name:"));
    lb_name = named(new QLabel, "lb_name");
    top->addWidget(lb_name, 1);
    lay->addLayout(top);
    lay->addWidget(new QLabel("Also delete these source data files:"));
    lst_sources = named(new QListWidget, "lst_sources");
    lst_sources->setMinimumSize(560, 160);
    lay->addWidget(lst_sources);
    auto* row = new QHBoxLayout;
    bt_delete = named(new QPushButton("Delete"), "bt_delete");
    bt_cancel = named(new QPushButton("Cancel"), "bt_cancel");
    row->addWidget(bt_delete);
    row->addWidget(bt_cancel);
    lay->addLayout(row);
    connect(bt_delete, &QPushButton::clicked, this, &QDialog::accept);
    connect(bt_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool Tdeldsdlg::confirm_delete_dataset(tess::TDataSetNode& node, bool without_asking) {
    lb_name->setText(qs(node.file_name));
    lst_sources->clear();
    const std::vector<tess::TSourceLine> lines = tess::dataset_source_lines(g_, node);
    for (const tess::TSourceLine& l : lines) {
        auto* it = new QListWidgetItem(qs(l.text), lst_sources);
        Qt::ItemFlags f = it->flags() | Qt::ItemIsUserCheckable;
        if (!l.enabled) f &= ~Qt::ItemIsEnabled;
        it->setFlags(f);
        // With expert timing on, the files that may be deleted start ticked, otherwise none do.
        // When the question is skipped these defaults decide: expert timing then removes those
        // files as well.
        it->setCheckState(l.enabled && g_.expert_timing ? Qt::Checked : Qt::Unchecked);
    }
    if (!without_asking && exec() != QDialog::Accepted) return false;
    std::vector<int> sources;
    // The row number is the file's position in the lines fetched above, so the list must stay
    // unsorted. With rows 0 and 2 ticked and enabled, sources becomes {0, 2}.
    for (int k = 0; k < lst_sources->count(); ++k) {
        const QListWidgetItem* it = lst_sources->item(k);
        if ((it->flags() & Qt::ItemIsEnabled) && it->checkState() == Qt::Checked)
            sources.push_back(k);
    }
    tess::add_log_line(g_, tess::delete_dataset(g_, node, sources));
    return true;
}
