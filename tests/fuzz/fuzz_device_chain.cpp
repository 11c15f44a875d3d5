// A device view's whole chain over any replies: the day map, the stream map
// of every listed day and the records of every hour with data, each reply
// handed on in chunks, the dispatcher running every step; and the link
// search over the same bytes as a datalogger's page. The input is split
// into replies at each line "@@".
#include <deque>
#include <string>

#include "tessival/data/decompress.h"
#include "tessival/data/deferred.h"
#include "tessival/data/tessglobals.h"
#include "tessival/device/ovtstat_client.h"

using namespace tess;
using namespace tess::device;

namespace {

// Plays a device session from memory: the socket hands out one prepared reply per open, while the
// fuzz entry sets up the viewer state and acts as both event loop and user. Its view callbacks
// carry the chain forward, selecting the listed days, then the hours with data, then reading one
// trace after another. Client, callbacks and loop share the globals and the selection, and the
// loop steers the socket through a raw pointer after ownership has moved to the client.
class TFeedSocket final : public TTransferSocket {
  public:
    std::deque<std::string> replies;
    std::string current;
    bool open_ = false, connected = false;
    void open(const std::string&, uint16_t) override {
        open_ = true;
        connected = false;
        // With no replies left the open still succeeds but holds nothing, so the loop connects it
        // and then closes it without data.
        current = replies.empty() ? std::string() : replies.front();
        if (!replies.empty()) replies.pop_front();
    }
    void send(const std::string&) override {}
    void close() override { open_ = false; }
    bool is_open() const override { return open_; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // A first byte of 0 gives 1-byte chunks and 255 gives 1531, so replies are cut at many
    // different places.
    const size_t chunk = size_t(data[0]) * 6 + 1;
    const std::string all(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<std::string> lines;
    TLineCollector c(lines);
    c.feed(data + 1, size - 1);
    const TDpLinks links = scan_dp_links(lines);
    for (int p = 1; p <= 4; ++p) {
        std::string url, error;
        if (link_url(links.link[size_t(p)], url, error) && url.rfind("http://", 0) != 0)
            __builtin_trap();
    }

    TViewerGlobals g;
    g.device_mode = true;
    TRetrievalStation st;
    st.name = "FUZZ_1";
    st.crell = "http://127.0.0.1:8080";
    g.current_device_station = &st;
    auto sock = std::make_unique<TFeedSocket>();
    TFeedSocket* raw = sock.get();
    // An input ending in a separator leaves from equal to the size; the <= then adds one last
    // empty reply.
    for (size_t from = 0; from <= all.size();) {
        const size_t at = all.find("\n@@\n", from);
        raw->replies.push_back(
            all.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + 4;
    }
    TTransferClient client(g, std::move(sock));
    TDataSelection sel;
    size_t next = 0;
    g.start_transfer = [&](int kind, const std::string& cap) {
        client.start_transfer(kind, true, cap);
    };
    g.views.start_transfer = [&](int kind, int flag, const std::string& cap) {
        client.start_transfer(kind, flag != 0, cap);
    };
    g.views.select_day = [&](int, TViewKind) {
        for (uint32_t d : g.device_day_maps[0].days) {
            TDayEntry e;
            e.date = {uint16_t(packed_year(d)), uint8_t(packed_month(d)), uint8_t(packed_day(d))};
            e.selected = true;
            sel.days.push_back(e);
        }
        g.selection = &sel;
        client.start_transfer(2, true, "");
    };
    auto read_next = [&] {
        // The index moves on before the read starts, so the plot callback finds the trace after
        // this one.
        sel.current_trace = sel.traces[next++].get();
        read_waveform_data(g);
    };
    g.views.select_hours = [&](int) {
        if (sel.row_table.size() > size_t(kMaxRows)) __builtin_trap();
        for (TStreamRow* r : sel.row_table) {
            if (r->days.size() != sel.days.size()) __builtin_trap();
            auto t = std::make_unique<TTrace>();
            t->row = r;
            t->hour_count = int32_t(r->days.size()) * 24;
            for (TDayBlock& b : r->days)
                for (THourCell& h : b.hours)
                    h.selected = h.has_data;
            sel.traces.push_back(std::move(t));
        }
        if (!sel.traces.empty()) read_next();
    };
    g.views.open_plot_window = [&] {
        finish_trace(g);
        if (sel.current_trace->sample_count > sel.current_trace->capacity()) __builtin_trap();
        if (next < sel.traces.size()) read_next();
    };
    client.start_transfer(1, true, "");
    for (int guard = 0; guard < 1000000; ++guard) {
        // Pending actions go first: a closed socket ends the run only when no deferred step is
        // left that might open it again.
        if (g.deferred_pending) {
            run_deferred_action(g);
            continue;
        }
        if (!raw->open_) break;
        if (!raw->connected) {
            raw->connected = true;
            client.on_connect();
            continue;
        }
        if (raw->current.empty()) {
            // Marked closed before the client is told, because an open made inside on_closed would
            // otherwise be wiped out here.
            raw->open_ = false;
            client.on_closed();
            continue;
        }
        const size_t n = std::min(chunk, raw->current.size());
        const std::string part = raw->current.substr(0, n);
        // Removed before the hand-over: if the client opens the next reply inside on_data, a later
        // erase would eat that reply's first bytes.
        raw->current.erase(0, n);
        client.on_data(reinterpret_cast<const uint8_t*>(part.data()), part.size());
    }
    return 0;
}
