/*
 * Builds the installer command's body from the dialog's fields and queues it. Opening settles
 * which boxes may be used, validate checks the typed texts, and body packs them. Since body
 * ignores conversion failures, ok calls it only after validate has passed.
 */
#include "brannox/devicedlg/installform.h"

#include <cstring>

#include "brannox/devicedlg/cfgform.h"
#include "common/byteorder.h"
#include "common/v610cmds.h"

namespace {

// A whole number within a 16-bit field, judged on the typed text so that
// nothing wider is cut down to some other value.
bool field16(const std::string& text, int64_t lo, int64_t& v) {
    return parse_integer(text, v) && v >= lo && v <= 65535;
}

} // namespace

void TInstallerForm::open(const TDeviceContext& ctx) {
    // Each unlock box follows the enabling of its own port's box.
    u1_enabled = p1_enabled;
    u2_enabled = p2_enabled;
    ue_enabled = pe_enabled;
    for (size_t i = 0; i < 4; ++i) {
        data_port_enabled[i] = ctx.d.packet_shares[i] != 0;
        // A disabled box cannot ask for its port, whatever it showed before.
        if (!data_port_enabled[i]) f.data_ports[i] = false;
    }
    if (!u1_enabled) f.u1 = false;
    if (!u2_enabled) f.u2 = false;
    if (!ue_enabled) f.ue = false;
    // The addresses are emptied and the port reset at each opening, while the timeout text and the
    // ticks of enabled boxes carry over.
    f.dp.clear();
    f.router.clear();
    f.port = std::to_string(installer::kDefaultPort);
    caption = ctx.s.station_id + " Installer Command";
}

std::string TInstallerForm::validate() const {
    uint32_t a;
    // An unreadable address must not go out as 255.255.255.255: the
    // datalogger would broadcast its POC packets.
    if (!strict_ip_from_text(f.dp, a)) return "Bad PR IP Address, Cancelled";
    // A router text shorter than kMinRouterText counts as none given; body makes the same test and
    // sends zero for it. The two must agree.
    if (f.router.size() >= installer::kMinRouterText && !strict_ip_from_text(f.router, a))
        return "Bad Router Address, Cancelled";
    int64_t v;
    // Port 0 is refused, but a timeout of 0 passes.
    if (!field16(f.port, 1, v)) return "Bad DP Port number, Cancelled";
    if (!field16(f.time, 0, v)) return "Bad Timeout, Cancelled";
    return "";
}

std::array<uint8_t, installer::kBodySize> TInstallerForm::body() const {
    std::array<uint8_t, installer::kBodySize> b{};
    uint32_t a = 0;
    strict_ip_from_text(f.dp, a);
    // Copied as it lies in memory, unlike the 16-bit fields, so the byte order sent is the one
    // strict_ip_from_text leaves.
    std::memcpy(&b[installer::kAddress], &a, 4);
    a = 0;
    if (f.router.size() >= installer::kMinRouterText) strict_ip_from_text(f.router, a);
    std::memcpy(&b[installer::kRouter], &a, 4);
    int64_t v = 0;
    parse_integer(f.time, v);
    put_be16(&b[installer::kTimeout], uint16_t(v));
    uint16_t fl = 0;
    // Data port i takes bit i: ports 0 and 2 give 0x0005. Ticks count only with their box enabled,
    // here and below, as open does not clear p1, p2 and pe.
    for (size_t i = 0; i < 4; ++i)
        if (f.data_ports[i] && data_port_enabled[i]) fl |= uint16_t(1u << i);
    const std::pair<bool, uint16_t> boxes[] = {
        {f.p1 && p1_enabled, installer::kSerial1},  {f.p2 && p2_enabled, installer::kSerial2},
        {f.pe && pe_enabled, installer::kEthernet}, {f.u1 && u1_enabled, installer::kUnlock1},
        {f.u2 && u2_enabled, installer::kUnlock2},  {f.ue && ue_enabled, installer::kUnlockEth}};
    for (const auto& [on, bit] : boxes)
        if (on) fl |= bit;
    put_be16(&b[installer::kFlags], fl);
    v = 0;
    parse_integer(f.port, v);
    put_be16(&b[installer::kPort], uint16_t(v));
    return b;
}

bool TInstallerForm::ok(TDeviceContext& ctx) {
    const std::string bad = validate();
    if (!bad.empty()) {
        ctx.notify.error(bad);
        return false;
    }
    // Kept in the device data first, so that the record is queued from there and not from a
    // temporary.
    ctx.d.installer = body();
    send_record(ctx, code_byte(TCommandCode::installer), 0, ctx.d.installer.data(),
                ctx.d.installer.size(), "Installer Command", installer::kBodySize);
    return true;
}
