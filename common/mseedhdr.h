// The miniSEED fixed data header and the blockettes our programs read from it:
// every field position in one place, read in an explicit byte order. Records
// our datalogger writes, and every record in Mirva2's archive, are
// big-endian; a record from elsewhere may carry a little-endian header, which
// header_byte_order() recognises by its start year and day.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mseed {

// ---- Field positions in the 48-byte fixed data header ----
inline constexpr size_t kSequence = 0; // 6 ASCII digits
inline constexpr size_t kQuality = 6;  // 'D', 'R', 'Q', 'M'
inline constexpr size_t kReserved = 7;
inline constexpr size_t kStation = 8;         // 5 characters
inline constexpr size_t kLocation = 13;       // 2 characters
inline constexpr size_t kChannel = 15;        // 3 characters
inline constexpr size_t kNetwork = 18;        // 2 characters
inline constexpr size_t kStartTime = 20;      // 10-byte time record
inline constexpr size_t kSampleCount = 30;    // unsigned 16 bits
inline constexpr size_t kRateFactor = 32;     // signed 16 bits
inline constexpr size_t kRateMultiplier = 34; // signed 16 bits
inline constexpr size_t kActivityFlags = 36;
inline constexpr size_t kIoFlags = 37;
inline constexpr size_t kQualityFlags = 38;
inline constexpr size_t kBlocketteCount = 39;
inline constexpr size_t kTimeCorrection = 40; // signed 32 bits, 0.0001 s
inline constexpr size_t kDataOffset = 44;     // unsigned 16 bits
inline constexpr size_t kFirstBlockette = 46; // unsigned 16 bits
inline constexpr size_t kFixedHeaderSize = 48;

// ---- The 10-byte time record, from its start ----
inline constexpr size_t kTimeYear = 0; // 16 bits
inline constexpr size_t kTimeDay = 2;  // 16 bits, day of year 1..366
inline constexpr size_t kTimeHour = 4;
inline constexpr size_t kTimeMinute = 5;
inline constexpr size_t kTimeSecond = 6;
inline constexpr size_t kTimeFraction = 8; // 16 bits, 0.0001 s
inline constexpr size_t kTimeSize = 10;

// ---- Blockettes, from the blockette's start ----
inline constexpr size_t kBlocketteType = 0; // 16 bits
inline constexpr size_t kBlocketteNext = 2; // 16 bits, 0 ends the chain
inline constexpr size_t kBlocketteHeadSize = 4;
// Blockette 1000 (8 bytes).
inline constexpr uint16_t kDataOnlyBlockette = 1000;
inline constexpr size_t kB1000Encoding = 4;
inline constexpr size_t kB1000WordOrder = 5;    // 1 big-endian, 0 little-endian
inline constexpr size_t kB1000RecordLength = 6; // exponent of 2
inline constexpr size_t kB1000Size = 8;
// Blockette 1001 (8 bytes).
inline constexpr uint16_t kDataExtensionBlockette = 1001;
inline constexpr size_t kB1001TimingQuality = 4;
inline constexpr size_t kB1001Microseconds = 5; // signed
inline constexpr size_t kB1001Reserved = 6;
inline constexpr size_t kB1001FrameCount = 7;
inline constexpr size_t kB1001Size = 8;
// The layout our datalogger writes: a blockette 1000 right after the fixed
// header, then a blockette 1001.
inline constexpr size_t kUsualB1000At = 48;
inline constexpr size_t kUsualB1001At = 56;

// Data encodings a blockette 1000 names.
inline constexpr uint8_t kEncodingSteim1 = 10;
inline constexpr uint8_t kEncodingSteim2 = 11;
inline constexpr uint8_t kEncodingSteim3 = 19;

enum class TByteOrder { big, little };

// The order of a header's 16- and 32-bit fields: big-endian when the start
// year and day read that way are plausible, else little-endian when they are
// plausible so, else big-endian.
TByteOrder header_byte_order(const uint8_t* rec);

// The start time record's fields.
struct TStartTime {
    uint16_t year = 0, day = 0;
    uint8_t hour = 0, minute = 0, second = 0;
    uint16_t fraction = 0; // 0.0001 s
};

