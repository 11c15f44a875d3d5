/*
 * Builds an IPv4 datagram carrying UDP in one contiguous buffer and computes both of its
 * checksums. The overload that returns a vector sizes the buffer and copies the payload to its
 * final place, then the in-place overload writes the headers in front of it. Payload first,
 * headers second is the needed order, because the UDP checksum reads the payload from the buffer.
 */
#include "common/ipudp.h"

#include <cstring>

#include "common/byteorder.h"

uint16_t inet_checksum(const uint8_t* data, size_t count, uint32_t sum) {
    // Carries gather in the upper half of the 32-bit sum, which has room for 65537 words of 0xFFFF
    // before it wraps.
    size_t i = 0;
    for (; i + 1 < count; i += 2)
        sum += be16(data + i);
    if (i < count) sum += uint32_t(data[i]) << 8;
    // Folding repeats because adding the carry can carry again: 0x1FFFF becomes 0x10000, then 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

uint32_t udp_pseudo_sum(uint32_t source, uint32_t destination, uint16_t udp_length) {
    return (source >> 16) + (source & 0xFFFF) + (destination >> 16) + (destination & 0xFFFF) +
           kIpProtocolUdp + udp_length;
}

void build_udp_datagram(uint8_t* datagram, size_t payload_length, uint32_t source,
                        uint32_t destination, uint16_t source_port, uint16_t destination_port,
                        uint16_t identification) {
    // The lengths are 16-bit fields, so the payload may have at most 65507 bytes (65507 + 28 =
    // 65535).
    const uint16_t udp_length = uint16_t(payload_length + kUdpHeader);
    uint8_t* ip = datagram;
    ip[0] = 0x45;
    ip[1] = 0;
    put_be16(ip + 2, uint16_t(kIpv4Header + udp_length));
    put_be16(ip + 4, identification);
    put_be16(ip + 6, 0x4000);
    ip[8] = 255;
    ip[9] = kIpProtocolUdp;
    // The checksum covers its own field, which must count as zero while the sum is taken.
    put_be16(ip + 10, 0);
    put_be32(ip + 12, source);
    put_be32(ip + 16, destination);
    put_be16(ip + 10, inet_checksum(ip, kIpv4Header));

    uint8_t* udp = datagram + kIpv4Header;
    put_be16(udp, source_port);
    put_be16(udp + 2, destination_port);
    put_be16(udp + 4, udp_length);
    put_be16(udp + 6, 0);
    const uint16_t sum =
        inet_checksum(udp, udp_length, udp_pseudo_sum(source, destination, udp_length));
    // A zero field tells a UDP receiver over IPv4 that no checksum was computed, so a computed
    // zero needs its other ones'-complement form.
    put_be16(udp + 6, sum == 0 ? 0xFFFF : sum);
}

std::vector<uint8_t> build_udp_datagram(uint32_t source, uint32_t destination, uint16_t source_port,
                                        uint16_t destination_port, uint16_t identification,
                                        const uint8_t* payload, size_t payload_length) {
    std::vector<uint8_t> d(kIpv4Header + kUdpHeader + payload_length);
    if (payload_length) std::memcpy(d.data() + kIpv4Header + kUdpHeader, payload, payload_length);
    build_udp_datagram(d.data(), payload_length, source, destination, source_port, destination_port,
                       identification);
    return d;
}
