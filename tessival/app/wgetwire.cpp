/*
 * Creates the power-on, template and download dialogs with the main window as parent and connects
 * them through callbacks that hold plain pointers, so the dialogs must live as long as those
 * callbacks can be called. The download dialog comes last because its constructor takes references
 * to the other two.
 */
#include "tessival/app/wgetwire.h"

#include <QAction>
#include <QLabel>

#include "tessival/app/cookiedlg.h"
#include "tessival/app/crelondlg.h"
#include "tessival/app/ovtstat.h"
#include "tessival/app/tessmain.h"
#include "tessival/app/uiutil.h"
#include "tessival/app/wgetdlg.h"

void install_download_dialogs(Tmainform& f) {
    auto* crelon = new Tcrelondlg(f.g, &f);
    crelon->setObjectName("crelondlg");
    auto* cookie = new Tcookiedlg(f.g, &f);
    cookie->setObjectName("cookiedlg");
    // The download's transfers run in the transfer window, as the device
    // view's do.
    auto* wget = new Twgetdlg(f.g, *f.ovtstatdlg, *f.linkseldlg, *crelon, *cookie, &f);
    wget->setObjectName("wgetdlg");

    // The power-on dialog was made before the download dialog existed, so its way back to it is
    // filled in here.
    crelon->follow.download_status = [wget](const std::string& s) { wget->status(s); };
    crelon->follow.download_again = [wget] { wget->bt_downClick(); };
    crelon->follow.download_get_dp = [wget] { wget->bt_getClick(); };
    // The list timer's 100 ms tick steps the power-on.
    f.g.views.step_power_on = [crelon] { crelon->step_power_on(); };
    wget->menu_item_visible = [&f](bool v) { f.menu_item("mn_getms")->setVisible(v); };
    QObject::connect(f.menu_item("mn_getms"), &QAction::triggered, wget,
                     &Twgetdlg::show_download_dialog);
    // The template is edited in place in the shared globals.
    QObject::connect(f.menu_item("mn_exportname"), &QAction::triggered, cookie,
                     [cookie, &f] { cookie->edit_file_template(false, f.g.export_template, 255); });
}
