/*
 * Builds the memory images a simulated datalogger answers from: named records in RAM, a second
 * copy standing for its EEPROM, and 23 status blocks. The constructor sizes the records from a
 * static table, fills in defaults from the configuration, applies the persona lines on top and
 * then copies RAM to the EEPROM map. Text edits go through apply_line, which parses, to set_bytes,
 * which changes RAM or a status block and leaves the EEPROM map alone. Later, save_all and
 * restore_all copy the writable records one way or the other. Unknown names and malformed lines
 * throw.
 */
#include "tools/v610sim/persona.h"

#include <arpa/inet.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace v610sim {

// Built on the first call and constant afterwards, so the pointers find_record hands out stay
// valid for the rest of the run.
const std::vector<RecordInfo>& record_table() {
    static const std::vector<RecordInfo> t = {
        {"phys", 56, 56, true},      {"comm", 500, 500, true},        {"dp0", 52, 52, true},
        {"dp1", 52, 52, true},       {"dp2", 52, 52, true},           {"dp3", 52, 52, true},
        {"global", 160, 160, true},  {"fixed", 188, 188, false},      {"manuf", 88, 88, true},
        {"routing", 36, 480, false}, {"threadnames", 96, 360, false}, {"gpsid", 288, 288, false},
        {"limits", 20, 20, true},    {"sensor", 32, 32, true},        {"digcal", 48, 48, false},
        {"cnpdev", 20, 400, false},  {"meminfo", 60, 560, false},     {"adv0", 180, 180, true},
        {"adv1", 180, 180, true},    {"adv3", 180, 180, true},        {"gpsparm", 116, 116, true},
        {"sched", 444, 444, true},   {"recenter", 32, 32, true},      {"announce", 104, 104, true},
        {"crell", 244, 244, true},   {"envproc", 276, 276, true},     {"auth", 56, 56, true},
        {"block6", 32, 32, false},   {"auxad", 18, 18, false},        {"smu", 36, 36, false},
    };
    return t;
}

// The comparison is by text and case-sensitive. An unknown name gives null, which callers must
// test for.
const RecordInfo* find_record(const std::string& name) {
    for (const auto& r : record_table())
        if (name == r.name) return &r;
    return nullptr;
}

// A bit outside 0 to 22 gives 0. For blocks made of entries this is the length when full: 492 for
// bit 4 is 12 + 16 x 30, and 196 for bit 7 is 4 + 12 x 16, the same limits the two count setters
// clamp to.
size_t status_block_max(int bit) {
    static const size_t len[23] = {52, 84, 20, 32, 492, 28, 100, 196, 32,  32,  32, 32,
                                   36, 36, 36, 76, 48,  16, 40,  68,  480, 124, 484};
    return bit >= 0 && bit < 23 ? len[bit] : 0;
}

namespace {
// memcpy takes the float's bit pattern without breaking the aliasing rules; wr32 then stores it in
// the same byte order as the integer fields.
void wr_float(uint8_t* p, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    wr32(p, bits);
}

// Returns the address in host order, as a plain number for wr32. Only dotted IPv4 text parses; a
// host name gives 0 instead of an error.
uint32_t ip(const char* text) {
    in_addr a{};
    if (::inet_pton(AF_INET, text, &a) != 1) return 0;
    return ntohl(a.s_addr);
}

// Frequency codes for frequency bits 0..7 (stored at byte 123 - b): 1, 10, 20,
// 40, 50, 100 sps, 200 sps (0x84) and 1,000 sps (0x8A).
const uint8_t kFreqCodes[8] = {1, 10, 20, 40, 50, 100, 0x84, 0x8A};
} // namespace

