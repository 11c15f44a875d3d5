// The EEPROM test: a pseudo-random pattern written over the data ports' token
// memories and the web-page memory (memory types 1 to 5) in segmented memory
// writes, then read back and compared byte by byte. The test runs one
// segment at a time on the engine's acknowledges and replies; the window only
// shows what the test reports through TEepromTestView.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/md5.h"

class TEngine;

class TEepromTestView {
  public:
    virtual ~TEepromTestView() = default;
    virtual void add_result(const std::string&) {}
    virtual void set_gauge(int) {}
    // The block under test changed (0 = none): the boxes are recoloured.
    virtual void block_selected(int) {}
    // The test ended: both buttons are enabled again.
    virtual void test_finished() {}
};

// The name a result line gives a memory type (at most 7 characters).
std::string eeprom_block_name(uint16_t memory_type);

class TEepromTest {
  public:
    static constexpr uint16_t kBlockTotal = 7884;
    static constexpr uint16_t kSegmentTotal = 18;
    static constexpr uint16_t kSegmentData = 438;
    static constexpr size_t kPatternSize = 8100;
    static constexpr int kBlockPause = 10; // 100-ms ticks between blocks

    TEepromTest(TEngine& e, TEepromTestView& view) : e_(e), view_(view) {}

    // "Write Pattern" / "Verify Pattern" with the checked boxes as bits 1
    // ("Token 1") to 5 ("Web Page"). False when no block was checked.
    bool start(uint8_t mask, bool write);
    // The acknowledge of a segment, or the pause between blocks ran out.
    void write_next_segment();
    // A memory-read reply (TMemoryContents) while verifying.
    void verify_block(const uint8_t* data, size_t length);
    // Closing the window: late acknowledges and replies are no longer taken.
    void stop();

    bool writing() const { return writing_; }
    bool verifying() const { return verifying_; }
    int current_block() const { return block_; }
    bool verbose = false;
    // The access digest sent with every read.
    TMd5Digest digest{};

    // The pattern byte generator: reseeded per block, one byte per call.
    static uint32_t seed_for(int block);
    static uint8_t next_byte(uint32_t& state);

  private:
    void select_next_block();
    void reset_block();
    void send_read();
    void set_flags(bool writing, bool verifying);
    int percent() const;

    TEngine& e_;
    TEepromTestView& view_;
    uint8_t mask_ = 0;
    int block_ = 0;
    uint16_t done_ = 0;
    uint16_t segment_ = 0;
    uint16_t offset_ = 0;
    uint16_t requested_offset_ = 0;
    bool writing_ = false;
    bool verifying_ = false;
    uint32_t state_ = 0;
    std::array<std::vector<uint8_t>, 6> pattern_; // by block, allocated on first use
};
