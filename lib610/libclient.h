// lib610's interface: everything the acquisition application does with a
// station goes through these operations and the callbacks it hands in with
// TCreateParameters.
//
// Every operation takes the station's handle first and returns at once: it
// sets fields that the station thread acts on at its next 0.1-s tick. All
// but create_station_context, destroy_station_context, add_client_message
// and get_module_table take the station's context lock for their whole work
// and never wait for the station thread. A nil handle gives 30 ("Invalid
// Context") where the operation has a result and does nothing otherwise.
//
// Calling order: create_station_context (thread starts in state 0);
// set_message_options and set_status_request at any time; register_station
// (or start_ping_session, then request_ping); get_station_state every 100 ms
// and the block and list readers as needed; to stop, request_state(0, 27),
// later request_state(1, ...); once get_station_state reports state 1,
// destroy_station_context.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib610/libpoc.h" // the point-of-contact listener (one per application)
#include "lib610/libtokens.h"
#include "lib610/libtypes.h"
#include "platform/clock.h"

namespace lib610 {

// Creates the context and starts its station thread. `clock` null: the
// process's clock (tests hand in a fake one). 0, or 14 with a nil handle
// (also written into params.result).
int create_station_context(TStationContext*& handle, TCreateParameters& params,
                           platform::Clock* clock = nullptr);
// Frees the context and sets the handle to nil; call once the station
// reported state 1 (a thread still running is told to end and awaited).
void destroy_station_context(TStationContext*& handle);

int register_station(TStationContext* ctx, const TRegisterParameters& params);
int start_ping_session(TStationContext* ctx, const TRegisterParameters& params);
// The current state (0 with error 30 for a nil context); `error` gets the reason code.
uint8_t get_station_state(TStationContext* ctx, uint8_t& error,
                          TOperatingStatistics* stats = nullptr);
int request_state(TStationContext* ctx, uint8_t state, uint8_t reason);
int set_status_request(TStationContext* ctx, uint32_t mask, uint16_t interval_seconds);
// `out` holds at least status_capacity(type) bytes (480 always suffice).
int get_status_block(TStationContext* ctx, int type, uint8_t* out);
// Sizes by type: 0 160, 1 188, 2 52, 3 288, 4 484, 5 404, 6 32.
int get_config_block(TStationContext* ctx, int type, uint8_t* out);
int set_config_block(TStationContext* ctx, int type, const uint8_t* block);
void cancel_command(TStationContext* ctx);
int request_ping(TStationContext* ctx, const TPingRequest& request);
uint16_t set_message_options(TStationContext* ctx, uint16_t options);
int get_slider_status(TStationContext* ctx, TSliderStatus& out);
// The application wrote and synced every archive record handed to it so far:
// the station's packet journal may let go of their packets.
void archive_records_written(TStationContext* ctx);
int send_user_message(TStationContext* ctx, const std::string& text);
int apply_poc(TStationContext* ctx, const TPocAnnouncement& poc);
// 32 entries of 13 bytes: a short string of up to 11 characters and a state byte.
int get_comm_events(TStationContext* ctx, uint8_t out[416]);
int set_comm_event(TStationContext* ctx, int event, uint8_t state);
int get_detector_list(TStationContext* ctx, std::vector<TDetectorListEntry>& out);
int get_control_detector_list(TStationContext* ctx, std::vector<TControlDetectorListEntry>& out);
int get_lcq_list(TStationContext* ctx, std::vector<TLcqListEntry>& out);
int set_detector_enable(TStationContext* ctx, const TDetectorListEntry& entry);
int get_session_info(TStationContext* ctx, uint8_t out[332]);
void add_client_message(TStationContext* ctx, uint16_t code, uint32_t data_time,
                        const std::string& text);
int set_web_advertisement(TStationContext* ctx, const std::string& port,
                          const std::string& address);
// The data subscription server: the status blocks its clients' reports need
// (bit n = status block n; add them to set_status_request's mask), and its
// state text ("DSS Open on Port: ..."; empty without a server).
uint32_t dss_status_blocks(TStationContext* ctx);
std::string dss_status_text(TStationContext* ctx);
inline uint32_t dss_client_count(TStationContext* ctx) {
    return dss_status_blocks(ctx);
}

// 30 entries and a closing entry with an empty name.
const TModuleEntry* get_module_table();

} // namespace lib610
