// The advanced record of serial 1 and 2 of the older model (180 bytes, 81
// keyed -> 192 reads, 80 keyed sets) as the advanced serial dialog edits it:
// what hangs on the interface (telemetry, a modem for dial-in and dial-out,
// a serial sensor or an environmental processor) and how the datalogger
// drives it, with the environmental processor's heater words (276 bytes,
// 113 -> 209 reads, 114 sets).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "brannox/devicedlg/crellform.h"
#include "brannox/devicedlg/devicedlg.h"

class TPhysicalInterfacesForm;

namespace adv {
constexpr size_t kLognum = 2, kModemInit = 4, kPhone = 44, kUserIsp = 84, kUser610 = 104,
                 kPassIsp = 116, kPass610 = 136, kTrigger = 148, kFlags = 152, kRetryInt = 154,
                 kInterval = 156, kWebBps = 158, kPocIp = 160, kLog2Ip = 164, kPocPort = 168,
                 kRetries = 170, kRegTo = 172, kSerialBaud = 174, kRoutedTo = 176, kSensor = 178;
// Slot sizes of the short strings (a length byte and the characters).
constexpr size_t kModemInitSlot = 40, kPhoneSlot = 40, kUserIspSlot = 20, kUser610Slot = 12,
                 kPassIspSlot = 20, kPass610Slot = 12;
constexpr uint16_t kPpp = 1 << 0, kDial = 1 << 1, kDialCtrl = 3 << 2, kCrellCtrl = 3 << 4,
                   kAtEnd = 1 << 6, kAtTrigger = 1 << 7, kAtInterval = 1 << 8, kDtr = 1 << 10,
                   kSimplex = 1 << 15;
constexpr uint16_t kCrell66 = 1 << 13;
constexpr int kDialCtrlShift = 2, kCrellCtrlShift = 4;
// The V610/S's built-in storage device on serial 2 as the record starts it:
// data port 4, base port 2560 with mask octet 0 and router octet 1 (the
// device's own defaults), its address by DHCP, continuously powered.
constexpr uint16_t kV610SLognum = 3;
constexpr uint32_t kV610SNetworkWord = 2560u << 16 | 1;
constexpr uint32_t kDhcpAddress = 0xFFFFFFFE; // 255.255.255.254
constexpr uint16_t kContinuouslyPowered = 3;
// Sensor word: type in the top four bits.
constexpr uint16_t kPressureDefault = 0x1350; // pressure sensor, 1 s, 0.00001, bar
constexpr uint16_t kEnvProcWord = 0x8000;
constexpr int kPressureType = 1, kWeatherType = 3, kEnvProcType = 8;
// The environmental processor's heater word of serial 1 and 2.
constexpr size_t kEnvRes1 = 0, kEnvRes2 = 4;
constexpr size_t heater_offset(int serial) {
    return 8 + 4 * size_t(serial);
}
// The kinds' firmware (system software version, major x 256 + minor).
constexpr uint16_t kDialFrom = 318, kDialInAuthFrom = 319, kSensorFrom = 350, kEnvProcFrom = 376;
// From here on the fill trigger counts 1/256 of the packet memory, before it bytes.
constexpr uint16_t kFill256thsFrom = 332;
} // namespace adv

// What the record says hangs on the interface. The storage-device kinds
// are recognised so that their records are never rewritten as another kind.
enum class TAdvKind : uint8_t { telemetry, dial, sensor, env_proc, storage };

TAdvKind kind_of(uint16_t flags, uint16_t sensor_word);

// The kind buttons the firmware offers: telemetry always, dial-in/out from
// 318, serial sensor from 350, env. processor from 376.
struct TKindButtons {
    bool telemetry = true, dial = false, sensor = false, env_proc = false;
    bool crell22 = true, crell66 = true;
};
TKindButtons kind_buttons(uint16_t version);

// The point-of-contact address of the modem presets; n is interface + 1.
enum class TModemPreset : uint8_t { cell_poc, cell_up, pots };

