// Brannox's main window: the driver of the whole program. Its three timers
// run the start-up sequence, the packet engine and the housekeeping; its menu
// opens the program's dialogs; its message list and counters show what the
// engine does.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <map>
#include <memory>

#include "brannox/config/tokens.h"
#include "brannox/core/engine.h"
#include "brannox/core/mainmenu.h"
#include "brannox/core/settings.h"
#include "brannox/core/shellctx.h"

class QAction;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class TAboutBox;
class Tbrannoxdlg;
class Tclosedlg;
class Tcmdtimeoutdlg;
class Teditdlg;
class Tmakestndlg;
class Tserverdlg;
class Tstatseldlg;
class Tv610dlg;
class Tpolldlg;
class Tpingdlg;
class TMainHooks;
class Tgenstatdlg;
class Tfaultdlg;
class Tplldlg;
class Tfestatdlg;
class Tlstat4dlg;
class Tpstatdlg;
// The storage-device, processor, auxiliary and reply-viewer windows.
class Tucrelcmd_dlg;
class Tcommstatdlg;
class Tepstatdlg;
class Tacpstatdlg;
class Tauxstatdlg;
class Tssstatdlg;
class Tdevdlg;
class Tgaindlg;
class Tselphydlg;
class Tstatintdlg;
class TCnpWindows;
class Tinfodlg;
class Tmsgrecvdlg;
class Tgpsdlg;
class Tgpssatdlg;
class Tgpsiddlg;
class Tpwrdlg;
class Tboomdlg;
class Tthrdlg;
class Troutedlg;
class Tarpdlg;
class Teetestdlg;
class Tremdbgdlg;
struct TStatusEnv;
class TDeviceDialogs;
class TOperCommandDialogs;
class Tquickdlg;
class Tanncdlg;

// Every main-menu item as a member named as the menu names it.
// clang-format off
#define BROX_MENU_ITEMS(X) \
    X(mn_cmds) \
    X(mn_start) \
    X(mn_stop) \
    X(mn_mass) \
    X(mn_vco) \
    X(mn_ping) \
    X(mn_rempll) \
    X(mn_outs) \
    X(mn_statout) \
    X(mn_user) \
    X(mn_oper) \
    X(mn_srtc) \
    X(mn_fc) \
    X(mn_dopt) \
    X(mn_install) \
    X(mn_cnp) \
    X(mn_aux) \
    X(mn_cpwr) \
    X(mn_dialc) \
    X(mn_info) \
    X(mn_hard) \
    X(mn_gpsid) \
    X(mn_route) \
    X(mn_dev) \
    X(mn_gain) \
    X(mn_mem) \
    X(mn_umq) \
    X(Status1) \
    X(mn_sint) \
    X(mn_gen) \
    X(mn_gps) \
    X(mn_sat) \
    X(mn_lkst) \
    X(mn_pstat) \
    X(mn_boom) \
    X(mn_pwr) \
    X(mn_crell) \
    X(mn_pll) \
    X(mn_arp) \
    X(mn_festat) \
    X(mn_auxstat) \
    X(mn_epstat) \
    X(mn_acpstat) \
    X(mn_ssstat) \
    X(mn_quick) \
    X(mn_thread) \
    X(mn_config) \
    X(mn_log) \
    X(mn_rec) \
    X(mn_global) \
    X(mn_phy) \
    X(mn_lim) \
    X(mn_sens) \
    X(mn_auth) \
    X(mn_gpscfg) \
    X(mn_amass) \
    X(mn_windows) \
    X(mn_clone) \
    X(mn_scfg) \
    X(mn_flash) \
    X(mn_restr) \
    X(mn_man) \
    X(mn_rmem) \
    X(mn_pkt) \
    X(mn_plldbg) \
    X(mn_rdbg) \
    X(mn_eet) \
    X(mn_annc) \
    X(mn_ep1) \
    X(mn_ep2) \
    X(mn_bar) \
    X(mn_allcfg) \
    X(mn_help) \
    X(mn_about) \
    X(Overview1) \
    X(ConfigurationHelpContents1) \
    X(mn_retries) \
    X(mn_hints) \
    X(mn_cfgmode) \
    X(mn_expertmode) \
    X(mn_popupuser)
// clang-format on

class Tmainform : public QMainWindow {
    Q_OBJECT
  public:
    explicit Tmainform(const TStartupOptions& options, QWidget* parent = nullptr);
    ~Tmainform() override;

    // ---- Timers.
    void seltimerTimer();
    void polltimerTimer();
    void ms100Timer();
    void enable_timers(bool on);

    // ---- Window services.
    void set_main_title();
    void reset_unregistered_ui();
    void set_clock_quality(int percent);
    // Writes the two help pages to the per-user cache directory when they
    // differ, and opens the main page when one was written or `open` is set.
    void show_help_pages(bool open);
    void log_line(const std::string& line);
    void refresh_counters();

