/*
 * Runs the main window: message list, counters, indicators, menus, dialogs and the timers that
 * drive the protocol engine. The engine reports back through TMainHooks, which forwards its calls
 * to the window or a dialog, while menu handlers queue commands or open dialogs. Menu state lives
 * in engine->menus and reaches the Qt actions through apply_menus. The selection timer first has a
 * station chosen, loads it and begins the session; after that it opens the dialogs that reply
 * handling asks for. Closing passes through closeEvent to FormClose, which stops the timers,
 * closes the link and saves the settings.
 */
#include "brannox/app/broxmain.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>
#include <ctime>

#include "brannox/app/about.h"
#include "brannox/app/broxcfg.h"
#include "brannox/app/broxpoll.h"
#include "brannox/app/broxstatmain.h"
#include "brannox/app/broxstatsel.h"
#include "brannox/app/closeprg.h"
#include "brannox/app/cmdtimeout.h"
#include "brannox/app/makestn.h"
#include "brannox/app/ping.h"
#include "brannox/app/serverdlg.h"
#include "brannox/app/uiutil.h"
#include "brannox/app/v610par.h"
#include "brannox/core/commands.h"
#include "brannox/core/crellctl.h"
#include "brannox/core/indicators.h"
#include "brannox/core/stationops.h"
#include "brannox/devicedlg/qt/devicedlgs.h"
#include "brannox/maint/eetest.h"
#include "brannox/maint/remdbg.h"
#include "brannox/opercmd/annc.h"
#include "brannox/opercmd/cnpdlg.h"
#include "brannox/opercmd/opercmddlgs.h"
#include "brannox/opercmd/quickview.h"
#include "brannox/status/acpstat.h"
#include "brannox/status/auxstat.h"
#include "brannox/status/cnpdevs.h"
#include "brannox/status/commstat.h"
#include "brannox/status/epstat.h"
#include "brannox/status/faultcode.h"
#include "brannox/status/festat.h"
#include "brannox/status/genstat.h"
#include "brannox/status/gps.h"
#include "brannox/status/hardsoft.h"
#include "brannox/status/link4stat.h"
#include "brannox/status/model/epstat.h"
#include "brannox/status/msgrecv.h"
#include "brannox/status/phystat.h"
#include "brannox/status/pll.h"
#include "brannox/status/pwr.h"
#include "brannox/status/selphy.h"
#include "brannox/status/statint.h"
#include "brannox/status/threads.h"
#include "brannox/status/ucrelcmd.h"
#include "common/byteorder.h"
#include "common/v610cmds.h"
#include "configserver/cshandover.h"
#include "configserver/qt/csxferdlg.h"
#include "platform/clock.h"
#include "platform/dirs.h"
#include "platform/inifile.h"
#include "platform/msgbox.h"
#include "platform/screenplace.h"

namespace {

// Maps the model's colour names to Qt colours. button_face has no fixed colour, so it leaves the
// switch and takes the widget's palette, which makes the indicator blend into the window.
QColor led_colour(TLedColour c, const QWidget* w) {
    switch (c) {
    case TLedColour::red:
        return Qt::red;
    case TLedColour::yellow:
        return Qt::yellow;
    case TLedColour::green:
        return QColor(0, 255, 0);
    case TLedColour::grey:
        return Qt::gray;
    case TLedColour::button_face:
        break;
    }
    return w->palette().color(QPalette::Button);
}

// A small box the window paints itself (the CAL status and phase indicators).
class TPaintBox : public QWidget {
  public:
    // The callback does the drawing and is called at every repaint, so it should read the current
    // state then rather than capture values when the box is created.
    TPaintBox(const char* name, QSize size, std::function<void(QPainter&, QWidget*)> paint)
        : paint_(std::move(paint)) {
        setObjectName(name);
        setAccessibleName(name);
        setFixedSize(size);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paint_(p, this);
    }

  private:
    std::function<void(QPainter&, QWidget*)> paint_;
};

// Packs a number from 0 to 99 into one byte, tens in the high four bits and units in the low four:
// 59 gives 5 << 4 | 9, which is 0x59. Larger values do not fit.
uint8_t bcd(int v) {
    return uint8_t((v / 10) << 4 | (v % 10));
}

// Items whose windows exist in this program; every other item stays
// present and disabled until its window is built.
const std::set<std::string>& available_items() {
    // apply_menus tests every action against this set, including the actions of the menus
    // themselves. A new window therefore needs its item's name here, and a menu left out would be
    // grey with all its items.
    static const std::set<std::string> s = {
        "mn_cmds", "mn_info", "Status1", "mn_config", "mn_help", "mn_restr", "mn_about",
        "Overview1", "ConfigurationHelpContents1", "mn_retries", "mn_hints", "mn_cfgmode",
        "mn_expertmode", "mn_popupuser", "mn_stop", "mn_srtc", "mn_bar", "mn_ping",
        // The status windows built so far.
        "mn_sint", "mn_gen", "mn_fc", "mn_pll", "mn_festat", "mn_lkst", "mn_pstat", "mn_hard",
        "mn_gps", "mn_sat", "mn_gpsid", "mn_pwr", "mn_boom", "mn_thread", "mn_route", "mn_arp",
        "mn_cpwr", "mn_crell", "mn_auxstat", "mn_ssstat", "mn_epstat", "mn_acpstat", "mn_dev",
        "mn_gain",
        // The record editors built so far.
        "mn_phy", "mn_log", "mn_global",
        // The operator commands built so far.
        "mn_install",
        // The station record editors: sensor lines, recentering, limits, GPS.
        "mn_sens", "mn_amass", "mn_lim", "mn_gpscfg",
        // The station's editors: authorization codes, factory record, scheduling.
        "mn_auth", "mn_man", "mn_windows",
        // The operator command dialogs.
        "mn_oper", "mn_vco", "mn_mass", "mn_statout", "mn_outs", "mn_user", "mn_dopt", "mn_start",
        "mn_dialc",
        // QuickView and the announcements.
        "mn_quick", "mn_annc",
        // The engineering tools built so far.
        "mn_eet", "mn_rdbg",
        // The CNP message window.
        "mn_cnp"};
    return s;
}

const char kHelpMain[] =
    "<html><head><title>Brannox Help</title></head><body>\n"
    "<h1>Brannox V610 Setup &amp; Control</h1>\n"
    "<p>Choose a station in the station chooser, or create one with the Manager, then press "
    "Register. The registration dialog chooses the V610 port (Configuration or Special "
    "Functions), the V610 interface, the PC's interface and the authorization code.</p>\n"
    "<p>The message list shows what is sent and received; the Status group counts packets, "
    "time-outs and errors. Cancel Cmd abandons the command in progress; Re-Register appears "
    "when the connection ended.</p>\n"
    "<p>See also the <a href=\"brox2cfg.htm\">configuration help</a>.</p>\n</body></html>\n";
const char kHelpConfig[] =
    "<html><head><title>Brannox Configuration Help</title></head><body>\n"
    "<h1>Configuration</h1>\n"
    "<p>The Configuration menu appears once a registration on the configuration port is "
    "complete. Each item reads the V610's current settings, lets you edit them and writes them "
    "back. Changes not yet written to the V610 are reported at exit.</p>\n</body></html>\n";

} // namespace

// What the engine shows through the windows.
class TMainHooks : public TTokenHooks {
  public:
    // Keeps only a reference; the window owns this object and outlives its use.
    explicit TMainHooks(Tmainform& w) : w_(w) {}

