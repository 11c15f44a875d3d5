/*
 * Keeps the list of device stations and runs the modal dialog that picks the current one. The box
 * text is the key to a list entry, whose address, port, URL and day limit are copied into the
 * controls and written back on closing or after a successful link search. That search is
 * asynchronous: bt_getClick() starts a transfer into page_lines_, the client calls back, and the
 * shared find_dp_link() settles on a link. A station from the configuration server enters the same
 * list by take_configserver_station(). The shared functions get their state as arguments, so they
 * serve other dialogs too.
 */
#include "tessival/app/websel.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "common/textutil.h"
#include "configserver/cshandover.h"
#include "platform/msgbox.h"
#include "tessival/app/linksel.h"
#include "tessival/app/uiutil.h"
#include "tessival/data/IndexFile.h"
#include "tessival/data/settings.h"
#include "tessival/data/tessglobals.h"
#include "tessival/device/ovtstat_client.h"

using namespace tess;

namespace {

using textutil::upper;

// Looks at the character after the first "_": "RUDK_4" gives true, "RUDK_3" false. The length test
// covers a name that ends in "_".
bool port_digit_is_4(const std::string& name) {
    const auto u = name.find('_');
    return u != std::string::npos && u + 1 < name.size() && name[u + 1] == '4';
}

} // namespace

namespace tess {

void sort_device_stations(TViewerGlobals& g) {
    auto& l = g.device_stations;
    // Each pass carries the largest remaining name to its place at the end, so a list of up to
    // 5001 entries is in order within the limit; a pass without a swap ends the sort early.
    for (int pass = 0; pass < 5000; ++pass) {
        bool swapped = false;
        for (auto it = l.begin(); it != l.end() && std::next(it) != l.end(); ++it) {
            auto nx = std::next(it);
            if (upper(it->name) > upper(nx->name)) {
                // Moving the node keeps every pointer to a station valid.
                l.splice(it, l, nx);
                // nx now stands before the old node, so the next ++it lands on the larger name
                // again and carries it further along.
                it = nx;
                swapped = true;
            }
        }
        if (!swapped) break;
    }
}

TRetrievalStation* find_device_station(TViewerGlobals& g, const std::string& name) {
    // Only the argument is cut, to the 7 characters the station box accepts; the stored names are
    // compared whole.
    const std::string want = upper(name.substr(0, 7));
    for (TRetrievalStation& s : g.device_stations)
        if (upper(s.name) == want) return &s;
    return nullptr;
}

void remove_device_station(TViewerGlobals& g, const std::string& name) {
    TRetrievalStation* s = find_device_station(g, name);
    if (!s) return;
    // The current pointer is cleared before the node is freed, or it would dangle.
    if (g.current_device_station == s) g.current_device_station = nullptr;
    // Comparing addresses removes just this entry, even if another one has the same name.
    g.device_stations.remove_if([s](const TRetrievalStation& e) { return &e == s; });
}

} // namespace tess

// The controls are made without a parent. Adding them to the grid hands them to the group, and the
// group itself has no owner until the caller puts it into a layout.
TStationFields build_station_fields(const char* get_caption) {
    TStationFields f;
    f.group = new QGroupBox("V610");
    f.grid = new QGridLayout(f.group);
    f.stn_box = named(new QComboBox, "stn_box");
    f.stn_box->setEditable(true);
    f.stn_box->setMaxVisibleItems(20);
    // box_text() and find_device_station() cut at the same length, so a typed name reaches the
    // lookup whole.
    f.stn_box->lineEdit()->setMaxLength(7);
    f.stn_box->setEditText("RUDK_4");
    f.edt_qip = named(new QLineEdit, "edt_qip");
    f.edt_qip->setToolTip("Enter the IP Address of the V610");
    f.edt_port = named(new QLineEdit, "edt_port");
    f.edt_port->setMaxLength(5);
    f.edt_port->setToolTip("Enter the Web Server Port of the V610 (normally 5380)");
    f.edt_crell = named(new QLineEdit, "edt_crell");
    f.bt_add = named(new QPushButton("Add"), "bt_add");
    f.bt_del = named(new QPushButton("Delete"), "bt_del");
    f.bt_get = named(new QPushButton(get_caption), "bt_get");
    f.bt_get->setToolTip(
        "Requests the web page from the V610 to extract the Crell's web server address and port");
    f.bt_cs = named(new QPushButton("ConfigServer"), "bt_cs");
    f.bt_bon = named(new QPushButton("Turn on Crell"), "bt_bon");
    QGridLayout* gl = f.grid;
    gl->addWidget(new QLabel("Station"), 0, 0);
    gl->addWidget(f.stn_box, 0, 1);
    gl->addWidget(f.bt_add, 0, 2);
    gl->addWidget(f.bt_del, 0, 3);
    gl->addWidget(new QLabel("IP Address"), 1, 0);
    gl->addWidget(f.edt_qip, 1, 1);
    gl->addWidget(new QLabel("Web Port"), 1, 2);
    gl->addWidget(f.edt_port, 1, 3);
    gl->addWidget(new QLabel("DP WebServer"), 2, 0);
    gl->addWidget(f.edt_crell, 2, 1, 1, 3);
    gl->addWidget(f.bt_get, 3, 1);
    gl->addWidget(f.bt_cs, 3, 2);
    gl->addWidget(f.bt_bon, 3, 3);
    return f;
}

