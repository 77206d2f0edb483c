// The last match: the result of the latest search that records one (a bare
// regular expression, a GROUP pattern, a function that says so), kept with
// a copy of its text so that later searches and changes of the searched text
// do not disturb it. `$$` reads it; fields and the regex built-ins share it.
#pragma once

#include <cstdint>

#include "regex/compiled_regex.h"

// Upper bound of the group records one match can carry (7 depths x 31 indexes).
constexpr int LAST_MATCH_GROUPS = 256;

// The last match of a bare regular expression, a GROUP pattern or a function
// that says so; `$$` reads it. The matched text and the group table are
// copied, so later searches and changes of the searched text do not disturb it.
struct LastMatch {
    bool valid = false;
    const char* subject = nullptr;  // the text that was searched (the record buffer for patterns)
    std::uint32_t offset = 0;       // match start - subject
    std::uint32_t length = 0;
    std::uint32_t accept_value = 0;
    MatchResult result;  // match_start points at `text`, tag_table at `tags`
    TagTable tags{};
    TagRecord group_records[LAST_MATCH_GROUPS]{};
    char* text = nullptr;  // owned copy of the matched text (NUL-terminated)
    std::uint32_t text_capacity = 0;
};

extern LastMatch& g_last_match;

// Replaces the last match with `result` of a search over `subject`
// (null result: the match failed and the last match is cleared).
void set_last_match(const char* subject, const MatchResult* result);
void clear_last_match();
// Group (depth, index) of the last match; (0, 0) is the whole match. Null when
// there is no last match or it lacks the group.
const GroupPosition* last_match_group(int depth, int index);
