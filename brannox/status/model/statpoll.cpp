/*
 * Decides which status blocks a poll asks for, splits the reply into blocks and tracks the ones
 * that failed to arrive. build_status_mask makes the request mask from the open windows and the
 * station's features, and step_status_reply turns the reply into offsets and lengths.
 * TStatusRetries then compares the asked and received masks, and is the one part that keeps state
 * between replies. All of them number blocks by status bit, which is also the row number in the
 * block table.
 */
#include "brannox/status/model/statpoll.h"

#include "common/byteorder.h"

namespace {

// Rows are indexed by bit, so each must stay at the position its first value names. For a fixed
// block the number is its exact length in the reply; the other kinds carry their own length word
// at offset 0 or 2.
const TStatusBlockDef kBlocks[kStatusBlocks] = {
    {0, "STATUS_GENERAL", "TGeneralStatus", 52, TBlockLength::fixed},
    {1, "STATUS_GPS", "TGpsStatus", 84, TBlockLength::fixed},
    {2, "STATUS_POWER_SUPPLY", "TPowerSupplyStatus", 20, TBlockLength::fixed},
    {3, "STATUS_MISC_ANALOG", "TMiscAnalogStatus", 32, TBlockLength::fixed},
    {4, "STATUS_THREADS", "TThreadStatus", 492, TBlockLength::word_at_2},
    {5, "STATUS_PLL", "TPllStatus", 28, TBlockLength::fixed},
    {6, "STATUS_SATELLITES", "TSatelliteStatus", 100, TBlockLength::word_at_2},
    {7, "STATUS_ARP", "TArpStatus", 196, TBlockLength::word_at_2},
    {8, "STATUS_DATA_PORT_1", "TLogicalPortStatus", 32, TBlockLength::fixed},
    {9, "STATUS_DATA_PORT_2", "TLogicalPortStatus", 32, TBlockLength::fixed},
    {10, "STATUS_DATA_PORT_3", "TLogicalPortStatus", 32, TBlockLength::fixed},
    {11, "STATUS_DATA_PORT_4", "TLogicalPortStatus", 32, TBlockLength::fixed},
    {12, "STATUS_SERIAL_1", "TSerialPortStatus", 36, TBlockLength::fixed},
    {13, "STATUS_SERIAL_2", "TSerialPortStatus", 36, TBlockLength::fixed},
    {14, "STATUS_SERIAL_3", "TSerialPortStatus", 36, TBlockLength::fixed},
    {15, "STATUS_ETHERNET", "TEthernetStatus", 76, TBlockLength::fixed},
    {16, "STATUS_CRELL_DIALER", "TCrellDialerStatus", 48, TBlockLength::fixed},
    {17, "STATUS_DYNAMIC_IP", "TDynamicIpStatus", 16, TBlockLength::fixed},
    {18, "STATUS_AUX_AD", "TAuxAdStatus", 40, TBlockLength::word_at_0},
    {19, "STATUS_SERIAL_SENSOR", "TSerialSensorStatus", 68, TBlockLength::word_at_0},
    {20, "STATUS_ENV_PROC", "TEnvProcStatus", 480, TBlockLength::fixed},
    {21, "STATUS_FRONT_END", "TFrontEndStatus", 124, TBlockLength::word_at_2},
    {22, "STATUS_ACP", "TAcpStatus", 484, TBlockLength::word_at_2},
};

const TStatusMember kMembers[] = {
    {"Tgenstatdlg", " General Status", "mn_gen", "genstat", true},
    {"Tfaultdlg", "Fault Code", "mn_fc", "", false},
    {"Tplldlg", " PLL Status", "mn_pll", "pll", true},
    {"Tlstat4dlg", " - Config - Data Port Status", "mn_lkst", "log", true},
    {"Tpstatdlg", "", "mn_pstat", "pstat", true},
    {"Tfestatdlg", " Front-End Status", "mn_festat", "festat", true},
    {"Tgpsdlg", " GPS Status", "mn_gps", "gps", true},
    {"Tgpssatdlg", " GPS Satellites being Tracked", "mn_sat", "gpssat", true},
    {"Tpwrdlg", " SMU", "mn_pwr", "power", true},
    {"Tboomdlg", " Miscellaneous Analog", "mn_boom", "boom", true},
    {"Tthrdlg", " Thread Status", "mn_thread", "threads", true},
    {"Tarpdlg", " Ethernet ARP Status", "mn_arp", "arp", true},
    {"Tucrelcmd_dlg", " Crell Control", "", "", true},
    {"Tcommstatdlg", " Recording and Comm. Status", "mn_crell", "crell", true},
    {"Tauxstatdlg", " Aux A/D Data Samples", "mn_auxstat", "aux", false},
    {"Tssstatdlg", " Serial Sensor", "mn_ssstat", "ss", false},
    {"Tepstatdlg", " Environmental Processor", "mn_epstat", "ep", false},
    {"Tacpstatdlg", " Auxiliary Channel Processor", "mn_acpstat", "acp", false},
};

} // namespace

