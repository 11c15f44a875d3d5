// The device configuration editors as the main window opens them: one
// long-lived dialog each over the program's device block and engine, and the
// entry points the menu items and the reply dispatcher call.
#pragma once

#include <memory>

#include "brannox/devicedlg/qt/alllink.h"
#include "brannox/devicedlg/qt/cfg.h"
#include "brannox/devicedlg/qt/comm.h"
#include "brannox/devicedlg/qt/ephy2.h"
#include "brannox/devicedlg/qt/gprog.h"
#include "brannox/devicedlg/qt/install.h"
#include "brannox/devicedlg/qt/sphy2.h"

class TEngine;

class TDeviceDialogs {
  public:
    TDeviceDialogs(TEngine& engine, QWidget* parent);
    ~TDeviceDialogs();

    // "Interfaces..." (older model), "Data Ports...", "Global Setup...".
    void edit_physical_interfaces();
    void edit_data_ports();
    void edit_global_programming();
    // "Installer Command".
    void send_installer_command();
    // "Communications..." (newer model), and its option string arriving.
    void edit_communications();
    void show_crell_options_comm();
    // A data-port record arrived: the Data Port Parameters dialog, when it
    // shows, reloads its tab.
    void load_data_port_tab();
    // The advanced serial editor of serial 1 (0) or 2 (1): from the
    // Interfaces dialog's buttons and when the record the buttons asked for
    // has come.
    void edit_advanced_serial(int i);
    // The ethernet's storage-device editor, opened as the serial one is.
    void edit_advanced_ethernet();
    // The storage device's option string arrived for the editor showing.
    void show_crell_options_serial();
    void show_crell_options_ethernet();

    Tphydlg* phydlg;
    Talllogdlg* alllogdlg;
    Tgprogdlg* gprogdlg;
    Tinstalldlg* installdlg;
    Tcommdialog* commdlg;
    Tsphy2dlg* sphy2dlg;
    Tephy2dlg* ephy2dlg;

  private:
    void advanced_clicked(int key);
    TEngine& engine_;
    TEngineSink sink_;
    TNotifier notify_;
    TDeviceContext ctx_;
    TGprogSwitches switches_;
};
