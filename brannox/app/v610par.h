// The datalogger parameters dialog: how a station reaches its datalogger.
#pragma once

#include <QDialog>

#include "brannox/core/shellctx.h"
#include "brannox/core/v610params.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class Tv610dlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tv610dlg(QWidget* parent = nullptr);

    // Fills the dialog from the source (the station itself when `source_id`
    // is empty, or the configuration server's record when `from_server` is
    // given), shows it modally and writes the station's own station.ini.
    void edit_v610_parameters(TShellContext& ctx, const std::string& source_id,
                              const TConfigServerLink* from_server);

    // The two halves, for tests and the modal run.
    void load(const TShellContext& ctx, const TV610Params& p);
    TV610Params values() const;

    void bt_addClick();
    void bt_delClick();

    QLineEdit* edt_ser1;
    QLineEdit* edt_ser2;
    QLineEdit* edt_eth;
    QRadioButton* rb_ser1;
    QRadioButton* rb_ser2;
    QRadioButton* rb_eth;
    QLineEdit* edt_base;
    QLineEdit* edt_ser;
    QComboBox* cust_box;
    QPushButton* bt_add;
    QPushButton* bt_del;
    QPushButton* OKBtn;

  private:
    std::vector<std::string> customs_;
};
