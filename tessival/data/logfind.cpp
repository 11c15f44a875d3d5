/*
 * Walks the cached lines downwards and returns the index of the first one that passes a test. Both
 * searches share that walk and differ only in the test they hand it; passing a found index back as
 * the position continues with the next line.
 */
#include "tessival/data/logfind.h"

#include <string>

#include "common/textutil.h"

namespace tess {

namespace {

using textutil::upper;

int32_t first_line_from(const TListCache& c, int32_t position, const auto& matches) {
    for (int64_t i = int64_t(position) + 1; i < int64_t(c.count); ++i)
        if (matches(c.line(uint32_t(i)))) return int32_t(i);
    return -1;
}

} // namespace

bool line_has_phrase(std::string_view line, const std::vector<TSearchPhrase>& phrases) {
    const std::string text = upper(std::string(line));
    // A checked but empty phrase matches every line, since find places an empty text at 0.
    for (const TSearchPhrase& p : phrases)
        if (p.checked && text.find(upper(p.phrase)) != std::string::npos) return true;
    return false;
}

int32_t find_phrase_line(const TListCache& c, int32_t position,
                         const std::vector<TSearchPhrase>& phrases) {
    return first_line_from(c, position,
                           [&](std::string_view line) { return line_has_phrase(line, phrases); });
}

bool line_has_text(std::string_view line, std::string_view text, const TFindOptions& o) {
    if (text.empty()) return false;
    const std::string l = o.match_case ? std::string(line) : upper(std::string(line));
    const std::string t = o.match_case ? std::string(text) : upper(std::string(text));
    size_t at = l.find(t);
    if (!o.whole_word) return at != std::string::npos;
    while (at != std::string::npos) {
        if (at > 0 && l[at - 1] != ' ') return false;
        const size_t end = at + t.size();
        if (end == l.size() || l[end] == ' ') return true;
        // For "cat" in "cats cat" the hit at 0 runs into "s", so the search resumes and accepts
        // the hit at 5.
        at = l.find(t, at + 1);
    }
    return false;
}

int32_t find_text_line(const TListCache& c, int32_t position, std::string_view text,
                       const TFindOptions& o) {
    return first_line_from(c, position,
                           [&](std::string_view line) { return line_has_text(line, text, o); });
}

} // namespace tess
