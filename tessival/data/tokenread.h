// The token reader: the datalogger records its data-port token image and a
// copy of its global programming record as opaque records (blockette 2000,
// header names "T<n>" and "GL") in a stream of its own, the setting
// `tokenstream`. For a chosen day the reader finds those records (the hours
// of that day and the 30 days before it, then 72 hours after it), rebuilds
// the image from its fragments and keeps, per DataSet, the datalogger's
// channels with their sources and scale factors and the pre-amplifier state
// of the six main channels. The plots turn a location and channel into a
// description, a scale factor, a pre-amplifier flag and a value in
// engineering units through it.
//
// The records come from the DataSet index (DataSet mode), the station
// library's hour files, or, in device mode, the tokens transfer: the
// transfer's window calls process_device_token_record for every record of
// its reply and finish_device_token_scan when a scan window's reply ends.
// UI thread only: one read runs at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "tessival/data/selection.h"
#include "tessival/data/utils.h"

namespace tess {

struct TViewerGlobals;

// The datalogger's token memory of one data port; a token stream that
// gathers more than this is not a token image.
constexpr size_t kTokenImageSize = 7884;
constexpr size_t kGlobalProgrammingSize = 160;

// A channel token of the image.
struct TTokenChannel {
    std::array<char, 2> location{' ', ' '};
    std::array<char, 3> channel{' ', ' ', ' '};
    uint8_t lcq_number = 0;
    int16_t rate = 0; // as the token gives it
    uint8_t source1 = 0, source2 = 0;
    uint32_t options = 0;
    float scale = 1.0f;                   // counts per engineering unit
    std::vector<TTokenChannel*> derived;  // the channels derived from this one
    TTokenChannel* source_link = nullptr; // the channel this one is derived from
};

// The tokens of one DataSet (outside DataSet mode the first node's stands
// for the device and the station library).
struct TTokenState {
    bool found = false;        // the last parse gave at least one channel
    bool reading = false;      // a read started; the device transfer clears it
    bool global_found = false; // a global programming record was copied
    bool invalid_reported = false;
    bool bad_record_reported = false; // a record with a blockette outside it
    bool overflow_reported = false;   // a token stream longer than the image
    TPackedDate day;                  // the day the tokens were found for
    // In token order. Entries never move: rows and plots point at them.
    std::list<TTokenChannel> channels;
    int32_t token_channel = -1; // DataSet mode: body offset of the token stream's channel record
    std::array<uint8_t, kGlobalProgrammingSize> global_programming{};
    std::array<bool, 6> preamp{};
};

// The process-wide part of the reader.
struct TTokenReader {
    std::array<uint8_t, kTokenImageSize> image{};
    uint16_t used = 0;
    bool collecting = false;
    TTokenState* current = nullptr;
    // Device mode: 00:00 of the day read_tokens was asked for; the tokens
    // transfer scans in hours from it.
    TCalendarFields reference;
    // Channel lists freed while plots may still point at their entries:
    // kept until the program ends.
    std::vector<std::list<TTokenChannel>> retired;
};

// Loads the token state of DataSet `dataset` (DataSet mode) or of node 0 for
// the day. Afterwards `found` and `day` tell what was found. In device mode
// it only starts the tokens transfer (kind 5, "Reading Tokens").
void read_tokens(TViewerGlobals& g, int dataset, const TPackedDate& day);

// One opaque record (a whole SEED record of `length` bytes) for the current
// token state.
void process_token_record(TViewerGlobals& g, const uint8_t* record, size_t length);

// The tokens transfer's scan position, owned by the transfer: the hour of a
// token record, noted on the first record of a downward scan window and on
// every record of an upward one.
struct TTokenScanMark {
    bool down = true;   // the transfer scans towards earlier hours
    bool noted = false; // an hour was noted since the transfer's last request
    TCalendarFields hour;
};
// Device mode: one record of the tokens transfer's reply.
void process_device_token_record(TViewerGlobals& g, const uint8_t* record, size_t length,
                                 TTokenScanMark& mark);
// Device mode, when a scan window's reply has ended: with tokens found the
// state's day becomes the reference day and `reading` is cleared. True when
// both the tokens and the global programming record are found (the hour
// selection goes on), false when the next scan window is wanted.
bool finish_device_token_scan(TViewerGlobals& g);

// What find_channel_description found.
struct TTokenLookup {
    std::string description = "Unknown";
    const TTokenChannel* channel = nullptr;
    float scale = 1.0f;
    bool preamp = false;
};
// Looks a channel up in the token state of the DataSet (node 0 outside
// DataSet mode) and makes that state current. Location: at most 2
// characters without trailing blank; channel: 3; rate text: at most 12.
TTokenLookup find_channel_description(TViewerGlobals& g, int dataset, std::string_view location,
                                      std::string_view channel, std::string_view rate_text);

// The value `counts` of the channel in engineering units with its unit and a
// trailing ", " ("13.8 Volts, "); empty when the channel has none.
// `axis_number` is the plots' axis-number form.
using TAxisNumberForm = std::string (*)(double value);
std::string format_channel_value(const TTokenChannel& channel, double counts,
                                 TAxisNumberForm axis_number);

// Frees the state's channel list (kept aside while plots may point at it).
void free_token_channels(TViewerGlobals& g, TTokenState& state);
// The token state of a DataSet (node 0 outside DataSet mode); null when the
// index is out of range.
TTokenState* token_state(TViewerGlobals& g, int dataset);
// The state holds the tokens of that day.
bool tokens_cached(TViewerGlobals& g, int dataset, const TPackedDate& day);
// Marks the state empty: the next selection reads again.
void clear_token_cache(TViewerGlobals& g, int dataset);

// ---- Steps of a read, open for the tests.

// Station library: the day folder "Dyymmdd" and hour file "C" + month, day,
// hour digits + "00" + the token stream, of 00:00 of `day` moved by `offset`
// hours.
void build_token_file_names(const std::string& token_stream, int offset, const TPackedDate& day,
                            std::string& folder, std::string& file);
// Parses the reader's image into the current state.
void scan_token_image(TViewerGlobals& g);
// Description of a channel entry (and its pre-amplifier flag) in `state`.
std::string describe_token_channel(const TTokenState& state, const TTokenChannel& channel,
                                   std::string_view rate_text, bool& preamp);

} // namespace tess
