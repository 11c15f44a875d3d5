/*
 * Converts the ethernet interface record between packed big-endian words and the texts, choices
 * and visibility flags of an editor, and holds the pieces shared with the serial editor. open()
 * starts from the received record and fill() decodes the working copy; clicks change fields,
 * except kind_clicked(), which rewrites the flags word and decodes again. ok() runs validate(),
 * then store() packs the fields into the working copy and the record is queued. TCrell66Network
 * keeps one number behind its address mode and text. The option string travels as a separate
 * record, queued from store() ahead of the interface record.
 */
#include "brannox/devicedlg/crellform.h"

#include <algorithm>
#include <cstring>

#include "brannox/config/packetmem.h"
#include "brannox/core/utils.h"
#include "brannox/devicedlg/cfgform.h"
#include "brannox/devicedlg/sphy2form.h"
#include "common/addrtext.h"
#include "common/byteorder.h"
#include "common/v610cmds.h"

namespace {

// Copies the four octets in record order without swapping them, the same layout
// strict_ip_from_text gives, so the value is for the text helpers and not for arithmetic. memcpy
// also avoids an unaligned read.
uint32_t address_at(const uint8_t* p) {
    uint32_t a;
    std::memcpy(&a, p, 4);
    return a;
}

void put_address_at(uint8_t* p, uint32_t a) {
    std::memcpy(p, &a, 4);
}

// The Crell66's address as a number, first octet in the top bits.
std::string dotted(uint32_t v) {
    return std::to_string(v >> 24) + "." + std::to_string(v >> 16 & 0xFF) + "." +
           std::to_string(v >> 8 & 0xFF) + "." + std::to_string(v & 0xFF);
}

bool parse_address(const std::string& text, uint32_t& v) {
    uint32_t a;
    if (!strict_ip_from_text(text, a)) return false;
    uint8_t b[4];
    std::memcpy(b, &a, 4);
    v = be32(b);
    return true;
}

} // namespace

// Valid octets have zeros forming one run from bit 0, and such a run plus one shares no bit with
// it. 0xF0 gives zeros 0x0F, and 0x0F & 0x10 is 0: good. 0xA0 gives 0x5F, and 0x5F & 0x60 is 0x40:
// invalid. Both 0 and 255 pass.
bool mask_octet_invalid(int octet) {
    const unsigned zeros = ~unsigned(octet) & 0xFF;
    return (zeros & (zeros + 1)) != 0;
}

// Splits the word as network_word() packs it: 0x15EAF001 gives port "5610", mask "240" and route
// "1". The mode and visibility are not set here, so show() has to follow.
void TCrell66Network::load(uint32_t word, uint32_t address) {
    port = std::to_string(word >> 16);
    // The octets are held whatever the address choice, so an untouched
    // word goes back as it came.
    mask = std::to_string(word >> 8 & 0xFF);
    route = std::to_string(word & 0xFF);
    address_ = address;
    ip = dotted(address);
}

void TCrell66Network::show(bool given) {
    // Passing the port through its own handler brings port_in_use up to date for the text just
    // loaded.
    port_changed(port);
    if (address_ == crell::kDhcp && !given) {
        mode = TCrellAddress::dhcp;
        ip_visible = mask_visible = false;
    } else if (address_ != crell::kOs || given) {
        mode = TCrellAddress::given;
        ip_visible = true;
        ip = dotted(address_);
        mask_visible = address_ != crell::kOs && address_ != crell::kDhcp;
        if (mask_visible) show_router();
    } else {
        mode = TCrellAddress::os;
        ip_visible = mask_visible = false;
    }
}

void TCrell66Network::dhcp_clicked() {
    address_ = crell::kDhcp;
    show(false);
}

void TCrell66Network::os_clicked() {
    address_ = crell::kOs;
    show(false);
}

void TCrell66Network::given_clicked() {
    show(true);
}

