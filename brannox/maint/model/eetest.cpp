/*
 * Writes a reproducible byte pattern to the selected blocks segment by segment, or reads it back
 * and compares. Both directions restart the same generator in reset_block(), so a verify needs no
 * earlier write in the session. Writing advances with each call of write_next_segment(), reading
 * with each matching reply to verify_block(). When a block is complete its bit leaves mask_ and
 * the lowest remaining one follows; with none left the flags drop and the view is told.
 */
#include "brannox/maint/model/eetest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "brannox/core/engine.h"
#include "common/byteorder.h"

namespace {

constexpr uint8_t kWriteCommand = 64;
constexpr uint8_t kReadCommand = 65;
constexpr size_t kContentsHead = 8; // address, count, type
constexpr size_t kSegmentHead = 4;  // segment number and total, counted in the byte count

// The width is a minimum with leading zeros: hex(10, 2) gives "0A", while a larger value keeps all
// its digits.
std::string hex(unsigned v, int digits) {
    char b[16];
    std::snprintf(b, sizeof b, "%0*X", digits, v);
    return b;
}

} // namespace

std::string eeprom_block_name(uint16_t memory_type) {
    static const char* const names[] = {"Invalid", "T1 ", "T2 ", "T3 ", "T4 ", "WEB"};
    return memory_type <= 5 ? names[memory_type] : "Unknown";
}

// Unsigned arithmetic wraps at 32 bits, giving every block its own start: block 1 yields
// 3668339984, block 2 wraps to 2027808449.
uint32_t TEepromTest::seed_for(int block) {
    return uint32_t(block) * 2654435761u + 0x3C6EF35Fu;
}

uint8_t TEepromTest::next_byte(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return uint8_t(state >> 24); // the low bits of this generator repeat too soon
}

void TEepromTest::set_flags(bool writing, bool verifying) {
    writing_ = writing;
    verifying_ = verifying;
    // The dispatcher routes acknowledges and replies to the test while it runs.
    e_.d.eeprom_test_active = writing || verifying;
}

int TEepromTest::percent() const {
    return int(std::lround(double(done_) / kBlockTotal * 100.0));
}

// The generator must restart together with the offsets, or the bytes would no longer belong to
// their addresses.
void TEepromTest::reset_block() {
    done_ = 0;
    segment_ = 0;
    offset_ = 0;
    state_ = seed_for(block_);
    std::vector<uint8_t>& p = pattern_[size_t(block_)];
    if (p.empty()) p.assign(kPatternSize, 0);
}

void TEepromTest::select_next_block() {
    block_ = 0;
    for (int b = 1; b <= 5; ++b)
        if (mask_ & (1u << b)) {
            block_ = b;
            break;
        }
    view_.block_selected(block_);
}

// The mask 0x3E keeps bits 1 to 5. With no block left it returns false, leaving the flags as they
// were and queueing nothing.
bool TEepromTest::start(uint8_t mask, bool write) {
    mask_ = uint8_t(mask & 0x3E);
    select_next_block();
    view_.set_gauge(0);
    if (block_ == 0) return false;
    reset_block();
    if (write) {
        // Must precede the call below, which returns at once unless writing_ is set.
        set_flags(true, false);
        write_next_segment();
    } else {
        set_flags(false, true);
        send_read();
    }
    return true;
}

void TEepromTest::write_next_segment() {
    if (!writing_ || block_ == 0) return;
    if (done_ < kBlockTotal) {
        const uint16_t n = std::min<uint16_t>(kSegmentData, uint16_t(kBlockTotal - done_));
        ++segment_;
        TMemoryWrite& w = e_.d.memory_write;
        uint8_t* b = w.body.data();
        put_be32(b, offset_);
        // The count covers the data plus segment number and total, but not the 8 bytes of head: n
        // = 100 gives count 104 and body length 112.
        put_be16(b + 4, uint16_t(n + kSegmentHead));
        put_be16(b + 6, uint16_t(block_));
        put_be16(b + 8, segment_);
        put_be16(b + 10, kSegmentTotal);
        std::vector<uint8_t>& p = pattern_[size_t(block_)];
        for (uint16_t i = 0; i < n; ++i)
            b[12 + i] = p[size_t(offset_ + i)] = next_byte(state_);
        w.memory_type = uint8_t(block_);
        w.length = uint16_t(n + 12);
        e_.queue_command(kWriteCommand, 0);
        // Addresses advance 10 further than the data, while done_ counts data alone. After 100
        // bytes at 0 the next segment starts at 110; send_read() must use the same step.
        offset_ = uint16_t(offset_ + n + 10);
        done_ = uint16_t(done_ + n);
        view_.set_gauge(percent());
        return;
    }
    mask_ = uint8_t(mask_ & ~(1u << block_));
    select_next_block();
    if (block_ == 0) {
        set_flags(false, false);
        view_.test_finished();
        return;
    }
    reset_block();
    view_.set_gauge(0);
    // Only the pause is set here; the new block's first segment goes out with a later call.
    e_.d.eeprom_test_countdown = kBlockPause;
}

