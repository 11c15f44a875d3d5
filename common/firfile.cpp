/*
 * Parses a filter definition text in one forward pass: a count, then for each filter a name line,
 * a points line, a gain line, a decimation line and the coefficients. Reader hands out whole lines
 * for the header fields and loose tokens for the coefficients, so skip_rest_of_line has to run
 * before going back from tokens to lines. Helper lambdas apply the bad-number rule in one place,
 * and an early return still delivers the filters finished before it. read_fir_file only loads the
 * bytes and passes them on.
 */
#include "common/firfile.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>

#include "common/textutil.h"

namespace fir {

namespace {

using textutil::upper;

bool is_space(char c) {
    return textutil::kWhiteSpace.find(c) != std::string_view::npos;
}

std::string_view first_token(std::string_view line) {
    line = textutil::trim_view(line, textutil::kWhiteSpace);
    size_t end = 0;
    while (end < line.size() && !is_space(line[end]))
        ++end;
    return line.substr(0, end);
}

std::optional<long> to_integer(std::string_view t) {
    // from_chars refuses a leading plus, so it is dropped first. The whole token must be used up:
    // "12" is taken, "12x" and an empty token are not.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    long v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    return v;
}

std::optional<double> to_real(std::string_view t) {
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    double v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    return v;
}

// The file as lines, with a cursor that can also hand out blank-separated
// numbers across line ends (the coefficients).
class Reader {
  public:
    // The lines are views into the caller's text, which must outlive the reader. A blank line in
    // the middle is kept and counts as a field line; a line end closing the text adds no extra
    // line.
    explicit Reader(std::string_view text) {
        size_t start = 0;
        while (start < text.size()) {
            size_t nl = text.find('\n', start);
            if (nl == std::string_view::npos) nl = text.size();
            std::string_view l = text.substr(start, nl - start);
            if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
            lines_.push_back(l);
            start = nl + 1;
        }
    }
    bool next_line(std::string_view& line) {
        if (line_ >= lines_.size()) return false;
        line = lines_[line_++];
        pos_ = 0;
        return true;
    }
    // The next blank-separated token, moving to later lines as needed.
    bool next_token(std::string_view& token) {
        while (line_ < lines_.size()) {
            std::string_view l = lines_[line_];
            while (pos_ < l.size() && is_space(l[pos_]))
                ++pos_;
            if (pos_ < l.size()) {
                size_t end = pos_;
                while (end < l.size() && !is_space(l[end]))
                    ++end;
                token = l.substr(pos_, end - pos_);
                pos_ = end;
                return true;
            }
            ++line_;
            pos_ = 0;
        }
        return false;
    }
    // After the last coefficient the rest of its line is not read.
    void skip_rest_of_line() {
        // A position above 0 means a token was taken from this line. When no coefficients were
        // read it is still 0, and the line, being the next filter's name, must stay.
        if (pos_ > 0 && line_ < lines_.size()) {
            ++line_;
            pos_ = 0;
        }
    }

