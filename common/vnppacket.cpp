/*
 * Stamps outgoing packets and checks received ones over the same CRC range, which starts at byte
 * 4, just behind the crc field.
 */
#include "common/vnppacket.h"

#include "common/crc32.h"

void stamp_packet(uint8_t* packet, uint8_t command, uint16_t length, uint16_t sequence,
                  uint16_t acknowledge, uint8_t version) {
    TPacketHeader h{packet};
    h.set_command(command);
    h.set_version(version);
    h.set_length(length);
    h.set_sequence(sequence);
    h.set_acknowledge(acknowledge);
    // Comes last because it covers the fields set above: with 4 data bytes it runs over 12 bytes.
    put_be32(packet, compute_crc32(packet + 4, long(length) + 8));
}

bool packet_crc_matches(const uint8_t* packet, size_t covered) {
    return compute_crc32(packet + 4, long(covered)) == be32(packet);
}

PacketCheck check_packet(const uint8_t* packet, size_t size) {
    // Comes first, since the length is read from bytes 6 and 7.
    if (size < size_t(vnp::kHeaderSize)) return PacketCheck::too_short;
    size_t length = be16(packet + 6);
    if (length > size_t(vnp::kMaxData) || size != length + vnp::kHeaderSize)
        return PacketCheck::bad_length;
    if (!packet_crc_matches(packet, length + 8)) return PacketCheck::bad_crc;
    return PacketCheck::ok;
}
