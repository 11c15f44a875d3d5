/*
 * Runs the modal editor of how one station reaches its datalogger. edit_v610_parameters gets a
 * TV610Params from a settings file or the server's record, load puts it in the controls, and
 * values turns the controls back into the record written to station.ini. The custom pairs live
 * twice, in customs_ and as the items of cust_box. Since values reads customs_ alone, the Add and
 * Delete handlers change the vector first and then bring the box in line.
 */
#include "brannox/app/v610par.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"
#include "brannox/core/stationops.h"
#include "platform/msgbox.h"

Tv610dlg::Tv610dlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("V610 Parameters");
    auto* lay = new QVBoxLayout(this);

    auto* addr = new QGroupBox("Standard IP Addresses or Domain Names");
    auto* af = new QFormLayout(addr);
    af->addRow("Serial 1", edt_ser1 = named(new QLineEdit, "edt_ser1"));
    af->addRow("Serial 2", edt_ser2 = named(new QLineEdit, "edt_ser2"));
    af->addRow("Ethernet", edt_eth = named(new QLineEdit, "edt_eth"));
    lay->addWidget(addr);

    auto* use = new QGroupBox("V610 Interface to Use");
    auto* ul = new QHBoxLayout(use);
    rb_ser1 = named(new QRadioButton("Serial Port 1"), "rb_ser1");
    rb_ser2 = named(new QRadioButton("Serial Port 2"), "rb_ser2");
    rb_eth = named(new QRadioButton("Ethernet"), "rb_eth");
    // A group that allows none checked: a stored interface 2 has no button.
    auto* group = new QButtonGroup(this);
    group->setExclusive(false);
    // Qt radio buttons that share a parent are exclusive by default, and the checked one then
    // refuses to be unchecked. With that off, load can leave all three clear, and the handler
    // keeps at most one checked. Its setChecked(false) calls fire toggled with on false, which
    // returns at once, so nothing recurses.
    for (QRadioButton* b : {rb_ser1, rb_ser2, rb_eth}) {
        ul->addWidget(b);
        b->setAutoExclusive(false);
        connect(b, &QRadioButton::toggled, this, [this, b](bool on) {
            if (!on) return;
            for (QRadioButton* o : {rb_ser1, rb_ser2, rb_eth})
                if (o != b) o->setChecked(false);
        });
    }
    lay->addWidget(use);

    auto* f = new QFormLayout;
    f->addRow("Standard Base Port", edt_base = named(new QLineEdit, "edt_base"));
    f->addRow("V610 Serial Number", edt_ser = named(new QLineEdit, "edt_ser"));
    lay->addLayout(f);

    auto* cust = new QGroupBox("Custom Address:Port Pairs");
    auto* cl = new QHBoxLayout(cust);
    cust_box = named(new QComboBox, "cust_box");
    cust_box->setEditable(true);
    // Enter in the edit field must not add an item by itself: the box would then show a pair that
    // customs_ does not hold and values would not save.
    cust_box->setInsertPolicy(QComboBox::NoInsert);
    cust_box->lineEdit()->setMaxLength(200);
    bt_add = named(new QPushButton("Add"), "bt_add");
    bt_del = named(new QPushButton("Delete"), "bt_del");
    cl->addWidget(cust_box, 1);
    cl->addWidget(bt_add);
    cl->addWidget(bt_del);
    lay->addWidget(cust);

    OKBtn = named(new QPushButton("OK"), "OKBtn");
    lay->addWidget(OKBtn, 0, Qt::AlignRight);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(bt_add, &QPushButton::clicked, this, &Tv610dlg::bt_addClick);
    connect(bt_del, &QPushButton::clicked, this, &Tv610dlg::bt_delClick);
}

void Tv610dlg::load(const TShellContext& ctx, const TV610Params& p) {
    setWindowTitle(qs(v610_params_caption(ctx.station_name)));
    edt_base->setText(qs(p.base));
    rb_ser1->setChecked(p.phy == 0);
    rb_ser2->setChecked(p.phy == 1);
    rb_eth->setChecked(p.phy == 3);
    edt_ser1->setText(qs(p.ser1));
    edt_ser2->setText(qs(p.ser2));
    edt_eth->setText(qs(p.eth));
    edt_ser->setText(qs(p.serial));
    customs_ = p.customs;
    cust_box->clear();
    for (const std::string& c : customs_)
        cust_box->addItem(qs(c));
    cust_box->setEditText(customs_.empty() ? QString() : qs(customs_.front()));
}

TV610Params Tv610dlg::values() const {
    TV610Params p;
    p.ser1 = ss(edt_ser1->text());
    p.ser2 = ss(edt_ser2->text());
    p.eth = ss(edt_eth->text());
    p.base = ss(edt_base->text());
    p.serial = ss(edt_ser->text());
    p.phy = rb_ser1->isChecked() ? 0 : rb_ser2->isChecked() ? 1 : 3;
    p.customs = customs_;
    return p;
}

void Tv610dlg::bt_addClick() {
    const size_t before = customs_.size();
    add_custom_address(customs_, ss(cust_box->currentText()));
    // The size tells whether the text was taken; the new pair is then the last one. Otherwise the
    // box stays as it is.
    if (customs_.size() != before) cust_box->addItem(qs(customs_.back()));
}

void Tv610dlg::bt_delClick() {
    // The text has to be read before clear, which also empties the edit field. The box is then
    // rebuilt from the changed list.
    const std::string next = delete_custom_address(customs_, ss(cust_box->currentText()));
    cust_box->clear();
    for (const std::string& c : customs_)
        cust_box->addItem(qs(c));
    cust_box->setEditText(qs(next));
}

void Tv610dlg::edit_v610_parameters(TShellContext& ctx, const std::string& source_id,
                                    const TConfigServerLink* from_server) {
    // The slash goes on first because the path read and the path written are both built from
    // station_dir.
    ctx.station_dir = add_slash(ctx.station_dir);
    TV610Params p =
        from_server
            ? v610_params_from_server(*from_server)
            : read_v610_params(settings_source_path(ctx.working_dir, ctx.station_dir, source_id));
    if (from_server) {
        // The server's record has no custom pairs.
        p.customs.clear();
    }
    load(ctx, p);
    exec(); // OK only: closing by any means counts
    // The result goes to the station's own file whatever source filled the dialog, so opening it
    // on another source copies those settings into this station.
    if (!write_v610_params(station_ini_path(ctx.station_dir), values(), ctx.data_port_number))
        platform::message_box("Could not write to " + station_ini_path(ctx.station_dir),
                              platform::MsgKind::error);
}