    // Tells the engine whether a window is on screen or waiting for a reply. devicedlgs, opercmds
    // and cnpwins are tested for null first because build_menu creates them long after the engine
    // exists. A window without a case counts as not showing.
    bool window_showing(TWindow win) override {
        switch (win) {
        case TWindow::keepalive_warning:
            return w_.cmdtimeoutdlg->isVisible();
        case TWindow::general_status:
            return w_.genstatdlg->isVisible();
        case TWindow::fault_code:
            return w_.faultdlg->isVisible();
        case TWindow::pll_status:
            return w_.plldlg->isVisible();
        case TWindow::front_end_status:
            return w_.festatdlg->isVisible();
        case TWindow::data_port_status:
            return w_.lstat4dlg->isVisible();
        case TWindow::interface_status:
            return w_.pstatdlg->isVisible();
        case TWindow::crell_command:
            return w_.ucrelcmddlg->isVisible();
        case TWindow::comm_status:
            return w_.commstatdlg->isVisible();
        case TWindow::aux_ad_status:
            return w_.auxstatdlg->isVisible();
        case TWindow::serial_sensor_status:
            return w_.ssstatdlg->isVisible();
        case TWindow::env_proc_status:
            return w_.epstatdlg->isVisible();
        case TWindow::acp_status:
            return w_.acpstatdlg->isVisible();
        case TWindow::communications:
            return w_.devicedlgs && w_.devicedlgs->commdlg->isVisible();
        case TWindow::aux_ad_editor_waiting:
            return w_.devicedlgs && w_.devicedlgs->aux_ad_pending();
        case TWindow::gps_status:
            return w_.gpsdlg->isVisible();
        case TWindow::satellite_status:
            return w_.gpssatdlg->isVisible();
        case TWindow::power_supply_status:
            return w_.pwrdlg->isVisible();
        case TWindow::misc_analog_status:
            return w_.boomdlg->isVisible();
        case TWindow::thread_status:
            return w_.thrdlg->isVisible();
        case TWindow::routing_table:
            return w_.routedlg->isVisible();
        case TWindow::arp_status:
            return w_.arpdlg->isVisible();
        case TWindow::schedules:
            return w_.devicedlgs && w_.devicedlgs->schedules_showing();
        case TWindow::advanced_serial:
            return w_.devicedlgs && w_.devicedlgs->sphy2dlg->isVisible();
        case TWindow::advanced_ethernet:
            return w_.devicedlgs && w_.devicedlgs->ephy2dlg->isVisible();
        case TWindow::calibration_start:
            return w_.opercmds && w_.opercmds->calibration_showing();
        case TWindow::announcements:
            return w_.anncdlg->isVisible();
        case TWindow::remote_debug:
            return w_.remdbgdlg->isVisible();
        case TWindow::cnp_message:
            return w_.cnpwins && w_.cnpwins->cnp_message_showing();
        case TWindow::smu_dialog_waiting:
            return w_.cnpwins && w_.cnpwins->smu_waiting();
        case TWindow::smu_please_wait:
            return w_.cnpwins && w_.cnpwins->smu_please_wait_showing();
        default:
            return false;
        }
    }
    // Reads the header field as a big-endian number and reinterprets it as signed, so offsets
    // below zero work: the bytes FF FF F1 F0 give -3600.
    int32_t time_zone_offset() override {
        return int32_t(be32(w_.tokens.header.clock_processing.data()));
    }
    void round_calibration_start(bool force) override {
        if (w_.opercmds) w_.opercmds->round_calibration_start(force);
    }
    void log_line(const std::string& line) override { w_.log_line(line); }
    void counters_changed() override { w_.refresh_counters(); }
    // Resets the button to its cancel role even when hiding it, so a tag of 1 left by
    // reregister_button cannot turn a later cancel into a new registration.
    void cancel_button(bool visible) override {
        w_.bt_abort->setProperty("tag", 0);
        w_.bt_abort->setText("Cancel Cmd");
        w_.bt_abort->setVisible(visible);
    }
    // The tag, not the caption, is what bt_abortClick looks at: 1 registers again, 0 cancels the
    // command. Caption and tag must change together.
    void reregister_button(bool visible) override {
        w_.bt_abort->setProperty("tag", visible ? 1 : 0);
        w_.bt_abort->setText(visible ? "Re-Register" : "Cancel Cmd");
        w_.bt_abort->setVisible(visible);
    }
    void set_titles(const std::string& caption, const std::string& app_title) override {
        w_.setWindowTitle(qs(caption));
        w_.app_title_ = app_title;
    }
    void reset_unregistered_ui() override { w_.reset_unregistered_ui(); }
    void menus_changed() override { w_.apply_menus(); }
    // The two boxes work out their colours when they are painted, so update() is enough for them.
    // The offset label is an ordinary label and has to be given its text and colour here.
    void repaint_indicators() override {
        w_.pb_1->update();
        w_.pb_phase->update();
        const TPhaseIndicator p = phase_indicator(
            w_.s.registered, w_.s.general_status.data(), w_.s.general_status.size(),
            w_.s.global_programming_received.data(), w_.s.global_programming_received.size());
        w_.lb_offset->setText(p.registered ? qs(p.offset_text) : QString());
        w_.lb_offset->setStyleSheet(p.maroon ? "color: maroon" : "color: black");
    }
    void set_time_label(const std::string& text) override { w_.stv_time->setText(qs(text)); }
    void set_clock_quality(int percent) override { w_.set_clock_quality(percent); }
    void show_fault_label(bool visible) override { w_.lb_fc->setVisible(visible); }
    void show_calibration_error(const std::string& text) override {
        w_.lb_calerr->setText(qs(text));
        w_.lb_calerr->setVisible(!text.empty());
    }
    // Uses show() and not exec(), so the call returns at once and the engine step that raised the
    // warning can finish.
    void show_keepalive_warning(const std::string& caption) override {
        w_.cmdtimeoutdlg->setWindowTitle(qs(caption));
        w_.cmdtimeoutdlg->show();
        QApplication::beep();
    }
    void hide_keepalive_warning() override { w_.cmdtimeoutdlg->hide(); }
    void hide_user_message() override { w_.msgrecvdlg->hide(); }
    void show_user_message(const std::string& caption, const std::string& text,
                           bool popup) override {
        w_.msgrecvdlg->take_message(qs(caption), qs(text), popup);
    }
    void reopen_status_windows() override { w_.reopen_status_windows(); }
    void close_main_window() override { w_.close_main_window(); }
    void add_poll_row(const uint8_t* data, size_t length) override {
        w_.polldlg->add_poll_row(data, length);
    }
    void finish_poll() override { w_.polldlg->finish_poll(); }
    void match_polled_station() override { w_.polldlg->match_polled_station(); }
    void show_ping_result(bool timed_out) override { w_.pingdlg->show_ping_result(timed_out); }
    void load_data_port_tab() override {
        if (w_.devicedlgs) w_.devicedlgs->load_data_port_tab();
    }
    void show_crell_options_comm() override {
        if (w_.devicedlgs) w_.devicedlgs->show_crell_options_comm();
    }
    // The reply is taken now; the modal editor opens once the dispatcher has
    // returned, so the engine keeps running under it.
    void edit_aux_ad_config(int length) override {
        // The delayed call has the window as its context object, so Qt drops it if the window is
        // destroyed first. When the reply is not accepted, no editor opens.
        if (w_.devicedlgs && w_.devicedlgs->take_aux_ad_reply(length))
            QTimer::singleShot(0, &w_, [this] { w_.devicedlgs->run_aux_ad_editor(); });
    }
    void show_schedules() override {
        if (w_.devicedlgs) w_.devicedlgs->show_schedules();
    }
    void offer_schedule_erase() override {
        if (w_.devicedlgs) w_.devicedlgs->offer_schedule_erase();
    }
    void save_authorization_codes() override {
        if (w_.devicedlgs) w_.devicedlgs->save_authorization_codes();
    }
    void clear_manufacturer_password() override {
        if (w_.devicedlgs) w_.devicedlgs->clear_manufacturer_password();
    }
    void show_crell_options_serial() override {
        if (w_.devicedlgs) w_.devicedlgs->show_crell_options_serial();
    }
    void show_crell_options_ethernet() override {
        if (w_.devicedlgs) w_.devicedlgs->show_crell_options_ethernet();
    }

    // ---- The CNP windows.
    void show_cnp_reply(int length) override {
        if (w_.cnpwins) w_.cnpwins->show_cnp_reply(length);
    }
    void handle_smu_reply(int length) override {
        if (w_.cnpwins) w_.cnpwins->handle_smu_reply(length);
    }
    void hide_smu_please_wait() override {
        if (w_.cnpwins) w_.cnpwins->hide_smu_please_wait();
    }

    // ---- Status windows.
    void refresh_general_status() override { w_.genstatdlg->refresh_general_status(); }
    void refresh_fault_code() override { w_.faultdlg->refresh_fault_code(); }
    void refresh_pll_status() override { w_.plldlg->refresh_pll_status(); }
    void refresh_front_end_status() override { w_.festatdlg->refresh_front_end_status(); }
    void refresh_data_port_status(int port) override {
        w_.lstat4dlg->refresh_data_port_status(port);
    }
    void refresh_interface_status() override { w_.pstatdlg->refresh_interface_status(); }
    void refresh_gps_status() override { w_.gpsdlg->refresh_gps_status(); }
    void refresh_satellite_status() override { w_.gpssatdlg->refresh_satellite_status(); }
    void refresh_power_supply_status() override { w_.pwrdlg->refresh_power_supply_status(); }
    void refresh_misc_analog_status() override { w_.boomdlg->refresh_misc_analog_status(); }
    void set_thread_names() override { w_.thrdlg->set_thread_names(); }
    void refresh_thread_status() override { w_.thrdlg->refresh_thread_status(); }
    void refresh_routing_table() override { w_.routedlg->refresh_routing_table(); }
    void refresh_arp_status() override { w_.arpdlg->refresh_arp_status(); }
    void refresh_crell_control() override { w_.ucrelcmddlg->refresh_crell_control(); }
    void refresh_comm_status() override { w_.commstatdlg->refresh_comm_status(); }
    void refresh_aux_ad_status() override { w_.auxstatdlg->refresh_aux_ad_status(); }
    void refresh_serial_sensor_status(const uint8_t* block, size_t length) override {
        w_.ssstatdlg->refresh_serial_sensor_status(block, length);
    }
    void clear_serial_sensor_status() override { w_.ssstatdlg->clear_serial_sensor_status(); }
    void refresh_env_proc_status() override {
        // The item shows exactly while a processor is found; the menus are
        // applied again only when that changes, not at every refresh.
        bool& shown = w_.engine->menus["mn_epstat"].visible;
        const bool found = any_env_proc_present(w_.s.env_proc_status.data());
        if (shown != found) {
            // shown is a reference into the engine's menu state, so this assignment already
            // changes the item; it must come before apply_menus copies that state to the actions.
            shown = found;
            w_.apply_menus();
        }
        w_.epstatdlg->refresh_env_proc_status();
    }
    void refresh_acp_status(const uint8_t* block, size_t length) override {
        w_.acpstatdlg->refresh_acp_status(block, length);
    }
    void show_cnp_devices() override { w_.devdlg->show_cnp_devices(); }
    void show_digitizer_calibration() override { w_.gaindlg->show_digitizer_calibration(); }
    void take_quickview_data() override { w_.quickdlg->take_quickview_data(); }
    void load_announcements() override { w_.anncdlg->load_announcements(); }

