// The miniSEED header accessors against an independent reader (libmseed):
// records of 512 to 4,096 bytes, Steim 1, 2 and 3, big- and little-endian
// headers, and every sign of the rate factor and multiplier.
#include "common/mseedhdr.h"

#include <gtest/gtest.h>
#include <libmseed.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/byteorder.h"
#include "common/timebase.h"

namespace {

using mseed::TByteOrder;
using mseed::THeader;

// ---- Fixture records --------------------------------------------------------

struct TRecordSpec {
    // Has to be a power of two, because the blockette 1000 stores only the exponent: 600 would be
    // declared as 1,024.
    uint32_t length = 512;
    TByteOrder order = TByteOrder::big;
    uint8_t encoding = mseed::kEncodingSteim2;
    int16_t factor = 100, multiplier = 1;
    uint16_t samples = 0;
    // Without it the blockette 1000 ends the chain, and microseconds is not written at all.
    bool with_1001 = true;
    // Blockettes ahead of the 1000, as a record from elsewhere may have them.
    bool other_blockette_first = false;
    // The day counts within the year from 1, so day 59 is 28 February.
    uint16_t year = 2024, day = 59;
    uint8_t hour = 13, minute = 7, second = 42;
    // In units of 100 microseconds: 1234 is 123,400 microseconds past the second.
    uint16_t fraction = 1234;
    // Signed, and added to the fraction: 123,400 - 17 gives 123,383 microseconds.
    int8_t microseconds = -17;
    // Also in units of 100 microseconds. It counts towards the start time only while bit 0x02 of
    // activity is clear.
    int32_t time_correction = 0;
    uint8_t activity = 0;
    // These texts are copied at the full width of their header field, so each must be padded with
    // blanks to that width: 5 for the station, 2, 3 and 2 for the others.
    const char* station = "TST1 ";
    const char* location = "00";
    const char* channel = "HHZ";
    const char* network = "XX";
};

// Puts values at byte offsets counted from the start of the record, in the byte order given once.
// It holds a reference to the vector, which must outlive it and already have its full size, as
// writing does not make it grow.
class TWriter {
  public:
    TWriter(std::vector<uint8_t>& rec, TByteOrder order) : rec_(rec), order_(order) {}
    void w16(size_t at, uint16_t v) {
        order_ == TByteOrder::big ? put_be16(&rec_[at], v) : put_le16(&rec_[at], v);
    }
    void w32(size_t at, uint32_t v) {
        order_ == TByteOrder::big ? put_be32(&rec_[at], v) : put_le32(&rec_[at], v);
    }
    // Copies exactly n bytes and does not stop at a terminator.
    void text(size_t at, const char* s, size_t n) { std::memcpy(&rec_[at], s, n); }

