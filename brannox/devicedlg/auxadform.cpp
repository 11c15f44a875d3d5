/*
 * Edits the aux A/D configuration as an 18-byte body that is exchanged with the board through the
 * shared CNP message buffer. request queues a read, take_reply turns the answer into the body,
 * show derives the gains and labels from it, and send folds the gains back before queueing a
 * write. Slider moves live in gain alone until send. The XML functions work on xml_copy, which
 * send and load_file keep in step with the body.
 */
#include "brannox/devicedlg/auxadform.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "brannox/config/xmlsections.h"
#include "brannox/config/xmlsup.h"
#include "brannox/opercmd/model/cnpmsg.h"
#include "common/byteorder.h"
#include "common/v610cmds.h"

using namespace auxad;

namespace {

// Input 2 against no input (8) gives 0x28.
uint8_t channel_byte(uint8_t pos, uint8_t neg) {
    return uint8_t(pos << 4 | neg);
}

// Puts a message into the CNP buffer and queues 41; the buffer goes back as
// it was when the ring refuses, as a request still going out resends it.
bool queue_cnp(TDeviceContext& ctx, const std::vector<uint8_t>& message) {
    // Both the bytes and the length are saved, since the buffer is overwritten before the ring
    // says whether it takes the command.
    const auto saved = ctx.d.cnp_message;
    const uint16_t saved_length = ctx.d.cnp_message_length;
    std::copy(message.begin(), message.end(), ctx.d.cnp_message.begin());
    ctx.d.cnp_message_length = uint16_t(message.size());
    if (ctx.sink.queue(code_byte(TCommandCode::cnp_message), 0, message, cnp::kReplyLength))
        return true;
    ctx.d.cnp_message = saved;
    ctx.d.cnp_message_length = saved_length;
    ctx.sink.log(
        "ERROR: CNP Message not sent: the previous one is still waiting for the datalogger");
    return false;
}

} // namespace

// Each channel reads its own input against none, so channel index 3 gets 0x38. The second bytes
// stay 0: unsigned, gain code 0.
TAuxAdBody preset_single_ended() {
    TAuxAdBody b{};
    b[kCount] = 8;
    for (size_t ch = 0; ch < kChannels; ++ch)
        b[kChannel + 2 * ch] = channel_byte(uint8_t(ch), kNoInput);
    return b;
}

// The first four channels pair neighbouring inputs, so channel index 1 gets 0x23, and are signed.
// The other four are marked as having no input.
TAuxAdBody preset_differential() {
    TAuxAdBody b{};
    b[kCount] = 4;
    for (size_t ch = 0; ch < kChannels; ++ch) {
        if (ch < 4) {
            b[kChannel + 2 * ch] = channel_byte(uint8_t(2 * ch), uint8_t(2 * ch + 1));
            b[kChannel + 2 * ch + 1] = kSigned;
        } else {
            b[kChannel + 2 * ch] = channel_byte(kNoInput, kNoInput);
        }
    }
    return b;
}

std::string gain_text(int code) {
    // Latin-1, as every text of the program: B1 is the plus-minus sign.
    static const char* const kRange[] = {"50.38", "25.19", "12.59", "6.29", "3.15", "1.57"};
    if (code < 0 || code > kMaxGain) return "";
    return "\xB1" + std::string(kRange[code]);
}

// 7 gives "0007.xml" and 123456 gives "99999.xml".
std::string aux_ad_file_name(uint32_t property_tag) {
    std::string t = std::to_string(property_tag);
    if (t.size() > 5)
        t = "99999";
    else if (t.size() < 4)
        t.insert(0, 4 - t.size(), '0');
    return t + ".xml";
}

bool TAuxAdForm::request(TDeviceContext& ctx) {
    const uint8_t type = kRead;
    const auto message = cnp::build_message(kPort, std::span<const uint8_t>(&type, 1));
    if (!queue_cnp(ctx, *message)) return false;
    // Set only once the ring has accepted the read; otherwise the flag would wait for a reply that
    // was never asked for.
    pending = true;
    return true;
}