// A good address becomes the held one, and show(true) keeps the explicit mode even when the typed
// value equals a reserved one. A half-typed address is kept as text while address_ stays at the
// last good value, and the router line turns to question marks.
void TCrell66Network::ip_changed(const std::string& text) {
    uint32_t a;
    if (parse_address(text, a)) {
        address_ = a;
        show(true);
        return;
    }
    ip = text;
    show_router();
}

void TCrell66Network::port_changed(const std::string& text) {
    port = text;
    int64_t v;
    // A text that is not a number leaves port_in_use as it was. 5610 and 5620 set it; 5615 and 0
    // clear it.
    if (parse_integer(text, v)) port_in_use = v >= crell::kPortFloor && v % 10 == 0;
}

void TCrell66Network::mask_changed(const std::string& text) {
    mask = text;
    show_router();
}

void TCrell66Network::route_changed(const std::string& text) {
    route = text;
    show_router();
}

void TCrell66Network::show_router() {
    router = "???.???.???.???";
    uint32_t a;
    int64_t r, m;
    if (!parse_address(ip, a) || !parse_integer(route, r) || r < 0 || r > 254 ||
        !parse_integer(mask, m) || m < 0 || m > 255 || mask_octet_invalid(int(m)))
        return;
    // The first three octets of the netmask are fixed at 255; the edit supplies just the last one.
    const uint32_t net = 0xFFFFFF00u | uint32_t(m);
    router = dotted((a & net) | (uint32_t(r) & ~net));
}

std::string TCrell66Network::validate() const {
    int64_t v;
    if (!field16(port, v)) return "Bad Base Port, Cancelled";
    // Under the other two modes the address, mask and router edits are hidden, so a bad text there
    // must not block OK.
    if (mode != TCrellAddress::given) return "";
    uint32_t a;
    if (!strict_ip_from_text(ip, a)) return "Bad Crell Ethernet IP Address, Cancelled";
    if (!parse_integer(route, v) || v < 0) return "Bad Router Address, Cancelled";
    if (v >= 255) return "Last byte of router address must be less than 255, Cancelled";
    if (!parse_integer(mask, v) || v < 0) return "Bad NetMask, Cancelled";
    if (v >= 256) return "Last byte of NetMask must be less than 256, Cancelled";
    // v still holds the mask parsed above and is known to lie in 0 to 255 here.
    if (mask_octet_invalid(int(v)))
        return "NetMask must have consecutive leading one bits, Cancelled";
    return "";
}

// Both lines can appear for one port: 5609 is below the floor and not a multiple of 10, while 0
// gives just the first. Neither stops the store.
void TCrell66Network::log_port_notes(TCommandSink& sink) const {
    int64_t v = 0;
    parse_integer(port, v);
    if (v < crell::kPortFloor)
        sink.log("Base Port setting < 5610 results in Crell66 using default values");
    if (v % 10 != 0)
        sink.log("Base Port setting non-multiple of 10 results in Crell66 using default values");
}

uint32_t TCrell66Network::word_to_store(uint32_t word) const {
    int64_t m = 0, r = 0;
    // Start from the octets already stored, since validate() skips these edits unless the address
    // is explicit; a text that does not parse or fit then leaves its octet unchanged.
    uint8_t mask_octet = uint8_t(word >> 8), router_octet = uint8_t(word);
    if (parse_integer(mask, m) && m >= 0 && m <= 255) mask_octet = uint8_t(m);
    if (parse_integer(route, r) && r >= 0 && r <= 255) router_octet = uint8_t(r);
    return network_word(value16(port), mask_octet, router_octet);
}

uint32_t TCrell66Network::address_to_store() const {
    switch (mode) {
    case TCrellAddress::dhcp:
        return crell::kDhcp;
    case TCrellAddress::os:
        return crell::kOs;
    case TCrellAddress::given:
        break;
    }
    uint32_t a = address_;
    // If the text does not parse, a keeps the last good address.
    parse_address(ip, a);
    return a;
}

