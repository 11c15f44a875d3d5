/*
 * Runs the listener for datalogger announcements and passes them on to matching stations' library
 * contexts. The receiver's thread enters through on_poc_received, which appends to a locked queue;
 * deliver_poc_reports empties that queue on the UI thread and does the matching there. The dialog
 * sets the program's port, and apply_poc_settings restarts the receiver from it through
 * replaceable hooks.
 */
#include "mirva2/core/corvenn.h"

#include <mutex>
#include <vector>

#include "lib610/libclient.h"
#include "lib610/libmsgs.h"
#include "lib610/libpoc.h"
#include "mirva2/core/mirglob.h"
#include "platform/msgbox.h"

namespace {

struct TPocQueue {
    std::mutex lock;
    std::vector<std::pair<int, TPocReport>> reports;
};

TPocQueue& queue() {
    static TPocQueue q;
    return q;
}

// Null means no receiver is held. The handle has no lock, so starting and stopping belong on the
// UI thread.
void*& receiver() {
    static void* handle = nullptr;
    return handle;
}

} // namespace

TPocReceiverHooks& poc_receiver_hooks() {
    static TPocReceiverHooks hooks = [] {
        TPocReceiverHooks h;
        h.start_poc_receiver = [](uint16_t port,
                                  std::function<void(int, const TPocReport&)> report) -> void* {
            lib610::TPocParameters p;
            p.port = port;
            // Copies the fields into the program's own report type, so the queue holds nothing
            // that refers to the library's report.
            p.callback = [report](uint8_t kind, const lib610::TPocReport& r) {
                TPocReport c;
                c.serial[0] = r.serial_low;
                c.serial[1] = r.serial_high;
                c.address = r.address;
                c.base_port = r.base_port;
                c.data_port = r.data_port;
                report(kind, c);
            };
            return lib610::start_poc_receiver(p);
        };
        h.stop_poc_receiver = [](void* handle) {
            lib610::stop_poc_receiver(static_cast<lib610::TPocReceiver*>(handle));
        };
        return h;
    }();
    return hooks;
}

TPocDialogValues poc_dialog_values() {
    TPocDialogValues v;
    if (globals().poc_port != 0) {
        v.port = std::to_string(globals().poc_port);
        v.enabled = true;
    }
    return v;
}

bool apply_poc_dialog(const TPocDialogValues& v) {
    uint16_t port = 0;
    if (v.enabled) {
        // A UDP port: digits only, within 0..65535.
        const bool digits = !v.port.empty() && v.port.size() <= 5 &&
                            v.port.find_first_not_of("0123456789") == std::string::npos;
        // The length and digit tests come first so that stoul cannot throw: 99999 gets past them
        // and fails the range test. Port 0 is accepted and leaves the receiver off.
        if (!digits || std::stoul(v.port) > 65535) {
            platform::message_box("Invalid Port Number, Cancelled", platform::MsgKind::error);
            return false;
        }
        port = uint16_t(std::stoul(v.port));
    }
    globals().poc_port = port;
    apply_poc_settings();
    return true;
}

void stop_poc_receiver() {
    if (receiver() && poc_receiver_hooks().stop_poc_receiver)
        poc_receiver_hooks().stop_poc_receiver(receiver());
    receiver() = nullptr;
}

void apply_poc_settings() {
    // The old receiver is stopped first, even for an unchanged port, so the new one does not
    // compete with it for the socket.
    stop_poc_receiver();
    const uint16_t port = globals().poc_port;
    if (port != 0 && poc_receiver_hooks().start_poc_receiver)
        receiver() = poc_receiver_hooks().start_poc_receiver(port, &on_poc_received);
}

void on_poc_received(int kind, const TPocReport& report) {
    std::lock_guard<std::mutex> g(queue().lock);
    queue().reports.emplace_back(kind, report);
}

void deliver_poc_reports() {
    std::vector<std::pair<int, TPocReport>> reports;
    {
        std::lock_guard<std::mutex> g(queue().lock);
        // Swapping lets the lock go before the work below, so an open message box does not keep
        // the receiver's thread waiting to queue.
        reports.swap(queue().reports);
    }
    for (const auto& [kind, r] : reports) {
        if (kind == 1) {
            stop_poc_receiver();
            platform::message_box("POC Receiver Connection Reset, Terminated",
                                  platform::MsgKind::error);
            // Reports queued after the failure are still handled.
            continue;
        }
        const TStationTable& t = globals().table;
        for (int i = 0; i < t.count; ++i) {
            const TStationRecord& s = *t.records[size_t(i)];
            lib610::TStationContext* ctx = s.context.load();
            // The data port tells apart stations that share one datalogger's serial number.
            if (!ctx || s.create.serial_number[0] != r.serial[0] ||
                s.create.serial_number[1] != r.serial[1] || s.data_port() != r.data_port)
                continue;
            lib610::TPocAnnouncement update;
            update.address = r.address;
            update.base_port = r.base_port;
            update.text = lib610::format_ip(r.address) + ":" + std::to_string(r.base_port);
            lib610::apply_poc(ctx, update);
            break;
        }
    }
}
