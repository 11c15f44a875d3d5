// The user's FIR filter definitions from the `fir` file of the program
// directory, read once at start-up and handed to the library with every new
// station context. The file's parser is the one Brannox uses; Mirva2 reads a
// value that is not a number as 0 and drops the names of the library's own
// filters.
#pragma once

#include <string>
#include <vector>

#include "lib610/libfilters.h"

// The list in file order; empty when the file is missing. Definitions the
// parser refuses (more than 400 points) or that the file's end cuts short are
// left out and named in one message through the message-box function.
std::vector<lib610::TFirFilter> load_fir_filters(const std::string& program_dir);

// The n-th blank-separated word of a line (n from 1); the second in upper case.
std::string nth_word(const std::string& line, int n);
std::string nth_word_upper(const std::string& line, int n);
