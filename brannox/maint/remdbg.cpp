/*
 * Shows the terminal model in a window: key releases in the edit become requests, and reply text
 * becomes rows of the list. The model keeps the authoritative lines, and the list repeats each
 * change it reports. Opening the window resets both together, so they start equal.
 */
#include "brannox/maint/remdbg.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"
#include "brannox/core/engine.h"
#include "brannox/maint/resultlist.h"
#include "common/byteorder.h"

namespace {
// Channels 4 to 6 in the global programming's channel map belong to the
// second front end.
constexpr size_t kChannelMapOffset = 8;
// Bits 6 to 11 of the big-endian map word: a map of 0x0040 enables "FE #2", a map of 0x003F does
// not.
constexpr uint16_t kSecondFrontEndChannels = 0x0FC0;
} // namespace

Tremdbgdlg::Tremdbgdlg(TEngine& e, QWidget* parent)
    : QWidget(parent, Qt::Window), terminal(e), e_(e) {
    setObjectName("Tremdbgdlg");
    setWindowTitle("Remote Debug Terminal");
    auto* lay = new QVBoxLayout(this);
    lb_term = make_result_list("lb_term", false);
    lb_term->setMinimumSize(560, 300);
    QFont mono("Monospace");
    mono.setStyleHint(QFont::TypeWriter);
    lb_term->setFont(mono);
    lay->addWidget(lb_term, 1);
    auto* row = new QHBoxLayout;
    auto* units = new QGroupBox;
    auto* ul = new QHBoxLayout(units);
    rb_cp = named(new QRadioButton("CP"), "rb_cp");
    rb_fe1 = named(new QRadioButton("FE #1"), "rb_fe1");
    rb_fe2 = named(new QRadioButton("FE #2"), "rb_fe2");
    ul->addWidget(rb_cp);
    ul->addWidget(rb_fe1);
    ul->addWidget(rb_fe2);
    row->addWidget(units);
    auto* edit_col = new QVBoxLayout;
    auto* label = new QLabel("Text to V610");
    edt_send = named(new QLineEdit, "edt_send");
    edt_send->setMaxLength(24);
    label->setBuddy(edt_send);
    edit_col->addWidget(label);
    edit_col->addWidget(edt_send);
    edit_col->addWidget(new QLabel("Carriage Return or Escape to Send"));
    row->addLayout(edit_col);
    CancelBtn = named(new QPushButton("Close"), "CancelBtn");
    CancelBtn->setAutoDefault(false);
    row->addWidget(CancelBtn);
    lay->addLayout(row);
    edt_send->installEventFilter(this);
    connect(CancelBtn, &QPushButton::clicked, this, &Tremdbgdlg::CancelBtnClick);
}

// The number goes into the request's unit word; 0 stands for the CP and is also the answer when no
// button is checked.
uint16_t Tremdbgdlg::unit() const {
    if (rb_fe1->isChecked()) return 1;
    if (rb_fe2->isChecked()) return 2;
    return 0;
}

void Tremdbgdlg::open_remote_debug() {
    // Opening a window that is already visible must not wipe its output or the half-typed text.
    if (isVisible()) return;
    lb_term->clear();
    terminal.open();
    edt_send->clear();
    // The buttons share one group box and exclude each other, so this also drops an "FE #2" choice
    // left from the last time, which may now be disabled.
    rb_cp->setChecked(true);
    const uint16_t map = be16(e_.s.global_programming_received.data() + kChannelMapOffset);
    rb_fe2->setEnabled((map & kSecondFrontEndChannels) != 0);
    show();
    edt_send->setFocus();
}

void Tremdbgdlg::edt_sendKeyUp(int key) {
    if (terminal.key(key, ss(edt_send->text()), unit())) edt_send->clear();
}

bool Tremdbgdlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edt_send && event->type() == QEvent::KeyRelease) {
        auto* k = static_cast<QKeyEvent*>(event);
        // A held key produces repeated releases; skipping them means one press sends once.
        if (k->isAutoRepeat()) return false;
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter)
            edt_sendKeyUp(TRemoteDebugTerminal::kEnter);
        else if (k->key() == Qt::Key_Escape)
            edt_sendKeyUp(TRemoteDebugTerminal::kEscape);
    }
    // The base filter returns false, so the edit still receives the release itself.
    return QWidget::eventFilter(watched, event);
}

void Tremdbgdlg::take_remote_debug_text() {
    const TTerminalChange c =
        terminal.take_reply(e_.d.remote_debug_reply.data(), e_.d.remote_debug_reply_length);
    // Old rows go before new ones arrive, in the model's order. The count can exceed the rows
    // present: 250 lines in one reply to an empty terminal report 50 removed, none can be taken
    // here, and the trim below cuts the 250 added rows to 200. takeItem gives up ownership, hence
    // the delete.
    for (size_t i = 0; i < c.removed && lb_term->count() > 0; ++i)
        delete lb_term->takeItem(0);
    for (const std::string& line : c.added)
        lb_term->addItem(qs(line));
    while (size_t(lb_term->count()) > TRemoteDebugTerminal::kMaxLines)
        delete lb_term->takeItem(0);
    if (!c.added.empty()) lb_term->scrollToBottom();
}
