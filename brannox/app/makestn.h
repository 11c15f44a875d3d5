// The Dataless Station dialog: creates a station directory for a datalogger
// that was reached without one.
#pragma once

#include <QDialog>

#include "brannox/core/settings.h"
#include "brannox/core/shellctx.h"
#include "brannox/core/stationops.h"

class QLineEdit;
class QPushButton;

class Tmakestndlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tmakestndlg(QWidget* parent = nullptr);

    // Fills the fields from the session and shows the dialog. On Yes the
    // station is made from `session` (link settings, serial number, formats)
    // and the context takes it; returns true then.
    bool open_make_station(TShellContext& ctx, const TStationSettings& session,
                           const TDatalessFields& addresses);

    void stn_idChange();
    void YesBtnClick();
    void NoBtnClick();

    QLineEdit* stn_id;
    QLineEdit* stn_dir;
    QLineEdit* stn_desc;
    QLineEdit* edt_ser1;
    QLineEdit* edt_ser2;
    QLineEdit* edt_eth;
    QPushButton* YesBtn;
    QPushButton* NoBtn;

  private:
    std::string working_dir_;
};
