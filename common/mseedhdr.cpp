/*
 * Decodes miniSEED header fields from raw record bytes and follows the chain of blockettes behind
 * the fixed header. header_byte_order() can pick the order a THeader is then built with; its
 * multi-byte reads go through u16() and u32(), which apply that order. The blockette readers
 * locate their type by find_blockette() and check that its whole body fits before reading it.
 * Absent or truncated blockettes come back as an empty optional.
 */
#include "common/mseedhdr.h"

#include "common/byteorder.h"

namespace mseed {

namespace {

// The narrow year range is what tells the orders apart: 2024 is 0x07E8 and reads 0xE807 = 59399
// when swapped. Within the range only 2056 (0x0808) reads the same both ways, and then the day has
// to decide.
bool plausible_year_day(uint16_t year, uint16_t day) {
    return year >= 1900 && year <= 2100 && day >= 1 && day <= 366;
}

} // namespace

TByteOrder header_byte_order(const uint8_t* rec) {
    const uint8_t* t = rec + kStartTime;
    if (plausible_year_day(be16(t + kTimeYear), be16(t + kTimeDay))) return TByteOrder::big;
    if (plausible_year_day(le16(t + kTimeYear), le16(t + kTimeDay))) return TByteOrder::little;
    return TByteOrder::big;
}

double sample_rate(int16_t factor, int16_t multiplier) {
    // Widening to int before negating keeps -32768 in range. A factor of -10 gives 0.1 samples per
    // second, and a factor of 0 stays 0 through either multiplier step.
    double r = factor >= 0 ? double(factor) : 1.0 / double(-int(factor));
    if (multiplier > 0)
        r *= multiplier;
    else if (multiplier < 0)
        r /= -int(multiplier);
    return r;
}

double samples_span(uint32_t samples, int16_t factor, int16_t multiplier) {
    if (factor == 0) return 0;
    // Seconds per sample as per_second_den / per_second_num.
    int64_t num = factor > 0 ? factor : 1;
    // With factor 20 and multiplier -2, num is 20 and den is 2, so 100 samples span 100 x 2 / 20 =
    // 10 seconds. A multiplier of 0 changes neither number.
    int64_t den = factor > 0 ? 1 : -int64_t(factor);
    if (multiplier > 0) num *= multiplier;
    if (multiplier < 0) den *= -int64_t(multiplier);
    return double(samples) * double(den) / double(num);
}

// No bounds check is made here or in u32(); the caller must know that the field lies inside the
// record.
uint16_t THeader::u16(size_t offset) const {
    return order_ == TByteOrder::big ? be16(rec_ + offset) : le16(rec_ + offset);
}

uint32_t THeader::u32(size_t offset) const {
    return order_ == TByteOrder::big ? be32(rec_ + offset) : le32(rec_ + offset);
}

TStartTime THeader::start_time() const {
    TStartTime t;
    t.year = u16(kStartTime + kTimeYear);
    t.day = u16(kStartTime + kTimeDay);
    t.hour = rec_[kStartTime + kTimeHour];
    t.minute = rec_[kStartTime + kTimeMinute];
    t.second = rec_[kStartTime + kTimeSecond];
    t.fraction = u16(kStartTime + kTimeFraction);
    return t;
}

std::optional<TBlocketteHead> THeader::blockette_at(size_t offset) const {
    // The lower bound also stops at offset 0, the end mark of the chain, which would otherwise
    // read the record's sequence number as a blockette.
    if (offset < kFixedHeaderSize || offset + kBlocketteHeadSize > length_) return std::nullopt;
    return TBlocketteHead{u16(offset + kBlocketteType), u16(offset + kBlocketteNext)};
}

std::optional<size_t> THeader::find_blockette(uint16_t type) const {
    size_t at = first_blockette();
    // Each step moves forward, so the walk ends within the record.
    while (const auto head = blockette_at(at)) {
        if (head->type == type) return at;
        // A link to itself or backwards would loop for ever; a next of 0 leaves here too.
        if (head->next <= at) break;
        at = head->next;
    }
    return std::nullopt;
}

std::optional<TBlockette1000> THeader::blockette1000() const {
    const auto at = find_blockette(kDataOnlyBlockette);
    // find_blockette() vouches only for the 4-byte head, so the full 8 bytes are checked before
    // the body is read.
    if (!at || *at + kB1000Size > length_) return std::nullopt;
    TBlockette1000 b;
    b.next = u16(*at + kBlocketteNext);
    b.encoding = rec_[*at + kB1000Encoding];
    b.word_order = rec_[*at + kB1000WordOrder];
    b.record_exponent = rec_[*at + kB1000RecordLength];
    return b;
}

std::optional<TBlockette1001> THeader::blockette1001() const {
    const auto at = find_blockette(kDataExtensionBlockette);
    if (!at || *at + kB1001Size > length_) return std::nullopt;
    TBlockette1001 b;
    b.next = u16(*at + kBlocketteNext);
    b.timing_quality = rec_[*at + kB1001TimingQuality];
    b.microseconds = int8_t(rec_[*at + kB1001Microseconds]);
    b.reserved = rec_[*at + kB1001Reserved];
    b.frame_count = rec_[*at + kB1001FrameCount];
    return b;
}

bool THeader::has_usual_1000_1001() const {
    // This must come first, since u16() does not check; the last blockette ends at 56 + 8 = 64.
    if (length_ < kUsualB1001At + kB1001Size) return false;
    return first_blockette() == kUsualB1000At &&
           u16(kUsualB1000At + kBlocketteType) == kDataOnlyBlockette &&
           u16(kUsualB1000At + kBlocketteNext) == kUsualB1001At &&
           u16(kUsualB1001At + kBlocketteType) == kDataExtensionBlockette;
}

} // namespace mseed