    // ---- Handlers.
    void FormCreate();
    void btn_closeClick();
    void bt_abortClick();
    void copy_msgsClick();
    void sel_allClick();
    void mn_aboutClick();
    void Overview1Click();
    void ConfigurationHelpContents1Click();
    void mn_expertmodeClick();
    void mn_cfgmodeClick();
    void mn_hintsClick();
    void mn_retriesClick();
    void mn_popupuserClick();
    void mn_stopClick();
    void mn_srtcClick();
    void mn_pingClick();
    void mn_sintClick();
    void mn_genClick();
    void mn_fcClick();
    void mn_pllClick();
    void mn_festatClick();
    void mn_lkstClick();
    void mn_pstatClick();
    void mn_hardClick();
    void mn_cpwrClick();
    void mn_crellClick();
    void mn_auxstatClick();
    void mn_ssstatClick();
    void mn_epstatClick();
    void mn_acpstatClick();
    void mn_devClick();
    void mn_gainClick();

    // After the first complete status of a registration: the status windows
    // that were showing at the last exit open again.
    void reopen_status_windows();

    // The menu item by its member name.
    QAction* menu_item(const std::string& name) const;
    const TMenuState& menu_state() const { return engine->menus; }

    // Opens a help page (replaceable: tests record instead of starting a browser).
    std::function<void(const std::string& path)> open_document;

    // ---- State the program owns.
    TShellContext ctx;
    TSessionGlobals s;
    TDeviceGlobals d;
    TTokenGlobals tokens; // the token model and the FIR filters
    std::unique_ptr<TMainHooks> hooks;
    std::unique_ptr<TEngine> engine;
    std::unique_ptr<TDeviceDialogs> devicedlgs; // the device configuration editors
    // The operator command dialogs.
    std::unique_ptr<TOperCommandDialogs> opercmds;
    std::unique_ptr<TCnpWindows> cnpwins; // the CNP message and SMU windows
    TStationSettings settings;

    // ---- Controls.
    QListWidget* msgs;
    QMenu* msg_menu;
    QAction* copy_msgs;
    QAction* sel_all;
    QGroupBox* status_group;
    QLabel* stv_total;
    QLabel* stv_cmdto;
    QLabel* stv_seq;
    QLabel* stv_check;
    QLabel* stv_io;
    QLabel* stv_bps;
    QLabel* stv_time;
    QLabel* lb_fc;
    QLabel* lb_calerr;
    QWidget* pb_1;
    QProgressBar* mtr_clock;
    QWidget* pb_phase;
    QLabel* lb_offset;
    QPushButton* btn_close;
    QPushButton* bt_abort;
    QTimer seltimer;
    QTimer polltimer;
    QTimer ms100;

#define BROX_DECLARE_ITEM(n) QAction* n = nullptr;
    BROX_MENU_ITEMS(BROX_DECLARE_ITEM)
#undef BROX_DECLARE_ITEM

    // ---- Dialogs, one long-lived instance each.
    Tserverdlg* serverdlg;
    TAboutBox* AboutBox;
    Tclosedlg* closedlg;
    Tcmdtimeoutdlg* cmdtimeoutdlg;
    Tv610dlg* v610dlg;
    Tbrannoxdlg* brannoxdlg;
    Teditdlg* editdlg;
    Tstatseldlg* statseldlg;
    Tmakestndlg* makestndlg;
    Tpolldlg* polldlg;
    Tpingdlg* pingdlg;
    // The status windows and their small dialogs.
    std::unique_ptr<TStatusEnv> status_env;
    Tgenstatdlg* genstatdlg;
    Tfaultdlg* faultdlg;
    Tplldlg* plldlg;
    Tfestatdlg* festatdlg;
    Tlstat4dlg* lstat4dlg;
    Tpstatdlg* pstatdlg;
    Tucrelcmd_dlg* ucrelcmddlg;
    Tcommstatdlg* commstatdlg;
    Tepstatdlg* epstatdlg;
    Tacpstatdlg* acpstatdlg;
    Tauxstatdlg* auxstatdlg;
    Tssstatdlg* ssstatdlg;
    Tdevdlg* devdlg;
    Tgaindlg* gaindlg;
    Tselphydlg* selphydlg;
    Tstatintdlg* statintdlg;
    Tinfodlg* infodlg;
    Tmsgrecvdlg* msgrecvdlg;
    // GPS, power and analog, threads, routing and ARP.
    Tgpsdlg* gpsdlg;
    Tgpssatdlg* gpssatdlg;
    Tgpsiddlg* gpsiddlg;
    Tpwrdlg* pwrdlg;
    Tboomdlg* boomdlg;
    Tthrdlg* thrdlg;
    Troutedlg* routedlg;
    Tarpdlg* arpdlg;
    Tquickdlg* quickdlg;
    Tanncdlg* anncdlg;
    // The engineering tools.
    Teetestdlg* eetestdlg;
    Tremdbgdlg* remdbgdlg;

    // Whether the window may close now (the Exit sequence or a failed start).
    bool close_allowed() const {
        return close_now_;
    }
    void close_main_window();

  protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

  private:
    friend class TMainHooks;
    void build_menu();
    void apply_menus();
    void abandon_start(const std::string& message);
    void FormClose();
    bool start_station();
    void place_main_window();
    void open_help(const std::string& path);
    // The dialog the reply dispatcher asked for, or a log line while its
    // window is not part of the program.
    void open_deferred_dialog(DeferredDialog which);
    // Window places written at exit for the status windows that exist.
    void take_status_window_places();

    std::map<std::string, QAction*> actions_;
    int seltimer_tag_ = 0;
    bool close_now_ = false;
    bool closed_ = false;
    std::string app_title_;
};