    // ---- Engineering tools.
    void write_next_eeprom_segment() override { w_.eetestdlg->write_next_eeprom_segment(); }
    void verify_eeprom_block(const uint8_t* data, size_t length) override {
        w_.eetestdlg->verify_eeprom_block(data, length);
    }
    void poll_remote_debug() override { w_.remdbgdlg->poll_remote_debug(); }
    void take_remote_debug_text() override { w_.remdbgdlg->take_remote_debug_text(); }

  private:
    Tmainform& w_;
};

// Builds everything in order of dependence: options and globals, hooks and engine, widgets,
// dialogs, and last the menu, whose actions refer to all of them. No station is known yet when it
// ends; only the selection timer is running, and its first firing carries on from here.
Tmainform::Tmainform(const TStartupOptions& options, QWidget* parent) : QMainWindow(parent) {
    ctx.options = options;
    ctx.working_dir = platform::program_dir(options.working_dir_switch);
    // Comes before the options are copied into s and d, since initialising them afterwards could
    // undo those assignments.
    init_globals(s, d);
    s.working_dir = ctx.working_dir;
    s.expert_mode = options.expert_mode;
    s.factory_mode = options.factory_mode;
    s.remote_debug_allowed = options.remote_debug_allowed;
    s.eeprom_test_allowed = options.eeprom_test_allowed;
    d.builder_mode = options.builder_mode;
    d.auto_keepalive = options.auto_keepalive;
    d.console_mode = options.console_mode;
    d.template_mode = options.template_mode;
    hooks = std::make_unique<TMainHooks>(*this);
    engine = std::make_unique<TEngine>(s, d, *hooks);
    // Hooks and engine need each other. The engine takes the hooks in its constructor, so the
    // hooks can learn of the engine only afterwards, through bind.
    hooks->bind(*engine, tokens);

    setWindowTitle("Brannox Setup & Control");
    auto* central = new QWidget;
    auto* lay = new QHBoxLayout(central);
    msgs = named(new QListWidget, "msgs");
    msgs->setSelectionMode(QAbstractItemView::ExtendedSelection);
    msgs->setContextMenuPolicy(Qt::CustomContextMenu);
    msgs->setMinimumWidth(520);
    msg_menu = new QMenu(this);
    copy_msgs = msg_menu->addAction("Copy Text");
    copy_msgs->setObjectName("copy_msgs");
    sel_all = msg_menu->addAction("Select All");
    sel_all->setObjectName("sel_all");
    // The signal gives a position inside the list's viewport, while popup wants screen
    // coordinates, hence the mapping.
    connect(msgs, &QListWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { msg_menu->popup(msgs->viewport()->mapToGlobal(p)); });
    connect(copy_msgs, &QAction::triggered, this, &Tmainform::copy_msgsClick);
    connect(sel_all, &QAction::triggered, this, &Tmainform::sel_allClick);
    lay->addWidget(msgs, 1);

    auto* side = new QVBoxLayout;
    status_group = new QGroupBox("Status");
    auto* g = new QGridLayout(status_group);
    int row = 0;
    // Adds one caption and number pair and returns the number's label. row is captured by
    // reference and moves on with each call, so the full-width labels added after the counters
    // continue on the next free row.
    auto counter = [&](const char* caption, const char* name) {
        g->addWidget(new QLabel(caption), row, 0);
        QLabel* l = named(new QLabel("0"), name);
        g->addWidget(l, row++, 1);
        return l;
    };
    stv_total = counter("Total Packets", "stv_total");
    stv_cmdto = counter("Cmd Timeouts", "stv_cmdto");
    stv_seq = counter("Out of Window", "stv_seq");
    stv_check = counter("Checksum Errors", "stv_check");
    stv_io = counter("I/O Errors", "stv_io");
    stv_bps = counter("Average Received Bps", "stv_bps");
    stv_time = named(new QLabel, "stv_time");
    g->addWidget(stv_time, row++, 0, 1, 2);
    lb_fc = named(new QLabel("Check Fault Code"), "lb_fc");
    lb_fc->setStyleSheet("color: red");
    lb_fc->hide();
    g->addWidget(lb_fc, row++, 0, 1, 2);
    lb_calerr = named(new QLabel, "lb_calerr");
    lb_calerr->hide();
    g->addWidget(lb_calerr, row++, 0, 1, 2);
    side->addWidget(status_group);

    auto* panel = new QGridLayout;
    // Reads the general status record each time it paints. A change of state shows only after
    // update() is called on the box, which the hooks and reset_unregistered_ui do.
    pb_1 = new TPaintBox("pb_1", QSize(12, 12), [this](QPainter& p, QWidget* w) {
        const TLedColour c =
            cal_status_colour(s.registered, s.general_status.data(), s.general_status.size());
        p.fillRect(0, 0, 12, 12, led_colour(c, w));
    });
    // Draws the phase as a coloured box with a vertical line at the marker's x position. Without a
    // registration it paints the plain button colour and no line.
    pb_phase = new TPaintBox("pb_phase", QSize(36, 16), [this](QPainter& p, QWidget* w) {
        const TPhaseIndicator ph = phase_indicator(
            s.registered, s.general_status.data(), s.general_status.size(),
            s.global_programming_received.data(), s.global_programming_received.size());
        if (!ph.registered) {
            p.fillRect(0, 0, 36, 16, led_colour(TLedColour::button_face, w));
            return;
        }
        p.fillRect(0, 0, 36, 16, led_colour(ph.box, w));
        // Black would be hard to see on red, so the line turns white there. The pen is two pixels
        // wide.
        p.setPen(QPen(ph.box == TLedColour::red ? Qt::white : Qt::black, 2, Qt::SolidLine));
        p.drawLine(ph.marker, 0, ph.marker, 15);
    });
    mtr_clock = named(new QProgressBar, "mtr_clock");
    mtr_clock->setRange(0, 100);
    mtr_clock->setValue(0);
    mtr_clock->setTextVisible(false);
    lb_offset = named(new QLabel, "lb_offset");
    panel->addWidget(new QLabel("CAL Status"), 0, 0);
    panel->addWidget(pb_1, 0, 1);
    panel->addWidget(new QLabel("Clock"), 1, 0);
    panel->addWidget(mtr_clock, 1, 1);
    panel->addWidget(new QLabel("Phase"), 2, 0);
    panel->addWidget(pb_phase, 2, 1);
    panel->addWidget(lb_offset, 2, 2);
    side->addLayout(panel);
    bt_abort = named(new QPushButton("Cancel Cmd"), "bt_abort");
    bt_abort->setProperty("tag", 0);
    btn_close = named(new QPushButton("Exit"), "btn_close");
    side->addWidget(bt_abort);
    side->addWidget(btn_close);
    side->addStretch();
    lay->addLayout(side);
    setCentralWidget(central);
    connect(btn_close, &QPushButton::clicked, this, &Tmainform::btn_closeClick);
    connect(bt_abort, &QPushButton::clicked, this, &Tmainform::bt_abortClick);

    // The dialogs, created hidden; each lives as long as the window.
    serverdlg = new Tserverdlg(this);
    AboutBox = new TAboutBox(this);
    closedlg = new Tclosedlg(this);
    cmdtimeoutdlg = new Tcmdtimeoutdlg(this);
    v610dlg = new Tv610dlg(this);
    brannoxdlg = new Tbrannoxdlg(this);
    // The creation order matters: this dialog takes the V610 and parameter dialogs by
    // dereferencing their pointers, and the station chooser on the next line does the same with
    // this one.
    editdlg = new Teditdlg(ctx, *v610dlg, *brannoxdlg, this);
    statseldlg = new Tstatseldlg(ctx, *editdlg, this);
    makestndlg = new Tmakestndlg(this);
    polldlg = new Tpolldlg(ctx, *engine, this);
    pingdlg = new Tpingdlg(ctx, *engine, this);
    // The poll and ping dialogs get a way to start and stop the main window's engine timers
    // without knowing the window. Both use the same enable_timers, so the last call decides.
    polldlg->enable_timers = [this](bool on) { enable_timers(on); };
    pingdlg->enable_timers = [this](bool on) { enable_timers(on); };
    ctx.unit_poll = [this] { return polldlg->show_discovery_dialog(); };
    ctx.ping_station = [this](const std::string& id, int port_offset) {
        TProbeTransport t;
        t.interface_index = -1; // the station's own interface
        pingdlg->ping_station(id, port_offset, t);
    };
    // Shares the callback made just above, so it must be assigned after ctx.ping_station, or an
    // empty function would be copied.
    serverdlg->ping_station = ctx.ping_station;
    cmdtimeoutdlg->reset_timeout = [this] {
        d.control_flags = 0;
        engine->queue_command(25, 0);
    };
    ctx.help_page = [this](const std::string&) { show_help_pages(true); };
    // Adapts the configuration server window to the shell's callback type: the integer mode and
    // flag become booleans, and the station that comes back is converted before done receives it.
    // done is captured by value because the reply can arrive after this call has returned.
    ctx.show_configserver = [](const std::string& dir, int mode, TConfigServerCallback done,
                               int flag) {
        show_configserver_transfer(dir, mode == 1, flag != 0,
                                   [done](const csxfer::TConfigServerStation& st) {
                                       done(brannox_configserver_station(st));
                                   });
    };
    ctx.hide_configserver = [] { hide_configserver_transfer(); };

    // One environment serves all the status windows. It gives them the shared state, the engine,
    // the saved window places and a way to tick their own menu item. The tick goes into
    // engine->menus first and then to the action, so the next apply_menus does not undo it.
    status_env =
        std::make_unique<TStatusEnv>(TStatusEnv{s, d, *engine, &settings.places,
                                                [this](const std::string& item, bool checked) {
                                                    engine->menus[item].checked = checked;
                                                    apply_menus();
                                                },
                                                [this] { return hooks->time_zone_offset(); }});
    genstatdlg = new Tgenstatdlg(*status_env, this);
    faultdlg = new Tfaultdlg(*status_env, this);
    plldlg = new Tplldlg(*status_env, this);
    festatdlg = new Tfestatdlg(*status_env, this);
    lstat4dlg = new Tlstat4dlg(*status_env, this);
    pstatdlg = new Tpstatdlg(*status_env, this);
    ucrelcmddlg = new Tucrelcmd_dlg(*status_env, this);
    commstatdlg = new Tcommstatdlg(*status_env, this);
    epstatdlg = new Tepstatdlg(*status_env, this);
    acpstatdlg = new Tacpstatdlg(*status_env, this);
    auxstatdlg = new Tauxstatdlg(*status_env, this);
    ssstatdlg = new Tssstatdlg(*status_env, this);
    devdlg = new Tdevdlg(*status_env, this);
    gaindlg = new Tgaindlg(*status_env, this);
    selphydlg = new Tselphydlg(*status_env, this);
    statintdlg = new Tstatintdlg(*status_env, this);
    infodlg = new Tinfodlg(*status_env, this);
    msgrecvdlg = new Tmsgrecvdlg(this);
    gpsdlg = new Tgpsdlg(*status_env, this);
    gpssatdlg = new Tgpssatdlg(*status_env, this);
    gpsiddlg = new Tgpsiddlg(*status_env, this);
    pwrdlg = new Tpwrdlg(*status_env, this);
    boomdlg = new Tboomdlg(*status_env, this);
    thrdlg = new Tthrdlg(*status_env, this);
    routedlg = new Troutedlg(*status_env, this);
    arpdlg = new Tarpdlg(*status_env, this);
    // QuickView takes the same pieces one by one instead of through status_env, with a callback
    // bound to its own menu item.
    quickdlg = new Tquickdlg(
        s, d, *engine, &settings.places,
        [this](bool checked) {
            engine->menus["mn_quick"].checked = checked;
            apply_menus();
        },
        this);
    anncdlg = new Tanncdlg(s, d, *engine, this);
    eetestdlg = new Teetestdlg(*engine, this);
    remdbgdlg = new Tremdbgdlg(*engine, this);

    // The menu comes before FormCreate and after all dialogs: its connections use the dialog
    // pointers, and FormCreate logs through the engine into a window that is by then complete.
    build_menu();
    FormCreate();

    // Only this timer starts here. The 27 ms and 100 ms timers call into the engine and stay
    // stopped until enable_timers turns them on.
    seltimer.setInterval(200);
    polltimer.setInterval(27);
    ms100.setInterval(100);
    connect(&seltimer, &QTimer::timeout, this, &Tmainform::seltimerTimer);
    connect(&polltimer, &QTimer::timeout, this, &Tmainform::polltimerTimer);
    connect(&ms100, &QTimer::timeout, this, &Tmainform::ms100Timer);
    seltimer.start();
    // "Show Hints" switches the program's tool tips.
    qApp->installEventFilter(this);
}

