/*
 * Loads the communications record into text fields, checks them and packs them again. open()
 * copies the received record to both the working copy and opened_, fills the fields and then
 * derives from them what is visible. ok() runs validate(), then store(), and queues the storage
 * device's option string ahead of the record. opened_ and opened_percent_ supply the original
 * values wherever a field is hidden or its text is untouched. The option string may arrive after
 * open(), and crell_arrived_ keeps ok() from sending it before then.
 */
#include "brannox/devicedlg/commform.h"

#include <algorithm>
#include <cstring>

#include "brannox/devicedlg/cfgform.h"
#include "common/addrtext.h"
#include "common/byteorder.h"
#include "common/v610cmds.h"

namespace {

// Copying keeps the address in network order and works at any alignment of the record bytes.
uint32_t address_at(const uint8_t* p) {
    uint32_t a;
    std::memcpy(&a, p, 4);
    return a;
}

void put_address(uint8_t* p, const std::string& text) {
    uint32_t a = 0;
    // Unreadable text would leave 0 here; validate() has refused such text before store() calls
    // this.
    strict_ip_from_text(text, a);
    std::memcpy(p, &a, 4);
}

// One bits running down from the top, as a netmask needs them.
bool contiguous_mask(uint32_t network_order) {
    const uint32_t inverse = ~ip_host_order(network_order);
    return (inverse & (inverse + 1)) == 0;
}

// The percentage a trigger level shows: level / 2.56, halves to even.
std::string percent_text(uint16_t level) {
    // Level 128 shows 50 and converts back to 128, but level 130 shows 51, which would convert
    // back to 131. That is why untouched percentages are recognised by their text.
    return std::to_string(round_even(double(level) / 2.56));
}

} // namespace

bool TCommunicationsForm::extended(const TDeviceContext& ctx) const {
    return system_software_version(ctx.s) >= comm::kExtendedVersion;
}

// Must run again whenever the continuous rule changes. It is not only for display: validate() and
// store() read v.base to decide whether the base port is taken from its field.
void TCommunicationsForm::visibility(const TDeviceContext& ctx) {
    const bool continuous = f.rules[comm::kContinuous];
    const bool expert = ctx.s.expert_mode;
    const bool ext = extended(ctx);
    v.timeouts_group = !continuous;
    v.hours = !continuous;
    v.min_off = v.min_on = !continuous;
    v.comm_hold = expert && !continuous;
    for (int k = 0; k < 4; ++k) {
        // Data ports 1-3 are an expert's business; data port 4 feeds the
        // storage device.
        const bool port = expert || k == 3;
        v.timeouts_port[size_t(k)] = port;
        v.trigger_port[size_t(k)] = port && !continuous;
    }
    v.inhibit = ext && !continuous;
    v.mtu = v.block = v.ip_list = ext;
    v.base = (fixed_values_flags(ctx.s) & comm::kHardwareBasePort) != 0;
}

