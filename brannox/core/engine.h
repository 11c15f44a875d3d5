// Brannox's packet engine as the main window drives it (no Qt here).
//
// The program owns one TSessionGlobals, one TDeviceGlobals and one
// TEngineHooks implementation (the windows: override what they show and the
// window_showing() query), and one TEngine over them:
//
//   TSessionGlobals s; TDeviceGlobals d; MyWindowHooks hooks;
//   init_globals(s, d);
//   TEngine engine(s, d, hooks);
//   engine.load_station(settings, "ABCDE", working_dir, station_dir);
//   // registration dialog: engine.load_saved_auth_code() fills the code field;
//   // "Register" pressed:
//   TRegisterRequest r; r.code_text = "1234"; r.save_code = true; ...
//   if (engine.confirm_registration(r) == RegisterOutcome::opened)
//       engine.begin_session();           // starts the handshake (a pending
//                                         // TCP connect starts it on completion)
//   // timers:
//   every 27 ms:  engine.poll_step();     // receive + engine step(s)
//   every 100 ms: engine.ms100_step();    // housekeeping and one-second work
//   // start-up timer: open the dialog named by d.deferred_dialog, then clear it.
//   // buttons:
//   "Cancel Cmd": engine.cancel_command();  "Re-Register": engine.reregister();
//   Exit (after the window's questions): engine.exit_requested();
//   // dialogs fill the edited copy in `d`, then queue:
//   engine.queue_command(44, 0);  engine.queue_keyed_command(23, port, 0);
//
// Every line the engine logs goes to hooks.log_line() (and engine.log keeps
// the last 200); the counters are in `s` (total_packets, cmd_timeouts,
// out_of_window, checksum_errors, io_errors, average_received_bps) and
// hooks.counters_changed() says when they moved. Titles, menu items, the
// "Cancel Cmd"/"Re-Register" button, status windows and dialogs go through
// TEngineHooks; session_state, registered and the records are read from `s`
// and `d`.
//
// Time: every time-out reads the platform clock (platform::clock()).
// ms100_step() runs one housekeeping tick for every 100 ms the clock moved
// since the last tick, so a window calls it from its 100-ms timer and a test
// with a FakeClock advances the clock and calls it. Nothing here blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "brannox/core/broxglob.h"
#include "brannox/core/commands.h"
#include "brannox/core/hooks.h"
#include "brannox/core/mainmenu.h"
#include "brannox/core/settings.h"
#include "brannox/core/slip.h"
#include "brannox/core/utils.h"
#include "brannox/status/model/statpoll.h"
#include "platform/serialport.h"
#include "platform/sockets.h"

// What the registration dialog hands over when "Register" is pressed.
struct TRegisterRequest {
    enum class Interface { serial1, serial2, ethernet, custom };
    enum class Transport { network, tcp_tunnel, direct_serial, modem };

    uint8_t port_selector = 0; // 0 configuration, 1 special functions
    bool broadcast = false;    // "Use IP Broadcast" (configuration port over UDP only)
    std::string code_text;     // the authorization code as typed (hexadecimal)
    bool save_code = false;    // "Save Authorization Code"
    Interface interface = Interface::ethernet;
    std::string custom_text; // "address" or "address:port"
    int custom_index = -1;
    Transport transport = Transport::network;
    int com_port = 1;
    uint32_t baud = 19200;
    bool rts_flow = false;
    bool cts_flow = false;
    bool infrared = false;
};

enum class RegisterOutcome {
    opened,      // link open; session state 3 (or 2 while a TCP connect is pending)
    bad_code,    // "Bad Authorization Code, Cancelled" was shown
    bad_address, // "Bad IP Address, Cancelled" was shown
    cancelled,   // a custom port that is not a number: nothing happened
    failed,      // the link did not open (logged)
};

// The open link's resources (owned here, named as handles in the link block).
struct TLinkHandles {
    platform::Fd socket;
    platform::SerialPort com;
    TDatagramReceiver slip;
    bool tcp = false;           // the socket is the TCP tunnel
    int64_t last_tick_ms = -1;  // monotonic time of the last housekeeping tick
    long line_errors_seen = -1; // the serial driver's error count at the last look
};

class TEngine {
  public:
    TEngine(TSessionGlobals& s, TDeviceGlobals& d, TEngineHooks& hooks);
    ~TEngine();
    TEngine(const TEngine&) = delete;
    TEngine& operator=(const TEngine&) = delete;

    TSessionGlobals& s;
    TDeviceGlobals& d;
    TEngineHooks& hooks;
    TCommandRing ring;
    TMessageLog log;
    TLinkHandles link;
    // The main menu as the rules of core/mainmenu.h leave it; the window
    // mirrors it (hooks.menus_changed()).
    TMenuState menus;
    // Blocks of the status poll that were asked for and did not come.
    TStatusRetries status_retries;

    // What the menu rules depend on, from the two blocks.
    TMenuContext menu_context() const;
    // Enables a menu item by its name ("mn_rec") and tells the window.
    void enable_menu_item(const std::string& name, bool enabled = true);

    // ---- Station and registration.
    // Takes the station's link settings, formats and names into the blocks.
    void load_station(const TStationSettings& st, const std::string& station_id,
                      const std::string& working_dir, const std::string& station_dir);
    // The remembered code of the current port (d.port_selector) for the dialog.
    std::optional<std::string> load_saved_auth_code() const;
    // The dialog's "Register": reads the code, saves or forgets it in
    // auth.ini, sets the target and transport, opens the link.
    RegisterOutcome confirm_registration(const TRegisterRequest& r);
    // Starts the handshake when the link is open (session state 3).
    void begin_session();
    void start_registration();

    // ---- Timers.
    void poll_step();  // the 27-ms receive timer
    void ms100_step(); // the 100-ms housekeeping timer

    // ---- Buttons and exit.
    void cancel_command(); // "Cancel Cmd"
    void reregister();     // "Re-Register"
    // "Exit" once the window's questions are answered: ends the session by
    // its state (closes the main window at once when not registered, frees
    // the token model first when operating, else de-registers).
    void exit_requested();
    // Empties the ring, queues 18, state 10 (20-s wait), logs the line.
    void begin_deregistration();
    void close_link();

    // ---- Queueing (dialogs fill the edited copy first).
    bool queue_command(uint8_t code, uint16_t expected_length);
    bool queue_subcommand(uint8_t subcode, uint16_t expected_length);
    bool queue_keyed_command(uint8_t code, uint16_t key, uint16_t expected_length);

    void log_message(const std::string& text) { log.log_message(text); }
    // Counters moved: tells the window.
    void counters_changed() { hooks.counters_changed(); }

    // The status poll's mask for the windows showing now.
    uint32_t build_status_mask();

  private:
    void housekeeping_tick();
    void one_second();
    bool reregister_shown_ = false;
};
