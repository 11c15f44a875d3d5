// The request dispatcher: the request line's path chooses a page builder from
// the URL table; every page builder reads its parameters with query_param;
// long answers go on slice by slice through continue_transfer. The pages of
// this unit: the archive's file listing (FILES.HTM), one data file by its
// name, the file-name template form (NAMING.HTM) and its cookie setter
// (TEMPLATE.HTM), and the data retrieval form (RETRIEVE.HTM), whose requests
// go on to the downloads.
//
// Names the table does not hold (and the pages this server does not offer)
// are taken as data file names, and a name that is not one is answered with
// the not-found page.
#pragma once

#include <cstdint>
#include <string>

namespace mirva2 {

struct TWebContext;

// Transfer kinds: which builder produces the next slice of an answer.
enum class TTransferKind : uint8_t {
    none = 0,
    file_slice = 1,
    seed_download = 2,
    log_listing = 3,
    availability_listing = 4,
    availability = 5,
    file_listing = 6,
    datamap_xml = 7,
};

// The request line is complete: answers it (or starts to).
void dispatch_request(TWebContext& ctx);
// A complete POST: no page of this server takes a form.
void send_post_answer(TWebContext& ctx);
// A parameter of the request: NAME= anywhere in the received text, the
// request line's query first, then header lines and body; "+" and %XX
// decoded; at most `max_length` characters; empty when absent.
std::string query_param(const TWebContext& ctx, const std::string& name, size_t max_length);
// The next slice of the answer under way.
void continue_transfer(TWebContext& ctx);
// The complete request's answer borrows buffers from the station's retrieval
// pool: a prepared download, or the records and log listings of ORVANTA.XML.
bool request_borrows_retrieval_pool(TWebContext& ctx);

// Text for HTML and XML: &, <, >, " and ' as entities, control characters as "?".
std::string html_escape(const std::string& text);
// Text safe in a cookie value: everything but letters, digits and "-._~*"
// written as %XX, which query_param decodes again.
std::string cookie_encode(const std::string& text);

// The answer of the not-found page for `path`.
void send_not_found(TWebContext& ctx, const std::string& path);
// A path no file of the server can have (one that would leave the data
// directory, or no name at all): answers with its not-found page and returns
// true. Created download names go through it too, so that a name the client
// could never ask for again is refused before it is handed out.
bool refuse_unsafe_path(TWebContext& ctx, const std::string& path);

} // namespace mirva2
