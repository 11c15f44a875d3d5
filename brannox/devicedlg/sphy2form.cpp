/*
 * Edits the advanced record of one serial interface, whose kind (telemetry, sensor, environment
 * processor, dial or storage) is derived from its flags and sensor words. Opening copies the
 * received record over a working copy and fills the fields and visibility flags from it. The kind
 * buttons rewrite those two words and fill again, so the record decides what is shown. Accepting
 * validates the texts, stores them in the working copy and queues it. The free functions at the
 * end handle the fill trigger, whose units depend on the software version.
 */
#include "brannox/devicedlg/sphy2form.h"

#include <algorithm>
#include <cstring>

#include "brannox/config/packetmem.h"
#include "brannox/core/utils.h"
#include "brannox/devicedlg/cfgform.h"
#include "common/addrtext.h"
#include "common/byteorder.h"
#include "common/v610cmds.h"

namespace {

// The first byte is the length and the text follows without a terminator. The length is limited to
// the slot, so a 16-byte slot holding 200 there yields 15 characters, not a read into the next
// field.
std::string short_string(const uint8_t* slot, size_t size) {
    const size_t n = std::min<size_t>(slot[0], size - 1);
    return std::string(reinterpret_cast<const char*>(slot + 1), n);
}

// An unchanged text leaves its slot as received, bytes behind it included;
// a changed one is cut to the slot and the rest of the slot cleared, so no
// piece of an older, longer password stays behind it.
void put_short_string(uint8_t* slot, size_t size, const std::string& text) {
    if (short_string(slot, size) == text) return;
    // One byte of the slot is taken by the length: 20 characters into a 16-byte slot are stored as
    // 15.
    const size_t n = std::min(text.size(), size - 1);
    std::memset(slot, 0, size);
    slot[0] = uint8_t(n);
    std::memcpy(slot + 1, text.data(), n);
}

// The four bytes are copied as they lie, without a be32 swap. put_address does the same in
// reverse, so both must change together or addresses come back with their bytes reordered.
std::string address_text(const uint8_t* p) {
    uint32_t a;
    std::memcpy(&a, p, 4);
    return ip_to_text(a);
}

// Has no way to report a bad text. For the dial and Crell22 addresses validate has parsed the same
// text before store gets here, so keep that order.
void put_address(uint8_t* p, const std::string& text) {
    uint32_t a = 0;
    strict_ip_from_text(text, a);
    std::memcpy(p, &a, 4);
}

} // namespace

// The sensor word counts only when the flags are zero, with its top four bits as the type.
// Otherwise power control bits make it storage, even if dial bits are set too, and whatever is
// left is dial. The kind buttons rely on this order when they write the two words.
TAdvKind kind_of(uint16_t flags, uint16_t sensor_word) {
    if (flags == 0) {
        if (sensor_word == 0) return TAdvKind::telemetry;
        return sensor_word >> 12 == adv::kEnvProcType ? TAdvKind::env_proc : TAdvKind::sensor;
    }
    return (flags & adv::kCrellCtrl) ? TAdvKind::storage : TAdvKind::dial;
}

// Sets just the kinds that depend on the software version; the others keep their defaults until
// fill narrows them for a V610/S.
TKindButtons kind_buttons(uint16_t version) {
    TKindButtons k;
    k.dial = version >= adv::kDialFrom;
    k.sensor = version >= adv::kSensorFrom;
    k.env_proc = version >= adv::kEnvProcFrom;
    return k;
}

// Index 0 to 7, the low three bits of the sensor word; another index gives an empty text instead
// of reading past the table.
std::string sample_rate_text(int period_index) {
    static const char* const kText[] = {"1.000Hz", "0.500Hz", "0.200Hz", "0.100Hz",
                                        "0.050Hz", "0.033Hz", "0.020Hz", "0.010Hz"};
    return period_index >= 0 && period_index <= 7 ? kText[period_index] : "";
}

std::string resolution_text(int index) {
    static const char* const kText[] = {"   1.0",   "   0.1",   "   0.01",  "  0.001",
                                        "  0.0001", " 0.00001", "0.000001", "0.0000001"};
    return index >= 0 && index <= 7 ? kText[index] : "";
}

// Nine units fit in a four-bit field, so stored values 9 to 15 have no text here; fill brings them
// down to 8 first.
std::string units_text(int index) {
    static const char* const kText[] = {" User", "  psi", " mbar", "  bar", "  kPa",
                                        "  MPa", "in Hg", "mm Hg", "m H2O"};
    return index >= 0 && index <= 8 ? kText[index] : "";
}

// Starts from the received data, dropping whatever an earlier opening left in the working copies.
// The memory shares have to be computed before fill, which turns the stored trigger into a
// percentage with them.
void TAdvancedSerialForm::open(TDeviceContext& ctx, int i) {
    iface = i;
    auto& rec = ctx.d.advanced_interfaces[size_t(i)];
    rec.edited = rec.received;
    auto& env = ctx.d.env_proc_config;
    env.edited = env.received;
    // These two words are cleared in the working copy alone. If the device sent something else
    // there, ok sees a difference and sends the configuration for the environment processor kind
    // even without a heater change.
    put_be32(env.edited.data() + adv::kEnvRes1, 0);
    put_be32(env.edited.data() + adv::kEnvRes2, 0);
    // Taken before a button can rewrite the word: sensor_clicked restores it, and ok compares
    // against it to decide on the reboot notice.
    opened_sensor_ = be16(rec.edited.data() + adv::kSensor);
    cancel_visible = !ctx.d.template_mode;
    memory_ = compute_packet_memory_shares(ctx.d);
    f.sdef = f.bdef = false;
    crell_arrived_ = crell_asked_ = false;
    f.options.clear();
    fill(ctx);
}

