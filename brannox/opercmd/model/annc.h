// The announcements editor without its window: the six receiver entries of
// the announcement record edited one tab at a time, the serial-number unlock
// flags, and the packing of the record that command 105 sub-code 2 writes.
// The working copy is the device block's edited announcement record.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "brannox/devicedlg/devicedlg.h"

namespace annc {

constexpr int kEntries = 6;
constexpr size_t kFirstEntry = 8;
constexpr size_t kEntrySize = 16;
constexpr size_t kRecordSize = 104;

constexpr uint16_t kUnlockSerial1 = 0x0100, kUnlockSerial2 = 0x0200, kUnlockEthernet = 0x0800;
constexpr uint16_t kSerial1 = 0x0010, kSerial2 = 0x0020, kEthernet = 0x0080, kStop = 0x0100,
                   kRandomPort = 0x0200;

constexpr const char* kBadReceiver = "Bad PR IP Address, Cancelled";
constexpr const char* kBadRouter = "Bad Router Address, Cancelled";
constexpr const char* kBadPort = "Bad DP Port number, Cancelled";
constexpr const char* kBadTimeout = "Bad Timeout, Cancelled";
constexpr const char* kBadResume = "Bad Resume Time, Cancelled";

// The controls of one tab.
struct TEntryFields {
    std::string receiver, router;
    std::string port = "2254", timeout = "60", resume = "60";
    bool serial1 = false, serial2 = false, ethernet = false;
    std::array<bool, 4> data_port{};
    std::array<bool, 4> data_port_enabled{};
    bool stop = false, random = false;
    bool random_enabled = false;
};

class TAnncForm {
  public:
    TEntryFields fields;
    int tab = 0;
    // "S/N Unlocks".
    bool unlock_ethernet = false, unlock_serial1 = false, unlock_serial2 = false;

    // The received record becomes the working copy; tab "PR 1" shows.
    void load(TDeviceContext& ctx);
    // Fills the fields from entry t of the working copy.
    void show_entry(const TDeviceContext& ctx, int t);
    // Stores the fields into entry t in their order; at the first bad one
    // the rest keep their values and its message is returned ("" all good).
    std::string store_entry(TDeviceContext& ctx, int t);
    // The tab being left is stored (a bad field shows its message and the
    // change still goes ahead), then the new one shows.
    void change_tab(TDeviceContext& ctx, int t);
    // "Stop All": every entry of the working copy gets the stop flag.
    void stop_all(TDeviceContext& ctx);
    // "Apply": stores the current tab and queues the packed record; false
    // (message shown, nothing sent) when a field is bad or the previous
    // write still waits.
    bool apply(TDeviceContext& ctx);

  private:
    int entries_in_use(const TDeviceContext& ctx) const;
    // Entries given on a tab since the load, also beyond the number in use.
    std::array<bool, kEntries> edited_{};
};

} // namespace annc
