/*
 * Writes and reads XML sections from tables of field entries, each tied to an offset in a binary
 * record or to a value beside it. Writing works on an image of the file in memory: open_xml_output
 * loads it, each section goes through begin, fields and end and replaces its older copy in the
 * image, and save_xml_output checks the image and puts it on disk. Reading goes line by line:
 * find_xml_section stops at the start tag, then next_xml_element, find_xml_field and
 * decode_xml_field take turns until the end tag. Both directions run a CRC over the section's
 * lines and track open groups to turn a repetition into an offset.
 */
#include "brannox/config/xmlsup.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "common/byteorder.h"
#include "common/crc32.h"
#include "common/textutil.h"
#include "platform/atomicfile.h"
#include "platform/clock.h"
#include "platform/msgbox.h"

namespace {

using Mode = TXmlMode;
using Kind = TXmlFieldType;

// Baud index 0..9 and the rate it stands for; index 0 is never read back.
constexpr int32_t kBaudRates[10] = {300,   1200,  2400,  4800,   9600,
                                    19200, 38400, 57600, 115200, 230400};
// Taken on writing when the record's index is 0 or above 9, so the element still carries a rate
// that the reader accepts.
constexpr uint16_t kDefaultBaudIndex = 5; // 19200

// set_xml_input looks for the root name in this many lines at the head of a file and refuses the
// file when it is not among them.
constexpr size_t kRootSearchLines = 100;
// Limit on repetitions open at once while reading; find_xml_field ignores a group start nested
// deeper than this.
constexpr size_t kMaxGroupDepth = 4;
// The cut applies before names are compared, so a table name that has to match an end tag, its
// repetition number included, must fit in this length.
constexpr size_t kEndTagName = 11; // an end tag's name is read up to this length
// Start tags are cut to this length before they are compared with the table or with their own
// closing tag, so longer element names cannot match.
constexpr size_t kTagName = 25;
const char kMask[] = "********";

bool starts_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// Changes ASCII letters alone, whatever the locale; bytes above 127 pass through unchanged.
std::string upper_text(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = upper(c);
    return r;
}

bool same_text_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// An empty needle matches any text. With an empty root name, set_xml_input therefore accepts any
// file that has at least one line.
bool contains_nocase(std::string_view hay, std::string_view needle) {
    if (needle.empty()) return true;
    const std::string h = upper_text(hay), n = upper_text(needle);
    return h.find(n) != std::string::npos;
}

// The line goes in without its line ending, so the CRC is the same whether a file uses CR, LF or
// both.
void fold_crc(uint32_t& crc, std::string_view line) {
    update_crc32(reinterpret_cast<const uint8_t*>(line.data()), long(line.size()), crc);
}

// Bytes a field of this kind occupies in its record.
size_t field_size(const TXmlField& f) {
    switch (f.kind) {
    case Kind::xtByte:
    case Kind::xtShortInt:
    case Kind::xtByteBits:
    case Kind::xtBitText:
        return 1;
    case Kind::xtBeWord:
    case Kind::xtBeSmallInt:
    case Kind::xtBeWordBits:
    case Kind::xtWordBits:
    case Kind::xtWord:
    case Kind::xtSmallInt:
    case Kind::xtBaudIndex:
        return 2;
    case Kind::xtBeLongWord:
    case Kind::xtBeLongInt:
    case Kind::xtIpAddress:
    case Kind::xtBeLongBits:
    case Kind::xtBeSingle:
    case Kind::xtLongWord:
    case Kind::xtLongInt:
    case Kind::xtSingle:
        return 4;
    case Kind::xtString:
    case Kind::xtPassword:
        // One length byte stands in front of the characters, so a string of length 16 takes 17
        // bytes.
        return size_t(f.length) + 1;
    case Kind::xtChars:
        return f.length;
    case Kind::xtSectionCrc:
        return 0;
    }
    return 0;
}

// The record bytes of a field at `off`, or null when the binding lacks them.
uint8_t* field_bytes(const TXmlField& f, const TXmlBinding& b, long off) {
    if (f.area != TXmlArea::record || !b.record || off < 0) return nullptr;
    // The whole field must fit, not just its first byte: a two-byte field at offset 87 of an
    // 88-byte record gives null, at 86 it is taken. The test for a negative offset comes first
    // because the cast would turn it into a huge number.
    if (size_t(off) + field_size(f) > b.size) return nullptr;
    return b.record + off;
}

using textutil::hex8;

// The caller's time source, when set, takes the place of the clock.
std::string now_text(const TXmlSupport& x) {
    return x.now_text ? x.now_text() : xml_timestamp_now();
}

// ---------------------------------------------------------------- numbers

// Decimal integer with an optional sign, blanks already trimmed.
using textutil::parse_integer;

// A decimal fraction in the C locale; "NAN" and "INF" as written for them.
bool parse_decimal(std::string_view s, double& v) {
    // from_chars takes a leading minus but refuses a plus, so the plus is removed first. The end
    // test below refuses text with anything left over, such as "12.5x".
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const char* end = s.data() + s.size();
    auto r = std::from_chars(s.data(), end, v, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == end;
}

// To single precision; a finite text that a single cannot hold is refused.
bool to_single(double d, float& f) {
    f = float(d);
    // 1e39 is finite as a double but not as a single and is refused; an infinity or NAN given as
    // such passes.
    return !(std::isfinite(d) && !std::isfinite(f));
}

bool in_range(int64_t v, int64_t lo, int64_t hi) {
    return v >= lo && v <= hi;
}

// The values each integer kind takes; bit-field kinds those of their word.
bool integer_range(Kind k, int64_t& lo, int64_t& hi) {
    switch (k) {
    case Kind::xtByte:
    case Kind::xtByteBits:
        lo = 0, hi = 255;
        return true;
    case Kind::xtShortInt:
        lo = -128, hi = 127;
        return true;
    case Kind::xtBeWord:
    case Kind::xtBeWordBits:
    case Kind::xtWordBits:
    case Kind::xtWord:
        lo = 0, hi = 65535;
        return true;
    case Kind::xtBeSmallInt:
    case Kind::xtSmallInt:
        lo = -32768, hi = 32767;
        return true;
    case Kind::xtBeLongWord:
    case Kind::xtBeLongBits:
    case Kind::xtLongWord:
        lo = 0, hi = 4294967295LL;
        return true;
    case Kind::xtBeLongInt:
    case Kind::xtLongInt:
        lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
        return true;
    default:
        // Kinds without an integer range, such as strings, addresses and floats; decode_value
        // stores nothing for a kind that reaches this answer.
        return false;
    }
}

// Four decimal numbers 0..255 joined by three dots.
bool parse_ip(std::string_view s, uint8_t out[4]) {
    // Up to four digits are taken so that a four-digit part is seen and refused instead of being
    // split; the same limit keeps v below 10000. On failure some of out may already be filled,
    // which is why the caller parses into a buffer of its own and copies it to the record
    // afterwards.
    int part = 0;
    size_t i = 0;
    while (part < 4) {
        size_t digits = 0;
        int v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 4) {
            v = v * 10 + (s[i++] - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || v > 255) return false;
        out[part++] = uint8_t(v);
        if (part < 4) {
            if (i >= s.size() || s[i] != '.') return false;
            ++i;
        }
    }
    return i == s.size();
}

bool parse_hex32(std::string_view s, uint32_t& v) {
    // At most eight digits, so the value cannot overflow 32 bits. A "0x" prefix is refused, since
    // parsing stops at the x.
    if (s.empty() || s.size() > 8) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The raw value of a mode 5 field (kinds 2, 3 and 5).
bool scaled_raw(Kind k, const uint8_t* p, double& raw) {
    switch (k) {
    case Kind::xtBeWord:
        raw = be16(p);
        return true;
    case Kind::xtBeSmallInt:
        raw = int16_t(be16(p));
        return true;
    case Kind::xtBeLongInt:
        raw = int32_t(be32(p));
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------- messages

// The line with its value replaced by asterisks.
std::string masked_line(const std::string& line) {
    // The tag stays readable and the value goes: <pin>"abc"</pin> becomes <pin>********</pin>.
    // Without a closing tag everything after the start tag is dropped, and without a complete
    // start tag just the asterisks are left, so no part of a value can show in a malformed line.
    const size_t lt = line.find('<');
    const size_t gt = lt == std::string::npos ? lt : line.find('>', lt + 1);
    if (gt == std::string::npos) return kMask;
    const size_t close = line.find("</", gt + 1);
    return line.substr(0, gt + 1) + kMask + (close == std::string::npos ? "" : line.substr(close));
}

// For lines refused before a table entry has been looked up: the tag is compared by name with the
// table that read_xml_section stored in the input. With no table stored, no tag counts as secret.
bool tag_is_secret(const TXmlSupport& x) {
    for (const TXmlField& f : x.in.table)
        if ((f.secret || f.kind == Kind::xtPassword) && f.mode == Mode::field && !f.name.empty() &&
            f.name == x.in.tag)
            return true;
    return false;
}

// "<text>"<line>"" in a box; a password line shows asterisks for its value.
void line_box(const TXmlSupport& x, const std::string& text, bool secret,
              platform::MsgKind kind = platform::MsgKind::error) {
    // Set for the trial read before a save, where failures are reported by name instead of by
    // line.
    if (x.quiet_read) return;
    const std::string line = secret ? masked_line(x.in.line) : x.in.line;
    platform::message_box(text + "\"" + line + "\"", kind);
}

// ---------------------------------------------------------------- writing

std::string group_tag(const TXmlField& g, int index) {
    // Repetitions count from 0 inside and from index_base in the file: with base 1, index 0 of a
    // group "ch" is tagged "ch1". find_xml_field subtracts the same base when reading.
    return std::string(g.name) + std::to_string(index + g.index_base);
}

std::string root_end_tag(const TXmlSupport& x) {
    return "</" + x.root_name + ">";
}

std::string quote(const TXmlSupport& x, const std::string& s) {
    return x.quote_strings ? "\"" + s + "\"" : s;
}

// The record offset of an entry while writing: every open group adds its
// stride times its repetition.
long write_offset(const TXmlSupport& x, TXmlTable table, const TXmlField& f) {
    // An entry with target 4 in a group of stride 12 lies at 4 + 12 * 2 = 28 in the repetition
    // with index 2. Nested groups add up in the same way.
    long off = f.target;
    for (const TXmlGroupFrame& g : x.out.groups)
        off += long(table[size_t(g.entry)].stride) * g.index;
    return off;
}

// The value text of a mode 2 or 5 entry; false when it is suppressed (or the
// binding does not hold the field).
bool value_text(TXmlSupport& x, const TXmlField& f, const TXmlBinding& b, long off,
                std::string& text) {
    // The order of the cases matters: scaled entries and values beside the record are settled
    // first, then strings and the CRC, and the switch at the end sees record bytes that are known
    // to be in bounds.
    const bool zeros = x.write_zero_values;
    if (f.mode == Mode::scaled) {
        // A scaled zero is written even when zero values are suppressed, unless the entry is
        // inverse. With scale 100, raw 1250 gives 12.5; with an inverse scale of 1000, raw 8 gives
        // 125. decode_value does the opposite calculation.
        const uint8_t* p = field_bytes(f, b, off);
        double raw;
        if (!p || !scaled_raw(f.kind, p, raw)) return false;
        // An inverse value has no text for raw 0, since it would be a division by zero; the
        // element is left out.
        if (f.inverse && raw == 0) return false;
        const double v = f.inverse ? double(f.scale) / raw : raw / double(f.scale);
        text = xml_float_text(v, f.decimals);
        return true;
    }
    // Program values beside the record.
    if (f.area == TXmlArea::word) {
        if (!b.word) return false;
        if (*b.word == 0 && !zeros) return false;
        text = std::to_string(*b.word);
        return true;
    }
    if (f.area == TXmlArea::text && f.kind != Kind::xtString && f.kind != Kind::xtPassword)
        return false;

    // A suppressed zero leaves no element, and reading such a file does not touch the field: the
    // record keeps the value it had before.
    auto number = [&](int64_t v) {
        if (v == 0 && !zeros) return false;
        text = std::to_string(v);
        return true;
    };
    // The mask applies after the shift, so it is given as if the field began at bit 0: a word of
    // 0x0030 with shift 4 and mask 3 gives 3.
    auto bits = [&](uint64_t word) { return number(int64_t((word >> f.shift) & f.mask)); };

    if (f.kind == Kind::xtString || f.kind == Kind::xtPassword) {
        std::string s;
        if (f.area == TXmlArea::text) {
            if (!b.text) return false;
            s = b.text->substr(0, f.length);
        } else {
            const uint8_t* p = field_bytes(f, b, off);
            if (!p) return false;
            // The length byte comes from the record and may be larger than the field; the limit
            // keeps the copy inside the bytes that field_bytes has checked.
            const size_t n = std::min<size_t>(p[0], f.length);
            s.assign(reinterpret_cast<const char*>(p + 1), n);
        }
        if (s.empty() && !zeros) return false;
        const bool password = f.kind == Kind::xtPassword;
        // The element stays but its text is empty, and secret_written is not set, because no
        // password reaches the file.
        if (password && !x.include_passwords) {
            text = quote(x, "");
            return true;
        }
        // One character outside 32..126 empties the whole text, by the same rule that
        // read_string_value applies on reading.
        if (!is_printable_text(s)) {
            text = quote(x, "");
            return true;
        }
        // Makes save_xml_output restrict the file to its owner. It is set after the cases that
        // blank the text, so it stands for a value that is really written.
        if (!s.empty() && (password || f.secret)) x.out.secret_written = true;
        text = quote(x, xml_escape(s));
        return true;
    }
    if (f.kind == Kind::xtSectionCrc) {
        // The CRC so far covers the section from its start tag to the line before this one, as the
        // element's own line is added later. The reader compares against crc_before for the same
        // reason.
        text = xml_crc_text(x.out.crc);
        return true;
    }

    const uint8_t* p = field_bytes(f, b, off);
    if (!p) return false;
    switch (f.kind) {
    case Kind::xtByte:
        return number(p[0]);
    case Kind::xtShortInt:
        return number(int8_t(p[0]));
    case Kind::xtBeWord:
        return number(be16(p));
    case Kind::xtBeSmallInt:
        return number(int16_t(be16(p)));
    case Kind::xtBeLongWord:
        return number(be32(p));
    case Kind::xtBeLongInt:
        return number(int32_t(be32(p)));
    case Kind::xtIpAddress:
        text = std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]) +
               "." + std::to_string(p[3]);
        return true;
    case Kind::xtByteBits:
        return bits(p[0]);
    case Kind::xtBeWordBits:
        return bits(be16(p));
    case Kind::xtWordBits:
        return bits(le16(p));
    case Kind::xtBeLongBits:
        return bits(be32(p));
    case Kind::xtBeSingle:
        // For the single precision kinds the entry's length is the number of decimals, not a byte
        // count.
        text = xml_float_text(load_be_float(p), f.length);
        return true;
    case Kind::xtChars: {
        // Byte for byte, except what would end the line or the element early.
        std::string s(reinterpret_cast<const char*>(p), f.length);
        bool blanked = false;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\r' || s[i] == '\n') {
                s[i] = ' ';
                blanked = true;
            } else if (s[i] == '<' && i + 1 < s.size() && s[i + 1] == '/') {
                s[i] = s[i + 1] = ' ';
                blanked = true;
            }
        }
        if (blanked && x.log)
            x.log("WARNING: " + std::string(f.name) +
                  " holds characters a file line cannot carry, written as blanks");
        text = quote(x, s);
        return true;
    }
    case Kind::xtWord:
        return number(le16(p));
    case Kind::xtSmallInt:
        return number(int16_t(le16(p)));
    case Kind::xtLongWord:
        return number(le32(p));
    case Kind::xtLongInt:
        return number(int32_t(le32(p)));
    case Kind::xtSingle: {
        uint32_t bits32 = le32(p);
        float v;
        std::memcpy(&v, &bits32, 4);
        text = xml_float_text(v, f.length);
        return true;
    }
    case Kind::xtBitText:
        if (p[0] == 0 && !zeros) return false;
        text = byte_to_bit_text(p[0]);
        return true;
    case Kind::xtBaudIndex: {
        // The rate is written, not the index: 8 gives 115200. An index outside 1..9 gives 19200,
        // and reading that back stores 5. Zero suppression does not apply here.
        const uint16_t i = be16(p);
        text = std::to_string(kBaudRates[(i >= 1 && i <= 9) ? i : kDefaultBaudIndex]);
        return true;
    }
    default:
        return false;
    }
}

void write_value_entry(TXmlSupport& x, const TXmlField& f, const TXmlBinding& b, long off,
                       bool inline_element) {
    std::string v;
    const bool written = value_text(x, f, b, off, v);
    // In an inline group the value goes into the repetition's pending line, and write_entry adds
    // the closing tag at the group's end. The pending_value flag tells a value from a bare start
    // tag, whose line is then dropped.
    if (inline_element) {
        if (written) {
            x.out.pending += v;
            x.out.pending_value = true;
        }
        return;
    }
    if (!written) return; // a suppressed value leaves nothing
    add_indented_line(x, "<" + std::string(f.name) + ">" + v + "</" + std::string(f.name) + ">");
}

// Opens repetition `index` of the group whose start entry is `g`.
void open_repetition(TXmlSupport& x, const TXmlField& g, int index) {
    const std::string line = xml_indent(x.out.level) + "<" + group_tag(g, index) + ">";
    // An inline repetition becomes a single line such as <ch1>5</ch1>, so its start tag waits in
    // pending and the level stays as it is. Any other repetition puts its start tag on a line of
    // its own and indents what follows.
    if (g.inline_group) {
        x.out.pending = line;
        x.out.pending_value = false;
    } else {
        add_xml_line(x, line);
        ++x.out.level;
    }
}

// One entry of a table; returns the index of the next entry.
size_t write_entry(TXmlSupport& x, TXmlTable table, size_t i, const TXmlBinding& b) {
    // Runs the table like a small program: the returned index is normally i + 1, but a group's end
    // returns to the entry after its start until count repetitions are written. With count 3 the
    // entries between are written three times, with index 0, 1 and 2 entering write_offset.
    const TXmlField& f = table[i];
    switch (f.mode) {
    case Mode::group_start:
        if (f.count == 0) {
            // An empty group: go past its end.
            int depth = 0;
            // Counts nested starts and ends so that the skip stops at this group's own end and not
            // at that of a group inside it.
            for (size_t k = i; k < table.size(); ++k) {
                if (table[k].mode == Mode::group_start) ++depth;
                if (table[k].mode == Mode::group_end && --depth == 0) return k + 1;
            }
            return table.size();
        }
        x.out.groups.push_back({int(i), 0});
        open_repetition(x, f, 0);
        return i + 1;
    case Mode::group_end: {
        if (x.out.groups.empty()) return i + 1;
        TXmlGroupFrame& fr = x.out.groups.back();
        const TXmlField& g = table[size_t(fr.entry)];
        if (!g.inline_group) {
            // The level falls before the end tag is written, so that the tag lines up with its
            // start tag.
            --x.out.level;
            add_indented_line(x, "</" + group_tag(g, fr.index) + ">");
        } else {
            // A repetition whose value was suppressed leaves no line.
            if (x.out.pending_value)
                add_xml_line(x, x.out.pending + "</" + group_tag(g, fr.index) + ">");
            x.out.pending.clear();
            x.out.pending_value = false;
        }
        // The open frame is reused for the next repetition, keeping any outer groups below it on
        // the stack; it is popped after the last one.
        if (++fr.index < g.count) {
            open_repetition(x, g, fr.index);
            return size_t(fr.entry) + 1;
        }
        x.out.groups.pop_back();
        return i + 1;
    }
    case Mode::field:
    case Mode::scaled: {
        const bool inline_element =
            !x.out.groups.empty() && table[size_t(x.out.groups.back().entry)].inline_group;
        write_value_entry(x, f, b, write_offset(x, table, f), inline_element);
        return i + 1;
    }
    default:
        write_xml_field(x, f, b);
        return i + 1;
    }
}

std::vector<std::string> header_lines(const TXmlSupport& x, const std::string& now) {
    // There is no root end tag here: end_xml_section adds it after the first section. The
    // two-blank indent of the writer's elements matters, because begin_xml_section finds "
    // <soft_ver>" and "</writer>" by these exact line starts in later saves.
    return {
        "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>",
        "",
        "<" + x.root_name + ">",
        "<writer>",
        "  <proto_ver>" + x.protocol_version + "</proto_ver>",
        "  <name>" + x.writer_name + "</name>",
        "  <soft_ver>" + x.software_version + "</soft_ver>",
        "  <created>" + now + "</created>",
        "</writer>",
    };
}

// Block tracking of the rewrite: an HTML block is a line that is exactly
// <HTML> (blanks trimmed, any case) up to one that is </HTML>; a CDATA block
// runs from a line starting "<![CDATA[" to one holding "]]>".
struct BlockState {
    bool html = false;
    bool cdata = false;
    bool inside() const { return html || cdata; }
    // Called after a line has been judged, so the line that opens a block still counts as outside
    // and the one that closes it as inside. The search from 9 starts behind "<![CDATA[", and a
    // block that opens and closes on one line leaves the state unchanged.
    void after(const std::string& line) {
        const std::string t = upper_text(trim_blanks(line));
        if (t == "<HTML>")
            html = true;
        else if (t == "</HTML>")
            html = false;
        if (!cdata && starts_with(t, "<![CDATA[")) {
            cdata = t.find("]]>", 9) == std::string::npos;
        } else if (cdata && t.find("]]>") != std::string::npos) {
            cdata = false;
        }
    }
};

// ---------------------------------------------------------------- reading

// Group starts enclosing entry i, outermost first.
std::vector<int> enclosing_groups(TXmlTable table, int i) {
    // Works from the table alone: starts before the entry are pushed and each end removes the
    // latest, which leaves the groups whose range includes the entry.
    std::vector<int> open;
    for (int k = 0; k < i && size_t(k) < table.size(); ++k) {
        if (table[size_t(k)].mode == Mode::group_start)
            open.push_back(k);
        else if (table[size_t(k)].mode == Mode::group_end && !open.empty())
            open.pop_back();
    }
    return open;
}

// The record offset of an entry while reading: each enclosing group that is
// open adds its stride times the repetition being read.
long read_offset(const TXmlSupport& x, TXmlTable table, int entry) {
    // The same sum as write_offset, but the repetitions come from the tags read so far. The
    // innermost open frame of a group counts, and a group that is not open in the input adds
    // nothing, as if its first repetition were meant.
    long off = table[size_t(entry)].target;
    for (int g : enclosing_groups(table, entry))
        for (auto it = x.in.groups.rbegin(); it != x.in.groups.rend(); ++it)
            if (it->entry == g) {
                off += long(table[size_t(g)].stride) * it->index;
                break;
            }
    return off;
}

// "name" followed by a decimal number: that number.
bool numbered_tag(std::string_view tag, std::string_view name, int& number) {
    // At least one digit must follow the name: "ch12" against "ch" gives 12, while "ch" or "ch1a"
    // is no match. More than five digits give a fixed large number instead of being added up, so v
    // cannot overflow.
    if (name.empty() || tag.size() <= name.size() || !starts_with(tag, name)) return false;
    std::string_view digits = tag.substr(name.size());
    if (digits.size() > 5) {
        number = 99999 + 1; // out of every group's range
        for (char c : digits)
            if (c < '0' || c > '9') return false;
        return true;
    }
    int v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    number = v;
    return true;
}

// The 2 travels through decode_xml_field to read_xml_section, which stops there and returns it.
int conversion_error(const TXmlSupport& x, const TXmlField& f) {
    line_box(x, "Conversion error in line=", f.secret || f.kind == Kind::xtPassword);
    return 2;
}

// Reading kinds 12 and 21: one pair of quotes off, entities undone, a text
// with a character outside 32..126 empty, a long one cut with a warning.
std::string read_string_value(const TXmlSupport& x, const TXmlField& f) {
    std::string_view v = x.in.value;
    // The quotes come off before the entities are undone, so a quote that belongs to the text,
    // written as &quot;, is not mistaken for a delimiter. The length is checked after that: &amp;
    // counts as one character.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    std::string s = xml_unescape(v);
    if (!is_printable_text(s)) s.clear();
    if (s.size() > f.length) {
        s.resize(f.length);
        line_box(x, "String truncated in line=", f.secret || f.kind == Kind::xtPassword,
                 platform::MsgKind::warning);
    }
    return s;
}

// Returns 0 when the value is stored or the binding has no place for it, and 2 when the text is
// refused. Each value is converted and checked before the target is written, so a refused one
// leaves its old bytes in place.
int decode_value(TXmlSupport& x, const TXmlField& f, const TXmlBinding& b, long off) {
    const std::string& v = x.in.value;

    if (f.mode == Mode::scaled) {
        uint8_t* p = field_bytes(f, b, off);
        double raw;
        // The raw value itself is not used here; the call checks that the kind is one that can be
        // scaled.
        if (!p || !scaled_raw(f.kind, p, raw)) return 0;
        double d;
        float n;
        if (!parse_decimal(v, d) || !to_single(d, n)) return conversion_error(x, f);
        // The number rounded to single precision, then scaled in double
        // (exact for the product of two singles) and rounded, ties to even.
        const double r =
            std::nearbyint(f.inverse ? double(f.scale) / double(n) : double(n) * double(f.scale));
        int64_t lo, hi;
        integer_range(f.kind, lo, hi);
        // Also catches an inverse value of 0, where the division gives infinity, and the texts NAN
        // and INF. The limits are those of the raw field: with scale 100, 700 gives 70000 and is
        // refused for a word.
        if (!std::isfinite(r) || r < double(lo) || r > double(hi)) return conversion_error(x, f);
        const int64_t i = int64_t(r);
        if (f.kind == Kind::xtBeLongInt)
            put_be32(p, uint32_t(int32_t(i)));
        else
            put_be16(p, uint16_t(i));
        return 0;
    }

    if (f.kind == Kind::xtString || f.kind == Kind::xtPassword) {
        const std::string s = read_string_value(x, f);
        if (f.area == TXmlArea::text) {
            if (b.text) *b.text = s;
            return 0;
        }
        uint8_t* p = field_bytes(f, b, off);
        if (!p) return 0;
        // The whole field is cleared first, so no characters of a longer earlier string remain
        // behind the new one.
        std::memset(p, 0, size_t(f.length) + 1);
        p[0] = uint8_t(s.size());
        std::memcpy(p + 1, s.data(), s.size());
        return 0;
    }
    if (f.kind == Kind::xtSectionCrc) {
        uint32_t read;
        if (!parse_hex32(v, read)) return conversion_error(x, f);
        // The file holds the CRC with its bytes swapped, as xml_crc_text writes it. A mismatch is
        // not an error here: the result goes into crc_matches, and the caller decides what it
        // means.
        x.in.section_crc = x.in.crc_before;
        x.in.crc_matches = read == swap32(x.in.crc_before);
        return 0;
    }
    if (f.area == TXmlArea::word) {
        int64_t i;
        if (!parse_integer(v, i) || !in_range(i, 0, 65535)) return conversion_error(x, f);
        if (b.word) *b.word = uint16_t(i);
        return 0;
    }
    if (f.area != TXmlArea::record) return 0;

    uint8_t* p = field_bytes(f, b, off);
    if (!p) return 0;
    switch (f.kind) {
    case Kind::xtIpAddress: {
        uint8_t a[4];
        if (!parse_ip(v, a)) return conversion_error(x, f);
        std::memcpy(p, a, 4);
        return 0;
    }
    case Kind::xtBeSingle:
    case Kind::xtSingle: {
        double d;
        float n;
        if (!parse_decimal(v, d) || !to_single(d, n)) return conversion_error(x, f);
        uint32_t bits;
        std::memcpy(&bits, &n, 4);
        if (f.kind == Kind::xtBeSingle)
            put_be32(p, bits);
        else
            put_le32(p, bits);
        return 0;
    }
    case Kind::xtChars: {
        std::string_view s = v;
        // One pair of quotes comes off and no entities are undone, matching how the writer leaves
        // this kind unescaped. A text longer than the field is an error here, not cut as a string
        // is, and a shorter one is padded with blanks.
        if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
        if (s.size() > f.length) {
            line_box(x, "String too long in line=", f.secret);
            return 2;
        }
        std::memset(p, ' ', f.length);
        std::memcpy(p, s.data(), s.size());
        return 0;
    }
    case Kind::xtBitText:
        if (!bit_text_to_byte(v, p[0])) return conversion_error(x, f);
        return 0;
    case Kind::xtBaudIndex: {
        int64_t rate;
        // Looks the rate up from index 1: 19200 stores 5, while 300 or an unlisted rate is refused
        // and the record keeps its index.
        if (parse_integer(v, rate))
            for (uint16_t i = 1; i <= 9; ++i)
                if (kBaudRates[i] == rate) {
                    put_be16(p, i);
                    return 0;
                }
        line_box(x, "Unknown baud in line=", false);
        return 2;
    }
    default:
        break;
    }

    int64_t i, lo, hi;
    if (!integer_range(f.kind, lo, hi)) return 0;
    if (!parse_integer(v, i) || !in_range(i, lo, hi)) return conversion_error(x, f);
    // The reverse of the writer's shift and mask: 3 with mask 3 and shift 4 becomes 0x30. The
    // result is ORed into the word, which lets several elements fill one word in any order; a bit
    // that is already set stays set, so the record's bit fields must be clear before the section
    // is read.
    const uint64_t bits = (uint64_t(i) & f.mask) << f.shift;
    switch (f.kind) {
    case Kind::xtByte:
    case Kind::xtShortInt:
        p[0] = uint8_t(i);
        break;
    case Kind::xtBeWord:
    case Kind::xtBeSmallInt:
        put_be16(p, uint16_t(i));
        break;
    case Kind::xtBeLongWord:
    case Kind::xtBeLongInt:
        put_be32(p, uint32_t(i));
        break;
    case Kind::xtWord:
    case Kind::xtSmallInt:
        put_le16(p, uint16_t(i));
        break;
    case Kind::xtLongWord:
    case Kind::xtLongInt:
        put_le32(p, uint32_t(i));
        break;
    case Kind::xtByteBits:
        p[0] = uint8_t(p[0] | bits);
        break;
    case Kind::xtBeWordBits:
        put_be16(p, uint16_t(be16(p) | bits));
        break;
    case Kind::xtWordBits:
        put_le16(p, uint16_t(le16(p) | bits));
        break;
    case Kind::xtBeLongBits:
        put_be32(p, uint32_t(be32(p) | bits));
        break;
    default:
        break;
    }
    return 0;
}

// Fractional digits of a finite value's exact decimal expansion: a double
// m x 2^e (m odd) has -e of them when e is negative.
int exact_fraction_digits(double a) {
    // For 0.375, frexp gives 0.75 and exponent -1, m is 3 * 2^51 with 51 trailing zero bits, and e
    // is -1 - 53 + 51 = -3, so three digits, as in 0.375 itself. The argument must not be
    // negative, since m is unsigned.
    if (a == 0) return 0;
    int exp = 0;
    const double f = std::frexp(a, &exp);
    const uint64_t m = uint64_t(std::ldexp(f, 53));
    const int e = exp - 53 + std::countr_zero(m);
    return e >= 0 ? 0 : -e;
}

// Leaves the CRC results and the lines alone, so that section_crc and crc_matches can still be
// read after read_xml_section has rewound the input.
void reset_input_scan(TXmlSupport& x) {
    x.in.position = 0;
    x.in.in_section = false;
    x.in.in_html = false;
    x.in.in_cdata = false;
    x.in.groups.clear();
    x.in.pop_after_decode = false;
}

} // namespace

