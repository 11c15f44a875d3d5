// Token images of the simulated datalogger's data ports: the built-in image
// (fixed tokens 1..9 and one logical channel token 128 per stream) and the
// segmented memory read (command 65, reply 184): segment i covers image bytes
// (i-1)*438 .. min(i*438, L) at memory address (i-1)*448.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/v610sim/simpacket.h"

namespace v610sim {

constexpr size_t kTokenSegment = 438;
constexpr size_t kTokenStride = 448;
constexpr size_t kTokenMax = 7884;

struct StreamDef {
    int channel;  // 0..5
    int freq_bit; // 0..7
    int rate;
};

// Streams selected by the six channel masks of a data port record (bytes 20-31).
std::vector<StreamDef> streams_of(const Bytes& dp_record, const Bytes& freq_codes8);

// The ports the image advertises for the client's record servers (token 3)
// and web server (token 5); 0 is off.
Bytes default_token_image(const std::vector<StreamDef>& streams, const std::string& station,
                          uint16_t netserv_port = 0, uint16_t web_port = 0);

// A token image written in segments (command 64 on memory types 1..4): body
// L address = (segment-1)*448, W count = n + 4, W type, W segment (from 1),
// W total (at most 18), n bytes (438 in every segment but the last). The
// image commits when the last segment arrives; a resend of the segment just
// taken is acknowledged again; anything else out of order discards the write.
struct TokenWrite {
    Bytes image; // segments taken so far
    int next = 1;
    int total = 0;
    Bytes last; // body of the last segment acknowledged
};

enum class SegmentOutcome { Taken, Resent, Committed, Refused };

// `committed` receives the image when the outcome is Committed; `why` names a refusal.
SegmentOutcome take_token_segment(TokenWrite& w, const Bytes& body, Bytes& committed,
                                  std::string& why);

// SEED channel name of a stream: band by rate, 'H' (channels 1-3) or 'N' (4-6),
// component Z, N, E.
std::string channel_name(const StreamDef& s);

} // namespace v610sim