// Labels of the serial sensor's scroll bars.
std::string sample_rate_text(int period_index); // "1.000Hz" .. "0.010Hz"
std::string resolution_text(int index);         // "   1.0" .. "0.0000001"
std::string units_text(int index);              // " User" .. "m H2O"

// Dial-in authorization (`dial_ctrl`).
enum class TDialAuth : uint8_t { disabled = 0, chap = 1, pap = 2, none = 3 };

struct TAdvancedSerialFields {
    TAdvKind kind = TAdvKind::telemetry;
    // Activation and data port.
    bool rwd = false, bf = false, min = false;
    std::string tp, intv; // s1_tp (percent), s1_int (minutes)
    int lognum = 0;       // s1_l1..s1_l4; -1: none of them (a record beyond 3)
    // Addresses and port.
    std::string ip, altip, port; // s1_ip, s1_altip, s1_port
    // Modem.
    bool ppp = false; // s1_ppp, else s1_slip
    TDialAuth auth = TDialAuth::disabled;
    bool dtr = false;                   // md_dtr, else md_plus
    std::string off, retry, regto, rto; // md_off, md_retry, md_regto, edt_rto
    // Short strings, Latin-1 bytes.
    std::string init, dial, user_isp, pass_isp, user_610, pass_610;
    // Modem presets.
    bool sdef = false, preserve = false, nat = false, trans = false;
    // Serial sensor.
    int sensor_type = adv::kPressureType; // 1 pressure, 3 weather
    int period = 0, resolution = 0, units = 0;
    bool temp = false;
    // Environmental processor: the edited interface's heater runs continuously.
    bool heat_cont = false;
    // Storage device: Crell66/V610S, else Crell22; power control 1 DTR,
    // 2 Break, 3 continuously powered.
    bool crell66 = false;
    int power = crell::kPowerContinuous;
    bool cmds = false;                        // "Commands OK"
    std::string web, c_off, c_retry, c_regto; // s1_web, edt_off, edt_retry, edt_regto
    bool bdef = false;                        // the storage-device "Unlock"
    std::string options;                      // edt_cr66cfg, Latin-1
};

class TAdvancedSerialForm {
  public:
    TAdvancedSerialFields f;
    int iface = 0;
    TKindButtons kinds;
    // Visibility and enabled states the dialog shows.
    bool cancel_visible = true;
    bool activation_visible = false, dataport_visible = false, modem_visible = false,
         dialin_visible = false, user_visible = false, strings_visible = false,
         protocol_visible = false, port_visible = false, altip_visible = false, poc_visible = false,
         sensor_visible = false, units_visible = false, envproc_visible = false,
         reinit_visible = false;
    bool pap_enabled = true, dis_enabled = true, nauth_enabled = true, dialin_edits_enabled = false;
    bool sdef_enabled = false;
    bool ip_enabled = false; // s1_ip: only an activation needs the POC address
    int period_min = 0, period_max = 7, resolution_min = 0, resolution_max = 7;
    std::string lb_pb, activation_title, poc_title, lb_altip;
    std::string reinit_text; // lb_reinitmin
    std::string caption;
    // Storage device.
    TCrell66Network net;
    bool storage_visible = false, network_visible = false, options_visible = false,
         transparent_visible = false, break_enabled = true;
    std::array<bool, 4> dataport_enabled{true, true, true, true};
    // The Interfaces dialog whose serial speed a Crell66 forces, and what
    // refreshes that interface's controls there.
    TPhysicalInterfacesForm* phy = nullptr;
    std::function<void(int)> phy_tab_changed;

    // Opens on interface 0 or 1: the received records over the working ones,
    // the heater words' reserved fields zeroed, the fields filled.
    void open(TDeviceContext& ctx, int i);
    // Shows the working record's kind and values.
    void fill(TDeviceContext& ctx);
    bool presets_enabled() const { return f.kind == TAdvKind::dial && f.sdef; }
    bool bdef_enabled() const { return f.kind == TAdvKind::storage; }
    bool crell_preset_enabled() const { return f.kind == TAdvKind::storage && f.bdef; }
    bool options_enabled() const { return f.bdef; }

