// Brannox's XML configuration files: a small line-oriented writer and reader
// and the table-driven converter between the datalogger's binary records and
// the elements of a section.
//
// The layer is no XML parser. A file is a list of byte lines (ISO 8859-1, one
// byte a character); every element with a value stands on one line; a
// section is found by its start line, starts and ends in column 1 and closes
// its covered part with a "crc" element over its own lines. A section is
// described by a table of TXmlField entries; one call writes a whole section
// from a record, another finds it in a loaded file and decodes its elements
// back into the record.
//
// The program owns one TXmlSupport (one output and one input document at a
// time) and uses it from the user-interface thread only:
//
//   TXmlSupport x;
//   init_config_xml_header(x, d.newer_model, version_text, params.fileformat == 1);
//   open_xml_output(x, path);                   // loads an existing file
//   write_xml_section(x, kSlave, {d.operating_limits.received.data(), 20});
//   save_xml_output(x);                         // nothing is on disk before this
//
//   init_config_xml_header(...);
//   if (open_xml_input(x, path) == 0) {
//       rec.fill(0);                            // bit fields OR into the record
//       int r = read_xml_section(x, kSlave, {rec.data(), rec.size()}, "Operating Limits");
//       close_xml_input(x);
//   }
//
// Every message goes through platform::message_box (error boxes, one warning).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What a table entry does.
enum class TXmlMode : uint8_t {
    section_start = 0, // at level 0 also restarts the section CRC
    section_end = 1,
    field = 2,
    group_start = 3, // a repeated group: name + (index + index_base)
    group_end = 4,
    scaled = 5, // kinds 2, 3 and 5 as a decimal fraction
    cdata_start = 6,
    cdata_end = 7,
};

// How a field's bytes become text. "Be" kinds are the datalogger's big-endian
// order; the host-order kinds (9, 14-18) are little-endian on every machine.
enum class TXmlFieldType : uint8_t {
    xtByte = 0,
    xtShortInt = 1,
    xtBeWord = 2,
    xtBeSmallInt = 3,
    xtBeLongWord = 4,
    xtBeLongInt = 5,
    xtIpAddress = 6,
    xtByteBits = 7,
    xtBeWordBits = 8,
    xtWordBits = 9,
    xtBeLongBits = 10,
    xtBeSingle = 11,
    xtString = 12,
    xtChars = 13,
    xtWord = 14,
    xtSmallInt = 15,
    xtLongWord = 16,
    xtLongInt = 17,
    xtSingle = 18,
    xtBitText = 19,
    xtBaudIndex = 20,
    xtPassword = 21,
    xtSectionCrc = 22,
};

// Where a field lives: in the section's record (at `target`), or in one of
// the two program values a section may carry beside its record.
enum class TXmlArea : uint8_t {
    record = 0,
    text = 1, // a std::string (kinds 12 and 21)
    word = 2, // a host 16-bit value (kind 14)
};

// One entry of a section table.
struct TXmlField {
    std::string_view name; // at most 25 characters; empty for an inline group's element
    TXmlMode mode = TXmlMode::field;
    TXmlFieldType kind = TXmlFieldType::xtByte;
    TXmlArea area = TXmlArea::record;
    uint16_t target = 0; // byte offset of the field in the record
    // Bit-field kinds 7-10.
    uint8_t shift = 0;
    uint16_t mask = 0;
    // Decimals (kinds 11, 18), maximum length (12, 21), character count (13).
    uint8_t length = 0;
    // Mode 5: value = raw / scale, or scale / raw when inverse.
    float scale = 1.0f;
    bool inverse = false;
    uint8_t decimals = 0;
    // Mode 3.
    uint16_t count = 0;
    int16_t stride = 0;
    bool inline_group = false;
    uint8_t index_base = 0;
    // A password: a file that carries one is written with mode 0600, and a
    // message quoting its line shows asterisks for the value.
    bool secret = false;
};

using TXmlTable = std::span<const TXmlField>;

