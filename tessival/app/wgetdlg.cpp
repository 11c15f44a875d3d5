/*
 * Runs the modeless window that requests MiniSEED data from a device. The window gathers the input
 * and edits the shared station list, while a TDownload object, built on the transfer window's
 * client, carries out the requests and reads the fields through hooks set in the constructor.
 * Answers come back the same way: a fetched page to find_dp_link(), a data reply to
 * handle_retrieve_reply(). The Download button follows the URL field, so a URL must be typed,
 * loaded or found before a request can start. Closing writes the fields back and remembers the
 * station for the next opening.
 */
#include "tessival/app/wgetdlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/textutil.h"
#include "tessival/app/cookiedlg.h"
#include "tessival/app/crelondlg.h"
#include "tessival/app/linksel.h"
#include "tessival/app/ovtstat.h"
#include "tessival/app/uiutil.h"
#include "tessival/app/websel.h"
#include "tessival/app/wgetdevst.h"
#include "tessival/data/settings.h"
#include "tessival/data/tessglobals.h"

using namespace tess;
using namespace tess::device;

namespace {

using textutil::upper;

// A null hint sets no tooltip, and a max of 0 leaves the length at Qt's own limit.
QLineEdit* edit(const char* name, const char* hint, int max = 0) {
    auto* e = named(new QLineEdit, name);
    if (hint) e->setToolTip(hint);
    if (max) e->setMaxLength(max);
    return e;
}

// A station id as the list names it: more than 4 characters with its "_"
// second-to-last.
bool station_name_form(const std::string& s) {
    // The length test comes first, so size() - 2 cannot wrap. find() gives the first "_": "RUDK_4"
    // passes with 4 == 6 - 2, while "A_BC_1" fails with 1 against 4.
    return s.size() > 4 && s.find('_') == s.size() - 2;
}

} // namespace

