/*
 * Converts one data port's token configuration between the TTokenGlobals model and a tokens1 to
 * tokens4 section of an XML file. Constant tables tie each element name to a type and an offset in
 * a small byte record. Writer fills such records from the model and puts them out through the
 * tables; Reader decodes lines into them and copies the result back. Links between objects travel
 * as names, so blocks are written in the order in which the reader must look them up, and control
 * detector names wait until the section has ended.
 */
#include "brannox/config/xmltokens.h"

#include <algorithm>
#include <cstring>

#include "common/byteorder.h"
#include "common/textutil.h"
#include "platform/msgbox.h"

namespace {

using K = TXmlFieldType;
constexpr uint8_t kFloatDecimals = 7; // enough for the single values people type
// Counts decoded bytes, so 15400 hexadecimal digits. opaque_block() refuses a larger block as a
// whole instead of keeping its first part.
constexpr size_t kMaxOpaque = 7700;

// ---------------------------------------------------------------- staging
//
// The file layer converts fields of byte records. Each block is staged in a
// scratch record of its own layout (host values little-endian, strings as a
// length byte and the characters) between the model and the file.

// Header and trailer elements, and the one-line names.
namespace hdr {
// Each offset is the previous one plus the field's size: tokenset takes a length byte and 250
// characters, so msgloc is 1 + 251 = 252. A changed length moves everything after it, size
// included. The slot at name is scratch space for one name at a time.
constexpr uint16_t tokever = 0, tokenset = 1, msgloc = 252, msgname = 254, timloc = 257,
                   timname = 259, cfgloc = 262, cfgname = 264, cfginterval = 267, cfgflgbeg = 269,
                   cfgflgend = 270, cfgflgint = 271, noncomp = 272, network = 273, station = 275,
                   netport = 280, webport = 282, dataport = 284, name = 286, size = 318;
} // namespace hdr

// An element missing from the file leaves its staged bytes alone, so load_xml_tokens() sets the
// defaults by what it puts in the record beforehand.
constexpr TXmlField kHeader[] = {
    xml_field("tokever", K::xtByte, hdr::tokever),
    xml_field("tokenset", K::xtString, hdr::tokenset, 250),
    xml_field("msgloc", K::xtChars, hdr::msgloc, 2),
    xml_field("msgname", K::xtChars, hdr::msgname, 3),
    xml_field("timloc", K::xtChars, hdr::timloc, 2),
    xml_field("timname", K::xtChars, hdr::timname, 3),
    xml_field("cfgloc", K::xtChars, hdr::cfgloc, 2),
    xml_field("cfgname", K::xtChars, hdr::cfgname, 3),
    xml_field("cfginterval", K::xtWord, hdr::cfginterval),
    xml_field("cfgflgbeg", K::xtByte, hdr::cfgflgbeg),
    xml_field("cfgflgend", K::xtByte, hdr::cfgflgend),
    xml_field("cfgflgint", K::xtByte, hdr::cfgflgint),
    xml_field("noncomp", K::xtByte, hdr::noncomp),
};

// Separate from kHeader because these elements are written after the blocks. The offsets belong to
// the same hdr record, so the loader decodes both tables through one binding.
constexpr TXmlField kTrailer[] = {
    xml_crc(),
    xml_field("network", K::xtChars, hdr::network, 2),
    xml_field("station", K::xtChars, hdr::station, 5),
    xml_field("netport", K::xtWord, hdr::netport),
    xml_field("webport", K::xtWord, hdr::webport),
    xml_field("dataport", K::xtWord, hdr::dataport),
};

// The data subscription server and clock blocks are read and written in the
// model's own bytes (the token bodies' layout).
constexpr TXmlField kDss[] = {
    xml_section("dss"),
    xml_secret(xml_field("highest", K::xtString, 0, 7)),
    xml_secret(xml_field("middle", K::xtString, 8, 7)),
    xml_secret(xml_field("lowest", K::xtString, 16, 7)),
    xml_field("timeout", K::xtBeLongWord, 24),
    xml_field("maxbps", K::xtBeLongWord, 28),
    xml_field("verbosity", K::xtByte, 32),
    xml_field("maxcpu", K::xtByte, 33),
    xml_field("portnum", K::xtBeWord, 34),
    xml_field("maxmem", K::xtBeWord, 36),
    xml_section_end("dss"),
};

// The offsets are those of the 16 model bytes themselves. Byte 10 has no element, so it is not
// stored in the file and reading this block does not touch it.
constexpr TXmlField kClock[] = {
    xml_section("clock"),
    xml_field("zoneoffset", K::xtBeLongInt, 0),
    xml_field("lossminutes", K::xtBeWord, 4),
    xml_field("locked", K::xtByte, 6),
    xml_field("tracking", K::xtByte, 7),
    xml_field("hold", K::xtByte, 8),
    xml_field("off", K::xtByte, 9),
    xml_field("highlock", K::xtByte, 11),
    xml_field("lowlock", K::xtByte, 12),
    xml_field("neverlock", K::xtByte, 13),
    xml_field("clkfilter", K::xtBeWord, 14),
    xml_section_end("clock"),
};

namespace iir {
// Packed without gaps. The fields of section k lie 6 x k bytes after those of the first, so the
// fourth cutratio is at 41 + 18 = 59 and its high flag at 64, the last of the 65 bytes.
constexpr uint16_t name = 0, sections = 32, gain = 33, reffreq = 37, cutratio = 41, poles = 45,
                   high = 46, stride = 6, size = 41 + 4 * stride;
}
// The offsets inside the sect group are those of the first repeat. The count of 4 and the stride
// must agree with iir_filters() and iir_block(), which step through the record on their own.
constexpr TXmlField kIir[] = {
    xml_section("iir"),
    xml_field("name", K::xtString, iir::name, 31),
    xml_field("sections", K::xtByte, iir::sections),
    xml_field("gain", K::xtSingle, iir::gain, kFloatDecimals),
    xml_field("reffreq", K::xtSingle, iir::reffreq, kFloatDecimals),
    xml_group("sect", 4, iir::stride, false, 0),
    xml_field("cutratio", K::xtSingle, iir::cutratio, kFloatDecimals),
    xml_field("poles", K::xtByte, iir::poles),
    xml_field("high", K::xtByte, iir::high),
    xml_group_end("sect"),
    xml_section_end("iir"),
};

// Detectors: the ten parameters at 32 + 4 x index.
namespace det {
// One record serves both detector kinds. Ten parameters of four bytes from 32 on put val_avg at 32
// + 40 = 72.
constexpr uint16_t filter = 0, params = 32, val_avg = 72, name = 74, size = 106;
// param(3) is 32 + 12 = 44. Valid for 0 to 9; 10 would land on val_avg.
constexpr uint16_t param(int i) {
    return uint16_t(params + 4 * i);
}
} // namespace det
// The filter entry must stay first after the section start, because detector_block() recognises
// its line by entry 0.
constexpr TXmlField kMurdock[] = {
    xml_section("murdock"),
    xml_field("filter", K::xtString, det::filter, 31),
    xml_field("filhi", K::xtLongInt, det::param(kFilhi)),
    xml_field("fillo", K::xtLongInt, det::param(kFillo)),
    xml_field("iwin", K::xtLongInt, det::param(kIwin)),
    xml_field("n_hits", K::xtLongInt, det::param(kNHits)),
    xml_field("xth1", K::xtLongInt, det::param(kXth1)),
    xml_field("xth2", K::xtLongInt, det::param(kXth2)),
    xml_field("xth3", K::xtLongInt, det::param(kXth3)),
    xml_field("xthx", K::xtLongInt, det::param(kXthx)),
    xml_field("def_tc", K::xtLongInt, det::param(kDefTc)),
    xml_field("wait_blk", K::xtLongInt, det::param(kWaitBlk)),
    xml_field("val_avg", K::xtSmallInt, det::val_avg),
    xml_field("name", K::xtString, det::name, 31),
    xml_section_end("murdock"),
};
// Five of the ten parameters have an element here. The others come back as zero, since
// detector_block() starts from a cleared record and copies all ten. As in kMurdock, filter must
// stay first.
constexpr TXmlField kThreshold[] = {
    xml_section("threshold"),
    xml_field("filter", K::xtString, det::filter, 31),
    xml_field("hysteresis", K::xtLongInt, det::param(kHysteresis)),
    xml_field("window", K::xtLongInt, det::param(kWindow)),
    xml_field("high", K::xtLongInt, det::param(kHigh)),
    xml_field("low", K::xtLongInt, det::param(kLow)),
    xml_field("tail", K::xtLongInt, det::param(kTail)),
    xml_field("name", K::xtString, det::name, 31),
    xml_section_end("threshold"),
};

namespace lcq {
// The nine flag bytes fill 9 to 17, which puts precount at 18. A string slot is one byte longer
// than its longest text: ctrldet with 79 characters takes 80 bytes, 68 to 147.
constexpr uint16_t loc = 0, seed = 2, chan = 5, subchan = 6, rate = 7, flags = 9, precount = 18,
                   gap = 20, caldly = 24, maxframe = 26, firmult = 28, avgsamps = 32, avgfilt = 36,
                   ctrldet = 68, decsource = 148, decfilt = 160, size = 192;
// The flag elements in file order and their option bits; each staged as a byte.
constexpr int kFlagBits[] = {0, 1, 2, 11, 28, 29, 30, 27, 31};
// Positions in kLcq, whose entry 0 is the section start. The nine flags take 6 to 14, so ePrecount
// is 15. The reader searches inner(kLcq), which drops the start, and therefore adds 1 to an index
// before comparing it with these. A change of order in the table needs the same change here.
enum Entry {
    eLoc = 1,
    eSeed,
    eChan,
    eSubchan,
    eRate,
    eFlag0,
    ePrecount = eFlag0 + 9,
    eGap,
    eCaldly,
    eMaxframe,
    eFirmult,
    eAvgsamps,
    eAvgfilt,
    eCtrldet,
    eDecsource,
    eDecfilt,
    eEnd,
};
} // namespace lcq
constexpr TXmlField kLcq[] = {
    xml_section("lcq"),
    xml_field("loc", K::xtChars, lcq::loc, 2),
    xml_field("seed", K::xtChars, lcq::seed, 3),
    xml_field("chan", K::xtBitText, lcq::chan),
    xml_field("subchan", K::xtByte, lcq::subchan),
    xml_field("rate", K::xtSmallInt, lcq::rate),
    xml_field("evonly", K::xtByte, lcq::flags + 0),
    xml_field("detpack", K::xtByte, lcq::flags + 1),
    xml_field("calpack", K::xtByte, lcq::flags + 2),
    xml_field("nooutput", K::xtByte, lcq::flags + 3),
    xml_field("disable", K::xtByte, lcq::flags + 4),
    xml_field("dataserv", K::xtByte, lcq::flags + 5),
    xml_field("netserv", K::xtByte, lcq::flags + 6),
    xml_field("netevt", K::xtByte, lcq::flags + 7),
    xml_field("cnpforce", K::xtByte, lcq::flags + 8),
    xml_field("precount", K::xtWord, lcq::precount),
    xml_field("gap", K::xtSingle, lcq::gap, kFloatDecimals),
    xml_field("caldly", K::xtWord, lcq::caldly),
    xml_field("maxframe", K::xtWord, lcq::maxframe),
    xml_field("firmult", K::xtSingle, lcq::firmult, kFloatDecimals),
    xml_field("avgsamps", K::xtLongWord, lcq::avgsamps),
    xml_field("avgfilt", K::xtString, lcq::avgfilt, 31),
    xml_field("ctrldet", K::xtString, lcq::ctrldet, 79),
    xml_field("decsource", K::xtString, lcq::decsource, 11),
    xml_field("decfilt", K::xtString, lcq::decfilt, 31),
    xml_section_end("lcq"),
};
// Catches an element added to kLcq without its Entry, or the reverse: eEnd is 25 and the table has
// 26 entries. It compares the count alone, so two swapped entries would still compile.
static_assert(std::size(kLcq) == lcq::eEnd + 1);

// The statistics channels use the main channels' staging.
constexpr TXmlField kDplcq[] = {
    xml_section("dplcq"),
    xml_field("loc", K::xtChars, lcq::loc, 2),
    xml_field("seed", K::xtChars, lcq::seed, 3),
    xml_field("subchan", K::xtByte, lcq::subchan),
    xml_field("rate", K::xtSmallInt, lcq::rate),
    xml_field("dataserv", K::xtByte, lcq::flags + 5),
    xml_field("netserv", K::xtByte, lcq::flags + 6),
    xml_field("gap", K::xtSingle, lcq::gap, kFloatDecimals),
    xml_field("maxframe", K::xtWord, lcq::maxframe),
    xml_section_end("dplcq"),
};

namespace use {
constexpr uint16_t name = 0, run = 32, log = 33, msg = 34, size = 35;
}
// The name entry must stay first after the section start; detect_block() keeps the line of entry 0
// for its error message.
constexpr TXmlField kDetect[] = {
    xml_section("detect"),
    xml_field("name", K::xtString, use::name, 31),
    xml_field("run", K::xtByte, use::run),
    xml_field("log", K::xtByte, use::log),
    xml_field("msg", K::xtByte, use::msg),
    xml_section_end("detect"),
};

namespace ctl {
constexpr uint16_t logmsg = 0, name = 1, operand = 81, size = 161;
}
// The last four elements share one operand slot, which holds one operand at a time. The writer
// stages and writes them one by one, and the reader must use each before the next line is decoded.
constexpr TXmlField kControlDet[] = {
    xml_section("controldet"),
    xml_field("logmsg", K::xtByte, ctl::logmsg),
    xml_field("name", K::xtString, ctl::name, 79),
    xml_field("comm", K::xtString, ctl::operand, 79),
    xml_field("det", K::xtString, ctl::operand, 79),
    xml_field("cal", K::xtString, ctl::operand, 79),
    xml_field("op", K::xtString, ctl::operand, 79),
    xml_section_end("controldet"),
};
// Positions in kControlDet with the section start as 0, so an index found through inner() needs 1
// added.
enum { kCtlLogmsg = 1, kCtlName, kCtlComm, kCtlDet, kCtlCal, kCtlOp };

// The position is the operator's code less kOperandOperator, so the order fixes the codes: and is
// kOperandOperator + 3. Both directions depend on it.
constexpr const char* kOperators[] = {"leftpar", "rightpar", "not", "and", "or", "eor"};

// The binding points at the record and owns nothing. The record must outlive it, and bytes staged
// later are seen through a binding made earlier, which channels() relies on.
template <size_t N> TXmlBinding bind(std::array<uint8_t, N>& r) {
    return {r.data(), N, nullptr, nullptr};
}

// The entries between a block's start and end (what its reader looks up).
template <size_t N> TXmlTable inner(const TXmlField (&t)[N]) {
    // Drops the first and last entry, so an index found in the result is one less than the same
    // entry's index in the full table.
    return TXmlTable(t).subspan(1, N - 2);
}

// The slot must have max + 1 bytes, and max may not exceed 255, the reach of the length byte.
// Longer text is cut without notice. Clearing the whole slot first keeps the tail of a longer
// earlier string out of a reused one: abc with max 11 gives 3, the three letters and eight zeros.
void put_short_string(uint8_t* p, const std::string& s, size_t max) {
    const size_t n = std::min(s.size(), max);
    std::memset(p, 0, max + 1);
    p[0] = uint8_t(n);
    std::memcpy(p + 1, s.data(), n);
}

// Takes the length byte at its word, so it must not reach past the slot. A cleared slot gives an
// empty string.
std::string short_string(const uint8_t* p) {
    return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
}

// Fixed-length text without length byte or terminator. N comes from the model's array and has to
// match the length in the table entry.
template <size_t N> void put_chars(uint8_t* p, const std::array<char, N>& a) {
    std::memcpy(p, a.data(), N);
}
template <size_t N> void get_chars(std::array<char, N>& a, const uint8_t* p) {
    std::memcpy(a.data(), p, N);
}

// Goes through the bit pattern so that the byte order does not depend on the host: 1.0f,
// 0x3F800000 as an IEEE single, is stored as 00 00 80 3F.
void put_float(uint8_t* p, float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    put_le32(p, b);
}
float get_float(const uint8_t* p) {
    const uint32_t b = le32(p);
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

using textutil::upper;

// ---------------------------------------------------------------- writing

struct Writer {
    TXmlSupport& x;
    TTokenGlobals& t;
    // May be empty; channels() tests it before each message.
    const TLogSink& log;

    // When set, comm event names equal to their defaults are written too, and so are precount,
    // gap, caldly and maxframe of channels whose option bit is off.
    bool verbose() const { return x.write_zero_values; }

    void field(const TXmlField& f, const TXmlBinding& b) { write_xml_field(x, f, b); }
    template <size_t N> void block(const TXmlField (&table)[N], const TXmlBinding& b) {
        write_xml_fields(x, table, b);
    }

    // port_index picks the description and is not checked here; write_token_xml_section() has
    // already clamped it to 0 to 3.
    void header(int port_index) {
        const TTokenHeader& h = t.header;
        std::array<uint8_t, hdr::size> s{};
        // The version the loader accepts; load_xml_tokens() refuses a section with any other
        // value.
        s[hdr::tokever] = 0;
        put_short_string(&s[hdr::tokenset], t.token_set_descriptions[size_t(port_index)], 250);
        put_chars(&s[hdr::msgloc], h.message_log_location);
        put_chars(&s[hdr::msgname], h.message_log_name);
        put_chars(&s[hdr::timloc], h.timing_log_location);
        put_chars(&s[hdr::timname], h.timing_log_name);
        put_chars(&s[hdr::cfgloc], h.config_location);
        put_chars(&s[hdr::cfgname], h.config_name);
        put_le16(&s[hdr::cfginterval], h.config_interval);
        // One element per bit: config_flags of 5 is written as cfgflgbeg 1, cfgflgend 0 and
        // cfgflgint 1. Bits above these three are not stored.
        s[hdr::cfgflgbeg] = h.config_flags & 1;
        s[hdr::cfgflgend] = (h.config_flags >> 1) & 1;
        s[hdr::cfgflgint] = (h.config_flags >> 2) & 1;
        s[hdr::noncomp] = h.non_compliant;
        block(kHeader, bind(s));
    }

    // The tables describe the model's own layout, so nothing has to be staged. Copies are bound,
    // which leaves the model's bytes untouched whatever the encoder does with the binding.
    void fixed_blocks() {
        std::array<uint8_t, 40> dss = t.header.dss;
        block(kDss, bind(dss));
        std::array<uint8_t, 16> clock = t.header.clock_processing;
        block(kClock, bind(clock));
    }

    void names() {
        std::array<uint8_t, hdr::size> s{};
        for (int i = 0; i < 32; ++i) {
            const std::string& name = t.comm_event_names[size_t(i)];
            // A default name can be left out because the loader calls
            // set_default_comm_event_names() before it reads the section.
            if (!verbose() && name == default_comm_event_name(i)) continue;
            // The tag counts from 1, so event 0 becomes commname_1; comm_name_index() takes the 1
            // off again.
            const std::string tag = "commname_" + std::to_string(i + 1);
            put_short_string(&s[hdr::name], name, 11);
            field(xml_field(tag, K::xtString, hdr::name, 11), bind(s));
        }
        // Starts at 1, so the filter at index 0 gets no element.
        for (size_t i = 1; i < t.fir_filters.size(); ++i) {
            put_short_string(&s[hdr::name], t.fir_filters[i]->name, 31);
            field(xml_field("firname", K::xtString, hdr::name, 31), bind(s));
        }
    }

    // Filters have to precede detectors and channels in the file, because the reader looks up a
    // filter name as soon as it meets one.
    void iir_filters() {
        for (const auto& f : t.header.iir_filters) {
            std::array<uint8_t, iir::size> s{};
            put_short_string(&s[iir::name], f->name, 31);
            s[iir::sections] = f->sections;
            put_float(&s[iir::gain], f->gain);
            put_float(&s[iir::reffreq], f->rate);
            // Stages every section whatever f->sections says, since the sect group has a fixed
            // count. The sections element tells the reader how many are in use.
            for (int k = 0; k < kMaxIirSections; ++k) {
                const TIirSection& sec = f->section[size_t(k)];
                const size_t at = size_t(iir::stride * k);
                put_float(&s[iir::cutratio + at], sec.corner);
                s[iir::poles + at] = sec.poles;
                s[iir::high + at] = sec.high_pass ? 1 : 0;
            }
            block(kIir, bind(s));
        }
    }

    void detectors() {
        for (const auto& d : t.header.detectors) {
            std::array<uint8_t, det::size> s{};
            // A detector without a prefilter gets an empty name, which detector_block() takes as
            // no filter.
            put_short_string(&s[det::filter], d->prefilter ? d->prefilter->name : "", 31);
            // All ten parameters are staged for either kind; the table chosen below decides which
            // of them reach the file.
            for (int i = 0; i < 10; ++i)
                put_le32(&s[det::param(i)], uint32_t(d->params[size_t(i)]));
            put_le16(&s[det::val_avg], d->val_avg);
            put_short_string(&s[det::name], d->name, 31);
            if (d->kind == TDetectorKind::murdock_hutt)
                block(kMurdock, bind(s));
            else
                block(kThreshold, bind(s));
        }
    }

    // Stages the values that main and statistics channels have in common. The slots for the
    // filter, control detector and decimation source names stay empty here; channels() fills each
    // one just before writing its element.
    static void stage_lcq(const TTokenLcq& q, std::array<uint8_t, lcq::size>& s) {
        put_chars(&s[lcq::loc], q.location);
        put_chars(&s[lcq::seed], q.channel);
        s[lcq::chan] = q.source[0];
        s[lcq::subchan] = q.source[1];
        put_le16(&s[lcq::rate], uint16_t(q.rate));
        // Spreads option bits over bytes, in the order of kFlagBits: bit 11 is the fourth there,
        // so options of 0x800 sets the byte at 9 + 3 = 12, the nooutput element.
        for (size_t i = 0; i < std::size(lcq::kFlagBits); ++i)
            s[lcq::flags + i] = (q.options >> lcq::kFlagBits[i]) & 1;
        put_le16(&s[lcq::precount], q.pre_event_buffers);
        put_float(&s[lcq::gap], q.gap_threshold);
        put_le16(&s[lcq::caldly], q.calibration_delay);
        put_le16(&s[lcq::maxframe], q.max_frames);
        put_float(&s[lcq::firmult], q.fir_multiplier);
        put_le32(&s[lcq::avgsamps], q.averaging_count);
    }

    // Main channels are written entry by entry, because the optional elements depend on the option
    // bits and the detect blocks have to go in before the lcq end. If an option is set but its
    // control detector or decimation source is null, the element is left out and the case is
    // logged when there is a log.
    void channels() {
        for (const auto& qp : t.header.lcqs) {
            const TTokenLcq& q = *qp;
            // An end mark in source[0] ends the list early; that channel and those behind it are
            // not written.
            if (is_list_end(q.source[0])) break;
            std::array<uint8_t, lcq::size> s{};
            stage_lcq(q, s);
            // Made once per channel. The names staged further down still reach the file, because
            // put() reads s through this pointer.
            const TXmlBinding b = bind(s);
            const uint32_t o = q.options;
            const std::string channel(q.channel.data(), q.channel.size());
            auto put = [&](int entry) { field(kLcq[entry], b); };
            put(0);
            // Entries 1 to 14, loc to the last flag, are written for every channel, whatever its
            // options.
            for (int e = lcq::eLoc; e < lcq::ePrecount; ++e)
                put(e);
            // An option that is off normally leaves its element out. The reader then does not mark
            // the element as seen and keeps the new channel's own value.
            if (verbose() || (o & lcq_option::pre_event)) put(lcq::ePrecount);
            if (verbose() || (o & lcq_option::gap_threshold)) put(lcq::eGap);
            if (verbose() || (o & lcq_option::calibration_delay)) put(lcq::eCaldly);
            if (verbose() || (o & lcq_option::max_frames)) put(lcq::eMaxframe);
            if (o & lcq_option::fir_multiplier) put(lcq::eFirmult);
            if (o & lcq_option::averaging) {
                put(lcq::eAvgsamps);
                if (q.averaging_filter) {
                    put_short_string(&s[lcq::avgfilt], q.averaging_filter->name, 31);
                    put(lcq::eAvgfilt);
                }
            }
            if (o & lcq_option::control_detector) {
                if (q.control_detector) {
                    put_short_string(&s[lcq::ctrldet], q.control_detector->name, 79);
                    put(lcq::eCtrldet);
                } else if (log) {
                    log("bogus control detector on " + channel);
                }
            }
            if (o & lcq_option::decimation) {
                if (q.decimation_source) {
                    put_short_string(&s[lcq::decsource], seed_channel_name(*q.decimation_source),
                                     11);
                    put(lcq::eDecsource);
                    // The filter is written only beneath an existing source, so a decfilt element
                    // is always preceded by decsource.
                    if (q.decimation_filter) {
                        put_short_string(&s[lcq::decfilt], q.decimation_filter->name, 31);
                        put(lcq::eDecfilt);
                    }
                } else if (log) {
                    log("bogus decimation on " + channel);
                }
            }
            for (const auto& u : q.detectors) {
                if (!u->detector) continue;
                std::array<uint8_t, use::size> d{};
                put_short_string(&d[use::name], u->detector->name, 31);
                d[use::run] = u->options & 1;
                d[use::log] = (u->options >> 1) & 1;
                // msg is bit 3 and bit 2 has no element: options of 9 gives run 1, log 0 and msg
                // 1.
                d[use::msg] = (u->options >> 3) & 1;
                block(kDetect, bind(d));
            }
            put(lcq::eEnd);
        }
        for (const auto& q : t.header.statistics_lcqs) {
            std::array<uint8_t, lcq::size> s{};
            stage_lcq(*q, s);
            const TXmlBinding b = bind(s);
            const uint32_t o = q->options;
            // Fixed positions in kDplcq: 0 is the start, 1 to 6 loc to netserv, 7 gap, 8 maxframe
            // and 9 the end. No enum names them, so a change to the table must be repeated here.
            for (int e = 0; e < 7; ++e) // start, loc .. netserv
                field(kDplcq[e], b);
            if (verbose() || (o & lcq_option::gap_threshold)) field(kDplcq[7], b);
            if (verbose() || (o & lcq_option::max_frames)) field(kDplcq[8], b);
            field(kDplcq[9], b);
        }
    }

    // The operands form an expression, so they are written in list order, each staged over the one
    // before it in the shared slot. Channels must already be in the file, as det and cal operands
    // name them.
    void control_detectors() {
        for (const auto& c : t.header.control_detectors) {
            std::array<uint8_t, ctl::size> s{};
            s[ctl::logmsg] = c->flags;
            put_short_string(&s[ctl::name], c->name, 79);
            const TXmlBinding b = bind(s);
            field(kControlDet[0], b);
            field(kControlDet[kCtlLogmsg], b);
            field(kControlDet[kCtlName], b);
            for (const TTokenOperand& op : c->operands) {
                std::string text;
                int entry = kCtlOp;
                // The top two bits of the code give the operand's class. For a comm event the low
                // six bits are the event number.
                switch (op.code & 0xC0) {
                case kOperandCommEvent: {
                    const int n = op.code & 0x3F;
                    // Six bits reach 63 but the model holds 32 names; the test keeps a higher
                    // number from indexing past the array.
                    text = n < 32 ? t.comm_event_names[size_t(n)] : default_comm_event_name(n);
                    entry = kCtlComm;
                    break;
                }
                case kOperandDetectorUse:
                    // Written as channel, colon, detector name; operand() splits the text at the
                    // first colon.
                    if (op.use && op.use->lcq && op.use->detector)
                        text = seed_channel_name(*op.use->lcq) + ":" + op.use->detector->name;
                    entry = kCtlDet;
                    break;
                case kOperandChannel:
                    if (op.lcq) text = seed_channel_name(*op.lcq);
                    entry = kCtlCal;
                    break;
                default: {
                    const int k = op.code - kOperandOperator;
                    text = k < int(std::size(kOperators)) ? kOperators[k] : "???";
                }
                }
                put_short_string(&s[ctl::operand], text, 79);
                field(kControlDet[entry], b);
            }
            field(kControlDet[std::size(kControlDet) - 1], b);
        }
    }

    void trailer() {
        const TTokenHeader& h = t.header;
        std::array<uint8_t, hdr::size> s{};
        put_chars(&s[hdr::network], h.network);
        put_chars(&s[hdr::station], h.station);
        put_le16(&s[hdr::netport], h.net_server_port);
        put_le16(&s[hdr::webport], h.web_server_port);
        put_le16(&s[hdr::dataport], h.data_server_port);
        block(kTrailer, bind(s));
    }

    // Writes the bytes as hexadecimal text in a CDATA block, 34 bytes or 68 digits to a line, so
    // 70 bytes give lines of 34, 34 and 2 bytes. An empty block produces no element at all.
    void opaque() {
        const std::vector<uint8_t>& o = t.header.opaque;
        if (o.empty()) return;
        field(xml_section("opaque"), {});
        field({.name = "", .mode = TXmlMode::cdata_start}, {});
        static const char kHex[] = "0123456789ABCDEF";
        for (size_t at = 0; at < o.size(); at += 34) {
            std::string line;
            for (size_t i = at; i < o.size() && i < at + 34; ++i) {
                // High half first, so 0x3F becomes the digits 3F. opaque_block() pairs them in the
                // same order.
                line += kHex[o[i] >> 4];
                line += kHex[o[i] & 15];
            }
            add_indented_line(x, line);
        }
        field({.name = "", .mode = TXmlMode::cdata_end}, {});
        field(xml_section_end("opaque"), {});
    }
};

// ---------------------------------------------------------------- reading

// A block reader's error: lead text, =", <, the file line, >, ".
void block_error(const std::string& lead, const std::string& line) {
    platform::message_box(lead + "=\"<" + line + ">\"", platform::MsgKind::error);
}

// input_ended means that next_xml_element() delivered nothing more before the end element.
// load_xml_tokens() stops on it as on error, but counts only error as a failed load.
enum class BlockEnd { closed, input_ended, error };

// Holds the block readers for one load. Those that create a node append it to the model before
// reading its lines, so a block that fails stays in its list with whatever it received.
struct Reader {
    TXmlSupport& x;
    TTokenGlobals& t;
    TEngine& e;

    // Reads a block's lines up to its end element; `each` handles every
    // other line and returns false on an error.
    template <typename F> BlockEnd lines(std::string_view name, F&& each) {
        // Group state left by an earlier block must not carry over into this one's repeats.
        x.in.groups.clear();
        for (;;) {
            if (next_xml_element(x) != 0) return BlockEnd::input_ended;
            // Tested before the handler runs, so a handler never sees its own block's end element.
            if (x.in.end_first && x.in.tag == name) return BlockEnd::closed;
            if (!each()) return BlockEnd::error;
        }
    }

    // One element line through a block's table: the entry decoded (-1 none),
    // or false on a conversion error.
    bool decode(TXmlTable table, const TXmlBinding& b, int& entry) {
        // An unknown element is not an error: its line is passed over with entry at -1, so a
        // caller must check entry before using it as an index.
        entry = find_xml_field(x, table);
        if (entry < 0) return true;
        return decode_xml_field(x, table, entry, b) == 0;
    }

    // Decodes straight into the model's bytes, so values read before an error remain there.
    BlockEnd fixed(TXmlTable table, std::string_view name, uint8_t* bytes, size_t n) {
        const TXmlBinding b{bytes, n, nullptr, nullptr};
        x.in.table = table; // a bad password line is quoted without its value
        const BlockEnd end = lines(name, [&] {
            int entry;
            return decode(table, b, entry);
        });
        // The table holds for this block only; left in place it would be applied to the lines of
        // later blocks.
        x.in.table = {};
        return end;
    }

    // The staged values are copied to the node however the lines ended. Elements that did not
    // occur are zero, as the record starts cleared.
    BlockEnd iir_block() {
        auto owned = std::make_unique<TTokenIirFilter>();
        TTokenIirFilter* f = append_node(t.header.iir_filters, std::move(owned));
        std::array<uint8_t, iir::size> s{};
        const TXmlBinding b = bind(s);
        const BlockEnd end = lines("iir", [&] {
            int entry;
            return decode(inner(kIir), b, entry);
        });
        f->name = short_string(&s[iir::name]);
        f->gain = get_float(&s[iir::gain]);
        f->rate = get_float(&s[iir::reffreq]);
        // Too high a count is cut and logged, not refused: 6 becomes 4. The stored count also
        // limits the coefficient loop below.
        f->sections = std::min<uint8_t>(s[iir::sections], kMaxIirSections);
        if (s[iir::sections] > kMaxIirSections)
            e.log_message("ERROR: IIR filter " + f->name + " has " +
                          std::to_string(s[iir::sections]) + " sections, the first 4 kept");
        for (int k = 0; k < kMaxIirSections; ++k) {
            TIirSection& sec = f->section[size_t(k)];
            const size_t at = size_t(iir::stride * k);
            sec.corner = get_float(&s[iir::cutratio + at]);
            sec.poles = s[iir::poles + at];
            sec.high_pass = s[iir::high + at] ? 1 : 0;
            // Coefficients have no element of their own. They are worked out from the section's
            // values, so this has to follow the three assignments above.
            if (k < f->sections) fill_iir_coefficients(sec);
        }
        return end;
    }

    // Reads either kind; the table and the end tag are what differ. The ten parameters are copied
    // without regard to kind, those without an element as zero.
    BlockEnd detector_block(TDetectorKind kind) {
        auto owned = std::make_unique<TTokenDetector>();
        owned->kind = kind;
        TTokenDetector* d = append_node(t.header.detectors, std::move(owned));
        std::array<uint8_t, det::size> s{};
        const TXmlBinding b = bind(s);
        const bool mh = kind == TDetectorKind::murdock_hutt;
        const TXmlTable table = mh ? inner(kMurdock) : inner(kThreshold);
        std::string filter_line;
        BlockEnd end = lines(mh ? "murdock" : "threshold", [&] {
            int entry;
            if (!decode(table, b, entry)) return false;
            // The filter is looked up after the block, when x.in.line holds the end element. The
            // line is kept so that the message can quote the right one.
            if (entry == 0) filter_line = x.in.line;
            return true;
        });
        for (int i = 0; i < 10; ++i)
            d->params[size_t(i)] = int32_t(le32(&s[det::param(i)]));
        d->val_avg = le16(&s[det::val_avg]);
        d->name = short_string(&s[det::name]);
        const std::string filter = short_string(&s[det::filter]);
        // Needs the iir block to come earlier in the section. An empty name means no prefilter and
        // is accepted; a name that matches nothing fails the load.
        if (end == BlockEnd::closed && !filter.empty()) {
            d->prefilter = find_iir_by_name(t.header.iir_filters, filter);
            if (!d->prefilter) {
                block_error("Filter not found in line", filter_line);
                return BlockEnd::error;
            }
        }
        return end;
    }

    // Entered from lcq_block() with the start element already read. The use is tied to its channel
    // at once and to its detector after the block, which must name one that was read earlier in
    // the section.
    BlockEnd detect_block(TTokenLcq& q) {
        std::array<uint8_t, use::size> s{};
        const TXmlBinding b = bind(s);
        std::string name_line;
        auto owned = std::make_unique<TTokenDetectorUse>();
        owned->lcq = &q;
        TTokenDetectorUse* u = append_node(q.detectors, std::move(owned));
        const BlockEnd end = lines("detect", [&] {
            int entry;
            if (!decode(inner(kDetect), b, entry)) return false;
            if (entry == 0) name_line = x.in.line;
            return true;
        });
        // The reverse of channels(), with any non-zero byte counting as set: run and msg give 1 +
        // 8 = 9.
        u->options = uint8_t((s[use::run] ? 1 : 0) | (s[use::log] ? 2 : 0) | (s[use::msg] ? 8 : 0));
        if (end != BlockEnd::closed) return end;
        u->detector = nullptr;
        const std::string name = short_string(&s[use::name]);
        for (const auto& d : t.header.detectors)
            if (same_name(d->name, name)) {
                u->detector = d.get();
                break;
            }
        if (!u->detector) {
            // A block without a name element has no line to quote, so the current line, the end
            // element, stands in.
            block_error("Detector not found in line", name_line.empty() ? x.in.line : name_line);
            return BlockEnd::error;
        }
        return end;
    }

    // Returns the first main channel of that name, or null; statistics channels are not searched.
    // While channels are being read the list holds only those met so far, so a decimation source
    // must precede the channel that uses it. The except argument keeps a channel from becoming its
    // own source; null searches them all.
    TTokenLcq* main_lcq(const std::string& name, const TTokenLcq* except) {
        for (const auto& q : t.header.lcqs)
            if (q.get() != except && same_name(seed_channel_name(*q), name)) return q.get();
        return nullptr;
    }

    // Values an element's presence and value turn into option bits.
    static void apply_lcq_values(TTokenLcq& q, const std::array<uint8_t, lcq::size>& s,
                                 const std::vector<bool>& seen, TXmlTable table) {
        // seen runs parallel to table, so both must come from the same inner() call. Values are
        // applied in table order, whatever their order in the file, and an element not seen leaves
        // the channel's own value.
        for (size_t i = 0; i < table.size(); ++i) {
            if (!seen[i]) continue;
            const std::string_view n = table[i].name;
            const uint16_t at = table[i].target;
            if (n == "chan") {
                q.source[0] = s[lcq::chan];
            } else if (n == "subchan") {
                q.source[1] = s[lcq::subchan];
            } else if (n == "rate") {
                q.rate = int16_t(le16(&s[lcq::rate]));
            } else if (at >= lcq::flags && at < lcq::flags + std::size(lcq::kFlagBits) &&
                       table[i].kind == TXmlFieldType::xtByte) {
                // Maps the byte back to its bit: offset 12 is flag 3, bit 11. A zero does not
                // clear a bit. The 1 has to be unsigned because cnpforce is bit 31.
                if (s[at]) q.options |= 1u << lcq::kFlagBits[at - lcq::flags];
            } else if (n == "precount") {
                q.pre_event_buffers = le16(&s[lcq::precount]);
                // The file has no element for the option bit itself, so it is derived from the
                // value. The same is done below, where 0 leaves gap, caldly and avgsamps off, 255
                // leaves maxframe off and 1 leaves firmult off.
                if (q.pre_event_buffers) q.options |= lcq_option::pre_event;
            } else if (n == "gap") {
                q.gap_threshold = get_float(&s[lcq::gap]);
                if (q.gap_threshold != 0) q.options |= lcq_option::gap_threshold;
            } else if (n == "caldly") {
                q.calibration_delay = le16(&s[lcq::caldly]);
                if (q.calibration_delay) q.options |= lcq_option::calibration_delay;
            } else if (n == "maxframe") {
                q.max_frames = le16(&s[lcq::maxframe]);
                if (q.max_frames != 255) q.options |= lcq_option::max_frames;
            } else if (n == "firmult") {
                q.fir_multiplier = get_float(&s[lcq::firmult]);
                if (q.fir_multiplier != 1.0f) q.options |= lcq_option::fir_multiplier;
            } else if (n == "avgsamps") {
                q.averaging_count = le32(&s[lcq::avgsamps]);
                if (q.averaging_count) q.options |= lcq_option::averaging;
            }
        }
        // Comes after the option test, so a gap of 0 in the file ends up as 0.5 with the option
        // bit not set by it.
        if (q.gap_threshold == 0) q.gap_threshold = 0.5f;
    }

    // Links to filters and to the source channel are resolved line by line, so that an error can
    // quote its line. Plain values stay in the record until the block ends and apply_lcq_values()
    // takes them over.
    BlockEnd lcq_block() {
        auto owned = std::make_unique<TTokenLcq>();
        TTokenLcq* q = append_node(t.header.lcqs, std::move(owned));
        std::array<uint8_t, lcq::size> s{};
        // Stages the new node's own codes, so that a missing loc or seed element copies them back
        // unchanged.
        put_chars(&s[lcq::loc], q->location);
        put_chars(&s[lcq::seed], q->channel);
        const TXmlBinding b = bind(s);
        const TXmlTable table = inner(kLcq);
        std::vector<bool> seen(table.size());
        BlockEnd end = lines("lcq", [&] {
            // A detect start element opens a nested block. detect_block() reads through to its
            // end, and this loop goes on with the line after it.
            if (x.in.start_seen && !x.in.end_seen && x.in.tag == "detect") {
                const BlockEnd d = detect_block(*q);
                if (d == BlockEnd::closed) return true;
                if (d == BlockEnd::error) return false;
                // The handler can only return false to stop, which lines() reports as error. The
                // flag lets the code after the loop tell the end of input from a real error.
                input_ended_ = true;
                return false;
            }
            int entry;
            if (!decode(table, b, entry)) return false;
            // Only an element with its start and end both seen on the line is applied; anything
            // else is passed over.
            if (entry < 0 || !x.in.start_seen || !x.in.end_seen) return true;
            seen[size_t(entry)] = true;
            const std::string line = x.in.line;
            switch (entry + 1) {
            case lcq::eAvgfilt: {
                const std::string name = short_string(&s[lcq::avgfilt]);
                q->averaging_filter =
                    name.empty() ? nullptr : find_iir_by_name(t.header.iir_filters, name);
                if (!name.empty() && !q->averaging_filter) {
                    block_error("Filter not found in line", line);
                    return false;
                }
                break;
            }
            case lcq::eCtrldet:
                // The controldet blocks follow the channels in the file, so there is nothing to
                // link to yet. resolve_control_detectors() uses the kept name after the section
                // has been read, and sets the option bit then.
                q->control_detector_name = short_string(&s[lcq::ctrldet]);
                break;
            case lcq::eDecsource: {
                const std::string name = upper(short_string(&s[lcq::decsource]));
                if (name.empty()) break;
                TTokenLcq* src = main_lcq(name, q);
                if (!src) {
                    block_error("Channel not found in line", line);
                    return false;
                }
                // Guards against a repeated decsource line, which would otherwise enter this
                // channel twice in the source's decimating list.
                if (q->decimation_source != src) {
                    q->decimation_source = src;
                    src->decimating.push_back(q);
                }
                q->options |= lcq_option::decimation;
                break;
            }
            case lcq::eDecfilt: {
                const std::string name = short_string(&s[lcq::decfilt]);
                if (name.empty()) break;
                q->decimation_filter = find_fir_by_name(t.fir_filters, name);
                if (!q->decimation_filter) {
                    block_error("Filter not found in line", line);
                    return false;
                }
                break;
            }
            default:
                break;
            }
            return true;
        });
        if (input_ended_) {
            // Reset so that a later channel does not inherit the mark.
            input_ended_ = false;
            end = BlockEnd::input_ended;
        }
        get_chars(q->location, &s[lcq::loc]);
        get_chars(q->channel, &s[lcq::seed]);
        apply_lcq_values(*q, s, seen, table);
        return end;
    }

    // Uses the main channels' record and apply_lcq_values(). source[0] is fixed here and stays so,
    // because kDplcq has no chan element that could change it.
    BlockEnd dplcq_block() {
        auto owned = std::make_unique<TTokenLcq>();
        TTokenLcq* q = append_node(t.header.statistics_lcqs, std::move(owned));
        q->source[0] = kSourceStatistics;
        std::array<uint8_t, lcq::size> s{};
        put_chars(&s[lcq::loc], q->location);
        put_chars(&s[lcq::seed], q->channel);
        const TXmlBinding b = bind(s);
        const TXmlTable table = inner(kDplcq);
        std::vector<bool> seen(table.size());
        const BlockEnd end = lines("dplcq", [&] {
            int entry;
            if (!decode(table, b, entry)) return false;
            if (entry >= 0 && x.in.start_seen && x.in.end_seen) seen[size_t(entry)] = true;
            return true;
        });
        get_chars(q->location, &s[lcq::loc]);
        get_chars(q->channel, &s[lcq::seed]);
        apply_lcq_values(*q, s, seen, table);
        return end;
    }

    // An operand's value, already upper case, appended to the expression.
    bool operand(TTokenControlDetector& c, int entry, const std::string& value) {
        TTokenOperand op;
        const std::string& line = x.in.line;
        switch (entry + 1) {
        case kCtlComm: {
            int found = -1;
            // Both sides are in upper case, so case does not matter. The first match wins, and
            // event 4 gives the code kOperandCommEvent + 4.
            for (int i = 0; i < 32 && found < 0; ++i)
                if (upper(t.comm_event_names[size_t(i)]) == value) found = i;
            if (found < 0) {
                block_error("COMM Detector not found in line", line);
                return false;
            }
            op.code = uint8_t(kOperandCommEvent + found);
            break;
        }
        case kCtlDet: {
            const size_t colon = value.find(':');
            if (colon == std::string::npos) {
                block_error("Invalid Detector in line", line);
                return false;
            }
            // Cut to 31 characters, the longest detector name the tables store.
            const std::string detector = value.substr(colon + 1, 31);
            // An unknown channel and a detector that the channel does not use both leave op.use
            // null, and so end in the same message.
            TTokenLcq* q = main_lcq(value.substr(0, colon), nullptr);
            if (q)
                for (const auto& u : q->detectors)
                    if (u->detector && same_name(u->detector->name, detector)) {
                        op.use = u.get();
                        break;
                    }
            if (!op.use) {
                block_error("Detector not found in line", line);
                return false;
            }
            op.code = kOperandDetectorUse;
            break;
        }
        case kCtlCal:
            op.lcq = main_lcq(value, nullptr);
            if (!op.lcq) {
                block_error("Channel not found in line", line);
                return false;
            }
            op.code = kOperandChannel;
            break;
        default: {
            int k = -1;
            // The position becomes the code: OR is at 4 and gives kOperandOperator + 4.
            for (size_t i = 0; i < std::size(kOperators); ++i)
                if (upper(kOperators[i]) == value) k = int(i);
            if (k < 0) {
                block_error("Unknown Operator in line", line);
                return false;
            }
            op.code = uint8_t(kOperandOperator + k);
        }
        }
        // Reached only after a successful lookup, so a refused line adds nothing. Appending keeps
        // the order of the lines, which is the order of the expression.
        c.operands.push_back(op);
        return true;
    }

    // Takes each operand as soon as its line is decoded, because the next one overwrites the
    // shared slot. Channels and their detector uses must have been read before.
    BlockEnd control_block() {
        auto owned = std::make_unique<TTokenControlDetector>();
        TTokenControlDetector* c = append_node(t.header.control_detectors, std::move(owned));
        std::array<uint8_t, ctl::size> s{};
        const TXmlBinding b = bind(s);
        const TXmlTable table = inner(kControlDet);
        const BlockEnd end = lines("controldet", [&] {
            int entry;
            if (!decode(table, b, entry)) return false;
            if (entry < 0 || !x.in.start_seen || !x.in.end_seen) return true;
            if (entry + 1 == kCtlLogmsg) c->flags = s[ctl::logmsg];
            if (entry + 1 == kCtlName) c->name = short_string(&s[ctl::name]);
            if (entry + 1 >= kCtlComm)
                return operand(*c, entry, upper(short_string(&s[ctl::operand])));
            return true;
        });
        return end;
    }

    // The hexadecimal lines of the CDATA block after <opaque>.
    void opaque_block() {
        // Collected apart from the model and moved there only when the block is complete. Too much
        // data or a missing end mark is reported and leaves the model's opaque bytes as they were,
        // but does not fail the load.
        std::vector<uint8_t> bytes;
        bool too_big = false, closed = false, first = true;
        // The first half of a byte waiting for its second, or -1. It lives outside the line loop,
        // so a pair may be split between two lines; an unpaired last digit is dropped.
        int high = -1;
        while (xml_input_left(x)) {
            std::string l = upper(trim_blanks(read_raw_xml_line(x)));
            if (first) {
                // The mark has to go before the digits are scanned, because its letters C, D and A
                // would count as hexadecimal. It is looked for on the first line only.
                const size_t at = l.find("<![CDATA[");
                if (at != std::string::npos) l = l.substr(at + 9);
                first = false;
            }
            const size_t mark = l.find("]]>");
            if (mark != std::string::npos) {
                l.resize(mark);
                closed = true;
            }
            for (char c : l) {
                int v = -1;
                if (c >= '0' && c <= '9') v = c - '0';
                if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
                // Blanks and other characters between the digits are skipped without an error.
                if (v < 0) continue;
                if (high < 0) {
                    high = v;
                    continue;
                }
                // The digits 3 and F give 3 x 16 + 15 = 63. Past the limit the scan goes on, which
                // brings the reader to the end mark before the error is reported.
                if (bytes.size() < kMaxOpaque)
                    bytes.push_back(uint8_t(high << 4 | v));
                else
                    too_big = true;
                high = -1;
            }
            if (closed) break;
        }
        if (too_big) {
            platform::message_box("Opaque Configuration exceeds maximum size of " +
                                      std::to_string(kMaxOpaque),
                                  platform::MsgKind::error);
            return;
        }
        // Further lines must follow the end mark, at least the closing elements, so input that
        // stops here is taken as cut short.
        if (!closed || !xml_input_left(x)) {
            platform::message_box("Error loading Opaque Configuration from XML file",
                                  platform::MsgKind::error);
            return;
        }
        t.header.opaque = std::move(bytes);
    }

    bool input_ended_ = false;
};

// "commname_" and one or two digits forming 1..32: the event index.
int comm_name_index(const std::string& tag) {
    // The caller has checked the nine characters of the prefix. 12 gives index 11 and 01 gives 0,
    // while 0, 33 and 123 give -1.
    const std::string digits = tag.substr(9);
    if (digits.empty() || digits.size() > 2) return -1;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 32 ? n - 1 : -1;
}

// Ports count from 0 in the program and from 1 in the file: port_index 0 is tokens1.
std::string section_name(int port_index) {
    return "tokens" + std::to_string(port_index + 1);
}

// Resolves the kept control detector names; the first that matches nothing
// is reported and ends the resolution.
void resolve_control_detectors(TTokenGlobals& t) {
    bool failed = false;
    for (auto& q : t.header.lcqs) {
        if (q->control_detector_name.empty()) continue;
        if (!failed) {
            for (const auto& c : t.header.control_detectors)
                if (same_name(c->name, q->control_detector_name)) {
                    q->control_detector = c.get();
                    break;
                }
            if (q->control_detector) {
                q->options |= lcq_option::control_detector;
            } else {
                platform::message_box("Control Detector \"" + q->control_detector_name +
                                          "\" not found",
                                      platform::MsgKind::error);
                // Further names are not looked up, which limits the messages to one. The caller is
                // not told, so the load still succeeds.
                failed = true;
            }
        }
        // The name is needed only up to this point and is cleared for every channel, also after a
        // failed lookup.
        q->control_detector_name.clear();
    }
}

} // namespace

void write_token_xml_section(TXmlSupport& x, TTokenGlobals& t, int port_index,
                             const TLogSink& log) {
    // An index out of range is moved to the nearest port, not refused.
    port_index = std::clamp(port_index, 0, 3);
    const std::string name = section_name(port_index);
    begin_xml_section(x, name);
    Writer w{x, t, log};
    w.header(port_index);
    w.fixed_blocks();
    w.names();
    // From here to control_detectors() the order is a rule: detectors name iir filters, channels
    // name filters and detectors, and control detectors name channels. Each reader finds only what
    // came before it.
    w.iir_filters();
    w.detectors();
    w.channels();
    w.control_detectors();
    w.trailer();
    w.opaque();
    write_xml_field(x, xml_section_end(name), {});
    end_xml_section(x);
}

// Replaces the model's contents with one port's section and returns 0, or 1 on failure. With a
// file name and no clone load running it opens and closes the input itself; otherwise it works on
// x as already open and rewinds it afterwards. The model is cleared before reading, so a failure
// inside the section leaves it partly filled.
int load_xml_tokens(TXmlSupport& x, TEngine& e, TTokenGlobals& t, const std::string& file_name,
                    int port_index) {
    port_index = std::clamp(port_index, 0, 3);
    TDeviceGlobals& d = e.d;
    const bool cloning = d.transfer_caller == 1;
    const std::string number = std::to_string(port_index + 1);
    const bool opened_here = !cloning && !file_name.empty();
    bool found = true;
    if (opened_here) found = open_xml_input(x, file_name) == 0;
    if (found)
        found = find_xml_section(x, section_name(port_index),
                                 cloning ? "" : "Data Port " + number + " Tokens") == 0;
    if (!found) {
        if (opened_here) close_xml_input(x);
        // In template mode a missing section is no failure: the default token image is loaded in
        // its place.
        if (d.template_mode) {
            clear_token_model(e, t, false);
            load_default_token_image(t);
            return 0;
        }
        e.log_message("Tokens " + number + " not found");
        return 1;
    }

    // The lists must be empty before the block readers append to them. The default event names
    // then stand for those the file leaves out.
    clear_token_model(e, t, false);
    set_default_comm_event_names(t);
    TTokenHeader& h = t.header;
    // Character fields are staged from the cleared model so that they survive a missing element.
    // Everything else starts at zero, so an absent interval, port or version reads as 0.
    std::array<uint8_t, hdr::size> s{};
    put_chars(&s[hdr::msgloc], h.message_log_location);
    put_chars(&s[hdr::msgname], h.message_log_name);
    put_chars(&s[hdr::timloc], h.timing_log_location);
    put_chars(&s[hdr::timname], h.timing_log_name);
    put_chars(&s[hdr::cfgloc], h.config_location);
    put_chars(&s[hdr::cfgname], h.config_name);
    put_chars(&s[hdr::network], h.network);
    put_chars(&s[hdr::station], h.station);
    const TXmlBinding sb = bind(s);

    Reader r{x, t, e};
    bool error = false;
    while (!error) {
        // Running out of elements is the normal way out and does not count as an error.
        if (next_xml_element(x) != 0) break;
        const std::string tag = x.in.tag;
        // A start element without its end on the same line opens a block, and its reader consumes
        // the lines up to the end. For an unknown name nothing is consumed, so the lines inside
        // come through this loop one by one.
        if (x.in.start_seen && !x.in.end_seen) {
            BlockEnd end = BlockEnd::closed;
            if (tag == "dss")
                end = r.fixed(inner(kDss), "dss", h.dss.data(), h.dss.size());
            else if (tag == "clock")
                end = r.fixed(inner(kClock), "clock", h.clock_processing.data(),
                              h.clock_processing.size());
            else if (tag == "iir")
                end = r.iir_block();
            else if (tag == "murdock")
                end = r.detector_block(TDetectorKind::murdock_hutt);
            else if (tag == "threshold")
                end = r.detector_block(TDetectorKind::threshold);
            else if (tag == "lcq")
                end = r.lcq_block();
            else if (tag == "dplcq")
                end = r.dplcq_block();
            else if (tag == "controldet")
                end = r.control_block();
            else if (tag == "opaque")
                r.opaque_block();
            if (end == BlockEnd::error) error = true;
            if (end == BlockEnd::input_ended) break;
            continue;
        }
        // Passes over lone end elements, such as the one that opaque_block() leaves behind.
        if (!x.in.start_seen || !x.in.end_seen) continue;
        int entry = find_xml_field(x, kHeader);
        if (entry >= 0) {
            error = decode_xml_field(x, kHeader, entry, sb) != 0;
        } else if (tag.rfind("commname_", 0) == 0) {
            const int n = comm_name_index(tag);
            if (n < 0) {
                block_error("Invalid Tag in line", x.in.line);
                error = true;
                continue;
            }
            // A table of one entry made for this tag. The text is copied out at once, because all
            // event names share the hdr::name slot.
            const TXmlField f = xml_field(tag, K::xtString, hdr::name, 11);
            error = decode_xml_field(x, TXmlTable(&f, 1), 0, sb) != 0;
            if (!error) t.comm_event_names[size_t(n)] = short_string(&s[hdr::name]);
        } else if (tag == "firname") {
            // The FIR filters are this PC's; the names are not read back.
        } else if ((entry = find_xml_field(x, kTrailer)) >= 0) {
            error = decode_xml_field(x, kTrailer, entry, sb) != 0;
        }
    }
    // A mismatch is only logged; the values read are kept.
    if (!x.in.crc_matches) e.log_message("WARNING: Tokens " + number + " CRC mismatch");

    // Done before the error is looked at, so a failed load still hands over the header values
    // decoded so far.
    get_chars(h.message_log_location, &s[hdr::msgloc]);
    get_chars(h.message_log_name, &s[hdr::msgname]);
    get_chars(h.timing_log_location, &s[hdr::timloc]);
    get_chars(h.timing_log_name, &s[hdr::timname]);
    get_chars(h.config_location, &s[hdr::cfgloc]);
    get_chars(h.config_name, &s[hdr::cfgname]);
    get_chars(h.network, &s[hdr::network]);
    get_chars(h.station, &s[hdr::station]);
    h.config_interval = le16(&s[hdr::cfginterval]);
    h.non_compliant = s[hdr::noncomp];
    h.net_server_port = le16(&s[hdr::netport]);
    h.web_server_port = le16(&s[hdr::webport]);
    h.data_server_port = le16(&s[hdr::dataport]);
    // A clone load keeps the description already held for the port.
    if (!cloning) t.token_set_descriptions[size_t(port_index)] = short_string(&s[hdr::tokenset]);
    // Placed ahead of the checks below so that the failure returns also leave the input closed or
    // rewound.
    if (opened_here)
        close_xml_input(x);
    else
        rewind_xml_input(x);

    if (error) return 1;
    if (s[hdr::tokever] != 0) {
        e.log_message("Invalid Token Version");
        return 1;
    }
    // The reverse of Writer::header(), any non-zero byte counting as set: 1, 0, 1 gives 5.
    h.config_flags = uint8_t((s[hdr::cfgflgbeg] ? 1 : 0) | (s[hdr::cfgflgend] ? 2 : 0) |
                             (s[hdr::cfgflgint] ? 4 : 0));
    // Has to wait for the whole section, since a channel may name a control detector that is
    // defined further down.
    resolve_control_detectors(t);
    // A template load changes the model only. Otherwise the session goes to operating, and the
    // token editor is opened if the last session had ended for it.
    if (!d.template_mode) {
        e.log_message("DP Configuration loaded");
        d.session_state = SessionState::operating;
        enable_token_editor_menu(e);
        if (d.session_end_reason == EndReason::token_editor_port) e.hooks.open_token_editor();
    }
    return 0;
}

// Collects a few identifying fields of all four ports without loading their tokens. A port without
// a section keeps a default-made header. show_port may be empty; if set, it is called for every
// port, found or not.
void read_clone_token_headers(TXmlSupport& x, std::array<TCloneTokenHeader, 4>& out,
                              const std::function<void(int)>& show_port) {
    // Reuses the offsets of the hdr record. Lines that match none of these names, those inside
    // blocks included, are passed over.
    static constexpr TXmlField kCloneHeader[] = {
        xml_field("network", K::xtChars, hdr::network, 2),
        xml_field("station", K::xtChars, hdr::station, 5),
        xml_field("netport", K::xtWord, hdr::netport),
        xml_field("webport", K::xtWord, hdr::webport),
        xml_field("portnum", K::xtBeWord, hdr::dataport),
        xml_field("tokenset", K::xtString, hdr::tokenset, 250),
    };
    for (int port = 0; port < 4; ++port) {
        TCloneTokenHeader& c = out[size_t(port)];
        c = TCloneTokenHeader{};
        if (find_xml_section(x, section_name(port), "") == 0) {
            std::array<uint8_t, hdr::size> s{};
            // Staged so that a missing element copies the default back.
            put_chars(&s[hdr::network], c.network);
            put_chars(&s[hdr::station], c.station);
            const TXmlBinding b = bind(s);
            while (next_xml_element(x) == 0) {
                const int entry = find_xml_field(x, kCloneHeader);
                // A bad value ends the scan of this port only. What was decoded before it is still
                // copied out, and the next port is read as usual.
                if (entry >= 0 && decode_xml_field(x, kCloneHeader, entry, b) != 0) break;
            }
            get_chars(c.network, &s[hdr::network]);
            get_chars(c.station, &s[hdr::station]);
            c.net_server_port = le16(&s[hdr::netport]);
            c.web_server_port = le16(&s[hdr::webport]);
            // Staged high byte first by its xtBeWord entry, hence be16 here and le16 for the two
            // ports above.
            c.data_server_port = be16(&s[hdr::dataport]);
            c.description = short_string(&s[hdr::tokenset]);
        }
        // Each search starts again from the top, so the sections may stand in any order in the
        // file.
        rewind_xml_input(x);
        if (show_port) show_port(port);
    }
}