Tmainform::~Tmainform() {
    // The filter goes first because eventFilter reads engine->menus, and the timers stop next
    // because their handlers call the engine. Only then can the engine be destroyed; the child
    // dialogs are deleted later by Qt.
    qApp->removeEventFilter(this);
    seltimer.stop();
    polltimer.stop();
    ms100.stop();
    engine.reset();
}

// Replays the lines collected while the command line was parsed, when there was no list to show
// them. The abort button starts hidden, since no command is running yet.
void Tmainform::FormCreate() {
    msgs->clear();
    for (const std::string& l : ctx.options.log_lines)
        engine->log_message(l);
    bt_abort->hide();
}

// Creates the menus from the main_menu_items table. A parent has to stand before its children
// there: menus.at throws when it meets a parent that has not been created yet.
void Tmainform::build_menu() {
    std::map<std::string, QMenu*> menus;
    for (const TMenuItemDef& it : main_menu_items()) {
        const QString caption = QString::fromLatin1(it.caption);
        QAction* a = nullptr;
        // An entry without a parent is a menu on the bar. mn_restr has a parent but is itself a
        // menu, so it is picked out by name; the other entries become separators or plain items.
        const bool is_menu = std::string(it.parent).empty() || std::string(it.name) == "mn_restr";
        if (is_menu) {
            QMenu* m = std::string(it.parent).empty() ? menuBar()->addMenu(caption)
                                                      : menus.at(it.parent)->addMenu(caption);
            m->setObjectName(it.name);
            menus[it.name] = m;
            a = m->menuAction();
        } else if (std::string(it.caption) == "-") {
            a = menus.at(it.parent)->addSeparator();
        } else {
            a = menus.at(it.parent)->addAction(caption);
        }
        a->setObjectName(it.name);
        a->setCheckable(it.checkable);
        // This map is the link between an item's name and its action. apply_menus walks it, and
        // menu_item looks names up in it.
        actions_[it.name] = a;
    }
// Sets each listed member pointer to the action of the same name, so mn_ping becomes
// actions_.at("mn_ping"). A name in the list but not in the table throws here at start-up instead
// of leaving a wild pointer.
#define BROX_BIND_ITEM(n) n = actions_.at(#n);
    BROX_MENU_ITEMS(BROX_BIND_ITEM)
#undef BROX_BIND_ITEM
    connect(mn_about, &QAction::triggered, this, &Tmainform::mn_aboutClick);
    connect(Overview1, &QAction::triggered, this, &Tmainform::Overview1Click);
    connect(ConfigurationHelpContents1, &QAction::triggered, this,
            &Tmainform::ConfigurationHelpContents1Click);
    connect(mn_expertmode, &QAction::triggered, this, &Tmainform::mn_expertmodeClick);
    connect(mn_cfgmode, &QAction::triggered, this, &Tmainform::mn_cfgmodeClick);
    connect(mn_hints, &QAction::triggered, this, &Tmainform::mn_hintsClick);
    connect(mn_retries, &QAction::triggered, this, &Tmainform::mn_retriesClick);
    connect(mn_popupuser, &QAction::triggered, this, &Tmainform::mn_popupuserClick);
    connect(mn_stop, &QAction::triggered, this, &Tmainform::mn_stopClick);
    connect(mn_srtc, &QAction::triggered, this, &Tmainform::mn_srtcClick);
    connect(mn_ping, &QAction::triggered, this, &Tmainform::mn_pingClick);
    connect(mn_sint, &QAction::triggered, this, &Tmainform::mn_sintClick);
    connect(mn_gen, &QAction::triggered, this, &Tmainform::mn_genClick);
    connect(mn_fc, &QAction::triggered, this, &Tmainform::mn_fcClick);
    connect(mn_pll, &QAction::triggered, this, &Tmainform::mn_pllClick);
    connect(mn_festat, &QAction::triggered, this, &Tmainform::mn_festatClick);
    connect(mn_lkst, &QAction::triggered, this, &Tmainform::mn_lkstClick);
    connect(mn_pstat, &QAction::triggered, this, &Tmainform::mn_pstatClick);
    connect(mn_hard, &QAction::triggered, this, &Tmainform::mn_hardClick);
    connect(mn_gps, &QAction::triggered, this, [this] { gpsdlg->toggle(); });
    connect(mn_sat, &QAction::triggered, this, [this] { gpssatdlg->toggle(); });
    connect(mn_pwr, &QAction::triggered, this, [this] { pwrdlg->toggle(); });
    // The misc analog window is switched by hand: a second choice of the item hides it, and the
    // first opens it through show_misc_analog_status.
    connect(mn_boom, &QAction::triggered, this, [this] {
        if (boomdlg->isVisible())
            boomdlg->hide();
        else
            boomdlg->show_misc_analog_status();
    });
    connect(mn_thread, &QAction::triggered, this, [this] { thrdlg->toggle(); });
    connect(mn_arp, &QAction::triggered, this, [this] { arpdlg->toggle(); });
    connect(mn_gpsid, &QAction::triggered, this, [this] { gpsiddlg->show_status(); });
    // The routing table opens with its reply; the item also ends a Close's hold.
    connect(mn_route, &QAction::triggered, this, [this] {
        s.routing_refresh_pending = false;
        engine->queue_command(37, 576);
    });
    connect(mn_cpwr, &QAction::triggered, this, &Tmainform::mn_cpwrClick);
    connect(mn_crell, &QAction::triggered, this, &Tmainform::mn_crellClick);
    connect(mn_auxstat, &QAction::triggered, this, &Tmainform::mn_auxstatClick);
    connect(mn_ssstat, &QAction::triggered, this, &Tmainform::mn_ssstatClick);
    connect(mn_epstat, &QAction::triggered, this, &Tmainform::mn_epstatClick);
    connect(mn_acpstat, &QAction::triggered, this, &Tmainform::mn_acpstatClick);
    connect(mn_dev, &QAction::triggered, this, &Tmainform::mn_devClick);
    connect(mn_gain, &QAction::triggered, this, &Tmainform::mn_gainClick);
    connect(mn_quick, &QAction::triggered, this, [this] { quickdlg->toggle(); });
    // Choosing this item only queues the request; nothing opens here. The announcements window is
    // filled through the load_announcements hook.
    connect(mn_annc, &QAction::triggered, this, [this] { engine->queue_subcommand(1, 104); });
    connect(mn_eet, &QAction::triggered, eetestdlg, &Teetestdlg::open_eeprom_test);
    connect(mn_rdbg, &QAction::triggered, remdbgdlg, &Tremdbgdlg::open_remote_debug);
    devicedlgs = std::make_unique<TDeviceDialogs>(*engine, this);
    // The editors are modal: each opens once the menu has closed and the
    // action that chose it has returned.
    auto editor = [this](void (TDeviceDialogs::*edit)()) {
        // Returns a handler that remembers which editor to run. The unary * binds tighter than .*,
        // so the unique_ptr is dereferenced first and the member function is then called on the
        // dialogs object, looked up when the timer fires.
        return
            [this, edit] { QTimer::singleShot(0, this, [this, edit] { (*devicedlgs.*edit)(); }); };
    };
    // The newer model's interfaces item is "Communications...".
    connect(mn_phy, &QAction::triggered, this, [this, editor] {
        editor(d.newer_model ? &TDeviceDialogs::edit_communications
                             : &TDeviceDialogs::edit_physical_interfaces)();
    });
    connect(mn_log, &QAction::triggered, this, editor(&TDeviceDialogs::edit_data_ports));
    connect(mn_global, &QAction::triggered, this, editor(&TDeviceDialogs::edit_global_programming));
    connect(mn_install, &QAction::triggered, this, editor(&TDeviceDialogs::send_installer_command));
    connect(mn_sens, &QAction::triggered, this, editor(&TDeviceDialogs::edit_sensor_control));
    connect(mn_lim, &QAction::triggered, this, editor(&TDeviceDialogs::edit_operating_limits));
    // These two only read their record; its reply opens the editor.
    connect(mn_amass, &QAction::triggered, this, [this] {
        engine->queue_command(code_byte(TCommandCode::request_auto_recenter),
                              uint16_t(rec::kAutoRecenter));
    });
    connect(mn_gpscfg, &QAction::triggered, this, [this] {
        engine->queue_command(code_byte(TCommandCode::request_gps_parameters),
                              uint16_t(rec::kGpsParameters));
    });
    connect(mn_auth, &QAction::triggered, this, editor(&TDeviceDialogs::authorization_codes_item));
    connect(mn_man, &QAction::triggered, this, editor(&TDeviceDialogs::edit_manufacturer_area));
    connect(mn_windows, &QAction::triggered, this, [this] { devicedlgs->scheduling_item(); });
    // The -MP= password is handed to the factory record's editor and kept
    // nowhere else.
    devicedlgs->mandlg->form.preset_password = ctx.options.preset_manufacturer_password;
    // The characters are overwritten before clear(), which alone would only set the length to
    // zero. This has to follow the copy into the editor's form above.
    std::fill(ctx.options.preset_manufacturer_password.begin(),
              ctx.options.preset_manufacturer_password.end(), '\0');
    ctx.options.preset_manufacturer_password.clear();
    devicedlgs->clear_manufacturer_password();
    devicedlgs->time_zone_offset = [this] { return hooks->time_zone_offset(); };
    // set_main_title stores the station's name as the application title, and the next line
    // replaces it with the id, so the two must stay in this order.
    devicedlgs->station_changed = [this] {
        set_main_title();
        app_title_ = s.station_id;
    };
    devicedlgs->make_station = [this] { makestndlg->open_make_station(ctx, settings, {}); };
    devicedlgs->firmware_waiting = [this] {
        return hooks->window_showing(TWindow::firmware_waiting);
    };
    devicedlgs->reboot_offer = [this] { hooks->offer_reboot_after_flash(); };
    opercmds = std::make_unique<TOperCommandDialogs>(*engine, this,
                                                     [this] { return hooks->time_zone_offset(); });
    // Does for the operator commands what editor does for the device dialogs: the dialog opens
    // from the event loop, after the menu's handler has returned.
    auto command = [this](void (TOperCommandDialogs::*open)()) {
        return [this, open] { QTimer::singleShot(0, this, [this, open] { (*opercmds.*open)(); }); };
    };
    connect(mn_oper, &QAction::triggered, this,
            [this] { QTimer::singleShot(0, this, [this] { opercmds->edit_system_control(); }); });
    connect(mn_vco, &QAction::triggered, this, command(&TOperCommandDialogs::edit_vco_control));
    connect(mn_mass, &QAction::triggered, this,
            command(&TOperCommandDialogs::pulse_sensor_control));
    connect(mn_statout, &QAction::triggered, this,
            command(&TOperCommandDialogs::edit_status_outputs));
    connect(mn_outs, &QAction::triggered, this, command(&TOperCommandDialogs::edit_opto_outputs));
    connect(mn_user, &QAction::triggered, this, command(&TOperCommandDialogs::user_message));
    connect(mn_dopt, &QAction::triggered, this, command(&TOperCommandDialogs::edit_device_options));
    connect(mn_start, &QAction::triggered, this, command(&TOperCommandDialogs::start_calibration));
    connect(mn_dialc, &QAction::triggered, this, command(&TOperCommandDialogs::dial_out_menu));
    // Created last of the three dialog groups. Until this line the hooks find a null pointer and
    // skip their CNP calls.
    cnpwins = std::make_unique<TCnpWindows>(*engine, this);
    // The operator's message takes the next reply from the aux A/D editor.
    cnpwins->cnpdlg->form.clear_aux_ad_routing = [this] {
        devicedlgs->auxaddlg->form.pending = false;
    };
    connect(mn_cnp, &QAction::triggered, this, [this] { cnpwins->open_cnp_message(); });
    // The CNP Devices window's "Click": the devices whose programming dialog
    // the program has.
    devdlg->programming[13] = [this] { cnpwins->start_smu_sequence(); };
    devdlg->programming[32] = [this] { devicedlgs->request_aux_ad_config(); };

    // The actions so far have only the table's captions. This first pass gives them the engine's
    // visibility, enabling, check marks and captions.
    apply_menus();
}