// Scans the page lines and settles on one data port's link, guided by g.data_port, where 0 means
// that no port is given. A false return leaves a message in the status, except after Yes to the
// power question or when no link was picked from several.
bool find_dp_link(const TDpLinkSearch& s) {
    TViewerGlobals& g = s.g;
    const TStationFields& f = s.fields;
    if (g.retrieval_cancelled) {
        s.status("Retrieval Cancelled");
        return false;
    }
    const device::TDpLinks links = device::scan_dp_links(s.lines);
    if (s.dialog) {
        s.dialog->raise();
        s.dialog->activateWindow();
    }
    const int port = g.data_port;
    // Asked only for port 4 with its link missing, and only if the caller gave a power_on hook.
    // Yes ends this search, because the page must be fetched again; No goes on with the links that
    // were found.
    if (links.power_page && port == 4 && links.link[4].empty() && s.power_on) {
        if (platform::message_box("Crell may be off, do you want to try to turn it on",
                                  platform::MsgKind::confirmation,
                                  platform::MsgButtons::yes_no) == platform::MsgResult::yes) {
            s.power_on();
            return false;
        }
    }
    int use = 0;
    if (links.count() == 0) {
        s.status("Could not locate link to DP");
        return false;
    }
    if (links.count() == 1) {
        // Port 0 takes the only link whatever its number. Otherwise the numbers must agree: port 3
        // with a sole link for port 2 ends in "Could not locate link for Data 3".
        if (port != 0 && port != links.highest()) {
            s.status("Could not locate link for Data " + std::to_string(port));
            return false;
        }
        use = links.highest();
    } else if (port != 0) {
        // The range test comes first, so a port above 4 is never used as an index.
        if (port > 4 || links.link[size_t(port)].empty()) {
            s.status("Could not locate link for Data " + std::to_string(port));
            return false;
        }
        use = port;
    } else {
        // Several links and no given port: the user picks. Slot 0 stays false so that the indexes
        // equal the port numbers, and a choice of 0 means that nothing was picked.
        std::array<bool, 5> has{};
        for (int p = 1; p <= 4; ++p)
            has[size_t(p)] = !links.link[size_t(p)].empty();
        use = s.linksel.choose(has);
        if (s.after_choice) s.after_choice();
        if (use == 0) return false;
    }
    // Done before the URL is built, so the datalogger's address and port stay set even when
    // link_url() fails below.
    if (!g.dataset_mode && g.data_port != 0) {
        g.device_address = ss(f.edt_qip->text());
        g.device_web_port = ss(f.edt_port->text());
    }
    std::string url, error;
    if (!device::link_url(links.link[size_t(use)], url, error)) {
        s.status(error);
        return false;
    }
    f.edt_crell->setText(qs(url));
    return true;
}

