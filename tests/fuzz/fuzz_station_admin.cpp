// The station's editors over records as a datalogger sent them and texts as
// a user typed them: the schedules record (any count, any windows, any
// offset) shown, edited and sent within its 55 entries; the manufacturer's
// area opened on either layout, a refused form queueing nothing and an
// accepted one opening again to the same fields; the authorization-code
// texts read to a value that reads back the same.
#include <cstdio>
#include <string>

#include "brannox/devicedlg/authform.h"
#include "brannox/devicedlg/manform.h"
#include "brannox/devicedlg/schedform.h"
#include "common/byteorder.h"
#include "tests/fuzz/fuzz_bytes.h"
#include "tests/fuzz/fuzz_editors.h"
#include "tests/fuzz/fuzz_msgbox.h"

namespace {

using fuzz_editors::fill;
using fuzz_editors::Sink;
using fuzz_editors::text;

// Fails the check when the text is not an integer. Callers compare the results instead of the
// texts, so two spellings of one number count as equal.
int64_t number(const std::string& t) {
    int64_t v = 0;
    FUZZ_CHECK(parse_integer(t, v));
    return v;
}

void schedules(TDeviceContext& ctx, Sink& sink, FuzzBytes& in) {
    // A signed multiple of 60, from -1,966,080 to 1,966,020.
    const int32_t offset = int32_t(int16_t(in.u16())) * 60;
    fill(ctx.d.schedules, in);
    const TScheduleRecord r = decode_schedules(ctx.d.schedules.data(), ctx.d.schedules.size());
    FUZZ_CHECK(r.windows.size() <= size_t(sched::kMaxWindows));
    TSchedulesForm f;
    f.show_schedules(ctx, offset);
    for (int step = in.u8() % 8; step > 0; --step) {
        switch (in.u8() % 5) {
        case 0:
            f.start_time = double(in.u16()) * 1000;
            // The stop may come before the start or equal it, so add() also meets reversed and
            // empty windows.
            f.stop_time = f.start_time + double(int16_t(in.u16()));
            f.add(ctx, offset);
            break;
        case 1:
            // Both numbers run from 0 to 59, which goes past the last possible entry, and they are
            // not put in order.
            f.delete_selected(ctx, in.u8() % 60, in.u8() % 60);
            break;
        case 2:
            f.delete_expired(ctx, offset);
            break;
        case 3:
            f.delete_all();
            break;
        default:
            f.main_power = in.u8() & 1;
            break;
        }
        // Checked after each step, so a bad count is caught at the edit that caused it and not
        // only when the record is sent.
        FUZZ_CHECK(f.count >= 0 && f.count <= sched::kMaxWindows);
        FUZZ_CHECK(f.rows(ctx, offset).size() == size_t(f.count));
    }
    // Drops what was queued earlier, so the size check sees only what apply() sends. When apply()
    // returns false nothing more is checked.
    sink.bodies.clear();
    if (f.apply(ctx, offset)) {
        FUZZ_CHECK(sink.bodies.size() == 1 && sink.bodies[0].size() == rec::kSchedules);
        FUZZ_CHECK(be16(sink.bodies[0].data() + sched::kCount) <= sched::kMaxWindows);
    }
}

void manufacturer(TDeviceContext& ctx, Sink& sink, FuzzBytes& in) {
    fill(ctx.d.manufacturer_area.received, in);
    TManufacturerForm f;
    f.open(ctx);
    // Each bit replaces one field, so with 0 the form keeps what the record gave it, apart from
    // the password, which is always typed.
    const uint8_t edits = in.u8();
    if (edits & 1) f.f.type[0] = text(in);
    if (edits & 2) f.f.version[1] = text(in);
    if (edits & 4) f.f.hours = text(in);
    if (edits & 8) f.f.dacs[in.u8() % 12] = text(in);
    if (edits & 16) f.f.property_tag = text(in);
    if (edits & 32) f.set_amb(int8_t(in.u8()));
    f.f.password = text(in);
    // The verdict is taken before apply(), which has to agree with it. The edited image is copied,
    // not referenced, so that a refused form can be shown to have left it unchanged.
    const bool good = f.validate(ctx).empty();
    const auto before = ctx.d.manufacturer_area.edited;
    sink.bodies.clear();
    FUZZ_CHECK(f.apply(ctx) == good);
    if (!good) {
        FUZZ_CHECK(sink.bodies.empty() && ctx.d.manufacturer_area.edited == before);
        return;
    }
    FUZZ_CHECK(sink.bodies.size() == 1 && sink.bodies[0].size() == rec::kManufacturerArea);
    // What was stored opens to the fields that stored it.
    ctx.d.manufacturer_area.received = ctx.d.manufacturer_area.edited;
    // A new form is used so that its fields can come only from the stored record and not from what
    // was typed into f.
    TManufacturerForm again;
    again.open(ctx);
    for (size_t b = 0; b < 2; ++b) {
        // The serial numbers are compared too, although no edit above touches them, so storing
        // must preserve them.
        FUZZ_CHECK(number(again.f.type[b]) == number(f.f.type[b]));
        FUZZ_CHECK(number(again.f.serial[b]) == number(f.f.serial[b]));
    }
    FUZZ_CHECK(number(again.f.property_tag) == number(f.f.property_tag));
    if (ctx.s.expert_mode) FUZZ_CHECK(number(again.f.hours) == number(f.f.hours));
}

void codes(FuzzBytes& in) {
    for (int i = 0; i < 6; ++i) {
        const std::string t = text(in);
        const auto v = read_authorization_code(t);
        if (!v) continue;
        char hex[17];
        // Sixteen digits padded with zeros, plus the terminator, fill hex exactly: 0x1A becomes
        // 000000000000001A. The comparison is between optionals, so a refusal of this text fails
        // as well as a different value.
        std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(*v));
        FUZZ_CHECK(read_authorization_code(hex) == v);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Comes before any form is opened, since validation and edits may raise a message box.
    answer_message_boxes();
    FuzzBytes in(data, size);
    static TSessionGlobals s;
    static TDeviceGlobals d;
    // The globals are static and live on from one input to the next. Without this reset a result
    // could depend on earlier inputs and would not repeat from its own bytes.
    init_globals(s, d);
    const uint8_t modes = in.u8();
    d.newer_model = modes & 1;
    s.expert_mode = modes & 2;
    d.template_mode = modes & 4;
    // The value moves in steps of 4096: a field of 1 stores 4096 and the largest stores
    // 268,431,360.
    put_be32(s.general_status.data() + 8, uint32_t(in.u16()) << 12);
    Sink sink;
    TNotifier notify;
    TDeviceContext ctx{s, d, sink, notify};
    // The three parts read from the same input in turn, so the bytes one part takes decide where
    // the next begins.
    schedules(ctx, sink, in);
    manufacturer(ctx, sink, in);
    codes(in);
    return 0;
}
