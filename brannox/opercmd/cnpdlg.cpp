/*
 * Runs the operator's CNP message window and ties it to the SMU parameter windows through one
 * shared device context. A message goes from the edits through the form to the device, and its
 * reply comes back through show_cnp_reply. smu_waiting tells a caller whether a reply belongs to
 * the SMU sequence instead, in which case it goes to handle_smu_reply.
 */
#include "brannox/opercmd/cnpdlg.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "brannox/core/engine.h"
#include "brannox/opercmd/psdlg.h"
#include "common/version.h"
#include "platform/qt/uiutil.h"

using platform::named;
using platform::qs;
using platform::ss;

Tcnpdlg::Tcnpdlg(TDeviceContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
    setObjectName("cnpdlg");
    auto* lay = new QVBoxLayout(this);
    auto* fields = new QFormLayout;
    ed_dest = named(new QLineEdit, "ed_dest");
    ed_msg = named(new QLineEdit, "ed_msg");
    ed_resp = named(new QLineEdit, "ed_resp");
    ed_resp->setReadOnly(true);
    fields->addRow("Destination", ed_dest);
    fields->addRow("Message", ed_msg);
    fields->addRow("Response", ed_resp);
    lay->addLayout(fields);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    SendBtn = named(new QPushButton("Send"), "SendBtn");
    CloseBtn = named(new QPushButton("Close"), "CloseBtn");
    SendBtn->setDefault(true);
    buttons->addWidget(SendBtn);
    buttons->addWidget(CloseBtn);
    lay->addLayout(buttons);
    connect(SendBtn, &QPushButton::clicked, this, &Tcnpdlg::SendBtnClick);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::hide);
}

void Tcnpdlg::open_cnp_message() {
    // The form is reset first, since the edits are filled from it.
    form.open();
    ed_dest->setText(qs(form.destination));
    ed_msg->setText(qs(form.message));
    ed_resp->clear();
    setWindowTitle(qs(cnp_caption(ctx_.s.station_id)));
    show();
    raise();
}

void Tcnpdlg::show_cnp_reply(int length) {
    // Negative lengths become 0 before the cast; size_t(-1) would otherwise be huge and select the
    // whole buffer. Longer lengths are cut to the buffer, so the span never runs past it.
    const size_t n = std::min(size_t(std::max(length, 0)), ctx_.d.cnp_reply.size());
    form.show_reply(std::span<const uint8_t>(ctx_.d.cnp_reply.data(), n));
    ed_resp->setText(qs(form.response));
}

void Tcnpdlg::SendBtnClick() {
    form.destination = ss(ed_dest->text());
    form.message = ss(ed_msg->text());
    form.send(ctx_);
    // Redrawn from the form, so the edit does not keep a response the form no longer holds.
    ed_resp->setText(qs(form.response));
}

TCnpWindows::TCnpWindows(TEngine& engine, QWidget* parent)
    : sink_(engine), ctx_{engine.s, engine.d, sink_, notify_} {
    // The window keeps a reference to ctx_, so this object must outlive its use. The destructor
    // deletes none of the three windows; that is left to their Qt parent.
    cnpdlg = new Tcnpdlg(ctx_, parent);
    smuwaitdlg = new Tsmuwaitdlg(parent);
    // Takes the waiting window by reference, so that one has to be created first.
    psdlg = new Tpsdlg(*smuwaitdlg, parent);
    psdlg->xml_header.software_version = load_version_info("1.579");
}

TCnpWindows::~TCnpWindows() = default;

void TCnpWindows::open_cnp_message() {
    cnpdlg->open_cnp_message();
}

bool TCnpWindows::cnp_message_showing() const {
    return cnpdlg->isVisible();
}

void TCnpWindows::show_cnp_reply(int length) {
    cnpdlg->show_cnp_reply(length);
}

void TCnpWindows::start_smu_sequence() {
    psdlg->start_smu_sequence(ctx_);
}

bool TCnpWindows::smu_waiting() const {
    return psdlg->seq.cnp_to_smu;
}

void TCnpWindows::handle_smu_reply(int length) {
    // With psdlg as the timer's context object, the call is dropped if that window is destroyed
    // before the event loop gets to it.
    if (psdlg->handle_smu_reply(ctx_, length))
        QTimer::singleShot(0, psdlg, [this] { psdlg->run_pending(ctx_); });
}

bool TCnpWindows::smu_please_wait_showing() const {
    return smuwaitdlg->isVisible();
}

// The operator abandoned the request the sequence waits on: the sequence
// ends too, or it would take the next reply meant for the message window.
void TCnpWindows::hide_smu_please_wait() {
    // A sequence in kEditing is left as it is; in any other state it is cancelled before the
    // window goes.
    if (psdlg->seq.state != smu::kEditing) psdlg->seq.cancel();
    smuwaitdlg->hide();
}
