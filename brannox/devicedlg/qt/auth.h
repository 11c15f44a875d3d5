// The Set Authorization Codes dialog: a thin window over TAuthorizationForm.
#pragma once

#include <QDialog>
#include <array>

#include "brannox/devicedlg/authform.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

class Tauthdlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tauthdlg(QWidget* parent = nullptr);

    // The modal editor: OK with every code readable (and every warning
    // answered OK) sends 19 and writes auth.ini.
    void edit_authorization_codes(TDeviceContext& ctx);
    // auth.ini as the last OK's "Save" boxes say.
    void save_authorization_codes(TDeviceContext& ctx);

    // edt_log1..edt_log4, edt_cfg, edt_spec and their "Save" boxes.
    std::array<QLineEdit*, authrec::kPorts> edits{};
    std::array<QCheckBox*, authrec::kPorts> saves{};
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    TAuthorizationForm form;

  protected:
    void done(int r) override;

  private:
    void read_controls();
    TDeviceContext* ctx_ = nullptr;
};
