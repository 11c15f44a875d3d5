// The per-trace filter dialog: the filter that runs on this trace alone,
// over the plot's global filter.
#pragma once

#include <QDialog>
#include <string>

#include "tessival/data/selection.h"

class QComboBox;
class QPushButton;

namespace tess {

class Twresponsedlg : public QDialog {
    Q_OBJECT
  public:
    explicit Twresponsedlg(QWidget* parent = nullptr);
    // Lists "No Filter" and the plot's filter table, the current one chosen.
    void start(const std::string& trace_name, const TPlotState& plot, const TIirFilter* current);
    const TIirFilter* chosen() const;

    QComboBox* cb_wresp;
    QPushButton* bt_apply;
    QPushButton* bt_cancel;

  private:
    const TPlotState* plot_ = nullptr;
};

// choose_trace_filter: the chosen filter on "Apply", the current one on "Cancel".
const TIirFilter* choose_trace_filter(QWidget* parent, const std::string& trace_name,
                                      const TPlotState& plot, const TIirFilter* current);

} // namespace tess