    // Kind buttons: each changes the working record and fills again.
    void telemetry_clicked(TDeviceContext& ctx);
    void dial_clicked(TDeviceContext& ctx);
    void sensor_clicked(TDeviceContext& ctx);
    void env_proc_clicked(TDeviceContext& ctx);
    // Dial-in/out handlers.
    void activation_clicked(); // s1_rwd, s1_bf or s1_min
    void slip_clicked();
    void ppp_clicked();
    void auth_clicked(TDialAuth a);
    void sdef_clicked(bool on);
    void nat_clicked(bool on);
    void trans_clicked(bool on);
    void preset(TModemPreset p);
    // lb_reinitmin: minutes between modem re-initializations.
    void show_reinit_interval();
    // Sensor and heater handlers.
    void sensor_type_clicked(TDeviceContext& ctx, int type);
    void heater_clicked(TDeviceContext& ctx, bool continuous);
    // Storage-device kinds and handlers.
    void crell22_clicked(TDeviceContext& ctx);
    void crell66_clicked(TDeviceContext& ctx);
    void bdef_clicked(bool on) { f.bdef = on; }
    void crell_preset(); // "Crell"
    // show_crell_options_serial: the option string arrived (also from fill()).
    void show_crell_options(TDeviceContext& ctx);

    // The first bad field's message ("" when the record can go).
    std::string validate(const TDeviceContext& ctx) const;
    // OK: the fields into the working record by kind, 114 when the heater
    // words changed, then 80 keyed by the interface, and the EEPROM notice
    // when the sensor word changed. False on a bad field (shown; nothing
    // stored or queued, the dialog stays open).
    bool ok(TDeviceContext& ctx);
    // Any other close.
    void cancel(TDeviceContext& ctx);

  private:
    void v610s_serial2(TDeviceContext& ctx);
    void fill_dial(TDeviceContext& ctx);
    void fill_storage(TDeviceContext& ctx);
    void clear_groups();
    void store(TDeviceContext& ctx);
    uint16_t store_activation(TDeviceContext& ctx, uint8_t* w);
    void store_storage(TDeviceContext& ctx, uint8_t* w);
    std::string validate_storage() const;
    void force_serial_speed(TDeviceContext& ctx);
    bool tp_untouched() const { return f.tp == shown_tp_; }
    bool crell_arrived_ = false, crell_asked_ = false;
    uint16_t opened_sensor_ = 0;
    std::string shown_tp_;
    std::array<uint32_t, 4> memory_{};
};

// The fill trigger of the record `w` of interface `key` as the percentage
// the editors show: below 332 from the data port's packet memory in bytes,
// from 332 on the percentage table's entry.
std::string fill_percent_text(const TDeviceContext& ctx, int key, const uint8_t* w,
                              const std::array<uint32_t, 4>& memory);
// The activation edits' checks: a typed fill percentage, the maximum interval.
std::string activation_checks(const TDeviceContext& ctx, const std::string& tp, bool tp_untouched,
                              const std::string& intv);
// The typed percentage into the table and the trigger; an untouched one
// keeps the trigger as received instead of drifting a rounding step.
void store_fill_trigger(TDeviceContext& ctx, int key, uint8_t* w, const std::string& tp,
                        bool tp_untouched, uint16_t old_lognum,
                        const std::array<uint32_t, 4>& memory);

// What an Advanced button of the Interfaces dialog does for interface key
// 0, 1 or 3: open the editor at once when the record came since the
// registration; otherwise read it (and first the environmental processor's
// configuration when one is fitted and it has not come yet), and the reply
// opens the editor.
struct TAdvancedRoute {
    bool open_now = false;
    bool read_env_proc = false;
};
TAdvancedRoute advanced_button_route(const TSessionGlobals& s, const TDeviceGlobals& d, int key);
