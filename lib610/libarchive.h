// Archive record assembly: gathers a queue's 512-byte records into the larger
// archive records the application stores, delivers them with actions 1 to 4,
// answers the resume query (action 5) at start, and delivers finished 512-byte
// records to the NetServ and archive sides (deliver_record).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib610/libdatapath.h"
#include "lib610/libseed.h"

namespace lib610 {

// The application's record and archive callbacks take the descriptor's address.
using TRecordCallback = std::function<void(TRecordDescriptor*)>;

// The station's side of record delivery.
struct TRecordStation {
    void* context = nullptr;
    std::string station; // descriptor's station text
    int archive_exponent = 12;
    uint32_t archive_size = 0; // 0: archiving off
    int frames_per_record = 0;
    bool continuity_restored = false;
    TRecordCallback record_callback;  // NetServ side (action 0)
    TRecordCallback archive_callback; // actions 1 to 5
    std::function<double()> clock;    // station clock, seconds since 2000
    TDataMessageSink message;
    TRecordDescriptor descriptor;
};

// Sets the archive size from the exponent: below 9 switches archiving off.
void set_archive_exponent(TRecordStation& st, int exponent);

// The archive part of a queue.
struct TArchivePart {
    std::vector<uint8_t> buffer;
    TSeedHeader header;
    int used = 0;         // data: frames incl. the header frame; others: bytes
    uint32_t counter = 0; // archive record counter
    bool something_new = false;
    bool open_delivered = false;
    bool open_request = false;
    uint32_t new_deliveries = 0;
    uint32_t replacing_deliveries = 0;
    double last_delivery = 0;
    size_t text_bytes = 0; // message records: text gathered
};

// A queue as the deliveries see it.
struct TRecordStream {
    std::string location; // without blanks
    std::string channel;  // without blanks
    std::string name;     // for messages
    uint8_t lcq = 0;
    int32_t rate = 0;
    TRecordKind kind = TRecordKind::data;
    uint16_t network_mask = 0;
    uint16_t archive_mask = 0;
    bool immediate = false; // rate at most the immediate-archive rate
    float tolerance_samples = 0.5f;
    uint32_t options = 0; // token option word (bit 31: opaque flush)
    TArchivePart archive;
    bool time_range_reported = false;
    // Data queues: where the archive's last stored record ends (seconds
    // since 2000, 0: nothing stored or already passed). Records a start
    // processes again from the packet journal are cut there.
    double archived_until = 0;
    // Timing queues: the newest entry of the archive's last stored record
    // (its time key, 0: none or already passed) and how many stored entries
    // have that time. Entries a start builds again from the packet journal
    // are not stored twice.
    int64_t archived_entry = 0;
    int archived_entry_count = 0;
};

// Output masks and archive buffer of a queue once its options are known.
void setup_record_stream(const TRecordStation& st, TRecordStream& q, uint16_t network_option,
                         uint16_t archive_option, bool netserv_requested, int32_t immediate_rate);

// Hands a finished 512-byte record to the NetServ side (bit kToNetServ) and the
// archive assembly (bit kToArchive). A record whose start time lies outside the
// accepted range goes nowhere and is reported once per queue (message 525).
void deliver_record(TRecordStation& st, TRecordStream& q, uint8_t* record, uint8_t destinations);
// The same for a record of another kind than the queue's own (the event and
// calibration records built around a data queue's blockettes).
void deliver_record(TRecordStation& st, TRecordStream& q, uint8_t* record, uint8_t destinations,
                    TRecordKind kind);

void reset_archive(TArchivePart& a, uint32_t size);
void archive_512_record(TRecordStation& st, TRecordStream& q, const uint8_t* record);
void flush_archive(TRecordStation& st, TRecordStream& q);

enum class TResumeResult { none, refused, continued, discarded };
// Asks the application for the last archived record of the queue; a data
// record that still has room is continued (the next delivery replaces it).
TResumeResult archive_resume_query(TRecordStation& st, TRecordStream& q);

// Time tolerance of a queue in seconds.
double archive_tolerance(const TRecordStream& q);

} // namespace lib610