void TAdvancedSerialForm::clear_groups() {
    activation_visible = dataport_visible = modem_visible = dialin_visible = user_visible =
        strings_visible = protocol_visible = port_visible = altip_visible = poc_visible =
            sensor_visible = units_visible = envproc_visible = storage_visible = network_visible =
                options_visible = false;
}

// Turns the working record into a Crell66 one by dropping the dial bits. Log number, network word,
// address and power are given defaults only if the record has no power control bits yet; a record
// that has them keeps its own settings.
void TAdvancedSerialForm::v610s_serial2(TDeviceContext& ctx) {
    uint8_t* w = ctx.d.advanced_interfaces[size_t(iface)].edited.data();
    const uint16_t flags = be16(w + adv::kFlags);
    uint16_t now = uint16_t((flags & ~(adv::kPpp | adv::kDial | adv::kDialCtrl)) | adv::kCrell66);
    if ((flags & adv::kCrellCtrl) == 0) {
        put_be16(w + adv::kLognum, adv::kV610SLognum);
        put_be32(w + adv::kPocIp, adv::kV610SNetworkWord);
        put_be32(w + adv::kLog2Ip, adv::kDhcpAddress);
        now |= uint16_t(adv::kContinuouslyPowered << adv::kCrellCtrlShift);
    }
    put_be16(w + adv::kFlags, now);
}

// Rebuilds the form from the working record, so texts typed but not stored are replaced. The order
// matters: the record is first corrected for the model and version, then the kind is derived, the
// groups are hidden, and the branch for the kind shows its own.
void TAdvancedSerialForm::fill(TDeviceContext& ctx) {
    // The V610/S carries its storage device on serial 2: that record is
    // always the device's.
    const bool v610s = (ctx.d.manufacturer_area.received[71] & phy::kManufV610S) != 0;
    if (iface == 1 && v610s) v610s_serial2(ctx);
    uint8_t* w = ctx.d.advanced_interfaces[size_t(iface)].edited.data();
    const uint16_t version = system_software_version(ctx.s);
    kinds = kind_buttons(version);
    // Reset on each fill, because the V610/S case below may have switched some off.
    dataport_enabled = {true, true, true, true};
    if (v610s && iface == 0) kinds.crell22 = kinds.crell66 = false;
    if (v610s && iface == 1) {
        // Leaves one kind and one data port to choose from on serial 2 of a V610/S.
        kinds = TKindButtons{false, false, false, false, false, true};
        dataport_enabled = {false, false, false, true};
    }
    uint16_t flags = be16(w + adv::kFlags);
    // Bits the software version does not know are removed from the working record before the kind
    // is derived. A record whose flags held nothing else thereby becomes telemetry, or a sensor
    // kind if its sensor word is set.
    if (version < adv::kDialFrom) flags &= uint16_t(~(adv::kPpp | adv::kDial | adv::kDialCtrl));
    if (version < adv::kDialInAuthFrom && !ctx.s.expert_mode) flags &= uint16_t(~adv::kDialCtrl);
    put_be16(w + adv::kFlags, flags);
    const uint16_t sensor = be16(w + adv::kSensor);
    f.kind = kind_of(flags, sensor);
    // Outside expert mode, versions without dial-in authentication had its bits cleared just
    // above; the matching choices are disabled too, so they can't be set again.
    const bool old_auth = version < adv::kDialInAuthFrom && !ctx.s.expert_mode;
    dis_enabled = nauth_enabled = !(old_auth && f.kind == TAdvKind::dial);
    reinit_visible = f.kind == TAdvKind::dial;
    sdef_enabled = f.kind == TAdvKind::dial;
    clear_groups();

    // The activation edits hold the record's values whatever the kind: the
    // checks run on them and an untouched fill trigger goes back as it came.
    f.intv = std::to_string(be16(w + adv::kInterval));
    const uint16_t lognum = be16(w + adv::kLognum);
    // Above 3 there is no data port to select. The -1 makes store_activation leave the stored
    // number alone rather than replace it.
    f.lognum = lognum <= 3 ? int(lognum) : -1;
    f.tp = fill_percent_text(ctx, iface, w, memory_);
    // Keeps the percentage as first shown. A text that was not edited must not be converted back,
    // as rounding could alter the trigger.
    shown_tp_ = f.tp;
    f.ip = address_text(w + adv::kPocIp);
    const std::string n = std::to_string(iface + 1);

    // Must be set before fill_storage and activation_clicked, which both branch on it.
    f.crell66 = f.kind == TAdvKind::storage && (flags & adv::kCrell66) != 0;
    if (f.kind == TAdvKind::storage) {
        fill_storage(ctx);
        return;
    }
    if (f.kind == TAdvKind::dial) {
        activation_visible = dataport_visible = poc_visible = true;
        f.rwd = (flags & adv::kAtEnd) != 0;
        f.bf = (flags & adv::kAtTrigger) != 0;
        f.min = (flags & adv::kAtInterval) != 0;
        activation_clicked();
        fill_dial(ctx);
        return;
    }
    // The remaining kinds have no dial settings, so values of a kind shown before are cleared here
    // instead of lingering in hidden edits.
    f.ppp = false;
    f.auth = TDialAuth::disabled;
    f.init.clear();
    f.dial.clear();
    f.user_isp.clear();
    f.pass_isp.clear();
    f.user_610.clear();
    f.pass_610.clear();
    if (f.kind == TAdvKind::sensor) {
        caption = ctx.s.station_id + " Sensor on Serial " + n;
        sensor_visible = true;
        // A type other than weather is handled as pressure, which alone offers units and the full
        // ranges.
        f.sensor_type = sensor >> 12 == adv::kWeatherType ? adv::kWeatherType : adv::kPressureType;
        const bool weather = f.sensor_type == adv::kWeatherType;
        units_visible = !weather;
        period_min = weather ? 1 : 0;
        period_max = 7;
        resolution_min = weather ? 1 : 0;
        resolution_max = weather ? 6 : 7;
        // Bits 0-2 are the period, 4-6 the resolution, 7 the temperature flag, 8-11 the units and
        // 12-15 the type. So 0x11D4 gives period 4 (0.050Hz), resolution 5 (0.00001), temperature
        // on and units 1 (psi).
        f.period = std::clamp(int(sensor & 7), period_min, period_max);
        f.resolution = std::clamp(int(sensor >> 4 & 7), resolution_min, resolution_max);
        f.units = std::min(int(sensor >> 8 & 15), 8);
        f.temp = (sensor & 0x80) != 0;
    } else if (f.kind == TAdvKind::env_proc) {
        caption = ctx.s.station_id + " Environment Processor on Serial " + n;
        envproc_visible = true;
        // The same bit that heater_clicked changes, in the fourth byte at this interface's heater
        // offset.
        f.heat_cont = (ctx.d.env_proc_config.edited[adv::heater_offset(iface) + 3] & 1) != 0;
    } else {
        caption = ctx.s.station_id + " Telemetry on Serial " + n;
    }
}

