#include "core/corvenn.h"

#include <mutex>
#include <vector>

#include "core/mirglob.h"
#include "lib610/libclient.h"
#include "lib610/libmsgs.h"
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

void*& receiver() {
    static void* handle = nullptr;
    return handle;
}

} // namespace

TPocReceiverHooks& poc_receiver_hooks() {
    static TPocReceiverHooks hooks;
    return hooks;
}

void stop_poc_receiver() {
    if (receiver() && poc_receiver_hooks().stop_poc_receiver)
        poc_receiver_hooks().stop_poc_receiver(receiver());
    receiver() = nullptr;
}

void apply_poc_settings() {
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
        reports.swap(queue().reports);
    }
    for (const auto& [kind, r] : reports) {
        if (kind == 1) {
            stop_poc_receiver();
            platform::message_box("POC Receiver Connection Reset, Terminated",
                                  platform::MsgKind::error);
            continue;
        }
        const TStationTable& t = globals().table;
        for (int i = 0; i < t.count; ++i) {
            const TStationRecord& s = *t.records[size_t(i)];
            lib610::TStationContext* ctx = s.context.load();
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
