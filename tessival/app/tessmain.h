// Tessival's main window: the driver of the whole program. Its first showing
// opens a station library; its menus start every view; its message list shows
// what the program does (and writes it to the log file while logging is on);
// its timers scroll that list, empty the status panel and run the deferred
// actions through which a finished dialog, transfer or socket event hands on
// to the next step.
//
// Hooks for the Parts built beside the shell: g.views (data/viewservices.h)
// holds what the menus and the deferred actions lead to; a Part installs its
// hooks there and calls update_title() so the items that now lead somewhere
// are enabled. defer_action (data/deferred.h) asks for the next step.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tessival/data/tessglobals.h"

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class Tdeldsdlg;
class Tlinkseldlg;
class Torvantadlg;
class Tovtstatdlg;
class Tindexdlg;
class Tmergedlg;
class Tmixeddlg;
class Trendlg;
class Taslspecdlg;
class Tplotpercdlg;
class TProgramPrinter;
class Taboutbox;
class Terasedlg;
class Tsrcsrchdlg;
class Tstatseldlg;

class Tmainform : public QMainWindow {
    Q_OBJECT
  public:
    // `args`: the command line without the program name.
    explicit Tmainform(const std::vector<std::string>& args, QWidget* parent = nullptr);
    ~Tmainform() override;

    tess::TViewerGlobals g;

    // ---- Window services.
    void update_title();
    void update_file_menu();
    // The start-up sequence of the first showing (opens the library).
    void FormShow();
    // Writes the help page when it is missing or changed; opens it then or
    // when `open_always` is set.
    void write_help_page(bool open_always);
    const std::string& app_title() const { return app_title_; }
    bool plots_available() const { return bool(g.views.select_day); }

    // ---- Timers.
    void tmr_listsTimer();
    void tmr_callbackTimer();
    void tmr_statpanelTimer();
    void tmr_bhourselTimer();
    void tmr_repaintplotTimer();
    void tmr_spectrumpreviewrepainttimerTimer();

    // ---- Handlers.
    void mn_newplotClick();
    void mn_aslspecClick();
    void mn_plotpercClick();
    void mn_aboutClick();
    void mn_printerClick();
    void mn_deleteoldClick();
    void mn_eventsClick();
    void mn_messagesClick();
    void mn_timinglogClick();
    void mn_calibrationsClick();
    void mn_opaqueClick();
    void mn_selectdsClick();
    void mn_selectorvClick();
    void mn_indexmsClick();
    void mn_enablelogClick();
    void mn_helpcontentsClick();
    void mn_hintsClick();
    void mn_closeClick();
    void mn_showtimeClick();
    void mn_decodeClick();
    void mn_plotdefaultClick(QAction* item);
    void mn_lightcolorsClick();
    void mn_darkcolorsClick();
    void mn_colorClick(QAction* item);
    void copy_textClick();
    void select_allClick();
    void bt_mnabortClick();
    void mainmsgsDblClick();

    // The menu item by its member name.
    QAction* menu_item(const std::string& name) const;
    // Whether the program may close (the start-up failed or the user closed it).
    bool closing() const { return closing_; }

    // Opens a document (replaceable: tests record instead of starting a browser).
    std::function<void(const std::string& path)> open_document;
    // The colour dialog: the chosen colour (0x00BBGGRR) or -1 when cancelled.
    std::function<long(uint32_t current)> choose_color;

    // ---- Controls.
    QListWidget* mainmsgs;
    QLabel* mn_statpanel;
    QPushButton* bt_mnabort;
    QMenu* msg_menu;
    QAction* copy_text;
    QAction* select_all;
    QTimer tmr_lists;
    QTimer tmr_callback;
    QTimer tmr_statpanel;
    QTimer tmr_bhoursel;
    QTimer tmr_repaintplot;
    QTimer tmr_spectrumpreviewrepainttimer;

    // ---- Dialogs, created hidden; each lives as long as the window.
    Tstatseldlg* statseldlg;
    Tsrcsrchdlg* srcsrchdlg;
    Trendlg* rendlg;
    Taslspecdlg* aslspecdlg;
    Tplotpercdlg* plotpercdlg;
    // The one printer of plots and spectra.
    std::unique_ptr<TProgramPrinter> printer;
    Taboutbox* aboutbox;
    Terasedlg* erasedlg;
    Tmixeddlg* mixeddlg;
    Tmergedlg* mergedlg;
    Tdeldsdlg* deldsdlg;
    Tindexdlg* indexdlg;
    Tlinkseldlg* linkseldlg;
    Torvantadlg* orvantadlg;
    Tovtstatdlg* ovtstatdlg;

  protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

  private:
    void build_menu();
    void set_menu_checks();
    void log_view(tess::TViewKind kind);
    void abandon_start(const std::string& message);
    void FormClose();
    void place_window();
    void wire_globals();

    std::map<std::string, QAction*> items_;
    std::string preset_name_;
    std::string app_title_ = "Tessival";
    bool shown_ = false, started_ = false;
    bool closing_ = false;
    bool closed_ = false;
};