// Expects fill to have set the activation fields already: the interval text is needed for the
// reinit label at the end.
void TAdvancedSerialForm::fill_dial(TDeviceContext& ctx) {
    const uint8_t* w = ctx.d.advanced_interfaces[size_t(iface)].edited.data();
    const uint16_t flags = be16(w + adv::kFlags);
    modem_visible = dialin_visible = strings_visible = protocol_visible = true;
    lb_pb = "POC IP";
    activation_title = "Dialout Activation";
    poc_title = "Point-of-Contact (POC)  IP Address and Port";
    lb_altip = "Dial-In IP Suggestion";
    f.port = std::to_string(be16(w + adv::kPocPort));
    f.altip = address_text(w + adv::kLog2Ip);
    f.ppp = (flags & adv::kPpp) != 0;
    f.auth = TDialAuth((flags & adv::kDialCtrl) >> adv::kDialCtrlShift);
    user_visible = pap_enabled = f.ppp;
    // Without PPP there is no PAP or CHAP, so a record asking for one is shown as no
    // authentication; slip_clicked applies the same rule.
    if (!f.ppp && f.auth != TDialAuth::disabled) f.auth = TDialAuth::none;
    port_visible = altip_visible = f.ppp && f.auth != TDialAuth::disabled;
    dialin_edits_enabled = f.auth == TDialAuth::pap || f.auth == TDialAuth::chap;
    f.dtr = (flags & adv::kDtr) != 0;
    f.init = short_string(w + adv::kModemInit, adv::kModemInitSlot);
    f.dial = short_string(w + adv::kPhone, adv::kPhoneSlot);
    f.user_isp = short_string(w + adv::kUserIsp, adv::kUserIspSlot);
    f.pass_isp = short_string(w + adv::kPassIsp, adv::kPassIspSlot);
    f.user_610 = short_string(w + adv::kUser610, adv::kUser610Slot);
    f.pass_610 = short_string(w + adv::kPass610, adv::kPass610Slot);
    f.retry = std::to_string(be16(w + adv::kRetries));
    f.off = std::to_string(be16(w + adv::kRetryInt));
    f.regto = std::to_string(be16(w + adv::kRegTo));
    f.rto = std::to_string(be16(w + adv::kRoutedTo));
    caption =
        ctx.s.station_id + " Dial-in/out Configuration on Serial " + std::to_string(iface + 1);
    show_reinit_interval();
}

// Two zero words are what kind_of reads as telemetry. The other fields of the working record stay,
// so choosing another kind afterwards finds its old values again.
void TAdvancedSerialForm::telemetry_clicked(TDeviceContext& ctx) {
    uint8_t* w = ctx.d.advanced_interfaces[size_t(iface)].edited.data();
    put_be16(w + adv::kFlags, 0);
    put_be16(w + adv::kSensor, 0);
    f.sdef = f.bdef = false;
    fill(ctx);
}

// Zero flags are needed for the sensor word to be looked at; its type then selects the environment
// processor.
void TAdvancedSerialForm::env_proc_clicked(TDeviceContext& ctx) {
    uint8_t* w = ctx.d.advanced_interfaces[size_t(iface)].edited.data();
    put_be16(w + adv::kFlags, 0);
    put_be16(w + adv::kSensor, adv::kEnvProcWord);
    f.sdef = f.bdef = false;
    fill(ctx);
}

void TAdvancedSerialForm::sensor_clicked(TDeviceContext& ctx) {
    uint8_t* w = ctx.d.advanced_interfaces[size_t(iface)].edited.data();
    put_be16(w + adv::kFlags, 0);
    // The word found at opening is brought back if it described a sensor, so going to telemetry
    // and back loses nothing. Zero or a type from the environment processor upwards gives the
    // pressure default.
    const bool usable = opened_sensor_ != 0 && opened_sensor_ >> 12 < adv::kEnvProcType;
    put_be16(w + adv::kSensor, usable ? opened_sensor_ : adv::kPressureDefault);
    f.sdef = f.bdef = false;
    fill(ctx);
}

