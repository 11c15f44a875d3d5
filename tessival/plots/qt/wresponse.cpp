/*
 * Lets the user pick one trace's filter from the plot's table. choose_trace_filter builds the
 * dialog, start fills the list, and after Apply chosen turns the list position back into a table
 * pointer. This works because list position and table slot are the same number, with position 0
 * for no filter.
 */
#include "tessival/plots/qt/wresponse.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "tessival/data/iirfilter.h"
#include "tessival/plots/qt/uiutil.h"

namespace tess {

Twresponsedlg::Twresponsedlg(QWidget* parent) : QDialog(parent) {
    setObjectName("wresponsedlg");
    setWindowTitle("waveform response");
    cb_wresp = named(new QComboBox(this), "cb_wresp");
    cb_wresp->setToolTip(
        "Filter response unique to the selected waveform (overrides global filter setting)");
    bt_apply = named(new QPushButton("Apply", this), "bt_apply");
    bt_cancel = named(new QPushButton("Cancel", this), "bt_cancel");
    bt_apply->setDefault(true);
    connect(bt_apply, &QPushButton::clicked, this, &QDialog::accept);
    connect(bt_cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bt_apply);
    buttons->addWidget(bt_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(cb_wresp);
    layout->addLayout(buttons);
}

void Twresponsedlg::start(const std::string& trace_name, const TPlotState& plot,
                          const TIirFilter* current) {
    // Kept as a pointer for chosen, so the plot state must outlive the dialog's use.
    plot_ = &plot;
    setWindowTitle(qs(trace_name + " filter"));
    cb_wresp->clear();
    cb_wresp->addItem("No Filter");
    int at = 0;
    // Slot 0 is skipped: a filter_count of 4 lists slots 1 to 3.
    for (int k = 1; k < plot.filter_count && k <= kMaxPlotFilters; ++k) {
        const TIirFilter* f = plot.filter_table[size_t(k)];
        // An empty slot still gets a blank entry, or the later positions would no longer match
        // their slots.
        cb_wresp->addItem(f ? qs(f->name) : QString());
        if (f && f == current) at = k;
    }
    cb_wresp->setCurrentIndex(at);
}

const TIirFilter* Twresponsedlg::chosen() const {
    const int k = cb_wresp->currentIndex();
    // Null stands for No Filter, a blank entry or a list not yet filled.
    return plot_ && k > 0 && k <= kMaxPlotFilters ? plot_->filter_table[size_t(k)] : nullptr;
}

const TIirFilter* choose_trace_filter(QWidget* parent, const std::string& trace_name,
                                      const TPlotState& plot, const TIirFilter* current) {
    Twresponsedlg dlg(parent);
    dlg.start(trace_name, plot, current);
    return dlg.exec() == QDialog::Accepted ? dlg.chosen() : current;
}

} // namespace tess
