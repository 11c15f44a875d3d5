/*
 * Gives the application its calls into a station context. A typical call checks the handle, takes
 * the context lock and then either copies state out or leaves a request in the context, which the
 * station thread works on later. A return of 0 from a requesting call therefore means that the
 * request was noted, not that it was carried out. Blocks from the datalogger are handed out once
 * their arrival bit is set; for configuration blocks a missing one is requested by the same call,
 * so the application asks again later.
 */
#include "lib610/libclient.h"
#include "lib610/libdatalink.h" // data path hook-up

#include <cstring>

#include "lib610/libmsgs.h"
#include "lib610/libstrucs.h"
#include "lib610/libthread.h"

namespace lib610 {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
// The common answer to a null context, as an int for the return values.
constexpr int kInvalid = int(TErrorCode::invalid_context);

// The entry with the empty name ends the table. get_module_table returns no length, so a reader
// has to stop there, and new modules go above it.
const TModuleEntry kModules[31] = {
    {"LibClient", 11},
    {"LibStrucs", 15},
    {"LibTypes", 8},
    {"LibMsgs", 12},
    {"LibSupport", 2},
    {"LibStats", 1},
    {"LibSlider", 12},
    {"LibSeed", 3},
    {"LibSample", 9},
    {"LibSampglob", 6},
    {"LibSampcfg", 15},
    {"LibMD5", 1},
    {"LibCvrt", 3},
    {"LibCont", 8},
    {"LibCompress", 1},
    {"LibCmds", 22},
    {"LibVerbose", 6},
    {"LibTokens", 3},
    {"LibOpaque", 4},
    {"LibLogs", 2},
    {"LibFilters", 2},
    {"LibDetect", 0},
    {"LibCtrlDet", 0},
    {"LibArchive", 7},
    {"LibNetServ", 1},
    {"LibDSS", 10},
    {"V610Types", 5},
    {"V610IO", 7},
    {"V610Cvrt", 12},
    {"LibPOC", 0},
    {"", 0},
};

// Rouses the station thread once the operation has let go of the context
// lock: what the operation asked for is the next tick's work, and the thread
// may be sleeping through ticks that had none.
struct TWakeAfter {
    TStationContext& ctx;
    explicit TWakeAfter(TStationContext& c) : ctx(c) {}
    ~TWakeAfter() { wake_station(ctx); }
    // A copy would wake the station a second time when it is destroyed, possibly while the lock is
    // still held.
    TWakeAfter(const TWakeAfter&) = delete;
    TWakeAfter& operator=(const TWakeAfter&) = delete;
};

// Shared by registration (kind 1) and ping session (kind 2). The parameters are copied, so the
// caller's may go away after the return.
int load_block(TStationContext* ctx, const TRegisterParameters& params, uint8_t kind,
               TStationState state) {
    if (!ctx) return kInvalid;
    // Declared before the lock on purpose: locals are destroyed in reverse order, so the lock is
    // released first and the thread is woken after that. With the two lines swapped the thread
    // could wake up and block on the lock at once.
    TWakeAfter wake(*ctx);
    Lock g(ctx->context_lock);
    ctx->pending_reg = params;
    ctx->pending_load = kind;
    ctx->requested_state = state;
    // The blocks of the last registration are gone as soon as the call returns.
    ctx->session.status_arrived = 0;
    ctx->session.config_arrived = 0;
    return 0;
}

// Types 8 to 11 belong to one data port each: with data_port 2 only type 10 passes and 8, 9 and 11
// are refused.
bool type_never_valid(const TStationContext& ctx, int type) {
    return type < 0 || type >= kStatusTypes || type == 4 || type == 14 ||
           (type >= 8 && type <= 11 && type != 8 + ctx.create.data_port);
}

} // namespace

int create_station_context(TStationContext*& handle, TCreateParameters& params,
                           platform::Clock* clock) {
    // The outcome is given twice, as the return value and in params.result; without a handle it is
    // the thread-creation error.
    handle = create_station(params, clock);
    params.result = handle ? 0 : uint8_t(TErrorCode::could_not_create_thread);
    return params.result;
}

void destroy_station_context(TStationContext*& handle) {
    destroy_station(handle);
}

int register_station(TStationContext* ctx, const TRegisterParameters& params) {
    // In this mode an empty address means that the station's address is still to be announced, so
    // the station waits until apply_poc supplies it.
    const bool poc_wait = params.poc_mode && params.address.empty();
    int r =
        load_block(ctx, params, 1, poc_wait ? TStationState::waiting : TStationState::configured);
    // A result of 0 also shows that ctx is not null, which the dereference relies on.
    if (r == 0 && poc_wait) add_station_message(*ctx, 117);
    return r;
}

