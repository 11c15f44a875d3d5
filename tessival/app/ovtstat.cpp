/*
 * Shows a running device transfer and drives the transfer client from the Qt event loop. The
 * client calls back through its view functions, which update labels and gauges and mostly add an
 * entry to trail_. The socket's changed hook leads to watch_socket, which sets up notifiers that
 * call ready. The rest of the program reaches the window through functions placed in g_.views, and
 * the destructor takes them out again.
 */
#include "tessival/app/ovtstat.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>

#include "tessival/app/imGauge.h"
#include "tessival/app/uiutil.h"
#include "tessival/data/tessglobals.h"

using namespace tess;
using namespace tess::device;

Tovtstatdlg::Tovtstatdlg(TViewerGlobals& g, QWidget* parent) : QDialog(parent), g_(g) {
    setWindowTitle("Transfer Status");
    setModal(false);
    auto* lay = new QVBoxLayout(this);
    gauge1 = named(new TimGauge, "gauge1");
    gauge1->setColor(Qt::black);
    gauge1->setGaugeSize(20);
    gauge1->setBackColor(Qt::red);
    gauge1->setInterval(20);
    gauge1->setStepSize(3);
    gauge1->setMinimumSize(320, 18);
    gauge2 = named(new QProgressBar, "gauge2");
    QFont bold = gauge2->font();
    bold.setBold(true);
    gauge2->setFont(bold);
    gauge2->setRange(0, 100);
    gauge2->hide();
    lb_stat = named(new QLabel, "lb_stat");
    lb_func = named(new QLabel, "lb_func");
    bt_abort = named(new QPushButton("Abort"), "bt_abort");
    bt_resume = named(new QPushButton("Resume"), "bt_resume");
    bt_resume->hide();
    list_stat = named(new QListWidget, "list_stat");
    lay->addWidget(gauge1);
    lay->addWidget(gauge2);
    lay->addWidget(lb_func);
    lay->addWidget(lb_stat);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bt_abort);
    buttons->addWidget(bt_resume);
    buttons->addStretch();
    lay->addLayout(buttons);
    lay->addWidget(list_stat);
    connect(bt_abort, &QPushButton::clicked, this, &Tovtstatdlg::bt_abortClick);
    connect(bt_resume, &QPushButton::clicked, this, &Tovtstatdlg::bt_resumeClick);

    // The client owns the socket, and socket_ is only a borrowed pointer, valid as long as client_
    // lives. attach comes after the client is made because it needs the client's address.
    auto sock = std::make_unique<TPosixTransferSocket>();
    socket_ = sock.get();
    client_ = std::make_unique<TTransferClient>(g_, std::move(sock));
    socket_->attach(client_.get());
    socket_->changed = [this] { watch_socket(); };

    TTransferView& v = client_->view;
    v.status = [this](const std::string& s) {
        trail_.push_back("stat: " + s);
        lb_stat->setText(qs(s));
    };
    v.caption = [this](const std::string& s) {
        trail_.push_back("func: " + s);
        lb_func->setText(qs(s));
    };
    v.show = [this] { show_window(); };
    v.hide = [this] { hide_window(); };
    v.stop_gauge = [this] { gauge1->stop_gauge(); };
    // The first percentage swaps the running gauge for the percent bar; later ones find gauge1
    // hidden and only set the value, until show_window swaps them back.
    v.percent = [this](int p) {
        trail_.push_back("percent: " + std::to_string(p));
        if (gauge1->isVisible()) {
            gauge1->hide();
            gauge2->show();
        }
        gauge2->setValue(p);
    };
    v.show_resume = [this](bool on) {
        trail_.push_back(std::string("resume: ") + (on ? "1" : "0"));
        bt_resume->setVisible(on);
    };
    v.showing = [this] { return isVisible(); };

    TViewServices& views = g_.views;
    views.start_transfer = [this](int kind, int flag, const std::string& text) {
        start_transfer(kind, flag != 0, text);
    };
    views.transfer_window_showing = [this] { return isVisible(); };
    views.check_transfer_stall = [this] { check_transfer_stall(); };
    views.clear_day_map_times = [this] { clear_day_map_times(); };
    views.hide_transfer_window = [this] { hide_window(); };
}

// The functions in g_.views and the changed hook capture this dialog. client_ and its socket are
// destroyed only after this body, so changed is emptied first and cannot call into a dialog being
// torn down.
Tovtstatdlg::~Tovtstatdlg() {
    TViewServices& views = g_.views;
    views.start_transfer = nullptr;
    views.transfer_window_showing = nullptr;
    views.check_transfer_stall = nullptr;
    views.clear_day_map_times = nullptr;
    views.hide_transfer_window = nullptr;
    socket_->changed = nullptr;
}

void Tovtstatdlg::start_transfer(int kind, bool fresh, const std::string& caption) {
    client_->start_transfer(kind, fresh, caption);
}

// Brings the gauges back to their starting state, so a new transfer does not begin with the last
// one's percent bar or Resume button.
void Tovtstatdlg::show_window() {
    bt_resume->hide();
    gauge2->hide();
    gauge1->show();
    gauge1->setPercent(0);
    gauge1->start_gauge();
    trail_.push_back("shown: 1");
    show();
}

void Tovtstatdlg::hide_window() {
    gauge1->stop_gauge();
    trail_.push_back("shown: 0");
    hide();
}

void Tovtstatdlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (first_show_) {
        // The status list is for diagnosis only: out of sight at first.
        first_show_ = false;
        list_stat->hide();
        adjustSize();
    }
}

// The notifiers follow the socket: reading while it is open, writing while
// it connects or has a request left to send.
void Tovtstatdlg::watch_socket() {
    // This may run from a notifier's own activated signal, so the old notifiers are switched off
    // at once but deleted later; a direct delete would destroy the sender during its call.
    for (QSocketNotifier** n : {&read_note_, &write_note_})
        if (*n) {
            (*n)->setEnabled(false);
            (*n)->deleteLater();
            *n = nullptr;
        }
    // With an error pending no notifier is made; the zero timer calls ready from the event loop,
    // after the present caller has returned.
    if (socket_->error_pending()) {
        QTimer::singleShot(0, this, [this] { socket_->ready(); });
        return;
    }
    const int fd = socket_->fd();
    if (fd < 0) return;
    read_note_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(read_note_, &QSocketNotifier::activated, this, [this] { socket_->ready(); });
    // An open socket is writable most of the time, so a standing write notifier would keep firing.
    // It goes away at the next change, once connecting is no longer true.
    if (socket_->connecting()) {
        write_note_ = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        connect(write_note_, &QSocketNotifier::activated, this, [this] { socket_->ready(); });
    }
}

void Tovtstatdlg::bt_abortClick() {
    client_->abort();
}

void Tovtstatdlg::bt_resumeClick() {
    // Calling an empty std::function throws, and this hook is empty until another dialog sets it.
    if (resume_download) resume_download();
}

void Tovtstatdlg::check_transfer_stall() {
    client_->check_stall();
}

void Tovtstatdlg::clear_day_map_times() {
    for (TDeviceDayMap& m : g_.device_day_maps)
        m.fetched = 0;
}
