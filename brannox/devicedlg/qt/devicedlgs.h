// The device configuration editors as the main window opens them: one
// long-lived dialog each over the program's device block and engine, and the
// entry points the menu items and the reply dispatcher call.
#pragma once

#include <memory>

#include <functional>

#include "brannox/devicedlg/qt/alllink.h"
#include "brannox/devicedlg/qt/auth.h"
#include "brannox/devicedlg/qt/automass.h"
#include "brannox/devicedlg/qt/auxad.h"
#include "brannox/devicedlg/qt/cfg.h"
#include "brannox/devicedlg/qt/comm.h"
#include "brannox/devicedlg/qt/ephy2.h"
#include "brannox/devicedlg/qt/gprog.h"
#include "brannox/devicedlg/qt/gpscfg.h"
#include "brannox/devicedlg/qt/install.h"
#include "brannox/devicedlg/qt/manuf.h"
#include "brannox/devicedlg/qt/recwin.h"
#include "brannox/devicedlg/qt/sens.h"
#include "brannox/devicedlg/qt/slave.h"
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
    // "Sensor Control...", "Operational Limits..."; the recentering and GPS
    // editors open from the start-up timer once their record was read.
    void edit_sensor_control();
    void edit_auto_recenter();
    void edit_operating_limits();
    void edit_gps_parameters();
    // The aux A/D board: the read (the CNP Devices window's "Click" on a
    // type-32 device), whether its reply is awaited, and the reply: taken
    // at once, the modal editor then run by run_aux_ad_editor().
    void request_aux_ad_config();
    bool aux_ad_pending() const;
    bool take_aux_ad_reply(int length);
    void run_aux_ad_editor();

    // "Authorization Codes...": at once on the newer model, else after the
    // advanced records (deferred-open code 3 calls edit_authorization_codes).
    void authorization_codes_item();
    void edit_authorization_codes();
    void save_authorization_codes();
    // "Manufacturer Data..." and the password's clearing.
    void edit_manufacturer_area();
    void clear_manufacturer_password();
    // "Scheduling...", and reply 194 for the window or the firmware check.
    void scheduling_item();
    void show_schedules();
    void offer_schedule_erase();
    bool schedules_showing() const;

    // What the station's editors need of the main window: the token set's
    // time-zone offset, a new station id shown, the station-creation dialog,
    // whether the firmware tool waits and its reboot offer.
    std::function<int32_t()> time_zone_offset = [] { return 0; };
    std::function<void()> station_changed, make_station, reboot_offer;
    std::function<bool()> firmware_waiting = [] { return false; };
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
    Tsensdlg* sensdlg;
    Tamassdlg* amassdlg;
    Tslavedlg* slavedlg;
    Tgpscfgdlg* gpscfgdlg;
    Tauxaddlg* auxaddlg;
    Tauthdlg* authdlg;
    Tmandlg* mandlg;
    Trecwindlg* recwindlg;
    Tephy2dlg* ephy2dlg;

  private:
    void advanced_clicked(int key);
    TEngine& engine_;
    TEngineSink sink_;
    TNotifier notify_;
    TDeviceContext ctx_;
    TGprogSwitches switches_;
};
