// The log listings: a time window's message (log) lines, timing blockettes,
// event detections and calibrations, one line each, taken in time order from
// the retrieval queues (web/retrieve.h). The data-map document's log request
// (web/orvanta.h) asks for them as XML elements, one "<msg>" element a line
// inside "<msglog>", "<timlog>", "<detlog>" or "<callog>"; RETRIEVE.HTM asks
// for them as lines of an HTML page.
//
// A listing stops when the socket is full after a line and goes on from the
// next line (or blockette) of the same record in the next slice.
#pragma once

#include <cstdint>
#include <string>

#include "mirva2/web/retrieve.h"

namespace mirva2 {

struct TWebContext;

// Listing state between slices.
struct TListingState {
    TRetrievalKind kind = TRetrievalKind::messages;
    std::string tag;               // "msg", "tim", "det" or "cal"; empty in HTML mode
    bool html = false;             // the page of RETRIEVE.HTM rather than XML elements
    bool nothing_sent = false;     // no line listed yet
    uint32_t text_position = 0;    // message records: offset of the next line (0: the first)
    uint32_t blockette_offset = 0; // blockette records: offset of the next blockette (0: the first)
};

// In XML mode the opening element is sent by the caller; an empty tag asks
// for the HTML listing of RETRIEVE.HTM, which sends its own body and "<PRE>". the first call
// searches the archive (the request's BEG, END and SEED), every call lists until the socket is full
// or no record is left, and the last one sends the closing element and ends the answer. Continued
// as transfer kind 3.
void send_log_listing(TWebContext& ctx, TRetrievalKind kind, const std::string& tag,
                      bool first_call);
void continue_log_listing(TWebContext& ctx);

// REQ=LIST of RETRIEVE.HTM: the availability spans of the request's streams,
// one line each, under a heading naming the station and the datalogger's
// serial number. False when set-up found nothing to list: the page is then
// the caller's to close; true when the listing ends the answer itself or
// continues as transfer kind 4.
bool send_availability_listing(TWebContext& ctx, bool first_call);

} // namespace mirva2
