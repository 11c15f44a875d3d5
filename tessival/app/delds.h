// "Delete DataSet": the index file and, on request, its source files; a file
// another DataSet uses is never offered.
#pragma once

#include <QDialog>

#include "tessival/data/datasetstore.h"

namespace tess {
struct TViewerGlobals;
}

class QLabel;
class QListWidget;
class QPushButton;

class Tdeldsdlg : public QDialog {
    Q_OBJECT
  public:
    Tdeldsdlg(tess::TViewerGlobals& g, QWidget* parent = nullptr);
    // Deletes the DataSet (asking first unless `without_asking`); true when
    // it was deleted. The node is gone afterwards.
    bool confirm_delete_dataset(tess::TDataSetNode& node, bool without_asking);

    QLabel* lb_name;
    QListWidget* lst_sources;
    QPushButton* bt_delete;
    QPushButton* bt_cancel;

  private:
    tess::TViewerGlobals& g_;
};
