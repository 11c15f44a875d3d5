// Every modal message of the programs (errors, confirmations, "..., Cancelled")
// goes through message_box(). The windowed programs install a handler that
// shows a real box; tests install a MessageCapture that records each message
// and answers it, so no test ever blocks on a box.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

enum class MsgKind { information, warning, error, confirmation };
enum class MsgButtons { ok, ok_cancel, yes_no, yes_no_cancel, yes_cancel };
enum class MsgResult { ok, cancel, yes, no };

struct MessageRequest {
    MsgKind kind;
    std::string caption;
    std::string text;
    MsgButtons buttons;
};

using MessageHandler = std::function<MsgResult(const MessageRequest&)>;

// Shows (or hands to the installed handler) one modal message. Without a
// handler the text goes to standard error and the first button is taken.
MsgResult message_box(const std::string& text, MsgKind kind = MsgKind::information,
                      MsgButtons buttons = MsgButtons::ok, const std::string& caption = "");

// Installs a handler; returns the previous one.
MessageHandler set_message_handler(MessageHandler h);

// For tests: records every message and answers with the queued answers
// (then with `fallback`). Restores the previous handler when it goes.
class MessageCapture {
  public:
    explicit MessageCapture(MsgResult fallback = MsgResult::ok);
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    void answer_next(MsgResult r);
    std::vector<MessageRequest> messages() const;
    std::vector<std::string> texts() const;
    void clear();

  private:
    mutable std::mutex m_;
    std::vector<MessageRequest> seen_;
    std::deque<MsgResult> answers_;
    MsgResult fallback_;
    MessageHandler previous_;
};

} // namespace platform
