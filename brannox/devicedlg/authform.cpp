/*
 * Turns six typed hexadecimal codes into the authorization record, queues it for the datalogger
 * and mirrors the chosen codes in auth.ini. The dialog runs in the order open, close_query, ok:
 * close_query parses the fields into ctx.d.authorization_codes, and ok sends whatever that record
 * holds without parsing again, so it relies on close_query having returned true. For the older
 * model, request_authorization_codes first queues the advanced interface records that open
 * examines to decide which "Save" boxes start unchecked.
 */
#include "brannox/devicedlg/authform.h"

#include <algorithm>

#include "brannox/core/engine.h"
#include "brannox/devicedlg/sphy2form.h"
#include "common/byteorder.h"
#include "common/v610cmds.h"
#include "platform/authcodes.h"
#include "platform/msgbox.h"

namespace {

using namespace authrec;

std::optional<uint32_t> hex_part(const std::string& text) {
    if (text.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        v = v * 16 + uint64_t(digit);
        // Checked after each digit, so v stays below 2^36 and cannot wrap however long the text
        // is. Leading zeros pass: "000000001" gives 1.
        if (v > 0xFFFFFFFFu) return std::nullopt;
    }
    return uint32_t(v);
}

bool warn(const std::string& text) {
    return platform::message_box(text, platform::MsgKind::warning,
                                 platform::MsgButtons::ok_cancel) == platform::MsgResult::ok;
}

uint8_t* code_at(TDeviceContext& ctx, int i) {
    return ctx.d.authorization_codes.data() + kCodes + size_t(i) * kCodeSize;
}

} // namespace

// "123456789" splits into "1" and "23456789" and gives 0x123456789.
std::optional<uint64_t> read_authorization_code(const std::string& text) {
    if (text.size() <= 8) {
        auto low = hex_part(text);
        if (!low) return std::nullopt;
        return uint64_t(*low);
    }
    auto high = hex_part(text.substr(0, text.size() - 8));
    auto low = hex_part(text.substr(text.size() - 8));
    if (!high || !low) return std::nullopt;
    // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
    return uint64_t(*high) << 32 | *low;
}

void TAuthorizationForm::open(const TDeviceContext& ctx) {
    cancel_visible = !ctx.d.template_mode;
    storage_marks = {};
    // This model's mark is fixed on data port 4, so no interface record is needed;
    // request_authorization_codes queues none for it.
    if (ctx.d.newer_model) {
        storage_marks[3] = true;
    } else {
        for (size_t key : {size_t(0), size_t(1), size_t(3)}) {
            const auto& r = ctx.d.advanced_interfaces[key].edited;
            const uint16_t lognum = be16(r.data() + adv::kLognum);
            // The bound keeps lognum inside the four marks. It counts from 0, so a lognum of 2
            // marks data port 3.
            if ((be16(r.data() + adv::kFlags) & adv::kCrellCtrl) != 0 && lognum <= 3)
                storage_marks[lognum] = true;
        }
    }
    // The codes start again at "0" on each opening. The loop then adjusts the data ports alone;
    // the configuration and special entries keep their default of saved.
    f = TAuthorizationFields{};
    for (int i = 0; i < kDataPorts; ++i)
        f.save[size_t(i)] = !storage_marks[size_t(i)];
    caption = ctx.s.station_id + " Authorization Codes";
}

bool TAuthorizationForm::close_query(TDeviceContext& ctx) {
    for (int i = 0; i < kPorts; ++i) {
        const auto code = read_authorization_code(f.codes[size_t(i)]);
        if (!code) {
            ctx.notify.error("Bad Authorization Code, Cancelled");
            return false;
        }
        // Stored before the later entries are looked at: if entry 3 is refused, entries 1 and 2
        // are already in the record. The next attempt rewrites them all from the first.
        put_be64(code_at(ctx, i), *code);
        if (*code != 0) continue;
        std::string missing;
        // A data port with no packet share may have a zero code without a warning. The other two
        // entries are asked about whenever their code is zero.
        if (i < kDataPorts && ctx.d.packet_shares[size_t(i)] != 0)
            missing = "No Authorization Code for Data Port " + std::to_string(i + 1);
        else if (i == kConfig)
            missing = "No Authorization Code for Configuration Port";
        else if (i == kSpecial)
            missing = "No Authorization Code for Special Functions Port";
        if (!missing.empty() && !warn(missing)) return false;
    }
    return true;
}

void TAuthorizationForm::ok(TDeviceContext& ctx) {
    std::copy(ctx.s.serial_number.begin(), ctx.s.serial_number.end(),
              ctx.d.authorization_codes.begin() + kSerial);
    // Rebuilt from the boxes each time: with all but data port 4 checked, the mask is 0x37.
    save_mask = 0;
    for (int i = 0; i < kPorts; ++i)
        if (f.save[size_t(i)]) save_mask |= uint8_t(1u << i);
    // In the template mode the record and the mask are kept, but nothing is queued and auth.ini is
    // not touched.
    if (ctx.d.template_mode) return;
    send_record(ctx, code_byte(TCommandCode::set_authorization_codes), 0,
                ctx.d.authorization_codes.data(), ctx.d.authorization_codes.size(),
                "Authorization Codes");
    save_authorization_codes(ctx, save_mask);
}

bool request_authorization_codes(TEngine& e) {
    if (e.d.newer_model) return true;
    e.d.adv_for_authorization = true;
    if ((fixed_values_flags(e.s) & 0x0040) && !e.s.env_proc_config_read)
        e.queue_command(code_byte(TCommandCode::request_env_proc_config),
                        uint16_t(rec::kEnvProcConfig));
    for (uint16_t key : {0, 1, 3})
        e.queue_keyed_command(code_byte(TCommandCode::request_advanced_interface), key,
                              uint16_t(rec::kAdvancedInterface));
    return false;
}

bool save_authorization_codes(TDeviceContext& ctx, uint8_t mask) {
    // The serial number comes from the record, not the session, so ok has to copy it there before
    // calling this.
    TCode8 serial{};
    std::copy_n(ctx.d.authorization_codes.begin() + kSerial, 8, serial.begin());
    bool written = true;
    for (int i = 0; i < kPorts; ++i) {
        TCode8 code{};
        std::copy_n(code_at(ctx, i), kCodeSize, code.begin());
        // The call stands before "&& written" so that one failed entry does not short-circuit the
        // rest; the result is still false if any failed.
        if (mask & (1u << i))
            written = save_auth_code(ctx.s.working_dir, kSections[i], serial, code) && written;
        else
            written = delete_auth_code(ctx.s.working_dir, kSections[i], serial) && written;
    }
    if (!written) {
        const std::string text = "ERROR: Authorization Codes could not be written to " +
                                 auth_ini_path(ctx.s.working_dir);
        ctx.sink.log(text);
        ctx.notify.error(text);
    }
    return written;
}
