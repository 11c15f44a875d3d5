/*
 * Builds the HTML pages that show the data port's settings, the detectors and the comm events.
 * Each page gathers its data first, from the station state or from a callback of the station, and
 * only then calls begin_page; when that returns false, nothing more is written. After it come the
 * heading, a form with the present values filled in, and end_page, which also closes the pages
 * that have no information to show.
 */
#include "mirva2/web/forms.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "mirva2/core/gensup.h"
#include "mirva2/web/pages.h"
#include "mirva2/web/webmain.h"
#include "mirva2/web/webserver.h"

namespace mirva2 {

namespace {

// Fields of the data port's configuration block.
constexpr size_t kFlags = 2, kMtu = 6, kGroupSize = 8, kMaxTimeout = 10, kGroupTimeout = 12,
                 kMinTimeout = 14, kWindow = 16, kAckCount = 32, kAckTimeout = 34, kThrottle = 40;
// Longer lists are cut here, so at most 40 rows with check boxes CK1 to CK40 are sent.
constexpr size_t kMaxDetectors = 40;
constexpr size_t kMaxControlDetectors = 20;
constexpr size_t kCommEvents = 32;
// One length byte, 11 characters and the state byte make 13, so the 32 entries take 416 bytes of
// the buffer that the page hands to the station.
constexpr size_t kCommEventSize = 13;

const char* yes_no(uint8_t state) {
    return state ? "Yes" : "No";
}

// The prefix ends in VALUE= and this adds the quotes around the value. The value is not escaped,
// so pass only numbers or fixed words such as Auto.
void input_line(TWebContext& ctx, const char* prefix, const std::string& value,
                const char* ending = "><BR>") {
    send_line(ctx, std::string(prefix) + "\"" + value + "\"" + ending);
}

// A comm event's entry: a short string of at most 11 characters (its length
// byte first), then the state byte.
std::string event_name(const uint8_t* entry) {
    // The length byte is held to 11, so a damaged entry that claims 200 characters still stops
    // before the state byte at offset 12.
    const size_t length = std::min<size_t>(entry[0], kCommEventSize - 2);
    return std::string(reinterpret_cast<const char*>(entry + 1), length);
}

} // namespace

std::string format_timeout_value(uint16_t tenths) {
    char t[16];
    // A value of 5 gives 0.5 and the largest, 65535, gives 6553.5, which fits the buffer.
    std::snprintf(t, sizeof t, "%3.1f", tenths / 10.0);
    return t;
}

std::string checkbox_input_text(const std::string& name, bool checked) {
    std::string t = "<INPUT TYPE=CHECKBOX NAME=" + name + " VALUE=V" + name;
    if (checked) t += " CHECKED";
    t += ">";
    // The fixed parts of a checked box take 43 characters and the name appears twice, so names of
    // up to 10 characters come out whole; PBS, the longest used here, gives 49.
    return t.substr(0, 63);
}

void send_link_page(TWebContext& ctx) {
    const TWebStationState st = read_station_state(ctx);
    if (!begin_page(ctx, true)) return;
    const uint8_t* b = st.blocks.data_port_config.data();
    // The remainder turns ports counted from 0 into 1 to 4, so data port 5 is headed Logical Port
    // 2.
    send_station_heading(ctx,
                         "Logical Port " + std::to_string(st.data_port % 4 + 1) + " Configuration");
    send_line(ctx, "<HR>");
    send_line(ctx, "<FORM ACTION=\"LINK.HTM\" METHOD=\"POST\">");
    input_line(ctx, "Minimum Resend Timeout <INPUT NAME=MINT SIZE=5 MAXLENGTH=5 VALUE=",
               format_timeout_value(rd16(b, kMinTimeout)));
    input_line(ctx, "Maximum Resend Timeout <INPUT NAME=MAXT SIZE=5 MAXLENGTH=5 VALUE=",
               format_timeout_value(rd16(b, kMaxTimeout)));
    input_line(ctx, "Group Timeout <INPUT NAME=GRPT SIZE=5 MAXLENGTH=5 VALUE=",
               format_timeout_value(rd16(b, kGroupTimeout)));
    input_line(ctx, "Group Size <INPUT NAME=GRPS SIZE=3 MAXLENGTH=3 VALUE=",
               std::to_string(rd16(b, kGroupSize)));
    const uint16_t window = rd16(b, kWindow);
    input_line(ctx, "Window Size <INPUT NAME=WINS SIZE=4 MAXLENGTH=4 VALUE=",
               window == 0 ? "Auto" : std::to_string(window));
    input_line(ctx, "MTU <INPUT NAME=MTU SIZE=3 MAXLENGTH=3 VALUE=", std::to_string(rd16(b, kMtu)));
    input_line(ctx, "ACK Timeout <INPUT NAME=ACKT SIZE=5 MAXLENGTH=5 VALUE=",
               format_timeout_value(rd16(b, kAckTimeout)));
    input_line(ctx, "ACK Grouping <INPUT NAME=ACKG SIZE=3 MAXLENGTH=3 VALUE=",
               std::to_string(rd16(b, kAckCount)));
    // The stored throttle is inverse to the rate: 100 is shown as 1024000 / 100 = 10240 Bps, with
    // any fraction dropped. 0 has to be caught before the division and is shown as 0.
    const uint16_t throttle = rd16(b, kThrottle);
    input_line(ctx, "Ethernet Maximum Bps <INPUT NAME=EB SIZE=7 MAXLENGTH=7 VALUE=",
               throttle == 0 ? "0" : std::to_string(1024000 / throttle), "><P>");
    const uint16_t flags = rd16(b, kFlags);
    const struct {
        const char* name;
        int bit; // -1: never checked
        const char* label;
    } boxes[] = {{"LF", 0, "Link Flooding<BR>"},
                 {"KO", 4, "Keep Oldest Data<BR>"},
                 {"SO", 2, "Stop Data Output<BR>"},
                 {"SG", 3, "Stop Data Generation<BR>"},
                 {"FD", -1,
                  "Flush Data older than "
                  "<INPUT NAME=FMIN SIZE=5 MAXLENGTH=5 VALUE=\"0\"> Minutes<BR>"},
                 {"PBS", 8, "Piggyback Status<BR>"},
                 {"FF", 9, "Flush Fault Alert<BR>"},
                 {"HT", 10, "HotSwap<BR>"}};
    // The test for a negative bit must stay first, because shifting by -1 is undefined. Flags of
    // 0x0110, for example, check KO (bit 4) and PBS (bit 8).
    for (const auto& box : boxes)
        send_line(ctx, checkbox_input_text(box.name, box.bit >= 0 && ((flags >> box.bit) & 1)) +
                           box.label);
    send_line(ctx, "<INPUT TYPE=HIDDEN NAME=\"POSTDONE\" VALUE=\"YES\"></FORM>");
    send_line(ctx, "<HR><H3><A HREF=\"flush.htm\">Flush Data to Disk</A></H3>");
    end_page(ctx);
}

void send_detectors_page(TWebContext& ctx) {
    // Asked with no lock held: the library takes its context's lock.
    std::vector<lib610::TDetectorListEntry> detectors;
    const TWebStation& station = ctx.station();
    const bool listed = station.detectors && station.detectors(detectors) == 0;
    std::vector<lib610::TControlDetectorListEntry> controls;
    // Control detectors are asked for only when there are detectors, since the page ends early
    // without them.
    const bool controls_listed = listed && !detectors.empty() && station.control_detectors &&
                                 station.control_detectors(controls) == 0;
    if (!begin_page(ctx, true)) return;
    send_station_heading(ctx, "Detector Status");
    if (!listed || detectors.empty()) {
        send_line(ctx, "No Detector Information Available");
        end_page(ctx);
        return;
    }
    send_line(ctx, "<HR><FORM ACTION=\"DETECTORS.HTM\" METHOD=\"POST\">");
    send_line(ctx, "<TABLE BORDER=5><TR><TH><U>Detector Name</U></TH><TH><U>Active</U></TH>"
                   "<TH><U>Declared</U></TH><TH><U>First</U></TH><TH><U>Enabled</U></TH></TR>");
    const size_t count = std::min(detectors.size(), kMaxDetectors);
    for (size_t i = 0; i < count; ++i) {
        // State bytes 0 to 3 fill the Active, Declared, First and Enabled columns; only the last
        // is a check box. The box names count from 1, unlike those of the comm events, which count
        // from 0.
        const lib610::TDetectorListEntry& d = detectors[i];
        send_line(ctx, "<TR><TD>" + html_escape(d.name) + "</TD>" + "<TD>" + yes_no(d.state[0]) +
                           "</TD><TD>" + yes_no(d.state[1]) + "</TD><TD>" + yes_no(d.state[2]) +
                           "</TD><TD><INPUT TYPE=CHECKBOX NAME=\"CK" + std::to_string(i + 1) +
                           "\" VALUE=\"YES\"" + (d.state[3] ? " CHECKED" : "") + "></TD></TR>");
    }
    send_line(ctx, "</TABLE><P>");
    send_line(ctx, "<INPUT TYPE=HIDDEN NAME=\"POSTDONE\" VALUE=\"YES\"></FORM>");
    if (!controls_listed || controls.empty()) {
        send_line(ctx, "No Control Detector Information Available");
    } else {
        send_line(ctx, "<P><TABLE BORDER=5><TR><TH><U>Control Detector</U></TH>"
                       "<TH><U>On/Off</U></TH></TR>");
        const size_t n = std::min(controls.size(), kMaxControlDetectors);
        for (size_t i = 0; i < n; ++i)
            send_line(ctx, "<TR><TD>" + html_escape(controls[i].name) + "</TD>" + "<TD>" +
                               (controls[i].state ? "On" : "Off") + "</TD></TR>");
        send_line(ctx, "</TABLE>");
    }
    end_page(ctx);
}

void send_commevents_page(TWebContext& ctx) {
    uint8_t events[kCommEventBytes] = {};
    const TWebStation& station = ctx.station();
    const bool listed = station.comm_events && station.comm_events(events) == 0;
    if (!begin_page(ctx, true)) return;
    send_station_heading(ctx, "Comm Events");
    if (!listed) {
        send_line(ctx, "No Comm Event Information Available");
        end_page(ctx);
        return;
    }
    send_line(ctx, "<HR><FORM ACTION=\"COMMEVENTS.HTM\" METHOD=\"POST\">");
    std::string heading = "<TABLE BORDER=5><TR>";
    for (int k = 0; k < 4; ++k)
        heading += "<TH><U>Comm Event</U></TH><TH><U>Enabled</U></TH>";
    send_line(ctx, heading + "</TR>");
    // Four events share a table row: entries 0, 4, 8 and so on open one and entries 3, 7, 11 and
    // so on close it. As 32 is a multiple of 4, entry 31 closes the last row.
    for (size_t k = 0; k < kCommEvents; ++k) {
        const uint8_t* entry = events + k * kCommEventSize;
        send_line(ctx, std::string(k % 4 == 0 ? "<TR>" : "") + "<TD>" +
                           html_escape(event_name(entry)) + "</TD><TD>" +
                           "<INPUT TYPE=CHECKBOX NAME=\"CK" + std::to_string(k) +
                           "\" VALUE=\"YES\"" + (entry[kCommEventSize - 1] ? " CHECKED" : "") +
                           "></TD>" + (k % 4 == 3 ? "</TR>" : ""));
    }
    send_line(ctx, "</TABLE><P>");
    send_line(ctx, "<INPUT TYPE=HIDDEN NAME=\"POSTDONE\" VALUE=\"YES\"></FORM>");
    end_page(ctx);
}

} // namespace mirva2
