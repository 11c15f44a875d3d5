/*
 * Turns the physical-interface record into editable text fields and back, with the address and MAC
 * parsing that this needs. open() copies the received record over the working copy, lets
 * load_interface_tab() fill each interface's fields and then keeps a snapshot in opened_. On OK,
 * close() runs validate(), and store() packs the fields into the working copy, which is then
 * queued. forced_save records that the code itself changed a serial port's settings; it makes even
 * a cancelled dialog send the snapshot, followed by an EEPROM save.
 */
#include "brannox/devicedlg/cfgform.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

#include "common/addrtext.h"
#include "common/byteorder.h"

std::string speed_text(int index) {
    static const char* const kText[] = {"",      "1200",  "2400",  "4800",   "9600",
                                        "19.2K", "38.4K", "57.6K", "115.2K", "230.4K"};
    return index >= 0 && index <= 9 ? kText[index] : "";
}

uint32_t ip_from_text(const std::string& text) {
    return parse_dotted_ip(text);
}

bool strict_ip_from_text(const std::string& text, uint32_t& address) {
    uint8_t b[4];
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
        size_t start = i;
        unsigned v = 0;
        // The three-digit cap keeps v at 999 or less. A fourth digit is left unread and then fails
        // the dot or end-of-text test, so "1234.1.1.1" is refused at the 4.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3)
            v = v * 10 + unsigned(text[i++] - '0');
        if (i == start || v > 255) return false;
        b[part] = uint8_t(v);
    }
    if (i != text.size()) return false;
    // Copying bytes puts the first number at the lowest address whatever the host's byte order.
    // The output is written only here, so a failed parse leaves the caller's value alone; store()
    // and put_address() rely on that for their defaults.
    std::memcpy(&address, b, 4);
    return true;
}

namespace {

bool hex_group(const std::string& g, uint32_t& v) {
    if (g.empty()) return false;
    v = 0;
    for (char c : g) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        // Each digit moves the earlier ones up four bits: "1a" gives 1, then 16 + 10 = 26. The
        // caller passes at most seven digits, so nothing is shifted out of the 32 bits.
        v = v << 4 | uint32_t(d);
    }
    return true;
}

} // namespace

int mac_from_text(const std::string& text, uint8_t mac[6]) {
    std::string rest = text;
    for (int n = 0; n < 6; ++n) {
        // Either separator may end a group: "12:34.56:78.9a:bc" is a MAC too.
        const size_t sep = rest.find_first_of(":.");
        std::string group;
        // A separator within the first three characters ends a group of at
        // most two digits; otherwise the rest is one last group.
        if (sep != std::string::npos && sep <= 2) {
            group = rest.substr(0, sep);
            rest = rest.substr(sep + 1);
        } else {
            group = rest.substr(0, 7);
            // With nothing left, the next pass gets an empty group, which hex_group() refuses; a
            // text with fewer than six groups therefore returns 1.
            rest.clear();
        }
        uint32_t v;
        if (!hex_group(group, v)) return 1;
        // Bytes are written as the groups are read, so a failure further on leaves mac partly
        // filled.
        mac[n] = uint8_t(v);
    }
    return 0;
}

void TPhysicalInterfacesForm::open(TDeviceContext& ctx) {
    // Must be cleared before the tabs load, because loading serial 2 can set it.
    forced_save = false;
    cancel_visible = !ctx.d.template_mode;
    auto& w = ctx.d.physical_interfaces.edited;
    w = ctx.d.physical_interfaces.received;
    ser3_route_enabled = system_software_version(ctx.s) >= 344;
    base = std::to_string(be16(w.data() + phy::kBasePort));
    mac = mac_to_text(w.data() + phy::kMac);
    mac_enabled = ctx.s.expert_mode;
    for (int i = 0; i < 4; ++i)
        load_interface_tab(ctx, i);
    advanced_visible = ctx.d.session_state != SessionState::registered_no_status;
    caption = ctx.s.station_id + " Interfaces";
    // Taken after the tabs have loaded, so the snapshot already holds the corrections they made to
    // the working copy. A Cancel with a forced save sends exactly this image.
    std::copy(w.begin(), w.end(), opened_.begin());
}