void TCommunicationsForm::open(TDeviceContext& ctx) {
    TDeviceGlobals& d = ctx.d;
    cancel_visible = !d.template_mode;
    d.communications.edited = d.communications.received;
    // This copy stays unchanged while the dialog is open, unlike the working copy that store()
    // overwrites.
    std::copy(d.communications.received.begin(), d.communications.received.end(), opened_.begin());
    const uint8_t* r = opened_.data();
    caption = ctx.s.station_id + " Communications";

    const uint32_t options = be32(r + comm::kOptions);
    // In the order of the group numbers: address, netmask, gateway. store() uses the same order.
    const size_t at[3] = {comm::kEthIp, comm::kEthMask, comm::kEthGate};
    for (size_t g = 0; g < 3; ++g)
        f.address[g] = ip_to_text(address_at(r + at[g]));
    // Setting each group's radio moves all three, the gateway's last: a
    // record with mixed choices shows (and sends) the gateway's.
    choose(int(options >> 4) & 3);

    for (int k = 0; k < 4; ++k) {
        f.timeouts[size_t(2 * k)] = std::to_string(be16(r + comm::idle_offset(k)));
        f.timeouts[size_t(2 * k + 1)] = std::to_string(be16(r + comm::busy_offset(k)));
        f.percent[size_t(k)] = percent_text(be16(r + comm::trigger_offset(k)));
    }
    // Kept as text, since validate() and store() compare the edits with exactly what was shown.
    opened_percent_ = f.percent;
    // Bit b of the word becomes rules[b], so bit 24 is the continuous rule that visibility() reads
    // below.
    const uint32_t activation = be32(r + comm::kActivation);
    for (int b = 0; b < 32; ++b)
        f.rules[size_t(b)] = (activation >> b & 1) != 0;
    f.min_off = std::to_string(be16(r + comm::kMinOff));
    f.max_off = std::to_string(be16(r + comm::kMaxOff));
    f.min_on = std::to_string(be16(r + comm::kMinOn));
    f.comm_hold = std::to_string(be16(r + comm::kCommHold));
    f.crell_min = std::to_string(be16(r + comm::kCrellMin));

    f.base = std::to_string(be16(r + comm::kBasePort));
    f.bbase = std::to_string(be16(r + comm::kCrellBase));
    f.mtu = std::to_string(be16(r + comm::kMtu));
    f.ping = (options & comm::kPing) != 0;
    f.unlock = (options & comm::kUnlock) != 0;
    f.block = (options & comm::kBlockIcmp) != 0;
    f.mtu_override = (options & comm::kMtuOverride) != 0;

    // Bits 0 to 7 switch the eight ranges on, and bit 15 is the whitelist flag.
    const uint16_t list = be16(r + comm::kListFlags);
    f.whitelist = (list & comm::kWhitelist) != 0;
    for (int k = 0; k < 8; ++k) {
        f.range_on[size_t(k)] = (list >> k & 1) != 0;
        f.low[size_t(k)] = ip_to_text(address_at(r + comm::low_offset(k)));
        f.high[size_t(k)] = ip_to_text(address_at(r + comm::high_offset(k)));
    }
    visibility(ctx);

    // Until the option string has arrived the edit stays empty and
    // disabled: an OK then must not wipe the device's string.
    f.bc.clear();
    bc_enabled = false;
    crell_arrived_ = false;
    // A string already read is shown at once. Otherwise it is requested, and the edit stays
    // disabled until show_crell_options() is called.
    if (d.storage_config_read)
        show_crell_options(ctx);
    else
        ctx.sink.queue(code_byte(TCommandCode::extended),
                       uint8_t(TExtendedCode::request_crell_config), {}, rec::kCrellConfig);
}

void TCommunicationsForm::show_crell_options(TDeviceContext& ctx) {
    uint8_t* w = ctx.d.crell_config.edited.data();
    put_be16(w + comm::kCrellPhyportAt, comm::kCrellPhyport);
    put_be16(w + comm::kCrellTypeAt, comm::kCrellType);
    // The length byte can say up to 255, but the text area holds 231. It is limited before the
    // text is read, so the next line cannot run past that area.
    w[comm::kCrellText] = uint8_t(std::min<size_t>(w[comm::kCrellText], comm::kCrellTextMax));
    // The length comes from the byte before the text, not from a terminator, so a zero byte inside
    // the string is kept.
    f.bc.assign(reinterpret_cast<const char*>(w + comm::kCrellText + 1), w[comm::kCrellText]);
    bc_enabled = true;
    // From here on ok() sends the configuration back along with the record.
    crell_arrived_ = true;
}

void TCommunicationsForm::choose(int choice) {
    f.choice.fill(choice);
}

void TCommunicationsForm::type_address(int group, const std::string& text) {
    f.address[size_t(group)] = text;
    choose(comm::kFixed);
}

void TCommunicationsForm::set_continuous(const TDeviceContext& ctx, bool on) {
    f.rules[comm::kContinuous] = on;
    // The continuous rule hides the timeouts, hours and triggers, so the visible set is worked out
    // again.
    visibility(ctx);
}

