/*
 * Formats one interface record for the status window and maps between interface numbers and the
 * selector's radio buttons. The record's own number at offset 8 decides how the rest is read: the
 * counters up to offset 32 are common to both kinds, and those from 36 on are read for ethernet
 * only. Addresses come from the separate dynamic address record, four bytes per interface.
 */
#include "brannox/status/model/phystat.h"

#include "brannox/status/model/stattext.h"
#include "common/byteorder.h"

std::string interface_number_text(uint16_t n) {
    static const char* const kNames[4] = {"Serial 1", "Serial 2", "Serial 3", "Ethernet"};
    return n < 4 ? kNames[n] : "Unknown";
}

TInterfaceView interface_view(const uint8_t* r, const uint8_t* dynamic_ip,
                              const std::string& caption_prefix) {
    TInterfaceView v;
    auto n32 = [&](size_t off) { return std::to_string(be32(r + off)); };
    const uint16_t number = be16(r + 8);
    v.caption = caption_prefix + " " + interface_number_text(number);
    v.checksum_errors = n32(0);
    v.io_errors = n32(4);
    v.unreachable = n32(12);
    v.source_quench = n32(16);
    v.echo_replies = n32(20);
    v.redirect = n32(24);
    v.value28 = n32(28);
    v.value32 = n32(32);
    if (number == 3) {
        v.label28 = "Runt Frames:";
        v.label32 = "CRC Errors:";
        v.ethernet_rows = true;
        v.broadcast = n32(36);
        v.unicast = n32(40);
        v.total_good = n32(44);
        v.jabber = n32(48);
        v.out_of_window = n32(52);
        v.transmit_ok = n32(56);
        v.missed = n32(60);
        v.collisions = n32(64);
        const uint16_t link = be16(r + 68);
        // The two bits are independent: 0x8010 reads "ON/OK", 0x8000 "ON/REV" and 0 "OFF/REV".
        v.link = std::string(link & 0x8000 ? "ON" : "OFF") + "/" + (link & 0x0010 ? "OK" : "REV");
        v.broadcast_row = true;
        v.broadcast_label = "Broadcast Frames:";
        v.ip_row = be32(dynamic_ip + 12) != 0;
        if (v.ip_row) v.ip_address = address_text(dynamic_ip + 12);
    } else {
        v.label28 = "Character Overrun:";
        v.label32 = "Framing Errors:";
        // Number 3 went the other way, so this admits 0 to 2 and keeps an unknown number from
        // indexing past the 16-byte address record. A zero address leaves the row hidden.
        if (number < 4 && be32(dynamic_ip + 4 * number) != 0) {
            v.broadcast_row = true;
            v.broadcast_label = "IP Address:";
            v.broadcast = address_text(dynamic_ip + 4 * number);
        }
    }
    return v;
}

TInterfaceChoice interface_choice_for(int registration_interface) {
    switch (registration_interface) {
    case 0:
        return TInterfaceChoice::serial1;
    case 1:
        return TInterfaceChoice::serial2;
    case 2:
        return TInterfaceChoice::serial3;
    default:
        return TInterfaceChoice::ethernet;
    }
}

// Undoes interface_choice_for for 0 to 3. The enum starts with ethernet, so a plain cast would
// give wrong numbers; an out-of-range registration comes back as 3.
int selected_interface_for(TInterfaceChoice c) {
    switch (c) {
    case TInterfaceChoice::ethernet:
        return 3;
    case TInterfaceChoice::serial1:
        return 0;
    case TInterfaceChoice::serial2:
        return 1;
    default:
        return 2;
    }
}
