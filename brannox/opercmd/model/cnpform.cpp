/*
 * Drives the operator's CNP message window: open() presets the texts, send() builds a message from
 * them and passes it to queue_cnp_message(), and show_reply() turns the answer into the response
 * line.
 */
#include "brannox/opercmd/model/cnpform.h"

#include <algorithm>

#include "brannox/opercmd/model/cnpmsg.h"
#include "common/v610cmds.h"

bool queue_cnp_message(TDeviceContext& ctx, const std::vector<uint8_t>& body) {
    if (!send_record(ctx, code_byte(TCommandCode::cnp_message), 0, body.data(), body.size(),
                     "CNP Message", cnp::kReplyLength))
        return false;
    std::copy(body.begin(), body.end(), ctx.d.cnp_message.begin());
    ctx.d.cnp_message_length = uint16_t(body.size());
    return true;
}

void TCnpForm::open() {
    destination = "140";
    message = "1";
    response.clear();
}

bool TCnpForm::send(TDeviceContext& ctx) {
    response.clear();
    const cnp::TTextMessage m = cnp::build_from_texts(destination, message);
    if (!m.error.empty()) {
        ctx.notify.error(m.error);
        return false;
    }
    // Runs only once the texts have passed, so a bad text leaves the reply routing as it was; the
    // callback may be unset.
    if (clear_aux_ad_routing) clear_aux_ad_routing();
    return queue_cnp_message(ctx, m.body);
}

void TCnpForm::show_reply(std::span<const uint8_t> reply) {
    response = cnp::reply_text(reply);
}

std::string cnp_caption(const std::string& station_id) {
    return "Send CNP Message to " + station_id;
}
