// Conversion of every record the library exchanges with the datalogger
// between the packet's big-endian form and the host form kept in the station
// context.
//
// Host form: a record's host copy is a byte block with the same field
// offsets as on the wire, every field in the host's own order; a 64-bit
// field keeps its low 32-bit word first (on the wire the high word travels
// first); strings keep their length byte and characters; floats whose
// exponent bits are all 0 or all 1 load as 0. The application reads the
// copies that get_status_block and get_config_block hand out with the same
// offsets.
//
// A record layout is written as a field list: an optional repeat count and a
// letter per field, B byte, W 16-bit, w signed 16-bit, L 32-bit, l signed
// 32-bit, F float, Q 64-bit, Sn a string field of n bytes, Rn n raw bytes,
// Xn n bytes stepped over (zero in the host copy). Example: "4W 6L 8W L".
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace lib610 {

// A host-order record of N bytes with native-order field access by offset.
template <size_t N> struct THostBlock {
    std::array<uint8_t, N> bytes{};

    uint8_t u8(size_t off) const { return bytes[off]; }
    uint16_t u16(size_t off) const {
        uint16_t v;
        std::memcpy(&v, &bytes[off], 2);
        return v;
    }
    int16_t s16(size_t off) const { return int16_t(u16(off)); }
    uint32_t u32(size_t off) const {
        uint32_t v;
        std::memcpy(&v, &bytes[off], 4);
        return v;
    }
    int32_t s32(size_t off) const { return int32_t(u32(off)); }
    void set16(size_t off, uint16_t v) { std::memcpy(&bytes[off], &v, 2); }
    void set32(size_t off, uint32_t v) { std::memcpy(&bytes[off], &v, 4); }
    static constexpr size_t size() { return N; }
};

// Field list helpers.
size_t layout_size(std::string_view layout);
void load_layout(std::string_view layout, const uint8_t*& p, uint8_t* host);
void store_layout(std::string_view layout, const uint8_t* host, uint8_t*& p);

// A 64-bit value as two 32-bit words, low first in the host, high first on the wire.
void store_quad(uint8_t*& p, const uint32_t words[2]);
void load_quad(const uint8_t*& p, uint32_t words[2]);

// ---- Records the library reads fields of ----

// Fixed values (188 bytes).
using TFixedValues = THostBlock<188>;
enum : size_t {
    kFvFlags = 26, // 0x0100 newer architecture, 0x0040 environmental processor, 0x0008 newer web
                   // advertisement
    kFvPropertyTag = 36,
    kFvSerial = 40,
    kFvPacketMemory = 100, // four 32-bit values, data ports 1..4
    kFvRateCodes = 116,    // eight bytes; low 7 bits of the first: highest main rate
    kFvFilterDelays = 124, // two tables of eight signed 32-bit microsecond values
};
extern const char* const kFixedValuesLayout;

// Data port record (52 bytes), sent by "Set Logical Port".
using TLogicalPort = THostBlock<52>;
enum : size_t {
    kLpPort = 0,
    kLpFlags = 2, // bit 0 flooding, bit 2 stop data output, 0x4000 printable form, 0x8000 leave
                  // unsaved flag
    kLpMaxTimeout = 10,
    kLpMinTimeout = 14,
    kLpWindow = 16,
    kLpSequence = 18,
    kLpChannelMasks = 20, // six 16-bit words, channel 1 first
    kLpAckCount = 32,
    kLpAckTimeout = 34,
};
extern const char* const kLogicalPortLayout;
// Global programming (160 bytes): words 5, 6 and 7 (offsets 8, 10, 12) give
// the channel setting codes and the linear-phase choice.
using TGlobalProgramming = THostBlock<160>;
extern const char* const kGlobalProgrammingLayout;
extern const char* const kConfigBlock6Layout;
extern const char* const kManufacturerLayout;
extern const char* const kGpsParametersLayout;

// Routing table (count and up to 40 entries of 12 bytes) and device list
// (count and up to 20 entries of 20 bytes); the count is a 32-bit word first.
using TRoutingTable = THostBlock<4 + 40 * 12>;
using TDeviceList = THostBlock<4 + 20 * 20>;
// Loads as many whole entries as the reply holds, at most the copy's capacity.
void load_routing_table(const uint8_t* data, size_t length, TRoutingTable& table);
void load_device_list(const uint8_t* data, size_t length, TDeviceList& list);
// GPS identification strings: nine 32-byte string fields.
void load_gps_ids(const uint8_t* data, size_t length, uint8_t host[288]);

// Status blocks (types 0..21), as the library keeps them.
constexpr int kStatusTypes = 22;
constexpr size_t kStatusCapacityMax = 480;
// The host copy's size of each type (0 for the types 4 and 14, never kept).
size_t status_capacity(int type);
// Block lengths that a status request expects (the request mask's sum).
size_t status_request_length(int type);
enum : size_t {
    kGsClockQuality = 2,
    kGsSeconds = 8,
    kGsMicroseconds = 12,
    kGsSecondsOffset = 48,
    kDpsBufferUsed = 16,
    kDpsFlags = 30, // bit 1 stay connected, bit 2 shutdown requested
};
// Loads one status block of `type` at p (not beyond `end`) into `host`
// (status_capacity(type) bytes) and moves p past the block as its wire form
// says. False (p unchanged) when the block does not fit in what is left.
bool load_status_block(int type, const uint8_t*& p, const uint8_t* end, uint8_t* host, bool newer);

// Registration challenge (reply 161).
struct TChallenge {
    uint32_t challenge[2] = {0, 0}; // low word first
    uint32_t server_address = 0;
    uint16_t server_port = 0;
    uint16_t registration_number = 0;
};
constexpr size_t kChallengeSize = 16;
void load_challenge(const uint8_t*& p, TChallenge& c);

// Registration answer (command 17): serial, challenge, server address and
// port, registration number, client value and the four digest words.
void store_registration_answer(uint8_t*& p, const uint32_t serial[2], const TChallenge& c,
                               const uint32_t client_value[2], const uint32_t digest[4]);

struct TUserMessage {
    uint32_t sender = 0;
    std::string text; // up to 79 characters
};
void store_user_message(uint8_t*& p, const TUserMessage& m);
void load_user_message(const uint8_t*& p, TUserMessage& m);

struct TMemoryRequest {
    uint32_t address = 0;
    uint16_t count = 0;
    uint16_t memory_type = 0;
};
void store_memory_request(uint8_t*& p, const TMemoryRequest& r);
void load_memory_request(const uint8_t*& p, TMemoryRequest& r); // also the 184 header

// Storage-device hand-over answer (reply 198).
struct THandoverAnswer {
    uint32_t serial[2] = {0, 0};
    uint32_t datalogger_address = 0;
    uint32_t host_address = 0; // serial link: 0 keeps the current one
    uint32_t spare = 0;
    uint16_t base_port = 0;
    uint16_t data_port = 0;
    uint16_t spare2 = 0;
    uint16_t flags = 0; // bit 0 power cycled, bit 1 manual on
    uint16_t spare3 = 0, spare4 = 0;
    uint32_t spare5[2] = {0, 0};
};
constexpr size_t kHandoverAnswerSize = 40;
void load_handover_answer(const uint8_t*& p, THandoverAnswer& a);
// Hand-over request (command 90): the serial number and 24 zero bytes.
void store_handover_request(uint8_t*& p, const uint32_t serial[2]);

// Combination reply header: four 16-bit offsets within the reply.
struct TCombinationHeader {
    uint16_t fixed_values = 0, global_programming = 0, block6 = 0, logical_port = 0;
};
void load_combination_header(const uint8_t*& p, TCombinationHeader& h);

} // namespace lib610