void TPhysicalInterfacesForm::load_interface_tab(TDeviceContext& ctx, int i) {
    uint8_t* w = ctx.d.physical_interfaces.edited.data();
    // On this build serial 2 has to run at index 9 (230.4K) with only the enable bit set. The
    // record is compared first, so a save is forced only when something really changes.
    if (i == phy::kSerial2 && (ctx.d.manufacturer_area.received[71] & phy::kManufV610S) &&
        (be16(w + phy::speed_offset(i)) != 9 || be16(w + phy::flags_offset(i)) != 1)) {
        put_be16(w + phy::speed_offset(i), 9);
        put_be16(w + phy::flags_offset(i), 1);
        forced_save = true;
    }
    TInterfaceFields& f = ifs[size_t(i)];
    f.address = ip_to_text(uint32_t(w[phy::address_offset(i)]) |
                           uint32_t(w[phy::address_offset(i) + 1]) << 8 |
                           uint32_t(w[phy::address_offset(i) + 2]) << 16 |
                           uint32_t(w[phy::address_offset(i) + 3]) << 24);
    if (i <= phy::kSerial3) {
        const uint16_t t = be16(w + phy::throttle_offset(i));
        // The record holds a divisor, not a rate, and 0 means no limit. Integer division loses a
        // little: a limit of 3000 is stored as 341 and shows as 3002 when read back.
        f.limit = t == 0 ? "0" : std::to_string(1024000 / t);
    }
    // An index above 9 has no label in speed_text(), so it is replaced by 5 (9600) in the working
    // copy. This alone does not force a save.
    if (i <= phy::kSerial2 && be16(w + phy::speed_offset(i)) > 9)
        put_be16(w + phy::speed_offset(i), 5);
    f.speed = be16(w + phy::speed_offset(i));
    const uint16_t fl = be16(w + phy::flags_offset(i));
    auto bit = [&](int b) { return (fl >> b & 1) != 0; };
    f.enab = bit(0);
    f.brk = bit(3);
    f.route = bit(6);
    // store() keeps only the enable and route bits for serial 3, so the remaining flags are not
    // read for it.
    if (i == phy::kSerial3) return;
    f.on = i == phy::kEthernet && bit(1);
    f.flow = i != phy::kEthernet && bit(2);
    f.ping = bit(4);
    f.tcp = bit(5);
    f.uping = bit(7);
    f.bootp = fl >> 8 & 3;
    f.unlock = bit(10);
}

bool TPhysicalInterfacesForm::force_serial_speed(TDeviceContext& ctx, int i) {
    uint8_t* w = ctx.d.physical_interfaces.edited.data();
    if (be16(w + phy::speed_offset(i)) == 9 && be16(w + phy::flags_offset(i)) == 1) return false;
    // Both images change: the working copy is what the fields are reloaded from, and opened_ is
    // what a Cancel sends.
    for (uint8_t* image : {w, opened_.data()}) {
        put_be16(image + phy::speed_offset(i), 9);
        put_be16(image + phy::flags_offset(i), 1);
    }
    forced_save = true;
    load_interface_tab(ctx, i);
    return true;
}

void TPhysicalInterfacesForm::speed_up(int i) {
    if (ifs[size_t(i)].speed < 9) ++ifs[size_t(i)].speed;
}

void TPhysicalInterfacesForm::speed_down(int i) {
    // A speed of 0 from the record stays at 0 here; the first step up brings it to 1.
    if (ifs[size_t(i)].speed > 1) --ifs[size_t(i)].speed;
}

