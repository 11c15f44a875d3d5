// The Installer Command dialog: a thin window over TInstallerForm.
#pragma once

#include <QDialog>

#include "brannox/devicedlg/installform.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

class Tinstalldlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tinstalldlg(QWidget* parent = nullptr);

    // The modal dialog: OK with good fields queues 94; anything else sends
    // nothing.
    void send_installer_command(TDeviceContext& ctx);

    QLineEdit *edt_dp, *edt_router, *edt_time, *edt_port;
    QCheckBox *ck_l1, *ck_l2, *ck_l3, *ck_l4;
    QCheckBox *ck_p1, *ck_p2, *ck_pe;
    QCheckBox *ck_u1, *ck_u2, *ck_ue;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    TInstallerForm form;

    void FormShow();

  protected:
    void done(int r) override;

  private:
    void fill();
    void read_controls();
    TDeviceContext* ctx_ = nullptr;
};
