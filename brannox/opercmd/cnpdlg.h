// The operator's "Send CNP Message" window (not modal), and TCnpWindows:
// the CNP windows the main window owns (this one, the SMU parameter editor
// and its "Please Wait" window) with the editors' context they send through.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "brannox/devicedlg/devicedlg.h"
#include "brannox/opercmd/model/cnpform.h"
#include "brannox/opercmd/model/smuseq.h"

class QLineEdit;
class QPushButton;
class Tpsdlg;
class Tsmuwaitdlg;

class Tcnpdlg : public QDialog {
    Q_OBJECT
  public:
    Tcnpdlg(TDeviceContext& ctx, QWidget* parent = nullptr);

    // The menu item "Controller Network...".
    void open_cnp_message();
    // A reply for this window, `length` data bytes in the CNP buffer.
    void show_cnp_reply(int length);
    void SendBtnClick();

    QLineEdit *ed_dest, *ed_msg, *ed_resp;
    QPushButton *SendBtn, *CloseBtn;
    TCnpForm form;

  private:
    TDeviceContext& ctx_;
};

class TCnpWindows {
  public:
    TCnpWindows(TEngine& engine, QWidget* parent);
    ~TCnpWindows();

    void open_cnp_message();
    bool cnp_message_showing() const;
    void show_cnp_reply(int length);

    // The SMU sequence: its start (the CNP Devices window's "Click" on a
    // type-13 device), whether a reply belongs to it, and the reply; what
    // the reply asks for (the modal editor, the XML update) runs from
    // the event loop once the dispatcher has returned.
    void start_smu_sequence();
    bool smu_waiting() const;
    void handle_smu_reply(int length);
    bool smu_please_wait_showing() const;
    void hide_smu_please_wait();

    Tcnpdlg* cnpdlg;
    Tpsdlg* psdlg;
    Tsmuwaitdlg* smuwaitdlg;

  private:
    TEngineSink sink_;
    TNotifier notify_;
    TDeviceContext ctx_;
};
