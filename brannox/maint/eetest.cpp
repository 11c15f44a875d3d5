/*
 * Lets the user tick memory blocks, write a test pattern into them or verify it, and watch the
 * outcome. A click turns the ticked boxes into a bit mask for the test, which runs the transfer
 * and calls back here for the gauge, the highlighted block, the result lines and the end. Once a
 * run is under way, both start buttons stay disabled until test_finished() or the next
 * open_eeprom_test().
 */
#include "brannox/maint/eetest.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"
#include "brannox/maint/resultlist.h"

Teetestdlg::Teetestdlg(TEngine& e, QWidget* parent) : QWidget(parent, Qt::Window), test(e, *this) {
    setObjectName("Teetestdlg");
    setWindowTitle("EEPROM Test");
    auto* lay = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* blocks = new QGroupBox("Memory Blocks");
    auto* bl = new QVBoxLayout(blocks);
    // Index 0 is a placeholder so that captions and ck_blk share the block numbers 1 to 5;
    // ck_blk[0] stays null.
    const char* captions[] = {"", "Token 1", "Token 2", "Token 3", "Token 4", "Web Page"};
    for (int b = 1; b <= 5; ++b) {
        ck_blk[size_t(b)] = named(new QCheckBox(captions[b]), "ck_blk" + std::to_string(b));
        // Without this the check box would not paint the Window colour that block_selected() sets.
        ck_blk[size_t(b)]->setAutoFillBackground(true);
        bl->addWidget(ck_blk[size_t(b)]);
    }
    top->addWidget(blocks);
    auto* buttons = new QVBoxLayout;
    bt_write = named(new QPushButton("Write Pattern"), "bt_write");
    bt_ver = named(new QPushButton("Verify Pattern"), "bt_ver");
    ck_vb = named(new QCheckBox("Verbose"), "ck_vb");
    CancelBtn = named(new QPushButton("Close"), "CancelBtn");
    buttons->addWidget(bt_write);
    buttons->addWidget(bt_ver);
    buttons->addWidget(ck_vb);
    buttons->addStretch();
    buttons->addWidget(CancelBtn);
    top->addLayout(buttons);
    lay->addLayout(top);
    lay->addWidget(new QLabel("Percent Complete:"));
    pb_done = named(new QProgressBar, "pb_done");
    pb_done->setRange(0, 100);
    lay->addWidget(pb_done);
    lb_results = make_result_list("lb_results", true);
    lb_results->setMinimumSize(360, 200);
    lay->addWidget(lb_results, 1);
    connect(bt_write, &QPushButton::clicked, this, &Teetestdlg::bt_writeClick);
    connect(bt_ver, &QPushButton::clicked, this, &Teetestdlg::bt_verClick);
    connect(CancelBtn, &QPushButton::clicked, this, &Teetestdlg::CancelBtnClick);
    // Passes a change on at once, so it also takes effect in the middle of a run.
    connect(ck_vb, &QCheckBox::toggled, this, [this](bool on) { test.verbose = on; });
}

void Teetestdlg::open_eeprom_test() {
    lb_results->clear();
    pb_done->setValue(0);
    for (int b = 1; b <= 5; ++b)
        ck_blk[size_t(b)]->setChecked(false);
    // No box has number 0, so this removes the highlight from all five.
    block_selected(0);
    bt_write->setEnabled(true);
    bt_ver->setEnabled(true);
    if (!isVisible()) show();
}

void Teetestdlg::start(bool write) {
    uint8_t mask = 0;
    // Block b becomes bit b: Token 1 and Token 3 give 0x02 + 0x08 = 0x0A.
    for (int b = 1; b <= 5; ++b)
        if (ck_blk[size_t(b)]->isChecked()) mask = uint8_t(mask | 1u << b);
    test.verbose = ck_vb->isChecked();
    if (!test.start(mask, write)) return;
    // Unless the whole test already ended within the start.
    if (test.writing() || test.verifying()) {
        // If the run had already ended, test_finished() would have come first, and disabling here
        // would leave both buttons grey.
        bt_write->setEnabled(false);
        bt_ver->setEnabled(false);
    }
}

void Teetestdlg::bt_writeClick() {
    start(true);
}

void Teetestdlg::bt_verClick() {
    start(false);
}

// Stopping makes the test ignore acknowledges and replies that still arrive. It does not call
// test_finished(), so the buttons are enabled again by open_eeprom_test().
void Teetestdlg::CancelBtnClick() {
    test.stop();
    hide();
}

void Teetestdlg::verify_eeprom_block(const uint8_t* data, size_t length) {
    if (!isVisible()) show();
    test.verify_block(data, length);
}

void Teetestdlg::add_result(const std::string& line) {
    lb_results->addItem(qs(line));
}

void Teetestdlg::set_gauge(int percent) {
    pb_done->setValue(percent);
}

void Teetestdlg::block_selected(int block) {
    for (int b = 1; b <= 5; ++b) {
        QPalette p = ck_blk[size_t(b)]->palette();
        p.setColor(QPalette::Window,
                   b == block ? QColor(0, 255, 0) : palette().color(QPalette::Button));
        ck_blk[size_t(b)]->setPalette(p);
    }
}

void Teetestdlg::test_finished() {
    bt_write->setEnabled(true);
    bt_ver->setEnabled(true);
}