// Copies the engine's menu state to the Qt actions, and never the other way. Code that wants to
// change an item writes engine->menus and then calls this; a change made directly to an action
// would be overwritten at the next call.
void Tmainform::apply_menus() {
    for (auto& [name, a] : actions_) {
        const TMenuItemState& st = engine->menus[name];
        a->setVisible(st.visible);
        // Both conditions must hold: the engine allows the item at the moment, and the program has
        // a window for it. Visibility depends on the engine alone, so an item without a window
        // still shows, but grey.
        a->setEnabled(st.enabled && available_items().count(name) != 0);
        // The older model's storage-device and dialer window is not built yet.
        if (name == "mn_crell" && !d.newer_model) a->setEnabled(false);
        // setChecked does not emit triggered, so the click handlers do not run again from here.
        if (a->isCheckable()) a->setChecked(st.checked);
        if (!a->isSeparator()) {
            // A caption's "&&" shows one ampersand; single "&" marks the accelerator.
            a->setText(qs(st.caption));
        }
    }
}

// Gives a null pointer for an unknown name, so a caller has to test the result.
QAction* Tmainform::menu_item(const std::string& name) const {
    auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : it->second;
}

void Tmainform::log_line(const std::string& line) {
    // Drops the oldest line once the list holds kMaxLogLines, so it never grows past that number.
    // takeItem hands the item over to the caller, which is why it is deleted here.
    if (msgs->count() >= kMaxLogLines) delete msgs->takeItem(0);
    msgs->addItem(qs(line));
    msgs->scrollToBottom();
}

void Tmainform::refresh_counters() {
    stv_total->setNum(int(s.total_packets));
    stv_cmdto->setNum(int(s.cmd_timeouts));
    stv_seq->setNum(int(s.out_of_window));
    stv_check->setNum(int(s.checksum_errors));
    stv_io->setNum(int(s.io_errors));
    stv_bps->setNum(int(s.average_received_bps));
}

// Starts or stops the two engine timers together; the selection timer is not touched.
void Tmainform::enable_timers(bool on) {
    if (on) {
        polltimer.start();
        ms100.start();
    } else {
        polltimer.stop();
        ms100.stop();
    }
    // Cleared in both cases, so a busy mark left from before the switch cannot hold up the first
    // step after it.
    s.timer_busy = false;
}

