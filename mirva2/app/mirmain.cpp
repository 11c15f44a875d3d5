/*
 * Builds the main window with its page tabs, station tabs and buttons, and carries events between
 * the user, the core and the pages. A 100 ms timer passes the form to the core's tick, and the
 * core's work reaches the pages through the form's view methods. A station tab's index is also the
 * station's index in the global table, so tabs and table must change together. When the code
 * itself moves a tab it blocks the signals, then updates last_station_ or last_page_ and runs the
 * page's show routine itself; the tab handlers serve changes made by the user.
 */
#include "mirva2/app/mirmain.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "mirva2/app/addstation.h"
#include "mirva2/app/clocktab.h"
#include "mirva2/app/configtab.h"
#include "mirva2/app/conntab.h"
#include "mirva2/app/corvenn.h"
#include "mirva2/app/datatab.h"
#include "mirva2/app/envproctab.h"
#include "mirva2/app/interfacetab.h"
#include "mirva2/app/misctab.h"
#include "mirva2/app/overview.h"
#include "mirva2/app/seedtab.h"
#include "mirva2/app/stationmgr.h"
#include "mirva2/app/uiutil.h"
#include "mirva2/core/csclient.h"
#include "mirva2/core/envprocpage.h"
#include "mirva2/core/lifecycle.h"
#include "mirva2/core/mirglob.h"
#include "mirva2/core/uitimer.h"
#include "platform/screenplace.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The position is the tab index and also the page number that run_show_routine compares with the
// kPage constants, so names, tabs and constants must keep one order.
const char* const kPageNames[kPageCount] = {"Connection",    "Overview",     "Clock",
                                            "Configuration", "Misc. Status", "Interface",
                                            "Data",          "Seed",         "EnvProc"};

// img_status: one small disc per group of library states.
QIcon status_image(int image) {
    static const QColor colours[8] = {
        QColor(160, 160, 160), // idle, ended
        QColor(255, 200, 0),   // connecting, registering
        QColor(255, 140, 0),   // reading the configuration
        QColor(100, 170, 255), // reading the tokens
        QColor(0, 200, 200),   // configured
        QColor(0, 200, 0),     // running
        QColor(180, 140, 0),   // de-registering
        QColor(160, 60, 200),  // waiting
    };
    QPixmap pm(14, 14);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The mask keeps the index within the eight colours, so 9 would give colour 1. It would also
    // turn -1 into 7, the waiting disc, which is why update_tab_image drops unknown states before
    // it gets here.
    p.setBrush(colours[image & 7]);
    p.setPen(Qt::darkGray);
    p.drawEllipse(1, 1, 12, 12);
    return QIcon(pm);
}

} // namespace

