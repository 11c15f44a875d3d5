// Data downloads: RETRIEVE.HTM with REQ=DOWN (miniSEED records) or REQ=DATA
// (a binary data-availability file) searches the archive and answers
// "HTTP/1.0 302 Found" with a file name it makes up; the client's GET of that
// name streams the selected records, renumbered, or the availability spans.
//
// No file is written: the created name only identifies the prepared
// transfer. Each prepared transfer belongs to the request that created it
// and is found by its name, so clients that interleave their requests never
// get each other's data; the download searches the archive again as it
// starts, so its Content-Length is exactly what it sends.
#pragma once

#include <cstdint>
#include <string>

#include "mirva2/web/retrieve.h"

namespace mirva2 {

struct TWebContext;

constexpr const char* kDefaultNameTemplate = "C*D*T_*S.*C";
// Clients served at once may each hold a prepared transfer they have not
// fetched yet; a transfer is a few hundred bytes.
constexpr size_t kMaxPreparedTransfers = 256;

struct TPreparedTransfer {
    std::string name; // as created (the dispatcher compares it upper-cased)
    TRetrievalRequest request;
    uint64_t serial = 0; // age, for replacing the oldest
};

// REQ=DOWN and REQ=DATA of RETRIEVE.HTM.
void start_seed_download(TWebContext& ctx);
void start_binary_download(TWebContext& ctx);
// The prepared transfer whose name is the decoded path (compared upper-cased), or nullptr.
const TPreparedTransfer* find_prepared_transfer(const TWebContext& ctx, const std::string& path);
// The GET of a created name (first call), and its continuations (transfer kinds 2 and 5).
void begin_prepared_download(TWebContext& ctx, const TPreparedTransfer& p);
void send_seed_download(TWebContext& ctx, bool first_call);
void send_binary_download(TWebContext& ctx, bool first_call);

// The spans of index entries in the retrieval queues, streams in merge
// order: a span ends at a gap longer than 1 s (the "zerohzthresh" setting for
// a stream without a rate) or at an entry starting after END, and `write`
// gets each one in the context's span fields, which it clears. True when no
// queue is left; false when the output was blocked after a span (the next
// call goes on with the entries not yet spanned).
bool send_availability_spans(TWebContext& ctx,
                             void (*write)(TWebContext& ctx, const TRetrievalStream& s));

std::string expand_file_name_template(TWebContext& ctx);
void send_retrieval_error_page(TWebContext& ctx, const std::string& text);

// The 16-byte header of the binary availability file.
void build_availability_header(const std::string& network_station, uint64_t serial,
                               uint8_t out[16]);
// One 16-byte span record.
void build_span_record(const std::string& stream_name, uint32_t count, uint32_t start, uint32_t end,
                       uint8_t out[16]);

} // namespace mirva2