void Tmainform::set_main_title() {
    // The fixed part is 39 characters long, so the cut at 46 leaves 7 bytes of the station's name:
    // "STATION12" appears as "STATION". The uncut name is kept in app_title_.
    setWindowTitle(qs(("Brannox V610 Setup & Control - Station " + s.station_name).substr(0, 46)));
    app_title_ = s.station_name;
}

// Returns the window to its unregistered look. s.registered is cleared first because both painted
// boxes read it when they redraw; the offset label and clock bar hold their own contents and are
// emptied by hand.
void Tmainform::reset_unregistered_ui() {
    s.registered = false;
    quickdlg->stop_quickview();
    set_main_title();
    pb_1->update();
    pb_phase->update();
    lb_offset->clear();
    mtr_clock->setValue(0);
    mtr_clock->setTextVisible(false);
    mtr_clock->setStyleSheet({});
}

void Tmainform::set_clock_quality(int percent) {
    const TClockProcessing cp;
    if (cp.highest == 0) return;
    const TLedColour c = clock_quality_colour(percent, cp.lowest, cp.highest);
    // Any colour other than red or yellow is shown as lime.
    const char* colour = c == TLedColour::red ? "red" : c == TLedColour::yellow ? "yellow" : "lime";
    mtr_clock->setStyleSheet(QString("QProgressBar::chunk { background-color: %1; }").arg(colour));
    mtr_clock->setTextVisible(true);
    // Qt replaces %p with the percentage and leaves the last % as it is. With the range at 0 to
    // 100, 85 reads "Clock 85%".
    mtr_clock->setFormat("Clock %p%");
    mtr_clock->setValue(percent);
}

namespace {

struct THelpPage {
    const char* name;
    const char* text;
};
// The order counts. Overview1Click opens the path of the last page,
// ConfigurationHelpContents1Click uses index 0, and show_help_pages lets a rewritten page open
// those after it.
constexpr THelpPage kHelpPages[] = {{"brox2cfg.htm", kHelpConfig}, {"brox2help.htm", kHelpMain}};

// Writes a page into the per-user cache directory when the file there differs
// in size; true when it was written.
bool write_help_page(const THelpPage& p, std::string& path) {
    const std::string dir = platform::cache_dir();
    platform::make_dirs(dir);
    // path is set before the early return, so the caller gets the page's location whether or not
    // it was written.
    path = platform::join_path(dir, p.name);
    const std::string text = p.text;
    QFile f(qs(path));
    if (f.exists() && f.size() == qint64(text.size())) return false;
    // A failed write also returns false, so false means either that the file was already there or
    // that it could not be written.
    return platform::write_file_atomic(path, text, 0644);
}

} // namespace

// open_document, when set, replaces the desktop's default handler; without it the file goes to
// whatever program the system opens such pages with.
void Tmainform::open_help(const std::string& path) {
    if (open_document)
        open_document(path);
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(qs(path)));
}

// With open false, only what is new gets shown. If just the main page was rewritten, it alone
// opens; if the configuration page, which comes first, was rewritten, both open.
void Tmainform::show_help_pages(bool open) {
    for (const THelpPage& p : kHelpPages) {
        std::string path;
        if (write_help_page(p, path)) open = true; // a rewritten page opens the rest too
        if (open) open_help(path);
    }
}

void Tmainform::Overview1Click() {
    std::string path;
    for (const THelpPage& p : kHelpPages)
        write_help_page(p, path);
    open_help(path); // the main page comes last
}

void Tmainform::ConfigurationHelpContents1Click() {
    std::string path;
    write_help_page(kHelpPages[0], path);
    write_help_page(kHelpPages[1], path);
    open_help(platform::join_path(platform::cache_dir(), kHelpPages[0].name));
}

void Tmainform::mn_aboutClick() {
    AboutBox->exec();
}

// Qt has already switched the check mark when this runs, so isChecked gives the wanted state. Any
// answer other than yes turns it back to off, and apply_menus at the end removes the mark again.
void Tmainform::mn_expertmodeClick() {
    bool on = mn_expertmode->isChecked();
    if (on && platform::message_box("Expert Mode permits unrestricted control of the V610. You may "
                                    "enter parameters that could "
                                    "cause the V610 not to operate, or produce invalid data. "
                                    "Expert Mode should be used only if "
                                    "you are an Expert! Enable Expert Mode?",
                                    platform::MsgKind::warning,
                                    platform::MsgButtons::yes_no) != platform::MsgResult::yes)
        on = false;
    // The expert menu rules are applied only when the mode really changes; declining the question
    // while it was off leaves them alone.
    const bool changed = on != s.expert_mode;
    s.expert_mode = on;
    engine->menus["mn_expertmode"].checked = on;
    if (changed) apply_expert_mode(engine->menus, engine->menu_context());
    apply_menus();
}

void Tmainform::mn_cfgmodeClick() {
    d.builder_mode = mn_cfgmode->isChecked();
    engine->menus["mn_cfgmode"].checked = d.builder_mode;
    // Either mode is enough to show this item, so leaving builder mode keeps it visible in expert
    // mode.
    engine->menus["mn_scfg"].visible = d.builder_mode || s.expert_mode;
    apply_menus();
}

// The value goes to two places: eventFilter reads the menu state at once, and the places record
// holds it for saving. Qt has already changed the mark, so apply_menus is not needed.
void Tmainform::mn_hintsClick() {
    engine->menus["mn_hints"].checked = mn_hints->isChecked();
    settings.places.hints = mn_hints->isChecked();
}

void Tmainform::mn_retriesClick() {
    s.show_retries = mn_retries->isChecked();
    engine->menus["mn_retries"].checked = s.show_retries;
}

void Tmainform::mn_popupuserClick() {
    s.popup_user_messages = mn_popupuser->isChecked();
    engine->menus["mn_popupuser"].checked = s.popup_user_messages;
}

void Tmainform::mn_stopClick() {
    engine->queue_command(36, 0);
}

// Sets the datalogger's clock from the PC only after the user confirms; closing the question
// without OK sends nothing.
void Tmainform::mn_srtcClick() {
    if (platform::message_box(
            "RTC set automatically to UTC by GPS, do you wish to override with your "
            "system clock",
            platform::MsgKind::confirmation,
            platform::MsgButtons::ok_cancel) != platform::MsgResult::ok)
        return;
    // The clock counts microseconds, so dividing by a million gives seconds. gmtime_r yields UTC,
    // which keeps the PC's time zone out of the result.
    const time_t now = time_t(platform::clock().unix_us() / 1000000);
    std::tm t{};
    gmtime_r(&now, &t);
    // Two-digit BCD in the order second, minute, hour, zero, day, month, year, zero. tm_mon starts
    // at 0 and tm_year at 1900, hence the corrections: 5 March 2024, 14:07:09 becomes 09 07 14 00
    // 05 03 24 00 in hex. The record must be complete before the command is queued.
    d.rtc = {bcd(t.tm_sec),
             bcd(t.tm_min),
             bcd(t.tm_hour),
             0,
             bcd(t.tm_mday),
             bcd(t.tm_mon + 1),
             bcd((t.tm_year + 1900 - 2000) % 100),
             0};
    engine->queue_command(42, 8);
}

void Tmainform::mn_pingClick() {
    pingdlg->ping_registered();
}

void Tmainform::mn_sintClick() {
    statintdlg->choose_status_interval();
}

void Tmainform::mn_genClick() {
    genstatdlg->toggle();
}

void Tmainform::mn_fcClick() {
    faultdlg->show_fault_code();
}

void Tmainform::mn_pllClick() {
    plldlg->toggle();
}

void Tmainform::mn_festatClick() {
    festatdlg->toggle();
}

void Tmainform::mn_lkstClick() {
    lstat4dlg->toggle();
}

// Hiding the window needs no choice, so that case returns before the interface question is asked.
void Tmainform::mn_pstatClick() {
    if (pstatdlg->isVisible()) {
        pstatdlg->hide();
        return;
    }
    // The window opens on the chosen interface, also when the choice was cancelled.
    selphydlg->select_status_interface();
    pstatdlg->show_interface_status();
}

void Tmainform::mn_hardClick() {
    infodlg->exec();
}

// Only requests the data. The window is opened by open_deferred_dialog, once the engine has asked
// for crell_command.
void Tmainform::mn_cpwrClick() {
    request_crell_control(*engine);
}

// Does nothing on the older model, in step with apply_menus, which disables the item there.
void Tmainform::mn_crellClick() {
    if (d.newer_model) commstatdlg->toggle();
}

void Tmainform::mn_auxstatClick() {
    if (auxstatdlg->isVisible())
        auxstatdlg->hide();
    else
        auxstatdlg->show_aux_ad_status();
}

void Tmainform::mn_ssstatClick() {
    if (ssstatdlg->isVisible())
        ssstatdlg->hide();
    else
        ssstatdlg->show_serial_sensor_status();
}

void Tmainform::mn_epstatClick() {
    epstatdlg->toggle();
}

void Tmainform::mn_acpstatClick() {
    acpstatdlg->toggle();
}

// Queues the request and returns; the device window is shown through the show_cnp_devices hook.
void Tmainform::mn_devClick() {
    engine->queue_command(code_byte(TCommandCode::request_devices), 576);
}