Tmainform::Tmainform(bool run_timer, QWidget* parent) : QWidget(parent) {
    setWindowTitle("Mirva2");
    setObjectName("Tmainform");
    // A fixed single border with the minimize button and the system menu.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // Made before the pages, because the Overview page takes this menu in its constructor.
    msg_menu = new QMenu(this);
    copy_msgs = msg_menu->addAction("Copy to Clipboard");
    copy_msgs->setShortcut(QKeySequence("Ctrl+C"));
    sel_all = msg_menu->addAction("Select All");
    sel_all->setShortcut(QKeySequence("Ctrl+A"));
    msg_menu->addSeparator();
    mn_msgbuf = msg_menu->addAction("Message Buffer Size");

    tab_disp = named(new QTabWidget, "tab_disp");
    connection = new TConnectionPage(*this);
    overview = new TOverviewPage(*this, msg_menu);
    tab_disp->addTab(connection, kPageNames[0]);
    tab_disp->addTab(overview, kPageNames[1]);
    clock = new TClockPage;
    config = new TConfigPage;
    misc = new TMiscPage;
    iface = new TInterfacePage;
    data = new TDataPage;
    seed = new TSeedPage(*this);
    envproc = new TEnvProcPage;
    // The first two entries are null because those pages already have their tabs; the loop below
    // starts at 2 and does not read them.
    QWidget* const pages[kPageCount] = {nullptr, nullptr, clock, config, misc,
                                        iface,   data,    seed,  envproc};
    for (int p = 2; p < kPageCount; ++p)
        tab_disp->addTab(pages[p], kPageNames[p]);
    tab_stn = named(new QTabBar, "tab_stn");
    tab_stn->setShape(QTabBar::RoundedSouth);
    tab_stn->setFixedHeight(24);
    tab_stn->setDrawBase(false);

    bt_regall = named(new QPushButton("Start All"), "bt_regall");
    bt_deregall = named(new QPushButton("Stop All"), "bt_deregall");
    bt_add = named(new QPushButton("Add Station"), "bt_add");
    bt_remove = named(new QPushButton("Remove Station"), "bt_remove");
    bt_stnman = named(new QPushButton("Station Manager"), "bt_stnman");
    bt_corvenn = named(new QPushButton("Corvenn"), "bt_corvenn");
    bt_close = named(new QPushButton("Close"), "bt_close");
    bt_remove->setEnabled(false);
    editdlg = new Teditdlg(*this, this);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {bt_regall, bt_deregall, bt_add, bt_remove, bt_stnman, bt_corvenn})
        buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(bt_close);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(tab_disp, 1);
    lay->addWidget(tab_stn);
    lay->addLayout(buttons);
    // Ties the window to the size its layout asks for, so the user cannot resize it.
    lay->setSizeConstraint(QLayout::SetFixedSize);

    // Connected after the tabs are added: the first tab added to an empty tab widget changes its
    // current index, and tab_dispChange would otherwise run on a half-built form.
    connect(tab_stn, &QTabBar::currentChanged, this, [this](int i) { tab_stnChange(i); });
    connect(tab_disp, &QTabWidget::currentChanged, this, [this](int p) { tab_dispChange(p); });
    connect(bt_regall, &QPushButton::clicked, this, [this] { bt_regallClick(); });
    connect(bt_deregall, &QPushButton::clicked, this, [this] { bt_deregallClick(); });
    connect(bt_add, &QPushButton::clicked, this, [this] { bt_addClick(); });
    connect(bt_remove, &QPushButton::clicked, this, [this] { bt_removeClick(); });
    connect(bt_stnman, &QPushButton::clicked, this, [this] { editdlg->open_station_manager(0); });
    connect(bt_corvenn, &QPushButton::clicked, this, [this] { bt_corvennClick(); });
    connect(bt_close, &QPushButton::clicked, this, &QWidget::close);
    connect(copy_msgs, &QAction::triggered, this,
            [this] { overview->copy_messages_to_clipboard(); });
    connect(sel_all, &QAction::triggered, this, [this] { overview->select_all_messages(); });
    connect(mn_msgbuf, &QAction::triggered, this, [this] { mn_msgbufClick(); });

    timer100ms.setInterval(100);
    connect(&timer100ms, &QTimer::timeout, this, [this] { timer100msTimer(); });
    // Without run_timer the timer is set up but stays stopped, so no tick comes on its own.
    if (run_timer) timer100ms.start();
}

Tmainform::~Tmainform() = default;

// Groups library states into the eight discs of status_image: state 5 gives image 1, state 10
// gives 5, and from 14 up the result is -1, meaning no image.
int Tmainform::state_image(uint8_t state) {
    switch (state) {
    case 0:
    case 1:
        return 0;
    case 2:
    case 3:
    case 4:
    case 5:
        return 1;
    case 6:
        return 2;
    case 7:
    case 8:
        return 3;
    case 9:
        return 4;
    case 10:
        return 5;
    case 11:
    case 12:
        return 6;
    case 13:
        return 7;
    default:
        return -1;
    }
}

