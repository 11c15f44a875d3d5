// The "EEPROM Test" window over the test of brannox/maint/model/eetest.h.
#pragma once

#include <QWidget>
#include <array>

#include "brannox/maint/model/eetest.h"

class QCheckBox;
class QListWidget;
class QProgressBar;
class QPushButton;
class TEngine;

// Window and view in one: it owns the test and hands itself to it as the TEepromTestView. The
// inheritance is private, so outside code cannot use the window as a view, while the test reaches
// the overrides through the base reference.
class Teetestdlg : public QWidget, private TEepromTestView {
    Q_OBJECT
  public:
    explicit Teetestdlg(TEngine& e, QWidget* parent = nullptr);

    void open_eeprom_test();
    void bt_writeClick();
    void bt_verClick();
    void CancelBtnClick();
    // The engine's calls while the test runs.
    void write_next_eeprom_segment() { test.write_next_segment(); }
    void verify_eeprom_block(const uint8_t* data, size_t length);

    // Declared ahead of the widget pointers, so it is constructed while they are still unset; view
    // calls need the finished constructor.
    TEepromTest test;
    std::array<QCheckBox*, 6> ck_blk{}; // 1..5
    QCheckBox* ck_vb;
    QPushButton* bt_write;
    QPushButton* bt_ver;
    QPushButton* CancelBtn;
    QProgressBar* pb_done;
    QListWidget* lb_results;

  private:
    void start(bool write);
    void add_result(const std::string& line) override;
    void set_gauge(int percent) override;
    void block_selected(int block) override;
    void test_finished() override;
};