int start_ping_session(TStationContext* ctx, const TRegisterParameters& params) {
    return load_block(ctx, params, 2, TStationState::ping_only);
}

// With a null context the state is 0 and error holds the invalid-context code; otherwise error is
// the reason given with a state request. stats may be null, but the statistics are computed in
// either case.
uint8_t get_station_state(TStationContext* ctx, uint8_t& error, TOperatingStatistics* stats) {
    if (!ctx) {
        error = kInvalid;
        return 0;
    }
    Lock g(ctx->context_lock);
    compute_statistics(*ctx);
    if (stats) *stats = ctx->operating_statistics;
    error = ctx->reason;
    return uint8_t(ctx->state.load());
}

// The number is taken as it is and only noted; get_station_state shows the old state until the
// station has changed over.
int request_state(TStationContext* ctx, uint8_t state, uint8_t reason) {
    if (!ctx) return kInvalid;
    TWakeAfter wake(*ctx);
    Lock g(ctx->context_lock);
    ctx->requested_state = TStationState(state);
    ctx->reason = reason;
    return 0;
}

int set_status_request(TStationContext* ctx, uint32_t mask, uint16_t interval_seconds) {
    if (!ctx) return kInvalid;
    TWakeAfter wake(*ctx);
    Lock g(ctx->context_lock);
    // Bits the architecture does not offer are dropped without an error. The newer mask leaves out
    // 2, 4, 12 to 15 and 17 to 19; the older one keeps 0 to 20, so 21 is lost. get_status_block
    // refuses the same types and the two must agree.
    ctx->session.status_request_mask = mask & (ctx->newer_architecture ? 0x310FEBu : 0x1FFFFFu);
    ctx->session.status_interval = interval_seconds;
    return 0;
}

// out must have room for status_capacity(type) bytes. Reading does not clear the arrival bit, so
// the same block can be fetched again.
int get_status_block(TStationContext* ctx, int type, uint8_t* out) {
    if (!ctx) return kInvalid;
    Lock g(ctx->context_lock);
    if (type_never_valid(*ctx, type)) return int(TErrorCode::status_not_valid);
    uint32_t bits = ctx->session.status_arrived;
    // Types 12 and 13 are available as soon as one of the arrival bits 12 to 14 is set.
    bool arrived =
        (type == 12 || type == 13) ? (bits & 0x7000u) != 0 : (bits & bit_of(uint32_t(type))) != 0;
    if (!arrived) return int(TErrorCode::status_not_available);
    const bool newer = ctx->newer_architecture;
    static const uint32_t kOlderOnly =
        1u << 2 | 1u << 12 | 1u << 13 | 1u << 15 | 1u << 17 | 1u << 18 | 1u << 19;
    if ((newer && (kOlderOnly & bit_of(uint32_t(type)))) || (!newer && type == 21))
        return int(TErrorCode::status_not_valid);
    // Type 13 has no storage of its own and reads slot 12, but the number of bytes copied still
    // follows the type asked for.
    int slot = type == 13 ? 12 : type;
    std::memcpy(out, ctx->session.status[size_t(slot)].data(), status_capacity(type));
    return 0;
}

// out must hold 160, 188, 52, 288 or 32 bytes for types 0, 1, 2, 3 and 6. Types 4 and 5 copy as
// many bytes as the stored table has at that moment.
int get_config_block(TStationContext* ctx, int type, uint8_t* out) {
    if (!ctx) return kInvalid;
    Lock g(ctx->context_lock);
    TSessionArea& s = ctx->session;
    if (type < 0 || type > 6) return int(TErrorCode::config_not_settable);
    const uint32_t bit = bit_of(uint32_t(type));
    if (!(s.config_arrived & bit)) {
        // The newer architecture has no routing table or device list to ask for, so no request is
        // noted that would stay open.
        if ((type == 4 || type == 5) && ctx->newer_architecture)
            return int(TErrorCode::config_not_settable);
        // The first call for a block normally ends here: the request is noted, the thread woken,
        // and a later call finds the block.
        s.config_requested |= bit;
        wake_station(*ctx);
        return int(TErrorCode::config_not_available);
    }
    switch (type) {
    case 0:
        std::memcpy(out, s.global_programming.bytes.data(), 160);
        break;
    case 1:
        std::memcpy(out, s.fixed_values.bytes.data(), 188);
        break;
    case 2:
        std::memcpy(out, s.logical_port.bytes.data(), 52);
        break;
    case 3:
        std::memcpy(out, s.gps_ids.bytes.data(), 288);
        break;
    case 4:
        std::memcpy(out, s.routing_table.bytes.data(), s.routing_table.size());
        break;
    case 5:
        std::memcpy(out, s.device_list.bytes.data(), s.device_list.size());
        break;
    case 6:
        std::memcpy(out, s.config_block6.bytes.data(), 32);
        break;
    }
    // The data port record, routing table and device list are consumed: the
    // next call asks the datalogger again.
    if (type == 2 || type == 4 || type == 5) s.config_arrived &= ~bit;
    return 0;
}