std::string storage_option_checks(const std::string& web, const std::string& off,
                                  const std::string& retry, const std::string& regto,
                                  bool retry_limit) {
    int64_t v;
    // The rate goes out in tens of bytes per second in 16 bits.
    if (!parse_integer(web, v) || v < 0 || (v + 5) / 10 > 65535) return "Bad Web BPS, Cancelled";
    if (!field16(off, v)) return "Bad Off Time, Cancelled";
    if (!field16(retry, v)) return "Bad Retry Count, Cancelled";
    // v is the retry count read on the line before, so this check must stay between the retry and
    // time-out reads.
    if (retry_limit && v > 1000) return "Retry Count must be 1000 or less, Cancelled";
    if (!field16(regto, v)) return "Bad Registration Timeout, Cancelled";
    return "";
}

// "1234" gives 123 and "1235" gives 124. fill() multiplies by 10, so these come back as 1230 and
// 1240.
uint16_t webbps_of(const std::string& web) {
    int64_t v = 0;
    parse_integer(web, v);
    return uint16_t((v + 5) / 10);
}

// Works on the working copy in place: it stamps the interface and type and cuts the length byte to
// kTextMax before it is used. The text follows that byte, and 12 + 1 + 231 reaches exactly the 244
// bytes of the record.
std::string crell_options_text(TDeviceGlobals& d, int phyport) {
    uint8_t* w = d.crell_config.edited.data();
    put_be16(w + crell::kPhyportAt, uint16_t(phyport));
    put_be16(w + crell::kTypeAt, crell::kType);
    w[crell::kText] = uint8_t(std::min<size_t>(w[crell::kText], crell::kTextMax));
    return std::string(reinterpret_cast<const char*>(w + crell::kText + 1), w[crell::kText]);
}

void send_crell_options(TDeviceContext& ctx, int phyport, const std::string& text) {
    uint8_t* w = ctx.d.crell_config.edited.data();
    put_be16(w + crell::kPhyportAt, uint16_t(phyport));
    put_be16(w + crell::kTypeAt, crell::kType);
    const size_t n = std::min(text.size(), crell::kTextMax);
    // Clear the whole text area first, or the tail of a longer earlier string would stay behind a
    // shorter new one.
    std::memset(w + crell::kText, 0, rec::kCrellConfig - crell::kText);
    w[crell::kText] = uint8_t(n);
    std::memcpy(w + crell::kText + 1, text.data(), n);
    put_be16(w + crell::kLengthAt, crell::kLength);
    put_be16(w + crell::kVersionAt, 0);
    ctx.sink.log("writing crell configuration structure on interface " +
                 std::to_string(phyport + 1));
    send_record(ctx, code_byte(TCommandCode::extended), uint8_t(TExtendedCode::set_crell_config), w,
                rec::kCrellConfig, "Crell Configuration", rec::kCrellConfig);
}

// ---- The ethernet editor.

void TAdvancedEthernetForm::open(TDeviceContext& ctx) {
    auto& rec = ctx.d.advanced_interfaces[crell::kEthernetKey];
    rec.edited = rec.received;
    cancel_visible = !ctx.d.template_mode;
    // The memory shares and the two option flags have to be set before fill(), which uses the
    // shares for the percentage and the flags to decide whether to request the options.
    memory_ = compute_packet_memory_shares(ctx.d);
    crell_arrived_ = crell_asked_ = false;
    f.options.clear();
    f.unlock = false;
    caption = ctx.s.station_id + " Crell Configuration on Ethernet";
    fill(ctx);
}