Torvantadlg::Torvantadlg(TViewerGlobals& g, device::TTransferClient& client, Tlinkseldlg& linksel,
                         QWidget* parent)
    : QDialog(parent), g_(g), client_(client), linksel_(linksel) {
    setWindowTitle("Select Orvanta");
    setModal(true);
    auto* lay = new QVBoxLayout(this);
    const TStationFields f = build_station_fields("Get DP from V610");
    adopt_station_fields(*this, f);
    // named() labelled the combo box, but its inner line edit is a widget of its own and takes the
    // keyboard focus, so it needs the name as well.
    stn_box->lineEdit()->setAccessibleName("stn_box");
    bt_bon->setEnabled(false);
    QWidget* v610 = f.group;
    QGridLayout* gl = f.grid;
    scr_days = named(new QScrollBar(Qt::Horizontal), "scr_days");
    scr_days->setRange(1, 500);
    scr_days->setPageStep(10);
    lb_days = named(new QLabel("14"), "lb_days");
    gl->addWidget(new QLabel("Limit Number of Days Shown to Last"), 4, 0, 1, 2);
    gl->addWidget(scr_days, 4, 2);
    gl->addWidget(lb_days, 4, 3);
    lay->addWidget(v610);
    auto* status = new QGroupBox("Status");
    auto* sl = new QVBoxLayout(status);
    lb_status = named(new QLabel("Ready"), "lb_status");
    sl->addWidget(lb_status);
    lay->addWidget(status);
    auto* box = new QDialogButtonBox;
    bt_select = box->addButton("Select", QDialogButtonBox::AcceptRole);
    bt_select->setObjectName("bt_select");
    bt_cancel = box->addButton("Cancel", QDialogButtonBox::RejectRole);
    bt_cancel->setObjectName("bt_cancel");
    lay->addWidget(box);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Clearing and refilling the box emits this signal too; filling_ keeps stn_boxChange() from
    // emptying fields and switching buttons meanwhile.
    connect(stn_box, &QComboBox::currentTextChanged, this, [this] {
        if (!filling_) stn_boxChange();
    });
    connect(bt_add, &QPushButton::clicked, this, &Torvantadlg::bt_addClick);
    connect(bt_del, &QPushButton::clicked, this, &Torvantadlg::bt_delClick);
    connect(bt_get, &QPushButton::clicked, this, &Torvantadlg::bt_getClick);
    connect(bt_cs, &QPushButton::clicked, this, &Torvantadlg::bt_csClick);
    connect(bt_bon, &QPushButton::clicked, this, &Torvantadlg::bt_bonClick);
    connect(scr_days, &QScrollBar::valueChanged, this, &Torvantadlg::scr_daysChange);

    // The hooks read the edits when they are called, not now, so a transfer uses what the fields
    // hold by then, without surrounding spaces.
    client_.callers.station_datalogger = [this](std::string& host, std::string& port) {
        host = ss(edt_qip->text().trimmed());
        port = ss(edt_port->text().trimmed());
    };
    client_.callers.station_link_search = [this] { find_dp_link(); };
}

Torvantadlg::~Torvantadlg() {
    // Both hooks capture this, and the client is only referenced here, so it could call them after
    // the dialog is gone.
    client_.callers.station_datalogger = nullptr;
    client_.callers.station_link_search = nullptr;
}

std::string Torvantadlg::box_text() const {
    return ss(stn_box->currentText()).substr(0, 7);
}

void Torvantadlg::set_bon(const std::string& name) {
    bt_bon->setEnabled(bool(open_power_on_dialog) && port_digit_is_4(name));
}

// Rebuilds the box from the sorted list and selects `name`, ignoring case. Without a match, as
// with the "" passed after a delete, row 0 is selected; an empty list selects nothing.
void Torvantadlg::fill_station_list(const std::string& name) {
    filling_ = true;
    stn_box->clear();
    edt_qip->clear();
    edt_port->clear();
    edt_crell->clear();
    sort_device_stations(g_);
    int index = 0, chosen = -1;
    for (TRetrievalStation& s : g_.device_stations) {
        // Numbered after the sort, so box_index equals the row in the box.
        s.box_index = index++;
        stn_box->addItem(qs(s.name));
        if (chosen < 0 && upper(s.name) == upper(name)) chosen = s.box_index;
    }
    if (!g_.device_stations.empty()) stn_box->setCurrentIndex(chosen < 0 ? 0 : chosen);
    filling_ = false;
    // The box's signals were ignored during the refill, so the fields of the selected station are
    // loaded explicitly.
    load_station_fields();
    bt_add->show();
    bt_del->show();
    bt_add->setEnabled(false);
    bt_del->setEnabled(!g_.device_stations.empty());
}

