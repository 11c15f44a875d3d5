// The installer command (94, 16-byte body, acknowledged by 160): tells the
// datalogger once where to send its point-of-contact packets, over which
// interfaces, for which data ports and where serial-number polls unlock,
// without touching its stored configuration.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "brannox/devicedlg/devicedlg.h"

namespace installer {
constexpr size_t kAddress = 0, kRouter = 4, kTimeout = 8, kFlags = 12, kPort = 14;
constexpr size_t kBodySize = 16;
// Flag bits: data ports 1..4 are bits 0..3.
constexpr uint16_t kSerial1 = 1 << 4, kSerial2 = 1 << 5, kEthernet = 1 << 7, kUnlock1 = 1 << 8,
                   kUnlock2 = 1 << 9, kUnlockEth = 1 << 11;
constexpr uint16_t kDefaultPort = 2254;
// A router text shorter than this is no address and goes out as 0.
constexpr size_t kMinRouterText = 7;
} // namespace installer

struct TInstallerFields {
    std::string dp;     // edt_dp, the POC receiver
    std::string router; // edt_router
    std::string time = "60";
    std::string port = "2254";
    std::array<bool, 4> data_ports{};        // ck_l1..ck_l4
    bool p1 = false, p2 = false, pe = false; // interfaces
    bool u1 = false, u2 = false, ue = false; // serial-number unlock
};

class TInstallerForm {
  public:
    TInstallerFields f;
    // Data port boxes: enabled only for a port that has packet-buffer share.
    std::array<bool, 4> data_port_enabled{};
    // The interface boxes are always usable; each unlock box follows its one.
    bool p1_enabled = true, p2_enabled = true, pe_enabled = true;
    bool u1_enabled = true, u2_enabled = true, ue_enabled = true;
    std::string caption;

    // Every opening: both addresses empty, the port back to 2254; the
    // time-out and the boxes stay as last left.
    void open(const TDeviceContext& ctx);
    // The first bad field's message; "" when the command can go.
    std::string validate() const;
    // OK: the body into the device block and 94 queued; false (message shown,
    // nothing queued, the dialog stays open) on a bad field.
    bool ok(TDeviceContext& ctx);
    // The 16-byte body of fields that passed validate().
    std::array<uint8_t, installer::kBodySize> body() const;
};
