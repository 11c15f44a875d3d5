// Mirva2's main window: one tab per station (up to 32) over a notebook of
// nine pages, the Start All / Stop All / Add Station / Remove Station buttons,
// the 100 ms timer that runs the core's tick, and the closing of the program.
// It is the core's TMainView.
#pragma once

#include <QTimer>
#include <QWidget>

#include "mirva2/core/mainview.h"

class QAction;
class QMenu;
class QPushButton;
class QTabBar;
class QTabWidget;
class TClockPage;
class TConfigPage;
class TConnectionPage;
class TDataPage;
class TEnvProcPage;
class TInterfacePage;
class TMiscPage;
class TOverviewPage;
class TSeedPage;
class Teditdlg;

class Tmainform : public QWidget, public TMainView {
    Q_OBJECT
  public:
    // `run_timer` false: the tests drive the ticks themselves.
    explicit Tmainform(bool run_timer = true, QWidget* parent = nullptr);
    ~Tmainform() override;

    // ---- TMainView.
    int selected_station() const override;
    void select_station(int index) override;
    void set_main_caption(int index) override;
    void show_page(int page) override;
    void fill_connection_page(int index) override;
    TConnectionPageValues connection_page_values() const override;
    void acquisition_started(int index) override;
    void clear_port_labels(int index) override;
    void station_state_changed(int index) override;
    void refresh_page(int index, int page) override;
    void refresh_message_list(int index) override;
    void show_data_time(int index) override;
    void show_ping_result(int index) override;
    void show_command_activity(int index) override;
    void block_arrived(int index, bool config, int type) override;
    void one_second_news(int index, int page) override;
    void step_data_window(int index) override;
    void session_cleared(int index) override;
    void enable_remove_station(bool enabled) override;
    void enable_add_station(bool enabled) override;
    void station_added(int index) override;
    void station_removed(int index) override;

    // ---- Handlers.
    void timer100msTimer();
    void FormShow();
    void tab_stnChange(int index);
    void tab_dispChange(int page);
    void bt_regallClick();
    void bt_deregallClick();
    void bt_addClick();
    void bt_removeClick();
    void mn_msgbufClick();
    void bt_corvennClick();
    // The image of a library state (Part of the tab's look).
    static int state_image(uint8_t state);
    int tab_image(int index) const { return images_.value(index, 0); }

    QTabBar* tab_stn;
    QTabWidget* tab_disp;
    TConnectionPage* connection;
    TOverviewPage* overview;
    TClockPage* clock;
    TConfigPage* config;
    TMiscPage* misc;
    TInterfacePage* iface;
    TDataPage* data;
    TSeedPage* seed;
    TEnvProcPage* envproc;
    QPushButton* bt_regall;
    QPushButton* bt_deregall;
    QPushButton* bt_add;
    QPushButton* bt_remove;
    QPushButton* bt_stnman;
    QPushButton* bt_corvenn;
    QPushButton* bt_close;
    // The station manager with its settings dialogs, made once and reused.
    Teditdlg* editdlg;
    QTimer timer100ms;
    QMenu* msg_menu;
    QAction* copy_msgs;
    QAction* sel_all;
    QAction* mn_msgbuf;

  protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

  private:
    void run_show_routine(int page);
    void update_tab_image(int index);
    bool shown_once_ = false;
    int last_station_ = -1;
    int last_page_ = 0;
    QMap<int, int> images_;
};
