/*
 * Turns three small text files into lists: station coordinates, IIR filters and ASL entries. Each
 * loader reads its file in one go and hands the text to a parser that touches no file itself. The
 * station and ASL parsers work through split_lines, while the IIR parser moves a forward-only
 * TextReader, because there the meaning of a number depends on where the previous read stopped.
 * Bad input is handled differently in each: the station list ends at the first line without a
 * field, unsuitable ASL lines are skipped, and one bad IIR filter discards the whole list.
 */
#include "tessival/data/config.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "platform/dirs.h"

namespace tess {

namespace {

std::string upper(std::string s) {
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Splits into lines, a CR before the LF dropped.
std::vector<std::string> split_lines(std::string_view text) {
    // Empty lines in the middle are kept, but a final LF adds none: "A\n\nB\n" gives "A", "" and
    // "B". The station parser relies on this, as an empty line ends its list.
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        at = end + 1;
    }
    return lines;
}

std::optional<std::string> read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // No value means the file could not be opened; an empty file gives an empty string instead.
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Where the word n starts and ends; start == npos when there are fewer words.
std::pair<size_t, size_t> word_span(const std::string& text, int n) {
    size_t i = 0;
    // Counts words until the n-th is reached. An n below 1 never enters the loop and reports no
    // word.
    for (int k = 1; n >= 1; ++k) {
        while (i < text.size() && is_blank(text[i]))
            ++i;
        if (i >= text.size()) break;
        const size_t start = i;
        while (i < text.size() && !is_blank(text[i]))
            ++i;
        if (k == n) return {start, i};
    }
    return {std::string::npos, std::string::npos};
}

// Free-format reading of the IIR file: numbers may span lines, a line end
// is passed only on request.
class TextReader {
  public:
    // Keeps only a view, so the text must outlive the reader.
    explicit TextReader(std::string_view text) : t_(text) {}
    bool at_end() const { return p_ >= t_.size(); }
    // The rest of the current line, and on to the next one.
    std::optional<std::string> read_line() {
        if (at_end()) return std::nullopt;
        size_t end = t_.find('\n', p_);
        if (end == std::string_view::npos) end = t_.size();
        std::string_view line = t_.substr(p_, end - p_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // May land one past the end of the text when the last line has no LF; at_end therefore
        // compares with >=, and the other loops test p_ before they index.
        p_ = end + 1;
        return std::string(line);
    }
    // Stops on the whitespace behind the token and leaves it unread, so a following read_line
    // returns the rest of that same line.
    std::optional<std::string> token() {
        while (p_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[p_])))
            ++p_;
        const size_t start = p_;
        while (p_ < t_.size() && !std::isspace(static_cast<unsigned char>(t_[p_])))
            ++p_;
        if (p_ == start) return std::nullopt;
        return std::string(t_.substr(start, p_ - start));
    }
    std::optional<long> read_int() {
        const auto t = token();
        if (!t) return std::nullopt;
        long v = 0;
        const auto r = std::from_chars(t->data(), t->data() + t->size(), v);
        // The whole token must be a number: "12x" fails rather than giving 12. The token is
        // consumed even then, so a caller cannot retry it as something else.
        if (r.ec != std::errc() || r.ptr != t->data() + t->size()) return std::nullopt;
        return v;
    }
    std::optional<double> read_double() {
        const auto t = token();
        if (!t) return std::nullopt;
        const double v = text_to_float(*t);
        // text_to_float returns 0 both for a real zero and for a failure, so a 0 is accepted only
        // when the token itself parses as zero: "0.0" passes, "abc" does not.
        if (v == 0 && !is_zero(*t)) return std::nullopt;
        return v;
    }

  private:
    static bool is_zero(const std::string& t) {
        double v = 1;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        return r.ec == std::errc() && r.ptr == t.data() + t.size() && v == 0;
    }
    std::string_view t_;
    size_t p_ = 0;
};

// The rate code of a rate text of digits and points; 0 when it is not one.
int32_t rate_code_of(const std::string& digits) {
    double r = 0;
    const auto e = std::from_chars(digits.data(), digits.data() + digits.size(), r);
    if (digits.empty() || e.ec != std::errc() || e.ptr != digits.data() + digits.size()) return 0;
    if (!(r > 0) || !std::isfinite(r)) return 0; // a rate of 0 has no period
    // Positive codes are rates in Hz, negative ones periods in seconds: "40" gives 40, "0.1" has a
    // period of 10 and gives -10. The 2.0e9 limits keep the rounded value inside int32_t.
    if (r > 0.75) return r < 2.0e9 ? int32_t(std::lround(r)) : 0;
    const double period = 1.0 / r;
    return period < 2.0e9 ? -int32_t(std::lround(period)) : 0;
}

} // namespace