  private:
    std::vector<std::string_view> lines_;
    size_t line_ = 0;
    size_t pos_ = 0;
};

std::string not_integer(std::string_view t) {
    return "'" + std::string(t) + "' is not a valid integer value";
}
std::string not_real(std::string_view t) {
    return "'" + std::string(t) + "' is not a valid floating point value";
}

} // namespace

std::string get_word(std::string_view line, int n) {
    size_t pos = 0;
    // Words are counted until the n-th; an n below 1 matches none and runs to the end of the line,
    // giving empty text.
    for (int w = 1;; ++w) {
        while (pos < line.size() && line[pos] == ' ')
            ++pos;
        if (pos >= line.size()) return {};
        size_t end = line.find(' ', pos);
        if (end == std::string_view::npos) end = line.size();
        if (w == n) return std::string(line.substr(pos, end - pos));
        pos = end;
    }
}

std::string get_word_upper(std::string_view line, int n) {
    return upper(get_word(line, n));
}

FirFileContents parse_fir_text(std::string_view text, BadNumber rule) {
    FirFileContents out;
    Reader in(text);
    bool stopped = false;
    // A field that is not a number: Mirva2 takes 0 and goes on; Brannox
    // reports it and stops, keeping what was complete.
    auto bad = [&](std::string message) {
        // Under as_zero nothing is recorded and stopped stays false, so the readers below report
        // success with the value 0 they have set.
        if (rule == BadNumber::stop) {
            out.problems.push_back(std::move(message));
            out.bad_number = true;
            stopped = true;
        }
    };
    auto read_int = [&](std::string_view line, long& v) {
        std::string_view t = first_token(line);
        if (auto x = to_integer(t)) {
            v = *x;
            return true;
        }
        v = 0;
        bad(not_integer(t));
        return !stopped;
    };
    auto read_real = [&](std::string_view t, double& v) {
        if (auto x = to_real(t)) {
            v = *x;
            return true;
        }
        v = 0;
        bad(not_real(t));
        return !stopped;
    };

    std::string_view line;
    if (!in.next_line(line)) return out;
    long count = 0;
    // Both rules end here, but only stop records a problem; a count of zero or less simply skips
    // the loop.
    if (!to_integer(first_token(line)).has_value()) {
        bad(not_integer(first_token(line)));
        return out; // a bad count reads no filters
    }
    count = *to_integer(first_token(line));

    for (long i = 0; i < count; ++i) {
        FirDefinition f;
        auto cut_short = [&] {
            out.problems.push_back(
                f.name.empty()
                    ? "FIR file ends before its " + std::to_string(count) + " filter definitions"
                    : "FIR file ends inside the definition of " + f.name + ", not loaded");
            return out;
        };
        if (!in.next_line(line)) return cut_short();
        f.name = get_word_upper(line, 1);
        if (f.name.size() > kMaxNameLength) f.name.resize(kMaxNameLength);

        long points = 0, decimation = 0;
        if (!in.next_line(line)) return cut_short();
        if (!read_int(line, points)) return out;
        if (!in.next_line(line)) return cut_short();
        if (!read_real(first_token(line), f.gain)) return out;
        if (!in.next_line(line)) return cut_short();
        if (!read_int(get_word(line, 1), decimation)) return out;
        f.decimation = int(decimation);

        // "DELAY" anywhere on the decimation line: one separator, then the
        // delay as the only thing in up to 20 characters.
        size_t at = upper(line).find("DELAY");
        f.delay_given = at != std::string::npos;
        if (f.delay_given) {
            // The 6 is the five letters plus the separator: in "10 DELAY=12.5" the word is at 3
            // and the value starts at 9. The length test keeps substr from throwing when the line
            // ends with DELAY; a value that cannot be read becomes 0 under both rules, with no
            // problem line.
            std::string_view rest = at + 6 <= line.size() ? line.substr(at + 6, 20) : "";
            f.delay = to_real(textutil::trim_view(rest, textutil::kWhiteSpace)).value_or(0.0);
        } else {
            // The middle of a symmetric filter: 5 points give 2, 4 points give 1.5.
            f.delay = double(points - 1) / 2;
        }

        // A symmetric definition lists its first half; with an odd count the
        // last listed value is the centre tap, so no tap is left without a value.
        long listed = f.delay_given ? points : (points + 1) / 2;
        bool refused = points < 1 || points > kMaxPoints;
        if (refused) {
            out.problems.push_back("FIR filter " + f.name + " has " +
                                   (points > kMaxPoints ? "more than 400 points"
                                                        : std::to_string(points) + " points") +
                                   ", not loaded");
            // Without points there is nothing to read, while a filter that is too long still has
            // its coefficients consumed below so that the reader lands on the next name.
            if (points < 1) listed = 0;
        } else {
            f.points = int(points);
            f.coefficients.assign(size_t(points), 0.0);
        }
        for (long k = 0; k < listed; ++k) {
            std::string_view t;
            if (!in.next_token(t)) return cut_short();
            double c = 0;
            if (!read_real(t, c)) return out;
            if (refused) continue;
            c *= f.gain;
            f.coefficients[size_t(k)] = c;
            // Mirrors the value into the second half: with 5 points three are listed, 0 and 1 also
            // fill 4 and 3, and 2 writes the centre onto itself.
            if (!f.delay_given) f.coefficients[size_t(points - 1 - k)] = c;
        }
        in.skip_rest_of_line();
        if (!refused) out.filters.push_back(std::move(f));
    }
    return out;
}

FirFileContents read_fir_file(const std::string& path, BadNumber rule) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) return {};
    // The result owns its strings, so no view into the local text survives the return.
    return parse_fir_text(text, rule);
}

} // namespace fir
