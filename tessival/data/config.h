// The viewer's small text inputs: the station database (coordinates for
// epicentral distances), the IIR filter file the plots offer, and the ASL
// specifications kept in a library's station.ini; with the word and field
// scanners they and the plots share. Every loader reads a whole file and
// reports through a log sink, so a test drives them from text.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tessival/data/iirfilter.h"

namespace tess {

using TLogSink = std::function<void(const std::string&)>;

// One line of the station database.
struct TStationPlace {
    std::string name; // upper-cased
    double latitude = 0, longitude = 0, third = 0;
};

// One entry of section [asl]; the values stay text.
struct TAslSpec {
    std::string location;    // at most 2
    std::string channel;     // at most 3
    std::string sensitivity; // at most 15
    std::string period;      // at most 7
    std::string transfer;    // at most 15
};

// True for a first character 1, J, T or Y (either case), or the whole text ON.
bool is_on_flag(const std::string& text);
// The n-th (from 1) run of non-blank characters; empty when there are fewer.
std::string extract_word(const std::string& text, int n);
std::string extract_word_upper(const std::string& text, int n);
// The text behind the n-th word, the blanks after it skipped.
std::string text_after_words(const std::string& text, int n);
// The n-th field of the upper-cased line; blanks and commas before a field
// are skipped, so empty fields do not count.
std::string csv_field(const std::string& line, int n);
// The number the whole text spells, 0 when it is not a finite number.
double text_to_float(const std::string& text);

std::vector<TStationPlace> parse_station_database(std::string_view text);
// The list is empty after any format error: the plots then offer no filter.
std::vector<TIirFilter> parse_iir_filters(std::string_view text, const TLogSink& log);
std::vector<TAslSpec> parse_asl_specifications(std::string_view text);

// The loaders: a file that cannot be read gives an empty list.
std::vector<TStationPlace> load_station_database(const std::string& base_dir, const TLogSink& log);
std::vector<TIirFilter> load_iir_filters(const std::string& base_dir, const TLogSink& log);
std::vector<TAslSpec> load_asl_specifications(const std::string& library_dir, const TLogSink& log);

// The first entry of that name, in file order.
const TStationPlace* find_station_place(const std::vector<TStationPlace>& list,
                                        const std::string& name);

} // namespace tess
