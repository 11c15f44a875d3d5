/*
 * Runs a script in the system Python through a temporary directory and a shell pipe, and converts
 * number lists to and from the text exchanged with it.
 */
#include "tests/lib610/data/pyref.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {
const char* kPython = "/usr/bin/python3";
}

bool python_available() {
    if (access(kPython, X_OK) != 0) return false;
    return std::system("/usr/bin/python3 -c 'import numpy, scipy' >/dev/null 2>&1") == 0;
}

std::string run_python(const std::string& script, const std::string& input) {
    char dir_tpl[] = "/tmp/v610pyXXXXXX";
    const char* dir = mkdtemp(dir_tpl);
    if (!dir) return {};
    std::string d = dir;
    // Each temporary stream closes at the end of its statement, so both files are complete before
    // the shell starts.
    std::ofstream(d + "/s.py") << script;
    std::ofstream(d + "/in.txt") << input;
    std::string cmd = std::string(kPython) + " " + d + "/s.py < " + d + "/in.txt";
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        pclose(f);
    }
    std::filesystem::remove_all(d);
    return out;
}

std::vector<double> parse_numbers(const std::string& text) {
    std::vector<double> v;
    std::istringstream in(text);
    double x;
    // Stops at the first token that is not a number: "1.5 2 x 3" gives 1.5 and 2.
    while (in >> x)
        v.push_back(x);
    return v;
}

std::string join_numbers(const std::vector<double>& v) {
    std::ostringstream o;
    // Seventeen significant digits let a double survive the trip through text unchanged.
    o.precision(17);
    for (double x : v)
        o << x << "\n";
    return o.str();
}