// An out-of-range bit gets the row of block 0, so the reference is valid for any argument.
// status_block_max answers 0 for such a bit instead.
const TStatusBlockDef& status_block_def(int bit) {
    return kBlocks[bit >= 0 && bit < kStatusBlocks ? bit : 0];
}

size_t status_block_max(int bit) {
    return bit >= 0 && bit < kStatusBlocks ? kBlocks[bit].maximum : 0;
}

// Adds up the maximum lengths of the blocks asked for. The 576 test comes before each addition, so
// the last block may carry the sum past it, but a further one makes the result 0. Blocks 0, 4 and
// 6 give 52 + 492 + 100 = 644; adding block 7 gives 0.
uint16_t status_reply_length(uint32_t mask) {
    size_t sum = 0;
    for (int bit = 0; bit < kStatusBlocks; ++bit) {
        if (!(mask & status_bit(bit))) continue;
        if (sum > 576) return 0;
        sum += kBlocks[bit].maximum;
    }
    return sum > 0xFFFF ? 0 : uint16_t(sum);
}

uint32_t build_status_mask(const TPollWindows& w, const TPollContext& c) {
    const uint16_t f = c.feature_flags;
    // These two blocks and the client's own data port are asked for whatever windows are open.
    // With no windows, port 0 and no features the mask is 0x109.
    uint32_t m = status_bit(STATUS_GENERAL) | status_bit(STATUS_MISC_ANALOG);
    m |= status_bit(STATUS_DATA_PORT_1 + (c.own_data_port & 3));
    if (w.data_ports) m |= 0xFu << STATUS_DATA_PORT_1;
    if (w.gps) m |= status_bit(STATUS_GPS);
    if (w.satellites) m |= status_bit(STATUS_SATELLITES);
    if (w.power_supply) m |= status_bit(STATUS_POWER_SUPPLY);
    if (w.pll) m |= status_bit(STATUS_PLL);
    if (w.threads) m |= status_bit(STATUS_THREADS);
    if (w.arp) m |= status_bit(STATUS_ARP);
    // One interface block is asked for, the selected one, because the window shows a single
    // interface at a time.
    if (w.interface_status) {
        m |= status_bit(STATUS_SERIAL_1 + (c.selected_interface & 3));
        if (f & 0x0002) m |= status_bit(STATUS_DYNAMIC_IP);
    }
    if (w.crell_status || w.crell_command || c.crell_control_pending || w.comm_status)
        m |= status_bit(STATUS_CRELL_DIALER);
    // From here an open window is not enough: the station must also have the feature, or the block
    // would be asked for in vain.
    if (w.aux_ad && (f & 0x0004)) m |= status_bit(STATUS_AUX_AD);
    if (w.serial_sensor && (f & 0x0010)) m |= status_bit(STATUS_SERIAL_SENSOR);
    if (w.front_end && (f & 0x0100)) m |= status_bit(STATUS_FRONT_END);
    if (w.acp && c.acp_present) m |= status_bit(STATUS_ACP);
    // The environmental processor's block comes with every poll when one is supported.
    if (f & 0x0040) m |= status_bit(STATUS_ENV_PROC);
    return m;
}

