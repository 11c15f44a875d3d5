// A user message another client sent (TUserMessage, 84 bytes: the sender's
// IPv4 address first octet first, then the text as a length byte and at most
// 79 characters), as the pop-up and the message list show it.
#pragma once

#include <cstdint>
#include <string>

struct TUserMessageView {
    std::string sender;   // dotted address
    std::string text;     // the message
    std::string log_line; // "Msg From " + sender + ":" + text
};
TUserMessageView user_message_view(const uint8_t* message);
