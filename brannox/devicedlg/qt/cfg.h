// The Interfaces dialog of the older model: a thin window over
// TPhysicalInterfacesForm.
#pragma once

#include <QDialog>
#include <array>
#include <functional>

#include "brannox/devicedlg/cfgform.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class Tphydlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tphydlg(QWidget* parent = nullptr);

    // The modal editor: opens on the received record, sends on OK (and the
    // forced V610/S save whatever the result).
    void edit_physical_interfaces(TDeviceContext& ctx);

    // The controls of one interface; null where the interface lacks one.
    struct TInterfaceControls {
        QLineEdit* ip = nullptr;
        QLineEdit* max = nullptr;
        QLabel* speed = nullptr;
        QCheckBox *enab = nullptr, *on = nullptr, *flow = nullptr, *brk = nullptr, *ping = nullptr,
                  *tcp = nullptr, *route = nullptr, *uping = nullptr, *unlock = nullptr;
        QRadioButton *never = nullptr, *first = nullptr, *second = nullptr;
    };
    std::array<TInterfaceControls, 4> ifc;
    QLineEdit* edt_base;
    QLineEdit* eth_mac;
    QPushButton* bt_a1;
    QPushButton* bt_a2;
    QPushButton* bt_a3;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    TPhysicalInterfacesForm form;
    // The Advanced buttons of serial 1, serial 2 and ethernet (key 0, 1,
    // 3); the buttons stay disabled while nobody takes them.
    std::function<void(int)> on_advanced;

    void FormCreate();
    void load_interface_tab(int index);
    void CancelBtnClick();
    void ser1_spnUpClick();
    void ser1_spnDownClick();
    void ser2_spnUpClick();
    void ser2_spnDownClick();
    void bt_a1Click();
    void bt_a2Click();
    void bt_a3Click();

  protected:
    void done(int r) override;

  private:
    void read_controls();
    bool cancelled_ = false;
    TDeviceContext* ctx_ = nullptr;
};
