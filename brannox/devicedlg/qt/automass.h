// The Automatic Mass Recenter dialog: a thin window over TAutoRecenterForm.
#pragma once

#include <QDialog>
#include <array>

#include "brannox/devicedlg/automassform.h"

class QLabel;
class QPushButton;
class QScrollBar;

class Tamassdlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tamassdlg(QWidget* parent = nullptr);

    // The modal editor over the record just read: OK queues 87.
    void edit_auto_recenter(TDeviceContext& ctx);

    // By group, in the order of TAutoRecenterForm::v: scr_t1..t3 (t4..t6),
    // scr_1tries, scr_1norm, scr_1squelch, scr_1dur (scr_2...).
    std::array<std::array<QScrollBar*, amass::kSliders>, 2> scr{};
    std::array<std::array<QLabel*, amass::kSliders>, 2> lb{};
    QPushButton *OKBtn, *CancelBtn;
    TAutoRecenterForm form;

    void FormShow();

  private:
    void fill();
    bool loading_ = false;
};
