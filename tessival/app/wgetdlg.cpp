#include "app/wgetdlg.h"

#include <unistd.h>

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
#include <filesystem>

#include "app/cookiedlg.h"
#include "app/crelondlg.h"
#include "app/uiutil.h"
#include "app/wgetdevst.h"
#include "data/IndexFile.h"
#include "data/settings.h"
#include "device/wget.h"
#include "platform/dirs.h"
#include "platform/msgbox.h"

using namespace tess;
using namespace tess::device;

namespace {

std::string upper(std::string s) {
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

QLineEdit* edit(const char* name, const char* hint, int max = 0) {
    auto* e = named(new QLineEdit, name);
    if (hint) e->setToolTip(hint);
    if (max) e->setMaxLength(max);
    return e;
}

// A station id as the list names it: more than 4 characters with its "_"
// second-to-last.
bool station_name_form(const std::string& s) {
    return s.size() > 4 && s.find('_') == s.size() - 2;
}

} // namespace

Twgetdlg::Twgetdlg(TViewerGlobals& g, TDownloadTransfer& transfer, Tcrelondlg& crelon,
                   Tcookiedlg& cookie, QWidget* parent)
    : QDialog(parent), g_(g), transfer_(transfer), crelon_(crelon), cookie_(cookie) {
    setWindowTitle("Get MiniSeed File");
    setModal(false);
    auto* lay = new QVBoxLayout(this);

    auto* v610 = new QGroupBox("V610");
    auto* vl = new QGridLayout(v610);
    stn_box = named(new QComboBox, "stn_box");
    stn_box->setEditable(true);
    stn_box->setMaxVisibleItems(20);
    stn_box->lineEdit()->setMaxLength(7);
    stn_box->setEditText("RUDK_4");
    edt_qip = edit("edt_qip", "Enter the IP Address of the V610");
    edt_port = edit("edt_port", "Enter the Web Server Port of the V610 (normally 5380)", 5);
    edt_crell = edit("edt_crell", nullptr);
    bt_add = named(new QPushButton("Add"), "bt_add");
    bt_del = named(new QPushButton("Delete"), "bt_del");
    bt_get = named(new QPushButton("Get DP from 610"), "bt_get");
    bt_get->setToolTip(
        "Requests the web page from the V610 to extract the Crell's web server address and port");
    bt_cs = named(new QPushButton("ConfigServer"), "bt_cs");
    bt_bon = named(new QPushButton("Turn on Crell"), "bt_bon");
    vl->addWidget(new QLabel("Station"), 0, 0);
    vl->addWidget(stn_box, 0, 1);
    vl->addWidget(bt_add, 0, 2);
    vl->addWidget(bt_del, 0, 3);
    vl->addWidget(new QLabel("IP Address"), 1, 0);
    vl->addWidget(edt_qip, 1, 1);
    vl->addWidget(new QLabel("Web Port"), 1, 2);
    vl->addWidget(edt_port, 1, 3);
    vl->addWidget(new QLabel("DP WebServer"), 2, 0);
    vl->addWidget(edt_crell, 2, 1, 1, 3);
    auto* vrow = new QHBoxLayout;
    for (QPushButton* b : {bt_get, bt_cs, bt_bon})
        vrow->addWidget(b);
    vl->addLayout(vrow, 3, 0, 1, 4);
    lay->addWidget(v610);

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
    connect(stn_box, &QComboBox::activated, this, [this] { stn_boxChange(); });
    connect(edt_stn, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (t != t.toUpper()) edt_stn->setText(t.toUpper());
    });
    connect(edt_crell, &QLineEdit::textChanged, this, [this] { enable_download(); });
    connect(bt_add, &QPushButton::clicked, this, &Twgetdlg::bt_addClick);
    connect(bt_del, &QPushButton::clicked, this, &Twgetdlg::bt_delClick);
    connect(bt_get, &QPushButton::clicked, this, &Twgetdlg::bt_getClick);
    connect(bt_cs, &QPushButton::clicked, this, [this] {
        if (configserver) configserver(*this);
    });
    connect(bt_bon, &QPushButton::clicked, this, &Twgetdlg::bt_bonClick);
    connect(bt_down, &QPushButton::clicked, this, &Twgetdlg::bt_downClick);
    connect(Button1, &QPushButton::clicked, this, &Twgetdlg::Button1Click);
    connect(bt_close, &QPushButton::clicked, this, &QDialog::close);
    transfer_.client = this;
}