// Type 2, with 52 bytes, is the one block that can be set. It is copied before the return, and a
// second call before the sending replaces the first.
int set_config_block(TStationContext* ctx, int type, const uint8_t* block) {
    if (!ctx) return kInvalid;
    if (type != 2) return int(TErrorCode::config_not_settable);
    TWakeAfter wake(*ctx);
    Lock g(ctx->context_lock);
    std::memcpy(ctx->session.logical_port_to_set.bytes.data(), block, 52);
    ctx->session.send_set_logical_port = true;
    return 0;
}

// Sets a flag for the station thread; the command may still be running when this returns.
void cancel_command(TStationContext* ctx) {
    if (!ctx) return;
    TWakeAfter wake(*ctx);
    Lock g(ctx->context_lock);
    ctx->session.cancel_command = true;
}

int request_ping(TStationContext* ctx, const TPingRequest& request) {
    if (!ctx) return kInvalid;
    TWakeAfter wake(*ctx);
    Lock g(ctx->context_lock);
    // There is room for one request, so a new ping overwrites one that has not been handled yet.
    ctx->session.ping_request = request;
    ctx->session.ping_state = 1;
    return 0;
}

// Returns the options just set, or the invalid-context code for a null context.
uint16_t set_message_options(TStationContext* ctx, uint16_t options) {
    if (!ctx) return kInvalid;
    Lock g(ctx->context_lock);
    ctx->message_options = options;
    return options;
}

int get_slider_status(TStationContext* ctx, TSliderStatus& out) {
    if (!ctx) return kInvalid;
    Lock g(ctx->context_lock);
    // Outside the running state the stored slider values are not handed out.
    if (ctx->state != TStationState::running) return int(TErrorCode::status_not_available);
    out = ctx->session.slider_status;
    return 0;
}

// Takes no lock and wakes nobody, so it does not wait for the station. The release order makes
// what the caller wrote before visible to a thread that reads the flag with acquire.
void archive_records_written(TStationContext* ctx) {
    if (ctx) ctx->archive_written.store(true, std::memory_order_release);
}

int send_user_message(TStationContext* ctx, const std::string& text) {
    if (!ctx) return kInvalid;
    TWakeAfter wake(*ctx);
    Lock g(ctx->context_lock);
    ctx->session.user_message.sender = 0;
    // Longer texts are cut to 79 characters, and a message not yet sent is replaced.
    ctx->session.user_message.text = text.substr(0, 79);
    ctx->session.send_user_message = true;
    return 0;
}

// An announcement counts as a contact in any state, but its address is taken over only while the
// station waits; otherwise the call returns 0 and changes nothing else.
int apply_poc(TStationContext* ctx, const TPocAnnouncement& poc) {
    if (!ctx) return kInvalid;
    {
        Lock g(ctx->context_lock);
        ++ctx->counters[kStatContacts];
        if (ctx->state != TStationState::waiting) return 0;
        // Built before the registration is overwritten, because the message below names the old
        // address. The comparison for the new-address counter needs the old value too.
        const std::string old_address =
            ctx->reg.address.empty() ? std::string("none")
                                     : ctx->reg.address + ":" + std::to_string(ctx->reg.base_port);
        if (format_ip(poc.address) != ctx->reg.address) ++ctx->counters[kStatNewAddresses];
        ctx->reg.address = format_ip(poc.address);
        ctx->reg.base_port = poc.base_port;
        // The redirect names the old and the new address before the
        // announcement's own text.
        std::string text =
            ctx->reg.address + ":" + std::to_string(poc.base_port) + ", was " + old_address;
        if (!poc.text.empty()) text += ": " + poc.text.substr(0, 250);
        add_station_message(*ctx, 210, text);
        ctx->seconds_not_running = 0;
    }
    // Called after the block has released the lock. The mutex is recursive, so inside the block
    // request_state would still hold it when it wakes the thread.
    return request_state(ctx, uint8_t(TStationState::configured), 0);
}