void Torvantadlg::load_station_fields() {
    TRetrievalStation* s = find_device_station(g_, box_text());
    if (!s) return;
    edt_qip->setText(qs(s->ip));
    edt_port->setText(qs(s->port));
    edt_crell->setText(qs(s->crell));
    scr_days->setValue(std::clamp(s->limit, 1, 500));
    // setValue() signals only a change. The scroll bar starts at 1 and the label at "14", so a
    // first station with limit 1 would keep showing 14 without this line.
    lb_days->setText(QString::number(scr_days->value()));
    // The port follows the station shown, not just the one finally selected, because the link
    // search reads it.
    g_.data_port = data_port_from_name(s->name);
}

// Writes the controls into the entry the box names. If the text names no listed station, nothing
// is stored and no entry is made.
void Torvantadlg::save_station_fields() {
    TRetrievalStation* s = find_device_station(g_, box_text());
    if (!s) return;
    s->ip = ss(edt_qip->text());
    s->port = ss(edt_port->text());
    s->crell = ss(edt_crell->text());
    s->limit = scr_days->value();
}

void Torvantadlg::stn_boxChange() {
    const std::string t = box_text();
    const auto u = t.find('_');
    // "RUDK_4" passes: 6 characters with "_" at index 4, which is 6 - 2. "AB_1" fails, having only
    // 4 characters.
    if (t.size() > 4 && u != std::string::npos && u == t.size() - 2) {
        TRetrievalStation* exact = nullptr;
        for (TRetrievalStation& s : g_.device_stations)
            if (s.name == t) exact = &s;
        // The match is exact, case included. A listed name can be deleted or searched for, an
        // unlisted one only added, and its fields start out empty.
        bt_add->setEnabled(!exact);
        bt_del->setEnabled(exact);
        bt_get->setEnabled(exact);
        if (exact) {
            set_bon(t);
            load_station_fields();
        } else {
            bt_bon->setEnabled(false);
            edt_qip->clear();
            edt_port->clear();
            edt_crell->clear();
        }
        return;
    }
    for (QPushButton* b : {bt_add, bt_del, bt_get, bt_bon})
        b->setEnabled(false);
    edt_qip->clear();
    edt_port->clear();
    edt_crell->clear();
}

void Torvantadlg::bt_addClick() {
    const std::string name = box_text();
    if (name.empty()) return;
    TRetrievalStation s;
    s.name = name;
    s.ip = ss(edt_qip->text());
    s.port = ss(edt_port->text());
    s.crell = ss(edt_crell->text());
    s.limit = 14;
    // The list stores a copy; fill_station_list() then sorts it into place and reloads the fields
    // from it. That call does not touch bt_get, so it is enabled here.
    g_.device_stations.push_back(s);
    bt_get->setEnabled(true);
    set_bon(name);
    fill_station_list(name);
}

void Torvantadlg::bt_delClick() {
    remove_device_station(g_, box_text());
    fill_station_list("");
}

void Torvantadlg::scr_daysChange() {
    lb_days->setText(QString::number(scr_days->value()));
}

void Torvantadlg::bt_getClick() {
    // The client is lent the address of page_lines_, so old lines must go first; find_dp_link()
    // takes the pointer back. A cancel flag left from an earlier retrieval would end the search at
    // once, hence the reset.
    page_lines_.clear();
    client_.set_line_list(&page_lines_);
    g_.retrieval_cancelled = false;
    lb_status->setText("Retrieving V610 Web Page");
    client_.start_transfer(16, true, "Retrieving V610 Web Page");
}

void Torvantadlg::find_dp_link() {
    client_.set_line_list(nullptr);
    // The group and grid are null because the search works on the edits alone.
    const TStationFields f{nullptr, nullptr, stn_box, edt_qip, edt_port, edt_crell,
                           bt_add,  bt_del,  bt_get,  bt_cs,   bt_bon};
    // The leading :: is needed, since this member hides the shared function of the same name. The
    // search holds references to f and page_lines_, which need to last just for this call.
    const bool found = ::find_dp_link(
        TDpLinkSearch{g_, page_lines_, f, linksel_, this,
                      [this](const std::string& t) { lb_status->setText(qs(t)); },
                      open_power_on_dialog ? std::function<void()>([this] {
                          open_power_on_dialog(box_text(), ss(edt_qip->text()),
                                               ss(edt_port->text()), [this] { bt_getClick(); });
                      })
                                           : std::function<void()>(),
                      nullptr});
    page_lines_.clear();
    if (!found) return;
    save_station_fields();
    lb_status->setText("DP Web Address Found");
}

