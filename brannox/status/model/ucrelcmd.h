// The Crell Control window's logic (older model) and the newer model's
// Recording and Comm. window: which interface is controlled, when the
// controls come back after a command and when the command's note clears
// (counted in status refreshes), the texts, and the command 89 bodies the
// buttons send.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "brannox/status/model/crelltext.h"

// Interface number of the radio buttons "Serial 1", "Serial 2", "Ethernet".
constexpr std::array<int, 3> kCrellInterfaces = {0, 1, 3};
// No button checked: no command goes out.
constexpr int kNoCrellInterface = -1;

// Action words of command 89 (the action plus 0x8000, which also clears the
// interface's time-out counter).
constexpr uint16_t kCrellTurnOffWord = 0xB000;
constexpr uint16_t kCrellAllowVacuumWord = 0xA0B4;
constexpr uint16_t kClearBackOffsWord = 0xE000;
inline uint16_t crell_turn_on_word(int stay_on) {
    return uint16_t(0xC000 + stay_on);
}
inline uint16_t crell_extend_word(int seconds) {
    return uint16_t(0x9000 + seconds);
}

// The 4-byte body of command 89.
std::array<uint8_t, 4> crell_command_body(int interface_number, uint16_t action_word);

// A typed time checked for a button: the action word, or the message that
// cancels the command.
struct TCrellTimeCheck {
    bool ok = false;
    uint16_t word = 0;
    std::string message;
};
// "Turn On Crell": `edt_time`, 120..4095.
TCrellTimeCheck check_stay_on_time(const std::string& text);
// "Extend " and "Keep DP's Connected": `edt_keep`, 30..4095.
TCrellTimeCheck check_extend_time(const std::string& text);

// The `crell_ctrl` bits of an advanced interface record (bits 4-5 of the
// flags word at 152): not 0 when the interface carries a Crell.
int crell_ctrl_of(const uint8_t* advanced_record);

struct TCrellControlInput {
    const uint8_t* block = nullptr;  // the 48-byte block
    std::array<int, 3> crell_ctrl{}; // serial 1, serial 2, ethernet
    int status_interval = 10;        // seconds
    int32_t time_zone_offset = 0;
    std::string date_time_format;
};

struct TCrellControlView {
    std::array<bool, 3> button_enabled{}; // serial 1, serial 2, ethernet
    int checked = -1;                     // index into kCrellInterfaces, -1 none
    bool clear_command_status = false;    // empty `lb_cmdstat`
    // Bit 13 clear: the labels keep what they show.
    bool fill_labels = false;
    std::string current_status, last_power_up, power_ups, time_on;
    bool on_group_enabled = false;  // "Turn On Crell" and "Allow Vacuum"
    bool off_group_enabled = false; // "Turn Off Crell" and "Extend "
};

// The window's own state, kept for the program's life.
class TCrellControl {
  public:
    // One refresh; `checked` is the radio button checked now (-1 none).
    TCrellControlView refresh(const TCrellControlInput& in, int checked);
    // After a command was queued: the counter restarts.
    void command_sent() { refreshes_ = 0; }
    bool lockout_seen() const { return lockout_seen_; }
    int interface_number(int checked) const {
        return checked >= 0 && checked < 3 ? kCrellInterfaces[size_t(checked)] : kNoCrellInterface;
    }

  private:
    bool interface_chosen_ = false;
    int refreshes_ = 1000; // refreshes since the last command
    bool lockout_seen_ = false;
};

// The newer model's window over the communications entry (offset 12).
struct TCommStatusView {
    bool keep_controls = false; // "Keep DP's Connected", "Clear Back-Offs", the back-off group
    std::string current_status, last_power_up, power_ups, time_on;
    std::array<std::string, 3> back_off; // data ports 1-3
};
TCommStatusView comm_status_view(const uint8_t* block, int32_t time_zone_offset,
                                 const std::string& date_time_format);