// Entries as the tables are typed.
constexpr TXmlField xml_section(std::string_view name) {
    return {.name = name, .mode = TXmlMode::section_start};
}
constexpr TXmlField xml_section_end(std::string_view name) {
    return {.name = name, .mode = TXmlMode::section_end};
}
constexpr TXmlField xml_field(std::string_view name, TXmlFieldType kind, uint16_t target,
                              uint8_t length = 0) {
    return {.name = name, .kind = kind, .target = target, .length = length};
}
// A program value: a text (kinds 12, 21) or a host word (kind 14).
constexpr TXmlField xml_value(std::string_view name, TXmlFieldType kind, TXmlArea area,
                              uint8_t length = 0) {
    return {.name = name, .kind = kind, .area = area, .length = length};
}
// Bits lo..hi of a word (bit 0 least significant).
constexpr TXmlField xml_bits(std::string_view name, TXmlFieldType kind, uint16_t target, int lo,
                             int hi) {
    return {.name = name,
            .kind = kind,
            .target = target,
            .shift = uint8_t(lo),
            .mask = uint16_t((1u << (hi - lo + 1)) - 1)};
}
constexpr TXmlField xml_bit(std::string_view name, TXmlFieldType kind, uint16_t target, int bit) {
    return xml_bits(name, kind, target, bit, bit);
}
// Written as raw / scale (scale / raw when inverse) with `decimals` digits.
constexpr TXmlField xml_scaled(std::string_view name, TXmlFieldType kind, uint16_t target,
                               float scale, uint8_t decimals, bool inverse = false) {
    return {.name = name,
            .mode = TXmlMode::scaled,
            .kind = kind,
            .target = target,
            .scale = scale,
            .inverse = inverse,
            .decimals = decimals};
}
constexpr TXmlField xml_group(std::string_view name, uint16_t count, int16_t stride,
                              bool inline_group, uint8_t index_base) {
    return {.name = name,
            .mode = TXmlMode::group_start,
            .count = count,
            .stride = stride,
            .inline_group = inline_group,
            .index_base = index_base};
}
constexpr TXmlField xml_group_end(std::string_view name) {
    return {.name = name, .mode = TXmlMode::group_end};
}
constexpr TXmlField xml_crc() {
    return {.name = "crc", .kind = TXmlFieldType::xtSectionCrc};
}
constexpr TXmlField xml_secret(TXmlField f) {
    f.secret = true;
    return f;
}

// The storage a table is applied to.
struct TXmlBinding {
    uint8_t* record = nullptr;
    size_t size = 0;
    std::string* text = nullptr;
    uint16_t* word = nullptr;
};

// A frame of an open repeated group.
struct TXmlGroupFrame {
    int entry = 0; // table index of the group start
    int index = 0; // repetition, from 0
};

// The layer's state: header settings, the output document, the input document.
struct TXmlSupport {
    // ---- Header settings (init_config_xml_header).
    std::string root_name = "V610_Configuration";
    std::string writer_name = "Brannox";
    std::string protocol_version = "1";
    std::string software_version;
    bool write_zero_values = true; // verbose; false: optimized
    bool replace_sections = true;
    bool quote_strings = true;
    // Set by the clone dialog for one save; cleared when that save ends.
    bool include_passwords = false;

    // The writer block's time stamp; tests put a fixed text here.
    std::function<std::string()> now_text;
    // Lines for the program's message log.
    std::function<void(const std::string&)> log;
    // The save's read-back reads quietly: its finding is one refusal.
    bool quiet_read = false;

    // ---- Output.
    struct Output {
        bool open = false;
        std::string file_name;
        std::vector<std::string> present; // the file's lines, then the document so far
        std::vector<std::string> next;    // the document being built
        size_t position = 0;
        int level = 0;
        bool new_file = false;
        bool at_root_end = false;
        bool writer_done = false; // the writer block is handled once per save
        std::vector<TXmlGroupFrame> groups;
        std::string pending; // the line of an inline repetition
        bool pending_value = false;
        uint32_t crc = 0;
        bool secret_written = false; // a password value went into the file
        // Each section this output wrote, as its lines stand in the
        // document: the save reads them back before it writes the file.
        struct Written {
            std::string name;
            std::vector<std::string> lines;
        };
        std::vector<Written> written;
        size_t section_first = 0; // the start line of the section being written
    } out;

    // ---- Input.
    struct Input {
        bool open = false;
        std::string file_name;
        std::vector<std::string> lines;
        size_t position = 0;
        uint32_t crc = 0;
        uint32_t crc_before = 0; // the running CRC before the current line
        std::string line;        // the current line
        std::string tag;         // its tag name
        std::string value;       // its value, blanks trimmed
        bool start_seen = false;
        bool end_seen = false;
        bool end_first = false; // the line's first tag is an end tag
        bool in_section = false;
        bool in_html = false;
        bool in_cdata = false;
        std::string wanted;
        std::vector<TXmlGroupFrame> groups;
        bool pop_after_decode = false; // an inline repetition read on one line
        TXmlTable table;               // the table being read (to mask passwords)
        // The CRC result of the section read last.
        uint32_t section_crc = 0;
        bool crc_matches = true;
    } in;
};

// ---------------------------------------------------------------- header

// Root name of the connected model, writer "Brannox", protocol "1", the
// About box's version, verbose or optimized; replace sections and quote
// strings on. The include-passwords flag is left as it is.
void init_config_xml_header(TXmlSupport& x, bool newer_model, const std::string& software_version,
                            bool verbose);

// ---------------------------------------------------------------- writing

