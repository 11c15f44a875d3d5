// The status family's shared rules: the block table, the block mask of a
// status poll, the stepping of a status reply block by block, the limit on
// asking again for blocks that do not come, the member windows and the
// status interval choice. Plain C++ over the reply bytes: the packet engine
// and the windows both use it, and it is tested without either.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Bits of the status mask (the body of command 31, the head of reply 169).
enum TStatusBit : int {
    STATUS_GENERAL = 0,
    STATUS_GPS = 1,
    STATUS_POWER_SUPPLY = 2,
    STATUS_MISC_ANALOG = 3,
    STATUS_THREADS = 4,
    STATUS_PLL = 5,
    STATUS_SATELLITES = 6,
    STATUS_ARP = 7,
    STATUS_DATA_PORT_1 = 8,
    STATUS_DATA_PORT_4 = 11,
    STATUS_SERIAL_1 = 12,
    STATUS_SERIAL_3 = 14,
    STATUS_ETHERNET = 15,
    STATUS_CRELL_DIALER = 16,
    STATUS_DYNAMIC_IP = 17,
    STATUS_AUX_AD = 18,
    STATUS_SERIAL_SENSOR = 19,
    STATUS_ENV_PROC = 20,
    STATUS_FRONT_END = 21,
    STATUS_ACP = 22,
    STATUS_DATA_PORT_CHANGE = 30,
    STATUS_USER_MESSAGE = 31,
};

constexpr int kStatusBlocks = 23; // bits 0..22 are blocks
constexpr size_t kUserMessageLength = 84;

constexpr uint32_t status_bit(int bit) {
    return 1u << bit;
}

// How a block's length is found when a reply is stepped over it.
enum class TBlockLength { fixed, word_at_0, word_at_2 };

struct TStatusBlockDef {
    int bit;
    const char* constant;
    const char* record;
    size_t maximum; // sizes the expected reply
    TBlockLength length;
};

// The block of `bit` (0..22).
const TStatusBlockDef& status_block_def(int bit);
// Its largest length; 0 for a bit that is no block.
size_t status_block_max(int bit);
// Expected reply length of a request for `mask`: the blocks' largest lengths
// added in bit order, 0 once the running sum has passed 576 (the engine then
// estimates).
uint16_t status_reply_length(uint32_t mask);

// What decides the mask of a poll besides the always-requested blocks.
struct TPollWindows {
    bool gps = false, satellites = false, power_supply = false, threads = false, pll = false,
         arp = false, data_ports = false, interface_status = false, crell_status = false,
         crell_command = false, comm_status = false, aux_ad = false, serial_sensor = false,
         front_end = false, acp = false;
};
struct TPollContext {
    int own_data_port = 0;      // 0..3, the data port of the registration
    int selected_interface = 0; // 0..3 = serial 1..3, ethernet
    uint16_t feature_flags = 0; // fixed values bytes 26-27
    bool acp_present = false;
    bool crell_control_pending = false; // a storage-device control request waits
};
uint32_t build_status_mask(const TPollWindows& w, const TPollContext& c);

// One block found in a reply.
struct TStatusBlockSpan {
    int bit = 0;
    size_t offset = 0; // from the start of the reply data
    size_t length = 0;
};

// A status reply stepped block by block.
struct TStatusReplyLayout {
    uint32_t present = 0;      // the reply's head
    bool user_message = false; // 84 bytes at offset 4, ahead of every block
    bool data_port_change = false;
    std::vector<TStatusBlockSpan> blocks; // whole blocks, in bit order
    // Stepping stopped at a block that the reply does not hold whole (a cut
    // reply); that block and those after it were not taken.
    bool cut_short = false;
};
TStatusReplyLayout step_status_reply(const uint8_t* data, size_t length);

// Bounds the immediate re-requests of blocks that were asked for and did not
// come: each is asked again at once at most kMaxReRequests times in a row;
// then it is given up, so the regular poll runs again. A given-up block is
// still part of the regular polls that want it but is not asked for again at
// once until it has arrived once more.
class TStatusRetries {
  public:
    static constexpr int kMaxReRequests = 3;

    // After a reply to a request for `asked` that brought `received`: the
    // blocks to ask for again at once. `dropped` gets the blocks given up by
    // this reply.
    uint32_t after_reply(uint32_t asked, uint32_t received, uint32_t& dropped);
    void reset();
    uint32_t given_up() const { return given_up_; }

  private:
    std::array<uint8_t, kStatusBlocks> misses_{};
    uint32_t given_up_ = 0;
};

// The line logged when a block is given up.
std::string block_given_up_text(int bit);

// A member of the status window family.
struct TStatusMember {
    const char* klass;
    const char* caption;   // appended to the window-title prefix at the first showing
    const char* menu_item; // the main window's item
    const char* section;   // station.ini section of its place; "" = screen centre
    bool forces_poll;      // its show operation makes the next second poll
};
// The member by its class name ("Tgenstatdlg", "Tfaultdlg", "Tplldlg",
// "Tfestatdlg", "Tlstat4dlg", "Tpstatdlg", "Tgpsdlg", "Tgpssatdlg", "Tpwrdlg",
// "Tboomdlg", "Tthrdlg", "Tarpdlg", "Tucrelcmd_dlg", "Tcommstatdlg",
// "Tauxstatdlg", "Tssstatdlg", "Tepstatdlg", "Tacpstatdlg"); nullptr for any
// other.
const TStatusMember* status_member(const std::string& klass);

// The Status Interval dialog: the radio button checked for the current
// interval (2 and 5 their own, anything else 10).
int status_interval_button(int status_interval);
