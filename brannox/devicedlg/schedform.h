// The schedules (85 -> 194 reads, 84 sets, 444 bytes): the windows outside
// which the datalogger switches its main power, its analog power or its
// acquisition off. The editor works on the one copy of the record: what is
// added or deleted changes it at once, Apply sends it, and the next reading
// replaces it. Shown times are the stored ones plus the time-zone offset.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "brannox/devicedlg/devicedlg.h"

namespace sched {
constexpr size_t kFunctions = 0, kCount = 2, kWindows = 4, kEntry = 8;
constexpr int kMaxWindows = 55;
constexpr uint16_t kMainPower = 1 << 0, kAnalogPower = 1 << 1, kAcquisition = 1 << 2;
// The window start pickers open on now, the stop pickers a minute later.
constexpr int kDefaultLength = 60;
} // namespace sched

struct TScheduleWindow {
    uint32_t start = 0, stop = 0; // seconds since 2000, the datalogger's time
};

// The record as the datalogger sent it: the count as received (it may say
// more than the record holds) and the windows the record holds.
struct TScheduleRecord {
    uint16_t functions = 0;
    uint16_t count = 0;
    std::vector<TScheduleWindow> windows; // at most 55
};
TScheduleRecord decode_schedules(const uint8_t* record, size_t length);

// One grid row: "Active"/"Expired", start, stop, duration in seconds.
struct TScheduleRow {
    std::string status, start, stop, duration;
};

class TSchedulesForm {
  public:
    // The window count the editor works with; written into the record on Apply.
    int count = 0;
    bool main_power = false, analog_power = false, acquisition = false;
    // The pickers: local date and time as seconds since 2000.
    double start_time = 0, stop_time = 0;
    bool showing = false;
    std::string caption;

    // A reading arrived (or the window is shown again): the count and the
    // boxes from the record; the pickers only when the window was hidden.
    // A count beyond what the record holds is logged and cut to 55.
    void show_schedules(TDeviceContext& ctx, int32_t offset);
    std::vector<TScheduleRow> rows(const TDeviceContext& ctx, int32_t offset) const;

    // "Add": the pickers' window appended; false (message shown) when refused.
    bool add(TDeviceContext& ctx, int32_t offset);
    // "Delete Selected": grid rows top..bottom, 1 = the first window.
    void delete_selected(TDeviceContext& ctx, int top, int bottom);
    void delete_expired(TDeviceContext& ctx, int32_t offset);
    void delete_all();
    // "Apply": the warnings (Cancel keeps the window open, nothing sent),
    // then 84 queued with the record; true when the window hides.
    bool apply(TDeviceContext& ctx, int32_t offset);
    // "Cancel" hides the window; the deletions stay in the record.
    void cancel() { showing = false; }

    // Now as the window reckons it: the datalogger time plus the offset.
    static double now(const TDeviceContext& ctx, int32_t offset);
};

// "Scheduling...": a reading for the window, not for the firmware check.
void request_schedules(TEngine& e);

// After a firmware update: schedules with a function bit set are offered for
// erasing (a yes erases all 444 bytes and queues 84); otherwise, or on no,
// `reboot_offer` runs when the firmware tool asked for it.
void offer_schedule_erase(TDeviceContext& ctx, bool post_flash,
                          const std::function<void()>& reboot_offer);
