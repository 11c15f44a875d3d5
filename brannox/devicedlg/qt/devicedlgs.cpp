/*
 * Creates the device editors once and passes the calls of menus and replies on to them. They work
 * from one context, built from the engine's data, a sink on that engine and a notifier; the
 * schedule window gets it at construction, others with the call that opens them. Where an advanced
 * editor needs its record from the device first, the request is queued and the opening is left to
 * a later call.
 */
#include "brannox/devicedlg/qt/devicedlgs.h"

#include "brannox/core/engine.h"
#include "common/v610cmds.h"
#include "common/version.h"

// Members are initialised in the order the class declares them, so sink_ and notify_ must stay
// above ctx_, which is built from them. Some dialogs hold lambdas that use this object, so it must
// live as long as they can be used.
TDeviceDialogs::TDeviceDialogs(TEngine& engine, QWidget* parent)
    : engine_(engine), sink_(engine), ctx_{engine.s, engine.d, sink_, notify_} {
    phydlg = new Tphydlg(parent);
    alllogdlg = new Talllogdlg(parent);
    gprogdlg = new Tgprogdlg(switches_, parent);
    installdlg = new Tinstalldlg(parent);
    commdlg = new Tcommdialog(parent);
    sphy2dlg = new Tsphy2dlg(parent);
    sensdlg = new Tsensdlg(parent);
    amassdlg = new Tamassdlg(parent);
    slavedlg = new Tslavedlg(parent);
    gpscfgdlg = new Tgpscfgdlg(parent);
    auxaddlg = new Tauxaddlg(parent);
    auxaddlg->xml_header.software_version = load_version_info("1.579");
    authdlg = new Tauthdlg(parent);
    mandlg = new Tmandlg(parent);
    // The lambda looks up time_zone_offset at each call, so a function assigned after construction
    // is still used.
    recwindlg = new Trecwindlg(
        ctx_, [this] { return time_zone_offset(); }, parent);
    ephy2dlg = new Tephy2dlg(parent);
    phydlg->on_advanced = [this](int key) { advanced_clicked(key); };
    // A Crell66 on serial forces that line's speed in the Interfaces dialog.
    sphy2dlg->form.phy = &phydlg->form;
    sphy2dlg->form.phy_tab_changed = [this](int i) { phydlg->load_interface_tab(i); };
}

TDeviceDialogs::~TDeviceDialogs() = default;

void TDeviceDialogs::edit_physical_interfaces() {
    phydlg->edit_physical_interfaces(ctx_);
}

void TDeviceDialogs::edit_data_ports() {
    alllogdlg->edit_data_ports(ctx_);
}

void TDeviceDialogs::edit_global_programming() {
    gprogdlg->edit_global_programming(ctx_);
}

void TDeviceDialogs::send_installer_command() {
    installdlg->send_installer_command(ctx_);
}

void TDeviceDialogs::edit_communications() {
    commdlg->edit_communications(ctx_);
}

void TDeviceDialogs::show_crell_options_comm() {
    commdlg->show_crell_options_comm();
}

void TDeviceDialogs::load_data_port_tab() {
    alllogdlg->load_data_port_tab();
}

void TDeviceDialogs::edit_advanced_serial(int i) {
    sphy2dlg->edit_advanced_serial(ctx_, i);
}

void TDeviceDialogs::edit_sensor_control() {
    sensdlg->edit_sensor_control(ctx_);
}

void TDeviceDialogs::edit_auto_recenter() {
    amassdlg->edit_auto_recenter(ctx_);
}

void TDeviceDialogs::edit_operating_limits() {
    slavedlg->edit_operating_limits(ctx_);
}

void TDeviceDialogs::edit_gps_parameters() {
    gpscfgdlg->edit_gps_parameters(ctx_);
}

void TDeviceDialogs::edit_advanced_ethernet() {
    ephy2dlg->edit_advanced_ethernet(ctx_);
}

void TDeviceDialogs::show_crell_options_serial() {
    sphy2dlg->show_crell_options_serial();
}

void TDeviceDialogs::show_crell_options_ethernet() {
    ephy2dlg->show_crell_options_ethernet();
}

// Keys 0 and 1 are the serial lines and higher keys the ethernet: with open_now set, key 1 runs
// edit_advanced_serial(1) and key 2 the ethernet editor. Otherwise nothing opens here and only
// requests are queued.
void TDeviceDialogs::advanced_clicked(int key) {
    const TAdvancedRoute r = advanced_button_route(engine_.s, engine_.d, key);
    if (r.open_now) {
        if (key <= 1)
            edit_advanced_serial(key);
        else
            edit_advanced_ethernet();
        return;
    }
    // When this record is wanted too, its request goes into the queue ahead of the interface's
    // own.
    if (r.read_env_proc)
        engine_.queue_command(code_byte(TCommandCode::request_env_proc_config),
                              uint16_t(rec::kEnvProcConfig));
    engine_.queue_keyed_command(code_byte(TCommandCode::request_advanced_interface), uint16_t(key),
                                uint16_t(rec::kAdvancedInterface));
}

void TDeviceDialogs::request_aux_ad_config() {
    auxaddlg->request_aux_ad_config(ctx_);
}

bool TDeviceDialogs::aux_ad_pending() const {
    return auxaddlg->form.pending;
}

bool TDeviceDialogs::take_aux_ad_reply(int length) {
    return auxaddlg->take_aux_ad_reply(ctx_, length);
}

void TDeviceDialogs::run_aux_ad_editor() {
    auxaddlg->run_aux_ad_editor(ctx_);
}

// A false result opens nothing; the editor then waits for a later call of
// edit_authorization_codes.
void TDeviceDialogs::authorization_codes_item() {
    if (request_authorization_codes(engine_)) edit_authorization_codes();
}

void TDeviceDialogs::edit_authorization_codes() {
    authdlg->edit_authorization_codes(ctx_);
}

void TDeviceDialogs::save_authorization_codes() {
    authdlg->save_authorization_codes(ctx_);
}

// Both callbacks start out empty, so they have to be assigned before this call if the dialog is to
// run them.
void TDeviceDialogs::edit_manufacturer_area() {
    mandlg->edit_manufacturer_area(ctx_, station_changed, make_station);
}

void TDeviceDialogs::clear_manufacturer_password() {
    mandlg->clear_manufacturer_password();
}

void TDeviceDialogs::scheduling_item() {
    request_schedules(engine_);
}

void TDeviceDialogs::show_schedules() {
    recwindlg->show_schedules();
}

// The leading :: picks the free function, which the member of the same name would otherwise hide.
// firmware_waiting is asked now and its answer passed, while reboot_offer is handed on as a
// function.
void TDeviceDialogs::offer_schedule_erase() {
    ::offer_schedule_erase(ctx_, firmware_waiting(), reboot_offer);
}

bool TDeviceDialogs::schedules_showing() const {
    return recwindlg->isVisible();
}
