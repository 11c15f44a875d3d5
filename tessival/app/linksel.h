// "Select DP Link": one data port when the datalogger's page offers links to
// several storage devices.
#pragma once

#include <QDialog>
#include <array>
#include <functional>

class QRadioButton;

class Tlinkseldlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tlinkseldlg(QWidget* parent = nullptr);
    // Enables the ports that have a link, checks the highest and shows the
    // dialog modally: the checked port on "Select", 0 on Cancel.
    int choose(const std::array<bool, 5>& has_link);

    QRadioButton* rb_1;
    QRadioButton* rb_2;
    QRadioButton* rb_3;
    QRadioButton* rb_4;
    // The buttons by data port (index 0 unused).
    std::array<QRadioButton*, 5> port_buttons{};

    // Replaces the modal run in tests: returns the dialog's result.
    std::function<int(Tlinkseldlg&)> run_modal;
};