// ---------------------------------------------------------------- header

void init_config_xml_header(TXmlSupport& x, bool newer_model, const std::string& software_version,
                            bool verbose) {
    // The root name also serves as the check on reading: set_xml_input refuses a file that does
    // not mention it near its start.
    x.root_name = newer_model ? "V615_Configuration" : "V610_Configuration";
    x.writer_name = "Brannox";
    x.protocol_version = "1";
    x.software_version = software_version;
    x.write_zero_values = verbose;
    x.replace_sections = true;
    x.quote_strings = true;
}

// ---------------------------------------------------------------- writing

void open_xml_output(TXmlSupport& x, const std::string& file_name) {
    // Nothing is written to disk until save_xml_output. A missing or empty file leaves present
    // empty, which makes the first begin_xml_section build a header.
    x.out = TXmlSupport::Output{};
    x.out.open = true;
    x.out.file_name = file_name;
    std::ifstream in(file_name, std::ios::binary);
    if (in) {
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        x.out.present = split_xml_lines(bytes);
    }
}

void add_xml_line(TXmlSupport& x, const std::string& line) {
    // Section lines must go through here to enter the CRC. Header lines, copied old lines and the
    // root end tag are pushed straight into next and are not counted.
    x.out.next.push_back(line);
    fold_crc(x.out.crc, line);
}