void Tmainform::update_tab_image(int index) {
    TStationRecord* s = globals().table.at(index);
    // A record can exist before its tab does, so an index beyond the tab bar is ignored as well as
    // a missing record.
    if (!s || index >= tab_stn->count()) return;
    uint8_t state;
    {
        // The lock covers just the copy of the state, so the icon is drawn without holding up
        // other users of the record.
        Lock lock(s->station_lock);
        state = s->library_state;
    }
    const int image = state_image(state);
    if (image < 0) return; // an unknown state leaves the image as it is
    images_[index] = image;
    tab_stn->setTabText(index, qs(s->tab_name));
    tab_stn->setTabIcon(index, status_image(image));
}

// ---------------------------------------------------------------- TMainView

int Tmainform::selected_station() const {
    const int i = tab_stn->currentIndex();
    // The tab index counts only if the table has a station there. With two stations, tab index 2
    // gives -1, the same answer as for an empty tab bar, and callers take a negative result as no
    // station.
    return i >= 0 && i < globals().table.count ? i : -1;
}

void Tmainform::select_station(int index) {
    // Blocked so that tab_stnChange does not read the Connection page back into the station being
    // left. Its update of last_station_ is done here instead, and showing the page is left to the
    // caller.
    QSignalBlocker block(tab_stn);
    tab_stn->setCurrentIndex(index);
    last_station_ = index;
}

void Tmainform::set_main_caption(int index) {
    TStationRecord* s = globals().table.at(index);
    if (!s) {
        setWindowTitle("Mirva2");
        return;
    }
    // Data ports count from 0 in the record and from 1 in the caption, so port 0 reads as Data
    // Port 1.
    setWindowTitle(qs("Mirva2 - Station " + s->network_station + " Data Port " +
                      std::to_string(s->data_port() + 1)));
}

void Tmainform::show_page(int page) {
    {
        // With the signal blocked the show routine below runs exactly once, also when the page is
        // already in front and Qt would send no signal.
        QSignalBlocker block(tab_disp);
        tab_disp->setCurrentIndex(page);
    }
    last_page_ = page;
    run_show_routine(page);
}

void Tmainform::run_show_routine(int page) {
    const int index = selected_station();
    switch (page) {
    case kPageConnection:
        show_connection_page(*this);
        break;
    case kPageOverview:
        overview->show_overview_page(index);
        break;
    case kPageClock:
        clock->show_clock_page(index);
        break;
    case kPageConfiguration:
        config->show_config_page(index, true);
        break;
    case kPageMiscStatus:
        misc->show_misc_page(index);
        break;
    case kPageInterface:
        iface->show_interface_page(index);
        break;
    case kPageData:
        data->show_data_page(index);
        break;
    case kPageSeed:
        seed->show_seed_page(index);
        break;
    case kPageEnvProc:
        envproc->show_envproc_page(index, true);
        break;
    default:
        // A page number without a routine of its own is still noted in the record as the visible
        // page.
        if (TStationRecord* s = globals().table.at(index)) set_visible_page(*s, page);
        break;
    }
}

void Tmainform::fill_connection_page(int index) {
    connection->fill(index);
}

TConnectionPageValues Tmainform::connection_page_values() const {
    return connection->values();
}

void Tmainform::acquisition_started(int index) {
    // Start All starts stations whose tabs are not selected; their pages
    // follow when they are shown.
    if (index == selected_station()) connection->acquisition_started();
}

void Tmainform::clear_port_labels(int) {
    connection->clear_port_labels();
}

// The tab icon is updated for whichever station changed, while the pages react just for the
// selected one, since they show no other.
void Tmainform::station_state_changed(int index) {
    update_tab_image(index);
    // The Connection page of the shown station follows its context.
    if (index == selected_station() && tab_disp->currentIndex() == kPageConnection)
        connection->follow_state(index);
    if (index == selected_station() && tab_disp->currentIndex() == kPageOverview)
        overview->refresh_overview_status(index);
}