std::string TCommunicationsForm::validate(const TDeviceContext& ctx) const {
    uint32_t a;
    // An unreadable address must not go out as 255.255.255.255.
    if (!strict_ip_from_text(f.address[comm::kAddress], a)) return "Bad Network Address, Cancelled";
    // The order matters: the mask test may look at a only after the parse has succeeded and set
    // it.
    if (!strict_ip_from_text(f.address[comm::kNetmask], a) || !contiguous_mask(a))
        return "Bad NetMask, Cancelled";
    if (!strict_ip_from_text(f.address[comm::kGateway], a)) return "Bad Gateway Address, Cancelled";
    int64_t n;
    for (int k = 0; k < 4; ++k) {
        const std::string port = "Bad Data Port " + std::to_string(k + 1);
        if (!field16(f.timeouts[size_t(2 * k)], n)) return port + " Empty Minutes, Cancelled";
        if (!field16(f.timeouts[size_t(2 * k + 1)], n))
            return port + " Not Yet Empty Minutes, Cancelled";
    }
    // A hidden base port goes back as received: no one could correct it.
    if (v.base) {
        if (!parse_integer(f.base, n)) return "Bad V615 Base Port, Cancelled";
        if (n < 5000 || n > 65534) return "Base Port must be between 5000 and 65534, Cancelled";
    }
    if (!parse_integer(f.bbase, n)) return "Bad Crell Base Port, Cancelled";
    // Both limits are themselves allowed, so 5610 and 5620 pass while 5615 is refused.
    if (n < 5610 || n > 65530 || n % 10 != 0)
        return "Crell Base Port must be between 5610 and 65530 and be divisible by 10, Cancelled";
    // Likewise a hidden MTU.
    if (extended(ctx)) {
        if (!parse_integer(f.mtu, n)) return "Bad MTU, Cancelled";
        if (n < 576 || n > 1500) return "MTU must be between 576 and 1500, Cancelled";
    }
    const std::pair<const std::string*, const char*> rules[] = {
        {&f.min_off, "Bad Minimum Off Minutes, Cancelled"},
        {&f.max_off, "Bad Maximum Off Minutes, Cancelled"},
        {&f.min_on, "Bad Minimum On Seconds, Cancelled"},
        {&f.comm_hold, "Bad Comm Power Hold, Cancelled"}};
    for (const auto& [text, bad] : rules)
        if (!field16(*text, n)) return bad;
    for (size_t k = 0; k < 4; ++k) {
        // An untouched percentage goes back as the level received.
        if (f.percent[k] == opened_percent_[k]) continue;
        // 99 becomes level 253, while 100 would become 256. A received level of 255 shows as 100
        // and is accepted only because untouched text skips this test.
        if (!parse_integer(f.percent[k], n) || n < 0 || n >= 100)
            return "Bad Data Port " + std::to_string(k + 1) + " Percent, Cancelled";
    }
    if (!field16(f.crell_min, n)) return "Bad Crell Inhibit Percent, Cancelled";
    for (size_t k = 0; k < 8; ++k) {
        // Ranges are checked even when their box is off or the list is hidden, because store()
        // writes all eight address pairs regardless.
        const std::string range = "Bad Range " + std::to_string(k + 1);
        // All ones is what an unreadable range reads as: never a range.
        if (!strict_ip_from_text(f.low[k], a) || a == kNoAddress)
            return range + " Low Address, Cancelled";
        if (!strict_ip_from_text(f.high[k], a) || a == kNoAddress)
            return range + " High Address, Cancelled";
    }
    return "";
}