std::string take_configserver_station(tess::TViewerGlobals& g,
                                      const tess::TConfigServerStation& st) {
    // The clamp keeps dp - 1 within 0 to 3 for the indexing below.
    const int dp = std::clamp(st.chosen_data_port, 1, 4);
    const std::string id = upper(st.data_ports[dp - 1].station_id);
    if (id.empty()) {
        platform::message_box("No DP Station ID", platform::MsgKind::error);
        return {};
    }
    // The name goes into the library's settings and the window titles: an id
    // from the server that is no station name is refused, as the other
    // programs refuse it.
    const std::string cut = cshandover::cut_station_id(id);
    if (!cshandover::valid_cut_id(cut)) {
        platform::message_box(cshandover::kInvalidStationId, platform::MsgKind::error);
        return {};
    }
    // An id cut to "RUDK" with data port 4 gives "RUDK_4".
    const std::string name = cut + "_" + std::to_string(dp);
    TRetrievalStation* s = nullptr;
    for (TRetrievalStation& e : g.device_stations)
        if (e.name == name) s = &e;
    const bool fresh = !s;
    TRetrievalStation made;
    // A new entry is filled in `made` and appended at the end, since push_back copies it. For a
    // known name, s points into the list, so that entry changes in place and keeps its day limit.
    if (fresh) {
        made.limit = 14;
        s = &made;
    }
    const auto& iface = st.interfaces[std::min<int>(st.chosen_interface, 2)];
    const auto& web = st.data_ports[dp - 1].address;
    s->name = name;
    s->ip = iface.ip_address;
    s->port = std::to_string(iface.web_port);
    s->crell = "http://" + web.ip_address + ":" + std::to_string(web.web_port);
    s->serial = st.serial_number.substr(0, 17);
    if (fresh) g.device_stations.push_back(made);
    return name;
}

void Torvantadlg::on_configserver_station() {
    const std::string name = take_configserver_station(g_, cs_station_);
    if (name.empty()) return;
    edt_crell->setText(qs(find_device_station(g_, name)->crell));
    bt_get->setEnabled(true);
    // Setting the text would otherwise run stn_boxChange(); fill_station_list() below loads the
    // fields from the updated entry instead.
    filling_ = true;
    stn_box->setEditText(qs(name));
    filling_ = false;
    set_bon(name);
    fill_station_list(name);
}

void Torvantadlg::bt_csClick() {
    if (!g_.views.show_configserver_transfer) return;
    g_.views.show_configserver_transfer(
        g_.base_dir, 1, cs_station_, [this] { on_configserver_station(); }, false);
}

void Torvantadlg::bt_bonClick() {
    if (open_power_on_dialog)
        open_power_on_dialog(box_text(), ss(edt_qip->text()), ss(edt_port->text()), nullptr);
}

void Torvantadlg::FormClose() {
    if (show_menu_item) show_menu_item(true);
    save_station_fields();
    if (stop_power_on) stop_power_on();
}

void Torvantadlg::show_device_station_dialog() {
    fill_station_list(g_.orvanta_id);
    lb_status->setText("Ready");
    if (show_menu_item) show_menu_item(false);
    bt_cs->setEnabled(bool(g_.views.show_configserver_transfer));
    const int result = run_modal ? run_modal(*this) : exec();
    // Runs before the result is looked at, so edits to the station shown are kept after Cancel
    // too.
    FormClose();
    if (result == QDialog::Accepted) {
        if (clear_tokens) clear_tokens();
        g_.current_device_station = find_device_station(g_, box_text());
        if (g_.current_device_station) {
            g_.orvanta_id = g_.current_device_station->name;
            leave_dataset_mode(g_);
        } else {
            g_.orvanta_id.clear();
        }
        g_.data_port = data_port_from_name(g_.orvanta_id);
        // Every day map loses its fetched mark on Select, even if the same station was chosen
        // again.
        for (TDeviceDayMap& m : g_.device_day_maps)
            m.fetched = 0;
    } else {
        // A station deleted here may have been the current one.
        g_.current_device_station = find_device_station(g_, g_.orvanta_id);
        if (!g_.current_device_station) g_.orvanta_id.clear();
    }
    if (g_.views.hide_configserver_transfer) g_.views.hide_configserver_transfer();
    if (g_.update_title) g_.update_title();
}