int get_comm_events(TStationContext* ctx, uint8_t out[416]) {
    if (!ctx) return kInvalid;
    Lock g(ctx->context_lock);
    if (ctx->state != TStationState::running) return int(TErrorCode::status_not_available);
    // Clearing first leaves zeros behind the shorter names, so no old bytes of the caller's buffer
    // remain.
    std::memset(out, 0, 416);
    for (size_t i = 0; i < 32; ++i) {
        const TCommEvent& e = ctx->sampling->comm_events[i];
        // An entry has 13 bytes: the name's length, up to 11 characters and the state. Entry 2
        // starts at 26 with its state at 38, and 32 entries fill the 416 bytes.
        uint8_t* p = out + 13 * i;
        std::string n = e.name.substr(0, 11);
        p[0] = uint8_t(n.size());
        std::memcpy(p + 1, n.data(), n.size());
        p[12] = e.state;
    }
    return 0;
}

// Returns 0 even when the station is not running or the number lies outside 0 to 31; the event is
// then left as it was.
int set_comm_event(TStationContext* ctx, int event, uint8_t state) {
    if (!ctx) return kInvalid;
    Lock g(ctx->context_lock);
    if (ctx->state == TStationState::running && event >= 0 && event < 32)
        ctx->sampling->comm_events[size_t(event)].state = state;
    return 0;
}

int get_detector_list(TStationContext* ctx, std::vector<TDetectorListEntry>& out) {
    if (!ctx) return kInvalid;
    Lock g(ctx->context_lock);
    if (ctx->state != TStationState::running) return int(TErrorCode::status_not_available);
    out = fill_detector_list(*ctx);
    // Works on the list just filled, so it has to come second, under the same lock.
    add_detector_states(*ctx, out); // data path hook-up: the running detectors' state bytes
    return 0;
}

int get_control_detector_list(TStationContext* ctx, std::vector<TControlDetectorListEntry>& out) {
    if (!ctx) return kInvalid;
    Lock g(ctx->context_lock);
    if (ctx->state != TStationState::running) return int(TErrorCode::status_not_available);
    out = fill_control_detector_list(*ctx);
    return 0;
}

// Unlike the detector lists, this one is also given while the station is not running.
int get_lcq_list(TStationContext* ctx, std::vector<TLcqListEntry>& out) {
    if (!ctx) return kInvalid;
    Lock g(ctx->context_lock);
    out = fill_lcq_list(*ctx);
    add_lcq_counters(*ctx, out); // data path hook-up: the channels' counters
    return 0;
}

// A return of 0 does not show that a detector was switched: outside the running state the entry is
// ignored.
int set_detector_enable(TStationContext* ctx, const TDetectorListEntry& entry) {
    if (!ctx) return kInvalid;
    Lock g(ctx->context_lock);
    if (ctx->state == TStationState::running) enable_detector_by_name(*ctx, entry);
    return 0;
}

int get_session_info(TStationContext* ctx, uint8_t out[332]) {
    if (!ctx) return kInvalid;
    Lock g(ctx->context_lock);
    return fill_session_info(*ctx, out);
}

void add_client_message(TStationContext* ctx, uint16_t code, uint32_t data_time,
                        const std::string& text) {
    if (!ctx) return;
    add_message(*ctx, code, data_time, true, text);
}

int set_web_advertisement(TStationContext* ctx, const std::string& port,
                          const std::string& address) {
    if (!ctx) return kInvalid;
    TWakeAfter wake(*ctx);
    Lock g(ctx->context_lock);
    std::string p = port.substr(0, 15);
    // The port text is at most 15 characters and is filled with blanks to at least 8: "80" gets
    // six blanks behind it. The address is kept whole.
    if (p.size() < 8) p.resize(8, ' ');
    ctx->session.web_port_text = p;
    ctx->session.web_address_text = address;
    ctx->session.send_web_advert = true;
    return 0;
}

// The result is a mask, so a null context gives 0 and not an error code.
uint32_t dss_status_blocks(TStationContext* ctx) {
    if (!ctx) return 0;
    Lock g(ctx->context_lock);
    return ctx->dss_mask;
}

std::string dss_status_text(TStationContext* ctx) {
    if (!ctx) return {};
    Lock g(ctx->context_lock);
    // Returned as a copy made under the lock, so the caller can keep it while the station changes
    // its own text.
    return ctx->dss_text;
}

// The table is constant and lives as long as the program; the caller must not free it.
const TModuleEntry* get_module_table() {
    return kModules;
}

} // namespace lib610