  private:
    std::vector<uint8_t>& rec_;
    TByteOrder order_;
};

// The smallest e with 2^e at least length: 512 gives 9 and 4,096 gives 12.
int exponent_of(uint32_t length) {
    int e = 0;
    while ((uint32_t(1) << e) < length)
        ++e;
    return e;
}

// A record written field by field from the published header layout (not
// through the accessors' own constants).
std::vector<uint8_t> build_record(const TRecordSpec& s) {
    // Bytes not written below stay 0, the whole data area included, so these records are good for
    // header reading only.
    std::vector<uint8_t> rec(s.length, 0);
    TWriter w(rec, s.order);
    w.text(0, "000042", 6);
    rec[6] = 'D';
    rec[7] = ' ';
    w.text(8, s.station, 5);
    w.text(13, s.location, 2);
    w.text(15, s.channel, 3);
    w.text(18, s.network, 2);
    w.w16(20, s.year);
    w.w16(22, s.day);
    rec[24] = s.hour;
    rec[25] = s.minute;
    rec[26] = s.second;
    w.w16(28, s.fraction);
    w.w16(30, s.samples);
    // The cast keeps the two's complement bits, so -10 is stored as FFF6.
    w.w16(32, uint16_t(s.factor));
    w.w16(34, uint16_t(s.multiplier));
    rec[36] = s.activity;
    // The I/O and quality flags get different values, so accessors that mix up the two bytes are
    // noticed.
    rec[37] = 0x20;
    rec[38] = 0x10;
    w.w32(40, uint32_t(s.time_correction));
    // Moves along as blockettes are added. 48 is the first byte after the fixed header.
    uint16_t at = 48;
    int count = 0;
    w.w16(46, at);
    if (s.other_blockette_first) {
        // An opaque blockette 2000 of 16 bytes ahead of the 1000 (a
        // blockette 100 there would change the rate libmseed reports).
        w.w16(at, 2000);
        // The link is an offset from the start of the record, not from this blockette: 48 + 16 =
        // 64.
        w.w16(at + 2, uint16_t(at + 16));
        w.w16(at + 4, 16);
        at = uint16_t(at + 16);
        ++count;
    }
    const uint16_t after_1000 = uint16_t(at + 8);
    w.w16(at, 1000);
    // A link of 0 ends the chain. In the plain layout the 1000 lies at 48 and links to 56; with
    // the opaque blockette ahead it lies at 64 and links to 72.
    w.w16(at + 2, s.with_1001 ? after_1000 : 0);
    rec[at + 4] = s.encoding;
    // The word order flag follows the header's byte order, 1 for big-endian.
    rec[at + 5] = s.order == TByteOrder::big ? 1 : 0;
    rec[at + 6] = uint8_t(exponent_of(s.length));
    ++count;
    at = after_1000;
    if (s.with_1001) {
        w.w16(at, 1001);
        w.w16(at + 2, 0);
        rec[at + 4] = 87;
        rec[at + 5] = uint8_t(s.microseconds);
        rec[at + 6] = 'F';
        rec[at + 7] = uint8_t(s.length / 64 - 1);
        ++count;
        at = uint16_t(at + 8);
    }
    // Written last because the number of blockettes is known only here.
    rec[39] = uint8_t(count);
    // Data frames from the first 64-byte boundary after the blockettes.
    w.w16(44, uint16_t((at + 63) / 64 * 64));
    return rec;
}

// ---- The independent reader -------------------------------------------------

std::vector<std::string>& mseed_log() {
    // Shared by capture, which adds to it, and TUnpacked, which empties it for each record.
    static std::vector<std::string> lines;
    return lines;
}

// A null message still adds an empty line, so the check for an empty log notices it; building a
// std::string from null would be undefined.
void capture(char* message) {
    mseed_log().push_back(message ? message : "");
}

// Owns the MSRecord from unpacking to the end of the scope. Use it in place: a copy would hold the
// same pointer and free it again. msr is null after a failed unpack, which callers check first.
struct TUnpacked {
    MSRecord* msr = nullptr;
    // libmseed takes a non-const buffer, so it gets its own copy and the bytes the accessors read
    // stay as they were.
    std::vector<uint8_t> copy;
    explicit TUnpacked(const std::vector<uint8_t>& rec) : copy(rec) {
        static std::once_flag once;
        // The log handlers are a global setting of libmseed, so installing them once is enough.
        // Ordinary and diagnostic messages both go to capture.
        std::call_once(once, [] { ms_loginit(capture, nullptr, capture, nullptr); });
        // Afterwards the log holds only what this record caused.
        mseed_log().clear();
        // The first 0 asks for the header without decoding samples, which is why a zero-filled
        // data area is acceptable.
        if (msr_unpack(reinterpret_cast<char*>(copy.data()), int(copy.size()), &msr, 0, 0) !=
            MS_NOERROR)
            msr = nullptr;
    }
    ~TUnpacked() { msr_free(&msr); }
};

// Header fields are padded to a fixed width while libmseed's strings are not, so "TST1 " has to
// become "TST1". Blanks inside a name are dropped as well.
std::string without_blanks(std::string_view v) {
    std::string s;
    for (char c : v)
        if (c != ' ' && c != 0) s += c;
    return s;
}

// Microseconds since 1970 of a record's first sample: the start time, the
// blockette 1001's microseconds, and the time correction unless the activity
// flags say it is applied already.
int64_t start_us(const THeader& h) {
    const mseed::TStartTime t = h.start_time();
    // The header gives the day of the year, but the date conversion wants month and day: day 59
    // becomes month 2, day 28.
    int month = 0, day = 0;
    split_day_of_year(t.year, t.day, month, day);
    TDateRec d;
    d.year = t.year;
    d.month = month;
    d.day = day;
    d.hour = t.hour;
    d.minute = t.minute;
    d.second = t.second;
    const auto b1001 = h.blockette1001();
    const bool correction_applied = h.activity_flags() & 0x02;
    // The date conversion counts seconds from 2000, and the constant moves them to 1970. The
    // products are formed in 64 bits, as microseconds since 1970 do not fit 32.
    return (date_to_seconds(d) + kUnixTo2000) * 1000000 + int64_t(t.fraction) * 100 +
           (b1001 ? b1001->microseconds : 0) +
           (correction_applied ? 0 : int64_t(h.time_correction()) * 100);
}

// Every accessor against what libmseed reads of the same record.
void expect_same_as_libmseed(const std::vector<uint8_t>& rec, const std::string& what) {
    SCOPED_TRACE(what);
    TUnpacked u(rec);
    // ASSERT leaves only this function, so a caller's loop goes on with its next record.
    ASSERT_NE(u.msr, nullptr);
    // front() is evaluated only when the check fails, and then the log has at least one line.
    EXPECT_TRUE(mseed_log().empty()) << mseed_log().front();
    const MSRecord& m = *u.msr;
    // fsdh holds the raw header fields, while m holds values libmseed derived from them, such as
    // the start time and the rate. Both are compared.
    const fsdh_s& f = *m.fsdh;

    // The byte order is detected from the record rather than passed in, so a wrong detection shows
    // up in the fields below.
    const THeader h(rec.data(), rec.size(), mseed::header_byte_order(rec.data()));

    EXPECT_EQ(h.quality(), f.dataquality);
    EXPECT_EQ(without_blanks(h.station()), m.station);
    EXPECT_EQ(without_blanks(h.location()), m.location);
    EXPECT_EQ(without_blanks(h.channel()), m.channel);
    EXPECT_EQ(without_blanks(h.network()), m.network);
    const mseed::TStartTime t = h.start_time();
    EXPECT_EQ(t.year, f.start_time.year);
    EXPECT_EQ(t.day, f.start_time.day);
    EXPECT_EQ(t.hour, f.start_time.hour);
    EXPECT_EQ(t.minute, f.start_time.min);
    EXPECT_EQ(t.second, f.start_time.sec);
    EXPECT_EQ(t.fraction, f.start_time.fract);
    EXPECT_EQ(start_us(h), m.starttime);
    EXPECT_EQ(h.sample_count(), f.numsamples);
    EXPECT_EQ(h.sample_count(), m.samplecnt);
    EXPECT_EQ(h.rate_factor(), f.samprate_fact);
    EXPECT_EQ(h.rate_multiplier(), f.samprate_mult);
    EXPECT_DOUBLE_EQ(h.sample_rate(), m.samprate);
    // Unlike m.samprate, this rate comes from the factor and multiplier alone, so no blockette can
    // influence it.
    EXPECT_DOUBLE_EQ(h.sample_rate(), ms_nomsamprate(f.samprate_fact, f.samprate_mult));
    EXPECT_EQ(h.activity_flags(), f.act_flags);
    EXPECT_EQ(h.io_flags(), f.io_flags);
    EXPECT_EQ(h.quality_flags(), f.dq_flags);
    EXPECT_EQ(h.blockette_count(), f.numblockettes);
    EXPECT_EQ(h.time_correction(), f.time_correct);
    EXPECT_EQ(h.data_offset(), f.data_offset);
    EXPECT_EQ(h.first_blockette(), f.blockette_offset);

    const auto b1000 = h.blockette1000();
    // Both readers must agree that the blockette exists before either side is dereferenced.
    ASSERT_EQ(b1000.has_value(), m.Blkt1000 != nullptr);
    if (b1000) {
        EXPECT_EQ(b1000->encoding, m.Blkt1000->encoding);
        // libmseed keeps this encoding as a signed byte, hence the cast before comparing.
        EXPECT_EQ(b1000->encoding, uint8_t(m.encoding));
        EXPECT_EQ(b1000->word_order, m.Blkt1000->byteorder);
        EXPECT_EQ(b1000->record_exponent, m.Blkt1000->reclen);
        // The length comes from the exponent, 2^9 = 512 for example.
        EXPECT_EQ(b1000->record_length(), uint32_t(m.reclen));
    }
    const auto b1001 = h.blockette1001();
    ASSERT_EQ(b1001.has_value(), m.Blkt1001 != nullptr);
    if (b1001) {
        EXPECT_EQ(b1001->timing_quality, m.Blkt1001->timing_qual);
        EXPECT_EQ(b1001->microseconds, m.Blkt1001->usec);
        EXPECT_EQ(b1001->reserved, m.Blkt1001->reserved);
        EXPECT_EQ(b1001->frame_count, m.Blkt1001->framecnt);
    }
    // The blockette chain as libmseed links it.
    std::vector<std::pair<uint16_t, uint16_t>> ours, theirs;
    // Follows the links as offsets into the record. The plain layout gives (1000, 56) and (1001,
    // 0).
    for (size_t at = h.first_blockette();;) {
        const auto b = h.blockette_at(at);
        if (!b) break;
        ours.emplace_back(b->type, b->next);
        // The pair is stored before this test, so the last blockette with its link of 0 is still
        // listed. Requiring each link to point forward also guarantees that the loop ends.
        if (b->next <= at) break;
        at = b->next;
    }
    for (const BlktLink* l = m.blkts; l; l = l->next)
        theirs.emplace_back(l->blkt_type, l->next_blkt);
    EXPECT_EQ(ours, theirs);
}

// Gives the trace text that tells a failing combination from the hundreds of others.
std::string describe(const TRecordSpec& s) {
    return std::to_string(s.length) + " bytes, " + (s.order == TByteOrder::big ? "big" : "little") +
           "-endian, encoding " + std::to_string(s.encoding) + ", factor " +
           std::to_string(s.factor) + ", multiplier " + std::to_string(s.multiplier) +
           (s.with_1001 ? ", with 1001" : "") + (s.other_blockette_first ? ", 1000 not first" : "");
}

// ---- Tests ------------------------------------------------------------------

TEST(MseedHeader, EveryBuiltRecordReadsAsLibmseedReadsIt) {
    struct TRate {
        int16_t factor, multiplier;
    };
    // (+,+), (+,-), (-,+), (-,-), the datalogger's own (factor, 1), and none.
    const TRate rates[] = {{100, 1}, {20, 3},   {1, -10},  {250, -4}, {-10, 1},
                           {-2, 5},  {-10, -2}, {-60, -1}, {0, 0}};
    const uint8_t encodings[] = {mseed::kEncodingSteim1, mseed::kEncodingSteim2,
                                 mseed::kEncodingSteim3};
    // Besides counting, this number varies the remaining fields, so they change from record to
    // record without more nested loops.
    int checked = 0;
    for (uint32_t length : {512u, 1024u, 2048u, 4096u})
        for (TByteOrder order : {TByteOrder::big, TByteOrder::little})
            for (uint8_t encoding : encodings)
                for (const TRate& r : rates)
                    for (int layout = 0; layout < 3; ++layout) {
                        TRecordSpec s;
                        s.length = length;
                        s.order = order;
                        s.encoding = encoding;
                        s.factor = r.factor;
                        s.multiplier = r.multiplier;
                        // For 512 bytes this gives 56 to 60 samples. The count need not match any
                        // data, since no samples are decoded.
                        s.samples = uint16_t(length / 64 * 7 + checked % 5);
                        // Layout 0 is 1000 then 1001, layout 1 is the 1000 alone, and layout 2
                        // puts the opaque blockette in front of both.
                        s.with_1001 = layout != 1;
                        s.other_blockette_first = layout == 2;
                        s.microseconds = int8_t(checked % 2 ? -17 : 99);
                        // The correction repeats every 3 records and the applied flag every 4, so
                        // all four combinations occur within 12. Record 0 has a correction already
                        // applied, record 3 one still to be added.
                        s.time_correction = checked % 3 ? 0 : -1500;
                        s.activity = checked % 4 == 0 ? 0x02 : 0x00;
                        // The 648 records run through all days from 1 to 366; the default year
                        // 2024 is a leap year, so 366 is valid.
                        s.day = uint16_t(1 + checked % 366);
                        expect_same_as_libmseed(build_record(s), describe(s));
                        ++checked;
                    }
    // Shows that the loops ran through every combination, 648 in all.
    EXPECT_EQ(checked, 4 * 2 * 3 * 9 * 3);
}

// Here libmseed also writes the records, so the accessors are tested on headers that build_record
// had no part in.
TEST(MseedHeader, RecordsLibmseedPacksReadTheSame) {
    struct TCase {
        int length, encoding, byteorder;
        double rate;
    };
    const TCase cases[] = {
        {512, DE_STEIM1, 1, 100.0},     {1024, DE_STEIM2, 1, 0.1},  {2048, DE_STEIM1, 0, 40.0},
        {4096, DE_STEIM2, 0, 1.0 / 60}, {512, DE_STEIM2, 0, 200.0}, {4096, DE_STEIM1, 1, 0.5},
    };
    for (const TCase& c : cases) {
        std::vector<int32_t> samples(3000);
        // A repeating ramp with values from -500 to 500.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = int32_t(i * 37 % 1001) - 500;
        MSRecord* msr = msr_init(nullptr);
        std::snprintf(msr->network, sizeof msr->network, "NW");
        std::snprintf(msr->station, sizeof msr->station, "ST2");
        std::snprintf(msr->location, sizeof msr->location, "10");
        std::snprintf(msr->channel, sizeof msr->channel, "LHN");
        msr->dataquality = 'R';
        msr->reclen = c.length;
        msr->encoding = int8_t(c.encoding);
        msr->byteorder = int8_t(c.byteorder);
        msr->samprate = c.rate;
        // libmseed wants microseconds since 1970, so the seconds counted from 2000 are shifted
        // first.
        msr->starttime = (int64_t(800000000) + kUnixTo2000) * 1000000 + 123456;
        msr->datasamples = samples.data();
        msr->numsamples = int64_t(samples.size());
        msr->sampletype = 'i';
        std::vector<std::vector<uint8_t>> records;
        int64_t packed = 0;
        // The handler is a plain C function pointer, so the lambda cannot capture and gets the
        // record list through the void pointer. The 1 asks for a flush, so samples that do not
        // fill a last record are packed too.
        msr_pack(
            msr,
            [](char* record, int reclen, void* out) {
                // The buffer belongs to libmseed and is valid only during the call, so its bytes
                // are copied.
                static_cast<std::vector<std::vector<uint8_t>>*>(out)->emplace_back(
                    reinterpret_cast<uint8_t*>(record),
                    reinterpret_cast<uint8_t*>(record) + reclen);
            },
            &records, &packed, 1, 0);
        // msr_free would free the sample buffer as well, but that memory belongs to the vector.
        msr->datasamples = nullptr;
        msr_free(&msr);
        // Without this an empty list would pass, as the loop below would check nothing.
        ASSERT_FALSE(records.empty());
        for (const auto& rec : records) {
            EXPECT_EQ(mseed::header_byte_order(rec.data()),
                      c.byteorder ? TByteOrder::big : TByteOrder::little);
            expect_same_as_libmseed(rec, std::to_string(c.length) + " bytes packed by libmseed");
        }
    }
}

// The day alone cannot settle the order: day 1 with its bytes swapped reads as 256, and 256 reads
// as 1, both possible days. The year can: 2024 is 07E8, which swapped reads as 59399.
TEST(MseedHeader, ByteOrderComesFromTheStartYearAndDay) {
    for (TByteOrder order : {TByteOrder::big, TByteOrder::little})
        for (uint16_t year : {1900, 1970, 2000, 2024, 2100})
            for (uint16_t day : {1, 2, 255, 256, 366}) {
                TRecordSpec s;
                s.order = order;
                s.year = year;
                s.day = day;
                const std::vector<uint8_t> rec = build_record(s);
                EXPECT_EQ(mseed::header_byte_order(rec.data()), order)
                    << year << "/" << day << (order == TByteOrder::big ? " big" : " little");
            }
}

TEST(MseedHeader, SampleRateFromFactorAndMultiplier) {
    struct TCase {
        int16_t factor, multiplier;
        double rate;
        uint32_t samples;
        // Seconds covered by the samples: 125 samples at 250 / 4 = 62.5 per second are 2 s. A
        // factor of 0 gives a rate and a span of 0 rather than a division by zero, and a
        // multiplier of 0 leaves the factor unchanged.
        double span;
    };
    // A positive factor is samples per second, a negative one seconds per
    // sample; a positive multiplier multiplies, a negative one divides.
    const TCase cases[] = {
        {100, 1, 100.0, 100, 1.0},
        {200, 0, 200.0, 50, 0.25},
        {20, 3, 60.0, 120, 2.0},
        {1, -10, 0.1, 3, 30.0},
        {250, -4, 62.5, 125, 2.0},
        {-10, 1, 0.1, 7, 70.0},
        {-2, 5, 2.5, 5, 2.0},
        {-10, -2, 0.05, 4, 80.0},
        {-60, -1, 1.0 / 60, 2, 120.0},
        {0, 1, 0.0, 100, 0.0},
        {0, -5, 0.0, 100, 0.0},
        {-32768, -32768, 1.0 / 32768 / 32768, 1, 1073741824.0},
        {32767, 32767, 32767.0 * 32767.0, 32767 * 2, 2.0 / 32767},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.factor) + " x " + std::to_string(c.multiplier));
        // In the -32768 row the factors must be widened before negation, as 32768 does not fit
        // int16_t. The span there is 2^15 * 2^15 = 1073741824 s.
        EXPECT_DOUBLE_EQ(mseed::sample_rate(c.factor, c.multiplier), c.rate);
        EXPECT_DOUBLE_EQ(mseed::sample_rate(c.factor, c.multiplier),
                         ms_nomsamprate(c.factor, c.multiplier));
        EXPECT_DOUBLE_EQ(mseed::samples_span(c.samples, c.factor, c.multiplier), c.span);
    }
    // With the multiplier of 1 our datalogger writes, the span is exactly
    // samples / factor or samples x -factor.
    for (int16_t factor : {1, 3, 7, 100, 200, 250, 1000, -1, -3, -10, -60})
        for (uint32_t samples : {0u, 1u, 3u, 7u, 499u, 1000u, 65535u})
            EXPECT_EQ(mseed::samples_span(samples, factor, 1),
                      factor > 0 ? double(samples) / factor : double(samples) * -factor)
                << samples << " at " << factor;
}

