// The viewer's global record, the program's one owner of its parts: the
// hooks to the windows (TViewHooks), the DataSets (TDataSetStore), the
// shell's settings and state (TShellSettings), and the reading: the record
// buffer, the decoder, the selection being read and the token reader. The
// program owns one instance and passes it by reference; a test builds a
// fresh one. A function that needs only one part takes that part.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tessival/data/config.h"
#include "tessival/data/datasetstore.h"
#include "tessival/data/decoderstate.h"
#include "tessival/data/selection.h"
#include "tessival/data/shellsettings.h"
#include "tessival/data/tokenread.h"
#include "tessival/data/viewhooks.h"

namespace tess {

struct TViewerGlobals : TViewHooks, TDataSetStore, TShellSettings {
    bool abort_flag = false;
    bool decode_flag = true, export_flag = false;
    std::string transfer_stream;

    // The current record length and the record buffer.
    int record_length = 512;
    int record_blocks = 8, record_blocks_copy = 8;
    std::array<uint8_t, kMaxRecordLength> record{};

    TDecoderState decoder;
    TDataSelection* selection = nullptr;

    TTokenReader tokens;

    // Read once at start-up from the program directory.
    std::vector<TStationPlace> station_database;
    std::vector<TIirFilter> iir_filters;
};

// Appends a line to the main window's message list, and first to the log
// file while logging is on. Writers add their own time stamps.
inline void add_log_line(TViewerGlobals& g, const std::string& text) {
    if (g.log_open && g.log_file) {
        std::fputs(text.c_str(), g.log_file.get());
        std::fputs("\r\n", g.log_file.get());
        std::fflush(g.log_file.get());
    }
    ++g.message_count;
    g.scroll_countdown = 3;
    if (g.on_log_line) g.on_log_line(text);
}

} // namespace tess
