/*
 * Builds the window and keeps it in step with flasher_. Clicks, timer ticks and port activity call
 * into the core, and refresh then copies its state back to the widgets. refresh is also what
 * starts and stops the timer and creates or drops the port notifier, so a handler that changes the
 * core's state has to call it. timer_on_ and notifier_fd_ remember what refresh applied last, so
 * repeated calls act on changes only.
 */
#include "flash610/qt/flshmain.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/qt/uiutil.h"

using platform::named;
using platform::qs;

Tmainform::Tmainform(std::filesystem::path working_directory, QWidget* parent)
    : QWidget(parent), flasher_(std::move(working_directory)) {
    setObjectName("mainform");
    setWindowTitle("V610 Flash Programmer Version 1.02");

    gb_port = named(new QGroupBox("Serial Port"), "gb_port", true);
    lb_port = named(new QLabel, "lb_port");
    sp_port_up = new QToolButton;
    sp_port_up->setObjectName("sp_port_up");
    sp_port_up->setArrowType(Qt::UpArrow);
    sp_port_up->setAccessibleName("sp_port up");
    sp_port_down = new QToolButton;
    sp_port_down->setObjectName("sp_port_down");
    sp_port_down->setArrowType(Qt::DownArrow);
    sp_port_down->setAccessibleName("sp_port down");
    auto* spin = new QVBoxLayout;
    spin->setSpacing(0);
    spin->addWidget(sp_port_up);
    spin->addWidget(sp_port_down);
    auto* port_row = new QHBoxLayout(gb_port);
    port_row->addWidget(lb_port);
    port_row->addLayout(spin);

    gb_progress = named(new QGroupBox, "gb_progress");
    gauge = named(new QProgressBar, "gauge");
    gauge->setRange(0, 100);
    auto* progress_box = new QVBoxLayout(gb_progress);
    progress_box->addWidget(gauge);

    gb_operation = named(new QGroupBox("Operation"), "gb_operation", true);
    bt_arm = named(new QPushButton("ARM"), "bt_arm", true);
    bt_close = named(new QPushButton("Close"), "bt_close", true);
    ck_noerase = named(new QCheckBox("No Erase"), "ck_noerase", true);
    auto* op_row = new QHBoxLayout(gb_operation);
    op_row->addWidget(bt_arm);
    op_row->addWidget(bt_close);
    op_row->addWidget(ck_noerase);

    gb_messages = named(new QGroupBox("Messages"), "gb_messages", true);
    auto* msg_box = new QVBoxLayout(gb_messages);
    // The loop below indexes these names by lb_msg's size, so there must be at least kStatusLines
    // of them.
    static const char* const kNames[] = {"lb_msg1", "lb_msg2", "lb_msg3", "lb_msg4", "lb_msg5",
                                         "lb_msg6", "lb_msg7", "lb_msg8", "lb_msg9", "lb_msg10"};
    for (size_t i = 0; i < lb_msg.size(); ++i) {
        lb_msg[i] = named(new QLabel, kNames[i]);
        lb_msg[i]->setMinimumWidth(420);
        msg_box->addWidget(lb_msg[i]);
    }

    // Laying the group boxes out on the window makes it their Qt parent. The window then owns and
    // deletes them along with what they contain.
    auto* top = new QGridLayout(this);
    top->addWidget(gb_port, 0, 0);
    top->addWidget(gb_progress, 0, 1);
    top->addWidget(gb_operation, 1, 0, 1, 2);
    top->addWidget(gb_messages, 2, 0, 1, 2);

    // Only set up here; refresh starts it once the core asks for ticks.
    timer = new QTimer(this);
    timer->setObjectName("timer");
    timer->setInterval(100);

    connect(bt_arm, &QPushButton::clicked, this, &Tmainform::bt_armClick);
    connect(bt_close, &QPushButton::clicked, this, &QWidget::close);
    connect(sp_port_up, &QToolButton::clicked, this, &Tmainform::sp_portUpClick);
    connect(sp_port_down, &QToolButton::clicked, this, &Tmainform::sp_portDownClick);
    connect(ck_noerase, &QCheckBox::toggled, this, &Tmainform::ck_noeraseClick);
    connect(timer, &QTimer::timeout, this, &Tmainform::timerTimer);
    // Comes last because it writes to labels, gauge, button and timer, which must all exist by
    // now.
    refresh();
}

