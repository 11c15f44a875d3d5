/*
 * Reads and edits INI files as a list of lines, so text that an edit does not touch is rendered
 * back as it was. Each read loads and parses the file anew; nothing is cached between calls. Each
 * write goes through edit_file, which opens a directory lock, re-reads the file, lets a callback
 * change the lines and passes the result to write_file_atomic. Where a section or key appears more
 * than once, lookups use the first one.
 */
#include "platform/inifile.h"

#include "common/textutil.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/fd.h"

namespace platform {

namespace {

bool same_name(const std::string& a, const std::string& b) {
    // The size check keeps a prefix from matching: "Port" is not "Ports".
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

using textutil::trim;

struct Line {
    std::string text; // without the line end
    bool cr = false;  // the line ended in CR LF
    bool nl = true;   // the line had a line end at all (only the last may not)
};

// The file as lines, keeping each line's own ending.
struct IniText {
    std::vector<Line> lines;
    bool crlf = true; // line end for lines we add

    // Splits at LF and notes a CR before it. "a\r\nb" gives "a" with both flags set and "b" with
    // neither; empty content gives no lines, and a final LF adds no empty line after it.
    static IniText parse(const std::string& content) {
        IniText t;
        size_t pos = 0;
        bool any_lf = false, any_crlf = false;
        while (pos < content.size()) {
            size_t nl = content.find('\n', pos);
            Line l;
            if (nl == std::string::npos) {
                l.text = content.substr(pos);
                l.nl = false;
                pos = content.size();
            } else {
                l.text = content.substr(pos, nl - pos);
                pos = nl + 1;
                any_lf = true;
            }
            if (!l.text.empty() && l.text.back() == '\r') {
                l.text.pop_back();
                l.cr = true;
                any_crlf = true;
            }
            t.lines.push_back(std::move(l));
        }
        // Added lines get CR LF if any line ended in CR, and also when the text has no LF at all,
        // as with a new file. Otherwise they get plain LF.
        t.crlf = any_crlf || !any_lf;
        return t;
    }

    // The exact inverse of parse when no line was changed; edit_file relies on this to notice that
    // nothing differs.
    std::string render() const {
        std::string s;
        for (const auto& l : lines) {
            s += l.text;
            if (l.cr) s += '\r';
            if (l.nl) s += '\n';
        }
        return s;
    }

    Line make(std::string text) const { return Line{std::move(text), crlf, true}; }

    // Inserts a line before `at`. A line added behind a last line that had
    // no line end (a file edited by hand) gives that line one first, so the
    // two never run together.
    void insert(size_t at, std::string text) {
        if (at == lines.size() && at > 0 && !lines[at - 1].nl) {
            lines[at - 1].nl = true;
            lines[at - 1].cr = crlf;
        }
        lines.insert(lines.begin() + long(at), make(std::move(text)));
    }

    // Section name of a "[name]" line, or false.
    static bool section_of(const std::string& text, std::string& name) {
        std::string t = trim(text, textutil::kLineBlanks);
        if (t.empty() || t[0] != '[') return false;
        size_t close = t.find(']');
        // Text after "]" is ignored, and without a "]" the rest of the line is the name.
        name = trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1),
                    textutil::kLineBlanks);
        return true;
    }

    static bool key_of(const std::string& text, std::string& key, std::string& value) {
        std::string t = trim(text, textutil::kLineBlanks);
        if (t.empty() || t[0] == ';' || t[0] == '#' || t[0] == '[') return false;
        // The first "=" splits the line, so "a=b=c" gives key "a" and value "b=c". A line without
        // "=" or with nothing before it is no key.
        size_t eq = text.find('=');
        if (eq == std::string::npos) return false;
        key = trim(text.substr(0, eq), textutil::kLineBlanks);
        value = trim(text.substr(eq + 1), textutil::kLineBlanks);
        return !key.empty();
    }