bool is_on_flag(const std::string& text) {
    if (text.empty()) return false;
    switch (std::toupper(static_cast<unsigned char>(text[0]))) {
    case '1':
    case 'J':
    case 'T':
    case 'Y':
        return true;
    default:
        // ON needs the whole word, since a leading O would also accept OFF.
        return upper(text) == "ON";
    }
}

std::string extract_word(const std::string& text, int n) {
    const auto [start, end] = word_span(text, n);
    return start == std::string::npos ? std::string() : text.substr(start, end - start);
}

std::string extract_word_upper(const std::string& text, int n) {
    return upper(extract_word(text, n));
}

std::string text_after_words(const std::string& text, int n) {
    auto [start, end] = word_span(text, n);
    // Too few words and nothing behind the n-th word both give an empty text.
    if (start == std::string::npos) return {};
    while (end < text.size() && is_blank(text[end]))
        ++end;
    return text.substr(end);
}

std::string csv_field(const std::string& line, int n) {
    // Fields are cut from the upper-cased copy, so names come back in upper case. With skipped
    // separators, "abc,,12" has "12" as field 2, not 3.
    const std::string u = upper(line);
    size_t i = 0;
    for (int k = 1; n >= 1; ++k) {
        while (i < u.size() && (is_blank(u[i]) || u[i] == ','))
            ++i;
        if (i >= u.size()) break;
        const size_t start = i;
        while (i < u.size() && u[i] != ',' && !is_blank(u[i]))
            ++i;
        if (k == n) return u.substr(start, i - start);
    }
    return {};
}

double text_to_float(const std::string& text) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first; // from_chars takes no plus sign
    if (first == last ||
        !(std::isdigit(static_cast<unsigned char>(*first)) || *first == '-' || *first == '.'))
        return 0; // no inf or nan spelled out
    double v = 0;
    const auto r = std::from_chars(first, last, v);
    // Trailing characters, out-of-range values and a signed "-inf", which passes the
    // first-character test, all end as 0.
    if (r.ec != std::errc() || r.ptr != last || !std::isfinite(v)) return 0;
    return v;
}

std::vector<TStationPlace> parse_station_database(std::string_view text) {
    std::vector<TStationPlace> list;
    for (const std::string& line : split_lines(text)) {
        TStationPlace p;
        p.name = csv_field(line, 1);
        // A line with no field, blank or only commas, ends the database; lines below it are not
        // read.
        if (p.name.empty()) break;
        p.latitude = text_to_float(csv_field(line, 2));
        p.longitude = text_to_float(csv_field(line, 3));
        p.third = text_to_float(csv_field(line, 4));
        list.push_back(std::move(p));
    }
    return list;
}

// The log is called without a test, so it must hold a callable function.
std::vector<TIirFilter> parse_iir_filters(std::string_view text, const TLogSink& log) {
    std::vector<TIirFilter> list;
    TextReader r(text);
    const auto count = r.read_int();
    // The read_line steps past the count's line, so the loop starts on the first filter's header.
    // A count with nothing behind it, not even a line end, is a format error.
    if (!count || !r.read_line()) {
        log("IIR FILTER FILE FOUND, BUT INCORRECT FORMAT");
        return {};
    }
    const auto read_error = [&] {
        log("ERROR READING COEFFICIENT FILE.");
        return std::vector<TIirFilter>{};
    };
    for (long f = 0; f < *count; ++f) {
        const auto header = r.read_line();
        if (!header) return read_error();
        TIirFilter filter;
        // Header words: the name, a second word that is ignored, the section count, then the
        // description as free text.
        filter.name = extract_word_upper(*header, 1);
        const std::string sections = extract_word(*header, 3);
        filter.description = text_after_words(*header, 3);
        int sc = 0;
        const auto e = std::from_chars(sections.data(), sections.data() + sections.size(), sc);
        // The count is bounded here because it later indexes filter.sections. Names are already
        // upper-cased, so two that differ only in case are duplicates.
        bool legal = e.ec == std::errc() && e.ptr == sections.data() + sections.size() &&
                     !sections.empty() && sc >= 1 && sc <= kMaxIirSections && !filter.name.empty();
        for (const TIirFilter& other : list)
            if (other.name == filter.name) legal = false;
        if (!legal) {
            log("ILLEGAL OR DUPLICATE IIR FILTER: " + filter.name);
            return {};
        }
        filter.section_count = sc;
        for (int s = 0; s < sc; ++s) {
            TIirSection& sec = filter.sections[size_t(s)];
            const auto order = r.read_int();
            if (!order) return read_error();
            // The order bounds the coefficient index below, which runs from 0 to order inclusive:
            // order 2 reads three values for b and three for a.
            if (*order < 0 || *order > kMaxIirOrder) {
                log("ILLEGAL OR DUPLICATE IIR FILTER: " + filter.name);
                return {};
            }
            sec.order = int32_t(*order);
            const std::string rest = upper(r.read_line().value_or(""));
            const size_t at = rest.find("RATE=");
            // The first section whose RATE= gives a usable code decides for the whole filter. The
            // digits must follow the "=" directly: "RATE=40.0HZ" yields "40.0" and code 40.
            if (filter.rate_code == 0 && at != std::string::npos) {
                std::string digits;
                for (size_t k = at + 5;
                     k < rest.size() &&
                     (std::isdigit(static_cast<unsigned char>(rest[k])) || rest[k] == '.');
                     ++k)
                    digits += rest[k];
                filter.rate_code = rate_code_of(digits);
            }
            // The file holds b before a, each a label line followed by its coefficients.
            for (auto* coefficients : {&sec.b, &sec.a}) {
                if (!r.read_line()) return read_error(); // the label line
                for (int k = 0; k <= sec.order; ++k) {
                    const auto v = r.read_double();
                    if (!v) return read_error();
                    (*coefficients)[size_t(k)] = *v;
                }
                // Without this the next read_line would return only this line's remainder, and the
                // label or header below would be taken for data. The result is ignored, as the
                // file may end here.
                r.read_line(); // the rest of the last coefficients' line
            }
        }
        // A missing rate is only reported; the filter is still kept, with code 0.
        if (filter.rate_code == 0) log("No rate specified for filter " + filter.name);
        log(filter.name + " loaded with " + std::to_string(sc) + " section(s).");
        list.push_back(std::move(filter));
    }
    return list;
}

