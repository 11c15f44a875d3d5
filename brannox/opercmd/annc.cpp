/*
 * Shows one announcement entry at a time and passes the operator's input to the form, which
 * checks, stores and sends it. read_fields copies the widgets into the form and fill_fields copies
 * the form back. The button and tab handlers read first, then let the form act on its working
 * copy. load_announcements starts a new round from the received record.
 */
#include "brannox/opercmd/annc.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

#include "brannox/core/engine.h"
#include "platform/qt/uiutil.h"

using platform::named;
using platform::qs;
using platform::ss;

Tanncdlg::Tanncdlg(TSessionGlobals& s, TDeviceGlobals& d, TEngine& engine, QWidget* parent)
    : QDialog(parent), s_(s), d_(d) {
    setObjectName("anncdlg");
    setWindowTitle("Configure Announcements");
    setModal(false);
    // The sink comes first because the context is built from it.
    sink_ = std::make_unique<TEngineSink>(engine);
    ctx_ = std::make_unique<TDeviceContext>(TDeviceContext{s, d, *sink_, notify_});

    auto* lay = new QVBoxLayout(this);
    tabs = named(new QTabBar, "tabs");
    // Tab numbers count from 0, so "PR 1" is entry 0 of the record.
    for (int t = 0; t < annc::kEntries; ++t)
        tabs->addTab(qs("PR " + std::to_string(t + 1)));
    lay->addWidget(tabs);

    auto* fields = new QFormLayout;
    auto edit = [](const char* name, int max) {
        QLineEdit* e = named(new QLineEdit, name);
        e->setMaxLength(max);
        return e;
    };
    ed_ip = edit("ed_ip", 15);
    ed_router = edit("ed_router", 15);
    // Five digits are enough for 65535 but also admit 99999; the range check is left to the form,
    // when it stores the entry.
    ed_port = edit("ed_port", 5);
    ed_timeout = edit("ed_timeout", 5);
    ed_resume = edit("ed_resume", 5);
    fields->addRow("PR IP Address", ed_ip);
    fields->addRow("Router Address", ed_router);
    fields->addRow("POC UDP Port", ed_port);
    fields->addRow("Timeout in minutes", ed_timeout);
    fields->addRow("Resume after minutes", ed_resume);
    lay->addLayout(fields);

    gb_ifaces = named(new QGroupBox("V610 Interfaces"), "gb_ifaces", true);
    auto* il = new QHBoxLayout(gb_ifaces);
    cb_ser1 = named(new QCheckBox("Serial 1"), "cb_ser1", true);
    cb_ser2 = named(new QCheckBox("Serial 2"), "cb_ser2", true);
    cb_eth = named(new QCheckBox("Ethernet"), "cb_eth", true);
    il->addWidget(cb_ser1);
    il->addWidget(cb_ser2);
    il->addWidget(cb_eth);
    lay->addWidget(gb_ifaces);

    auto* dl = new QHBoxLayout;
    for (size_t i = 0; i < 4; ++i) {
        // The index is also the flag bit: cb_dp3 is data_port[2], stored as 0x0004.
        cb_dp[i] = named(new QCheckBox(QString::number(i + 1)), "cb_dp" + std::to_string(i + 1));
        dl->addWidget(cb_dp[i]);
    }
    lay->addLayout(dl);
    cb_stop = named(new QCheckBox("Stop This Announcement"), "cb_stop", true);
    cb_random = named(new QCheckBox("Random Source Port"), "cb_random", true);
    lay->addWidget(cb_stop);
    lay->addWidget(cb_random);

    gb_unlocks = named(new QGroupBox("S/N Unlocks"), "gb_unlocks", true);
    auto* ul = new QHBoxLayout(gb_unlocks);
    cb_unlock_ser1 = named(new QCheckBox("Serial 1"), "cb_unlock_ser1");
    cb_unlock_ser2 = named(new QCheckBox("Serial 2"), "cb_unlock_ser2");
    cb_unlock_eth = named(new QCheckBox("Ethernet"), "cb_unlock_eth");
    ul->addWidget(cb_unlock_ser1);
    ul->addWidget(cb_unlock_ser2);
    ul->addWidget(cb_unlock_eth);
    lay->addWidget(gb_unlocks);

    auto* buttons = new QHBoxLayout;
    bt_apply = named(new QPushButton("Apply"), "bt_apply");
    bt_stopall = named(new QPushButton("Stop All"), "bt_stopall");
    bt_cancel = named(new QPushButton("Cancel"), "bt_cancel");
    buttons->addStretch(1);
    buttons->addWidget(bt_apply);
    buttons->addWidget(bt_stopall);
    buttons->addWidget(bt_cancel);
    lay->addLayout(buttons);

    connect(tabs, &QTabBar::currentChanged, this, [this](int t) {
        if (filling_ || t == form.tab) return;
        // form.tab still names the entry being left, and the widgets still show it. They must be
        // read before change_tab, which stores the fields under the old number and then loads the
        // new entry.
        read_fields();
        form.change_tab(*ctx_, t);
        fill_fields();
    });
    connect(bt_apply, &QPushButton::clicked, this, [this] {
        read_fields();
        // apply returns false for a field it refuses or a record that was not sent; the window
        // then stays open with the text as typed.
        if (form.apply(*ctx_)) hide();
    });
    connect(bt_stopall, &QPushButton::clicked, this, [this] {
        read_fields();
        // This sets the stop flag in every entry of the working copy only; nothing is sent until
        // "Apply".
        form.stop_all(*ctx_);
        fill_fields();
    });
    connect(bt_cancel, &QPushButton::clicked, this, &QDialog::hide);
}

