// The operator's "Send CNP Message" window without its widgets: the
// destination and message texts, the response line, the message it queues
// and the reply it shows. queue_cnp_message() is how every sender of the
// tunnel queues a message.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "brannox/devicedlg/devicedlg.h"

// Puts `body` into the CNP buffer and queues command 41 (reply 36) with it;
// a 41 still waiting for its reply is reported, and the buffer stays as it
// was, since that request may still be sent again from it.
bool queue_cnp_message(TDeviceContext& ctx, const std::vector<uint8_t>& body);

class TCnpForm {
  public:
    std::string destination, message, response;
    // Called before a message goes out: the next reply belongs to this
    // window, not to the aux A/D editor.
    std::function<void()> clear_aux_ad_routing;

    // The menu item: "140" and "1", the response cleared.
    void open();
    // "Send": the response cleared, the texts into a message and 41 queued;
    // a bad text is shown ("Bad Destination Port, Cancelled", "Bad Message
    // Byte, Cancelled") and nothing is queued.
    bool send(TDeviceContext& ctx);
    // A reply 173 for this window: what arrived, its data length.
    void show_reply(std::span<const uint8_t> reply);
};

// "Send CNP Message to " and the station identifier.
std::string cnp_caption(const std::string& station_id);
