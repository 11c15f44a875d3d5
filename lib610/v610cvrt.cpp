/*
 * Converts the datalogger's big-endian records to host-order copies and back, driven by short text
 * field lists. A single parser walks a list and hands out its fields; loading, storing and
 * measuring each act on them, so the two directions cannot disagree on the order. Host copies are
 * packed, with a field at the same offset as in its list. The functions that take the packet
 * pointer by reference move it past what they used, so records can be read or written in sequence.
 * Bounds are checked in the status block loader and the table loaders; elsewhere the caller must
 * provide enough bytes.
 */
#include "lib610/v610cvrt.h"

#include <algorithm>

#include "common/byteorder.h"
#include "lib610/libcvrt.h"

namespace lib610 {

// A number before a letter repeats the field. B is one byte, W and w are two, L, l and F four, Q
// eight, with small letters signed. S, R and X take their width after the letter. This list comes
// to 188 bytes.
const char* const kFixedValuesLayout = "4L 10W L 4Q 7L 4L 8B 8l 8l";
const char* const kLogicalPortLayout = "10W 6W W W L 4W L";
// 160 bytes in all. The second group of six signed words starts at 144, where the gain error of
// the station report reads its expected values.
const char* const kGlobalProgrammingLayout = "12W w W W W L 48w 6w 6w L";
const char* const kConfigBlock6Layout = "8L";
// The space after X16 is needed: "X164W" would be read as a width of 164 followed by one W.
const char* const kManufacturerLayout = "X16 4W L L 6L L L W W w w L L";
const char* const kGpsParametersLayout = "6W L W W 8F L L";

namespace {

// Fixed layouts of the status blocks whose length never varies.
const char* const kGeneralLayout = "4W 6L 8W L";
// The S widths include the length byte, and the strings are copied as they are. The list comes to
// 84 bytes.
const char* const kGpsLayout = "4W S10 S12 S6 S12 S14 S14 L L";
const char* const kPowerLayout = "W w W W W W w W W B B";
const char* const kPllLayout = "4F l L w W";
const char* const kDataPortLayout = "6L 4W";
const char* const kSerialLayout = "L L W W 6L";
const char* const kEthernetLayout = "L L W W 14L W W L";
const char* const kDynamicIpLayout = "4L";
// Must add up to 240 bytes, as the second half is loaded at host + 240. The group from "B B B B"
// to "R3 B" takes 28 bytes and occurs four times.
const char* const kEnvProcHalf =
    "3F L l W W Q 6L 5W B B L W W L l 4l "
    "B B B B R6 R13 B R3 B B B B B R6 R13 B R3 B B B B B R6 R13 B R3 B B B B B R6 R13 B R3 B "
    "Q B B W L 3L";
// 60 bytes, the stride used for its entries in both the block and the host copy.
const char* const kFrontEndEntry = "3F L l W W 4L W W W w Q 4B";

// One field list element.
struct Field {
    char kind;
    int count; // repeat count, or the byte width of S, R and X
};

// Walks the field list, calling f(kind, width) per field.
template <typename F> void walk(std::string_view layout, F f) {
    // For "4W S10" the callback runs four times with ('W', 0) and once with ('S', 10). A letter
    // without a number counts once, and a number at the end without a letter is ignored.
    size_t i = 0;
    while (i < layout.size()) {
        if (layout[i] == ' ') {
            ++i;
            continue;
        }
        int n = 0;
        bool has_n = false;
        while (i < layout.size() && layout[i] >= '0' && layout[i] <= '9') {
            n = n * 10 + (layout[i++] - '0');
            has_n = true;
        }
        if (i >= layout.size()) break;
        char k = layout[i++];
        if (k == 'S' || k == 'R' || k == 'X') {
            int w = 0;
            while (i < layout.size() && layout[i] >= '0' && layout[i] <= '9')
                w = w * 10 + (layout[i++] - '0');
            for (int r = 0; r < (has_n ? n : 1); ++r)
                f(k, w);
        } else {
            for (int r = 0; r < (has_n ? n : 1); ++r)
                f(k, 0);
        }
    }
}

size_t width_of(char k, int w) {
    switch (k) {
    case 'B':
        return 1;
    case 'W':
    case 'w':
        return 2;
    case 'L':
    case 'l':
    case 'F':
        return 4;
    case 'Q':
        return 8;
    // S, R and X take the width given in the list. An unknown letter arrives with width 0 and so
    // takes no space.
    default:
        return size_t(w);
    }
}

// memcpy, because packed fields need not be aligned for their type: the Q in the second part of
// kEnvProcHalf lies at 212, not a multiple of 8.
template <typename T> void put_native(uint8_t* h, T v) {
    std::memcpy(h, &v, sizeof v);
}
template <typename T> T get_native(const uint8_t* h) {
    T v;
    std::memcpy(&v, h, sizeof v);
    return v;
}

} // namespace

size_t layout_size(std::string_view layout) {
    size_t n = 0;
    walk(layout, [&](char k, int w) { n += width_of(k, w); });
    return n;
}

// There is no length check: p and host must both have layout_size(layout) bytes. On return p
// stands just after the record, while host is unchanged for the caller.
void load_layout(std::string_view layout, const uint8_t*& p, uint8_t* host) {
    size_t off = 0;
    walk(layout, [&](char k, int w) {
        uint8_t* h = host + off;
        switch (k) {
        case 'B':
            *h = load_byte(p);
            break;
        case 'W':
            put_native(h, load_word(p));
            break;
        case 'w':
            put_native(h, load_sword(p));
            break;
        case 'L':
            put_native(h, load_long(p));
            break;
        case 'l':
            put_native(h, load_slong(p));
            break;
        case 'F':
            put_native(h, load_single(p));
            break;
        // The wire has the high word first and the host copy the low word first. Wire words 1, 2
        // are stored as 2, 1.
        case 'Q': {
            uint32_t q[2];
            load_quad(p, q);
            put_native(h, q[0]);
            put_native(h + 4, q[1]);
            break;
        }
        case 'S':
        case 'R':
            load_bytes(p, h, w);
            break;
        // Skipped bytes are zeroed in the host copy, so what was there before does not remain and
        // later fields keep their offsets.
        case 'X':
            std::memset(h, 0, size_t(w));
            p += w;
            break;
        }
        off += width_of(k, w);
    });
}

void store_layout(std::string_view layout, const uint8_t* host, uint8_t*& p) {
    size_t off = 0;
    walk(layout, [&](char k, int w) {
        const uint8_t* h = host + off;
        switch (k) {
        case 'B':
            store_byte(p, *h);
            break;
        case 'W':
        // Signed and unsigned share one case, since the bit pattern sent is the same; the same
        // holds for the longs below.
        case 'w':
            store_word(p, get_native<uint16_t>(h));
            break;
        case 'L':
        case 'l':
            store_long(p, get_native<uint32_t>(h));
            break;
        case 'F':
            store_single(p, get_native<float>(h));
            break;
        case 'Q': {
            uint32_t q[2] = {get_native<uint32_t>(h), get_native<uint32_t>(h + 4)};
            store_quad(p, q);
            break;
        }
        case 'S':
        case 'R':
            store_bytes(p, h, w);
            break;
        // Sent as zeros, whatever the host copy holds there.
        case 'X':
            std::memset(p, 0, size_t(w));
            p += w;
            break;
        }
        off += width_of(k, w);
    });
}

void store_quad(uint8_t*& p, const uint32_t words[2]) {
    // words[0] is the low half, so the high half is written first.
    store_long(p, words[1]);
    store_long(p, words[0]);
}

void load_quad(const uint8_t*& p, uint32_t words[2]) {
    words[1] = load_long(p);
    words[0] = load_long(p);
}

void load_routing_table(const uint8_t* data, size_t length, TRoutingTable& table) {
    // Clearing first removes entries left from a longer, earlier table.
    table = {};
    // Whole 12-byte entries up to 40: a length of 500 holds 41 and gives 40, and a length of 30
    // gives 2 with the last 6 bytes ignored. The count goes into the first long, with the entries
    // from offset 4.
    uint32_t n = uint32_t(std::min<size_t>(length / 12, 40));
    table.set32(0, n);
    const uint8_t* p = data;
    for (uint32_t i = 0; i < n; ++i)
        load_layout("L W W L", p, table.bytes.data() + 4 + 12 * i);
}

void load_device_list(const uint8_t* data, size_t length, TDeviceList& list) {
    list = {};
    // The same scheme with 20-byte entries, at most 20 of them.
    uint32_t n = uint32_t(std::min<size_t>(length / 20, 20));
    list.set32(0, n);
    const uint8_t* p = data;
    for (uint32_t i = 0; i < n; ++i)
        load_layout("4W Q W W", p, list.bytes.data() + 4 + 20 * i);
}

void load_gps_ids(const uint8_t* data, size_t length, uint8_t host[288]) {
    std::memset(host, 0, 288);
    const uint8_t* p = data;
    // A string is taken only when its 32 bytes are complete: a length of 100 gives three, and the
    // other six stay empty.
    for (size_t i = 0; i < 9 && (i + 1) * 32 <= length; ++i)
        load_layout("S32", p, host + 32 * i);
}

size_t status_capacity(int type) {
    // Host sizes follow from the caps in load_status_block: type 6 needs 4 + 12 x 8 = 100, type 7
    // needs 4 + 16 x 12 = 196, and type 19 needs 4 + 2 x 32 = 68. Raising a cap there without its
    // entry here would overrun the buffer.
    static const uint16_t kCap[kStatusTypes] = {52, 84, 20, 36, 0,  28, 100, 196, 32, 32,  32,
                                                32, 36, 36, 0,  76, 48, 16,  40,  68, 480, 124};
    return (type >= 0 && type < kStatusTypes) ? kCap[type] : 0;
}

size_t status_request_length(int type) {
    static const uint16_t kLen[kStatusTypes] = {52, 84, 20, 36, 0,  28, 100, 196, 32, 32,  32,
                                                32, 36, 36, 36, 76, 48, 16,  0,   68, 480, 124};
    // Types outside the table give 0, as do types 4 and 18, so a zero does not tell an unknown
    // type from these.
    return (type >= 0 && type < kStatusTypes) ? kLen[type] : 0;
}

// Returns false for an unknown type or a block that does not fit in the bytes left; p has not
// moved then. On success p stands after the block, including any part that was not kept. The host
// buffer must be large enough for the type, and end must not lie before p.
bool load_status_block(int type, const uint8_t*& p, const uint8_t* end, uint8_t* host, bool newer) {
    const size_t left = size_t(end - p);
    const uint8_t* start = p;
    auto fixed = [&](const char* layout, size_t wire) {
        if (left < wire) return false;
        load_layout(layout, p, host);
        p = start + wire;
        return true;
    };
    // A block that carries its own length word: the length must lie within the reply.
    auto by_length = [&](size_t length_offset, size_t head, size_t& length) {
        if (left < head) return false;
        // The length is read after the head is known to be present, and it counts the head itself.
        length = be16(start + length_offset);
        return length >= head && length <= left;
    };
    switch (type) {
    case 0:
        return fixed(kGeneralLayout, 52);
    case 1:
        return fixed(kGpsLayout, 84);
    case 2:
        return fixed(kPowerLayout, 20);
    case 3: {
        // The block takes 32 bytes on the wire but 36 on the host. The last four are one long at
        // 28 for the older model or two words at 32 for the newer one; the place not used stays
        // zero.
        if (left < 32) return false;
        std::memset(host, 0, 36);
        load_layout("6w W W W w W W w w", p, host);
        if (newer)
            load_layout("W W", p, host + 32);
        else
            load_layout("L", p, host + 28);
        p = start + 32;
        return true;
    }
    case 4: { // threads: never kept, stepped over by its own length
        // The host buffer is not touched, so a capacity of 0 is enough for this type.
        size_t length;
        if (left < 4) return false;
        length = be16(start + 2);
        if (length > left) return false;
        p = start + length;
        return true;
    }
    case 5:
        return fixed(kPllLayout, 28);
    case 6:
    case 7: {
        size_t length;
        if (!by_length(2, 4, length)) return false;
        const size_t entry = type == 6 ? 8 : 12;
        const size_t cap = type == 6 ? 12 : 16;
        std::memset(host, 0, status_capacity(type));
        uint16_t count = be16(start);
        // The smallest of the stated count, the room on the host and the entries the length can
        // hold. For type 6 a count of 20 with length 60 gives min(20, 12, 56 / 8 = 7) = 7.
        size_t n = std::min<size_t>({count, cap, (length - 4) / entry});
        uint8_t* h = host;
        // The reduced number is stored, not the stated one, so a loop over the host copy stays
        // within the loaded entries.
        put_native(h, uint16_t(n));
        put_native(h + 2, uint16_t(length));
        p = start + 4;
        for (size_t i = 0; i < n; ++i) {
            uint8_t* e = host + 4 + entry * i;
            if (type == 6) {
                load_layout("W w w W", p, e);
            } else {
                load_layout("L", p, e);
                // The hardware address goes through three words, stored in host order at offset 4
                // of the entry; the last word follows at 10 to fill the 12 bytes.
                uint16_t mac[3];
                load_mac(p, mac);
                std::memcpy(e + 4, mac, 6);
                load_layout("W", p, e + 10);
            }
        }
        // Steps over entries beyond the cap as well, so the next block is read from its true
        // start.
        p = start + length;
        return true;
    }
    case 8:
    case 9:
    case 10:
    case 11:
        return fixed(kDataPortLayout, 32);
    case 12:
    case 13:
    case 14:
        return fixed(kSerialLayout, 36);
    case 15:
        return fixed(kEthernetLayout, 76);
    case 16:
        return fixed("L L W W L L W W L L W W L L W W", 48);
    case 17:
        return fixed(kDynamicIpLayout, 16);
    case 18: {
        // The length word is read only once the block's eight fixed bytes are there.
        size_t length;
        if (left < 8 || !by_length(0, 0, length)) return false;
        std::memset(host, 0, 40);
        load_layout("W W W W", p, host);
        size_t n = length >= 8 ? (length - 8) / 4 : (length >= 5 ? length - 5 : 0);
        // Eight longs are kept at most. A length of 24 gives (24 - 8) / 4 = 4, and a length of 48
        // would give 10 and is cut to 8.
        n = std::min<size_t>(n, 8);
        if (8 + 4 * n > left) n = (left - 8) / 4;
        for (size_t i = 0; i < n; ++i)
            load_layout("L", p, host + 8 + 4 * i);
        // Moves on by at least the eight fixed bytes, even when the length word says less.
        p = start + std::max<size_t>(length, 8);
        return true;
    }
    case 19: {
        size_t length;
        if (!by_length(0, 4, length)) return false;
        std::memset(host, 0, 68);
        load_layout("W W", p, host);
        const uint8_t* block_end = start + length;
        // Up to two entries, each with a fixed 32-byte place on the host. The test for two
        // remaining bytes guards the reading of the entry's length word.
        for (int i = 0; i < 2 && block_end - p >= 2; ++i) {
            const uint8_t* e = p;
            size_t entry_length = be16(e);
            // The fixed part of an entry is 20 bytes; a shorter or overlong entry ends the list.
            if (entry_length < 20 || entry_length > size_t(block_end - e)) break;
            uint8_t* h = host + 4 + 32 * i;
            load_layout("W w W", p, h);
            // Any value above 1 ends the list; the entry's first three words have been stored by
            // then, and the rest of its place stays zero.
            if (get_native<uint16_t>(h + 4) > 1) break;
            load_layout("5W l", p, h + 6);
            uint16_t flags = get_native<uint16_t>(h + 14);
            // Optional fields follow the 20 fixed bytes: flags of 0x02 need 24, and flags of 0x04
            // need 32 because both tests apply. If the entry is too short for what its flags
            // announce, none of them is read and they stay zero.
            size_t need = 20;
            if (flags & 0x0E) need += 4;
            if (flags & 0x0C) need += 8;
            if (need <= entry_length) {
                if (flags & 0x0E) load_layout("l", p, h + 20);
                if (flags & 0x0C) load_layout("l l", p, h + 24);
            }
            // Goes by the entry's own length, so extra bytes at its end do not shift the next one.
            p = e + entry_length;
        }
        p = block_end;
        return true;
    }
    case 20: {
        if (left < 480) return false;
        load_layout(kEnvProcHalf, p, host);
        // p runs on from the first half, while the host offset has to be given.
        load_layout(kEnvProcHalf, p, host + 240);
        p = start + 480;
        return true;
    }
    case 21: {
        size_t length;
        if (!by_length(2, 4, length)) return false;
        std::memset(host, 0, 124);
        load_layout("W W", p, host);
        size_t count = get_native<uint16_t>(host + 2);
        size_t n = std::min<size_t>({count, 2, (length - 4) / 60});
        for (size_t i = 0; i < n; ++i)
            load_layout(kFrontEndEntry, p, host + 4 + 60 * i);
        p = start + length;
        return true;
    }
    default:
        return false;
    }
}

// Reads 16 bytes without a check. The values are kept as they came because
// store_registration_answer sends them back.
void load_challenge(const uint8_t*& p, TChallenge& c) {
    load_quad(p, c.challenge);
    c.server_address = load_long(p);
    c.server_port = load_word(p);
    c.registration_number = load_word(p);
}

void store_registration_answer(uint8_t*& p, const uint32_t serial[2], const TChallenge& c,
                               const uint32_t client_value[2], const uint32_t digest[4]) {
    store_quad(p, serial);
    store_quad(p, c.challenge);
    store_long(p, c.server_address);
    store_word(p, c.server_port);
    store_word(p, c.registration_number);
    store_quad(p, client_value);
    // The digest words go out in array order, not high word first like the quads; the whole answer
    // takes 48 bytes.
    for (int i = 0; i < 4; ++i)
        store_long(p, digest[i]);
}

void store_user_message(uint8_t*& p, const TUserMessage& m) {
    store_long(p, m.sender);
    // 79 characters leave room for the length byte in the 80-byte field.
    store_string(p, m.text.substr(0, 79), 80);
}

void load_user_message(const uint8_t*& p, TUserMessage& m) {
    m.sender = load_long(p);
    uint8_t field[80];
    load_bytes(p, field, 80);
    // The length byte is held to 79, as a larger one would read past the local field. Unlike in
    // the report's strings, a zero byte does not end the text.
    m.text.assign(reinterpret_cast<const char*>(field + 1), std::min<size_t>(field[0], 79));
}

void store_memory_request(uint8_t*& p, const TMemoryRequest& r) {
    store_long(p, r.address);
    store_word(p, r.count);
    store_word(p, r.memory_type);
}

void load_memory_request(const uint8_t*& p, TMemoryRequest& r) {
    r.address = load_long(p);
    r.count = load_word(p);
    r.memory_type = load_word(p);
}

// Takes 40 bytes; the spare fields are loaded too, since skipping one would shift those after it.
void load_handover_answer(const uint8_t*& p, THandoverAnswer& a) {
    load_quad(p, a.serial);
    a.datalogger_address = load_long(p);
    a.host_address = load_long(p);
    a.spare = load_long(p);
    a.base_port = load_word(p);
    a.data_port = load_word(p);
    a.spare2 = load_word(p);
    a.flags = load_word(p);
    a.spare3 = load_word(p);
    a.spare4 = load_word(p);
    load_quad(p, a.spare5);
}

void store_handover_request(uint8_t*& p, const uint32_t serial[2]) {
    store_quad(p, serial);
    // The request is 32 bytes: the serial number and 24 zero bytes, cleared because the packet
    // buffer may hold old data.
    std::memset(p, 0, 24);
    p += 24;
}

// Four words in this fixed order, 8 bytes in all, with no check of the values.
void load_combination_header(const uint8_t*& p, TCombinationHeader& h) {
    h.fixed_values = load_word(p);
    h.global_programming = load_word(p);
    h.block6 = load_word(p);
    h.logical_port = load_word(p);
}

} // namespace lib610
