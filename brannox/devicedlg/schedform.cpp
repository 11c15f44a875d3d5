/*
 * Edits a schedule record in place: the windows stay big-endian in ctx.d.schedules, while the form
 * holds the window count, the three function flags and the picker times. show_schedules loads
 * those from the record, the add and delete methods move whole entries inside it, and apply writes
 * flags and count back before sending. Until then the record's own count can differ from the
 * form's, so the editing code goes by the form's. Times are compared with the offset added to both
 * sides, and stored_of takes it off again for storage.
 */
#include "brannox/devicedlg/schedform.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "brannox/core/engine.h"
#include "brannox/core/utils.h"
#include "common/byteorder.h"
#include "common/timebase.h"
#include "common/v610cmds.h"
#include "platform/datefmt.h"
#include "platform/msgbox.h"

namespace {

using namespace sched;

// There is no range check: i must be 0 to 54. Entry 2 starts at byte 4 + 2 * 8 = 20, and entry 54
// ends at byte 444, the record's end.
TScheduleWindow window_at(const TDeviceContext& ctx, int i) {
    const uint8_t* p = ctx.d.schedules.data() + kWindows + size_t(i) * kEntry;
    return {be32(p), be32(p + 4)};
}

void put_window(TDeviceContext& ctx, int i, const TScheduleWindow& w) {
    uint8_t* p = ctx.d.schedules.data() + kWindows + size_t(i) * kEntry;
    put_be32(p, w.start);
    put_be32(p + 4, w.stop);
}

// A shown time: the stored seconds plus the offset, formatted as the
// station's date and time without any further zone shift.
std::string shown_time(const TDeviceContext& ctx, uint32_t stored, int32_t offset) {
    // Widened before adding, because a negative offset would wrap in 32-bit unsigned arithmetic:
    // 100 with offset -3600 has to give -3500, not 4294963796.
    const int64_t t = int64_t(stored) + offset;
    return platform::format_date_time(quote_date_format(ctx.s.dateformat + " " + ctx.s.timeformat),
                                      seconds_to_date(t), 0);
}

std::string one_decimal(double v) {
    char b[32];
    // to_chars ignores the locale and writes no terminating zero, so the string is cut at r.ptr.
    auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, 1);
    return std::string(b, r.ptr);
}

bool warn(const std::string& text) {
    return platform::message_box(text, platform::MsgKind::warning,
                                 platform::MsgButtons::ok_cancel) == platform::MsgResult::ok;
}

// Inverse of the shift in shown_time, rounded to the nearest second: local 7200.4 with offset 3600
// stores 3600.
uint32_t stored_of(double local, int32_t offset) {
    return uint32_t(int64_t(std::llround(local - double(offset))));
}

} // namespace

TScheduleRecord decode_schedules(const uint8_t* record, size_t length) {
    TScheduleRecord r;
    if (length < kWindows) return r;
    r.functions = be16(record + kFunctions);
    r.count = be16(record + kCount);
    // Only complete entries count: 444 bytes give 440 / 8 = 55, while 30 bytes give 26 / 8 = 3 and
    // the odd two bytes are ignored. r.count keeps the received number, so the caller can still
    // report an excess.
    const size_t room = std::min<size_t>((length - kWindows) / kEntry, kMaxWindows);
    const size_t n = std::min<size_t>(r.count, room);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = record + kWindows + i * kEntry;
        r.windows.push_back({be32(p), be32(p + 4)});
    }
    return r;
}

double TSchedulesForm::now(const TDeviceContext& ctx, int32_t offset) {
    return datalogger_time(ctx.s) + double(offset);
}

void TSchedulesForm::show_schedules(TDeviceContext& ctx, int32_t offset) {
    if (!showing) {
        // Whole seconds keep the two pickers exactly 60 apart after rounding. A reading that
        // arrives while the window is open leaves the user's picks alone.
        start_time = std::floor(now(ctx, offset));
        stop_time = start_time + kDefaultLength;
    }
    const TScheduleRecord r = decode_schedules(ctx.d.schedules.data(), ctx.d.schedules.size());
    // Taken from the decoded windows, not from r.count, so that later window_at calls stay inside
    // the record.
    count = int(r.windows.size());
    if (r.count > kMaxWindows)
        ctx.sink.log("Schedules: " + std::to_string(r.count) + " windows reported, the first " +
                     std::to_string(kMaxWindows) + " kept");
    main_power = r.functions & kMainPower;
    analog_power = r.functions & kAnalogPower;
    acquisition = r.functions & kAcquisition;
    caption = ctx.s.station_id + " Scheduling";
    showing = true;
}

std::vector<TScheduleRow> TSchedulesForm::rows(const TDeviceContext& ctx, int32_t offset) const {
    std::vector<TScheduleRow> out;
    const double t = now(ctx, offset);
    for (int i = 0; i < count; ++i) {
        const TScheduleWindow w = window_at(ctx, i);
        TScheduleRow row;
        // Only the stop time matters: a window that has not started yet is also "Active", and one
        // that stops exactly now is "Expired".
        row.status = double(w.stop) + offset > t ? "Active" : "Expired";
        row.start = shown_time(ctx, w.start, offset);
        row.stop = shown_time(ctx, w.stop, offset);
        // Signed 64-bit, so a received window whose stop precedes its start shows a negative
        // duration instead of a huge one.
        row.duration = std::to_string(int64_t(w.stop) - int64_t(w.start));
        out.push_back(row);
    }
    return out;
}

