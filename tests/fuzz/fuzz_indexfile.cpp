// DataSet index files as Tessival opens them: the header, the body with its
// sizes checked against each other and the file, the channel records with
// their hour entries, the event and calibration lists, and one hour read
// through the index (its references lead to source files that are absent).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tessival/data/IndexFile.h"
#include "tessival/data/decompress.h"
#include "tessival/data/merged.h"
#include "tessival/data/tessglobals.h"
#include "tests/fuzz/fuzz_tempdir.h"

using namespace tess;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name = "FUZZ.IDX";
    {
        std::FILE* f = std::fopen((fuzz_temp_dir() + name).c_str(), "wb");
        if (!f) return 0;
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    TViewerGlobals g;
    g.data_dir = fuzz_temp_dir();
    g.read_memory_status = [] {
        TMemoryStatus s;
        s.physical_bytes = 1LL << 33;
        s.page_file_total = 1LL << 34;
        s.page_file_free = 1LL << 33;
        return s;
    };
    load_dataset_header(g, name, true);
    apply_dataset_selection(g);
    if (!g.dataset_mode) return 0;
    const TDataSetNode& node = *g.active_datasets[0];
    mark_spans(node, false);
    mark_spans(node, true);
    for (int k = 0; k < 64; ++k)
        source_path(node, k);
    const std::vector<uint32_t> channels = body_channels(node);
    for (uint32_t ch : channels)
        channel_spans(node, ch);
    if (channels.empty()) return 0;
    const std::vector<TIndexSpan> spans = channel_spans(node, channels[0]);
    if (spans.empty()) return 0;
    TDataSelection sel;
    sel.rows.push_back(std::make_unique<TStreamRow>());
    TStreamRow& row = *sel.rows.back();
    row.channel = "BHZ";
    row.index_channel = int32_t(channels[0]);
    row.dataset = 0;
    TDayBlock day;
    day.date.year = spans[0].year;
    day.date.month = spans[0].month;
    day.date.day = spans[0].day;
    const int hour = spans[0].hour % 24;
    day.hours[size_t(hour)].selected = 1;
    row.days.push_back(day);
    sel.traces.push_back(std::make_unique<TTrace>());
    TTrace& tr = *sel.traces.back();
    tr.row = &row;
    tr.first_hour = hour;
    tr.hour_count = 1;
    sel.current_trace = &tr;
    g.selection = &sel;
    g.decode_flag = true;
    read_waveform_data(g);
    close_source_files(g);
    return 0;
}