// Starts a new document; an existing file's lines become the present
// document, so writing a section rewrites it in place.
void open_xml_output(TXmlSupport& x, const std::string& file_name);
// begin_xml_section with the table's first name, every entry, end_xml_section.
void write_xml_section(TXmlSupport& x, TXmlTable table, const TXmlBinding& b);
// Copies the present document up to where the section goes (its old place,
// else in front of the root end tag), then writes its start line and
// restarts the section CRC.
void begin_xml_section(TXmlSupport& x, std::string_view name);
// Writes the entries in order, repeated groups included.
void write_xml_fields(TXmlSupport& x, TXmlTable table, const TXmlBinding& b);
// One entry outside any group (modes 0, 1, 2, 5, 6, 7).
void write_xml_field(TXmlSupport& x, const TXmlField& f, const TXmlBinding& b);
// Copies the rest of the present document (or adds the root end tag to a new
// file); the new document becomes the present one.
void end_xml_section(TXmlSupport& x);
// Appends a line and folds it into the section CRC; the second with the
// current indentation in front.
void add_xml_line(TXmlSupport& x, const std::string& line);
void add_indented_line(TXmlSupport& x, const std::string& line);
// Writes the document to the file (CR LF line ends) through a temporary file
// renamed over the old one, then forgets both documents. The document is
// first read back as a reader reads the file: when a section written since
// open_xml_output is not found there as written (an existing file's unclosed
// CDATA or HTML block, a section of that name earlier in the file, a root
// the reader does not accept), the save is refused with an error box. False
// (with an error box) when refused or the file could not be written; the
// old file is then kept.
bool save_xml_output(TXmlSupport& x);
void discard_xml_output(TXmlSupport& x);

// ---------------------------------------------------------------- reading

// 0 when the file was loaded and names the root in one of its first 100
// lines; 1 (error box, nothing kept) otherwise.
int open_xml_input(TXmlSupport& x, const std::string& file_name);
// The same for lines already in memory.
int set_xml_input(TXmlSupport& x, const std::string& file_name, std::vector<std::string> lines);
// 0 read, 1 section missing ("Section ... not found, Cancelled" when a label
// is given), 2 a bad element (its error box shown). Fields decoded before a
// bad line keep their values; bit fields OR into the record.
int read_xml_section(TXmlSupport& x, TXmlTable table, const TXmlBinding& b,
                     const std::string& label);
// 0 when the section's start line was found (the position is after it).
int find_xml_section(TXmlSupport& x, std::string_view name, const std::string& label);
// 0 for a line of the section, 1 at its end (or the file's, or a bad line).
int next_xml_element(TXmlSupport& x);
// The entry the current line names, or -1 (the line is ignored).
int find_xml_field(TXmlSupport& x, TXmlTable table);
// Converts the current line's value into the entry's field: 0, or 2 after an
// error box.
int decode_xml_field(TXmlSupport& x, TXmlTable table, int entry, const TXmlBinding& b);
// The next line unchanged, folded into the CRC; "  </html>" past the end.
std::string read_raw_xml_line(TXmlSupport& x);
// True while lines remain after the position.
bool xml_input_left(const TXmlSupport& x);
void rewind_xml_input(TXmlSupport& x);
void close_xml_input(TXmlSupport& x);

// Splits file bytes into lines at CR LF, LF or CR.
std::vector<std::string> split_xml_lines(std::string_view bytes);

// ---------------------------------------------------------------- text

std::string xml_indent(int level);
// "ddd, dd mmm yyyy HH:nn:ss GMT" with English names, whatever the locale
// (the zone is not converted: the time is the local one).
std::string format_xml_timestamp(const std::tm& t);
// The local time now, from the platform clock.
std::string xml_timestamp_now();
std::string xml_escape(std::string_view s);
// Undoes the five entities in one pass, so it is the exact inverse of xml_escape.
std::string xml_unescape(std::string_view s);
bool is_printable_text(std::string_view s); // every character 32..126; true when empty
std::string trim_blanks(std::string_view s);
// "1.0000000" -> "1.0"; a text without a point is unchanged.
std::string trim_fraction_zeros(std::string s);
std::string byte_to_bit_text(uint8_t b);
// False unless exactly 8 characters "0"/"1".
bool bit_text_to_byte(std::string_view s, uint8_t& out);
// The fixed-point conversion of minimum width `width` with `decimals`
// digits, exact ties rounded away from zero, a zero result unsigned;
// "NAN", "INF" and "-INF" for the rest.
std::string format_fixed(double v, int decimals, int width);
// format_fixed with width decimals + 2 and the trailing zeros trimmed: the
// text of kinds 11, 18 and of mode 5.
std::string xml_float_text(double v, int decimals);
// The section CRC as its text: the four bytes reversed, 8 hex digits.
std::string xml_crc_text(uint32_t crc);