Twgetdlg::Twgetdlg(TViewerGlobals& g, Tovtstatdlg& transfer, Tlinkseldlg& linksel,
                   Tcrelondlg& crelon, Tcookiedlg& cookie, QWidget* parent)
    : QDialog(parent), g_(g), transfer_(transfer), linksel_(linksel), crelon_(crelon),
      cookie_(cookie) {
    setWindowTitle("Get MiniSeed File");
    setModal(false);
    auto* lay = new QVBoxLayout(this);

    const TStationFields f = build_station_fields("Get DP from 610");
    adopt_station_fields(*this, f);
    lay->addWidget(f.group);

    auto* req = new QGroupBox("Request Parameters");
    auto* rl = new QGridLayout(req);
    edt_seed = edit("edt_seed",
                    "Seed names seperated by spaces. ? is a wildcard, names preceeded by a ~ are "
                    "left out of the request",
                    180);
    edt_limit = edit("edt_limit", "Maximum number of SEED records to download", 12);
    edt_limit->setText("50000");
    edt_start =
        edit("edt_start", "year/month/day hour:minute:second, or -nnn means nn seconds ago.");
    edt_end = edit("edt_end",
                   "year/month/day hour:minute:second, or +nnn is nnn seconds after starting time");
    edt_stn = edit("edt_stn", nullptr, 5);
    ck_idx = named(new QCheckBox("Index File after Download"), "ck_idx");
    bt_down = named(new QPushButton("Download Data"), "bt_down");
    bt_down->setToolTip("Get the specified data from the Crell and import.");
    int r = 0;
    // r moves on after each edit, so after the loop it is the first free row, used for the check
    // box and the button.
    for (auto [caption, e] : {std::pair{"Seed Name(s)", edt_seed},
                              {"Record Limit", edt_limit},
                              {"Starting Time", edt_start},
                              {"Ending Time", edt_end},
                              {"Filter by Station Name", edt_stn}}) {
        rl->addWidget(new QLabel(caption), r, 0);
        rl->addWidget(e, r++, 1);
    }
    rl->addWidget(ck_idx, r, 0);
    rl->addWidget(bt_down, r, 1);
    lay->addWidget(req);

    auto* st = new QGroupBox("Status");
    auto* sl = new QVBoxLayout(st);
    lb_status = named(new QLabel("Ready"), "lb_status");
    sl->addWidget(lb_status);
    lay->addWidget(st);
    auto* row = new QHBoxLayout;
    bt_close = named(new QPushButton("Close"), "bt_close");
    Button1 = named(new QPushButton("File Naming"), "Button1");
    row->addWidget(bt_close);
    row->addWidget(Button1);
    lay->addLayout(row);

    connect(stn_box, &QComboBox::editTextChanged, this, [this] {
        if (!filling_) stn_boxChange();
    });
    // Qt sends activated even when the user picks the entry already shown, so picking it again
    // reloads the stored fields over unsaved edits.
    connect(stn_box, &QComboBox::activated, this, [this] { stn_boxChange(); });
    // textEdited comes from typing and not from setText(), so the upper-casing does not call
    // itself again.
    connect(edt_stn, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (t != t.toUpper()) edt_stn->setText(t.toUpper());
    });
    // Unlike textEdited, textChanged also follows setText() and clear(), so loading or emptying
    // the fields updates the Download button too.
    connect(edt_crell, &QLineEdit::textChanged, this, [this] { enable_download(); });
    connect(bt_add, &QPushButton::clicked, this, &Twgetdlg::bt_addClick);
    connect(bt_del, &QPushButton::clicked, this, &Twgetdlg::bt_delClick);
    connect(bt_get, &QPushButton::clicked, this, &Twgetdlg::bt_getClick);
    connect(bt_cs, &QPushButton::clicked, this, &Twgetdlg::bt_csClick);
    connect(bt_bon, &QPushButton::clicked, this, &Twgetdlg::bt_bonClick);
    connect(bt_down, &QPushButton::clicked, this, &Twgetdlg::bt_downClick);
    connect(Button1, &QPushButton::clicked, this, &Twgetdlg::Button1Click);
    connect(bt_close, &QPushButton::clicked, this, &QDialog::close);

    // The download knows no widgets; its hooks read the controls at the moment of the call, so
    // later edits count.
    download_ = std::make_unique<TDownload>(g_, transfer_.client());
    TDownload& d = *download_;
    d.status = [this](const std::string& t) { status(t); };
    d.device_url = [this] { return ss(edt_crell->text().trimmed()); };
    d.datalogger = [this](std::string& host, std::string& port) {
        host = ss(edt_qip->text().trimmed());
        port = ss(edt_port->text().trimmed());
    };
    d.link_search = [this] { find_dp_link(); };
    d.index_after = [this] { return ck_idx->isChecked(); };
    // Lets Qt handle waiting events, so the window can repaint during the work. Clicks are handled
    // then as well, so slots may run inside this call.
    d.draw = [] { QApplication::processEvents(); };
    d.power_on = [this] {
        crelon_.open_power_on_dialog(ss(stn_box->currentText()), ss(edt_qip->text()),
                                     ss(edt_port->text()), false, true, true);
    };
    g_.views.handle_retrieve_reply = [this] { handle_retrieve_reply(); };
    transfer_.resume_download = [this] { download_->resume_download(); };
}

Twgetdlg::~Twgetdlg() {
    // The hook captures this, and the transfer window is only referenced here, so it could
    // otherwise call into a destroyed dialog.
    transfer_.resume_download = nullptr;
}

void Twgetdlg::status(const std::string& text) {
    // The label shows just the latest text; the trail keeps the earlier ones in order.
    status_trail_.push_back(text);
    lb_status->setText(qs(text));
}

void Twgetdlg::enable_download() {
    // "http" is accepted in any case and at any place in the text, so this is a test for a filled
    // field and not a check of the URL.
    bt_down->setEnabled(upper(ss(edt_crell->text())).find("HTTP") != std::string::npos);
}

// ---- Station list -------------------------------------------------------------------------

