/*
 * Asks for a serial number and an authorization code, then runs a two-step power-on exchange over
 * one socket. open_power_on_dialog() checks the input and sends a plain request; the challenge in
 * the reply is used to build the authorized request. The socket callbacks just collect bytes and
 * report to power_, while step_power_on() acts on the event each tick returns. request_, host_ and
 * port_ carry the exchange across connections, so they must be set before the socket is opened.
 * Once the device should be up, one of the follow callbacks continues the work that was waiting
 * for it.
 */
#include "tessival/app/crelondlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/msgbox.h"
#include "tessival/app/uiutil.h"
#include "tessival/app/wgetdevst.h"
#include "tessival/app/wgetsock.h"

using namespace tess;
using namespace tess::device;

namespace {

// Empty text does not count as hex. The characters are read as unsigned because isxdigit is
// undefined for negative values.
bool all_hex(const std::string& s) {
    for (unsigned char c : s)
        if (!std::isxdigit(c)) return false;
    return !s.empty();
}

} // namespace

Tcrelondlg::Tcrelondlg(TViewerGlobals& g, QWidget* parent) : QDialog(parent), g_(g) {
    setWindowTitle("Turn on Crell");
    setModal(true);
    auto* lay = new QGridLayout(this);
    lb_sn = named(new QLabel("V610 Serial Number"), "lb_sn");
    edt_sn = named(new QLineEdit, "edt_sn");
    edt_sn->setMaxLength(16);
    lb_auth = named(new QLabel("Data Port 4 Authorization"), "lb_auth");
    edt_auth = named(new QLineEdit, "edt_auth");
    edt_auth->setMaxLength(16);
    edt_auth->setEchoMode(QLineEdit::Password);
    ck_save = named(new QCheckBox("Save Authorization"), "ck_save");
    lay->addWidget(lb_sn, 0, 0);
    lay->addWidget(edt_sn, 0, 1);
    lay->addWidget(lb_auth, 1, 0);
    lay->addWidget(edt_auth, 1, 1);
    lay->addWidget(ck_save, 2, 1);
    auto* row = new QHBoxLayout;
    bt_send = named(new QPushButton("Send"), "bt_send");
    bt_cancel = named(new QPushButton("Cancel"), "bt_cancel");
    bt_send->setDefault(true);
    row->addWidget(bt_send);
    row->addWidget(bt_cancel);
    lay->addLayout(row, 3, 0, 1, 2);
    connect(bt_send, &QPushButton::clicked, this, &QDialog::accept);
    connect(bt_cancel, &QPushButton::clicked, this, &QDialog::reject);

    postsocket = new TWgetSocket(this);
    postsocket->setObjectName("postsocket");
    // Connecting is what triggers the send, so request_ and the state of power_ must both be ready
    // before open(). In any other state the connection is noted in the trail and nothing is sent.
    postsocket->on_connect = [this] {
        trail_.push_back("connected");
        if (power_.state() == PowerOnState::FirstSent ||
            power_.state() == PowerOnState::AuthorizedSent) {
            postsocket->send(request_);
            trail_.push_back("sent");
        }
    };
    postsocket->on_read = [this](const uint8_t* p, size_t n) {
        reply_.append(reinterpret_cast<const char*>(p), n);
    };
    // The answer is whole when the datalogger closes the connection (it
    // speaks HTTP/1.0): a challenge that came in two reads is still read.
    postsocket->on_close = [this] {
        power_.on_read(reply_);
        reply_.clear();
        trail_.push_back("reply");
    };
    postsocket->on_error = [this](int) {
        power_.on_error();
        trail_.push_back("error");
    };
}

Tcrelondlg::~Tcrelondlg() = default;

// from_download_ picks which dialog hears the text; a callback that was not set is skipped.
void Tcrelondlg::status(const std::string& text) {
    const auto& f = from_download_ ? follow.download_status : follow.station_status;
    if (f) f(text);
}

// The fields are cleared first, so an unknown station leaves nothing behind from the previous one.
// The save box is hidden when no station is named, as there is then no entry to save into.
void Tcrelondlg::fill_fields(const std::string& station) {
    edt_sn->clear();
    edt_auth->clear();
    ck_save->setChecked(false);
    ck_save->setVisible(!station.empty());
    const TRetrievalStation* s = wgetst::find_device_station(g_, station);
    if (!s) return;
    edt_sn->setText(qs(s->serial.substr(0, 16)));
    if (s->serial.empty() || s->auth.empty()) return;
    std::string shown;
    // A saved code opens with the same serial and per-user secret that scrambled it. If that fails
    // and the text is all hex, it is taken for a saved code that cannot be opened here, and the
    // field stays empty with the save box unchecked.
    if (const auto code = unscramble_power_code(s->auth, s->serial, secret()))
        shown = format_auth_code(*code);
    else if (!all_hex(s->auth))
        shown = s->auth; // not a saved code of ours: shown as it stands
    if (shown.empty()) return;
    edt_auth->setText(qs(shown.substr(0, 16)));
    ck_save->setChecked(true);
}

