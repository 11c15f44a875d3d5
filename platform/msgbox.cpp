/*
 * Passes each modal message to the installed handler, or prints it when there is none, and
 * provides a capture that records messages and answers from a queue. One mutex guards the handler;
 * each capture has its own for its lists.
 */
#include "platform/msgbox.h"

#include <cstdio>

namespace platform {

namespace {
std::mutex g_handler_mutex;
MessageHandler g_handler;

MsgResult first_button(MsgButtons b) {
    return (b == MsgButtons::ok || b == MsgButtons::ok_cancel) ? MsgResult::ok : MsgResult::yes;
}
} // namespace

MsgResult message_box(const std::string& text, MsgKind kind, MsgButtons buttons,
                      const std::string& caption) {
    MessageHandler h;
    {
        std::lock_guard lock(g_handler_mutex);
        // The copy is called after the lock is released, so a handler may itself call message_box
        // or set_message_handler without a deadlock.
        h = g_handler;
    }
    MessageRequest req{kind, caption, text, buttons};
    if (h) return h(req);
    std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", text.c_str());
    return first_button(buttons);
}

MessageHandler set_message_handler(MessageHandler h) {
    std::lock_guard lock(g_handler_mutex);
    std::swap(g_handler, h);
    return h;
}

MessageCapture::MessageCapture(MsgResult fallback) : fallback_(fallback) {
    // The handler holds `this`, so nested captures must be destroyed in reverse order of creation.
    previous_ = set_message_handler([this](const MessageRequest& r) {
        std::lock_guard lock(m_);
        seen_.push_back(r);
        if (answers_.empty()) return fallback_;
        MsgResult a = answers_.front();
        answers_.pop_front();
        return a;
    });
}

MessageCapture::~MessageCapture() {
    set_message_handler(previous_);
}

void MessageCapture::answer_next(MsgResult r) {
    std::lock_guard lock(m_);
    answers_.push_back(r);
}

std::vector<MessageRequest> MessageCapture::messages() const {
    std::lock_guard lock(m_);
    return seen_;
}

std::vector<std::string> MessageCapture::texts() const {
    std::lock_guard lock(m_);
    std::vector<std::string> t;
    for (const auto& r : seen_)
        t.push_back(r.text);
    return t;
}

void MessageCapture::clear() {
    std::lock_guard lock(m_);
    // Queued answers stay; only the record is emptied.
    seen_.clear();
}

} // namespace platform