Twgetdlg::~Twgetdlg() {
    close_file();
    if (transfer_.client == this) transfer_.client = nullptr;
}

void Twgetdlg::status(const std::string& text) {
    status_trail_.push_back(text);
    lb_status->setText(qs(text));
}

void Twgetdlg::enable_download() {
    bt_down->setEnabled(upper(ss(edt_crell->text())).find("HTTP") != std::string::npos);
}

// ---- Station list -------------------------------------------------------------------------

void Twgetdlg::station_buttons(bool known, bool valid) {
    const std::string name = ss(stn_box->currentText());
    bt_add->setEnabled(valid && !known);
    bt_del->setEnabled(valid && known);
    bt_get->setEnabled(valid && known && bool(link_search));
    bt_bon->setEnabled(valid && known && name.size() > name.find('_') + 1 &&
                       name[name.find('_') + 1] == '4');
    bt_cs->setEnabled(bool(configserver));
}

void Twgetdlg::fill_station_list(const std::string& name) {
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
    if (chosen < 0 && index > 0) chosen = 0;
    if (chosen >= 0) stn_box->setCurrentIndex(chosen);
    filling_ = false;
    if (chosen >= 0) load_station_fields();
    bt_add->setVisible(true);
    bt_del->setVisible(true);
    bt_add->setEnabled(false);
    bt_del->setEnabled(!g_.device_stations.empty());
    station_buttons(chosen >= 0, chosen >= 0);
}

void Twgetdlg::load_station_fields() {
    const TRetrievalStation* s = wgetst::find_device_station(g_, ss(stn_box->currentText()));
    if (!s) return;
    edt_qip->setText(qs(s->ip));
    edt_port->setText(qs(s->port.substr(0, 5)));
    edt_crell->setText(qs(s->crell));
    g_.data_port = data_port_from_name(s->name);
}

void Twgetdlg::save_station_fields() {
    TRetrievalStation* s = wgetst::find_device_station(g_, ss(stn_box->currentText()));
    if (!s) return;
    s->ip = ss(edt_qip->text());
    s->port = ss(edt_port->text());
    s->crell = ss(edt_crell->text());
}

void Twgetdlg::stn_boxChange() {
    const std::string name = ss(stn_box->currentText());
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
    if (!link_search) return;
    const std::string dp = g_.data_port ? " for Data Port " + std::to_string(g_.data_port) : "";
    status("Looking for DP Address" + dp);
    const auto port = wgetst::web_port_number(ss(edt_port->text()));
    if (!port) {
        status("Bad V610 Web Server Port");
        return;
    }
    transfer_.retrieval_cancelled = false;
    transfer_.start(TransferKind::IndexPage, ss(edt_qip->text()), *port, index_page_request(),
                    "Retrieving V610 Web Page", true);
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
    FormClose();
    QDialog::closeEvent(e);
}

void Twgetdlg::FormClose() {
    if (menu_item_visible) menu_item_visible(true);
    save_station_fields();
    const TRetrievalStation* s = wgetst::find_device_station(g_, ss(stn_box->currentText()));
    g_.download_id = s ? s->name : std::string();
    crelon_.stop_power_on();
}

// ---- The download ------------------------------------------------------------------------

bool Twgetdlg::start_on_device(TransferKind kind, const std::string& request,
                               const std::string& caption, bool resumed) {
    const auto peer = parse_device_url(ss(edt_crell->text()));
    if (!peer) {
        status("Bad DP WebServer address");
        return false;
    }
    transfer_.start(kind, peer->host, peer->port, request, caption, true, resumed,
                    resumed ? transfer_.record_length() : 512);
    return true;
}

void Twgetdlg::bt_downClick() {
    const std::string request =
        retrieve_request({ss(edt_seed->text()), ss(edt_limit->text()), ss(edt_start->text()),
                          ss(edt_end->text()), ss(edt_stn->text())});
    status("Requesting Download from DP");
    transfer_.retrieval_cancelled = false;
    resumable_ = false;
    etag_.clear();
    start_on_device(TransferKind::Retrieve, request, "Requesting Download from DP", false);
}

