// Opaque records: byte blocks packed into blockettes 2000 inside 512-byte
// records of kind 5. The configuration queue records the datalogger's
// configuration (global programming "GL", fixed values "FX", the data port's
// record "L<n>" and its token image "T<n>" in pieces), so that the archive
// keeps the configuration that produced the data; the queues of source 250
// carry the opaque blocks the datalogger sends in its data stream ("CNPB").
// Station thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib610/libseed.h"

namespace lib610 {

struct TStationContext;
struct TLogicalChannelQueue;

// One opaque record in progress.
struct TOpaqueRecord {
    uint8_t bytes[512] = {};
    int write = 56; // where the next blockette goes
    int last = 48;  // the last blockette written
    int count = 0;  // blockettes 2000 in the record
    uint32_t fragment = 0;
};

struct TOpaqueState {
    TLogicalChannelQueue* config_queue = nullptr;
    TOpaqueRecord config;
    int countdown = 0;            // seconds until the configuration record is sent
    double last_config_write = 0; // station data time of the last configuration write
    std::map<TLogicalChannelQueue*, TOpaqueRecord> streams;
};

// A copy of a token image with the data subscription server's passwords
// (the three 8-byte fields at the start of token 4) cleared: they never
// leave the library in a record.
std::vector<uint8_t> image_without_passwords(const uint8_t* image, size_t length);

// One blockette into the configuration record; sends the record first when
// it does not fit.
void add_config_blockette(TStationContext& ctx, const std::string& tag, const uint8_t* data,
                          size_t length, uint8_t flags, uint32_t record_number);
// Sends the configuration record (final: also the queue's archive record).
void send_config_record(TStationContext& ctx, bool final);
// Writes the configuration blocks GL, FX, L<n> and T<n>.
void write_config_opaque(TStationContext& ctx);
// A data record's time stamp: the configuration is written when the data
// starts and every configuration interval, as the tokens ask.
void config_time_stamp(TStationContext& ctx, double time, bool first);
// A configuration record of the data stream (special kind 3).
void take_config_blockette(TStationContext& ctx, const uint8_t* blk, size_t length);
// An opaque block of the data stream (special kind 2) for the queues of its port.
void add_stream_opaque(TStationContext& ctx, const uint8_t* blk, size_t length);
// Once a second in state 10: an idle configuration record goes out after 120 s.
void opaque_second(TStationContext& ctx);
// Every opaque record goes out (the queues are flushed).
void flush_opaque(TStationContext& ctx);

} // namespace lib610
