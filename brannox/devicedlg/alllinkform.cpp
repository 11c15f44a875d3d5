#include "brannox/devicedlg/alllinkform.h"

#include <algorithm>

#include "common/byteorder.h"

using namespace lport;

namespace {

constexpr uint16_t kFlagBoxes = 0x471F; // the flag bits the check boxes show: 0-4, 8-10, 14
constexpr uint16_t kFlushBit = 0x0002;
constexpr uint16_t kExclusionBoxes = 0x001F;

int clamp(int v, int lo, int hi) {
    return std::min(std::max(v, lo), hi);
}

uint8_t* working(TDeviceContext& ctx, int t) {
    return ctx.d.data_ports[size_t(t)].edited.data();
}

} // namespace

double packet_total_percent(const TDeviceGlobals& d) {
    double total = 0;
    for (const auto& p : d.data_ports)
        total += be16(p.edited.data() + kPerc) / 2.56;
    return total;
}

void TDataPortsForm::open(TDeviceContext& ctx) {
    for (auto& p : ctx.d.data_ports)
        p.edited = p.received;
    mtu_visible = pots_visible = !ctx.d.newer_model;
    cancel_visible = !ctx.d.template_mode;
    tab = 0;
    load_tab(ctx);
}

void TDataPortsForm::load_tab(TDeviceContext& ctx) {
    uint8_t* r = working(ctx, tab);
    const uint16_t fl = be16(r + kFlags);
    loaded_share_ = be16(r + kPerc);
    loaded_b96_ = (fl & 0x4000) != 0;
    caption = ctx.s.station_id + " - Cfg - Data Port " + std::to_string(tab + 1) + " Configuration";
    perc_enabled = ctx.d.port_selector != 1;
    put_be16(r + kPort, uint16_t(tab));
    auto bit = [&](int b) { return (fl >> b & 1) != 0; };
    f.flood = bit(0);
    f.flush = false;
    f.old_minutes = "0";
    f.freeze = bit(2);
    f.stop = bit(3);
    f.old = bit(4);
    f.piggy = bit(8);
    f.ffa = bit(9);
    f.hot = bit(10);
    f.b96 = bit(14);
    b96_visible = ctx.d.newer_model || system_software_version(ctx.s) >= 333;
    mtu_min = f.b96 ? 91 : 69;
    const uint16_t ex = be16(r + kExcluded);
    f.gps = ex & 1;
    f.dig = ex & 2;
    f.chrg = ex & 4;
    f.cal = ex & 8;
    f.cfg = ex & 16;
    perc_label = round_even(loaded_share_ / 2.56);
    // The scroll bars hold their values within their ranges; a stored value
    // outside one is shown at its end and kept unless that bar is moved.
    f.rsmin = clamp(be16(r + kRsndMin), 2, 2400);
    f.rsmax = clamp(be16(r + kRsndMax), 2, 2400);
    f.gpto = clamp(be16(r + kGrpTo), 2, 300);
    f.ato = clamp(be16(r + kAckTo), 2, 300);
    f.gpsz = clamp(be16(r + kGrpCnt), 0, 128);
    f.win = clamp(be16(r + kWindow), 1, 128);
    f.acnt = clamp(be16(r + kAckCnt), 1, 128);
    f.mtu = clamp(be16(r + kMtu) / 4, mtu_min, 144);
    f.full = clamp(round_even(be16(r + kFullAlert) / 2.56), 0, 100);
    show_packet_total(ctx);
    const uint16_t t = be16(r + kEthThrot);
    f.max_rate = t == 0 ? "0" : std::to_string(1024000 / t);
    shown_ = f;
}

