// Reading the data port's configuration tokens from the datalogger in pieces
// and building from them the logical channel queues, the IIR filter and
// detector definitions, the control detectors, the built-in message-log,
// timing-log and configuration queues and the station's network and
// station codes. Station thread only, except the list readers, which the
// interface calls under the context lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib610/libsampglob.h"

namespace lib610 {

struct TStationContext;

std::unique_ptr<TSamplingState> create_sampling_state(const TStationContext& ctx);
void clear_sampling_state(TSamplingState& s);

// The first complete status after registration starts the token read;
// memory replies feed it.
void start_token_read(TStationContext& ctx);
// One memory-contents reply of the token read (the reply's data).
void take_token_piece(TStationContext& ctx, const uint8_t* data, size_t len);
// Decodes ctx.token_buffer (ctx.cmd.token_length bytes) and builds the queues; ends in state 9.
void decode_tokens(TStationContext& ctx);
// Walks a token image into the sampling state and the context's codes (the
// first part of decode_tokens, exposed for tests).
void walk_token_image(TStationContext& ctx, const uint8_t* image, size_t length);
// The station's FIR list: built-ins, the application's, token 130's numbers.
void build_fir_list(TStationContext& ctx);
void setup_lcqs(TStationContext& ctx);
void link_special_lcq(TSamplingState& s, TLogicalChannelQueue& q);
void remove_lcqs(TStationContext& ctx);
void check_data_port_channels(TStationContext& ctx);

// List readers (interface, under the context lock).
// Session information: 332 bytes; 0 in states 9 and 10, else 21.
int fill_session_info(TStationContext& ctx, uint8_t out[332]);
// LCQ list: a 32-bit count and up to 128 entries of eleven 32-bit words.
struct TLcqListEntry {
    std::string location; // up to 2
    uint8_t number = 0;
    std::string channel; // up to 3
    int32_t values[9] = {0, -1, 0, 0, 0, 0, 0, -1, 0};
};
std::vector<TLcqListEntry> fill_lcq_list(TStationContext& ctx);
// Detector list: queue name ":" detector name (up to 41) and four state bytes.
struct TDetectorListEntry {
    std::string name;
    uint8_t state[4] = {0, 0, 0, 0};
};
std::vector<TDetectorListEntry> fill_detector_list(TStationContext& ctx);
bool enable_detector_by_name(TStationContext& ctx, const TDetectorListEntry& entry);
struct TControlDetectorListEntry {
    std::string name; // up to 79
    uint8_t state = 0;
};
std::vector<TControlDetectorListEntry> fill_control_detector_list(TStationContext& ctx);

} // namespace lib610