void add_indented_line(TXmlSupport& x, const std::string& line) {
    add_xml_line(x, xml_indent(x.out.level) + line);
}

// Copies the present image into next up to the place where the section belongs. In a file with
// sections a, b and c, writing b copies a, drops the old b and stops behind it; end_xml_section
// then adds c and the rest. A section the file does not have yet goes in before the root end line.
void begin_xml_section(TXmlSupport& x, std::string_view name) {
    TXmlSupport::Output& o = x.out;
    o.at_root_end = false;
    o.new_file = false;
    o.next.clear();
    const std::string now = now_text(x);
    if (o.present.empty()) {
        o.next = header_lines(x, now);
        o.new_file = true;
        o.writer_done = true; // a file made by this save has no "updated" line
        o.position = 0;
    } else {
        const std::string start = "<" + std::string(name) + ">";
        const std::string end = "</" + std::string(name) + ">";
        const std::string root_end = root_end_tag(x);
        const std::string updated = "  <updated>" + now + "</updated>";
        const std::string soft = "  <soft_ver>" + x.software_version + "</soft_ver>";
        BlockState blocks;
        bool skipping = false, in_writer = false, seen_updated = false, seen_soft = false;
        while (o.position < o.present.size()) {
            std::string line = o.present[o.position];
            // The writer's lines are refreshed once per opened output: writer_done carries over to
            // the following sections. An "updated" or "soft_ver" line that is absent is added just
            // before the writer's end tag.
            if (!o.writer_done && !skipping) {
                if (!in_writer) {
                    in_writer = starts_with(line, "<writer>");
                } else if (starts_with(line, "  <updated>")) {
                    line = updated;
                    seen_updated = true;
                } else if (starts_with(line, "  <soft_ver>")) {
                    line = soft;
                    seen_soft = true;
                } else if (starts_with(line, "</writer>")) {
                    if (!seen_updated) o.next.push_back(updated);
                    if (!seen_soft) o.next.push_back(soft);
                    in_writer = false;
                    o.writer_done = true;
                }
            }
            // The tag must stand at the very start of the line, which is how level 0 writes it.
            // The closing bracket is part of the comparison, so "<data1>" does not match
            // "<data10>". Lines inside HTML or CDATA blocks are passed over.
            if (!blocks.inside() && x.replace_sections && !skipping && starts_with(line, start))
                skipping = true;
            if (!blocks.inside() && !skipping && starts_with(line, root_end)) {
                o.at_root_end = true;
                break; // the root end line stays to be copied after the section
            }
            if (!skipping) {
                o.next.push_back(line);
            } else if (!blocks.inside() && starts_with(line, end)) {
                ++o.position; // the old section ends here; the new one takes its place
                break;
            }
            // Runs after the tests above, since a block begins to hide lines after the one that
            // opens it.
            blocks.after(line);
            ++o.position;
        }
    }
    o.level = 0;
    o.groups.clear();
    o.pending.clear();
    // Marks where the new section's lines begin, so that end_xml_section can keep a copy of them.
    // It must be set before the start tag is written on the next line.
    o.section_first = o.next.size();
    write_xml_field(x, TXmlField{.name = name, .mode = Mode::section_start}, {});
}