bool TSchedulesForm::add(TDeviceContext& ctx, int32_t offset) {
    // Checked before writing, since a 56th window would start at byte 444, just past the record.
    if (count >= kMaxWindows) {
        ctx.notify.error("Maximum Schedules Exceeded, Cancelled");
        return false;
    }
    const TScheduleWindow w{stored_of(start_time, offset), stored_of(stop_time, offset)};
    // Compares the rounded stored seconds, not the pickers: 10.2 and 10.4 both become 10 and are
    // refused.
    if (!(w.start < w.stop)) {
        ctx.notify.error("Start Time after or the same as Stop Time, Cancelled");
        return false;
    }
    put_window(ctx, count++, w);
    return true;
}

void TSchedulesForm::delete_selected(TDeviceContext& ctx, int top, int bottom) {
    if (top < 1 || bottom > count || top > bottom) return;
    const int removed = bottom - top + 1;
    // Bottom is one-based, so as an index it is already the first window after the selection. With
    // 5 windows and rows 2 to 3 deleted, indexes 3 and 4 move to 1 and 2 and the count becomes 3.
    // Going upwards reads each entry before it is overwritten.
    for (int i = bottom; i < count; ++i)
        put_window(ctx, i - removed, window_at(ctx, i));
    count -= removed;
}

void TSchedulesForm::delete_expired(TDeviceContext& ctx, int32_t offset) {
    const double t = now(ctx, offset);
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        const TScheduleWindow w = window_at(ctx, i);
        // Compacts in place and keeps the order; kept cannot pass i, so no unread window is
        // overwritten.
        if (double(w.stop) + offset > t) put_window(ctx, kept++, w);
    }
    count = kept;
}

void TSchedulesForm::delete_all() {
    // The window bytes stay in the record; a later apply sends them with a count of zero.
    count = 0;
}

bool TSchedulesForm::apply(TDeviceContext& ctx, int32_t offset) {
    const uint16_t functions =
        uint16_t((main_power ? kMainPower : 0) | (analog_power ? kAnalogPower : 0) |
                 (acquisition ? kAcquisition : 0));
    // Written ahead of the warnings, so after a Cancel the record already holds the new flags and
    // count although nothing was sent.
    put_be16(ctx.d.schedules.data() + kFunctions, functions);
    put_be16(ctx.d.schedules.data() + kCount, uint16_t(count));
    bool any = count > 0;
    uint32_t earliest = 0;
    for (int i = 0; i < count; ++i)
        earliest = i == 0 ? window_at(ctx, i).start : std::min(earliest, window_at(ctx, i).start);
    const double t = now(ctx, offset);
    if (main_power) {
        if (any && double(earliest) + offset - t > 120) {
            // The announced time is a minute less than the gap: a first start 600 seconds ahead
            // gives 540, shown as "9.0 minutes", and 7260 ahead gives "2.0 hours". Gaps of up to
            // 120 seconds bring no warning.
            const double wait = double(earliest) + offset - t - 60;
            const std::string text = wait > 3599 ? one_decimal(wait / 3600) + " hours"
                                                 : one_decimal(wait / 60) + " minutes";
            if (!warn("The power to V610 will be shut off for about " + text +
                      " before the first schedule."))
                return false;
        } else if (!any &&
                   !warn("There are no schedules, power would be shut off on the V610  until "
                         "manually activated.")) {
            return false;
        }
    } else if (!any && (analog_power || acquisition)) {
        // Reached only with main power unticked; when both other boxes are ticked, the text names
        // analog power alone.
        const std::string what = analog_power ? "analog power" : "acquisition";
        if (!warn("There are no schedules, " + what +
                  " would be shut off on the V610  until "
                  "manually activated."))
            return false;
    }
    send_record(ctx, code_byte(TCommandCode::set_schedules), 0, ctx.d.schedules.data(),
                ctx.d.schedules.size(), "Schedules", uint16_t(rec::kSchedules));
    showing = false;
    if (main_power) ctx.notify.info("Save to EEPROM to turn off power");
    return true;
}

void request_schedules(TEngine& e) {
    e.d.schedule_check_pending = false;
    e.queue_command(code_byte(TCommandCode::request_schedules), uint16_t(rec::kSchedules));
}

void offer_schedule_erase(TDeviceContext& ctx, bool post_flash,
                          const std::function<void()>& reboot_offer) {
    ctx.d.schedule_check_pending = false;
    // Masked to the three known functions, so other bits in the word do not trigger the question.
    const uint16_t f = uint16_t(be16(ctx.d.schedules.data() + sched::kFunctions) &
                                (sched::kMainPower | sched::kAnalogPower | sched::kAcquisition));
    if (f != 0 && platform::message_box("There are schedules configured, erase them?",
                                        platform::MsgKind::confirmation,
                                        platform::MsgButtons::yes_no) == platform::MsgResult::yes) {
        ctx.d.schedules.fill(0);
        send_record(ctx, code_byte(TCommandCode::set_schedules), 0, ctx.d.schedules.data(),
                    ctx.d.schedules.size(), "Schedules", uint16_t(rec::kSchedules));
        // An erase ends here without running reboot_offer, even after a firmware update.
        return;
    }
    if (post_flash && reboot_offer) reboot_offer();
}
