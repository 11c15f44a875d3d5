// The four data-port programming records (52 bytes each; 24 -> 165 reads,
// 23 keyed by the port sets one) as the Data Port Parameters dialog edits
// them, one tab per port; OK sends the ports whose working record changed.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "brannox/devicedlg/devicedlg.h"

namespace lport {
constexpr size_t kPort = 0, kFlags = 2, kPerc = 4, kMtu = 6, kGrpCnt = 8, kRsndMax = 10,
                 kGrpTo = 12, kRsndMin = 14, kWindow = 16, kAckCnt = 32, kAckTo = 34,
                 kFlushTime = 36, kEthThrot = 40, kFullAlert = 42, kExcluded = 46;
} // namespace lport

struct TDataPortFields {
    bool flood = false, flush = false, freeze = false, stop = false, old = false, piggy = false,
         ffa = false, hot = false, b96 = false;
    bool gps = false, dig = false, chrg = false, cal = false, cfg = false;
    int rsmin = 2, rsmax = 2, gpto = 2, ato = 2, gpsz = 0, win = 1, acnt = 1, mtu = 69, full = 0;
    std::string old_minutes = "0"; // edt_old
    std::string max_rate = "0";    // edt_max
};

enum class TDataPortPreset { standard, vsat, crell, pots };

class TDataPortsForm {
  public:
    TDataPortFields f;
    int tab = 0;
    int perc_label = 0; // lb_perc
    int mtu_min = 69;
    bool b96_visible = true;
    bool mtu_visible = true;
    bool pots_visible = true;
    bool perc_enabled = true;
    bool cancel_visible = true;
    int total_gauge = 0;
    bool total_red = false;
    bool ok_enabled = true;
    std::string caption;

    void open(TDeviceContext& ctx);
    void load_tab(TDeviceContext& ctx);
    // The fields into the tab's working record; a bad flush age or rate
    // limit is shown and the record left alone (false).
    bool store_tab(TDeviceContext& ctx);
    // tab_logChanging + tab_logChange; false (and no change) on a bad field.
    bool change_tab(TDeviceContext& ctx, int t);
    void show_packet_total(const TDeviceContext& ctx);
    void perc_up(TDeviceContext& ctx);
    void perc_down(TDeviceContext& ctx);
    void set_b96(bool on);
    void preset(const TDeviceContext& ctx, TDataPortPreset p);
    // OK: the tab stored, then 23 for each port whose working record differs
    // from the received one (none in the template mode). False when a field
    // was bad (shown; the dialog stays open, nothing queued).
    bool ok(TDeviceContext& ctx);

  private:
    uint16_t loaded_share_ = 0;
    bool loaded_b96_ = false;
    TDataPortFields shown_; // the fields as the tab showed its record
};

// The total share of the four working records in percent.
double packet_total_percent(const TDeviceGlobals& d);