// Derives every visible group and the fields from the working copy. It also corrects that copy in
// two places, the flags on a V610/S and an unusable speed index, so it is not a pure read.
void TAdvancedEthernetForm::fill(TDeviceContext& ctx) {
    uint8_t* w = ctx.d.advanced_interfaces[crell::kEthernetKey].edited.data();
    const uint16_t version = system_software_version(ctx.s);
    const bool v610s = (ctx.d.manufacturer_area.received[71] & phy::kManufV610S) != 0;
    crell22_enabled = crell66_enabled = !v610s;
    // The V610/S's storage device hangs on serial 2, never on the ethernet.
    if (v610s) put_be16(w + adv::kFlags, 0);
    const uint16_t flags = be16(w + adv::kFlags);
    activation_visible = dataport_visible = options_group_visible = crell_eth_visible =
        crell_ser_visible = network_visible = options_visible = false;
    // A zero flags word means no storage device. The remaining fields keep their earlier values,
    // which does no harm since validate() and store() also stop early for telemetry.
    if (flags == 0) {
        f.kind = TEthKind::telemetry;
        return;
    }
    activation_visible = dataport_visible = true;
    if (flags & adv::kCrell66) {
        f.kind = TEthKind::crell66;
        // The kLog2Ip slot has two readings: the packed network word for a Crell66, the serial
        // address for a Crell22. store() makes the same choice by kind.
        net.load(be32(w + adv::kLog2Ip), be32(w + adv::kPocIp));
        net.show(false);
        network_visible = true;
        if (version >= crell::kOptionsFrom) {
            // A configuration already read is shown at once. Otherwise it is requested, and
            // crell_asked_ records whether the queue took the request, so a refused one is tried
            // again at the next fill(). f.kind must be set by now because show_crell_options()
            // tests it.
            if (ctx.d.storage_config_read)
                show_crell_options(ctx);
            else if (!crell_asked_)
                crell_asked_ = ctx.sink.queue(code_byte(TCommandCode::extended),
                                              uint8_t(TExtendedCode::request_crell_config), {},
                                              rec::kCrellConfig);
        }
    } else {
        f.kind = TEthKind::crell22;
        crell_eth_visible = crell_ser_visible = true;
    }
    f.rwd = (flags & adv::kAtEnd) != 0;
    f.bf = (flags & adv::kAtTrigger) != 0;
    f.min = (flags & adv::kAtInterval) != 0;
    f.tp = fill_percent_text(ctx, crell::kEthernetKey, w, memory_);
    // Remember the text as shown, so that validate() and store() can tell an untouched percentage
    // from a typed one.
    shown_tp_ = f.tp;
    f.intv = std::to_string(be16(w + adv::kInterval));
    const uint16_t lognum = be16(w + adv::kLognum);
    // A value above 3 has no choice to show; -1 makes store() leave the stored word alone.
    f.lognum = lognum <= 3 ? int(lognum) : -1;
    f.ip = ip_to_text(address_at(w + adv::kPocIp));
    options_group_visible = true;
    // Just the kPowerDtr setting counts as cycled; other values of the power bits show as
    // continuous.
    f.cycled = (flags & adv::kCrellCtrl) >> adv::kCrellCtrlShift == crell::kPowerDtr;
    f.nat = (flags & crell::kNapt) != 0;
    f.trans = (flags & crell::kTransparent) != 0;
    transparent_visible = version >= crell::kTransparentFrom;
    f.cmds = (flags & crell::kCmds) != 0;
    f.web = std::to_string(uint32_t(be16(w + adv::kWebBps)) * 10);
    f.retry = std::to_string(be16(w + adv::kRetries));
    f.off = std::to_string(be16(w + adv::kRetryInt));
    f.regto = std::to_string(be16(w + adv::kRegTo));
    uint16_t baud = be16(w + adv::kSerialBaud);
    // Speed indexes run from 1 to 9. One outside is replaced by 5 in the working copy too, keeping
    // record and label in step.
    if (baud == 0 || baud > 9) put_be16(w + adv::kSerialBaud, baud = 5);
    f.baud = baud;
    speed_label = speed_text(baud);
    f.sip = ip_to_text(address_at(w + adv::kLog2Ip));
}

