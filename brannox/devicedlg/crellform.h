// A storage device on an interface of the older model: the Crell22, reached
// over its serial and ethernet addresses, and the Crell66 with its own
// network settings (address by DHCP, by its operating system or explicit,
// netmask and router octets, base port) and its free-form option string in
// the storage-device configuration (244 bytes, 105 sub 4 reads, 105 sub 5
// sets). Here: the pieces the serial and the ethernet editors share, and
// the ethernet editor's form model.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "brannox/devicedlg/devicedlg.h"

namespace crell {
// The storage-device configuration.
constexpr size_t kLengthAt = 4, kPhyportAt = 6, kTypeAt = 8, kVersionAt = 10, kText = 12;
constexpr size_t kTextMax = 231;
constexpr uint16_t kType = 44, kLength = 240;
// Advanced record flags of the storage kinds.
constexpr uint16_t kCmds = 1 << 9, kNapt = 1 << 11, kTransparent = 1 << 12;
constexpr uint16_t kPowerDtr = 1, kPowerBreak = 2, kPowerContinuous = 3;
// Firmware (major x 256 + minor) from which the Transparent box shows and the
// option string is read.
constexpr uint16_t kTransparentFrom = 360, kOptionsFrom = 364;
// The Crell66 uses its own defaults for a base port below this or not a
// multiple of 10.
constexpr int64_t kPortFloor = 5610;
// The physical interface a Crell66 on serial needs: 230.4K, enabled only.
constexpr uint16_t kForcedSpeed = 9, kForcedFlags = 1;
// The Crell66's address: by DHCP, or the settings of its operating system.
constexpr uint32_t kDhcp = 0xFFFFFFFE, kOs = 0;
// The ethernet record's interface key.
constexpr int kEthernetKey = 3;
} // namespace crell

// True when the netmask octet's one bits are not one run reaching bit 7.
bool mask_octet_invalid(int octet);

// Network word: base port in bits 16-31, the netmask's last octet in bits
// 8-15, the router's last octet in bits 0-7.
constexpr uint32_t network_word(uint16_t port, uint8_t mask, uint8_t router) {
    return uint32_t(port) << 16 | uint32_t(mask) << 8 | router;
}

enum class TCrellAddress : uint8_t { dhcp, os, given };

// The Crell66 network group of either editor.
class TCrell66Network {
  public:
    std::string port, ip, mask, route; // edt_port, edt_ip, edt_mask, edt_route
    TCrellAddress mode = TCrellAddress::dhcp;
    bool ip_visible = false, mask_visible = false;
    // colour_crell66_port: the port, mask and router in the window colour,
    // else in the grey of a setting the device ignores.
    bool port_in_use = false;
    std::string router; // lb_router

    // The edits from the record's network word and address (the address
    // as a number, first octet in the top bits, as the record holds it).
    void load(uint32_t word, uint32_t address);
    // show_crell66_network: the choice and the visible edits for the
    // address now held; `given` shows the explicit address whatever it is.
    void show(bool given);
    void dhcp_clicked();
    void os_clicked();
    void given_clicked();
    void ip_changed(const std::string& text);
    void port_changed(const std::string& text);
    void mask_changed(const std::string& text);
    void route_changed(const std::string& text);
    void show_router();

    // The base port and, for an explicit address, the address, router and
    // netmask checks; "" when all are good.
    std::string validate() const;
    // The lines a good base port the device will not use logs.
    void log_port_notes(TCommandSink& sink) const;
    // The word and address to store (the edits must have passed validate());
    // hidden octets go back as `word` held them.
    uint32_t word_to_store(uint32_t word) const;
    uint32_t address_to_store() const;

  private:
    uint32_t address_ = crell::kDhcp;
};

// The checks both editors make of the storage device's options, in their
// order: web rate, off time, retry count (at most 1000 when `retry_limit`),
// registration time-out. "" when all are good.
std::string storage_option_checks(const std::string& web, const std::string& off,
                                  const std::string& retry, const std::string& regto,
                                  bool retry_limit);
// webbps from the typed bytes per second, rounded to tens.
uint16_t webbps_of(const std::string& web);

// The received storage-device configuration made the working one for
// interface `phyport` (0 serial 1, 1 serial 2, 3 ethernet); its option string.
std::string crell_options_text(TDeviceGlobals& d, int phyport);
// The option string into the working configuration, queued as 105 sub 5
// with the interface named in the log (the string itself never is).
void send_crell_options(TDeviceContext& ctx, int phyport, const std::string& text);

enum class TEthKind : uint8_t { telemetry, crell22, crell66 };

struct TAdvancedEthernetFields {
    TEthKind kind = TEthKind::telemetry;
    bool rwd = false, bf = false, min = false; // Recording window done, Buffer Fill, At Maximum
    std::string tp, intv;                      // et_tp, et_int
    int lognum = 0;                            // data port radios; -1: none
    std::string ip, sip;                       // et_ip, et_sip
    bool cycled = false;                       // "Power Cycled", else "Continuously Powered"
    bool cmds = false, nat = false, trans = false;
    std::string web, off, retry, regto; // et_web, edt_off, edt_retry, edt_regto
    int baud = 5;                       // the Crell's serial speed index
    bool unlock = false, preserve = false;
    std::string options; // edt_cr66cfg, Latin-1
};

class TAdvancedEthernetForm {
  public:
    TAdvancedEthernetFields f;
    TCrell66Network net;
    bool cancel_visible = true;
    bool crell22_enabled = true, crell66_enabled = true;
    bool activation_visible = false, dataport_visible = false, options_group_visible = false,
         crell_eth_visible = false, crell_ser_visible = false, network_visible = false,
         transparent_visible = false, options_visible = false;
    std::string caption, speed_label;

    bool defaults_enabled() const { return f.kind != TEthKind::telemetry; }
    bool options_enabled() const { return f.kind == TEthKind::crell66 && f.unlock; }

    // The received record over the working slot, the fields from it.
    void open(TDeviceContext& ctx);
    void fill(TDeviceContext& ctx);
    void kind_clicked(TDeviceContext& ctx, TEthKind k);
    void speed_up();
    void speed_down();
    void nat_clicked(bool on);
    void trans_clicked(bool on);
    // Preset "Defaults".
    void defaults();
    // The option string arrived while the editor shows (also from fill()).
    void show_crell_options(TDeviceContext& ctx);

    std::string validate(const TDeviceContext& ctx) const;
    // OK: good fields stored, the option string (when it arrived since
    // opening) and then 80 keyed 3 queued; a bad field is shown and nothing
    // is stored or queued (false: the editor stays open).
    bool ok(TDeviceContext& ctx);
    void cancel(TDeviceContext& ctx);

  private:
    void store(TDeviceContext& ctx);
    std::array<uint32_t, 4> memory_{};
    std::string shown_tp_;
    bool crell_arrived_ = false, crell_asked_ = false;
};