    // [first, last) line range of the section's body, header at first - 1;
    // false when absent.
    bool find_section(const std::string& section, size_t& first, size_t& last) const {
        std::string name;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (section_of(lines[i].text, name) && same_name(name, section)) {
                first = i + 1;
                last = first;
                // The body runs to the next header of any name, or to the end of the file. Keys
                // under a second header of the same name are therefore not found.
                while (last < lines.size() && !section_of(lines[last].text, name))
                    ++last;
                return true;
            }
        }
        return false;
    }

    bool find_key(const std::string& section, const std::string& key, size_t& at,
                  std::string& value) const {
        size_t first, last;
        if (!find_section(section, first, last)) return false;
        std::string k;
        // Every key line tried overwrites `value`, so after a false return it may hold another
        // key's text. Callers must use it only on true.
        for (size_t i = first; i < last; ++i) {
            if (key_of(lines[i].text, k, value) && same_name(k, key)) {
                at = i;
                return true;
            }
        }
        return false;
    }
};

bool read_whole(const std::string& path, std::string& content) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    content = ss.str();
    return true;
}

IniText load(const std::string& path) {
    std::string content;
    // The result is ignored on purpose: a missing file leaves the content empty, which parses to
    // no lines, so lookups fall back to the caller's default.
    read_whole(path, content);
    return IniText::parse(content);
}

std::string dir_of(const std::string& path) {
    size_t slash = path.rfind('/');
    // A bare file name lies in the current directory, which can then be opened for the lock like
    // any other.
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Holds an exclusive advisory lock on a directory for the life of the object
// (closing the descriptor releases the lock).
class DirLock {
  public:
    explicit DirLock(const std::string& dir)
        : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_.valid()) {
            // A signal can interrupt the wait for the lock, so EINTR tries again.
            while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    bool ok() const { return fd_.valid(); }

  private:
    Fd fd_;
};

} // namespace

// Takes an optional sign, an optional "$" or "0x" prefix, then digits to the end. "-$10" gives
// -16, while "12a" gives the default.
long str_to_int_def(const std::string& raw, long def) {
    std::string s = trim(raw, textutil::kLineBlanks);
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Empty text, a lone sign or a bare prefix has no digits, so the default applies.
    if (i >= s.size()) return def;
    long long v = 0;
    for (; i < s.size(); ++i) {
        int d;
        char c = s[i];
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return def;
        v = v * base + d;
        // Hexadecimal may fill all 32 bits (as a negative value); decimal must fit.
        if (v > (base == 16 ? 0xFFFFFFFFLL : 0x80000000LL)) return def;
    }
    // "$FFFFFFFF" becomes -1 here. The sign is applied afterwards, so "-$80000000" turns into
    // 2147483648 and ends as the default.
    if (base == 16 && v > INT_MAX) v = int32_t(uint32_t(v));
    if (neg) v = -v;
    if (v > INT_MAX || v < INT_MIN) return def;
    return long(v);
}

TIniFile::TIniFile(std::string path, mode_t create_mode)
    : path_(std::move(path)), create_mode_(create_mode) {}

std::string TIniFile::read_string(const std::string& section, const std::string& key,
                                  const std::string& def) const {
    IniText t = load(path_);
    size_t at;
    std::string value;
    // A key that is present with nothing after "=" gives an empty string, not the default.
    return t.find_key(section, key, at, value) ? value : def;
}

long TIniFile::read_integer(const std::string& section, const std::string& key, long def) const {
    IniText t = load(path_);
    size_t at;
    std::string value;
    return t.find_key(section, key, at, value) ? str_to_int_def(value, def) : def;
}

bool TIniFile::read_bool(const std::string& section, const std::string& key, bool def) const {
    // Text that is no integer, such as "true", gives `def` and not true.
    return read_integer(section, key, def ? 1 : 0) != 0;
}

bool TIniFile::section_exists(const std::string& section) const {
    size_t a, b;
    return load(path_).find_section(section, a, b);
}