bool TDataPortsForm::store_tab(TDeviceContext& ctx) {
    int64_t minutes = 0, rate = 0;
    // Whole non-negative numbers only: a fraction or a sign would otherwise
    // reach the datalogger as some other time or limit.
    if (!parse_integer(f.old_minutes, minutes) || minutes < 0 || minutes > 100000000) {
        ctx.notify.error("Bad Flush Age, Cancelled");
        return false;
    }
    if (!parse_integer(f.max_rate, rate) || rate < 0) {
        ctx.notify.error("Bad Rate Limit, Cancelled");
        return false;
    }
    uint8_t* r = working(ctx, tab);
    // Bits without a check box keep what the record holds (bit 15 is never
    // set); the flush box, always shown clear, sets its bit only when
    // clicked, so a record holding a flush request keeps it.
    const bool bits[16] = {f.flood, f.flush, f.freeze, f.stop, f.old, false, false, false,
                           f.piggy, f.ffa,   f.hot,    false,  false, false, f.b96, false};
    uint16_t boxes = kFlagBoxes;
    if (f.flush == shown_.flush) boxes = uint16_t(boxes & ~kFlushBit);
    uint16_t fl = uint16_t(be16(r + kFlags) & ~boxes & 0x7FFF);
    for (int b = 0; b < 16; ++b)
        if (bits[b] && (boxes >> b & 1)) fl = uint16_t(fl | 1u << b);
    put_be16(r + kFlags, fl);
    put_be16(r + kExcluded,
             uint16_t((be16(r + kExcluded) & ~kExclusionBoxes) | (f.gps ? 1 : 0) | (f.dig ? 2 : 0) |
                      (f.chrg ? 4 : 0) | (f.cal ? 8 : 0) | (f.cfg ? 16 : 0)));
    // A control left where it was shown keeps the stored word: its value may
    // lie outside the control's range or not round-trip through its units.
    auto word = [&](size_t off, int now, int shown, uint16_t value) {
        if (now != shown) put_be16(r + off, value);
    };
    word(kWindow, f.win, shown_.win, uint16_t(f.win));
    word(kRsndMax, f.rsmax, shown_.rsmax, uint16_t(f.rsmax));
    word(kGrpCnt, f.gpsz, shown_.gpsz, uint16_t(f.gpsz));
    word(kRsndMin, f.rsmin, shown_.rsmin, uint16_t(f.rsmin));
    word(kGrpTo, f.gpto, shown_.gpto, uint16_t(f.gpto));
    word(kAckTo, f.ato, shown_.ato, uint16_t(f.ato));
    word(kAckCnt, f.acnt, shown_.acnt, uint16_t(f.acnt));
    put_be16(r + kPort, uint16_t(tab));
    if (!ctx.d.newer_model) word(kMtu, f.mtu, shown_.mtu, uint16_t(f.mtu * 4));
    // The flush age, always shown as "0", is a request: left alone, the
    // record's flush time stays.
    if (f.old_minutes != shown_.old_minutes)
        put_be32(r + kFlushTime,
                 minutes != 0 ? uint32_t(int64_t(datalogger_time(ctx.s)) - minutes * 60) : 0);
    if (f.max_rate != shown_.max_rate)
        put_be16(r + kEthThrot, rate == 0 ? 0 : uint16_t(1024000 / std::max<int64_t>(rate, 16)));
    const uint16_t share = be16(r + kPerc);
    if (share != loaded_share_ && !ctx.d.template_mode)
        ctx.notify.info(
            "Packet buffer percentage changes require saving to EEPROM and re-booting V610 to "
            "take effect. In addition, if this is a data port used by a Crell you will need to "
            "update the flush percentage in the Interface|Advanced settings");
    if (!ctx.d.newer_model && f.b96 != loaded_b96_)
        ctx.notify.info("Changes in Base-96 configuration require saving to EEPROM and "
                        "re-booting V610 to take effect.");
    word(kFullAlert, f.full, shown_.full, uint16_t(round_even(f.full * 2.56)));
    // The newer model takes every record it is sent with an MTU of 576, but
    // a record nothing changed is not sent, so its stored MTU stays.
    if (ctx.d.newer_model) {
        const auto& received = ctx.d.data_ports[size_t(tab)].received;
        bool changed = f.mtu != shown_.mtu;
        for (size_t i = 0; i < received.size() && !changed; ++i)
            changed = (i < kMtu || i >= kMtu + 2) && r[i] != received[i];
        if (changed) put_be16(r + kMtu, 576);
    }
    // What was stored is now the tab's starting point for the warnings.
    loaded_share_ = share;
    loaded_b96_ = f.b96;
    shown_ = f;
    return true;
}

bool TDataPortsForm::change_tab(TDeviceContext& ctx, int t) {
    if (!store_tab(ctx)) return false;
    tab = t;
    load_tab(ctx);
    return true;
}

void TDataPortsForm::show_packet_total(const TDeviceContext& ctx) {
    const double total = packet_total_percent(ctx.d);
    if (total < 100.49) {
        total_gauge = round_even(total);
        total_red = false;
        ok_enabled = true;
    } else {
        total_gauge = 100;
        total_red = true;
        ok_enabled = false;
    }
}

void TDataPortsForm::perc_up(TDeviceContext& ctx) {
    uint8_t* r = working(ctx, tab);
    int n = round_even(be16(r + kPerc) / 2.56);
    if (n < 100 && packet_total_percent(ctx.d) < 100) ++n;
    put_be16(r + kPerc, uint16_t(round_even(n * 2.56)));
    perc_label = n;
    show_packet_total(ctx);
}

void TDataPortsForm::perc_down(TDeviceContext& ctx) {
    uint8_t* r = working(ctx, tab);
    int n = round_even(be16(r + kPerc) / 2.56);
    if (n > 0) --n;
    put_be16(r + kPerc, uint16_t(round_even(n * 2.56)));
    perc_label = n;
    show_packet_total(ctx);
}

void TDataPortsForm::set_b96(bool on) {
    f.b96 = on;
    mtu_min = on ? 91 : 69;
    f.mtu = std::max(f.mtu, mtu_min);
}

void TDataPortsForm::preset(const TDeviceContext& ctx, TDataPortPreset p) {
    f = TDataPortFields{};
    f.chrg = true;
    f.old_minutes = "0";
    mtu_min = 69;
    struct Row {
        int win, rsmax, gpsz, rsmin, gpto, mtu, ato, acnt;
        const char* max;
        int full;
    };
    static const Row kRows[] = {{8, 100, 0, 10, 2, 144, 3, 4, "256000", 0},
                                {64, 400, 32, 10, 180, 144, 40, 25, "8000", 0},
                                {4, 100, 0, 10, 2, 144, 3, 4, "0", 95},
                                {40, 100, 4, 10, 15, 144, 4, 3, "256000", 0}};
    Row r = kRows[int(p)];
    if (p == TDataPortPreset::crell && ctx.d.newer_model) r.win = 8;
    f.win = r.win;
    f.rsmax = r.rsmax;
    f.gpsz = r.gpsz;
    f.rsmin = r.rsmin;
    f.gpto = r.gpto;
    f.mtu = r.mtu;
    f.ato = r.ato;
    f.acnt = r.acnt;
    f.max_rate = r.max;
    f.full = r.full;
}

bool TDataPortsForm::ok(TDeviceContext& ctx) {
    if (!store_tab(ctx)) return false;
    if (ctx.d.template_mode) return true;
    for (int p = 0; p < 4; ++p) {
        const auto& rec = ctx.d.data_ports[size_t(p)];
        if (rec.edited == rec.received) continue;
        ctx.s.config_unsaved = true;
        send_record(ctx, 23, uint16_t(p), rec.edited.data(), rec.edited.size(),
                    "Data Port " + std::to_string(p + 1) + " Programming");
    }
    return true;
}