void TEepromTest::send_read() {
    const uint16_t n = std::min<uint16_t>(kSegmentData, uint16_t(kBlockTotal - done_));
    uint8_t* q = e_.s.memory_request.data();
    put_be32(q, offset_);
    put_be16(q + 4, uint16_t(n + kSegmentHead));
    put_be16(q + 6, uint16_t(block_));
    std::memcpy(q + 8, digest.data(), digest.size());
    e_.queue_command(kReadCommand, 0);
    // Kept because offset_ moves on below, before the reply that has to match this address
    // arrives.
    requested_offset_ = offset_;
    std::vector<uint8_t>& p = pattern_[size_t(block_)];
    for (uint16_t i = 0; i < n; ++i)
        p[size_t(offset_ + i)] = next_byte(state_);
    offset_ = uint16_t(offset_ + n + 10);
    // Counted on request, so when the reply is checked percent() already includes its segment.
    done_ = uint16_t(done_ + n);
}

void TEepromTest::verify_block(const uint8_t* data, size_t length) {
    // The length check also protects the head reads and the subtraction of kContentsHead below.
    if (!verifying_ || block_ == 0 || length < kContentsHead) return;
    const uint32_t address = be32(data);
    const uint16_t count = be16(data + 4);
    const uint16_t type = be16(data + 6);
    const std::string name = eeprom_block_name(uint16_t(block_));
    if (address != requested_offset_ || type != block_) {
        view_.add_result("Blk=" + name + " Exp=" + hex(requested_offset_, 4) +
                         " Got=" + hex(address & 0xFFFF, 4) + " " + eeprom_block_name(type));
        e_.queue_command(kReadCommand, 0); // the request record still holds the same read
        return;
    }
    // Only what arrived and what the pattern covers is compared.
    size_t n = count > kSegmentHead ? count - kSegmentHead : 0;
    const size_t received = length - kContentsHead;
    // A reply with count 104 but only 60 bytes in total leaves 60 - 8 - 4 = 48 bytes to compare.
    n = std::min(n, received > kSegmentHead ? received - kSegmentHead : 0);
    n = std::min(n, kPatternSize - std::min<size_t>(address, kPatternSize));
    const uint8_t* got = data + kContentsHead + kSegmentHead;
    const std::vector<uint8_t>& p = pattern_[size_t(block_)];
    bool differs = false;
    for (size_t i = 0; i < n; ++i)
        if (got[i] != p[address + i]) {
            differs = true;
            view_.add_result("Blk=" + name + " Adr=" + hex(unsigned(address + i) & 0xFFFF, 4) +
                             " Exp=" + hex(p[address + i], 2) + " Got=" + hex(got[i], 2));
        }
    if (verbose && !differs) view_.add_result("Blk=" + name + " Adr=" + hex(address, 4) + " OK");
    view_.set_gauge(percent());
    // The last segment was counted when requested, so this reply completes the block.
    if (done_ >= kBlockTotal) {
        mask_ = uint8_t(mask_ & ~(1u << block_));
        select_next_block();
        if (block_ == 0) {
            set_flags(false, false);
            view_.test_finished();
            return;
        }
        reset_block();
        view_.set_gauge(0);
    }
    set_flags(false, true);
    send_read();
}

// With both flags down, later calls to write_next_segment() and verify_block() return without
// effect; the zeroed countdown drops a pending pause between blocks.
void TEepromTest::stop() {
    set_flags(false, false);
    e_.d.eeprom_test_countdown = 0;
}