void write_xml_fields(TXmlSupport& x, TXmlTable table, const TXmlBinding& b) {
    x.out.groups.clear();
    x.out.pending.clear();
    size_t i = 0;
    // Ends when the index leaves the table; it moves back while a group has repetitions left.
    while (i < table.size())
        i = write_entry(x, table, i, b);
}

// Writes one entry outside any group: its offset is the target alone. Callers may use it between
// begin_xml_section and end_xml_section for entries without a table.
void write_xml_field(TXmlSupport& x, const TXmlField& f, const TXmlBinding& b) {
    switch (f.mode) {
    case Mode::section_start:
        // Starts the CRC anew for an outermost section; a start tag nested deeper goes on with the
        // running one.
        if (x.out.level == 0) x.out.crc = 0;
        add_indented_line(x, "<" + std::string(f.name) + ">");
        ++x.out.level;
        break;
    case Mode::section_end:
        if (x.out.level > 0) --x.out.level;
        add_indented_line(x, "</" + std::string(f.name) + ">");
        break;
    case Mode::field:
    case Mode::scaled:
        write_value_entry(x, f, b, f.target, false);
        break;
    case Mode::cdata_start:
        add_indented_line(x, "<![CDATA[");
        break;
    case Mode::cdata_end:
        add_indented_line(x, "]]>");
        break;
    default:
        break; // groups are written by write_xml_fields
    }
}

