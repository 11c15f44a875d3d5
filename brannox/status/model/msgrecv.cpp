/*
 * Turns a user message record into display texts, taking at most 79 characters even when its
 * length byte says more.
 */
#include "brannox/status/model/msgrecv.h"

#include <algorithm>

#include "brannox/status/model/stattext.h"

TUserMessageView user_message_view(const uint8_t* m) {
    TUserMessageView v;
    v.sender = address_text(m);
    const size_t n = std::min<size_t>(m[4], 79);
    v.text.assign(reinterpret_cast<const char*>(m + 5), n);
    v.log_line = "Msg From " + v.sender + ":" + v.text;
    return v;
}