void Twgetdlg::station_buttons(bool known, bool valid) {
    const std::string name = ss(stn_box->currentText());
    bt_add->setEnabled(valid && !known);
    bt_del->setEnabled(valid && known);
    bt_get->setEnabled(valid && known);
    bt_bon->setEnabled(valid && known && name.size() > name.find('_') + 1 &&
                       name[name.find('_') + 1] == '4');
    bt_cs->setEnabled(bool(g_.views.show_configserver_transfer));
}

void Twgetdlg::fill_station_list(const std::string& name) {
    // Keeps editTextChanged from running stn_boxChange() for each step of the refill; the fields
    // are loaded once afterwards.
    filling_ = true;
    stn_box->clear();
    wgetst::sort_device_stations(g_);
    int index = 0, chosen = -1;
    for (TRetrievalStation& s : g_.device_stations) {
        s.box_index = index;
        stn_box->addItem(qs(s.name));
        if (chosen < 0 && upper(s.name) == upper(name)) chosen = index;
        ++index;
    }
    // Without a match the first station is taken, so the box shows an entry after a delete unless
    // the list is empty.
    if (chosen < 0 && index > 0) chosen = 0;
    if (chosen >= 0) stn_box->setCurrentIndex(chosen);
    filling_ = false;
    if (chosen >= 0) load_station_fields();
    bt_add->setVisible(true);
    bt_del->setVisible(true);
    bt_add->setEnabled(false);
    bt_del->setEnabled(!g_.device_stations.empty());
    // Comes last and sets the station buttons anew from whether an entry was selected.
    station_buttons(chosen >= 0, chosen >= 0);
}

void Twgetdlg::load_station_fields() {
    const TRetrievalStation* s = wgetst::find_device_station(g_, ss(stn_box->currentText()));
    if (!s) return;
    edt_qip->setText(qs(s->ip));
    // The cut matches the 5 characters that the port edit accepts.
    edt_port->setText(qs(s->port.substr(0, 5)));
    edt_crell->setText(qs(s->crell));
    g_.data_port = data_port_from_name(s->name);
}

// The day limit is left alone, since this window has no control for it.
void Twgetdlg::save_station_fields() {
    TRetrievalStation* s = wgetst::find_device_station(g_, ss(stn_box->currentText()));
    if (!s) return;
    s->ip = ss(edt_qip->text());
    s->port = ss(edt_port->text());
    s->crell = ss(edt_crell->text());
}

void Twgetdlg::stn_boxChange() {
    const std::string name = ss(stn_box->currentText());
    // A text that is no station name yet, as while typing, disables the station buttons and
    // empties the fields, so no other station's address stays beside it.
    if (!station_name_form(name)) {
        station_buttons(false, false);
        edt_qip->clear();
        edt_port->clear();
        edt_crell->clear();
        return;
    }
    bool known = false;
    for (const TRetrievalStation& s : g_.device_stations)
        known = known || s.name == name;
    station_buttons(known, true);
    if (known) {
        load_station_fields();
    } else {
        edt_qip->clear();
        edt_port->clear();
        edt_crell->clear();
    }
}

void Twgetdlg::bt_addClick() {
    const std::string name = ss(stn_box->currentText()).substr(0, 7);
    // An address and a port are required here, because the page with the device's link is fetched
    // from them. The URL may be empty and be filled in later by the link search.
    if (name.empty() || edt_qip->text().isEmpty() || edt_port->text().isEmpty()) return;
    TRetrievalStation s;
    s.name = name;
    s.ip = ss(edt_qip->text());
    s.port = ss(edt_port->text());
    s.crell = ss(edt_crell->text());
    s.limit = 14;
    g_.device_stations.push_back(s);
    fill_station_list(name);
}

void Twgetdlg::bt_delClick() {
    wgetst::remove_device_station(g_, ss(stn_box->currentText()));
    fill_station_list("");
}