TEST(MseedHeader, BlockettesOutsideTheRecordOrBehindTheChainAreNotRead) {
    TRecordSpec s;
    // The default record has the 1000 in bytes 48 to 55 and the 1001 in bytes 56 to 63; the rows
    // below cut or relink this layout.
    std::vector<uint8_t> rec = build_record(s);
    struct TCase {
        const char* what;
        // The length told to THeader, not the size of the buffer. With 60 the 1001 is only half
        // inside and must count as absent, although its bytes are there.
        size_t length;
        uint16_t first;
        // usual is expected only when the chain starts at 48 and both blockettes are complete.
        bool b1000, b1001, usual;
    };
    const TCase cases[] = {
        {"whole record", 512, 48, true, true, true},
        {"cut inside the 1001", 60, 48, true, false, false},
        {"cut after the 1000 head", 52, 48, false, false, false},
        {"fixed header only", 48, 48, false, false, false},
        {"chain starting at the 1001", 512, 56, false, true, false},
        {"chain inside the fixed header", 512, 40, false, false, false},
        {"no chain", 512, 0, false, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows share one buffer, so each sets the start of the chain anew. The record is
        // big-endian, the default order of TRecordSpec.
        put_be16(&rec[46], c.first);
        const THeader h(rec.data(), c.length);
        EXPECT_EQ(h.blockette1000().has_value(), c.b1000);
        EXPECT_EQ(h.blockette1001().has_value(), c.b1001);
        EXPECT_EQ(h.has_usual_1000_1001(), c.usual);
    }
    // A chain that points back ends instead of looping.
    put_be16(&rec[46], 48);
    // Byte 58 is the link field of the 1001 at 56. It now leads back to the 1000 at 48.
    put_be16(&rec[58], 48);
    const THeader h(rec.data(), rec.size());
    // No blockette 2000 exists, so the search has to follow the chain up to the backward link and
    // give up there.
    EXPECT_FALSE(h.find_blockette(2000).has_value());
    // The 1001 is still found, as it is reached before its own link matters.
    EXPECT_EQ(h.find_blockette(1001), std::optional<size_t>(56));
}

} // namespace