void TAdvancedSerialForm::dial_clicked(TDeviceContext& ctx) {
    uint8_t* w = ctx.d.advanced_interfaces[size_t(iface)].edited.data();
    // The power control bits have to go, as kind_of tests them first and would still report
    // storage. The dial bit keeps the flags nonzero.
    put_be16(w + adv::kFlags, uint16_t((be16(w + adv::kFlags) & ~adv::kCrellCtrl) | adv::kDial));
    put_be16(w + adv::kSensor, 0);
    f.sdef = f.bdef = false;
    fill(ctx);
}

// The address edit is usable once one activation is ticked. A Crell22 needs its address
// regardless, while a Crell66 takes its addresses from the network group.
void TAdvancedSerialForm::activation_clicked() {
    ip_enabled = f.rwd || f.bf || f.min || (f.kind == TAdvKind::storage && !f.crell66);
}

// f.ppp must be cleared before auth_clicked runs, because its "none" case takes the visibility of
// port and address from it. An enabled dial-in falls back to "none"; a disabled one stays
// disabled.
void TAdvancedSerialForm::slip_clicked() {
    f.ppp = false;
    port_visible = altip_visible = false;
    pap_enabled = false;
    user_visible = false;
    if (f.auth != TDialAuth::disabled) auth_clicked(TDialAuth::none);
}

void TAdvancedSerialForm::ppp_clicked() {
    f.ppp = true;
    port_visible = altip_visible = true;
    pap_enabled = true;
    user_visible = true;
}

void TAdvancedSerialForm::auth_clicked(TDialAuth a) {
    f.auth = a;
    switch (a) {
    case TDialAuth::disabled:
        port_visible = altip_visible = false;
        dialin_edits_enabled = false;
        break;
    case TDialAuth::pap:
    case TDialAuth::chap:
        port_visible = altip_visible = true;
        dialin_edits_enabled = true;
        break;
    case TDialAuth::none:
        port_visible = altip_visible = f.ppp;
        dialin_edits_enabled = false;
        break;
    }
}

void TAdvancedSerialForm::sdef_clicked(bool on) {
    f.sdef = on;
}

// NAT and transparent mode exclude each other: switching one on clears the other, while switching
// one off leaves the other as it is. trans_clicked mirrors this.
void TAdvancedSerialForm::nat_clicked(bool on) {
    f.nat = on;
    if (on) f.trans = false;
}

void TAdvancedSerialForm::trans_clicked(bool on) {
    f.trans = on;
    if (on) f.nat = false;
}

// Fills the form, not the record, so nothing is stored until ok. ppp_clicked comes before
// auth_clicked because it enables PAP, which the pots preset asks for.
void TAdvancedSerialForm::preset(TModemPreset p) {
    if (!presets_enabled()) return;
    const std::string n = std::to_string(iface + 1);
    ppp_clicked();
    f.dtr = true;
    f.nat = true;
    f.trans = false;
    f.lognum = 0;
    f.min = true;
    f.rwd = false;
    f.port = "2254";
    activation_clicked();
    const bool pots = p == TModemPreset::pots;
    auth_clicked(pots && pap_enabled ? TDialAuth::pap : TDialAuth::disabled);
    if (!f.preserve) {
        f.ip = p == TModemPreset::cell_up ? "Listener's IP or 0" : "Listener's IP here";
        f.altip = pots ? "10." + n + "." + n + ".100" : "";
    }
    struct Row {
        const char *off, *regto, *retry;
        bool bf;
        const char *tp, *intv, *rto, *user_isp, *user_610, *init, *dial;
    };
    static const char* const kCellInit = "atv0z;at+cta=60dae=1i1s202?&c2&d2\\q2";
    static const char* const kCellDial = "at+cta=60dae=1&c2&d2\\q2*netstate?\\appp";
    static const Row kRows[] = {
        {"1", "4", "5", true, "50", "240", "2", "", "", kCellInit, kCellDial},
        {"0", "15", "10", false, "50", "60", "10", "", "", kCellInit, kCellDial},
        {"2", "3", "3", true, "50", "240", "2", "ISP Username here", "V610Uname", "atz;ats0=1",
         "atdt-phonenumber"},
    };
    // The row is picked by the preset's numeric value, so the table has to keep the order of
    // TModemPreset.
    const Row& r = kRows[size_t(p)];
    f.off = r.off;
    f.regto = r.regto;
    f.retry = r.retry;
    f.bf = r.bf;
    f.tp = r.tp;
    f.intv = r.intv;
    f.rto = r.rto;
    f.user_isp = r.user_isp;
    f.user_610 = r.user_610;
    f.init = r.init;
    f.dial = r.dial;
    // Passwords are cleared along with the new user names, so none from the earlier setup is
    // stored beside them.
    f.pass_isp.clear();
    f.pass_610.clear();
    show_reinit_interval();
}

void TAdvancedSerialForm::show_reinit_interval() {
    // Shown in the label as the user types: a modal box per keystroke
    // would stop the typing it comments on.
    reinit_text = "???";
    int64_t minutes, retries;
    if (!parse_integer(f.intv, minutes)) {
        reinit_text = "Bad Minimum Interval - try defaults";
        return;
    }
    if (!parse_integer(f.retry, retries)) {
        reinit_text = "Bad Retry Counter - try defaults";
        return;
    }
    if (retries > 0) reinit_text = std::to_string(minutes / retries);
}

