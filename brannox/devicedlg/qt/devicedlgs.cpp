#include "brannox/devicedlg/qt/devicedlgs.h"

#include "brannox/core/engine.h"

TDeviceDialogs::TDeviceDialogs(TEngine& engine, QWidget* parent)
    : sink_(engine), ctx_{engine.s, engine.d, sink_, notify_} {
    phydlg = new Tphydlg(parent);
    alllogdlg = new Talllogdlg(parent);
    gprogdlg = new Tgprogdlg(switches_, parent);
    installdlg = new Tinstalldlg(parent);
    commdlg = new Tcommdialog(parent);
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
