// The newer model's communications record (500 bytes, read by 22 -> 180, set
// by 57) as the Communications dialog edits it: the ethernet address, netmask
// and gateway with their choice, base ports, ping and polling restrictions,
// the IP list, and the rules that power the communications equipment and the
// storage device up and down. The storage device's option string (105 sub
// 4/5) is edited beside it.
//
// The dialog finds its controls by tag within their group; the fields keep
// that numbering: arrays indexed by tag minus the range's first tag.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "brannox/devicedlg/devicedlg.h"

namespace comm {
constexpr size_t kMtu = 12, kBasePort = 14, kEthIp = 16, kEthMask = 20, kEthGate = 24;
constexpr size_t kActivation = 28, kTimeouts = 32, kTriggers = 48, kMinOff = 56, kListFlags = 58,
                 kMaxOff = 60, kCrellMin = 62, kIpList = 64, kOptions = 128, kMinOn = 132,
                 kCrellBase = 134, kCommHold = 136;
constexpr size_t idle_offset(int port) {
    return kTimeouts + 4 * size_t(port);
}
constexpr size_t busy_offset(int port) {
    return kTimeouts + 4 * size_t(port) + 2;
}
constexpr size_t trigger_offset(int port) {
    return kTriggers + 2 * size_t(port);
}
constexpr size_t low_offset(int range) {
    return kIpList + 8 * size_t(range);
}
constexpr size_t high_offset(int range) {
    return kIpList + 8 * size_t(range) + 4;
}

// Activation word bits (0-23: a power cycle at the top of that hour).
constexpr int kContinuous = 24, kMaxOffInForce = 25, kInhibit = 26, kNoControl = 27;
constexpr int kFirstTrigger = 28; // 28-31: data ports 1-4 reach their trigger level
// Options word bits; bits 0-5 hold the three address choices, two bits each.
constexpr uint16_t kPing = 1 << 7, kUnlock = 1 << 10, kBlockIcmp = 1 << 12, kMtuOverride = 1 << 13;
constexpr uint16_t kWhitelist = 0x8000;

// Address choices, the radio tag minus 100.
constexpr int kDefault = 0, kFixed = 1, kDhcp = 2;
// Address groups: network address, netmask, gateway (group tags 0, 1, 2).
constexpr int kAddress = 0, kNetmask = 1, kGateway = 2;

// The system software version from which the MTU, ICMP blocking, the IP list
// and the storage-device inhibit exist.
constexpr uint16_t kExtendedVersion = 39321;
// Fixed values' hardware flag that shows the datalogger's own base port.
constexpr uint16_t kHardwareBasePort = 0x0001;
// The storage-device configuration as this dialog sends it.
constexpr uint16_t kCrellPhyport = 3, kCrellType = 44, kCrellLength = 240;
constexpr size_t kCrellPhyportAt = 6, kCrellTypeAt = 8, kCrellLengthAt = 4, kCrellVersionAt = 10,
                 kCrellText = 12, kCrellTextMax = 231;
// Seconds the communications power stays on after the storage device goes
// off, outside expert mode.
constexpr uint16_t kCommHoldDefault = 60;
} // namespace comm

struct TCommFields {
    // Tag 201 of each address group, and its chosen radio (tag 100 + choice).
    std::array<std::string, 3> address; // edt_na, edt_nm, edt_ga
    std::array<int, 3> choice{};
    // Timeouts group, edits 100..107: data port k's idle at 2k, busy at 2k+1.
    std::array<std::string, 8> timeouts;
    // Rules group, boxes with tags 0..31 (24 is "Continuously Powered";
    // 27 has no control).
    std::array<bool, 32> rules{};
    // Edits 128..131: data ports 1-4's trigger percentage.
    std::array<std::string, 4> percent;
    std::string max_off;   // 125
    std::string crell_min; // 126
    std::string min_off;   // 132
    std::string min_on;    // 134
    std::string comm_hold; // 135
    // Ports and options group.
    std::string base, bbase, mtu; // edt_base, edt_bbase, edt_mtu
    bool ping = false, unlock = false, block = false, mtu_override = false;
    // Extended page: the IP list (boxes 300..307, edits 100..107 and 200..207).
    bool whitelist = false;
    std::array<bool, 8> range_on{};
    std::array<std::string, 8> low, high;
    // The storage device's option string, Latin-1 (edt_bc).
    std::string bc;
};

// What the dialog shows, by the model's rules.
struct TCommVisibility {
    bool timeouts_group = true;
    std::array<bool, 4> timeouts_port{}; // each data port's two edits and labels
    bool hours = true;                   // boxes 0..23 and the maximum-off box and edit
    bool min_off = true, min_on = true;
    bool comm_hold = false;             // edit 135 and its label
    std::array<bool, 4> trigger_port{}; // box 28+k and edit 128+k
    bool inhibit = false;               // box 26 and edit 126
    bool mtu = false, block = false;    // eth_mtu, edt_mtu; eth_block
    bool ip_list = false;
    bool base = false; // edt_base, lb_base
};

class TCommunicationsForm {
  public:
    TCommFields f;
    TCommVisibility v;
    bool cancel_visible = true;
    // The option edit is empty and disabled until the option string arrived
    // since this opening.
    bool bc_enabled = false;
    std::string caption;

    // Every opening: the received record over the working copy, the fields
    // from it, and the option string shown when it is at hand, else asked
    // for (105 sub 4).
    void open(TDeviceContext& ctx);
    // The option string arrived while the dialog shows (also from open()).
    void show_crell_options(TDeviceContext& ctx);

    // The address choice handlers keep the three groups together: a choice
    // in one group, or typing in one of the three address edits (fixed), is
    // the choice of all three.
    void choose(int choice);
    void type_address(int group, const std::string& text);
    // "Continuously Powered" / "Power Cycled".
    void set_continuous(const TDeviceContext& ctx, bool on);

    // The first bad field's message in the dialog's order; "" when all are good.
    std::string validate(const TDeviceContext& ctx) const;
    // OK: with good fields, the option string (105 sub 5, only when it
    // arrived since opening) and then the record (57) are queued; a bad field
    // is shown and nothing is queued (false: the dialog stays open).
    bool ok(TDeviceContext& ctx);
    // Any other way out: the option string is read afresh next time.
    void cancel(TDeviceContext& ctx);
    // The fields into the record (the fields must have passed validate()).
    void store(const TDeviceContext& ctx, uint8_t* image) const;

  private:
    void visibility(const TDeviceContext& ctx);
    bool extended(const TDeviceContext& ctx) const;
    // The record as opened and the percentages it showed: an untouched
    // percentage or a hidden MTU or base port goes back as received.
    std::array<uint8_t, rec::kCommunications> opened_{};
    std::array<std::string, 4> opened_percent_;
    bool crell_arrived_ = false;
};