// Changes the flags of the working copy and decodes it again, so edits typed but not yet stored
// are replaced by the record's values. f.cycled survives a visit to telemetry, because fill()
// returns before reading it.
void TAdvancedEthernetForm::kind_clicked(TDeviceContext& ctx, TEthKind k) {
    uint8_t* w = ctx.d.advanced_interfaces[crell::kEthernetKey].edited.data();
    uint16_t flags = be16(w + adv::kFlags);
    const uint16_t ctrl = f.cycled ? crell::kPowerDtr : crell::kPowerContinuous;
    switch (k) {
    case TEthKind::telemetry:
        flags = 0;
        break;
    case TEthKind::crell22:
        // The power setting is 1 or 3, so the flags word does not end up zero, which fill() would
        // take for telemetry.
        flags = uint16_t((flags & ~(0x3F | adv::kCrell66)) | ctrl << adv::kCrellCtrlShift);
        break;
    case TEthKind::crell66:
        flags = uint16_t((flags & ~0x3F) | adv::kCrell66 | ctrl << adv::kCrellCtrlShift);
        break;
    }
    put_be16(w + adv::kFlags, flags);
    fill(ctx);
}

void TAdvancedEthernetForm::speed_up() {
    if (f.baud < 9) ++f.baud;
    speed_label = speed_text(f.baud);
}

void TAdvancedEthernetForm::speed_down() {
    if (f.baud > 1) --f.baud;
    speed_label = speed_text(f.baud);
}

// NAT and transparent mode exclude each other: switching one on clears the other, while switching
// one off leaves both off.
void TAdvancedEthernetForm::nat_clicked(bool on) {
    f.nat = on;
    if (on) f.trans = false;
}

void TAdvancedEthernetForm::trans_clicked(bool on) {
    f.trans = on;
    if (on) f.nat = false;
}

// Presets the fields and leaves the record alone until OK. With f.preserve set the addresses and
// the Crell66 network group keep their values.
void TAdvancedEthernetForm::defaults() {
    if (!defaults_enabled()) return;
    if (!f.preserve) {
        f.ip = "192.168.33.14";
        f.sip = "0.0.0.0";
        if (f.kind == TEthKind::crell66) {
            net.ip_changed("192.168.33.14");
            net.port_changed("0");
            net.mask = "0";
            net.route = "0";
            // The mask and route were assigned directly, so this call is what recomputes the
            // router line, here 192.168.33.0.
            net.given_clicked();
        }
    }
    f.cycled = true;
    f.cmds = f.nat = true;
    f.trans = false;
    f.web = "0";
    f.off = "2";
    f.regto = "4";
    f.retry = "10";
    f.lognum = 3;
    f.min = f.bf = true;
    f.rwd = false;
    f.tp = "90";
    f.intv = "720";
    f.baud = 8;
    speed_label = speed_text(8);
}

void TAdvancedEthernetForm::show_crell_options(TDeviceContext& ctx) {
    f.options = crell_options_text(ctx.d, crell::kEthernetKey);
    options_visible = f.kind == TEthKind::crell66;
    // Lets store() send the option string. Until the configuration has arrived, the empty field
    // must not overwrite the device's text.
    crell_arrived_ = true;
}

std::string TAdvancedEthernetForm::validate(const TDeviceContext& ctx) const {
    if (f.kind == TEthKind::telemetry) return "";
    uint32_t a;
    // The Crell66 address is checked by net.validate() instead, since f.ip does not end up in its
    // record.
    if (f.kind == TEthKind::crell22) {
        if (!strict_ip_from_text(f.ip, a)) return "Bad Crell Ethernet IP Address, Cancelled";
        if (!strict_ip_from_text(f.sip, a)) return "Bad Crell Serial IP Address, Cancelled";
    }
    std::string bad = activation_checks(ctx, f.tp, f.tp == shown_tp_, f.intv);
    if (bad.empty())
        bad = storage_option_checks(f.web, f.off, f.retry, f.regto, f.kind == TEthKind::crell66);
    if (bad.empty() && f.kind == TEthKind::crell66) bad = net.validate();
    return bad;
}