Persona::Persona(const SimConfig& cfg) : status_(23) {
    // Every record must exist at its default size before the code below writes to fixed offsets in
    // it.
    for (const auto& r : record_table())
        ram_[r.name] = Bytes(r.size, 0);
    const bool v615 = cfg.model == Model::V615;
    const uint32_t eth = ip(cfg.address.c_str());
    const uint32_t ser1 = ip("10.172.53.6"), ser2 = ip("10.172.54.6");

    Bytes& phys = ram_["phys"];
    wr64(&phys[0], cfg.serial);
    wr32(&phys[8], ser1);
    wr32(&phys[12], ser2);
    wr32(&phys[20], eth);
    // The last three bytes are the low 24 bits of the serial number: one ending in 0xABCDEF gives
    // AB, CD, EF.
    const uint8_t mac[6] = {
        0x00, 0x60, 0x61, uint8_t(cfg.serial >> 16), uint8_t(cfg.serial >> 8), uint8_t(cfg.serial)};
    for (int i = 0; i < 6; ++i)
        phys[size_t(24 + i)] = mac[i];
    wr16(&phys[30], cfg.base_port);
    for (size_t off : {34u, 38u, 42u, 46u})
        wr16(&phys[off], 1);

    Bytes& comm = ram_["comm"];
    wr64(&comm[0], cfg.serial);
    wr16(&comm[14], cfg.base_port);
    wr32(&comm[16], eth);
    wr32(&comm[20], 0xFF000000u);
    wr16(&comm[134], 6610); // the built-in storage device's base port

    for (int d = 0; d < 4; ++d) {
        Bytes& dp = ram_["dp" + std::to_string(d)];
        wr16(&dp[0], uint16_t(d));
        wr16(&dp[4], 64);   // a quarter of the packet memory
        wr16(&dp[6], 536);  // mtu
        wr16(&dp[10], 200); // rsnd_max 20 s
        wr16(&dp[14], 20);  // rsnd_min 2 s
        wr16(&dp[16], 128); // window
        wr16(&dp[32], 8);   // ack_cnt
        wr16(&dp[34], 10);  // ack_to 1 s
        if (d == 0) {
            // Channels 1-3 at 100 sps (frequency bit 5), channel 1 also at 1,000 sps (bit 7).
            wr16(&dp[20], 0x00A0);
            wr16(&dp[22], 0x0020);
            wr16(&dp[24], 0x0020);
        }
    }

    Bytes& global = ram_["global"];
    // The codes run backwards: bit 0 lands at byte 123 and bit 7 at byte 116.
    for (int b = 0; b < 8; ++b)
        global[size_t(123 - b)] = kFreqCodes[b];

    Bytes& fixed = ram_["fixed"];
    wr32(&fixed[4], 1); // boot count
    wr16(&fixed[16], v615 ? 0x0023 : 0x0021);
    wr16(&fixed[24], 1);
    wr16(&fixed[26], v615 ? 0x0100 : 0x0000);
    wr16(&fixed[28], cfg.firmware);
    wr16(&fixed[34], 64);
    wr32(&fixed[36], cfg.property_tag);
    wr64(&fixed[40], cfg.serial);
    // Four equal shares of 2097152 at bytes 100 to 115, ending just before the frequency codes
    // that start at 116.
    for (int d = 0; d < 4; ++d)
        wr32(&fixed[size_t(100 + 4 * d)], 8388608 / 4);
    for (int b = 0; b < 8; ++b)
        fixed[size_t(123 - b)] = kFreqCodes[b];

    Bytes& manuf = ram_["manuf"];
    wr32(&manuf[60], 8388608);
    wr16(&manuf[66], v615 ? 615 : 610);
    wr32(&manuf[72], cfg.property_tag);

    for (int k : {0, 1, 3}) {
        Bytes& adv = ram_["adv" + std::to_string(k)];
        wr16(&adv[0], uint16_t(k));
    }
    // The CNP bus: the aux A/D board at 140 (type 32, version 1.0) holding
    // eight single-ended channels at gain 0.
    Bytes& cnpdev = ram_["cnpdev"];
    if (cfg.aux_ad_board) {
        wr16(&cnpdev[0], 140);
        wr16(&cnpdev[2], 32);
        wr16(&cnpdev[4], 0x0100);
    } else {
        // Without the board the list must be empty, not one zeroed entry, so that a power unit
        // added below becomes the first entry.
        cnpdev.clear();
    }
    // The power unit at 100 (type 13, version 1.0) after the board; its
    // memory: block A, block B, the tag identifier and the version.
    if (cfg.smu) {
        Bytes entry(20, 0);
        wr16(&entry[0], 100);
        wr16(&entry[2], 13);
        wr16(&entry[4], 0x0100);
        cnpdev.insert(cnpdev.end(), entry.begin(), entry.end());
    }
    Bytes& smu = ram_["smu"];
    for (size_t k = 0; k < 8; ++k) {
        smu[2 * k] = 50;
        smu[2 * k + 1] = 30;
    }
    wr32(&smu[16], 100 * 360000);
    // Stored as a two's complement byte, 236.
    smu[20] = uint8_t(-20);
    smu[21] = 20;
    smu[22] = 110;
    smu[23] = 150;
    smu[24] = 10;
    smu[25] = 12;
    wr16(&smu[26], cfg.smu_version > 1 ? 7 : 0);
    wr16(&smu[32], cfg.smu_tag_id);
    smu[34] = cfg.smu_version;
    // The board's own memory, with no EEPROM image of the datalogger: a
    // reboot keeps it.
    Bytes& auxad = ram_["auxad"];
    auxad[0] = 8;
    // The high four bits hold the channel and the low four are 8: channel 3 puts 0x38 at byte 8.
    for (size_t ch = 0; ch < 8; ++ch)
        auxad[2 + 2 * ch] = uint8_t(ch << 4 | 8);
    Bytes& crell = ram_["crell"];
    wr16(&crell[0], 4);
    wr16(&crell[2], 3);

    Bytes& auth = ram_["auth"];
    wr64(&auth[0], cfg.serial);
    for (int i = 0; i < 6; ++i)
        wr64(&auth[size_t(8 + 8 * i)], cfg.auth[size_t(i)]);

    // Status blocks: fixed-size ones zero, self-describing ones with their heads.
    for (int bit = 0; bit < 23; ++bit)
        status_[size_t(bit)] = Bytes(status_block_max(bit), 0);
    // Replaces the full-length zeroed block with a shorter one: 12 + 16 x 8 = 140 bytes.
    set_thread_count(8);
    status_[6] = Bytes(4 + 8 * 8, 0);
    wr16(&status_[6][0], 8);
    wr16(&status_[6][2], 4 + 64);
    set_arp_count(4);
    wr16(&status_[18][0], 40);
    wr16(&status_[19][0], 68);
    wr16(&status_[21][0], 2);
    wr16(&status_[21][2], 124);
    wr16(&status_[22][2], 484);
    // A locked PLL (the time since lock follows the clock) and, on both front
    // ends, locked PLLs and a 12.5 V supply; persona lines may change them.
    Bytes& pll = status_[5];
    wr_float(&pll[0], 2051.25f);
    wr_float(&pll[4], 0.000125f);
    wr_float(&pll[8], 0.5f);
    wr_float(&pll[12], 3.25f); // shown 2048 higher
    wr16(&pll[24], 3);         // likewise
    wr16(&pll[26], 0x00C0);
    // The two front-end sections are 60 bytes each, so the second starts at 64 and ends at 124,
    // the block's length.
    for (size_t side : {size_t(4), size_t(64)}) {
        Bytes& fe = status_[21];
        wr_float(&fe[side], 2047.5f);
        wr_float(&fe[side + 4], 0.00025f);
        wr_float(&fe[side + 8], 2047.75f);
        wr32(&fe[side + 16], 2047);
        wr16(&fe[side + 20], 0x00C0);
        wr16(&fe[side + 40], 125);
    }
    // Ethernet: link pulses present, polarity correct.
    wr16(&status_[15][68], 0x8010);

    // Applied last so that persona lines override the defaults above; a bad line throws out of the
    // constructor.
    for (const auto& line : cfg.persona)
        apply_line(line);
    // Copied after the persona lines, so a restore_all without an earlier save brings back the
    // persona's values and not the bare defaults.
    eeprom_ = ram_;
}