// As with the devices, the window appears through a hook, show_digitizer_calibration, and not from
// this handler.
void Tmainform::mn_gainClick() {
    engine->queue_command(code_byte(TCommandCode::request_calibration_results), 48);
}

// Opens the status windows that were showing when the settings were last saved.
void Tmainform::reopen_status_windows() {
    // Finds a window's saved place by its section name. kStatusWindowNames and places.windows
    // share the same index, so the position in the one gives the entry in the other. An unknown
    // name counts as not showing.
    auto showing = [&](const char* section) {
        for (size_t i = 0; i < kStatusWindowNames.size(); ++i)
            if (std::string(section) == kStatusWindowNames[i])
                return settings.places.windows[i].showing;
        return false;
    };
    // In the order of the whole family; members not built yet are left out.
    if (showing("log")) lstat4dlg->show_data_port_status();
    if (showing("gps")) gpsdlg->show_gps_status();
    if (showing("boom")) boomdlg->show_misc_analog_status();
    if (showing("pstat")) pstatdlg->show_interface_status();
    if (showing("gpssat")) gpssatdlg->show_satellite_status();
    if (showing("genstat")) genstatdlg->show_general_status();
    if (showing("arp")) arpdlg->show_arp_status();
    // Some windows belong to one model only: power and threads to the older, festat and crell to
    // the newer. A flag saved for the other model is skipped here.
    if (showing("power") && !d.newer_model) pwrdlg->show_power_supply_status();
    if (showing("pll")) plldlg->show_pll_status();
    if (showing("festat") && d.newer_model) festatdlg->show_front_end_status();
    if (showing("threads") && !d.newer_model) thrdlg->show_thread_status();
    if (showing("crell") && d.newer_model) commstatdlg->show_comm_status();
    if (showing("aux")) auxstatdlg->show_aux_ad_status();
    if (showing("ss")) ssstatdlg->show_serial_sensor_status();
    if (showing("ep")) epstatdlg->show_env_proc_status();
    if (showing("acp")) acpstatdlg->show_acp_status();
    if (showing("quick")) quickdlg->open_quickview();
}

// Records which status windows are open and where, for FormClose to save. It has to run while the
// windows are still in their final state.
void Tmainform::take_status_window_places() {
    const std::pair<const char*, QWidget*> windows[] = {
        {"log", lstat4dlg},    {"pstat", pstatdlg}, {"genstat", genstatdlg}, {"pll", plldlg},
        {"festat", festatdlg}, {"gps", gpsdlg},     {"gpssat", gpssatdlg},   {"boom", boomdlg},
        {"threads", thrdlg},   {"arp", arpdlg},     {"power", pwrdlg},       {"crell", commstatdlg},
        {"aux", auxstatdlg},   {"ss", ssstatdlg},   {"ep", epstatdlg},       {"acp", acpstatdlg},
    };
    // All flags are cleared first, so an entry that matches no window in the table is saved as
    // closed and not with its old value.
    for (TWindowPlace& w : settings.places.windows)
        w.showing = false;
    // Entries are matched by name, so this table need not follow the order of kStatusWindowNames.
    for (auto [section, window] : windows)
        for (size_t i = 0; i < kStatusWindowNames.size(); ++i) {
            if (std::string(section) != kStatusWindowNames[i]) continue;
            TWindowPlace& p = settings.places.windows[i];
            p.showing = window->isVisible();
            // Position is taken only from a visible window; a closed one keeps the place it had
            // before.
            if (p.showing) {
                p.top = window->y();
                p.left = window->x();
            }
        }
    // QuickView records its place and size as it moves; only whether it shows is left.
    for (size_t i = 0; i < kStatusWindowNames.size(); ++i)
        if (std::string(kStatusWindowNames[i]) == "quick")
            settings.places.windows[i].showing = quickdlg->isVisible();
}

// Opens the dialog that the engine left in d.deferred_dialog. It is called from the selection
// timer, outside the engine's reply handling, so a modal dialog does not hold up the dispatcher. A
// value without a branch here is ignored.
void Tmainform::open_deferred_dialog(DeferredDialog which) {
    if (which == DeferredDialog::authorization_codes) return devicedlgs->edit_authorization_codes();
    if (which == DeferredDialog::advanced_serial1 || which == DeferredDialog::advanced_serial2) {
        // The two serial requests share one editor, which counts from zero: advanced_serial1 opens
        // index 0 and advanced_serial2 index 1.
        devicedlgs->edit_advanced_serial(which == DeferredDialog::advanced_serial1 ? 0 : 1);
        return;
    }
    if (which == DeferredDialog::gps_configuration) return devicedlgs->edit_gps_parameters();
    if (which == DeferredDialog::auto_recenter) return devicedlgs->edit_auto_recenter();
    if (which == DeferredDialog::crell_command) {
        ucrelcmddlg->show_crell_control();
        return;
    }
    if (which == DeferredDialog::advanced_ethernet) {
        devicedlgs->edit_advanced_ethernet();
        return;
    }
    if (which == DeferredDialog::dial_out_control) {
        opercmds->edit_dial_out_control();
        return;
    }
    if (which == DeferredDialog::crell_power) {
        opercmds->edit_crell_power();
        return;
    }
}

// Copies the selected lines in list order, not in the order they were clicked, each ended by CR
// LF, and removes the selection as it goes. With nothing selected the clipboard receives an empty
// text.
void Tmainform::copy_msgsClick() {
    QString text;
    for (int i = 0; i < msgs->count(); ++i) {
        QListWidgetItem* it = msgs->item(i);
        if (!it->isSelected()) continue;
        text += it->text() + "\r\n";
        it->setSelected(false);
    }
    QApplication::clipboard()->setText(text);
}

void Tmainform::sel_allClick() {
    msgs->selectAll();
}

// One button with two roles; the tag set by the hooks tells which of them applies at the moment.
void Tmainform::bt_abortClick() {
    if (bt_abort->property("tag").toInt() == 1)
        engine->reregister();
    else
        engine->cancel_command();
}

// Gives up before a session exists. Setting station_count to 0 makes FormClose return before it
// writes any settings, so a station that was never loaded is not saved. An empty message closes
// without a box.
void Tmainform::abandon_start(const std::string& message) {
    ctx.station_count = 0;
    if (!message.empty()) platform::message_box(message, platform::MsgKind::error);
    close_main_window();
}

// Setting close_now_ lets closeEvent pass without its questions, since whoever calls this has
// already decided to close.
void Tmainform::close_main_window() {
    close_now_ = true;
    // Closing from inside an engine step or a timer: let the step finish first.
    QTimer::singleShot(0, this, [this] { close(); });
}

// Finds the chosen station's directory, reads its settings, loads them into the engine and runs
// the registration dialog. On failure it has already arranged for the window to close, so the
// caller need only stop.
bool Tmainform::start_station() {
    platform::TIniFile stations(stations_ini_path(ctx.working_dir));
    ctx.station_dir = stations.read_string(ctx.station_id, "dir", "");
    if (ctx.station_dir.empty()) {
        abandon_start("Station does not exist");
        return false;
    }
    // A relative directory is taken inside the program directory.
    ctx.station_dir = add_slash(platform::join_path(ctx.working_dir, ctx.station_dir));
    // Taken from the same open stations file; the hardware and software window gets its web
    // directories from here.
    infodlg->web_roots = read_web_roots(stations);
    s.sequence = 0;
    std::string error;
    // Problems come back as text in error, and an empty string means the settings were read. They
    // must be good before load_station takes them over.
    read_station_settings(platform::TIniFile(station_ini_path(ctx.station_dir)), false, settings,
                          &error, ctx.station_dir);
    if (!error.empty()) {
        abandon_start(error);
        return false;
    }
    engine->load_station(settings, ctx.station_id, ctx.working_dir, ctx.station_dir);
    s.station_dir = ctx.station_dir;
    // Leaving the registration dialog without registering closes the program quietly and, because
    // the count is 0, without saving.
    if (!serverdlg->run(*engine, settings)) {
        ctx.station_count = 0;
        close_main_window();
        return false;
    }
    return true;
}

// Restores the saved position of the window and the check marks that depend on the station's
// settings. The size is not restored; the current width and height are used.
void Tmainform::place_main_window() {
    const std::string prefix = s.window_prefix;
    std::vector<platform::TRect> monitors;
    for (QScreen* sc : QGuiApplication::screens()) {
        const QRect r = sc->availableGeometry();
        monitors.push_back(platform::TRect{r.left(), r.top(), r.width(), r.height()});
    }
    // When no position is saved, the window goes 10 pixels in from the top left of the first
    // monitor's usable area, or to 10, 10 when Qt reports no screen. A first monitor starting at
    // left 1920, top 0 gives left 1930, top 10.
    read_window_places(platform::TIniFile(station_ini_path(ctx.station_dir)), prefix,
                       monitors.empty() ? 10 : monitors.front().top + 10,
                       monitors.empty() ? 10 : monitors.front().left + 10, settings.places);
    platform::TRect form{settings.places.main_left, settings.places.main_top, width(), height()};
    // A saved place may lie on a monitor that is no longer connected, so the rectangle is fitted
    // to the present ones before the move.
    if (!monitors.empty()) form = platform::keep_form_on_monitor(form, monitors);
    move(form.left, form.top);
    engine->menus["mn_hints"].checked = settings.places.hints;
    engine->menus["mn_expertmode"].checked = s.expert_mode;
    engine->menus["mn_cfgmode"].checked = d.builder_mode;
    apply_menus();
}