// Packs the positions into the word and lets fill unpack them under the new type. Going from
// pressure to weather, resolution 7 becomes 6 and period 0 becomes 1.
void TAdvancedSerialForm::sensor_type_clicked(TDeviceContext& ctx, int type) {
    uint8_t* w = ctx.d.advanced_interfaces[size_t(iface)].edited.data();
    // The positions as moved so far stay with the new type, within its ranges.
    const uint16_t word =
        uint16_t(f.period | f.resolution << 4 | (f.temp ? 0x80 : 0) | f.units << 8 | type << 12);
    put_be16(w + adv::kSensor, word);
    fill(ctx);
}

// Changes one bit of the working configuration and leaves its neighbours as received. Nothing is
// sent until ok finds the copy different from the received one.
void TAdvancedSerialForm::heater_clicked(TDeviceContext& ctx, bool continuous) {
    uint8_t* h = ctx.d.env_proc_config.edited.data() + adv::heater_offset(iface);
    h[3] = uint8_t(continuous ? h[3] | 1 : h[3] & ~1);
    f.heat_cont = continuous;
}

// Returns the message for the first bad text, or an empty string. It changes nothing, so after a
// refusal the form and the record stay as they were.
std::string TAdvancedSerialForm::validate(const TDeviceContext& ctx) const {
    // Telemetry has nothing to check; the sensor and processor kinds store
    // none of the activation edits, which they hide.
    if (f.kind != TAdvKind::dial && f.kind != TAdvKind::storage) return "";
    const std::string bad = activation_checks(ctx, f.tp, tp_untouched(), f.intv);
    if (!bad.empty()) return bad;
    if (f.kind == TAdvKind::storage) return validate_storage();
    int64_t v;
    uint32_t a;
    if (!strict_ip_from_text(f.ip, a)) return "Bad P.O.C. IP Address, Cancelled";
    if (!field16(f.off, v)) return "Bad Off Time, Cancelled";
    // Reads the count without field16, so that a number above 30 gets the message naming the
    // limit.
    if (!parse_integer(f.retry, v) || v < 0) return "Bad Retry Count, Cancelled";
    if (v > 30) return "Retry Count must be 30 or less, Cancelled";
    if (!field16(f.regto, v)) return "Bad Registration Timeout, Cancelled";
    if (!field16(f.port, v)) return "Bad P.O.C. Port, Cancelled";
    if (!field16(f.rto, v)) return "Bad Routed Packet Timeout, Cancelled";
    if (!strict_ip_from_text(f.altip, a)) return "Bad Dial-In IP Suggestion, Cancelled";
    if (f.dial.empty()) return "Dial String not specified, Cancelled";
    return "";
}

// Expects validated texts. Telemetry, sensor and environment processor write just the flags and
// sensor words; the rest of the record goes back unchanged.
void TAdvancedSerialForm::store(TDeviceContext& ctx) {
    auto& rec = ctx.d.advanced_interfaces[size_t(iface)];
    uint8_t* w = rec.edited.data();
    switch (f.kind) {
    case TAdvKind::storage:
        store_storage(ctx, w);
        return;
    case TAdvKind::telemetry:
        put_be16(w + adv::kFlags, 0);
        put_be16(w + adv::kSensor, 0);
        return;
    case TAdvKind::env_proc:
        put_be16(w + adv::kFlags, 0);
        put_be16(w + adv::kSensor, adv::kEnvProcWord);
        return;
    case TAdvKind::sensor: {
        put_be16(w + adv::kFlags, 0);
        uint16_t word = uint16_t(f.period | f.resolution << 4);
        // Weather has no units slider, so type and units are fixed at 3 and 3. Pressure takes type
        // 1 and the chosen units: period 4, resolution 5 and psi give 0x1154 without the
        // temperature flag.
        if (f.sensor_type == adv::kWeatherType)
            word |= 0x3300;
        else
            word |= uint16_t(0x1000 | f.units << 8);
        if (f.temp) word |= 0x80;
        put_be16(w + adv::kSensor, word);
        return;
    }
    case TAdvKind::dial:
        break;
    }
    const uint16_t received_flags = be16(rec.received.data() + adv::kFlags);
    // Has to run before the writes below: store_activation zeroes the routed packet timeout, which
    // the dial kind then sets. The flags are built from nothing, so a bit not added here is
    // dropped from the record.
    uint16_t flags = uint16_t(adv::kDial | store_activation(ctx, w));
    if (f.dtr) flags |= adv::kDtr;
    if (f.ppp) flags |= adv::kPpp;
    flags |= uint16_t(uint16_t(f.auth) << adv::kDialCtrlShift);
    put_be16(w + adv::kRetryInt, value16(f.off));
    put_be16(w + adv::kRetries, value16(f.retry));
    put_be16(w + adv::kRegTo, value16(f.regto));
    put_be16(w + adv::kPocPort, value16(f.port));
    put_address(w + adv::kLog2Ip, f.altip);
    put_short_string(w + adv::kModemInit, adv::kModemInitSlot, f.init);
    put_short_string(w + adv::kPhone, adv::kPhoneSlot, f.dial);
    put_short_string(w + adv::kUserIsp, adv::kUserIspSlot, f.user_isp);
    put_short_string(w + adv::kPassIsp, adv::kPassIspSlot, f.pass_isp);
    put_short_string(w + adv::kUser610, adv::kUser610Slot, f.user_610);
    put_short_string(w + adv::kPass610, adv::kPass610Slot, f.pass_610);
    put_be16(w + adv::kRoutedTo, value16(f.rto));
    // The bit the dialog does not own goes back as it came.
    flags |= uint16_t(received_flags & adv::kSimplex);
    put_be16(w + adv::kFlags, flags);
}

