/*
 * Makes the main window's decisions without touching a widget: each function works on the global
 * record or plain values and returns a flag, a text or a small struct. The titles and the log
 * check follow the mode flags in that record and test Halvenor mode before DataSet mode.
 * log_available also writes there: it leaves behind the log numbers or channel offsets it found.
 * The log file and the scroll countdown are shared with add_log_line, which writes to the one and
 * restarts the other.
 */
#include "tessival/data/shell.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "common/byteorder.h"
#include "common/textutil.h"
#include "platform/dirs.h"
#include "tessival/data/IndexFile.h"
#include "tessival/data/tessglobals.h"

namespace tess {

namespace {

using textutil::upper;

} // namespace

// At the ends the value stays put: 90 goes up to 95 and no further, 15 goes down to 10 and no
// further.
int step_plot_percent(int percent, bool up) {
    if (up) return percent < 95 ? percent + 5 : percent;
    return percent > 10 ? percent - 5 : percent;
}

// All arguments are looked at, the first included, so a switch in first place is acted on and also
// returned. When -WD= is given more than once, the last one counts.
std::string read_startup_options(TViewerGlobals& g, const std::vector<std::string>& args) {
    g.message_count = 0;
    g.library_opened = false;
    g.cascade_x = g.cascade_y = 0;
    g.epoch = 0; // the time base starts at 2000-01-01 00:00:00
    std::string wd;
    for (const std::string& a : args) {
        const std::string u = upper(a);
        if (u == "-X") {
            g.expert_timing = g.expert_delete = true;
        } else if (u == "-D") {
            g.expert_delete = true;
        } else if (u.rfind("-WD=", 0) == 0) {
            wd = a.substr(4, 200);
        }
    }
    g.base_dir = platform::program_dir(wd);
    return args.empty() ? std::string() : upper(args.front());
}

int first_number_in_text(const std::string& text) {
    size_t k = 0;
    while (k < text.size() && !std::isdigit(static_cast<unsigned char>(text[k])))
        ++k;
    long v = 0;
    for (; k < text.size() && std::isdigit(static_cast<unsigned char>(text[k])); ++k)
        v = std::min<long>(v * 10 + (text[k] - '0'), 1000000000);
    return int(v);
}

// For library ABC on port 2 with the single DataSet X the caption becomes "Tessival - ABC - Data 2
// - DataSet X"; port 0 drops the Data part.
TTitles window_titles(const TViewerGlobals& g) {
    TTitles t;
    t.caption = "Tessival - " + g.library_name;
    if (g.data_port != 0) t.caption += " - Data " + std::to_string(g.data_port);
    t.data_source = true;
    if (g.halvenor_mode) {
        t.caption += " - Halvenor Mode";
    } else if (g.dataset_mode) {
        if (g.active_datasets.size() == 1 && g.active_datasets[0])
            t.caption += " - DataSet " + g.active_datasets[0]->file_name;
        else
            t.caption += " - Multiple DataSet Mode";
    } else if (g.current_device_station) {
        t.caption += " - Orvanta to " + g.current_device_station->name;
    } else {
        t.caption += " - Select a DataSet or Orvanta";
        t.data_source = false;
    }
    t.app_title = "Tess " + g.library_name;
    return t;
}

std::string startup_app_title(const TViewerGlobals& g) {
    return g.data_port != 0 ? g.library_name + "-Data" + std::to_string(g.data_port) : "Tessival";
}

TFileMenuItems file_menu_items(const TViewerGlobals& g, const TOpenWindowCounts& open) {
    TFileMenuItems m;
    const bool free = open.events == 0 && open.messages == 0 && open.timing == 0 &&
                      open.calibrations == 0 && open.plots == 0 && open.opaque == 0 &&
                      open.camera == 0 && !open.selection_showing;
    m.data_items = free && !g.halvenor_mode;
    m.delete_old = free && g.halvenor_mode;
    return m;
}

namespace {

struct TLogKindInfo {
    const char* prefix;
    // A pointer to member, so that one scan in log_available can fill whichever of the four sets
    // belongs to the kind.
    std::bitset<104> TViewerGlobals::*numbers;
};

TLogKindInfo log_kind_info(TViewKind kind) {
    switch (kind) {
    case TViewKind::Events:
        return {"DETLOG", &TViewerGlobals::detlog_numbers};
    case TViewKind::Messages:
        return {"MSGLOG", &TViewerGlobals::msglog_numbers};
    case TViewKind::Timing:
        return {"TIMLOG", &TViewerGlobals::timlog_numbers};
    default:
        return {"CALLOG", &TViewerGlobals::callog_numbers};
    }
}

} // namespace

bool log_available(TViewerGlobals& g, TViewKind kind) {
    if (g.halvenor_mode) {
        const TLogKindInfo info = log_kind_info(kind);
        std::bitset<104>& set = g.*info.numbers;
        // Emptied first, so numbers of files since removed don't stay, and a folder that can't be
        // opened gives false.
        set.reset();
        const std::string prefix = info.prefix;
        if (DIR* d = ::opendir(g.logs_dir.empty() ? "." : g.logs_dir.c_str())) {
            // The kind's name followed by its number, without an extension.
            while (dirent* e = ::readdir(d)) {
                const std::string n = e->d_name;
                // The name must go on after the prefix: MSGLOG alone is passed over, msglog12
                // counts, MSGLOG12.TXT doesn't.
                if (n.size() <= prefix.size() || upper(n.substr(0, prefix.size())) != prefix ||
                    n.find('.') != std::string::npos)
                    continue;
                const int number = first_number_in_text(n);
                // The range also keeps the number inside the 104-bit set, whose set() throws
                // beyond its size.
                if (number >= 1 && number <= 99) set.set(size_t(number));
            }
            ::closedir(d);
        }
        return set.any();
    }
    if (g.dataset_mode) {
        bool any = false;
        for (TDataSetNode* n : g.active_datasets) {
            if (!n || !n->body_loaded) continue;
            if (kind == TViewKind::Events || kind == TViewKind::Calibrations) {
                const int at = kind == TViewKind::Events ? hdr::event_size : hdr::cal_size;
                if (le32(n->header.data() + at) != 0) any = true;
                continue;
            }
            const uint8_t flag = kind == TViewKind::Messages ? kChannelLog : kChannelTiming;
            int32_t& remembered =
                kind == TViewKind::Messages ? n->message_channel : n->timing_channel;
            // Cleared before the search, so an offset from an earlier check doesn't outlive its
            // channel.
            remembered = -1;
            for (uint32_t off : body_channels(*n)) {
                if (load_index_channel(n->body.data() + off).flags & flag) {
                    // This is an offset into the body. The break ends the search of this DataSet
                    // only, so the others still get their own channel.
                    remembered = int32_t(off);
                    any = true;
                    break;
                }
            }
        }
        return any;
    }
    return true;
}

std::string no_log_message(TViewKind kind) {
    switch (kind) {
    case TViewKind::Events:
        return "No Event Log Available";
    case TViewKind::Messages:
        return "No Message Log Available";
    case TViewKind::Timing:
        return "No Timing Log Available";
    default:
        return "No Calibration Log Available";
    }
}

std::string log_file_path(const TViewerGlobals& g) {
    return g.library_dir + "tessival.log";
}

std::string create_log_file(TViewerGlobals& g) {
    // An open log is closed first, because the "wb" open below empties the same path.
    close_log_file(g);
    const std::string path = log_file_path(g);
    g.log_file.reset(std::fopen(path.c_str(), "wb"));
    if (!g.log_file) return "Could not create logfile : " + path;
    g.log_open = true;
    return {};
}

void close_log_file(TViewerGlobals& g) {
    g.log_file.reset();
    g.log_open = false;
}

bool tick_scroll_countdown(TViewerGlobals& g) {
    // add_log_line sets the countdown back to 3 for each line, so a burst of lines puts off the
    // scroll until the third tick after the last one. At 0 it rests and gives false.
    if (g.scroll_countdown <= 0) return false;
    return --g.scroll_countdown == 0;
}

std::string copy_text(const std::vector<std::string>& lines, const std::vector<bool>& selected,
                      bool select_all) {
    // A selection list shorter than the lines counts the missing entries as not selected.
    std::string out;
    for (size_t k = 0; k < lines.size(); ++k)
        if (select_all || (k < selected.size() && selected[k])) out += lines[k] + "\r\n";
    return out;
}

} // namespace tess