// Writes only the fields named here. Other bytes of the image keep what they held, which for the
// working copy is what open() took from the received record.
void TCommunicationsForm::store(const TDeviceContext& ctx, uint8_t* w) const {
    const uint8_t* r = opened_.data();
    const bool expert = ctx.s.expert_mode;
    const bool ext = extended(ctx);

    // Built from zero, so an option bit that has no field here goes out clear.
    uint32_t options = 0;
    const size_t at[3] = {comm::kEthIp, comm::kEthMask, comm::kEthGate};
    for (size_t g = 0; g < 3; ++g) {
        put_address(w + at[g], f.address[g]);
        // Two bits for each group, the network address lowest: three fixed choices give 1 + 4 + 16
        // = 0x15.
        options |= uint32_t(f.choice[g] & 3) << (2 * g);
    }

    for (int k = 0; k < 4; ++k) {
        put_be16(w + comm::idle_offset(k), value16(f.timeouts[size_t(2 * k)]));
        put_be16(w + comm::busy_offset(k), value16(f.timeouts[size_t(2 * k + 1)]));
        // Percent to level and back is lossy: an untouched level stays.
        const std::string& p = f.percent[size_t(k)];
        const uint16_t level = p == opened_percent_[size_t(k)]
                                   ? be16(r + comm::trigger_offset(k))
                                   : uint16_t(round_even(double(value16(p)) * 2.56));
        put_be16(w + comm::trigger_offset(k), level);
    }
    put_be16(w + comm::kMinOff, value16(f.min_off));
    put_be16(w + comm::kMaxOff, value16(f.max_off));
    put_be16(w + comm::kMinOn, value16(f.min_on));
    // Outside expert mode the edit is hidden and the default of 60 replaces whatever value was
    // received.
    put_be16(w + comm::kCommHold, expert ? value16(f.comm_hold) : comm::kCommHoldDefault);
    put_be16(w + comm::kCrellMin, value16(f.crell_min));
    uint32_t activation = 0;
    for (int b = 0; b < 32; ++b) {
        if (!f.rules[size_t(b)] || b == comm::kNoControl) continue;
        if (b == comm::kInhibit && !ext) continue;
        // Drops the triggers of data ports 1 to 3, bits 28 to 30, unless in expert mode. Bit 31,
        // data port 4, is always kept, matching what visibility() shows.
        if (b >= comm::kFirstTrigger && b < 31 && !expert) continue;
        // The unsigned 1 matters for bit 31, which lies beyond the positive range of a 32-bit int.
        activation |= 1u << b;
    }
    put_be32(w + comm::kActivation, activation);

    // Uses the same condition as validate(), so the port text is packed only when its range has
    // been checked.
    put_be16(w + comm::kBasePort, v.base ? value16(f.base) : be16(r + comm::kBasePort));
    put_be16(w + comm::kCrellBase, value16(f.bbase));
    if (f.ping) options |= comm::kPing;
    if (f.unlock) options |= comm::kUnlock;
    if (f.block) options |= comm::kBlockIcmp;
    if (f.mtu_override) options |= comm::kMtuOverride;
    put_be16(w + comm::kMtu, ext ? value16(f.mtu) : be16(r + comm::kMtu));
    put_be32(w + comm::kOptions, options);

    uint16_t list = f.whitelist ? comm::kWhitelist : 0;
    for (int k = 0; k < 8; ++k) {
        // Only the box decides this bit. The addresses are stored either way, so a range that is
        // switched off keeps its limits.
        if (f.range_on[size_t(k)]) list |= uint16_t(1u << k);
        put_address(w + comm::low_offset(k), f.low[size_t(k)]);
        put_address(w + comm::high_offset(k), f.high[size_t(k)]);
    }
    put_be16(w + comm::kListFlags, list);
}

bool TCommunicationsForm::ok(TDeviceContext& ctx) {
    const std::string bad = validate(ctx);
    if (!bad.empty()) {
        ctx.notify.error(bad);
        return false;
    }
    TDeviceGlobals& d = ctx.d;
    // Reached only with good fields, so a refused OK leaves the working copy unchanged.
    store(ctx, d.communications.edited.data());
    // If the string never arrived, f.bc is empty only for that reason; sending it would erase the
    // device's own string.
    if (crell_arrived_) {
        uint8_t* w = d.crell_config.edited.data();
        // Text beyond 231 bytes is cut to fit the area, and the length byte is set to the number
        // of bytes actually copied.
        const size_t n = std::min(f.bc.size(), comm::kCrellTextMax);
        w[comm::kCrellText] = uint8_t(n);
        std::memcpy(w + comm::kCrellText + 1, f.bc.data(), n);
        put_be16(w + comm::kCrellLengthAt, comm::kCrellLength);
        put_be16(w + comm::kCrellVersionAt, 0);
        ctx.sink.log("Writing crell configuration structure");
        send_record(ctx, code_byte(TCommandCode::extended),
                    uint8_t(TExtendedCode::set_crell_config), w, rec::kCrellConfig,
                    "Crell Configuration", rec::kCrellConfig);
    }
    send_record(ctx, code_byte(TCommandCode::set_communications), 0, d.communications.edited.data(),
                rec::kCommunications, "Communications");
    return true;
}

void TCommunicationsForm::cancel(TDeviceContext& ctx) {
    // With the flag down, the next open() requests the string again instead of showing the working
    // copy. ok() leaves the flag alone.
    ctx.d.storage_config_read = false;
}