// The lighter counterpart of run_show_routine: Overview and Data have their own refresh calls, and
// Configuration and EnvProc get false to tell a refresh from a full show, which on EnvProc avoids
// emptying the grids. The Connection page has no entry; it follows state changes instead.
void Tmainform::refresh_page(int index, int page) {
    if (page == kPageOverview) overview->refresh_overview_statistics(index);
    if (page == kPageClock) clock->show_clock_page(index);
    if (page == kPageConfiguration) config->show_config_page(index, false);
    if (page == kPageMiscStatus) misc->show_misc_page(index);
    if (page == kPageInterface) iface->show_interface_page(index);
    if (page == kPageData) data->refresh_data_page(index);
    if (page == kPageSeed) seed->show_seed_page(index);
    if (page == kPageEnvProc) envproc->show_envproc_page(index, false);
}

void Tmainform::one_second_news(int index, int page) {
    if (index == selected_station() && page == kPageData) data->show_one_hertz_values(index);
    if (index == selected_station() && page == kPageEnvProc) envproc->fill_envproc_data_grid(index);
}

void Tmainform::step_data_window(int index) {
    // A negative index means no station, and the window moves on only while the Data page is in
    // front.
    if (index >= 0 && tab_disp->currentIndex() == kPageData) data->step_sliding_window(index);
}

void Tmainform::refresh_message_list(int index) {
    overview->refresh_message_list(index);
}

void Tmainform::show_data_time(int index) {
    overview->show_data_time(index);
}

void Tmainform::show_ping_result(int index) {
    connection->show_ping_result(index);
}

void Tmainform::show_command_activity(int index) {
    connection->show_command_activity(index);
}

// Redraws just the part of the open page that depends on the new block, and ignores blocks of
// stations that are not selected. A block for a page that is not open needs nothing here, because
// the show routines draw from the record when the page is opened.
void Tmainform::block_arrived(int index, bool config_block, int type) {
    if (index != selected_station()) return;
    if (config_block) {
        if (type == 2 && tab_disp->currentIndex() == kPageConfiguration)
            config->logical_port_arrived(index);
        if (type == 5 && tab_disp->currentIndex() == kPageMiscStatus) {
            misc->update_smu_visibility(index);
            misc->fill_cnp_device_grid(index);
        }
        if (type == 4 && tab_disp->currentIndex() == kPageInterface) iface->fill_route_grid(index);
        // Configuration and status blocks share numbers, so this return matters: configuration
        // block 5 feeds the device grid on Misc. Status, while status block 5 feeds the PLL group
        // on Clock.
        return;
    }
    if (tab_disp->currentIndex() == kPageClock) {
        if (type == 1) clock->fill_gps_group(index);
        if (type == 5) clock->fill_pll_group(index);
        if (type == 6) clock->fill_satellite_grid(index);
        return;
    }
    if (tab_disp->currentIndex() == kPageMiscStatus) {
        if (type == 0) misc->fill_general_group(index);
        if (type == 2) misc->fill_smu_group(index);
        if (type == 3) misc->fill_misc_analog_group(index);
        return;
    }
    if (tab_disp->currentIndex() == kPageInterface) {
        if (type == 7) iface->fill_arp_grid(index);
        // Blocks 12, 13 and 15 hold counters and 17 the dynamic address. The fill picks the block
        // of the interface in use, so one for another interface just causes a harmless redraw.
        if (type == 12 || type == 13 || type == 15 || type == 17)
            iface->fill_interface_group(index);
        return;
    }
    if (tab_disp->currentIndex() == kPageEnvProc) {
        if (type == 20) envproc->fill_envproc_status_grid(index);
        return;
    }
    TStationRecord* s = globals().table.at(index);
    if (tab_disp->currentIndex() == kPageData) {
        // Each data port has its own status block from 8 up: a station on port 2 reacts to block
        // 10 and passes over those of the other ports.
        if (s && type == 8 + s->data_port()) data->show_data_port_status(index);
        if (type == 16) data->show_storage_device_status(index);
        if (type == 18) data->show_aux_adc_values(index);
        if (type == 19) data->show_serial_sensors(index);
        return;
    }
    if (tab_disp->currentIndex() != kPageOverview) return;
    if (type == 0) {
        overview->refresh_marks(index);
        overview->show_clock_quality(index);
    } else if (s && type == 8 + s->data_port()) {
        overview->show_buffer_gauge(index);
    }
}

