// A configuration server's reply, as the client parses it: split in two reads
// at a place the input chooses (the parse must not depend on it), in a list
// or a details request; then every station through the grid, the tree, the
// hand-over and the three callers' checks.
//
// Input: u8 flags (bit 0 a details request, bits 1-2 the interface, bits 3-5
// the data port), u16 split position, then the reply's bytes.
#include <cstdint>
#include <string>

#include "configserver/cshandover.h"
#include "configserver/csxfer.h"
#include "tests/fuzz/fuzz_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    const uint8_t flags = in.u8();
    const size_t split = in.u16();
    const std::vector<uint8_t> body = in.rest();
    const char* p = reinterpret_cast<const char*>(body.data());
    const bool details = flags & 1;

    csxfer::TStationNode whole_target, split_target;
    csxfer::TReplyParser whole, parts;
    whole.reset(details, &whole_target);
    parts.reset(details, &split_target);
    whole.feed(p, body.size());
    const size_t cut = split < body.size() ? split : body.size();
    parts.feed(p, cut);
    parts.feed(p + cut, body.size() - cut);
    FUZZ_CHECK(whole.too_large() == parts.too_large());
    FUZZ_CHECK(whole.station_seen() == parts.station_seen());
    FUZZ_CHECK(whole.authorization_refused() == parts.authorization_refused());
    FUZZ_CHECK(whole.stations() == parts.stations());
    FUZZ_CHECK(whole_target == split_target);
    FUZZ_CHECK(whole.stations().size() <= csxfer::kMaxStations);

    std::deque<csxfer::TStationNode>& list = whole.stations();
    if (details) list.push_back(whole_target);
    for (int key = 0; key < 5; ++key)
        FUZZ_CHECK(cshandover::sort_stations(list, key).size() == list.size());
    for (const csxfer::TStationNode& n : list) {
        FUZZ_CHECK(cshandover::grid_row(n).size() == 6);
        (void)cshandover::request_id(n.station);
        const cshandover::TTreeItem tree = cshandover::station_tree(n);
        cshandover::TChoice choice;
        choice.reset({true, true});
        for (const auto& item : tree.children) {
            choice.select(item);
            for (const auto& sub : item.children)
                choice.select(sub);
        }
        cshandover::TTreeItem iface;
        iface.kind = cshandover::TItemKind::Interface;
        iface.index = ((flags >> 1) & 3) % 3;
        choice.select(iface);
        const csxfer::TConfigServerStation st = cshandover::handed_over(n, choice);
        csxfer::TConfigServerStation chosen = st;
        chosen.chosen_data_port = (flags >> 3) & 7;
        for (const auto& r :
             {cshandover::brannox_station_id(chosen), cshandover::mirva2_station_id(chosen)})
            if (r.error.empty()) {
                // Whatever is taken is a name: letters, digits and one "_".
                for (char c : r.id)
                    FUZZ_CHECK((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                               (c >= '0' && c <= '9') || c == '_');
            }
        const auto dev = cshandover::tessival_device_station(chosen);
        if (dev.entry) FUZZ_CHECK(dev.entry->name.size() <= 7);
        (void)cshandover::datalogger_values(chosen);
    }
    return 0;
}
