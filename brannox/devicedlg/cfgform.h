// The physical-interface record of the older model (56 bytes, read by 22 ->
// 164, set by 21) as the Interfaces dialog edits it: four interfaces (serial
// 1, serial 2, serial 3, ethernet) with address, speed, flags, BOOTP use and
// throttle, the MAC and the base UDP port.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "brannox/devicedlg/devicedlg.h"

namespace phy {
constexpr int kSerial1 = 0, kSerial2 = 1, kSerial3 = 2, kEthernet = 3;
constexpr size_t kMac = 24, kBasePort = 30;
constexpr size_t address_offset(int i) {
    return 8 + 4 * size_t(i);
}
constexpr size_t speed_offset(int i) {
    return 32 + 4 * size_t(i);
}
constexpr size_t flags_offset(int i) {
    return 34 + 4 * size_t(i);
}
constexpr size_t throttle_offset(int i) {
    return 48 + 2 * size_t(i);
}
// Manufacturer's area flags (byte 71): the V610/S build, whose serial 2
// carries a built-in storage device.
constexpr uint8_t kManufV610S = 0x40;
} // namespace phy

// The speed label of index 1..9 ("1200" .. "230.4K"); "" otherwise.
std::string speed_text(int index);

// The dotted-address reader the installer, announcement and communications
// dialogs share: the platform's conversion of exactly three dots, all ones
// when the text cannot be read.
uint32_t ip_from_text(const std::string& text);
// Four decimal numbers 0..255 joined by three dots, nothing else; the
// address in network order. An editor refuses anything else rather than send
// 255.255.255.255, which can cut a remote station off.
bool strict_ip_from_text(const std::string& text, uint32_t& address);
// Up to six groups split at ":" or "."; 0 on success, 1 on failure.
int mac_from_text(const std::string& text, uint8_t mac[6]);

struct TInterfaceFields {
    std::string address; // dotted text (serial 3 has none)
    std::string limit;   // bytes per second, "0" = no limit (serials 1 and 2)
    int speed = 0;       // speed index (serials 1 and 2)
    bool enab = false, on = false, flow = false, brk = false, ping = false, tcp = false,
         route = false, uping = false, unlock = false;
    int bootp = 0; // 0 never, 1 try first, 2 try second, 3 none of the three
};

class TPhysicalInterfacesForm {
  public:
    std::array<TInterfaceFields, 4> ifs;
    std::string base; // edt_base
    std::string mac;  // eth_mac
    bool mac_enabled = false;
    bool ser3_route_enabled = false;
    bool cancel_visible = true;
    bool advanced_visible = true;
    bool forced_save = false;
    std::string caption;

    // Copies the received record over the working copy and fills the fields.
    void open(TDeviceContext& ctx);
    void load_interface_tab(TDeviceContext& ctx, int index);
    void speed_up(int index);
    void speed_down(int index);
    // The first bad field's message, in the dialog's order; "" when all are good.
    std::string validate() const;
    // The dialog closed: OK stores the fields and queues 21; a forced save
    // (V610/S serial 2) queues 21 with the image as opened and then 25 with
    // the save flag, whatever the result. Returns false when OK was pressed
    // and a field is bad (shown; nothing stored or queued).
    bool close(TDeviceContext& ctx, bool ok);
    // The fields into an image (the fields must have passed validate()).
    void store(uint8_t* image) const;
    // A storage device that needs serial `index` at 230.4K, enabled only:
    // the working record and the image a Cancel sends get it, the save is
    // forced and the interface's fields are refreshed. False when the
    // working record already had it.
    bool force_serial_speed(TDeviceContext& ctx, int index);

  private:
    std::array<uint8_t, rec::kPhysicalInterfaces> opened_{};
};