void write_xml_section(TXmlSupport& x, TXmlTable table, const TXmlBinding& b) {
    if (table.empty()) return;
    begin_xml_section(x, table[0].name);
    // The start entry is skipped because begin_xml_section has already written its tag. The end
    // tag must come from a section_end entry in the table, as end_xml_section writes none.
    write_xml_fields(x, table.subspan(table[0].mode == Mode::section_start ? 1 : 0), b);
    end_xml_section(x);
}

void end_xml_section(TXmlSupport& x) {
    TXmlSupport::Output& o = x.out;
    if (o.section_first < o.next.size()) {
        // The start tag's line without its brackets gives the section's name. The copy of the
        // lines is what save_xml_output later looks for, and a section written twice keeps its
        // latest copy.
        const std::string name = trim_blanks(o.next[o.section_first]);
        TXmlSupport::Output::Written w{name.substr(1, name.size() - 2),
                                       {o.next.begin() + long(o.section_first), o.next.end()}};
        std::erase_if(o.written, [&](const auto& e) { return e.name == w.name; });
        o.written.push_back(std::move(w));
    }
    if (o.new_file) {
        o.next.push_back(root_end_tag(x));
    } else {
        // From the root end line (or the line after the old section) on.
        for (size_t i = o.position; i < o.present.size(); ++i)
            o.next.push_back(o.present[i]);
    }
    // The finished image becomes the present one, so the next section builds on it, and its scan
    // starts again from the top.
    o.present = std::move(o.next);
    o.next.clear();
    o.position = 0;
    o.new_file = false;
    o.at_root_end = false;
}

