// "Stations Mixed in MiniSeed File": asked once per build when a record of
// another station turns up; the answer holds for the rest of that build.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QPushButton;
class QRadioButton;

class Tmixeddlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tmixeddlg(QWidget* parent = nullptr);
    // True to include the foreign station's records.
    bool ask_foreign_station(const std::string& network, const std::string& station,
                             const std::string& dataset_network,
                             const std::string& dataset_station);
    void bt_applyClick();

    QLabel* lb_foreign;
    QLabel* lb_dsstation;
    QRadioButton* rb_exclude;
    QRadioButton* rb_include;
    QPushButton* bt_apply;
};