void Twgetdlg::handle_retrieve_reply() {
    const TRetrieveReply r = evaluate_retrieve_reply(transfer_.take_lines());
    if (!r.path) {
        status(retrieve_status(r));
        return;
    }
    path_ = *r.path;
    std::error_code ec;
    std::filesystem::create_directories(g_.fourk_dir, ec);
    local_ = platform::join_path(g_.fourk_dir, r.local_name);
    close_file();
    file_ = std::fopen(local_.c_str(), "wb");
    if (!file_) {
        status("Could not create " + local_);
        return;
    }
    written_ = 0;
    write_failed_ = false;
    resume_ = false;
    status("Reading File from DP");
    transfer_.retrieval_cancelled = false;
    g_.record_length = 512;
    if (!start_on_device(TransferKind::FileDownload, file_request(path_), "Reading File from DP",
                         false))
        close_file();
}

bool Twgetdlg::file_header(const THeaderInfo& h) {
    if (!resume_) {
        resumable_ = h.accept_ranges;
        etag_ = h.etag;
        return true;
    }
    switch (judge_resumed_reply(h, written_)) {
    case ResumeAnswer::Append:
        return true;
    case ResumeAnswer::Restart:
        // The device sent the whole file again: it replaces what was kept.
        if (file_ && std::fflush(file_) == 0 && ::ftruncate(fileno(file_), 0) == 0 &&
            std::fseek(file_, 0, SEEK_SET) == 0) {
            written_ = 0;
            transfer_.set_received(0);
            transfer_.restart_count();
            return true;
        }
        break;
    case ResumeAnswer::Refuse:
        break;
    }
    close_file();
    status("DP did not resume the file");
    return false;
}

void Twgetdlg::write_download_record(const uint8_t* rec, size_t len) {
    if (!file_ || write_failed_) return;
    if (std::fwrite(rec, 1, len, file_) != len) {
        write_failed_ = true;
        return;
    }
    written_ += int64_t(len);
}

void Twgetdlg::download_ended() {
    const int64_t received = transfer_.received(), expected = transfer_.expected();
    if (received < expected) {
        if (resumable_ && !etag_.empty()) {
            transfer_.show_resume(true);
            g_.deferred_code = TDeferredCode::None;
            download_stalled();
            return;
        }
        platform::message_box("Only received " + std::to_string(received) + " bytes out of " +
                              std::to_string(expected) + " bytes expected");
    }
    transfer_.hide();
    g_.deferred_code = TDeferredCode::None;
    finish_download();
}

void Twgetdlg::close_file() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

void Twgetdlg::finish_download() {
    close_file();
    if (write_failed_) {
        status("Could not write " + local_);
        return;
    }
    if (ck_idx->isChecked()) {
        status("Indexing File");
        QApplication::processEvents();
        index_single_file(g_, local_);
    }
    status("Done");
}

void Twgetdlg::download_refused(const std::string& why) {
    close_file();
    if (written_ == 0 && !local_.empty()) std::remove(local_.c_str());
    status(why);
}

void Twgetdlg::download_stalled() {
    close_file();
    status("Stalled");
}

void Twgetdlg::cancel_download(TransferKind kind) {
    status("Retrieval Cancelled");
    if (kind == TransferKind::FileDownload) {
        close_file();
        if (!local_.empty()) std::remove(local_.c_str());
    }
}

void Twgetdlg::download_no_response(TransferKind) {
    status("No Response from DP");
    // The records written so far stay in the file.
    close_file();
    if (platform::message_box("DP may be off, do you want to try to turn it on",
                              platform::MsgKind::confirmation,
                              platform::MsgButtons::yes_no) == platform::MsgResult::yes)
        crelon_.open_power_on_dialog(ss(stn_box->currentText()), ss(edt_qip->text()),
                                     ss(edt_port->text()), false, true, true);
}

void Twgetdlg::resume_download() {
    status("Resuming File Download from DP");
    transfer_.retrieval_cancelled = false;
    const int64_t offset = resume_offset(written_, transfer_.record_length());
    transfer_.set_received(offset);
    close_file();
    if (offset > 0) {
        file_ = std::fopen(local_.c_str(), "r+b");
        if (file_ && std::fseek(file_, long(offset), SEEK_SET) != 0) close_file();
    } else {
        file_ = std::fopen(local_.c_str(), "wb");
    }
    if (!file_) {
        status("Could not open " + local_);
        return;
    }
    written_ = offset;
    resume_ = true;
    if (!start_on_device(TransferKind::FileDownload, resume_request(path_, etag_, offset),
                         "Resuming File Download from DP", true))
        close_file();
}

void Twgetdlg::page_received(std::vector<std::string> lines) {
    if (transfer_.retrieval_cancelled) {
        status("Retrieval Cancelled");
        return;
    }
    if (link_search) link_search(*this, std::move(lines));
}