// Returns false with the error shown and nothing stored if a text is bad. Otherwise a changed
// processor configuration is queued ahead of the interface record.
bool TAdvancedSerialForm::ok(TDeviceContext& ctx) {
    const std::string bad = validate(ctx);
    if (!bad.empty()) {
        ctx.notify.error(bad);
        return false;
    }
    if (f.kind == TAdvKind::storage && f.crell66) net.log_port_notes(ctx.sink);
    store(ctx);
    auto& env = ctx.d.env_proc_config;
    if (f.kind == TAdvKind::env_proc && env.edited != env.received)
        send_record(ctx, code_byte(TCommandCode::set_env_proc_config), 0, env.edited.data(),
                    env.edited.size(), "Environmental Processor Configuration");
    auto& w = ctx.d.advanced_interfaces[size_t(iface)].edited;
    if (!ctx.d.template_mode)
        send_record(ctx, code_byte(TCommandCode::set_advanced_interface), uint16_t(iface), w.data(),
                    w.size(), "Advanced Interface", uint16_t(rec::kAdvancedInterface));
    // Compares with the word at opening, so a change of type, units, rate or resolution brings the
    // notice, and so does leaving a sensor kind for dial or storage.
    if (be16(w.data() + adv::kSensor) != opened_sensor_)
        ctx.notify.info("Serial Sensor and Environmental Processor changes require saving to "
                        "EEPROM and re-booting V610 to take effect");
    return true;
}

void TAdvancedSerialForm::cancel(TDeviceContext& ctx) {
    // A Crell66 needs its serial line at 230.4K however the editor is left.
    const uint16_t received =
        be16(ctx.d.advanced_interfaces[size_t(iface)].received.data() + adv::kFlags);
    if ((received & adv::kCrell66) && (received & adv::kCrellCtrl)) force_serial_speed(ctx);
    // Makes the next opening request the storage configuration again instead of showing the old
    // one.
    ctx.d.storage_config_read = false;
}

// Opens at once if the record has been read. Otherwise the environment processor configuration may
// have to be read along with it, if it hasn't been yet and the fixed values flag is set. Key 3
// shares the read mark of slot 2 and does not ask for that configuration.
TAdvancedRoute advanced_button_route(const TSessionGlobals& s, const TDeviceGlobals& d, int key) {
    TAdvancedRoute r;
    r.open_now = d.advanced_read[size_t(key == 3 ? 2 : key)];
    r.read_env_proc =
        !r.open_now && key != 3 && !s.env_proc_config_read && (fixed_values_flags(s) & 0x0040) != 0;
    return r;
}

// ---- Storage-device kinds.

void TAdvancedSerialForm::fill_storage(TDeviceContext& ctx) {
    // Expects f.crell66 to be set by fill, as it selects between the network group and the two
    // plain address edits.
    const uint8_t* w = ctx.d.advanced_interfaces[size_t(iface)].edited.data();
    const uint16_t flags = be16(w + adv::kFlags);
    const uint16_t version = system_software_version(ctx.s);
    const std::string n = std::to_string(iface + 1);
    activation_visible = dataport_visible = storage_visible = true;
    lb_pb = "Crell Serial";
    poc_title = "Crell22 IP Addresses";
    activation_title = "Crell Activation";
    f.rwd = (flags & adv::kAtEnd) != 0;
    f.bf = (flags & adv::kAtTrigger) != 0;
    f.min = (flags & adv::kAtInterval) != 0;
    int power = (flags & adv::kCrellCtrl) >> adv::kCrellCtrlShift;
    if (f.crell66) {
        break_enabled = false;
        // Break is not offered for a Crell66, so a record that has it is shown, and later stored,
        // as DTR.
        if (power == crell::kPowerBreak) power = crell::kPowerDtr;
        net.load(be32(w + adv::kPocIp), be32(w + adv::kLog2Ip));
        net.show(false);
        network_visible = true;
        if (version >= crell::kOptionsFrom) {
            if (ctx.d.storage_config_read)
                show_crell_options(ctx);
            else if (!crell_asked_)
                crell_asked_ = ctx.sink.queue(code_byte(TCommandCode::extended),
                                              uint8_t(TExtendedCode::request_crell_config), {},
                                              rec::kCrellConfig);
        }
        caption = ctx.s.station_id + " Crell66 on Serial " + n;
    } else {
        break_enabled = true;
        poc_visible = altip_visible = true;
        lb_altip = "Crell Ethernet";
        f.altip = address_text(w + adv::kLog2Ip);
        caption = ctx.s.station_id + " Crell22 on Serial " + n;
    }
    f.init.clear();
    f.dial.clear();
    f.user_isp.clear();
    f.pass_isp.clear();
    f.user_610.clear();
    f.pass_610.clear();
    f.cmds = (flags & crell::kCmds) != 0;
    // Values other than DTR and break, zero included, are shown as continuous power.
    f.power =
        power == crell::kPowerDtr || power == crell::kPowerBreak ? power : crell::kPowerContinuous;
    f.nat = (flags & crell::kNapt) != 0;
    f.trans = (flags & crell::kTransparent) != 0;
    transparent_visible = version >= crell::kTransparentFrom;
    // The record counts in tens: 1200 is shown as 12000. The widening keeps the largest, 655350,
    // from being cut to 16 bits.
    f.web = std::to_string(uint32_t(be16(w + adv::kWebBps)) * 10);
    f.c_retry = std::to_string(be16(w + adv::kRetries));
    f.c_off = std::to_string(be16(w + adv::kRetryInt));
    f.c_regto = std::to_string(be16(w + adv::kRegTo));
    activation_clicked();
}

