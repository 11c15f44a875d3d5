// IPv4 and UDP as the serial lines carry them (SLIP links run their own IP):
// the Internet checksum (RFC 1071) and the headers of one UDP datagram.
//
// Datagram: IPv4 header (20) + UDP header (8) + payload.
//   IPv4: 0x45, TOS 0, total length, identification, 0x4000 (don't fragment),
//         TTL 255, protocol 17, header checksum, source, destination.
//   UDP:  source port, destination port, length (payload + 8), checksum over
//         the pseudo-header (source, destination, 0, 17, UDP length), header
//         and payload; a computed 0 is sent as 0xFFFF.
// Addresses here are numbers with the first octet in the high byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t kIpv4Header = 20;
constexpr size_t kUdpHeader = 8;
constexpr uint8_t kIpProtocolUdp = 17;

// The ones'-complement checksum of `count` bytes (an odd last byte padded
// with zero), with `initial` (a sum of 16-bit words, e.g. a pseudo-header's)
// added first. Over data that carries its checksum the result is 0.
uint16_t inet_checksum(const uint8_t* data, size_t count, uint32_t initial = 0);

// The sum of the UDP pseudo-header's words, for inet_checksum's `initial`.
uint32_t udp_pseudo_sum(uint32_t source, uint32_t destination, uint16_t udp_length);

// Writes the IPv4 and UDP headers in front of the `payload_length` bytes that
// already stand at datagram + 28.
void build_udp_datagram(uint8_t* datagram, size_t payload_length, uint32_t source,
                        uint32_t destination, uint16_t source_port, uint16_t destination_port,
                        uint16_t identification);
// The same datagram around a copy of the payload.
std::vector<uint8_t> build_udp_datagram(uint32_t source, uint32_t destination, uint16_t source_port,
                                        uint16_t destination_port, uint16_t identification,
                                        const uint8_t* payload, size_t payload_length);
