/*
 * Answers three HTML pages line by line through send_line: an index of links, a program page with
 * disk figures, and a flush page that acts on the station before it reports. The page functions
 * share one order: begin_page sends the header and says whether a body is wanted, the lines
 * follow, and end_page sends the last one and closes the connection. When begin_page returns false
 * the connection is already closed, so the caller must return without sending more.
 */
#include "mirva2/web/pages.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include "mirva2/core/mirglob.h"
#include "mirva2/web/webmain.h"
#include "mirva2/web/webserver.h"

namespace mirva2 {

namespace {

bool client_may_flush(const TWebContext& ctx) {
    in_addr a{};
    if (::inet_pton(AF_INET, ctx.client_address.c_str(), &a) != 1) return false;
    const uint32_t address = ntohl(a.s_addr);
    if (address == 0x7F000001u) return true;
    for (const auto& [low, high] : ctx.station().client_ranges)
        if (address >= low && address <= high) return true;
    return false;
}

} // namespace

const char* const kPageBody = "<BODY BGCOLOR=\"#FFE0C0\" text=\"#000000\" link=\"#0000EE\" "
                              "vlink=\"#551A8B\" alink=\"#FF0000\"><B>";
TWebStationState read_station_state(const TWebContext& ctx) {
    // Calling an empty std::function would throw, so the hook is tested first.
    return ctx.station().read_state ? ctx.station().read_state() : TWebStationState{};
}

bool begin_page(TWebContext& ctx, bool no_cache) {
    send_html_header(ctx, true, no_cache);
    if (ctx.get) return true;
    close_connection(ctx);
    return false;
}

void send_station_heading(TWebContext& ctx, const std::string& title) {
    // Only the station name is escaped; the title goes into the HTML as it is, so callers must
    // pass plain markup-free text.
    const std::string name = html_escape(ctx.station().network_station) + " " + title;
    send_line(ctx, "<HTML><HEAD><TITLE>KD22 " + name + "</TITLE></HEAD>");
    send_line(ctx, kPageBody);
    send_line(ctx, "<CENTER><H1>" + name + "</H1></CENTER>");
}

void end_page(TWebContext& ctx, const char* last) {
    send_line(ctx, last);
    close_connection(ctx);
}

void send_index_page(TWebContext& ctx) {
    const TWebStationState state = read_station_state(ctx);
    if (!begin_page(ctx, false)) return;
    send_station_heading(ctx, "Index");
    send_line(ctx, "<HR>");
    // These links appear only in the running state; the three after them are listed in every
    // state.
    if (state.library_state == kStateRunning)
        for (const char* line : {"<H3><A HREF=\"status.htm\">Station Status</A></H3>",
                                 "<H3><A HREF=\"info.htm\">Station Information</A></H3>",
                                 "<H3><A HREF=\"link.htm\">Logical Link Configuration</A></H3>",
                                 "<H3><A HREF=\"flush.htm\">Flush Data to Disk</A></H3>",
                                 "<H3><A HREF=\"detectors.htm\">Detector Status</A></H3>",
                                 "<H3><A HREF=\"commevents.htm\">Comm Events</A></H3>"})
            send_line(ctx, line);
    send_line(ctx, "<H3><A HREF=\"mirva.htm\">Mirva Information</A></H3>");
    send_line(ctx, "<H3><A HREF=\"files.htm\">File Access</A></H3>");
    send_line(ctx, "<H3><A HREF=\"retrieve.htm\">Data Retrieval</A></H3>");
    end_page(ctx, "</BODY></HTML>");
}

void send_program_page(TWebContext& ctx) {
    const TWebStationState state = read_station_state(ctx);
    if (!begin_page(ctx, true)) return;
    send_line(ctx, "<HTML><HEAD><TITLE>KD22 Mirva Information</TITLE></HEAD>");
    send_line(ctx, kPageBody);
    send_line(ctx, "<CENTER><H1>Mirva Information</H1></CENTER>");
    send_line(ctx, "<HR><UL>");
    send_line(ctx, "<LI>Mirva2 Version: " + html_escape(get_version_text()));
    char size[48];
    // A negative size is shown as 0.
    std::snprintf(size, sizeof size, "%2.0f", state.disk_size >= 0 ? state.disk_size : 0.0);
    send_line(ctx, std::string("<LI>Disk Size: ") + size + "</LI>");
    std::string percent = "0";
    if (state.data_files != 0) {
        // Capping the free count at the total keeps the unsigned subtraction from wrapping. With
        // 200 files and 50 free, 150 are used and 75.0 is printed; with 210 free the result is
        // 0.0. A total of zero skips the division and leaves "0".
        const uint32_t used = state.data_files - std::min(state.free_files, state.data_files);
        char t[32];
        std::snprintf(t, sizeof t, "%3.1f", double(used) * 100.0 / double(state.data_files));
        percent = t;
    }
    send_line(ctx, "<LI>Percent of " + std::to_string(state.data_files) +
                       " data files in use: " + percent + "</LI>");
    end_page(ctx, "</UL></BODY></HTML>");
}

void send_flush_page(TWebContext& ctx) {
    if (!client_may_flush(ctx)) {
        send_not_found(ctx, ctx.decoded_path);
        return;
    }
    // The flush call comes before any output, so the page's message is sent only after the call
    // has returned.
    if (ctx.station().flush) ctx.station().flush();
    if (!begin_page(ctx, true)) return;
    send_station_heading(ctx, "Flush");
    send_line(ctx, "<HR>");
    send_line(ctx, "<H3>Data has been flushed to disk</H3>");
    end_page(ctx, "</BODY></HTML>");
}

} // namespace mirva2
