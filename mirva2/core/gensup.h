// Mirva2's general-support helpers: small text, number, address and path
// routines shared by the pages, the archive writer and the web server, and
// the two locks of every station record. No state of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/addrtext.h" // byte_to_text: the decimal text of the lowest 8 bits
#include "common/timebase.h"

struct TStationRecord;

// Fields of the station's status and configuration block copies, which the
// library keeps in the host's byte order.
inline uint16_t rd16(const uint8_t* p, size_t off) {
    uint16_t v;
    std::memcpy(&v, p + off, 2);
    return v;
}
inline uint32_t rd32(const uint8_t* p, size_t off) {
    uint32_t v;
    std::memcpy(&v, p + off, 4);
    return v;
}
inline float rdf(const uint8_t* p, size_t off) {
    float v;
    std::memcpy(&v, p + off, 4);
    return v;
}

std::string pad_with_zeros(const std::string& text, size_t width);
std::string pad_text_left(size_t width, char fill, const std::string& text);
// The lowest 8 bits modulo 100 as two digits.
std::string two_digits(uint32_t number);
int32_t sign_extend16(uint16_t value);
uint32_t bit_mask(int bit);
// High half, then low half, each as 8 upper-case hexadecimal digits.
std::string serial_to_hex(uint32_t high, uint32_t low);
// Six bytes, the high part first, as "XX:XX:XX:XX:XX:XX".
std::string mac_to_text(uint16_t high, uint32_t low);
// Appends the path delimiter "/" unless the path already ends in one.
std::string add_slash(const std::string& path);
// Letters the date formatter reads (A D H M N P S T Y, either case) pass;
// every other character is enclosed in double quotes so it prints as itself.
std::string quote_format_text(const std::string& format);

// A date-time (seconds since 2000) decoded into its fields and milliseconds;
// while the milliseconds are above 990, 5 ms are added and the time decoded
// again (at most 31 decodings in all), so 59.995 s reads as the next minute.
void decode_date_time_rounded(double seconds_since_2000, TDateRec& date, int& milliseconds);

// A host-order IPv4 address (first octet in bits 31..24) as dotted text.
std::string format_ip_address(uint32_t address);
// Dotted text to an address whose first octet is in the lowest byte (network
// order read as a little-endian word). Empty text gives 0. False on any
// malformed part.
bool parse_ip_address(const std::string& text, uint32_t& address);

// The station's two locks (members of the record, made and freed with it).
// Both are re-entrant: a thread may take a lock it
// already holds and must release it as often.
void lock_station(TStationRecord& station);
void unlock_station(TStationRecord& station);
void lock_files(TStationRecord& station);
void unlock_files(TStationRecord& station);