// The reply is a 32-bit mask of what is present, then the user message if flagged, then the blocks
// in ascending bit order with nothing between them. Each block's place depends on the lengths of
// all before it, so the walk cannot skip one. The result holds offsets into data, not copies.
TStatusReplyLayout step_status_reply(const uint8_t* data, size_t length) {
    TStatusReplyLayout r;
    if (length < 4) {
        r.cut_short = true;
        return r;
    }
    r.present = be32(data);
    size_t at = 4;
    if (r.present & status_bit(STATUS_USER_MESSAGE)) {
        if (length - at < kUserMessageLength) {
            // Every block would be read from the wrong place: take none.
            r.cut_short = true;
            return r;
        }
        r.user_message = true;
        at += kUserMessageLength;
    }
    r.data_port_change = (r.present & status_bit(STATUS_DATA_PORT_CHANGE)) != 0;
    for (int bit = 0; bit < kStatusBlocks; ++bit) {
        if (!(r.present & status_bit(bit))) continue;
        const size_t left = length - at;
        size_t len = kBlocks[bit].maximum;
        switch (kBlocks[bit].length) {
        case TBlockLength::fixed:
            break;
        case TBlockLength::word_at_0:
            // Too few bytes are left to read the length word, so a length one larger than the
            // remainder is set to trip the check below.
            if (left < 2)
                len = left + 1;
            else
                len = be16(data + at);
            break;
        case TBlockLength::word_at_2:
            if (left < 4)
                len = left + 1;
            else
                len = be16(data + at + 2);
            break;
        }
        // Blocks already listed are whole and stay usable; this one and all after it are dropped.
        if (len > left) {
            r.cut_short = true;
            break;
        }
        r.blocks.push_back({bit, at, len});
        at += len;
    }
    return r;
}

// Returns the blocks to ask for again and sets dropped to those given up by this very reply, so
// each giving-up is reported once. With a limit of N, misses 1 to N lead to another request and
// miss N + 1 gives up.
uint32_t TStatusRetries::after_reply(uint32_t asked, uint32_t received, uint32_t& dropped) {
    dropped = 0;
    uint32_t again = 0;
    for (int bit = 0; bit < kStatusBlocks; ++bit) {
        const uint32_t b = status_bit(bit);
        // An arrival clears the count and the given-up mark even if the block was not asked for,
        // so a later loss starts with a full set of retries.
        if (received & b) {
            misses_[size_t(bit)] = 0;
            given_up_ &= ~b;
            continue;
        }
        // A block not asked for keeps its count, since its absence is no miss.
        if (!(asked & b) || (given_up_ & b)) continue;
        if (misses_[size_t(bit)] >= kMaxReRequests) {
            misses_[size_t(bit)] = 0;
            given_up_ |= b;
            dropped |= b;
        } else {
            ++misses_[size_t(bit)];
            again |= b;
        }
    }
    return again;
}

void TStatusRetries::reset() {
    misses_.fill(0);
    given_up_ = 0;
}

// The count includes the first request as well as the repeats, hence the added 1.
std::string block_given_up_text(int bit) {
    return "Status Block " + std::to_string(bit) + " Not Delivered after " +
           std::to_string(TStatusRetries::kMaxReRequests + 1) + " Requests, No Longer Re-Requested";
}

// The match is exact and case-sensitive. The pointer refers to the static table, so it stays valid
// and must not be freed; an unknown name gives null.
const TStatusMember* status_member(const std::string& klass) {
    for (const TStatusMember& m : kMembers)
        if (klass == m.klass) return &m;
    return nullptr;
}

// Only 2, 5 and 10 have a button, so any other interval, such as 0 or 7, selects 10.
int status_interval_button(int status_interval) {
    return status_interval == 2 || status_interval == 5 ? status_interval : 10;
}
