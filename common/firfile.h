// The user's FIR filter definition file `fir`, read by Brannox and Mirva2.
// One parser serves both: it turns the text into complete definitions and
// says where and why it stopped; each program then applies its own list
// rules (built-in names, duplicates, log lines).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fir {

constexpr int kMaxPoints = 400; // a filter record holds 400 coefficients
constexpr size_t kMaxNameLength = 31;

struct FirDefinition {
    std::string name; // first word of the name line, upper case, at most 31 characters
    int points = 0;
    double gain = 1.0;
    int decimation = 1;
    double delay = 0;                 // in input samples
    bool delay_given = false;         // the decimation line held "DELAY": all points were listed
    std::vector<double> coefficients; // `points` values, already multiplied by the gain
};

// What to do with a field that is not a number.
enum class BadNumber {
    stop,    // Brannox: reading stops; the definitions completed before stay
    as_zero, // Mirva2: the value is taken as 0 and reading goes on
};

struct FirFileContents {
    std::vector<FirDefinition> filters; // in file order
    // Lines for the program's log: refused definitions and the conversion
    // error that stopped reading (empty when nothing went wrong).
    std::vector<std::string> problems;
    // Reading stopped at a field that is not a number (BadNumber::stop); the
    // last problem line is its conversion message.
    bool bad_number = false;
};

// Reads the text of a `fir` file. Either line end is accepted. A definition
// declaring more than 400 points is skipped whole with a problem line; a
// definition cut short by the end of the file is not taken.
FirFileContents parse_fir_text(std::string_view text, BadNumber rule);
// Reads the file; a file that is missing or cannot be read gives no filters
// and no problem.
FirFileContents read_fir_file(const std::string& path, BadNumber rule);

// The n-th word (n from 1) of a line, words being runs of characters other
// than the blank; empty when the line has fewer words.
std::string get_word(std::string_view line, int n);
std::string get_word_upper(std::string_view line, int n);

} // namespace fir
