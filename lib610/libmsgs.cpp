/*
 * Turns message, error, command and state codes into text and routes numbered messages to the
 * client callback and the station's log. add_message formats a line and either writes it at once,
 * behind those already waiting, or leaves it in the ring. The ring and the writing_log flag are
 * shared between threads under message_lock, which is released before lines are written or the
 * callback runs. Lines left in the ring are written by flush_pending_messages, by the next message
 * that can be written directly, or handed out by take_pending_lines.
 */
#include "lib610/libmsgs.h"

#include <cmath>
#include <map>

#include "lib610/libstrucs.h"
#include "lib610/libsupport.h"

namespace lib610 {

namespace {

// Message texts by code; codes of the groups 0..5 and 7 that are not listed
// are unknown, every code of the 600 and 800 groups is empty.
const std::map<int, const char*>& message_table() {
    // Built on first use. C++ initialises a local static once even when several threads arrive
    // together, and afterwards the table is just read, so lookups from different threads need no
    // lock.
    static const std::map<int, const char*> t = {
        {0, ""},
        {1, "Recv"},
        {2, "Sent"},
        {100, ""},
        {101, "Msg From "},
        {102, "Logical Port Configuration Change"},
        {103, "DP Tokens have Changed"},
        {104, "Memory Operation already in progress"},
        {105, "Decimation filter not found for "},
        {106, "Filters & delay "},
        {107, "Sending DT_OPEN"},
        {108, "Link Reset, starting window sequence: "},
        {109, "Fill Jump from "},
        {110, "Sequence begins at "},
        {111, "Sequence resumes overlapping: "},
        {112, "Sequence resumes: "},
        {113, "Sequence continuity lost due to "},
        {114, "Continuity found: "},
        {115, "De-Registration due to reaching buffer empty percentage"},
        {116, "De-Registration due to reaching maximum connection time"},
        {117, "No initial IP Address specified, waiting for POC"},
        {118, "Control Detector "},
        {119, "Restoring continuity"},
        {120, "discarded 1: "},
        {121, "continuity saved: "},
        {122, ""},
        {123, "Station: "},
        {124, "Changing Time Zone Adjustment from "},
        {125, ""},
        {126, ""},
        {127, "Environmental Processor Configuration Change"},
        {200, "Station Thread Created"},
        {201, "Registered with V610 "},
        {202, "De-Registering from V610, Waiting for Acknowledgement"},
        {203, "Combination Record Received"},
        {204, "De-Allocating Data Structures"},
        {205, "GPS Receiver ID Received"},
        {206, "De-Registered with V610"},
        {207, "Starting to read DP Tokens"},
        {208, "DP Tokens loaded, size="},
        {209, "Acquisition Structures Removed"},
        {210, "POC Received: "},
        {211, "Writing Continuity File: "},
        {212, "Socket Opened "},
        {213, "De-Registration Timeout"},
        {214, "Crell Acknowledged by V610"},
        {215, "Connected to TCP Tunnel"},
        {216, "V615 Architecture Detected"},
        {300, "New GPS Status="},
        {301, "New Digitizer Phase="},
        {302, "Saving Configuration to Backup Memory"},
        {303, "Start of Schedule"},
        {304, "End of Schedule"},
        {305, "Leap Second Detected"},
        {306, "New SMU Phase="},
        {307, "Analog Power restored after Fault"},
        {308, "Analog Power shutdown due to Fault"},
        {309, "Phase Out of Range of "},
        {310, "Time Jump of "},
        {311, "Invalid Blockette Size: "},
        {312, "Invalid Special Blockette "},
        {313, "Invalid Blockette="},
        {400, "Bad IP Address in V610 Address Lookup"},
        {401, "Data Port not enabled in V610"},
        {402, "No Permission"},
        {403, "Port in Use, Will retry registration in "},
        {404, "Not Registered, Will retry registration in "},
        {405, "Invalid Registration Request, Will retry registration in "},
        {406, "Calibration in Progress"},
        {407, "Command Aborted"},
        {408, "Continuity Error: "},
        {409, "Data Timeout, Will retry registration in "},
        {410, "Continuity CRC Error, Ignoring rest of file: "},
        {411, "Continuity not restored"},
        {412, "Status Timeout, Will retry registration in "},
        {413, "Continuity was expired, Ignoring rest of file: "},
        {414, "Wrong Data Port for Crell"},
        {500, "Possible Router Fault, "},
        {501, "Cannot send, error code: "},
        {502, "Open Socket error: "},
        {503, "Bind error: "},
        {504, "Receive error: "},
        {505, "Parameter Error"},
        {506, "Structure Not Valid"},
        {507, "Invalid Tokens"},
        {508, "Command only valid on Control Port"},
        {509, "Command only valid on Special Functions Port"},
        {510, "Command only valid on Console or IRDA"},
        {511, "Retry of command type: "},
        {512, "Invalid Token Version"},
        {513, "Could not open Serial Interface "},
        {514, "Invalid Packet Length: "},
        {515, "Sequence Gap "},
        {516, "Last block failed on "},
        {517, "NIL Ring on "},
        {518, "Uncompressable Data on "},
        {519, "Continuity Error on "},
        {520, "time label discontinuity: "},
        {521, "Re-compression error on "},
        {522, "Segment buffer overflow on "},
        {523, "TCP Tunnelling error: "},
        {524, "Sampling Rate mis-match "},
        // Data path: a channel's records whose start time lies outside the accepted range.
        {525, "Record time out of range on "},
        {700, "Socket Opened "},
        {701, "Open Socket error: "},
        {702, "Bind error: "},
        {703, "Listen error: "},
        {704, "Client Disconnected from "},
        {705, "Accept error: "},
        {706, "Client Connected "},
        {707, "No Blocks Available "},
        {708, "Sent: "},
        {709, "Invalid Web Server Override Address "},
        {710, "Webserver advertising "},
        {711, "Receive Timeout "},
        {712, ""},
        {713, "Recv: "},
        {714, ""},
    };
    return t;
}

// The position is the error code, so entries can't be reordered, and the size must agree with the
// limit of 30 in error_text.
const char* const kErrorTexts[31] = {
    "No error",
    "No Permission",
    "Port in Use",
    "You are not registered",
    "Invalid Registration Request",
    "Parameter Error",
    "Structure not valid",
    "Control Port Only",
    "Special Port Only",
    "Memory operation already in progress",
    "Calibration in Progress",
    "Data not available",
    "Console Port Only",
    "Memory erase or Write Error",
    "Could not create thread",
    "Bad continuity directory",
    "Registration Timeout, ",
    "Status Timeout, ",
    "Data Timeout, ",
    "Your requested status is not yet available",
    "Your requested status in not a valid selection",
    "Your requested configuration is not yet available",
    "You can't set that configuration",
    "Tokens Changed",
    "Invalid Tokens",
    "Shutdown due to reaching buffer percentage",
    "De-Registration due to reaching maximum connection time",
    "Closed by host",
    "Networking Failure",
    "Tunnel Busy",
    "Invalid Context",
};

const std::map<int, const char*>& command_table() {
    static const std::map<int, const char*> t = {
        {0, "Data Record"},
        {6, "Fill Record"},
        {10, "Data Acknowledge"},
        {11, "Open Data Port"},
        {16, "Request Server Registration"},
        {17, "Server Response"},
        {18, "Delete Server"},
        {20, "Poll for Serial Number"},
        {23, "Set Logical Port"},
        {24, "Request Logical Port"},
        {30, "Request Manufacturer's Area"},
        {31, "Request Status"},
        {37, "Request Routing Table"},
        {40, "Request GPS ID Strings"},
        {48, "Send User Message"},
        {51, "Webserver advertisement"},
        {52, "Request Combination packet"},
        {53, "Request Calibration Packet"},
        {54, "Request Devices"},
        {56, "Ping V610"},
        {65, "Request Memory"},
        {83, "Request GPS Parameters"},
        {90, "Crell Ready"},
        {91, "Crell Off"},
        {160, "Command Acknowledge"},
        {161, "Server Challenge"},
        {162, "Command Error"},
        {163, "My Serial Number"},
        {165, "Logical Port"},
        {168, "Manufacturer's Area"},
        {169, "Status"},
        {170, "Routing Table"},
        {172, "GPS ID Strings"},
        {177, "Combination packet"},
        {178, "Digitizer Calibration Packet"},
        {179, "Device list"},
        {184, "Memory Contents"},
        {193, "GPS Parameters"},
        {198, "Crell Acknowledge"},
    };
    return t;
}

} // namespace

// Listed codes come first; then any code from 600 to 699 or 800 to 899 gives an empty text. Others
// name their number: 901 gives "Unknown Message Number 901 ", with a closing blank to set off the
// suffix.
std::string message_text(int code) {
    auto& t = message_table();
    auto it = t.find(code);
    if (it != t.end()) return it->second;
    int group = code / 100;
    if (code >= 0 && (group == 6 || group == 8)) return "";
    return "Unknown Message Number " + std::to_string(code) + " ";
}

std::string error_text(int code) {
    // The top bit of the byte is ignored, so 0x82 gives the text of code 2, "Port in Use". Codes
    // 31 to 127 give an empty text.
    int c = code & 0x7F;
    return c <= 30 ? kErrorTexts[c] : "";
}

std::string command_name(int code) {
    auto& t = command_table();
    auto it = t.find(code);
    if (it != t.end()) return it->second;
    static const char kHex[] = "0123456789ABCDEF";
    // An unlisted code is shown as the two hexadecimal digits of its low byte: 200 gives "$C8".
    return std::string("$") + kHex[(code >> 4) & 15] + kHex[code & 15];
}

// Prints the most significant byte first, so the address must be held as a number in host order,
// not as raw network bytes.
std::string format_ip(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

std::string byte_text(uint8_t value) {
    return std::to_string(value);
}

std::string gps_power_text(int state) {
    static const char* const t[] = {"Off",
                                    "Off due to GPS Lock",
                                    "Off due to PLL Lock",
                                    "Off due to Time Limit",
                                    "Off due to Command",
                                    "On",
                                    "On automatically",
                                    "On by command",
                                    "Cold-start"};
    // The upper limit must follow the table's length; a state outside it gets the fallback text
    // instead of reading past the end. The two functions below work the same way.
    return (state >= 0 && state <= 8) ? t[state] : "Florida";
}

std::string gps_fix_text(int state) {
    static const char* const t[] = {"Off, never locked",
                                    "Off, unknown lock",
                                    "Off, last fix 1D",
                                    "Off, last fix 2D",
                                    "Off, last fix 3D",
                                    "On, never locked",
                                    "On, unknown lock",
                                    "1D Fix",
                                    "2D Fix",
                                    "3D Fix",
                                    "No GPS board"};
    return (state >= 0 && state <= 10) ? t[state] : "Unknown Fix";
}

std::string pll_state_text(int state) {
    static const char* const t[] = {"Off", "Hold", "Tracking", "Locked"};
    return (state >= 0 && state <= 3) ? t[state] : "Unknown";
}

// A data time of 0 means unknown and leaves out the bracketed time: code 103 with no suffix gives
// "{103} DP Tokens have Changed". The suffix follows the text directly, so any separating blank
// must be part of the table entry.
std::string message_line(int code, uint32_t data_time, const std::string& suffix) {
    std::string line = "{" + std::to_string(code) + "}";
    if (data_time)
        line += "[" + seconds_to_text(data_time) + "] ";
    else
        line += " ";
    return line + message_text(code) + suffix;
}

double host_seconds(const TStationContext& ctx) {
    return now_seconds(ctx) + ctx.timezone_bias;
}

namespace {

// Tells whether lines can go into records now. The order matters: both callbacks are tested for
// being set before message_log_ready is called. Callers must not hold message_lock, since that
// call leaves this module.
bool log_ready(TStationContext& ctx) {
    return !ctx.terminate && !ctx.network_code.empty() && ctx.datapath.message_log_ready &&
           ctx.datapath.write_log_lines && ctx.datapath.message_log_ready(ctx);
}

void write_lines(TStationContext& ctx, const std::vector<std::string>& lines) {
    // This return is needed for more than speed. A message raised while lines are being written
    // comes here with an empty list, and going on would clear writing_log under the outer writer.
    if (lines.empty()) return;
    {
        std::lock_guard<std::recursive_mutex> g(ctx.message_lock);
        // The lock covers just the flag and is released before the write, during which new
        // messages can then be added; the flag sends them to the ring.
        ctx.writing_log = true;
    }
    ctx.datapath.write_log_lines(ctx, lines);
    std::lock_guard<std::recursive_mutex> g(ctx.message_lock);
    ctx.writing_log = false;
}

} // namespace

// Can be called from any thread. The line is written directly when the caller is the station
// thread, the message is not from the client, the log is ready and no write is in progress;
// otherwise it waits in the ring.
void add_message(TStationContext& ctx, uint16_t code, uint32_t data_time, bool from_client,
                 const std::string& suffix) {
    TClientMessage copy;
    std::vector<std::string> direct;
    // Records are built on the station thread alone, so on other threads log_ready is not even
    // asked.
    bool on_station_thread = std::this_thread::get_id() == ctx.station_thread_id;
    // Whether records can be written is asked before the message lock is
    // taken: the message lock is a leaf.
    bool ready = on_station_thread && !from_client && log_ready(ctx);
    {
        std::lock_guard<std::recursive_mutex> g(ctx.message_lock);
        TClientMessage& m = ctx.message;
        m.context = &ctx;
        m.code = code;
        m.host_time = uint32_t(std::lround(host_seconds(ctx)));
        m.data_time = data_time;
        // The line is built from the shortened suffix, so the log and the callback show the same
        // text.
        m.suffix = suffix.substr(0, 95);
        std::string line = message_line(code, data_time, m.suffix);
        // A service message (700 to 799) that is not enabled ends here, before it takes a sequence
        // number, so the numbering seen by the callback has no gap. It reaches neither the log nor
        // the callback.
        if (code / 100 == 7 && !(ctx.message_options & kMsgServices)) return;
        m.sequence = ++ctx.message_sequence;
        // A configured depth below 10 is raised to 10.
        size_t depth = std::max<size_t>(10, ctx.create.message_ring_depth);
        if (ready && !ctx.writing_log) {
            // Waiting lines are older, so they go ahead of this one, and the log keeps the order
            // in which messages were raised.
            direct.assign(ctx.message_ring.begin(), ctx.message_ring.end());
            ctx.message_ring.clear();
            direct.push_back(line);
        } else if (ctx.message_ring.size() < depth) {
            // When the ring is full, the new line is dropped and the older ones stay. The callback
            // below still receives the message.
            ctx.message_ring.push_back(line);
        }
        // Copied under the lock, because another thread may overwrite ctx.message as soon as it is
        // released.
        copy = m;
    }
    // Runs without the message lock, so a slow callback does not hold up other threads that add
    // messages.
    if (ctx.create.message_callback) ctx.create.message_callback(&copy);
    write_lines(ctx, direct);
    // Its line waits for the station thread's next tick.
    if (!on_station_thread) wake_station(ctx);
}

// Looks without taking anything out. The lock ends with the inner block, before log_ready is
// called, to keep it a leaf.
bool log_lines_waiting(TStationContext& ctx) {
    {
        std::lock_guard<std::recursive_mutex> g(ctx.message_lock);
        if (ctx.message_ring.empty()) return false;
    }
    return log_ready(ctx);
}

// Writes the lines that had to wait, oldest first. If the log is not ready they stay in the ring
// for a later call.
void flush_pending_messages(TStationContext& ctx) {
    if (!log_ready(ctx)) return;
    std::vector<std::string> lines;
    {
        std::lock_guard<std::recursive_mutex> g(ctx.message_lock);
        // A write in progress must not be entered again; its own messages are picked up by a later
        // flush.
        if (ctx.writing_log || ctx.message_ring.empty()) return;
        lines.assign(ctx.message_ring.begin(), ctx.message_ring.end());
        // Emptied under the same lock as the copy, so a line added in between can be neither lost
        // nor written twice. Lines raised during the write below go into the emptied ring.
        ctx.message_ring.clear();
    }
    write_lines(ctx, lines);
}

} // namespace lib610

namespace lib610 {

// Empties the ring without asking whether the log is ready. The caller then holds the sole copy of
// these lines, oldest first, and they won't reach the message record unless it passes them on.
std::vector<std::string> take_pending_lines(TStationContext& ctx) {
    std::lock_guard<std::recursive_mutex> g(ctx.message_lock);
    std::vector<std::string> lines(ctx.message_ring.begin(), ctx.message_ring.end());
    ctx.message_ring.clear();
    return lines;
}

} // namespace lib610
