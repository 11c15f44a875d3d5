/*
 * Queues the configuration and interface reads a dialog depends on and leaves flags in the device
 * block for what follows; the engine's one_second() reads crell_status_wanted to poll the status
 * before its interval is up.
 */
#include "brannox/core/crellctl.h"

#include "brannox/core/commands.h"
#include "brannox/core/engine.h"
#include "common/v610cmds.h"

void request_crell_control(TEngine& e) {
    TSessionGlobals& s = e.s;
    TDeviceGlobals& d = e.d;
    bool advanced_queued = false;
    if (!d.newer_model) {
        if ((fixed_values_flags(s) & 0x0040) && !s.env_proc_config_read)
            e.queue_command(code_byte(TCommandCode::request_env_proc_config), 276);
        for (uint16_t key : {uint16_t(0), uint16_t(1), uint16_t(3)}) {
            // Keys 0, 1 and 3 use slots 0, 1 and 2, so key 3 must be mapped.
            if (d.advanced_read[key == 3 ? 2 : key]) continue;
            e.queue_keyed_command(code_byte(TCommandCode::request_advanced_interface), key, 180);
            // The reply to the last one queued ends the wait.
            d.pending_interface_key = key;
            advanced_queued = true;
        }
    }
    if (advanced_queued) {
        d.crell_control_pending = true;
        if (s.expert_mode) return;
    } else if (s.expert_mode) {
        d.deferred_dialog = DeferredDialog::crell_power;
        return;
    }
    d.crell_status_wanted = true;
}
