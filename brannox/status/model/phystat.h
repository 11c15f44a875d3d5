// An interface's status block (status bits 12-14, TSerialPortStatus, 36
// bytes; bit 15, TEthernetStatus, 76 bytes, sharing one record) and the
// dynamic addresses (bit 17, TDynamicIpStatus) as the Interface Status window
// shows them, and the interface selector's choice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kInterfaceStatusLength = 76;
constexpr size_t kDynamicIpStatusLength = 16;

// "Serial 1", "Serial 2", "Serial 3", "Ethernet" for 0..3, else "Unknown".
std::string interface_number_text(uint16_t n);

struct TInterfaceView {
    std::string caption; // window-title prefix + " " + the interface's name
    std::string checksum_errors, io_errors, unreachable, source_quench, echo_replies, redirect;
    std::string label28, value28, label32, value32; // overruns/runts, framing/CRC errors
    bool ethernet_rows = false;
    std::string broadcast, unicast, total_good, jabber, out_of_window, transmit_ok, missed,
        collisions, link;
    bool ip_row = false; // the ethernet's own "IP Address:" row
    std::string ip_address;
    // The broadcast row: shown on ethernet; on a serial interface shown only
    // to carry its dynamic address, relabelled "IP Address:".
    bool broadcast_row = false;
    std::string broadcast_label;
};
// `record` is the shared 76-byte record, `dynamic_ip` the 16-byte record.
TInterfaceView interface_view(const uint8_t* record, const uint8_t* dynamic_ip,
                              const std::string& caption_prefix);

// The selector "Interface": the radio button checked for the registration's
// interface (0 serial 1, 1 serial 2, 2 serial 3, 3 ethernet).
enum class TInterfaceChoice { ethernet, serial1, serial2, serial3 };
TInterfaceChoice interface_choice_for(int registration_interface);
// On OK: the selected interface for the checked button.
int selected_interface_for(TInterfaceChoice c);