struct TBlocketteHead {
    uint16_t type = 0, next = 0;
};

struct TBlockette1000 {
    uint16_t next = 0;
    uint8_t encoding = 0, word_order = 0, record_exponent = 0;
    uint32_t record_length() const {
        return record_exponent < 32 ? uint32_t(1) << record_exponent : 0;
    }
};

struct TBlockette1001 {
    uint16_t next = 0;
    uint8_t timing_quality = 0;
    int8_t microseconds = 0;
    uint8_t reserved = 0, frame_count = 0;
};

// Samples per second of a rate factor and multiplier, both signed: a
// positive factor is samples per second, a negative one seconds per sample;
// then a positive multiplier multiplies, a negative one divides, and 0
// leaves the rate. A factor of 0 is no rate (0).
double sample_rate(int16_t factor, int16_t multiplier);

// Seconds that `samples` span at that rate, or 0 without a rate. Computed as
// samples x seconds-per-sample from the whole numbers, so that a multiplier
// of 1 gives exactly samples / factor (or samples x -factor).
double samples_span(uint32_t samples, int16_t factor, int16_t multiplier);

// A view of one record's header; the record is not copied and must hold at
// least `length` bytes (at least the fixed header). Blockettes are read only
// where they lie wholly inside `length`.
class THeader {
  public:
    explicit THeader(const uint8_t* rec, size_t length = kFixedHeaderSize,
                     TByteOrder order = TByteOrder::big)
        : rec_(rec), length_(length), order_(order) {}

    const uint8_t* bytes() const { return rec_; }
    size_t length() const { return length_; }
    TByteOrder byte_order() const { return order_; }

    // Fields as stored, blanks included.
    std::string_view sequence() const { return text(kSequence, 6); }
    char quality() const { return char(rec_[kQuality]); }
    std::string_view station() const { return text(kStation, 5); }
    std::string_view location() const { return text(kLocation, 2); }
    std::string_view channel() const { return text(kChannel, 3); }
    std::string_view network() const { return text(kNetwork, 2); }

    TStartTime start_time() const;
    // The start time record itself (big-endian headers only read it raw).
    const uint8_t* start_time_bytes() const { return rec_ + kStartTime; }

    uint16_t sample_count() const { return u16(kSampleCount); }
    int16_t rate_factor() const { return int16_t(u16(kRateFactor)); }
    int16_t rate_multiplier() const { return int16_t(u16(kRateMultiplier)); }
    double sample_rate() const { return mseed::sample_rate(rate_factor(), rate_multiplier()); }
    double span() const { return samples_span(sample_count(), rate_factor(), rate_multiplier()); }

    uint8_t activity_flags() const { return rec_[kActivityFlags]; }
    uint8_t io_flags() const { return rec_[kIoFlags]; }
    uint8_t quality_flags() const { return rec_[kQualityFlags]; }
    uint8_t blockette_count() const { return rec_[kBlocketteCount]; }
    int32_t time_correction() const { return int32_t(u32(kTimeCorrection)); }
    uint16_t data_offset() const { return u16(kDataOffset); }
    uint16_t first_blockette() const { return u16(kFirstBlockette); }

    // The head of the blockette at `offset`, when it lies after the fixed
    // header and inside the record.
    std::optional<TBlocketteHead> blockette_at(size_t offset) const;
    // The offset of the first blockette of `type` along the chain, which is
    // followed only forward; none when absent or cut off by the record.
    std::optional<size_t> find_blockette(uint16_t type) const;
    std::optional<TBlockette1000> blockette1000() const;
    std::optional<TBlockette1001> blockette1001() const;
    // Whether the chain opens with a blockette 1000 at byte 48 followed by a
    // 1001 at byte 56: only then are bytes 56-63 that 1001's fields.
    bool has_usual_1000_1001() const;

    // A 16- or 32-bit field in the header's byte order.
    uint16_t u16(size_t offset) const;
    uint32_t u32(size_t offset) const;

  private:
    std::string_view text(size_t offset, size_t n) const {
        return {reinterpret_cast<const char*>(rec_ + offset), n};
    }
    const uint8_t* rec_;
    size_t length_;
    TByteOrder order_;
};

} // namespace mseed