// Defined here because destroying notifier_ needs the complete QSocketNotifier type, which the
// header only declares.
Tmainform::~Tmainform() = default;

void Tmainform::bt_armClick() {
    flasher_.arm();
    refresh();
}

void Tmainform::sp_portUpClick() {
    flasher_.step_port(+1);
    refresh();
}

void Tmainform::sp_portDownClick() {
    flasher_.step_port(-1);
    refresh();
}

void Tmainform::ck_noeraseClick() {
    // Passes on the box's present state instead of flipping a flag, so box and core cannot drift
    // apart.
    flasher_.set_no_erase(ck_noerase->isChecked());
}

void Tmainform::timerTimer() {
    flasher_.tick();
    // A port that failed a read is looked at again on the tick.
    if (notifier_) notifier_->setEnabled(true);
    // The final state reaches the widgets before close() runs closeEvent, which shuts down the
    // event sources.
    refresh();
    if (flasher_.closed()) close();
}

void Tmainform::port_readable() {
    // A read that fails (the far end of a pseudo-terminal gone) would report
    // the descriptor readable at once again: the notifier rests until the tick.
    if (flasher_.poll_serial() == flash610::TFlasher::PollResult::read_failed && notifier_)
        notifier_->setEnabled(false);
    refresh();
}

// A label named after its member tells assistive technology its text through
// its description.
static void show_text(QLabel* label, const QString& text) {
    // Most refreshes change nothing; returning early spares the label and its accessible
    // description needless updates.
    if (label->text() == text) return;
    label->setText(text);
    label->setAccessibleDescription(text);
}

void Tmainform::refresh() {
    show_text(lb_port, qs(flasher_.port_name()));
    gb_progress->setTitle(qs(flasher_.progress_caption()));
    gauge->setValue(flasher_.gauge());
    bt_arm->setText(qs(flasher_.arm_caption()));
    const auto& lines = flasher_.lines();
    for (size_t i = 0; i < lb_msg.size(); ++i)
        show_text(lb_msg[i], i < lines.size() ? qs(lines[i]) : QString());

    // The timer follows the core's switch as it changes (ARM, the end).
    if (flasher_.timer_enabled() != timer_on_) {
        // The timer is touched only on a change. QTimer::start() on a running timer begins its
        // interval again, so port reads less than 100 ms apart would keep putting off the tick.
        timer_on_ = flasher_.timer_enabled();
        if (timer_on_)
            timer->start();
        else
            timer->stop();
    }

    // -1 stands for a closed port. When a port opens on descriptor 7, the change from -1 to 7
    // creates a notifier, later calls see 7 again and keep it, and closing returns to -1 and drops
    // it.
    int fd = flasher_.port_open() ? flasher_.port_fd() : -1;
    if (fd != notifier_fd_) {
        notifier_.reset();
        notifier_fd_ = fd;
        if (fd >= 0) {
            notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            connect(notifier_.get(), &QSocketNotifier::activated, this, &Tmainform::port_readable);
        }
    }
}

void Tmainform::closeEvent(QCloseEvent* event) {
    // Both event sources stop before the core is told, so no tick or read event reaches it
    // afterwards and no notifier is left on a descriptor it may close. The event is accepted in
    // every case, so a run in progress does not hold the window open.
    timer->stop();
    notifier_.reset();
    notifier_fd_ = -1;
    flasher_.close_window();
    event->accept();
}