// With EnvProc open on this station, clear_envproc_data empties both grid and record. Otherwise
// the record alone is cleared, because the grid is out of sight or belongs to another station.
void Tmainform::session_cleared(int index) {
    overview->hide_calibration_error();
    if (index == selected_station() && tab_disp->currentIndex() == kPageSeed)
        seed->show_seed_page(index);
    // A new session starts its environmental values afresh, shown or not.
    if (index == selected_station() && tab_disp->currentIndex() == kPageEnvProc)
        envproc->clear_envproc_data(index);
    else if (TStationRecord* s = globals().table.at(index))
        clear_envproc_values(*s);
}

void Tmainform::enable_remove_station(bool enabled) {
    bt_remove->setEnabled(enabled);
}

void Tmainform::enable_add_station(bool enabled) {
    bt_add->setEnabled(enabled);
}

// Expects the new record at the end of the table, as the tab is appended and has to get the same
// index. The steps depend on their order: the icon needs the tab, and show_page draws whichever
// station is selected by then.
void Tmainform::station_added(int index) {
    {
        QSignalBlocker block(tab_stn);
        tab_stn->addTab(qs(globals().table.at(index)->tab_name));
    }
    update_tab_image(index);
    select_station(index);
    show_page(kPageConnection);
    set_main_caption(index);
    enable_add_station(globals().table.count < kMaxStations);
}

// Expects the record to be gone from the table already, since the remaining tabs are matched to it
// by index. Removing station 1 of three moves station 2 to index 1, so the stored images are
// dropped and rebuilt for the tabs that are left.
void Tmainform::station_removed(int index) {
    {
        QSignalBlocker block(tab_stn);
        tab_stn->removeTab(index);
        tab_stn->setCurrentIndex(globals().table.count > 0 ? 0 : -1);
    }
    images_.clear();
    for (int i = 0; i < tab_stn->count(); ++i)
        update_tab_image(i);
    last_station_ = selected_station();
    set_main_caption(last_station_);
    if (last_station_ >= 0) show_page(tab_disp->currentIndex());
}

// ------------------------------------------------------------------ handlers

void Tmainform::timer100msTimer() {
    timer100ms_tick(*this);
}

void Tmainform::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Qt sends a show event each time the window is shown, but the setup in FormShow must run just
    // once.
    if (!shown_once_) {
        shown_once_ = true;
        FormShow();
    }
}

void Tmainform::FormShow() {
    TProgramGlobals& g = globals();
    config->init_module_grids();
    // The flag lives in the program's globals rather than in the form, so another form made later
    // does not apply the saved position again while it is set.
    if (!g.window_placed) {
        g.window_placed = true;
        std::vector<platform::TRect> monitors;
        for (QScreen* s : QGuiApplication::screens()) {
            const QRect r = s->geometry();
            monitors.push_back({r.left(), r.top(), r.width(), r.height()});
        }
        // Without a list of screens there is nothing to fit the window to, so its placement is
        // left to the window system.
        if (!monitors.empty()) {
            const platform::TRect placed = platform::keep_form_on_monitor(
                {g.window_left, g.window_top, width(), height()}, monitors);
            move(placed.left, placed.top);
        }
    }
    {
        // Emptying and refilling the bar changes its current index, and tab_stnChange would
        // otherwise run while tabs and table do not match.
        QSignalBlocker block(tab_stn);
        while (tab_stn->count() > 0)
            tab_stn->removeTab(0);
        for (int i = 0; i < g.table.count; ++i)
            tab_stn->addTab(qs(g.table.at(i)->tab_name));
        tab_stn->setCurrentIndex(g.table.count > 0 ? 0 : -1);
    }
    for (int i = 0; i < g.table.count; ++i)
        update_tab_image(i);
    last_station_ = selected_station();
    overview->init_overview_page();
    show_page(kPageConnection);
    enable_add_station(g.table.count < kMaxStations);
    set_main_caption(g.table.count > 0 ? 0 : -1);
}

