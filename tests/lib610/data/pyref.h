// Runs a short script in the system's Python (numpy/scipy) as an independent
// reference; the script reads `input` on stdin and its stdout is returned.
#pragma once

#include <string>
#include <vector>

bool python_available();
std::string run_python(const std::string& script, const std::string& input = "");
std::vector<double> parse_numbers(const std::string& text);
std::string join_numbers(const std::vector<double>& v);
