// The device configuration editors over records as a datalogger sent them
// and fields as a user typed them: the Interfaces, Data Port Parameters,
// Global Programming, Communications, advanced serial and storage-device
// (ethernet) form models open
// any received image, refuse a bad field without queueing anything, and what
// they accept and store opens and stores again to the same bytes.
#include <string>

#include "brannox/devicedlg/alllinkform.h"
#include "brannox/devicedlg/cfgform.h"
#include "brannox/devicedlg/commform.h"
#include "brannox/devicedlg/crellform.h"
#include "brannox/devicedlg/gprogform.h"
#include "brannox/devicedlg/sphy2form.h"
#include "common/addrtext.h"
#include "common/byteorder.h"
#include "platform/msgbox.h"
#include "tests/fuzz/fuzz_bytes.h"
#include "tests/fuzz/fuzz_editors.h"

namespace {

using fuzz_editors::fill;
using fuzz_editors::Sink;
using fuzz_editors::text;

// Puts each editor through one cycle: load a received image, type fields from the input, compare
// the validation result with what OK does, then feed an accepted image back in as received and
// store it again. The entry function fills the device state and runs the editors in a fixed order
// over one shared context, so an image accepted by one stays in place for those after it. The
// sink's queue count grows across the whole run, which is why each check compares it with a value
// taken just before. Reads from the input follow the path taken, so an early return shifts what
// later fields receive.
void interfaces(TDeviceContext& ctx, Sink& sink, FuzzBytes& in) {
    TPhysicalInterfacesForm f;
    f.open(ctx);
    f.mac = text(in);
    f.base = text(in);
    f.ifs[0].limit = text(in);
    f.ifs[1].address = text(in);
    f.ifs[3].address = text(in);
    const bool good = f.validate().empty();
    const int before = sink.queued;
    f.close(ctx, true);
    if (!good) {
        // Only the forced V610/S serial 2 may go out, and not on a refused OK.
        FUZZ_CHECK(sink.queued == before);
        return;
    }
    FUZZ_CHECK(sink.queued > before);
    // What was stored opens and stores to the same bytes.
    const auto stored = ctx.d.physical_interfaces.edited;
    ctx.d.physical_interfaces.received = stored;
    TPhysicalInterfacesForm again;
    again.open(ctx);
    FUZZ_CHECK(again.validate().empty());
    // The second store writes over a copy of the first image, so bytes the form leaves alone match
    // anyway and a difference means a written byte changed.
    auto image = stored;
    again.store(image.data());
    FUZZ_CHECK(image == stored);
}

void data_ports(TDeviceContext& ctx, Sink& sink, FuzzBytes& in) {
    TDataPortsForm f;
    f.open(ctx);
    // Tabs 0 to 3 are tried; when the change is refused, neither text is read from the input, but
    // the percent total below is still checked.
    if (f.change_tab(ctx, in.u8() % 4)) {
        f.f.old_minutes = text(in);
        f.f.max_rate = text(in);
        f.perc_up(ctx);
        const int before = sink.queued;
        if (!f.ok(ctx)) FUZZ_CHECK(sink.queued == before);
    }
    FUZZ_CHECK(packet_total_percent(ctx.d) >= 0);
}

void global(TDeviceContext& ctx, Sink& sink, FuzzBytes& in) {
    TGprogSwitches sw;
    TGlobalProgrammingForm f(sw);
    // A refused open ends this editor before any of its fields are read.
    if (!f.open(ctx)) return;
    f.f.wport = text(in);
    f.f.utag = text(in);
    f.f.phase = text(in);
    for (int i = 0; i < 3; ++i)
        f.gain_moved(in.u8() % 6, in.u8() % 11);
    const bool good = f.validate().empty();
    const int before = sink.queued;
    // The macro evaluates its condition in every build, so the apply inside it is what stores the
    // form and queues the message.
    FUZZ_CHECK(f.apply(ctx) == good);
    if (!good) {
        FUZZ_CHECK(sink.queued == before);
        return;
    }
    const auto stored = ctx.d.global_programming.edited;
    ctx.d.global_programming.received = stored;
    TGlobalProgrammingForm again(sw);
    FUZZ_CHECK(again.open(ctx));
    auto image = stored;
    again.store(image.data());
    FUZZ_CHECK(image == stored);
    TScalingForm sc;
    sc.open(ctx);
    // Channel and frequency arrive as raw bytes, 0 to 255, without being reduced to a valid range
    // first.
    sc.set_channel(ctx, in.u8());
    sc.set_frequency(ctx, in.u8());
}

void communications(TDeviceContext& ctx, Sink& sink, FuzzBytes& in) {
    TCommunicationsForm f;
    f.open(ctx);
    if (in.u8() & 1) f.show_crell_options(ctx);
    f.type_address(in.u8() % 3, text(in));
    f.choose(in.u8() % 3);
    f.set_continuous(ctx, in.u8() & 1);
    f.f.percent[in.u8() % 4] = text(in);
    f.f.bbase = text(in);
    f.f.low[in.u8() % 8] = text(in);
    f.f.bc = text(in);
    // Judged before OK is pressed, since OK must agree with this answer: true for no complaint,
    // false for any.
    const bool good = f.validate(ctx).empty();
    const int before = sink.queued;
    FUZZ_CHECK(f.ok(ctx) == good);
    if (!good) {
        FUZZ_CHECK(sink.queued == before);
        return;
    }
    // What was stored opens as a good form and stores to the same bytes.
    const auto stored = ctx.d.communications.edited;
    ctx.d.communications.received = stored;
    TCommunicationsForm again;
    again.open(ctx);
    FUZZ_CHECK(again.validate(ctx).empty());
    auto image = stored;
    again.store(ctx, image.data());
    FUZZ_CHECK(image == stored);
}

void advanced_serial(TDeviceContext& ctx, Sink& sink, FuzzBytes& in) {
    const int i = in.u8() & 1;
    // Replaces bytes 28 and 29 of the values the entry function filled, so this editor gets a
    // version word of its own, high byte first.
    put_be16(ctx.s.fixed_values.data() + 28, in.u16());
    fill(ctx.d.advanced_interfaces[size_t(i)].received, in);
    fill(ctx.d.env_proc_config.received, in);
    // Keeps the share within 0 to 100: a byte of 250 becomes 48.
    ctx.d.advanced_power_percent[size_t(i)] = uint8_t(in.u8() % 101);
    TAdvancedSerialForm f;
    f.open(ctx, i);
    // Only the buttons the dialog enables.
    const bool editable = true;
    // At most one kind button is pressed, and only if the opened form offers it. A byte of 9 gives
    // 2, the dial button; 0 or 7 keeps the kind the record opened with.
    switch (in.u8() % 7) {
    case 1:
        if (editable) f.telemetry_clicked(ctx);
        break;
    case 2:
        if (editable && f.kinds.dial) f.dial_clicked(ctx);
        break;
    case 3:
        if (editable && f.kinds.sensor) f.sensor_clicked(ctx);
        break;
    case 4:
        if (editable && f.kinds.env_proc) f.env_proc_clicked(ctx);
        break;
    case 5:
        if (f.kinds.crell22) f.crell22_clicked(ctx);
        break;
    case 6:
        if (f.kinds.crell66) f.crell66_clicked(ctx);
        break;
    default:
        break;
    }
    f.sdef_clicked(true);
    if (in.u8() & 1) f.preset(TModemPreset(in.u8() % 3));
    f.bdef_clicked(true);
    if (in.u8() & 1) f.crell_preset();
    // Typing comes after the presets, so it replaces whatever they filled in. The optional fields
    // are skipped when their bit is clear, which lets values from the record or a preset reach
    // validation too.
    if (in.u8() & 1) f.net.mask = text(in);
    if (in.u8() & 1) f.net.route = text(in);
    if (in.u8() & 1) f.net.ip_changed(text(in));
    if (in.u8() & 1) f.f.tp = text(in);
    f.f.ip = text(in);
    f.f.retry = text(in);
    f.f.dial = text(in);
    f.show_reinit_interval();
    const bool good = f.validate(ctx).empty();
    const int before = sink.queued;
    FUZZ_CHECK(f.ok(ctx) == good);
    if (!good) {
        FUZZ_CHECK(sink.queued == before);
        return;
    }
    // What was stored opens and stores again to the same bytes. Before 318
    // a record may hold dial-out bits the firmware does not have, which the
    // opening drops.
    if (system_software_version(ctx.s) < adv::kDialFrom) return;
    auto& rec = ctx.d.advanced_interfaces[size_t(i)];
    // This has to be a copy: rec is a reference, and the second OK below rewrites rec.edited, so
    // comparing without it would prove nothing.
    const auto stored = rec.edited;
    rec.received = stored;
    TAdvancedSerialForm again;
    again.open(ctx, i);
    FUZZ_CHECK(again.validate(ctx).empty());
    FUZZ_CHECK(again.ok(ctx));
    FUZZ_CHECK(rec.edited == stored);
}

void advanced_ethernet(TDeviceContext& ctx, Sink& sink, FuzzBytes& in) {
    put_be16(ctx.s.fixed_values.data() + 28, in.u16());
    fill(ctx.d.advanced_interfaces[crell::kEthernetKey].received, in);
    ctx.d.advanced_power_percent[crell::kEthernetKey] = uint8_t(in.u8() % 101);
    TAdvancedEthernetForm f;
    f.open(ctx);
    // Both the kind change and the defaults are optional, so the image can also reach the typed
    // fields just as it was opened.
    if (in.u8() & 1) f.kind_clicked(ctx, TEthKind(in.u8() % 3));
    if (in.u8() & 1) f.defaults();
    if (in.u8() & 1) f.f.tp = text(in);
    f.f.ip = text(in);
    f.f.web = text(in);
    if (in.u8() & 1) f.net.mask = text(in);
    if (in.u8() & 1) f.net.port_changed(text(in));
    const bool good = f.validate(ctx).empty();
    const int before = sink.queued;
    FUZZ_CHECK(f.ok(ctx) == good);
    if (!good) {
        FUZZ_CHECK(sink.queued == before);
        return;
    }
    auto& rec = ctx.d.advanced_interfaces[crell::kEthernetKey];
    // No version exemption here, unlike the serial editor: each accepted ethernet record must
    // survive the second round unchanged.
    const auto stored = rec.edited;
    rec.received = stored;
    TAdvancedEthernetForm again;
    again.open(ctx);
    FUZZ_CHECK(again.validate(ctx).empty());
    FUZZ_CHECK(again.ok(ctx));
    FUZZ_CHECK(rec.edited == stored);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One capture lives as long as the process, so anything left by the previous input is cleared
    // before this one starts.
    static platform::MessageCapture boxes;
    boxes.clear();
    FuzzBytes in(data, size);
    TSessionGlobals s;
    TDeviceGlobals d;
    // One byte sets the modes: 0x45 turns on newer model and template mode, leaves expert mode off
    // and puts 0x40 in byte 71 of the manufacturer area.
    const uint8_t modes = in.u8();
    d.newer_model = modes & 1;
    s.expert_mode = modes & 2;
    d.template_mode = modes & 4;
    d.manufacturer_area.received[71] = modes & 0x40;
    fill(d.physical_interfaces.received, in);
    for (auto& p : d.data_ports)
        fill(p.received, in);
    fill(d.global_programming.received, in);
    Sink sink;
    TNotifier notify;
    TDeviceContext ctx{s, d, sink, notify};
    interfaces(ctx, sink, in);
    data_ports(ctx, sink, in);
    global(ctx, sink, in);
    uint32_t a;
    const std::string t = text(in);
    // Addresses are compared as numbers, not text, so the typed spelling may differ from the
    // printed one. The && keeps b from being read unless the second parse succeeded.
    if (strict_ip_from_text(t, a)) {
        uint32_t b;
        FUZZ_CHECK(strict_ip_from_text(ip_to_text(a), b) && a == b);
    }
    uint8_t mac[6];
    mac_from_text(text(in), mac);
    fill(d.communications.received, in);
    fill(d.crell_config.received, in);
    d.crell_config.edited = d.crell_config.received;
    // Filled only now, so the first three editors run with these four bytes as a new session holds
    // them.
    for (size_t i = 26; i < 30; ++i) // hardware flags, system software version
        s.fixed_values[i] = in.u8();
    d.storage_config_read = in.u8() & 1;
    // These three come last because they depend on the records and fixed values filled just above.
    communications(ctx, sink, in);
    advanced_serial(ctx, sink, in);
    advanced_ethernet(ctx, sink, in);
    return 0;
}