std::vector<TAslSpec> parse_asl_specifications(std::string_view text) {
    std::vector<TAslSpec> list;
    bool inside = false;
    for (const std::string& raw : split_lines(text)) {
        const std::string line = upper(raw);
        if (!line.empty() && line[0] == '[') {
            // Any header after the ASL section ends the reading, so a second [ASL] section is not
            // merged in.
            if (inside) break;
            const std::string head = line.substr(1, 9);
            inside = head.substr(0, head.find(']')) == "ASL";
            continue;
        }
        if (!inside || line.empty()) continue;
        const size_t eq = line.find('=');
        // The accepted positions fit keys such as "BHZ=", "0-BHZ=" and "00-BHZ=". Other lines are
        // skipped without a message.
        if (eq != 3 && eq != 5 && eq != 6) continue;
        TAslSpec a;
        const size_t dash = line.substr(0, 3).find('-');
        if (dash == std::string::npos) {
            a.channel = line.substr(0, 3);
        } else {
            a.location = line.substr(0, std::min<size_t>(dash, 2));
            a.channel = line.substr(dash + 1, 3);
            // A short channel pulls the "=" into the three characters taken: "00-HZ=1" gives
            // "HZ=", cut here to "HZ".
            if (a.channel.find('=') != std::string::npos) a.channel.erase(a.channel.find('='));
        }
        const std::string value = line.substr(eq + 1);
        // For "1.5/20/X", s1 is 3 and s2 is 6, giving sensitivity "1.5", period "20" and transfer
        // "X". Without a second slash, s2 is npos and the difference is huge, so the limit of 7
        // decides the period's length.
        const size_t s1 = value.find('/');
        const size_t s2 = s1 == std::string::npos ? s1 : value.find('/', s1 + 1);
        a.sensitivity = value.substr(0, std::min<size_t>(s1, 15));
        if (s1 != std::string::npos)
            a.period = value.substr(s1 + 1, std::min<size_t>(s2 - s1 - 1, 7));
        if (s2 != std::string::npos) a.transfer = value.substr(s2 + 1, 15);
        list.push_back(std::move(a));
    }
    return list;
}

std::vector<TStationPlace> load_station_database(const std::string& base_dir, const TLogSink& log) {
    const auto text = read_whole_file(platform::join_path(base_dir, "station-database.csv"));
    // A missing file is not logged; the caller sees the same empty list as for a file without
    // entries.
    if (!text) return {};
    auto list = parse_station_database(*text);
    if (!list.empty()) log(std::to_string(list.size()) + " station coordinates read");
    return list;
}

std::vector<TIirFilter> load_iir_filters(const std::string& base_dir, const TLogSink& log) {
    const auto text = read_whole_file(platform::join_path(base_dir, "IIR"));
    if (!text) return {};
    return parse_iir_filters(*text, log);
}

std::vector<TAslSpec> load_asl_specifications(const std::string& library_dir, const TLogSink& log) {
    const auto text = read_whole_file(platform::join_path(library_dir, "station.ini"));
    if (!text) return {};
    auto list = parse_asl_specifications(*text);
    if (!list.empty()) log(std::to_string(list.size()) + " ASL Definitions Loaded");
    return list;
}

// The comparison is exact and parsed names are upper-case, so pass the name in upper case. The
// pointer refers into the list and is valid only while that list is alive and its elements are not
// moved; null means no match.
const TStationPlace* find_station_place(const std::vector<TStationPlace>& list,
                                        const std::string& name) {
    for (const TStationPlace& p : list)
        if (p.name == name) return &p;
    return nullptr;
}

} // namespace tess
