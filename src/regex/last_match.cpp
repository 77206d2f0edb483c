/*
 * Keeps one shared record of the latest match, which owns all that it refers to except `subject`.
 * set_last_match copies the matched text and the group records out of a search result, then points
 * the stored result at those copies, so last_match_group can pass it to group_position like a
 * fresh one. A failed match or clear_last_match only drops the valid flag, and the text buffer
 * stays for reuse.
 */
#include "regex/last_match.h"

#include <cstring>

#include "base/errors.h"

namespace {
LastMatch last_match_state;
}

LastMatch& g_last_match = last_match_state;

void clear_last_match() {
    g_last_match.valid = false;
}

void set_last_match(const char* subject, const MatchResult* result) {
    LastMatch& last = g_last_match;
    if (!result) {
        last.valid = false;
        return;
    }
    // The buffer only grows: a match of 100 characters needs 101 bytes with its NUL.
    if (result->length + 1 > last.text_capacity) {
        last.text_capacity = result->length + 1 < 64 ? 64 : result->length + 1;
        last.text = static_cast<char*>(xrealloc(last.text, last.text_capacity));
    }
    std::memcpy(last.text, result->match_start, result->length);
    last.text[result->length] = '\0';
    last.valid = true;
    last.subject = subject;
    last.offset = static_cast<uint32_t>(result->match_start - subject);
    last.length = result->length;
    last.accept_value = result->accept_value;
    last.result = *result;
    last.result.match_start = last.text;
    last.result.record_start = last.text;
    last.result.tag_table = nullptr;
    last.result.groups_valid = false;
    if (result->groups_valid && result->tag_table) {
        const TagTable* tags = result->tag_table;
        int count = tags->group_count < LAST_MATCH_GROUPS ? tags->group_count : LAST_MATCH_GROUPS;
        last.tags = *tags;
        last.tags.group_count = static_cast<uint8_t>(count);
        if (count > 0) std::memcpy(last.group_records, tags->groups, count * sizeof(TagRecord));
        // The struct copy still holds the search's own pointer, whose records the next search
        // overwrites.
        last.tags.groups = last.group_records;
        last.result.tag_table = &last.tags;
        last.result.groups_valid = true;
    }
}

const GroupPosition* last_match_group(int depth, int index) {
    if (!g_last_match.valid) return nullptr;
    return group_position(&g_last_match.result, depth, index);
}