void TAdvancedSerialForm::crell22_clicked(TDeviceContext& ctx) {
    auto& rec = ctx.d.advanced_interfaces[size_t(iface)];
    uint8_t* w = rec.edited.data();
    // The power mode comes from the received record, so trying another kind and returning restores
    // it. It must not be zero, or kind_of would not see storage; DTR is the fallback.
    uint16_t ctrl =
        (be16(rec.received.data() + adv::kFlags) & adv::kCrellCtrl) >> adv::kCrellCtrlShift;
    if (ctrl == 0) ctrl = crell::kPowerDtr;
    const uint16_t flags = be16(w + adv::kFlags);
    put_be16(w + adv::kFlags,
             uint16_t((flags & ~(0x3F | adv::kCrell66)) | ctrl << adv::kCrellCtrlShift));
    put_be16(w + adv::kSensor, 0);
    f.sdef = f.bdef = false;
    fill(ctx);
}

void TAdvancedSerialForm::crell66_clicked(TDeviceContext& ctx) {
    auto& rec = ctx.d.advanced_interfaces[size_t(iface)];
    uint8_t* w = rec.edited.data();
    uint16_t ctrl =
        (be16(rec.received.data() + adv::kFlags) & adv::kCrellCtrl) >> adv::kCrellCtrlShift;
    // The Crell66 fallback is continuous power, where crell22_clicked takes DTR.
    if (ctrl == 0) ctrl = crell::kPowerContinuous;
    const uint16_t flags = be16(w + adv::kFlags);
    put_be16(w + adv::kFlags,
             uint16_t((flags & ~0x0F) | ctrl << adv::kCrellCtrlShift | adv::kCrell66));
    put_be16(w + adv::kSensor, 0);
    f.sdef = f.bdef = false;
    fill(ctx);
}

void TAdvancedSerialForm::crell_preset() {
    if (!crell_preset_enabled()) return;
    const std::string n = std::to_string(iface + 1);
    if (!f.preserve) {
        f.ip = "10." + n + "." + n + ".14";
        f.altip = "192.168.33.14";
        if (f.crell66) {
            net.ip_changed("192.168.33.14");
            net.port_changed(std::to_string(2560 + iface + 1));
            net.mask = "0";
            net.route = "14";
            net.given_clicked();
            f.options.clear();
        }
    }
    f.power = f.crell66 ? crell::kPowerContinuous : crell::kPowerDtr;
    f.cmds = f.nat = true;
    f.trans = false;
    f.web = "0";
    f.c_off = "2";
    f.c_regto = "4";
    f.c_retry = "10";
    f.lognum = 3;
    f.min = f.bf = true;
    f.rwd = false;
    f.tp = "80";
    f.intv = "720";
    // The activation ticks were set directly, so the address edit's state has to be worked out
    // again.
    activation_clicked();
}

// crell_arrived_ lets store_storage send the options. Without it, the empty text left by open
// would be sent over options that had not been read. The group is shown just for a Crell66, as the
// kind may have changed since the request.
void TAdvancedSerialForm::show_crell_options(TDeviceContext& ctx) {
    f.options = crell_options_text(ctx.d, iface);
    options_visible = f.kind == TAdvKind::storage && f.crell66;
    crell_arrived_ = true;
}

std::string TAdvancedSerialForm::validate_storage() const {
    uint32_t a;
    if (f.crell66) {
        // A Crell66 is finished here: its addresses belong to the network group, which checks them
        // itself once the option fields are good.
        const std::string bad = storage_option_checks(f.web, f.c_off, f.c_retry, f.c_regto, true);
        return bad.empty() ? net.validate() : bad;
    }
    if (!strict_ip_from_text(f.ip, a)) return "Bad Crell Serial IP Address, Cancelled";
    int64_t v;
    // Checked after rounding to tens, as stored in 16 bits: 655354 gives 65535 and passes, 655355
    // gives 65536 and is refused.
    if (!parse_integer(f.web, v) || v < 0 || (v + 5) / 10 > 65535) return "Bad Web BPS, Cancelled";
    if (!strict_ip_from_text(f.altip, a)) return "Bad Crell Ethernet IP Address, Cancelled";
    return storage_option_checks(f.web, f.c_off, f.c_retry, f.c_regto, true);
}

// The part shared by dial and storage; returns the activation bits for the caller to add its own.
// It clears the sensor word, since neither kind is a sensor, and zeroes fields that the caller may
// fill afterwards.
uint16_t TAdvancedSerialForm::store_activation(TDeviceContext& ctx, uint8_t* w) {
    // Read before the log number is overwritten, because store_fill_trigger has to know whether it
    // changed.
    const uint16_t old_lognum = be16(w + adv::kLognum);
    put_be16(w + adv::kSensor, 0);
    put_address(w + adv::kPocIp, f.ip);
    put_be16(w + adv::kSerialBaud, 0);
    put_be16(w + adv::kRoutedTo, 0);
    uint16_t flags = 0;
    if (f.rwd) flags |= adv::kAtEnd;
    if (f.lognum >= 0) put_be16(w + adv::kLognum, uint16_t(f.lognum));
    // An unticked trigger or interval just loses its flag; its stored value stays in the record
    // for the next time it is ticked.
    if (f.bf) {
        flags |= adv::kAtTrigger;
        store_fill_trigger(ctx, iface, w, f.tp, tp_untouched(), old_lognum, memory_);
    }
    if (f.min) {
        put_be16(w + adv::kInterval, value16(f.intv));
        flags |= adv::kAtInterval;
    }
    return flags;
}