std::string TPhysicalInterfacesForm::validate() const {
    uint8_t m[6];
    if (mac_from_text(mac, m) != 0) return "Bad MAC Address, Cancelled";
    int64_t v;
    // The port is a 16-bit field: anything outside 1..65535 would reach the
    // datalogger as some other port.
    if (!parse_integer(base, v) || v < 1 || v > 65535) return "Bad Port Number, Cancelled";
    for (int i : {phy::kSerial1, phy::kSerial2})
        if (!parse_integer(ifs[size_t(i)].limit, v) || v < 0) return "Bad Limit, Cancelled";
    // Indexed by interface number, so the empty entry holds serial 3's place; its address is not
    // checked.
    static const char* const kNames[] = {"Serial 1", "Serial 2", "", "Ethernet"};
    uint32_t a;
    for (int i : {phy::kSerial1, phy::kSerial2, phy::kEthernet})
        if (!strict_ip_from_text(ifs[size_t(i)].address, a))
            return std::string("Bad ") + kNames[i] + " Address, Cancelled";
    return "";
}

void TPhysicalInterfacesForm::store(uint8_t* w) const {
    // The parse results are ignored from here on because validate() has already accepted the same
    // texts.
    mac_from_text(mac, w + phy::kMac);
    int64_t v = 0;
    parse_integer(base, v);
    put_be16(w + phy::kBasePort, uint16_t(v));
    for (int i = 0; i < 4; ++i) {
        const TInterfaceFields& f = ifs[size_t(i)];
        // Whatever the record held, serial 3 goes out with speed index 1, no address and no
        // throttle.
        if (i == phy::kSerial3) {
            put_be16(w + phy::flags_offset(i), uint16_t((f.enab ? 1 : 0) | (f.route ? 0x40 : 0)));
            put_be16(w + phy::speed_offset(i), 1);
            put_be32(w + phy::address_offset(i), 0);
            put_be16(w + phy::throttle_offset(i), 0);
            continue;
        }
        uint32_t a = kNoAddress;
        strict_ip_from_text(f.address, a);
        std::memcpy(w + phy::address_offset(i), &a, 4);
        uint16_t t = 0;
        if (i != phy::kEthernet) {
            v = 0;
            parse_integer(f.limit, v);
            // The floor of 16 keeps the divisor within 16 bits: 1024000 / 16 is 64000, while 15
            // would give 68266. Limits of 1 to 15 are thus sent as 16, and 0 skips the division.
            if (v != 0) t = uint16_t(1024000 / std::max<int64_t>(v, 16));
            put_be16(w + phy::speed_offset(i), uint16_t(f.speed));
        }
        put_be16(w + phy::throttle_offset(i), t);
        uint16_t fl = 0;
        // A disabled interface is stored with all its flags clear, so its other options are not
        // kept in the record.
        if (f.enab) {
            fl = 1;
            if (i != phy::kEthernet) {
                if (f.flow) fl |= 1 << 2;
                if (f.brk) fl |= 1 << 3;
            } else if (f.on) {
                fl |= 1 << 1;
            }
            if (f.ping) fl |= 1 << 4;
            if (f.tcp) fl |= 1 << 5;
            if (f.route) fl |= 1 << 6;
            if (f.uping) fl |= 1 << 7;
            if (f.unlock) fl |= 1 << 10;
            if (f.bootp == 1)
                fl |= 0x100;
            else if (f.bootp == 2)
                fl |= 0x200;
        }
        put_be16(w + phy::flags_offset(i), fl);
    }
}

bool TPhysicalInterfacesForm::close(TDeviceContext& ctx, bool ok) {
    auto& w = ctx.d.physical_interfaces.edited;
    if (ok) {
        const std::string bad = validate();
        // Checked before store(), so a bad field leaves the working copy as it was.
        if (!bad.empty()) {
            ctx.notify.error(bad);
            return false;
        }
        store(w.data());
    } else if (forced_save) {
        // Only the forced serial speeds go out, never edits the user cancelled.
        std::copy(opened_.begin(), opened_.end(), w.begin());
    } else {
        return true;
    }
    send_record(ctx, 21, 0, w.data(), w.size(), "Interface Programming");
    // Runs after OK as well as Cancel. The save is queued behind the record so that it follows the
    // new settings.
    if (forced_save) {
        ctx.d.control_flags = 1;
        const uint8_t save[2] = {0, 1};
        send_record(ctx, 25, 0, save, 2, "Save to EEPROM");
    }
    return true;
}
