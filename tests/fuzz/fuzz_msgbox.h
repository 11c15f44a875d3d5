// Message boxes answered OK at once, for the targets whose code refuses an
// input with one: a box never waits for a person in a fuzz run.
#pragma once

#include "platform/msgbox.h"

inline void answer_message_boxes() {
    static const bool installed = [] {
        platform::set_message_handler(
            [](const platform::MessageRequest&) { return platform::MsgResult::ok; });
        return true;
    }();
    (void)installed;
}