// One timer does two jobs, told apart by seltimer_tag_. The first firing chooses the station and
// starts the session; each later one, every 200 ms, looks for a deferred dialog to open.
void Tmainform::seltimerTimer() {
    if (seltimer_tag_ == 1) {
        // Later firings open the dialog the reply dispatcher asked for.
        const DeferredDialog which = d.deferred_dialog;
        // Cleared before the dialog opens. A modal dialog runs its own event loop in which this
        // timer keeps firing, and a request still standing would open the same dialog again.
        d.deferred_dialog = DeferredDialog::none;
        if (which != DeferredDialog::none) open_deferred_dialog(which);
        return;
    }
    // Set before the chooser is shown, for the same reason: the timer fires on under the chooser
    // and would otherwise start a second selection.
    seltimer_tag_ = 1;
    // One-time set-up that needs the finished dialogs. The major version is the part of the About
    // text before the first dot, so "1.579" gives 1; text that is not a number gives 0.
    if (s.first_firing) {
        s.first_firing = false;
        pb_1->update();
        engine->menus["mn_gpscfg"].caption = s.expert_mode ? "GPS and PLL..." : "GPS...";
        engine->menus["mn_allcfg"].visible = false;
        apply_menus();
        // The packet header's version byte is this number plus one.
        s.major_version = AboutBox->version_text().section('.', 0, 0).toInt();
    }
    // The filters are read only while the list is empty, and messages from the reading go to the
    // log.
    if (tokens.fir_filters.empty())
        load_fir_filters(tokens.fir_filters, platform::join_path(s.working_dir, "fir"),
                         [this](const std::string& line) { engine->log_message(line); });
    statseldlg->fill_station_chooser(-1);
    // Console is the starting value, so console mode skips the chooser and still reaches the
    // console branch below.
    int result = Tstatseldlg::kConsole;
    if (!d.console_mode) result = statseldlg->exec();
    if (result == Tstatseldlg::kRegister) {
        // The chooser can return with Register pressed and no station picked, so the name is
        // tested before it is used.
        if (ctx.station_name.empty()) {
            abandon_start("No V610 Source Station Selected");
            return;
        }
        s.station_name = ctx.station_name;
        set_main_title();
    } else if (result == Tstatseldlg::kConsole) {
        // The console connection is not part of this program yet.
        engine->log_message("Console connection is not available");
        ctx.station_count = 0;
        close_main_window();
        return;
    } else {
        abandon_start("No V610 Source Station Selected");
        return;
    }
    // Nothing more is done on failure, because start_station has already asked for the window to
    // close.
    if (!start_station()) return;
    place_main_window();
    // The engine is put in its idle state and the session begun before the timers start, so the
    // first poll_step finds a session to work on. The order of these last lines must hold.
    s.reply_timeout = 0;
    s.engine_state = EngineState::idle;
    engine->begin_session();
    enable_timers(true);
}

void Tmainform::polltimerTimer() {
    engine->poll_step();
}

void Tmainform::ms100Timer() {
    // The label's own text serves as the memory of the last rate shown, so the counters are
    // redrawn only when the number differs.
    engine->ms100_step();
    // The received-bytes rate changes every 30 s without a counter event.
    if (stv_bps->text().toUInt() != s.average_received_bps) refresh_counters();
}

void Tmainform::btn_closeClick() {
    // The session is already signing off, yet the V610 still counts as registered, so this is a
    // further press of Exit while waiting. Yes drops the link at once; no goes on waiting for the
    // sign-off.
    if (d.session_state == SessionState::deregistering && s.registered) {
        if (platform::message_box(
                "You are registered with the V610. Are you sure you want to exit? If you exit now, "
                "the "
                "V610 may believe you are still registered, and prevent you from registering again "
                "until its 5-minute inactivity timer expires.",
                platform::MsgKind::confirmation,
                platform::MsgButtons::yes_no) == platform::MsgResult::yes) {
            // Cleared first, so nothing that runs while the link closes still takes the window for
            // registered.
            s.registered = false;
            engine->close_link();
            close_main_window();
        }
        return;
    }
    // The mark is cleared before the question, so one set of unwritten changes raises the alert
    // once. Declining it stops this exit before the session is touched.
    if (s.config_unsaved) {
        s.config_unsaved = false;
        closedlg->setWindowTitle("Alert");
        closedlg->Label1->setText("Unwritten Configuration Changes, OK to Exit?");
        if (closedlg->exec() != QDialog::Accepted) return;
    }
    // Without a session there is nothing to sign off, so the window closes directly.
    if (d.session_state == SessionState::none) {
        close_main_window();
        return;
    }
    // From here the engine carries the exit out and closes the window later through the
    // close_main_window hook.
    engine->exit_requested();
}

// Decides whether the window may close. A close asked for by the program goes straight to
// FormClose; one from the user first gets the question or sign-off that fits the session's state.
// Ignoring the event keeps the window open.
void Tmainform::closeEvent(QCloseEvent* e) {
    // A window can receive more than one close event. After the first accepted one FormClose must
    // not run again, or the settings would be written twice.
    if (closed_) {
        e->accept();
        return;
    }
    if (!close_now_) {
        const SessionState st = d.session_state;
        // Open acquisition structures come before the registration tests, so in this state only
        // this one question is asked.
        if (st == SessionState::free_tokens) {
            if (platform::message_box(
                    "You have acquisition structures open, Are you sure you want to exit",
                    platform::MsgKind::confirmation,
                    platform::MsgButtons::yes_no) != platform::MsgResult::yes) {
                e->ignore();
                return;
            }
        } else if (s.registered && st != SessionState::deregistering) {
            // The close box of a registered window de-registers first, so the
            // datalogger's port is not left in use.
            e->ignore();
            btn_closeClick();
            return;
        } else if (s.registered) {
            // The sign-off is already under way, so starting it again would not help; the user may
            // leave now or keep waiting.
            if (platform::message_box("You are registered with the V610. Are you sure you want to "
                                      "exit? If you exit now, "
                                      "the V610 may believe you are still registered, and prevent "
                                      "you from registering "
                                      "again until its 5-minute inactivity timer expires.",
                                      platform::MsgKind::confirmation,
                                      platform::MsgButtons::yes_no) != platform::MsgResult::yes) {
                e->ignore();
                return;
            }
        }
    }
    FormClose();
    closed_ = true;
    e->accept();
}

// Ends the session's work and saves the settings. It fills the settings record from the live
// state, adds the window places and writes everything in one call.
void Tmainform::FormClose() {
    // The timers stop before the link closes, so no engine step can run on a closed link.
    polltimer.stop();
    ms100.stop();
    seltimer.stop();
    engine->close_link();
    // A count of 0 marks a start that was given up; there is no loaded station whose file could be
    // written.
    if (ctx.station_count == 0) return;
    // Console mode keeps its settings in the working directory, since they belong to no station.
    const std::string path = d.console_mode ? platform::join_path(ctx.working_dir, "console.ini")
                                            : station_ini_path(ctx.station_dir);
    // The link settings as the session left them.
    TComlinkSettings& c = settings.comlink;
    c.cmdtimeout = s.cmdtimeout;
    c.baseport = s.base_port;
    c.baud = int(s.baud);
    // The serial number is kept as eight bytes, highest first, and saved as one number: 00 00 00
    // 00 00 00 01 02 gives 258.
    c.v610sn = be64(s.serial_number.data());
    // Entries 0, 1 and 3 of the address table are saved; entry 2 has no field among these.
    c.v610ser1 = s.interface_addresses[0];
    c.v610ser2 = s.interface_addresses[1];
    c.v610eth = s.interface_addresses[3];
    c.v610phy = s.interface_index;
    c.usecustom = d.custom_index;
    c.special = d.port_selector == 1;
    c.broadcast = s.broadcast;
    c.infrared = s.infrared;
    c.iflow = s.rts_flow;
    c.oflow = s.cts_flow;
    c.tcp = d.tcp_tunnel;
    c.myphy = d.com_port;
    // The file holds a number where the program keeps a flag, so modem becomes 1 and direct 0.
    c.serialmode = d.modem ? 1 : 0;
    settings.main.statint = s.status_interval;
    settings.places.main_top = y();
    settings.places.main_left = x();
    settings.places.hints = mn_hints->isChecked();
    // Has to come before the write below, which stores the places together with the other
    // settings.
    take_status_window_places();
    platform::TIniFile ini(path);
    if (!write_exit_settings(ini, settings, d.console_mode, s.window_prefix))
        platform::message_box("Could not write to " + ctx.station_dir + "station.ini",
                              platform::MsgKind::error);
}

// Installed on the application, so it sees the events of every widget. Returning true swallows a
// tool tip while hints are off; all other events pass on unchanged.
bool Tmainform::eventFilter(QObject* o, QEvent* e) {
    if (e->type() == QEvent::ToolTip && !engine->menus["mn_hints"].checked) return true;
    return QMainWindow::eventFilter(o, e);
}
