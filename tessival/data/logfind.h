// Searching a log viewer's lines: the highlighter's phrases (any enabled
// phrase, case ignored) and the Find dialog's text (case and whole word as
// chosen). Searches run downwards from the line after the last one found.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tessival/data/listcache.h"
#include "tessival/data/shellsettings.h"

namespace tess {

// The line holds an enabled phrase, compared in upper case.
bool line_has_phrase(std::string_view line, const std::vector<TSearchPhrase>& phrases);
// The first line after `position` holding an enabled phrase; -1 when none.
int32_t find_phrase_line(const TListCache& c, int32_t position,
                         const std::vector<TSearchPhrase>& phrases);

struct TFindOptions {
    bool match_case = false;
    bool whole_word = false;
};
// The line holds the text as the options say. A whole word stands at the
// line's start or after a blank, and at its end or before a blank; an
// occurrence that does not follow a blank ends the look at that line.
bool line_has_text(std::string_view line, std::string_view text, const TFindOptions& o);
// The first line after `position` holding the text; -1 when none.
int32_t find_text_line(const TListCache& c, int32_t position, std::string_view text,
                       const TFindOptions& o);

} // namespace tess