// The serial is stored before scrambling because it is part of the key, and fill_fields() will
// unscramble with the stored one. The old code is cleared early, so neither an unchecked box nor a
// missing key leaves a stale code behind.
bool Tcrelondlg::save_fields(const TAuthCode& code) {
    TRetrievalStation* s = wgetst::find_device_station(g_, station_);
    if (!s) return true;
    s->serial = ss(edt_sn->text()).substr(0, 17);
    s->auth.clear();
    if (!ck_save->isChecked()) return true;
    const auto stored = scramble_power_code(code, s->serial, secret());
    if (!stored) {
        // No key, no saved code: the code is never kept in a readable form.
        platform::message_box("Authorization not saved: no per-user key",
                              platform::MsgKind::warning);
        return false;
    }
    s->auth = *stored;
    return true;
}

void Tcrelondlg::open_power_on_dialog(const std::string& station, const std::string& address,
                                      const std::string& web_port, bool manual, bool from_download,
                                      bool retry_download) {
    station_ = station;
    host_ = address;
    manual_ = manual;
    from_download_ = from_download;
    retry_download_ = retry_download;
    fill_fields(station);
    if (exec() != QDialog::Accepted) return;

    // Code and port are both checked before save_fields(), so bad input changes nothing in the
    // station's entry.
    const auto code = parse_auth_code(ss(edt_auth->text()));
    if (!code) {
        platform::message_box("Bad Authorization Code, Cancelled", platform::MsgKind::error);
        return;
    }
    const auto port = wgetst::web_port_number(web_port);
    if (!port) {
        platform::message_box("Bad V610 Web Server Port, Cancelled", platform::MsgKind::error);
        return;
    }
    port_ = *port;
    // The result is not needed here: a code that could not be saved is still used for this
    // exchange.
    save_fields(*code);

    postsocket->close();
    // The state must move on before open(), since the connect callback sends nothing unless a
    // request is due.
    power_.start();
    reply_.clear();
    status("Sending Crell Power On Request");
    request_ = power_on_request();
    postsocket->open(host_, port_);
}

void Tcrelondlg::send_current() {
    reply_.clear();
    postsocket->open(host_, port_);
}

void Tcrelondlg::stop_power_on() {
    power_.stop();
    postsocket->close();
}

void Tcrelondlg::step_power_on() {
    switch (power_.tick()) {
    case PowerOnEvent::None:
        break;
    case PowerOnEvent::SendAuthorized: {
        // The first connection is finished with, and the same socket is opened again for the
        // authorized request. The challenge is read from the reply power_ kept, because reply_ was
        // emptied when the peer closed.
        postsocket->close();
        const auto ch = parse_digest_challenge(power_.last_reply());
        const auto cnonce = make_cnonce();
        if (!ch || !cnonce) {
            power_.stop();
            platform::message_box("V610 Did not acknowledge Crell Power On request");
            break;
        }
        // The serial and code are read from the edit boxes again, though the dialog has already
        // closed, so those boxes must keep their text until this point.
        request_ = authorized_request(ss(edt_sn->text()), ss(edt_auth->text()), *ch, *cnonce);
        send_current();
        break;
    }
    case PowerOnEvent::WaitingStarted:
        postsocket->close();
        waiting_text_ = "Waiting for Crell Power-Up";
        status(waiting_text_);
        break;
    case PowerOnEvent::Dot:
        // The text grows by one dot per event, so after three it reads "Waiting for Crell
        // Power-Up...".
        waiting_text_ += ".";
        status(waiting_text_);
        break;
    case PowerOnEvent::NotAcknowledged:
        postsocket->close();
        platform::message_box("V610 Did not acknowledge Crell Power On request");
        break;
    case PowerOnEvent::Timeout:
        postsocket->close();
        platform::message_box("Timeout Waiting for V610 Response");
        break;
    case PowerOnEvent::PoweredUp: {
        std::function<void()> next;
        // The order of the tests matters: a manual power-on repeats nothing, and a retry wins over
        // from_download_, so with both set the download itself runs again and not the "Get DP"
        // step.
        if (manual_)
            status("Crell Should Be On");
        else if (retry_download_)
            next = follow.download_again;
        else if (from_download_)
            next = follow.download_get_dp;
        else
            next = follow.station_get_dp;
        if (next) next();
        break;
    }
    }
}
