/*
 * Fills and serves the log viewers' tabs. A tab's lines come either from the fixed-size records of
 * a library log file or from a DataSet, where the index runs of the selected days give references
 * that read_dataset_record turns into records. Both ways empty the tab first, pass the records to
 * the line formatters and end by sizing the selection to the line count, so lines and selection
 * share one index. The DataSet way also works through the record buffer and record length in the
 * viewer globals.
 */
#include "tessival/data/logview.h"

#include <algorithm>
#include <cstdio>

#include "common/byteorder.h"
#include "tessival/data/IndexFile.h"
#include "tessival/data/fileptr.h"
#include "tessival/data/merged.h"
#include "tessival/data/tessglobals.h"

namespace tess {

namespace {

// Indexed by the numeric value of TLogKind, so the rows must stay in the enum's order: messages,
// timing, calibrations, events.
const TLogKindTexts kTexts[4] = {
    {"Tmsgsdlg", "Messages", "logs", "tab_logs", "Record Time         Message Text", "MSGLOG",
     " Messages", "Message Log", "Message Log Number ", "Copy with Header", TViewKind::Messages,
     "Reading Message Log"},
    {"Ttimsdlg", "Timing", "clockex", "tab_clockex",
     "Model      Type           Timemark Time              Qual  VCO      Count Clock Status",
     "TIMLOG", " Timing", "Timing Log", "Timing Log Number ", "Copy With Header", TViewKind::Timing,
     "Reading Timing Log"},
    {"Tcalsdlg", "Calibrations", "calibs", "tab_calibs",
     "Stream Signal Type Signal Start               Dur Amp Period C M Mon Rolloff", "CALLOG",
     " Calibrations", "Calibration Log", "Calibration Log Number ", "Copy with Header",
     TViewKind::Calibrations, "Reading Calibration Log"},
    {"Tevtsdlg", "Events", "detections", "tab_detections",
     "Stream Detector Name W P L SNR   Onset Time                Amplitude Period  Background",
     "DETLOG", " Events", "Event Log", "Event Log Number ", "Copy with Header", TViewKind::Events,
     "Reading Event Log"},
};

// The field at `offset` is a length byte followed by its characters. Capping the length at `max`
// keeps a wrong length byte from pulling in the bytes of the next field.
std::string header_text(const TDataSetNode& node, int offset, size_t max) {
    const uint8_t* p = node.header.data() + offset;
    return std::string(reinterpret_cast<const char*>(p + 1), std::min<size_t>(p[0], max));
}

// The day entries of the kind's source in a DataSet: the first message-log or
// timing channel, or the event or calibration list.
std::vector<TIndexSpan> log_spans(const TDataSetNode& node, TLogKind kind) {
    if (kind == TLogKind::events) return mark_spans(node, false);
    if (kind == TLogKind::calibrations) return mark_spans(node, true);
    const uint8_t flag = kind == TLogKind::messages ? kChannelLog : kChannelTiming;
    for (uint32_t off : body_channels(node))
        if (load_index_channel(node.body.data() + off).flags & flag)
            return channel_spans(node, off);
    // A DataSet without such a channel has no spans, so its tab loads empty and that does not
    // count as a failure.
    return {};
}

} // namespace

const TLogKindTexts& log_kind_texts(TLogKind kind) {
    return kTexts[int(kind)];
}

// Views that are not one of the three named here fall back to messages.
TLogKind log_kind_of(TViewKind view) {
    switch (view) {
    case TViewKind::Timing:
        return TLogKind::timing;
    case TViewKind::Calibrations:
        return TLogKind::calibrations;
    case TViewKind::Events:
        return TLogKind::events;
    default:
        return TLogKind::messages;
    }
}

// Gives the set inside the globals itself, not a copy, so a change made through the reference is
// seen by all users of it.
std::bitset<104>& log_numbers(TViewerGlobals& g, TLogKind kind) {
    switch (kind) {
    case TLogKind::timing:
        return g.timlog_numbers;
    case TLogKind::calibrations:
        return g.callog_numbers;
    case TLogKind::events:
        return g.detlog_numbers;
    default:
        return g.msglog_numbers;
    }
}

// Bits 0 and 100 to 103 exist in the set but are not looked at, since 0 is the answer for "none".
int newest_log_number(const std::bitset<104>& numbers) {
    for (int n = 99; n >= 1; --n)
        if (numbers.test(size_t(n))) return n;
    return 0;
}

// The search starts at 99 at the highest: a current number of 250 becomes 100 - 1. Without that
// cap, test() would throw for a position outside the set. A current number of 1 or 0 finds nothing
// and gives 0.
int previous_log_number(const std::bitset<104>& numbers, int current) {
    for (int n = std::min(current, 100) - 1; n >= 1; --n)
        if (numbers.test(size_t(n))) return n;
    return 0;
}

// A negative current number counts as 0, so the search then starts at 1 and finds the lowest
// number. It does not wrap round: after 99 the answer is 0.
int next_log_number(const std::bitset<104>& numbers, int current) {
    for (int n = std::max(current, 0) + 1; n <= 99; ++n)
        if (numbers.test(size_t(n))) return n;
    return 0;
}

void clear_log_tab(TLogTab& tab) {
    free_list_cache(tab.cache);
    tab.selected.clear();
}

void load_library_log(TLogTab& tab, TLogKind kind, const std::string& path) {
    clear_log_tab(tab);
    init_list_cache(tab.cache);
    TFilePtr f(std::fopen(path.c_str(), "rb"));
    if (f) {
        const size_t size = log_record_size(kind);
        // Many records a read: logs of a year hold hundreds of thousands.
        std::vector<uint8_t> buffer(size * 64);
        size_t got = 0;
        // The buffer is a whole number of records, so no record is split between two reads. With
        // 256-byte records, a file of 20000 bytes gives 64 records from the first 16384 bytes and
        // 14 from the other 3616; the last 32 bytes are dropped as an incomplete record.
        while ((got = std::fread(buffer.data(), 1, buffer.size(), f.get())) >= size) {
            for (size_t at = 0; at + size <= got; at += size)
                add_library_record_lines(tab.cache, kind, buffer.data() + at, size);
            if (got < buffer.size()) break;
        }
    }
    tab.selected.assign(tab.cache.count, false);
}

bool load_dataset_log(TViewerGlobals& g, TLogTab& tab, TLogKind kind, int dataset,
                      const TDataSelection& sel) {
    clear_log_tab(tab);
    init_list_cache(tab.cache);
    bool ok = true;
    // An index out of range, an empty entry or a DataSet whose body is not loaded leaves the tab
    // empty and still returns true.
    const TDataSetNode* node = dataset >= 0 && size_t(dataset) < g.active_datasets.size()
                                   ? g.active_datasets[size_t(dataset)]
                                   : nullptr;
    if (node && node->body_loaded) {
        TFilePtr index(std::fopen((g.data_dir + node->file_name).c_str(), "rb"));
        for (const TIndexSpan& e : log_spans(*node, kind)) {
            if (!index || !ok) break;
            const bool wanted = std::any_of(sel.days.begin(), sel.days.end(), [&](const auto& d) {
                return d.selected && d.date.year == e.year && d.date.month == e.month &&
                       d.date.day == e.day;
            });
            if (!wanted) continue;
            std::vector<uint8_t> refs(e.run_size);
            // A day's run is a list of 4-byte little-endian record references, so 12 bytes name
            // three records and a size that is no multiple of 4 is refused as damage. An empty run
            // skips the read and adds no lines.
            if (e.run_size % 4 != 0 || std::fseek(index.get(), long(e.run_offset), SEEK_SET) != 0 ||
                (!refs.empty() &&
                 std::fread(refs.data(), 1, refs.size(), index.get()) != refs.size())) {
                add_log_line(g, "Cannot read DataSet " + node->file_name);
                ok = false;
                break;
            }
            for (size_t k = 0; k + 4 <= refs.size(); k += 4) {
                // True means failure here. The call also sets the record length for the file it
                // reads from, so the length is taken only after it returns.
                if (read_dataset_record(g, dataset, le32(refs.data() + k), g.record.data())) {
                    ok = false;
                    break;
                }
                const size_t size = size_t(g.record_length);
                if (kind == TLogKind::messages)
                    add_message_record_lines(tab.cache, g.record.data(), size);
                else
                    scan_record_blockettes(tab.cache, kind, g.record.data(), size);
            }
        }
        // Reached after a failure too, so no source file stays open once the tab is loaded.
        close_source_files(g);
    }
    tab.selected.assign(tab.cache.count, false);
    return ok;
}

std::string dataset_tab_label(const TViewerGlobals& g, int dataset) {
    if (dataset < 0 || size_t(dataset) >= g.active_datasets.size() ||
        !g.active_datasets[size_t(dataset)])
        return {};
    const TDataSetNode& n = *g.active_datasets[size_t(dataset)];
    return header_text(n, hdr::network, 2) + "-" + header_text(n, hdr::station, 5);
}

std::string copy_log_lines(TLogTab& tab, const std::string& header, bool select_all) {
    std::string text;
    if (!header.empty()) text += header + "\r\n";
    // Brings the selection to the line count before it is indexed; lines it did not cover yet
    // count as not selected.
    tab.selected.resize(tab.cache.count, false);
    for (uint32_t i = 0; i < tab.cache.count; ++i) {
        if (!select_all && !tab.selected[i]) continue;
        text += std::string(tab.cache.line(i)) + "\r\n";
        if (!select_all) tab.selected[i] = false;
    }
    return text;
}

// Offsets are relative to the monitor, and the caller keeps them between calls so that each window
// lands 30 further on. On a 1920 by 1080 monitor the limits are 1890 and 1050: a window 800 wide
// still fits at 1080 (1880), but at 1110 it would reach 1910, so its offset returns to 30.
TWindowRect cascade_window(int& offset_x, int& offset_y, const TWindowRect& monitor,
                           const TWindowRect& form) {
    const int w = monitor.width - 30, h = monitor.height - 30;
    offset_x += 30;
    offset_y += 30;
    if (offset_x + form.width > w) offset_x = 30;
    // Each axis starts again on its own, so a wrap in height does not pull the window back to the
    // left.
    if (offset_y + form.height > h) offset_y = 30;
    TWindowRect r = form;
    // Takes effect only for a window too large even at offset 30: a width of 1900 against the
    // limit 1890 becomes 1860.
    if (offset_x + r.width > w) r.width = w - offset_x;
    if (offset_y + r.height > h) r.height = h - offset_y;
    r.x = monitor.x + offset_x;
    r.y = monitor.y + offset_y;
    return r;
}

} // namespace tess