namespace {

// The first section written since the output was opened that a reader of
// `content` would not find line for line as it was written; empty when
// every one reads back.
std::string section_not_read_back(const TXmlSupport& x, const std::string& content) {
    if (x.out.written.empty()) return {};
    TXmlSupport r;
    r.root_name = x.root_name;
    r.quiet_read = true;
    // The image is read with the same reader that will later open the file, silently. If even the
    // root name is not found, the first section written stands for all.
    if (set_xml_input(r, x.out.file_name, split_xml_lines(content)) != 0)
        return x.out.written.front().name;
    for (const auto& w : x.out.written) {
        if (find_xml_section(r, w.name, "") != 0) return w.name;
        const auto& lines = r.in.lines;
        // find_xml_section has just consumed the start tag, so its line is one before the
        // position. The comparison below covers all the section's lines and first checks that
        // enough of them are left.
        const size_t first = r.in.position - 1; // the start line the reader took
        if (lines.size() - first < w.lines.size() ||
            !std::equal(w.lines.begin(), w.lines.end(), lines.begin() + long(first)))
            return w.name;
    }
    return {};
}

} // namespace

// The order is check, then write, then discard. Every path drops the output, a failed one too, so
// the sections must be written again before another attempt; a failed check leaves the file on
// disk as it was.
bool save_xml_output(TXmlSupport& x) {
    const std::string name = x.out.file_name;
    std::string content;
    for (const std::string& line : x.out.present) {
        content += line;
        content += "\r\n";
    }
    const std::string lost = section_not_read_back(x, content);
    if (!lost.empty()) {
        discard_xml_output(x);
        platform::message_box("Section \"" + lost + "\" would not be found in file \"" + name +
                                  "\", Cancelled",
                              platform::MsgKind::error);
        return false;
    }
    // Taken over before discard_xml_output resets the output, as the name is above.
    const bool secret = x.out.secret_written;
    // A file that now carries a password is the owner's alone: an existing
    // one is made so first, since the replacement keeps the old file's mode.
    if (secret && x.out.open && !name.empty()) ::chmod(name.c_str(), 0600);
    const bool ok = x.out.open && !name.empty() &&
                    platform::write_file_atomic(name, content, secret ? 0600 : 0644);
    discard_xml_output(x);
    if (!ok)
        platform::message_box("File \"" + name + "\" could not be written, Cancelled",
                              platform::MsgKind::error);
    return ok;
}

void discard_xml_output(TXmlSupport& x) {
    x.out = TXmlSupport::Output{};
    // Dial-out passwords go into the one save the clone dialog asked for.
    x.include_passwords = false;
}

// ---------------------------------------------------------------- reading

std::vector<std::string> split_xml_lines(std::string_view bytes) {
    std::vector<std::string> lines;
    size_t start = 0, i = 0;
    while (i < bytes.size()) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            lines.emplace_back(bytes.substr(start, i - start));
            // CR followed by LF counts as one line end, so "a", CR, LF, CR, LF, "b" gives "a", an
            // empty line and "b".
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    // A last line without a line end is kept, while a file that ends in one gives no extra empty
    // line; loading and saving therefore does not add lines.
    if (start < bytes.size()) lines.emplace_back(bytes.substr(start));
    return lines;
}