void Twgetdlg::bt_getClick() {
    // Port 0 adds nothing; port 4 gives "Looking for DP Address for Data Port 4".
    const std::string dp = g_.data_port ? " for Data Port " + std::to_string(g_.data_port) : "";
    status("Looking for DP Address" + dp);
    // Only starts the request; the link_search hook leads to find_dp_link() later.
    download_->request_page("Retrieving V610 Web Page");
}

void Twgetdlg::find_dp_link() {
    const TStationFields f{nullptr, nullptr, stn_box, edt_qip, edt_port, edt_crell,
                           bt_add,  bt_del,  bt_get,  bt_cs,   bt_bon};
    // The lines belong to download_ and are passed by reference, so they are cleared only after
    // the search has returned.
    const bool found = ::find_dp_link(TDpLinkSearch{
        g_, download_->page_lines(), f, linksel_, this, [this](const std::string& t) { status(t); },
        [this] {
            crelon_.open_power_on_dialog(ss(stn_box->currentText()), ss(edt_qip->text()),
                                         ss(edt_port->text()), false, true, false);
        },
        [this] {
            if (g_.views.hide_configserver_transfer) g_.views.hide_configserver_transfer();
        }});
    download_->page_lines().clear();
    if (!found) return;
    // Stores the found URL in the list entry at once, so it does not depend on the window being
    // closed later.
    save_station_fields();
    enable_download();
    status("DP Web Address Found");
}

void Twgetdlg::bt_csClick() {
    if (!g_.views.show_configserver_transfer) return;
    g_.views.show_configserver_transfer(
        g_.base_dir, 1, cs_station_, [this] { on_configserver_station(); }, false);
}

void Twgetdlg::on_configserver_station() {
    const std::string name = take_configserver_station(g_, cs_station_);
    // An empty name means that the refusal was already shown; fields and list stay as they were.
    if (name.empty()) return;
    edt_crell->setText(qs(wgetst::find_device_station(g_, name)->crell));
    // Selects the entry and reloads its address, port and URL from the list, which also sets
    // g_.data_port.
    fill_station_list(name);
    bt_get->setEnabled(true);
}

void Twgetdlg::bt_bonClick() {
    crelon_.open_power_on_dialog(ss(stn_box->currentText()), ss(edt_qip->text()),
                                 ss(edt_port->text()), true, true, false);
}

void Twgetdlg::Button1Click() {
    cookie_.edit_file_template(true, g_.download_template, 255);
}

// ---- The dialog --------------------------------------------------------------------------

void Twgetdlg::show_download_dialog() {
    // The request fields are reset at each opening, while the station is the one remembered in
    // g_.download_id. show() returns at once, so the work due on closing is done in closeEvent().
    fill_station_list(g_.download_id);
    status("Ready");
    edt_seed->clear();
    edt_start->clear();
    edt_end->clear();
    edt_stn->clear();
    edt_limit->setText("50000");
    enable_download();
    if (menu_item_visible) menu_item_visible(false);
    ck_idx->setChecked(true);
    show();
    raise();
}

void Twgetdlg::closeEvent(QCloseEvent* e) {
    // Runs before the base class handles the event, while the controls still hold the values to
    // save.
    FormClose();
    QDialog::closeEvent(e);
}

void Twgetdlg::FormClose() {
    if (menu_item_visible) menu_item_visible(true);
    save_station_fields();
    const TRetrievalStation* s = wgetst::find_device_station(g_, ss(stn_box->currentText()));
    // A box text that names no listed station leaves the id empty, and the next opening then
    // selects the first entry.
    g_.download_id = s ? s->name : std::string();
    crelon_.stop_power_on();
}

// ---- The download ------------------------------------------------------------------------

void Twgetdlg::bt_downClick() {
    // The texts go over unchecked, and their order matters: seed names, limit, start, end, station
    // filter.
    download_->request_download({ss(edt_seed->text()), ss(edt_limit->text()), ss(edt_start->text()),
                                 ss(edt_end->text()), ss(edt_stn->text())});
}

void Twgetdlg::handle_retrieve_reply() {
    download_->handle_retrieve_reply();
}