// Rebuilds block 4 with zeroed entries, dropping whatever was written to it before. The count is
// clamped to 0 to 30, and the head gets both the count and the total length.
void Persona::set_thread_count(int n) {
    n = std::max(0, std::min(30, n));
    Bytes b(size_t(12 + 16 * n), 0);
    wr16(&b[0], uint16_t(n));
    wr16(&b[2], uint16_t(b.size()));
    status_[4] = std::move(b);
}

// Works like set_thread_count for block 7, with a 4-byte head and up to 16 entries of 12 bytes.
void Persona::set_arp_count(int n) {
    n = std::max(0, std::min(16, n));
    Bytes b(size_t(4 + 12 * n), 0);
    wr16(&b[0], uint16_t(n));
    wr16(&b[2], uint16_t(b.size()));
    status_[7] = std::move(b);
}

Bytes& Persona::ram(const std::string& name) {
    auto it = ram_.find(name);
    if (it == ram_.end()) throw std::runtime_error("unknown record " + name);
    return it->second;
}

// A name missing here is also missing from RAM, so the fallback ends in the exception ram throws.
Bytes& Persona::eeprom(const std::string& name) {
    auto it = eeprom_.find(name);
    if (it == eeprom_.end()) return ram(name);
    return it->second;
}

void Persona::save_all() {
    for (const auto& r : record_table())
        if (r.writable) eeprom_[r.name] = ram_[r.name];
}

