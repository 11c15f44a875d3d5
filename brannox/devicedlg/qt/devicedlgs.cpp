#include "brannox/devicedlg/qt/devicedlgs.h"

#include "brannox/core/engine.h"
#include "common/v610cmds.h"

TDeviceDialogs::TDeviceDialogs(TEngine& engine, QWidget* parent)
    : engine_(engine), sink_(engine), ctx_{engine.s, engine.d, sink_, notify_} {
    phydlg = new Tphydlg(parent);
    alllogdlg = new Talllogdlg(parent);
    gprogdlg = new Tgprogdlg(switches_, parent);
    installdlg = new Tinstalldlg(parent);
    commdlg = new Tcommdialog(parent);
    sphy2dlg = new Tsphy2dlg(parent);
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

void TDeviceDialogs::edit_advanced_ethernet() {
    ephy2dlg->edit_advanced_ethernet(ctx_);
}

void TDeviceDialogs::show_crell_options_serial() {
    sphy2dlg->show_crell_options_serial();
}

void TDeviceDialogs::show_crell_options_ethernet() {
    ephy2dlg->show_crell_options_ethernet();
}

void TDeviceDialogs::advanced_clicked(int key) {
    const TAdvancedRoute r = advanced_button_route(engine_.s, engine_.d, key);
    if (r.open_now) {
        if (key <= 1)
            edit_advanced_serial(key);
        else
            edit_advanced_ethernet();
        return;
    }
    if (r.read_env_proc)
        engine_.queue_command(code_byte(TCommandCode::request_env_proc_config),
                              uint16_t(rec::kEnvProcConfig));
    engine_.queue_keyed_command(code_byte(TCommandCode::request_advanced_interface), uint16_t(key),
                                uint16_t(rec::kAdvancedInterface));
}