void Tmainform::tab_stnChange(int index) {
    // Leaving a station's tab copies the Connection page into its record
    // first; a bad field keeps the tab.
    if (tab_disp->currentIndex() == kPageConnection && last_station_ >= 0 &&
        last_station_ != index) {
        TStationRecord* previous = globals().table.at(last_station_);
        // The page is read back only for a station without a library context; one that has a
        // context keeps its record as it is and can be left at once.
        if (previous && !previous->has_context() &&
            !read_connection_page(*previous, connection->values())) {
            // Putting the tab back must not start this handler again. Since last_station_ is still
            // the old index, a bad field on station 0 simply returns the user to tab 0.
            QSignalBlocker block(tab_stn);
            tab_stn->setCurrentIndex(last_station_);
            return;
        }
    }
    last_station_ = index;
    if (selected_station() < 0) return;
    set_main_caption(index);
    run_show_routine(tab_disp->currentIndex());
}

void Tmainform::tab_dispChange(int page) {
    // Without a station there is nothing to show on another page, so the tab goes back to
    // last_page_, with the signal blocked to avoid a second call.
    if (selected_station() < 0) {
        QSignalBlocker block(tab_disp);
        tab_disp->setCurrentIndex(last_page_);
        return;
    }
    last_page_ = page;
    TStationRecord* s = globals().table.at(selected_station());
    uint16_t visible;
    {
        Lock lock(s->station_lock);
        visible = s->visible_page;
    }
    // The record already names this page as the visible one, so drawing it again is skipped.
    if (page == visible) return;
    run_show_routine(page);
}

void Tmainform::bt_regallClick() {
    start_all(*this);
}

void Tmainform::bt_deregallClick() {
    stop_all(*this);
}

void Tmainform::bt_addClick() {
    Taddstndlg dlg(this);
    const std::string name = dlg.add_station_dialog();
    // An empty name ends the action without a change, and a negative index from add_station means
    // no record was added, so no tab is made for it.
    if (name.empty()) return;
    const int index = add_station(name);
    if (index >= 0) station_added(index);
}

void Tmainform::bt_removeClick() {
    remove_station(*this);
}

void Tmainform::mn_msgbufClick() {
    Tmsgdepthdlg dlg(this);
    const uint32_t depth = dlg.choose_message_depth(globals().message_depth, globals().started);
    // An unchanged depth stops here, before change_message_depth is called.
    if (depth == globals().message_depth) return;
    change_message_depth(depth);
    if (selected_station() >= 0 && tab_disp->currentIndex() == kPageOverview)
        overview->refresh_message_list(selected_station());
}

void Tmainform::bt_corvennClick() {
    Tpocdlg dlg(this);
    dlg.show_poc_dialog();
}

void Tmainform::closeEvent(QCloseEvent* e) {
    // The core may refuse the close; ignoring the event keeps the window open, with the timer
    // still running and nothing saved.
    if (!close_query(*this)) {
        e->ignore();
        return;
    }
    // Stopped first, so that no further tick is started once the close has been accepted.
    timer100ms.stop();
    // The hook is optional, so it is tested before the call.
    if (configserver_hooks().hide_configserver_transfer)
        configserver_hooks().hide_configserver_transfer();
    TProgramGlobals& g = globals();
    // The position must reach the globals before save_program_ini runs. Both x() and y() include
    // the window frame, as does move() in FormShow, so the window does not creep from one run to
    // the next.
    g.window_top = y();
    g.window_left = x();
    save_program_ini();
    e->accept();
}