// Any earlier input is closed first, even when the new file turns out not to open. The whole file
// is read into memory and the stream is not kept.
int open_xml_input(TXmlSupport& x, const std::string& file_name) {
    close_xml_input(x);
    std::ifstream in(file_name, std::ios::binary);
    if (!in) {
        platform::message_box("File \"" + file_name + "\" not found, Cancelled",
                              platform::MsgKind::error);
        return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return set_xml_input(x, file_name, split_xml_lines(bytes));
}

int set_xml_input(TXmlSupport& x, const std::string& file_name, std::vector<std::string> lines) {
    close_xml_input(x);
    bool valid = false;
    for (size_t i = 0; i < lines.size() && i < kRootSearchLines && !valid; ++i)
        valid = contains_nocase(lines[i], x.root_name);
    if (!valid) {
        if (!x.quiet_read)
            platform::message_box("File \"" + file_name +
                                      "\" is not valid for this system, Cancelled",
                                  platform::MsgKind::error);
        return 1;
    }
    x.in.open = true;
    x.in.file_name = file_name;
    x.in.lines = std::move(lines);
    return 0;
}

void rewind_xml_input(TXmlSupport& x) {
    reset_input_scan(x);
    x.in.crc = 0;
}

void close_xml_input(TXmlSupport& x) {
    x.in = TXmlSupport::Input{};
}

bool xml_input_left(const TXmlSupport& x) {
    return x.in.position < x.in.lines.size();
}

// Returns 0 with an element in tag and value, and 1 at the end of the input, at the wanted
// section's end tag or at a line whose closing tag does not match. While searching for a section
// it passes over other elements and first returns 0 at the start tag.
int next_xml_element(TXmlSupport& x) {
    TXmlSupport::Input& in = x.in;
    for (;;) {
        if (in.position >= in.lines.size()) return 1;
        in.line = in.lines[in.position++];
        // Keeps the CRC as it was before this line, for the element that carries the CRC itself.
        // Lines without a tag are skipped below but have entered the CRC by then, as they did on
        // writing.
        in.crc_before = in.crc;
        fold_crc(in.crc, in.line);
        in.tag.clear();
        in.value.clear();
        in.start_seen = in.end_seen = in.end_first = false;
        const std::string& line = in.line;

        // Outside the section a CDATA block is passed over like an HTML
        // block: a web page's markup never counts as a section or an error.
        if (!in.in_section) {
            if (in.in_cdata) {
                if (line.find("]]>") != std::string::npos) in.in_cdata = false;
                continue;
            }
            const std::string t = trim_blanks(line);
            if (starts_with(t, "<![CDATA[")) {
                in.in_cdata = t.find("]]>", 9) == std::string::npos;
                continue;
            }
        }

        const size_t lt = line.find('<');
        if (lt == std::string::npos) continue;
        const size_t gt = line.find('>', lt + 1);
        if (gt == std::string::npos) continue;
        const std::string_view tag(line.data() + lt + 1, gt - lt - 1);
        const std::string_view rest(line.data() + gt + 1, line.size() - gt - 1);
        if (!tag.empty() && tag[0] == '/') {
            in.tag = std::string(tag.substr(1, kEndTagName));
            in.end_seen = in.end_first = true;
        } else {
            in.tag = std::string(tag.substr(0, kTagName));
            in.start_seen = true;
            // The first "</" ends the value. The writer escapes "<" in strings and blanks "</" in
            // fixed-length text so that neither can end it early.
            const size_t close = rest.find("</");
            if (close != std::string::npos) {
                in.value = trim_blanks(rest.substr(0, close));
                const size_t close_gt = rest.find('>', close + 2);
                const bool good = close_gt != std::string::npos &&
                                  rest.substr(close + 2, close_gt - close - 2) == in.tag;
                // Markup inside an HTML block may leave its tags unbalanced; elsewhere a closing
                // tag that is missing its bracket or has another name ends the reading.
                if (!good && !in.in_html) {
                    line_box(x, "Invalid line=", tag_is_secret(x));
                    return 1;
                }
                in.end_seen = true;
            }
        }
        // A section starts with its start tag alone on a line: the V615
        // global section's one-line element "envproc" is no section start.
        if (!in.in_section && !in.in_html && in.start_seen && !in.end_seen && in.tag == in.wanted) {
            in.in_section = true;
            // Starts again with the start tag's line, as the writer does, so that lines before the
            // section do not count.
            in.crc = 0;
            fold_crc(in.crc, line);
            return 0;
        }
        if (in.in_section && !in.in_html && in.end_first && in.tag == in.wanted) return 1;
        if (in.in_section && !in.in_html) return 0;
        // Reached while searching for a section. An HTML tag without its closing tag on the same
        // line opens a block, in which section names are ignored until the end tag.
        if (same_text_nocase(in.tag, "HTML")) {
            if (in.end_first)
                in.in_html = false;
            else if (!in.end_seen)
                in.in_html = true;
        }
    }
}

int find_xml_section(TXmlSupport& x, std::string_view name, const std::string& label) {
    // Each search starts from the top, so sections can be read in any order. crc_matches starts as
    // true, so a section without a CRC element counts as matching.
    rewind_xml_input(x);
    x.in.section_crc = 0;
    x.in.crc_matches = true;
    x.in.wanted = std::string(name);
    if (next_xml_element(x) == 0 && x.in.in_section) return 0;
    // The label's text is not used; an empty one means that a missing section is no occasion for a
    // message.
    if (!label.empty())
        platform::message_box("Section \"" + std::string(name) + "\" not found, Cancelled",
                              platform::MsgKind::error);
    return 1;
}

int find_xml_field(TXmlSupport& x, TXmlTable table) {
    TXmlSupport::Input& in = x.in;
    in.pop_after_decode = false;
    for (size_t i = 0; i < table.size(); ++i) {
        const TXmlField& f = table[i];
        // The first entry with the name wins, so two fields of one table must not share a name,
        // even in different groups.
        if (!f.name.empty() && f.name == in.tag) return int(i);
        int number = 0;
        if (f.mode == Mode::group_start && in.start_seen && !in.end_first &&
            numbered_tag(in.tag, f.name, number)) {
            // With base 1, "ch3" gives index 2. The frame pushed below records it, and read_offset
            // later finds the repetition's bytes from it.
            const int index = number - f.index_base;
            if (index < 0 || index >= f.count) {
                line_box(x, "Array index out of range in line=", false);
                return -1;
            }
            // A repetition left open (its end line missing) is closed by the next.
            if (!in.groups.empty() && in.groups.back().entry == int(i)) in.groups.pop_back();
            if (in.groups.size() >= kMaxGroupDepth) return -1;
            in.groups.push_back({int(i), index});
            if (in.end_seen) {
                // A repetition on one line carries its value itself, so the answer is the entry
                // after the group's start, the value's own. The group must stay open until that
                // value is decoded, which pop_after_decode arranges.
                if (f.inline_group && i + 1 < table.size()) {
                    in.pop_after_decode = true;
                    return int(i + 1);
                }
                in.groups.pop_back(); // an empty repetition
            }
            return int(i);
        }
        if (f.mode == Mode::group_end && in.end_first && numbered_tag(in.tag, f.name, number)) {
            if (in.groups.empty()) return -1;
            const TXmlField& g = table[size_t(in.groups.back().entry)];
            // An end tag that does not belong to the innermost open group is ignored and leaves
            // that group open.
            if (g.name != f.name) return -1; // not the repetition that is open
            const int index = number - g.index_base;
            if (index < 0 || index >= g.count) {
                line_box(x, "Array index out of range in line=", false);
                return -1;
            }
            in.groups.pop_back();
            return int(i);
        }
    }
    return -1;
}

int decode_xml_field(TXmlSupport& x, TXmlTable table, int entry, const TXmlBinding& b) {
    int r = 0;
    if (entry >= 0 && size_t(entry) < table.size()) {
        const TXmlField& f = table[size_t(entry)];
        // A value needs both tags on one line; start and end tags of groups and sections pass
        // through here without effect. A quoted empty string counts as a value, since its two
        // quotes are there.
        if ((f.mode == Mode::field || f.mode == Mode::scaled) && x.in.start_seen && x.in.end_seen) {
            if (x.in.value.empty()) {
                line_box(x,
                         "Invalid line, no value string=", f.secret || f.kind == Kind::xtPassword);
                r = 2;
            } else {
                r = decode_value(x, f, b, read_offset(x, table, entry));
            }
        }
    }
    // Must follow decode_value, which needs the open repetition for the offset. It also runs after
    // an error, so the group stack stays right.
    if (x.in.pop_after_decode) {
        if (!x.in.groups.empty()) x.in.groups.pop_back();
        x.in.pop_after_decode = false;
    }
    return r;
}

int read_xml_section(TXmlSupport& x, TXmlTable table, const TXmlBinding& b,
                     const std::string& label) {
    if (table.empty()) return 1;
    // Set before the search so that messages about a bad line can tell whether its tag is secret;
    // cleared on both ways out.
    x.in.table = table;
    if (find_xml_section(x, table[0].name, label) != 0) {
        rewind_xml_input(x);
        x.in.table = {};
        return 1;
    }
    int result = 0;
    // Returns 0 when reading ended normally, 1 when the section was not found and 2 when a value
    // was refused. Unknown elements are skipped. After a 2, the fields read before the bad one
    // stay changed in the record, so a caller that needs all or nothing should read into a copy.
    while (next_xml_element(x) == 0) {
        const int i = find_xml_field(x, table);
        if (i < 0) continue;
        if (decode_xml_field(x, table, i, b) != 0) {
            result = 2;
            break;
        }
    }
    rewind_xml_input(x);
    x.in.table = {};
    return result;
}

std::string read_raw_xml_line(TXmlSupport& x) {
    // At the end of the input a closing html line is supplied, so a caller that reads up to one
    // stops even if the file ends early.
    if (x.in.position >= x.in.lines.size()) return "  </html>";
    const std::string& line = x.in.lines[x.in.position++];
    x.in.crc_before = x.in.crc;
    fold_crc(x.in.crc, line);
    return line;
}

// ---------------------------------------------------------------- text

std::string xml_indent(int level) {
    return std::string(size_t(std::max(level, 0)) * 2, ' ');
}

std::string format_xml_timestamp(const std::tm& t) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char b[64];
    // The month counts from 0 and the year from 1900: weekday 1, day 5, month 1 and year 124 begin
    // the text with "Mon, 05 Feb 2024". The clamps keep a bad weekday or month inside the name
    // lists.
    std::snprintf(b, sizeof b, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                  kDays[std::clamp(t.tm_wday, 0, 6)], t.tm_mday,
                  kMonths[std::clamp(t.tm_mon, 0, 11)], t.tm_year + 1900, t.tm_hour, t.tm_min,
                  t.tm_sec);
    return b;
}

