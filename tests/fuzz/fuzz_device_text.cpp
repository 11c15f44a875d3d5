// Text replies: the datalogger's index page and the retrieve reply collected
// into lines (the Location path judged for the download folder), and the
// power-on page's reply with its Digest challenge answered.
#include <algorithm>

#include "tessival/device/crelon.h"
#include "tessival/device/ovtstat.h"
#include "tessival/device/wget.h"

using namespace tess::device;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t chunk = size_t(data[0]) * 6 + 1;
    std::vector<std::string> lines;
    TLineCollector c(lines);
    for (size_t i = 1; i < size; i += chunk)
        c.feed(data + i, std::min(chunk, size - i));
    const TRetrieveReply r = evaluate_retrieve_reply(lines);
    if (r.path) {
        const std::string& n = r.local_name;
        if (n.empty() || n.find('/') != std::string::npos || n.find("..") != std::string::npos)
            __builtin_trap();
        (void)file_request(*r.path);
    }
    const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
    if (const auto ch = parse_digest_challenge(reply)) {
        const std::string req = authorized_request("A1B2", "1234", *ch, std::string(44, 'c'));
        // The answer is one header line: the challenge cannot add another.
        if (std::count(req.begin(), req.end(), '\n') != 3) __builtin_trap();
    }
    TPowerOn p;
    p.start();
    p.on_read(reply);
    (void)p.tick();
    return 0;
}