bool TIniFile::value_exists(const std::string& section, const std::string& key) const {
    size_t at;
    std::string v;
    return load(path_).find_key(section, key, at, v);
}

std::vector<std::string> TIniFile::read_section_keys(const std::string& section) const {
    IniText t = load(path_);
    std::vector<std::string> keys;
    size_t first, last;
    if (!t.find_section(section, first, last)) return keys;
    std::string k, v;
    // Keys come in file order with the file's spelling, and a repeated key is listed each time.
    for (size_t i = first; i < last; ++i)
        if (IniText::key_of(t.lines[i].text, k, v)) keys.push_back(k);
    return keys;
}

std::vector<std::string> TIniFile::read_sections() const {
    IniText t = load(path_);
    std::vector<std::string> names;
    std::string name;
    for (const auto& l : t.lines)
        if (IniText::section_of(l.text, name)) names.push_back(name);
    return names;
}

namespace {

// `edit` changes the lines and returns whether there is anything to write. The lock is taken
// before the read, so that another writer using it cannot change the file between the read and the
// replacement.
template <typename Edit> bool edit_file(const std::string& path, mode_t create_mode, Edit edit) {
    DirLock lock(dir_of(path));
    if (!lock.ok()) return false;
    std::string before;
    bool existed = read_whole(path, before);
    IniText t = IniText::parse(before);
    if (!edit(t)) return true; // nothing to change
    std::string after = t.render();
    // An edit that renders the same bytes leaves the existing file alone.
    if (existed && after == before) return true;
    return write_file_atomic(path, after, create_mode);
}

} // namespace

bool TIniFile::write_string(const std::string& section, const std::string& key,
                            const std::string& value) {
    return edit_file(path_, create_mode_, [&](IniText& t) {
        size_t at;
        std::string old;
        if (t.find_key(section, key, at, old)) {
            // Keep the key's spelling as the file has it.
            std::string& text = t.lines[at].text;
            // Everything up to the first "=" stays, but blanks after it go: "Port = 80" set to 90
            // becomes "Port =90".
            text = text.substr(0, text.find('=') + 1) + value;
            return true;
        }
        size_t first, last;
        if (t.find_section(section, first, last)) {
            // Steps back over blank lines at the section's end, so the new key joins the others
            // and the gap before the next header remains.
            size_t insert = last;
            while (insert > first && trim(t.lines[insert - 1].text, textutil::kLineBlanks).empty())
                --insert;
            t.insert(insert, key + "=" + value);
            return true;
        }
        // No such section yet, so header and key go at the end of the file, in this order.
        t.insert(t.lines.size(), "[" + section + "]");
        t.insert(t.lines.size(), key + "=" + value);
        return true;
    });
}

bool TIniFile::write_integer(const std::string& section, const std::string& key, long value) {
    return write_string(section, key, std::to_string(value));
}

bool TIniFile::write_bool(const std::string& section, const std::string& key, bool value) {
    return write_string(section, key, value ? "1" : "0");
}

bool TIniFile::erase_section(const std::string& section) {
    return edit_file(path_, create_mode_, [&](IniText& t) {
        size_t first, last;
        bool changed = false;
        // Sections of the same name can occur more than once, and each pass removes the first one
        // left, from its header at first - 1.
        while (t.find_section(section, first, last)) {
            t.lines.erase(t.lines.begin() + long(first - 1), t.lines.begin() + long(last));
            changed = true;
        }
        return changed;
    });
}

bool TIniFile::delete_key(const std::string& section, const std::string& key) {
    return edit_file(path_, create_mode_, [&](IniText& t) {
        size_t at;
        std::string v;
        // An absent key counts as success without a write, so a missing file is not created. Only
        // the first match is removed; a repeated key further down then becomes the one that reads
        // find.
        if (!t.find_key(section, key, at, v)) return false;
        t.lines.erase(t.lines.begin() + long(at));
        return true;
    });
}

} // namespace platform