void TAdvancedSerialForm::store_storage(TDeviceContext& ctx, uint8_t* w) {
    const uint16_t received_flags =
        be16(ctx.d.advanced_interfaces[size_t(iface)].received.data() + adv::kFlags);
    // Comes first, as it writes the address word that the Crell66 branch then replaces.
    uint16_t flags = store_activation(ctx, w);
    flags |= uint16_t(f.power << adv::kCrellCtrlShift);
    if (f.cmds) flags |= crell::kCmds;
    put_be16(w + adv::kWebBps, webbps_of(f.web));
    put_be16(w + adv::kRetryInt, value16(f.c_off));
    put_be16(w + adv::kRetries, value16(f.c_retry));
    put_be16(w + adv::kRegTo, value16(f.c_regto));
    if (!f.crell66) {
        put_address(w + adv::kLog2Ip, f.altip);
    } else {
        // The current word, just written from f.ip, is passed in, so the network group works from
        // it; swapping this with store_activation would lose its result.
        put_be32(w + adv::kPocIp, net.word_to_store(be32(w + adv::kPocIp)));
        put_be32(w + adv::kLog2Ip, net.address_to_store());
        force_serial_speed(ctx);
        flags |= adv::kCrell66;
        // Also in the template walk: the option string has no other way out.
        if (crell_arrived_) send_crell_options(ctx, iface, f.options);
    }
    // NAT wins if both are set, so the record carries one of the two bits at most.
    if (f.nat)
        flags |= crell::kNapt;
    else if (f.trans)
        flags |= crell::kTransparent;
    flags |= uint16_t(received_flags & adv::kSimplex);
    put_be16(w + adv::kFlags, flags);
}

// Used when a Crell66 is stored and when its editor is cancelled. Without a physical-layer object,
// or if that reports false, no tab is refreshed and no message appears.
void TAdvancedSerialForm::force_serial_speed(TDeviceContext& ctx) {
    if (!phy || !phy->force_serial_speed(ctx, iface)) return;
    if (phy_tab_changed) phy_tab_changed(iface);
    ctx.notify.info("Baud forced to 230400 on Serial" + std::to_string(iface + 1));
}

std::string fill_percent_text(const TDeviceContext& ctx, int key, const uint8_t* w,
                              const std::array<uint32_t, 4>& memory) {
    // From this version on the percentage is kept beside the record, as put there by
    // store_fill_trigger, and the trigger word is not converted back.
    if (system_software_version(ctx.s) >= adv::kFill256thsFrom)
        return std::to_string(ctx.d.advanced_power_percent[size_t(key)]);
    const uint16_t lognum = be16(w + adv::kLognum);
    const uint64_t mem = lognum <= 3 ? memory[lognum] : 0;
    const uint64_t trigger = be32(w + adv::kTrigger);
    // Adding half a percent undoes the truncation made on storing. With 1001 bytes, 33 % is stored
    // as 330; a plain division would show 32, this gives 33. No memory gives 0 instead of a
    // division by zero.
    return std::to_string(mem == 0 ? 0 : (trigger + mem / 200) * 100 / mem);
}

std::string activation_checks(const TDeviceContext& ctx, const std::string& tp, bool tp_untouched,
                              const std::string& intv) {
    int64_t v;
    // A percentage shown from the record may lie above 100 if the trigger exceeds the port's
    // memory; left untouched, it must not block the OK.
    if (!tp_untouched) {
        // From 332 on 100 % would go out as 256, whose low byte reads back 0 %.
        const int64_t most = system_software_version(ctx.s) >= adv::kFill256thsFrom ? 99 : 100;
        if (!parse_integer(tp, v) || v < 0 || v > most) return "Bad Buffer Percentage, Cancelled";
    }
    if (!field16(intv, v)) return "Bad Minimum Interval, Cancelled";
    return "";
}

// Expects the new log number to be in the record already, with the previous one passed in.
void store_fill_trigger(TDeviceContext& ctx, int key, uint8_t* w, const std::string& tp,
                        bool tp_untouched, uint16_t old_lognum,
                        const std::array<uint32_t, 4>& memory) {
    int64_t p = 0;
    parse_integer(tp, p);
    // Remembered even if the trigger word is left alone, so that fill_percent_text can show it on
    // versions that use 256ths.
    ctx.d.advanced_power_percent[size_t(key)] = uint8_t(p);
    const bool old_units = system_software_version(ctx.s) < adv::kFill256thsFrom;
    const uint16_t lognum = be16(w + adv::kLognum);
    // An untouched percentage keeps its exact trigger. The exception is older versions with a new
    // log number: there the trigger is an amount of that port's memory, so the same percentage has
    // to be worked out again.
    if (tp_untouched && (!old_units || lognum == old_lognum)) return;
    // 80 % of 1000000 gives 800000. The 64-bit product is needed, as larger shares times 100 would
    // overflow 32 bits; a log number above 3 has no share and gives 0.
    const uint32_t trigger =
        old_units ? uint32_t(uint64_t(lognum <= 3 ? memory[lognum] : 0) * uint64_t(p) / 100)
                  : fill_256ths_of(uint32_t(p));
    put_be32(w + adv::kTrigger, trigger);
}
