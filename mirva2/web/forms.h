// The link, detector and comm-event pages: forms showing the running
// datalogger's settings. They post back to themselves, but a POST applies
// nothing (the dispatcher answers it with the not-found text): over plain
// HTTP with no login it would let anyone re-program the data port, the
// detectors and the events.
#pragma once

#include <cstdint>
#include <string>

namespace mirva2 {

struct TWebContext;

// Tenths as text with one decimal, right-aligned in at least 3 characters.
std::string format_timeout_value(uint16_t tenths);
// A check box input named `name` with the value "V" + name; at most 63 characters.
std::string checkbox_input_text(const std::string& name, bool checked);

void send_link_page(TWebContext& ctx);
void send_detectors_page(TWebContext& ctx);
void send_commevents_page(TWebContext& ctx);

} // namespace mirva2