bool TAuxAdForm::take_reply(TDeviceContext& ctx, std::span<const uint8_t> reply) {
    // Cleared before the reply is checked, so an error reply also ends the wait and a new read can
    // be requested.
    pending = false;
    if (!cnp::carries(reply, kBodySize)) {
        ctx.sink.log("CNP Error " + std::to_string(reply.empty() ? 0 : reply[0]));
        return false;
    }
    // The configuration follows four leading bytes; the check above has made sure that all 18 are
    // there.
    std::copy_n(reply.begin() + 4, kBodySize, body.begin());
    if (body[kCount] != 4 && body[kCount] != 8) body = preset_differential();
    show();
    return true;
}

void TAuxAdForm::show() {
    // The count is a raw byte that may exceed 8, as a loaded file is not checked for it, so it is
    // limited to the array size. Channels past the count keep their former gain and label.
    const size_t used = std::min<size_t>(body[kCount], kChannels);
    for (size_t ch = 0; ch < used; ++ch) {
        gain[ch] = body[kChannel + 2 * ch + 1] & kGainBits;
        gain_label[ch] = gain_text(gain[ch]);
    }
    if (body[kCount] == 4) {
        caption = "4 Differential Channels";
        hi_panel = false;
    } else if (body[kCount] == 8) {
        caption = "8 Single Ended Channels";
        hi_panel = true;
    } else {
        caption = "Invalid Configuration";
    }
}

void TAuxAdForm::set_gain(size_t channel, int value) {
    if (channel >= kChannels) return;
    // Sliders stay within 0-5. Codes 6 and 7 can still arrive in a body, and then show with an
    // empty label.
    gain[channel] = std::clamp(value, 0, kMaxGain);
    gain_label[channel] = gain_text(gain[channel]);
}

void TAuxAdForm::preset(bool differential) {
    body = differential ? preset_differential() : preset_single_ended();
    show();
}

bool TAuxAdForm::send(TDeviceContext& ctx) {
    const size_t used = std::min<size_t>(body[kCount], kChannels);
    int highest = 0;
    for (size_t ch = 0; ch < kChannels; ++ch) {
        uint8_t* w = &body[kChannel + 2 * ch];
        if (ch < used) {
            // Only the gain bits are replaced and the signed bit stays: 0x80 with gain 3 becomes
            // 0x83.
            w[1] = uint8_t((w[1] & kSigned) | (gain[ch] & kGainBits));
            highest = std::max(highest, gain[ch] & int(kGainBits));
        } else {
            w[0] = channel_byte(kNoInput, kNoInput);
            w[1] = 0;
        }
    }
    // The highest gain among the channels in use: gains 0, 3, 5 and 1 give 5.
    body[kCalPga] = uint8_t(highest);
    xml_copy = body;
    std::vector<uint8_t> m{kWrite};
    m.insert(m.end(), body.begin(), body.end());
    return queue_cnp(ctx, *cnp::build_message(kPort, m));
}

bool TAuxAdForm::load_file(TXmlSupport& x, const TAuxAdXmlHeader& h, const std::string& path) {
    // The section is read straight into xml_copy, so the old contents are kept for a failure. The
    // body is replaced only after success, leaving the editor unchanged by a bad file.
    const TAuxAdBody kept = xml_copy;
    xml_copy.fill(0);
    init_config_xml_header(x, h.newer_model, h.software_version, h.verbose);
    int r = open_xml_input(x, path);
    if (r == 0) {
        r = read_xml_section(x, kXmlAuxAdCfg, {xml_copy.data(), xml_copy.size()},
                             "AuxAD Configuration");
        close_xml_input(x);
    }
    if (r != 0) {
        xml_copy = kept;
        return false;
    }
    body = xml_copy;
    show();
    return true;
}

bool TAuxAdForm::update_file(TDeviceContext& ctx, TXmlSupport& x, const TAuxAdXmlHeader& h,
                             const std::string& path) {
    std::error_code ec;
    // With an error code the test returns false instead of throwing, so a path that cannot be
    // examined is reported as missing too.
    if (!std::filesystem::exists(path, ec)) {
        ctx.notify.error("XML File \"" + std::filesystem::absolute(path, ec).string() +
                         "\" does not exist, not written");
        return false;
    }
    init_config_xml_header(x, h.newer_model, h.software_version, h.verbose);
    open_xml_output(x, path);
    // xml_copy is written, not the body, so a preset picked but not yet sent does not reach the
    // file.
    write_xml_section(x, kXmlAuxAdCfg, {xml_copy.data(), xml_copy.size()});
    return save_xml_output(x);
}