// Whole records are replaced, so unsaved RAM changes to writable records are lost; the others keep
// their current contents.
void Persona::restore_all() {
    for (const auto& r : record_table())
        if (r.writable) ram_[r.name] = eeprom_[r.name];
}

void Persona::set_bytes(const std::string& name, size_t offset, const Bytes& bytes) {
    if (name.rfind("status", 0) == 0) {
        int bit = -1;
        try {
            // A missing or oversized number throws, leaving bit at -1 for the range check to
            // reject.
            bit = std::stoi(name.substr(6));
        } catch (const std::logic_error&) {
        }
        if (bit < 0 || bit > 22) throw std::runtime_error("no status block " + name);
        Bytes& b = status_[size_t(bit)];
        // A block built short may grow to its full length: block 4 starts at 140 bytes but can
        // reach 492. The length word in its head is not updated here.
        if (offset + bytes.size() > std::max(b.size(), status_block_max(bit)))
            throw std::runtime_error("bytes beyond status block " + name);
        if (b.size() < offset + bytes.size()) b.resize(offset + bytes.size());
        std::copy(bytes.begin(), bytes.end(), b.begin() + long(offset));
        return;
    }
    const RecordInfo* info = find_record(name);
    if (!info) throw std::runtime_error("unknown record " + name);
    if (offset + bytes.size() > info->max_size)
        throw std::runtime_error("bytes beyond record " + name);
    Bytes& b = ram_[name];
    // Growth fills any gap with zeros: 4 bytes at offset 40 of a 20-byte cnpdev make it 44 long,
    // with 20 to 39 zero. Shorter writes never shrink the record.
    if (b.size() < offset + bytes.size()) b.resize(offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), b.begin() + long(offset));
}

void Persona::apply_line(const std::string& line) {
    std::istringstream in(line);
    std::string name, off, hex;
    if (!(in >> name)) return; // blank
    if (name[0] == '#') return;
    // Only three words are read, so the hex bytes must be written without spaces; further words
    // are ignored.
    if (!(in >> off >> hex))
        throw std::runtime_error("persona line needs: record offset hexbytes: " + line);
    Bytes bytes;
    if (!parse_hex_bytes(hex, bytes))
        throw std::runtime_error("bad hex bytes in persona line: " + line);
    size_t offset = 0;
    try {
        size_t used = 0;
        // Base 0 accepts decimal, hex and octal: 16, 0x10 and 020 mean the same offset. The used
        // count rejects trailing characters, as in 12x, and its exception is turned into the
        // message below.
        offset = std::stoul(off, &used, 0);
        if (used != off.size()) throw std::invalid_argument(off);
    } catch (const std::logic_error&) {
        throw std::runtime_error("bad offset in persona line: " + line);
    }
    set_bytes(name, offset, bytes);
}

// Reads the phys record in RAM, so it follows edits to that record; the serial copies in comm,
// fixed and auth are separate bytes.
uint64_t Persona::serial() const {
    return rd64(ram_.at("phys").data());
}

uint32_t Persona::serial1_address() const {
    return rd32(ram_.at("phys").data() + 8);
}

} // namespace v610sim
