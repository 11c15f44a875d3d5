// What every device configuration editor stands on: the device state (the
// received and working byte images in the device block), a command sink that
// takes a copy of the body when the command is queued, and a notifier for the
// modal messages. Each editor is a headless form model (record <-> fields,
// validation, the bodies to send) with a thin window over it.
//
// The form-model pattern:
//   open(ctx)          the received copy goes over the working copy and the
//                      fields are filled from the working copy;
//   validate(ctx)      the fields in their fixed order; the first bad one
//                      gives its "Bad ..., Cancelled" text (empty: all good);
//   apply(ctx)         the fields are stored into the working copy and the
//                      set command is queued with a copy of that image.
// A refusal leaves the working copy and the ring untouched, so nothing is
// sent for a form the user has not confirmed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "brannox/core/broxglob.h"
#include "common/textutil.h"

class TEngine;

// Where the editors queue their set commands.
class TCommandSink {
  public:
    virtual ~TCommandSink() = default;
    // Queues `code` (keyed by `key` for 23 and 80; for 105 `key` is the
    // sub-code, and a read sub-code takes no body) with a copy of `body`;
    // false when the same command is still pending or the ring is full.
    virtual bool queue(uint8_t code, uint16_t key, const std::vector<uint8_t>& body,
                       uint16_t expected_length) = 0;
    // One time-stamped line in the main window's message list.
    virtual void log(const std::string& text) = 0;
};

// The packet engine as a sink.
class TEngineSink : public TCommandSink {
  public:
    explicit TEngineSink(TEngine& e) : e_(e) {}
    bool queue(uint8_t code, uint16_t key, const std::vector<uint8_t>& body,
               uint16_t expected_length) override;
    void log(const std::string& text) override;

  private:
    TEngine& e_;
};

// Modal messages of the editors; the default goes through platform's
// message_box, which tests capture and answer.
class TNotifier {
  public:
    virtual ~TNotifier() = default;
    virtual void error(const std::string& text);
    virtual void info(const std::string& text);
    virtual bool confirm(const std::string& text);
};

struct TDeviceContext {
    TSessionGlobals& s;
    TDeviceGlobals& d;
    TCommandSink& sink;
    TNotifier& notify;
};

// Queues a set command with the image as it is now. A command of the same
// kind still waiting for its acknowledgement is reported (logged and shown)
// instead of being dropped without a word; returns whether it was queued.
// `expected_length` is the reply length the command's time-out allows for.
bool send_record(TDeviceContext& ctx, uint8_t code, uint16_t key, const uint8_t* image,
                 size_t length, const std::string& what, uint16_t expected_length = 0);

template <size_t N> std::vector<uint8_t> image_of(const TRecord<N>& r) {
    return std::vector<uint8_t>(r.begin(), r.end());
}

// The datalogger's time as the status replies last reported it (general
// status seconds plus its seconds offset), seconds since 2000; the PC clock
// until the first status.
double datalogger_time(const TSessionGlobals& s);

// The sample rate in Hz of frequency index 0..7 from the frequency codes of
// the received global programming (byte 123 - index): a code below 128 is
// the rate itself; with the top bit set the low nibble 4..10 names 200, 250,
// 300, 400, 500, 800, 1000; anything else gives 1.
int get_channel_rate(const TSessionGlobals& s, int index);

// Whole-number texts as the editors read them: optional sign and at most 18
// decimal digits, no blanks.
using textutil::parse_integer;

// A whole number that fits its 16-bit field as typed: nothing wider is cut
// down into some other value, nothing negative wraps round.
bool field16(const std::string& text, int64_t& v);
// The typed number as its 16-bit field takes it (for a text field16 passed).
uint16_t value16(const std::string& text);

// Rounds halves to the even neighbour, as the dialogs' percentages do.
int round_even(double v);