Tanncdlg::~Tanncdlg() = default;

// Copies raw text without checking it; the form parses it when it stores the entry. The enabled
// flags are not read back, because they come from the device's state and store_entry uses them to
// drop a tick on a disabled port.
void Tanncdlg::read_fields() {
    annc::TEntryFields& f = form.fields;
    f.receiver = ss(ed_ip->text());
    f.router = ss(ed_router->text());
    f.port = ss(ed_port->text());
    f.timeout = ss(ed_timeout->text());
    f.resume = ss(ed_resume->text());
    f.serial1 = cb_ser1->isChecked();
    f.serial2 = cb_ser2->isChecked();
    f.ethernet = cb_eth->isChecked();
    for (size_t i = 0; i < 4; ++i)
        f.data_port[i] = cb_dp[i]->isChecked();
    f.stop = cb_stop->isChecked();
    f.random = cb_random->isChecked();
    form.unlock_ethernet = cb_unlock_eth->isChecked();
    form.unlock_serial1 = cb_unlock_ser1->isChecked();
    form.unlock_serial2 = cb_unlock_ser2->isChecked();
}

void Tanncdlg::fill_fields() {
    const annc::TEntryFields& f = form.fields;
    // setCurrentIndex emits currentChanged at once. The flag makes the handler return before it
    // could read the old widget texts over the form's new values.
    filling_ = true;
    tabs->setCurrentIndex(form.tab);
    filling_ = false;
    ed_ip->setText(qs(f.receiver));
    ed_router->setText(qs(f.router));
    ed_port->setText(qs(f.port));
    ed_timeout->setText(qs(f.timeout));
    ed_resume->setText(qs(f.resume));
    // For a newer model the form holds the serial values as false, so the hidden boxes are
    // unticked and read back as false. Ethernet shows ticked, and store_entry writes it whatever
    // the box says.
    const bool newer = d_.newer_model;
    cb_ser1->setVisible(!newer);
    cb_ser2->setVisible(!newer);
    cb_unlock_ser1->setVisible(!newer);
    cb_unlock_ser2->setVisible(!newer);
    cb_ser1->setChecked(f.serial1);
    cb_ser2->setChecked(f.serial2);
    cb_eth->setChecked(f.ethernet);
    for (size_t i = 0; i < 4; ++i) {
        // A data port without a packet share is disabled, and the form has already cleared its
        // tick.
        cb_dp[i]->setEnabled(f.data_port_enabled[i]);
        cb_dp[i]->setChecked(f.data_port[i]);
    }
    cb_stop->setChecked(f.stop);
    cb_random->setEnabled(f.random_enabled);
    cb_random->setChecked(f.random);
    cb_unlock_eth->setChecked(form.unlock_ethernet);
    cb_unlock_ser1->setChecked(form.unlock_serial1);
    cb_unlock_ser2->setChecked(form.unlock_serial2);
}

void Tanncdlg::load_announcements() {
    // Copies the received record over the working copy and returns to "PR 1", so edits not yet
    // applied are dropped.
    form.load(*ctx_);
    fill_fields();
    const std::string id = s_.station_id.empty() ? s_.station_name : s_.station_id;
    setWindowTitle(qs(id + " Announcements"));
    show();
    // The window is not modal and may already be open behind another one, where show alone would
    // leave it.
    raise();
}