std::string xml_timestamp_now() {
    const std::time_t now = std::time_t(platform::clock().unix_us() / 1000000);
    std::tm t{};
    localtime_r(&now, &t);
    return format_xml_timestamp(t);
}

std::string xml_escape(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    // A single pass, so the ampersand of an entity just added is not escaped again.
    for (char c : s) {
        switch (c) {
        case '&':
            r += "&amp;";
            break;
        case '<':
            r += "&lt;";
            break;
        case '>':
            r += "&gt;";
            break;
        case '\'':
            r += "&apos;";
            break;
        case '"':
            r += "&quot;";
            break;
        default:
            r += c;
        }
    }
    return r;
}

std::string xml_unescape(std::string_view s) {
    static const std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}};
    std::string r;
    r.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        bool done = false;
        // Each entity is undone once and its result not looked at again: "&amp;lt;" gives "&lt;"
        // and not "<". An ampersand that starts none of the five stays as it is.
        if (s[i] == '&')
            for (const auto& [entity, c] : kEntities)
                if (s.compare(i, entity.size(), entity) == 0) {
                    r += c;
                    i += entity.size();
                    done = true;
                    break;
                }
        if (!done) r += s[i++];
    }
    return r;
}

bool is_printable_text(std::string_view s) {
    for (char c : s)
        if (uint8_t(c) < 32 || uint8_t(c) > 126) return false;
    return true;
}

std::string trim_blanks(std::string_view s) {
    return textutil::trim_controls(s);
}

std::string trim_fraction_zeros(std::string s) {
    const size_t point = s.find('.');
    if (point == std::string::npos) return s;
    // One digit stays after the point: "12.500" becomes "12.5" and "3.000" becomes "3.0". Text
    // without a point, such as "NAN" or "100", is returned unchanged.
    while (s.size() > point + 2 && s.back() == '0')
        s.pop_back();
    return s;
}

std::string byte_to_bit_text(uint8_t b) {
    std::string s(8, '0');
    for (int i = 0; i < 8; ++i)
        if (b & (0x80 >> i)) s[size_t(i)] = '1';
    return s;
}

bool bit_text_to_byte(std::string_view s, uint8_t& out) {
    // Needs exactly eight digits, highest bit first; out is left alone when the text is refused.
    if (s.size() != 8) return false;
    uint8_t v = 0;
    for (char c : s) {
        if (c != '0' && c != '1') return false;
        v = uint8_t(v << 1 | (c == '1'));
    }
    out = v;
    return true;
}

std::string format_fixed(double v, int decimals, int width) {
    decimals = std::clamp(decimals, 0, 30);
    std::string r;
    if (std::isnan(v)) {
        r = "NAN";
    } else if (std::isinf(v)) {
        r = v < 0 ? "-INF" : "INF";
    } else {
        // The exact decimal expansion of the double (written without the
        // locale's decimal mark), then rounded here: an exact tie goes away
        // from zero.
        const int precision = std::max(decimals + 1, exact_fraction_digits(std::fabs(v)));
        static thread_local std::vector<char> buf(1500);
        const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(v),
                                       std::chars_format::fixed, precision);
        const std::string digits(buf.data(), res.ptr);
        const size_t point = digits.find('.');
        std::string whole = digits.substr(0, point);
        std::string frac = digits.substr(point + 1);
        const bool up = frac[size_t(decimals)] >= '5';
        frac.resize(size_t(decimals));
        std::string all = whole + frac;
        // Adds one to the last kept digit and carries through nines. For 9.96 with one decimal,
        // "99" turns into "00" and then "100", which is split below into "10" and "0".
        if (up) {
            size_t i = all.size();
            while (i > 0) {
                --i;
                if (all[i] == '9') {
                    all[i] = '0';
                } else {
                    ++all[i];
                    break;
                }
                if (i == 0) all.insert(all.begin(), '1');
            }
        }
        whole = all.substr(0, all.size() - size_t(decimals));
        frac = all.substr(all.size() - size_t(decimals));
        // A negative value that rounds to zero loses its sign: -0.04 with one decimal gives "0.0".
        const bool zero = all.find_first_not_of('0') == std::string::npos;
        r = (v < 0 && !zero ? "-" : "") + whole + (decimals > 0 ? "." + frac : "");
    }
    if (int(r.size()) < width) r.insert(0, size_t(width) - r.size(), ' ');
    return r;
}

std::string xml_float_text(double v, int decimals) {
    // The width is that of "0." plus the decimals: 0.5 with three decimals is formatted as "0.500"
    // and then cut to "0.5".
    return trim_fraction_zeros(format_fixed(v, decimals, decimals + 2));
}

std::string xml_crc_text(uint32_t crc) {
    // The bytes are written lowest first: a CRC of 0x12345678 gives "78563412". The reader swaps
    // its own result before comparing.
    return hex8(swap32(crc));
}
