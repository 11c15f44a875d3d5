// The point-of-contact receiver: dataloggers with a dynamic address announce
// themselves in UDP packets, and a station waiting for its datalogger (state
// 13) takes the announced address. The receiver's thread only queues what it
// hears; the UI timer hands each announcement to the station it names, so a
// library context is never used from the receiver's thread while the UI
// thread tears it down, and the receiver is never stopped from its own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class TMainView;

// What the receiver reports (kind 0), or that its socket failed (kind 1).
struct TPocReport {
    uint32_t serial[2] = {0, 0}; // low word first
    uint32_t address = 0;        // host order
    uint16_t base_port = 0;
    uint16_t data_port = 0; // 0..3
};

// The receiver: the library's listener unless a test stands in for it.
struct TPocReceiverHooks {
    std::function<void*(uint16_t port, std::function<void(int kind, const TPocReport&)> report)>
        start_poc_receiver;
    std::function<void(void*)> stop_poc_receiver;
};
TPocReceiverHooks& poc_receiver_hooks();

// Starts the receiver on the program's port (stopping a running one first),
// or stops it when the port is 0.
void apply_poc_settings();
void stop_poc_receiver();

// The Corvenn Receiver dialog: the port box and the Enable box as the
// dialog opens (the port set, checked; none, "2254" unchecked).
struct TPocDialogValues {
    std::string port = "2254";
    bool enabled = false;
};
TPocDialogValues poc_dialog_values();
// Apply: with Enable a port number 0..65535 (else "Invalid Port Number,
// Cancelled" and false: the dialog stays open); the port becomes the
// program's (0 without Enable) and the receiver follows it.
bool apply_poc_dialog(const TPocDialogValues& values);

// The receiver's callback (its own thread): queues the report.
void on_poc_received(int kind, const TPocReport& report);
// UI thread, every tick: the queued reports. A failed socket shows "POC
// Receiver Connection Reset, Terminated" and stops the receiver; an
// announcement goes to the first station with a context whose serial number
// and data port it names.
void deliver_poc_reports();