void TAdvancedEthernetForm::store(TDeviceContext& ctx) {
    auto& rec = ctx.d.advanced_interfaces[crell::kEthernetKey];
    uint8_t* w = rec.edited.data();
    put_be16(w + adv::kSensor, 0);
    if (f.kind == TEthKind::telemetry) {
        put_be16(w + adv::kFlags, 0);
        return;
    }
    // Read before the new choice goes in below: store_fill_trigger() needs the earlier data port
    // setting.
    const uint16_t old_lognum = be16(w + adv::kLognum);
    // The flags are built from zero, so a stored bit survives only if a field or the line near the
    // end puts it back.
    uint16_t flags = 0;
    if (f.lognum >= 0) put_be16(w + adv::kLognum, uint16_t(f.lognum));
    uint32_t a = 0;
    strict_ip_from_text(f.ip, a);
    put_address_at(w + adv::kPocIp, a);
    put_be16(w + adv::kPocPort, 0);
    if (f.rwd) flags |= adv::kAtEnd;
    if (f.bf) {
        flags |= adv::kAtTrigger;
        store_fill_trigger(ctx, crell::kEthernetKey, w, f.tp, f.tp == shown_tp_, old_lognum,
                           memory_);
    }
    if (f.min) {
        put_be16(w + adv::kInterval, value16(f.intv));
        flags |= adv::kAtInterval;
    }
    flags |=
        uint16_t((f.cycled ? crell::kPowerDtr : crell::kPowerContinuous) << adv::kCrellCtrlShift);
    if (f.cmds) flags |= crell::kCmds;
    put_be16(w + adv::kWebBps, webbps_of(f.web));
    put_be16(w + adv::kRetryInt, value16(f.off));
    put_be16(w + adv::kRetries, value16(f.retry));
    put_be16(w + adv::kRegTo, value16(f.regto));
    put_be16(w + adv::kSerialBaud, uint16_t(f.baud));
    if (f.kind == TEthKind::crell22) {
        a = 0;
        strict_ip_from_text(f.sip, a);
        put_address_at(w + adv::kLog2Ip, a);
    } else {
        // The old word is read from the slot before being overwritten, which lets hidden octets
        // survive. The next line replaces the f.ip address written above.
        put_be32(w + adv::kLog2Ip, net.word_to_store(be32(w + adv::kLog2Ip)));
        put_be32(w + adv::kPocIp, net.address_to_store());
        flags |= adv::kCrell66;
        if (crell_arrived_) send_crell_options(ctx, crell::kEthernetKey, f.options);
    }
    if (f.nat)
        flags |= crell::kNapt;
    else if (f.trans)
        flags |= crell::kTransparent;
    // The bit the dialog does not own goes back as it came.
    flags |= uint16_t(be16(rec.received.data() + adv::kFlags) & adv::kSimplex);
    put_be16(w + adv::kFlags, flags);
}

// Nothing is stored or queued until all checks pass. The port notes are logged after validation,
// when the port is known to be a number. The result is true once the fields are stored;
// send_record() itself reports a refused queue.
bool TAdvancedEthernetForm::ok(TDeviceContext& ctx) {
    const std::string bad = validate(ctx);
    if (!bad.empty()) {
        ctx.notify.error(bad);
        return false;
    }
    if (f.kind == TEthKind::crell66) net.log_port_notes(ctx.sink);
    store(ctx);
    auto& w = ctx.d.advanced_interfaces[crell::kEthernetKey].edited;
    if (!ctx.d.template_mode)
        send_record(ctx, code_byte(TCommandCode::set_advanced_interface),
                    uint16_t(crell::kEthernetKey), w.data(), w.size(), "Advanced Interface",
                    uint16_t(rec::kAdvancedInterface));
    return true;
}

void TAdvancedEthernetForm::cancel(TDeviceContext& ctx) {
    // Makes the next fill() for a Crell66 request the configuration again instead of showing the
    // working copy.
    ctx.d.storage_config_read = false;
}
