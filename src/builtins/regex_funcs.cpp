// match, sub, gsub, replace and resetre, and the substitution routine.
#include "builtins/regex_funcs.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/errors.h"
#include "interp/dispatch.h"
#include "interp/eval.h"
#include "interp/exec.h"
#include "interp/fetch.h"
#include "interp/program.h"
#include "io/fields.h"
#include "regex/compiled_regex.h"
#include "values/arrays.h"
#include "values/assign.h"
#include "values/constants.h"
#include "values/value_cell.h"
#include "values/variables.h"

// Never destroyed: what it holds stays reachable until the process ends.
RegexFunctionState& g_regex_funcs = *new RegexFunctionState();

namespace {

// ---------------------------------------------------------------------------
// Arguments

// Stack arguments of a handler: the code arguments occupy no stack entry.
struct Arguments {
    int count = 0;  // entries on the stack
    StackEntry** first = nullptr;

    StackEntry* at(int i) const { return first[i]; }
};

Arguments stack_arguments(int arg_count, const std::uint8_t* const* code_args) {
    int on_stack = 0;
    for (int i = 0; i < arg_count; ++i)
        if (i >= MAX_BUILTIN_ARGS || !code_args[i]) ++on_stack;
    Arguments args;
    args.count = on_stack;
    args.first = g_fetch.stack + (g_fetch.depth - on_stack);
    return args;
}

bool whole_array(const StackEntry* entry) {
    return entry->subscript_count == 0 && is_whole_array(entry->cell);
}

bool truth(int variable) {
    return cell_truth(builtin_cell(variable)) != 0;
}

// Holds one use of a compiled expression for the length of a call, so that
// an array change or resetre during the call cannot free it; a value
// compiled for the call alone is released at the end.
struct RegexHold {
    CompiledRegex* regex;
    bool temporary;

    RegexHold(CompiledRegex* r, bool temp) : regex(r), temporary(temp) {
        if (regex && !temporary && !regex->permanent) ++regex->use_count;
    }
    ~RegexHold() {
        if (!regex || regex->permanent) return;
        if (temporary || --regex->use_count <= 0) release_regex(regex);
    }
    RegexHold(const RegexHold&) = delete;
    RegexHold& operator=(const RegexHold&) = delete;
};

// ---------------------------------------------------------------------------
// Saving the last match and the group positions of one match

// A copy of the last match, put back after the replacement code has run.
struct SavedLastMatch {
    bool valid = false;
    const char* subject = nullptr;
    std::uint32_t offset = 0, length = 0, accept_value = 0;
    MatchResult result;
    TagTable tags{};
    std::string text;
    TagRecord records[LAST_MATCH_GROUPS];

    void save() {
        const LastMatch& last = g_interp.last_match;
        valid = last.valid;
        if (!valid) return;
        subject = last.subject;
        offset = last.offset;
        length = last.length;
        accept_value = last.accept_value;
        result = last.result;
        tags = last.tags;
        text.assign(last.text ? last.text : "", last.length);
        int n = result.tag_table ? tags.group_count : 0;
        if (n > 0) std::memcpy(records, last.tags.groups, sizeof(TagRecord) * n);
    }

    void restore() const {
        LastMatch& last = g_interp.last_match;
        if (!valid) {
            clear_last_match();
            return;
        }
        if (length + 1 > last.text_capacity) {
            last.text_capacity = length + 1 < 64 ? 64 : length + 1;
            last.text = static_cast<char*>(xrealloc(last.text, last.text_capacity));
        }
        std::memcpy(last.text, text.data(), length);
        last.text[length] = 0;
        last.valid = true;
        last.subject = subject;
        last.offset = offset;
        last.length = length;
        last.accept_value = accept_value;
        last.result = result;
        last.result.match_start = last.text;
        last.result.record_start = last.text;
        if (result.tag_table) {
            last.tags = tags;
            if (tags.group_count > 0)
                std::memcpy(last.group_records, records, sizeof(TagRecord) * tags.group_count);
            last.tags.groups = last.group_records;
            last.result.tag_table = &last.tags;
        } else {
            last.result.tag_table = nullptr;
        }
    }
};

// The group positions of one match, copied out of the expression's tag table
// before the replacement code runs (it may search with the same expression).
struct MatchCopy {
    MatchResult result;
    TagTable table{};
    TagRecord records[256];

    void take(const MatchResult& from) {
        result = from;
        if (!from.tag_table) return;
        table = *from.tag_table;
        if (table.group_count > 0)
            std::memcpy(records, from.tag_table->groups, sizeof(TagRecord) * table.group_count);
        table.groups = records;
        result.tag_table = &table;
    }
};

// The buffer of one substitution's evaluated replacement: the shared one, or
// a fresh one for a substitution started while another one evaluates its
// replacement.
struct SubstituteBuffers {
    char* replacement;
    bool owned;

    SubstituteBuffers() : owned(g_regex_funcs.active > 0) {
        ++g_regex_funcs.active;
        replacement =
            owned ? static_cast<char*>(xalloc(SUBSTITUTE_LIMIT + 1, 1)) : g_regex_funcs.replacement;
    }
    ~SubstituteBuffers() {
        --g_regex_funcs.active;
        if (owned) std::free(replacement);
    }
    SubstituteBuffers(const SubstituteBuffers&) = delete;
    SubstituteBuffers& operator=(const SubstituteBuffers&) = delete;
};

// The buffers of a sub or gsub call: the result, and a copy of the target
// when its text could change while the call runs. Shared ones, or fresh ones
// for a call made from another call's replacement.
struct WorkBuffer {
    char* block;  // the mark byte, then the text
    char* text;
    char* source = nullptr;
    bool owned;

    WorkBuffer() : owned(g_regex_funcs.active > 0) {
        block = owned ? static_cast<char*>(xalloc(SUBSTITUTE_LIMIT + 2, 1)) : g_regex_funcs.work;
        block[0] = MARK_SHARED;
        text = block + 1;
    }
    // The copy of the target, taken on first use.
    char* source_copy() {
        if (!source)
            source =
                owned ? static_cast<char*>(xalloc(SUBSTITUTE_LIMIT + 1, 1)) : g_regex_funcs.source;
        return source;
    }
    ~WorkBuffer() {
        if (!owned) return;
        std::free(block);
        std::free(source);
    }
    WorkBuffer(const WorkBuffer&) = delete;
    WorkBuffer& operator=(const WorkBuffer&) = delete;
};

// ---------------------------------------------------------------------------
// Expanding references

// Output with a fixed capacity; `overflow` once something did not fit.
struct Output {
    char* text;
    std::size_t capacity;  // bytes, the NUL included
    std::size_t length = 0;
    bool overflow = false;

    void put(const char* from, std::size_t n) {
        if (overflow) return;
        if (length + n >= capacity) {
            overflow = true;
            return;
        }
        std::memcpy(text + length, from, n);
        length += n;
    }
    void put_char(char c) { put(&c, 1); }
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool starts_name(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool continues_name(char c) {
    return starts_name(c) || is_digit(c);
}

void put_group(Output& out, const MatchResult* match, int depth, int index) {
    const GroupPosition* group = group_position(match, depth, index);
    if (group && group->base) out.put(group->base + group->offset, group->length);
}

// A $$ number reference at `p` (just after "$$"): sets *end past it and the
// group (0, 0 for the whole match). False when the text is no reference
// or names a group beyond depth 7 or index 31 (it then stays as written).
bool number_reference(const char* p, const char** end, int* depth, int* index) {
    const char* q = p;
    while (*q == '0') ++q;
    bool digits = q > p;
    *depth = 0;
    if (*q >= '1' && *q <= '9') {
        *depth = *q - '0';
        ++q;
        digits = true;
    }
    if (!digits) return false;
    bool point = false;
    *index = 0;
    if (*q == '.' && is_digit(q[1])) {
        point = true;
        ++q;
        while (*q == '0') ++q;
        if (is_digit(*q)) {
            *index = *q++ - '0';
            if (is_digit(*q)) *index = *index * 10 + (*q++ - '0');
        }
    }
    if (!point) *index = *depth ? 1 : 0;
    if (*depth == 0 && *index != 0) *depth = 1;
    if (*index == 0 && *depth != 0) *index = 1;
    if (*depth > 7 || *index > 31) return false;
    *end = q;
    return true;
}

// The cell of the variable `name` (a local of the running function first),
// or null.
ValueCell* named_variable(const char* name) {
    VariableLookup found = find_variable(name);
    if (found.index == 0) return nullptr;
    if (found.level > 0) return local_cell(found.level - 1, found.index - 1);
    // NF is settled only when the record's split has been done.
    if (found.index - 1 == VAR_NF) current_field_count();
    return global_cell(found.index - 1);
}

// A $${name} reference at `p` (just after "$$"): sets *end past it and the
// group tag. False when the form is incomplete or the name is unknown.
bool name_reference(const char* p, const char** end, int* tag) {
    if (*p != '{' || !starts_name(p[1])) return false;
    const char* q = p + 2;
    while (continues_name(*q)) ++q;
    if (*q != '}') return false;
    std::string name(p + 1, static_cast<std::size_t>(q - p - 1));
    ValueCell* cell = named_variable(name.c_str());
    if (!cell) return false;
    *tag = group_tag(cell);
    *end = q + 1;
    return true;
}

}  // namespace

std::size_t expand_replacement(const char* source, const MatchResult* match, char* out_buffer,
                               std::size_t size) {
    Output out{out_buffer, size};
    const char* p = source;
    while (*p && !out.overflow) {
        if (*p == '\\') {
            std::size_t run = 0;
            while (p[run] == '\\') ++run;
            const char* after = p + run;
            if (run % 2 == 0) {
                // The character after an even run is not escaped.
                out.put(p, run);
                p = after;
                continue;
            }
            // An escaped "&" or "$$0" loses one backslash; other escaped
            // characters keep theirs and are taken literally.
            if (*after == '&') {
                out.put(p, run - 1);
                out.put_char('&');
                p = after + 1;
            } else if (after[0] == '$' && after[1] == '$' && after[2] == '0') {
                out.put(p, run - 1);
                out.put("$$0", 3);
                p = after + 3;
            } else if (*after) {
                out.put(p, run + 1);
                p = after + 1;
            } else {
                out.put(p, run);
                p = after;
            }
            continue;
        }
        if (*p == '&') {
            put_group(out, match, 0, 0);
            ++p;
            continue;
        }
        if (p[0] == '$' && p[1] == '$') {
            const char* end = nullptr;
            int depth = 0, index = 0, tag = 0;
            if (number_reference(p + 2, &end, &depth, &index)) {
                put_group(out, match, depth, index);
                p = end;
                continue;
            }
            if (name_reference(p + 2, &end, &tag)) {
                put_group(out, match, tag >> 5, tag & 31);
                p = end;
                continue;
            }
        }
        out.put_char(*p++);
    }
    if (out.overflow) return size;
    out.text[out.length] = 0;
    return out.length;
}

namespace {

// The text of a code argument that is one string constant and nothing else
// (its value is the same for every match), or null. The code of a deferred
// argument is preceded by its length, counted from that length field.
const char* constant_code_text(const std::uint8_t* code) {
    if (!code || code[0] != OP_STRING) return nullptr;
    std::int32_t span = 0;
    std::memcpy(&span, code - 4, sizeof span);
    if (span != 4 + 5) return nullptr;
    std::int32_t index = 0;
    std::memcpy(&index, code + 1, sizeof index);
    return string_constant_text(index);
}

// The pieces between matches and plain replacements are mostly a few
// characters long, for which a call of memcpy costs more than the copy.
inline void copy_short(char* to, const char* from, std::size_t n) {
    if (n > 16) {
        std::memcpy(to, from, n);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
}

// Characters that make a replacement text more than itself: the whole match,
// $$ references and the escapes of both.
bool is_plain_replacement(const char* text) {
    return !std::strpbrk(text, "&$\\");
}

// The replacement of one match, or of every match when it does not depend
// on the match.
struct Replacement {
    const char* text = nullptr;
    std::size_t length = 0;
    bool too_long = false;  // longer than any result may be: never inserted
    bool plain = false;     // inserted as it is, without expansion

    void set(const char* s) {
        text = s;
        length = std::strlen(s);
        too_long = length > SUBSTITUTE_LIMIT;
        plain = is_plain_replacement(s);
    }
};

// Copies n bytes, where `to` has to_room bytes of room and `from` from_room
// readable bytes. A short piece is copied as one 16-byte block when both
// sides have that much room (the bytes past n are overwritten later or lie
// past the result's end), which costs less than a loop or a call of memcpy.
inline void copy_piece(char* to, std::size_t to_room, const char* from, std::size_t from_room,
                       std::size_t n) {
    if (n <= 16 && to_room >= 16 && from_room >= 16) {
        std::memcpy(to, from, 16);
        return;
    }
    copy_short(to, from, n);
}

// substitute_text for a replacement that is the same text for every match
// and is inserted as it is (no references, no MATCH_INDEX to set, no
// groups to record): the same scan with only the work each match needs.
// Kept out of line so that its loop keeps its values in registers.
[[gnu::noinline]] int substitute_constant(const char* source, std::size_t source_length, char* out,
                                          std::size_t* out_length, const char* text,
                                          std::size_t text_length, CompiledRegex* regex,
                                          bool global, bool longest, std::size_t limit,
                                          bool fold_case) {
    // The replacement padded to a 16-byte block when it is short.
    char block[16] = {};
    const char* insert = text;
    std::size_t insert_room = text_length;
    if (text_length <= sizeof block) {
        std::memcpy(block, text, text_length);
        insert = block;
        insert_room = sizeof block;
    }
    // p: the scan point in the source; w: the end of the result so far.
    const char* p = source;
    const char* end = source + source_length;
    char* w = out;
    char* out_end = out + limit + 1;
    // How much the result may still grow: limit less the length it has if
    // the rest of the source stays as it is.
    std::size_t slack = limit - source_length;
    // As in substitute_text: where the last non-empty match ended in the
    // result.
    const char* after_match = nullptr;
    int count = 0;
    bool warned = false;
    MatchResult found;
    for (;;) {
        MatchResult* m = match_text(regex, longest, false, source, p, end, fold_case, &found);
        if (!m || m->ordinal == 0) break;
        std::size_t skipped = static_cast<std::size_t>(m->match_start - p);
        std::size_t matched = m->length;
        copy_piece(w, static_cast<std::size_t>(out_end - w), p, static_cast<std::size_t>(end - p),
                   skipped);
        w += skipped;
        p += skipped;
        if (matched != 0 || w != after_match) {
            ++count;
            if (text_length <= slack + matched) {
                copy_piece(w, static_cast<std::size_t>(out_end - w), insert, insert_room,
                           text_length);
                w += text_length;
                slack = slack + matched - text_length;
            } else {
                if (!warned) {
                    warned = true;
                    report_error(4130);
                }
                copy_short(w, p, matched);
                w += matched;
            }
            p += matched;
            if (matched != 0) {
                after_match = w;
                if (!global) break;
                continue;
            }
        }
        // An empty match: the character there is kept and the scan goes on
        // after it; at the end the call ends.
        if (p >= end) break;
        *w++ = *p++;
        if (!global && count > 0) break;
    }
    if (p < end) {
        std::memcpy(w, p, static_cast<std::size_t>(end - p));
        w += end - p;
    }
    *w = 0;
    *out_length = static_cast<std::size_t>(w - out);
    return count;
}

}  // namespace

int substitute_text(const char* source, std::size_t source_length, char* out,
                    std::size_t* out_length, const char* fixed, CompiledRegex* regex, bool global,
                    bool longest, std::size_t limit, const std::uint8_t* code) {
    *out_length = 0;
    out[0] = 0;
    if (!source || !regex) return 0;
    if (limit > SUBSTITUTE_LIMIT) limit = SUBSTITUTE_LIMIT;
    if (source_length > limit) return 0;
    bool fold_case = truth(VAR_IGNORECASE);
    const char* constant = code ? constant_code_text(code) : fixed;
    if (constant && !(code && regex->subscripts) && is_plain_replacement(constant)) {
        std::size_t n = std::strlen(constant);
        if (n <= SUBSTITUTE_LIMIT)
            return substitute_constant(source, source_length, out, out_length, constant, n, regex,
                                       global, longest, limit, fold_case);
    }
    SubstituteBuffers buffers;

    // A replacement that is one string constant is the same for every match:
    // it is taken once instead of being evaluated per match.
    Replacement replacement;
    bool per_match = false;
    if (code) {
        if (const char* constant = constant_code_text(code))
            replacement.set(constant);
        else
            per_match = true;
    } else if (fixed) {
        replacement.set(fixed);
    }
    // Group positions are needed only by $$ references.
    bool record_groups = per_match || (replacement.text && std::strchr(replacement.text, '$'));
    SavedLastMatch saved;
    if (per_match) saved.save();
    MatchCopy copy;

    // The result is built in `out` from the unchanged source: `done` bytes of
    // the source are dealt with, and out[0, written) is the text before the
    // scan point. The search goes on in the source with its start still the
    // text's start, so "^" matches only there, also after a deletion.
    const char* end = source + source_length;
    std::size_t done = 0;
    std::size_t written = 0;
    bool finished = false;
    auto keep = [&](std::size_t n) {
        copy_short(out + written, source + done, n);
        written += n;
        done += n;
    };
    // After an empty match the character there is kept and the scan goes on
    // after it, so every position is tried once; at the end the call ends.
    auto step_over = [&]() {
        if (done < source_length)
            keep(1);
        else
            finished = true;
    };

    int count = 0;
    bool warned = false;
    // Where the last non-empty match ended in the result (after its
    // replacement): an empty match found right there belongs to it ("b*$"
    // on "abb" replaces "bb" once) and is passed over.
    std::size_t after_match = SIZE_MAX;
    MatchResult found;
    while (!finished) {
        const char* scan = source + done;
        MatchResult* m =
            match_text(regex, longest, record_groups, source, scan, end, fold_case, &found);
        if (!m || m->ordinal == 0) break;
        std::size_t skipped = static_cast<std::size_t>(m->match_start - scan);
        std::size_t matched = m->length;
        // The position of the match and the text's length, both in the result.
        std::size_t start = written + skipped;
        std::size_t length = written + (source_length - done);
        if (matched == 0 && start == after_match) {
            keep(skipped);
            step_over();
            continue;
        }
        ++count;
        keep(skipped);

        const MatchResult* match = m;
        if (per_match) {
            copy.take(*m);
            match = &copy.result;
            if (regex->subscripts) {
                const char* subscript = regex_subscript(regex, m->accept_value);
                set_cell_string_copy(builtin_cell(VAR_MATCH_INDEX), subscript ? subscript : "");
            }
            evaluate_code_argument(code);
            StackEntry* value = pop();
            const char* s = value ? cell_to_string(value->cell) : "";
            std::size_t n = std::strlen(s);
            replacement.text = buffers.replacement;
            replacement.length = n;
            replacement.too_long = n > SUBSTITUTE_LIMIT;
            replacement.plain = false;
            if (!replacement.too_long) std::memcpy(buffers.replacement, s, n + 1);
            if (value) release_entry(value);
        } else if (code && regex->subscripts) {
            const char* subscript = regex_subscript(regex, m->accept_value);
            set_cell_string_copy(builtin_cell(VAR_MATCH_INDEX), subscript ? subscript : "");
        }

        // Room for the inserted text: what the result may still grow to.
        std::size_t room = limit - (length - matched);
        bool fits = !replacement.too_long;
        std::size_t inserted = 0;
        if (fits && replacement.length > 0) {
            if (replacement.plain) {
                inserted = replacement.length;
                fits = inserted <= room;
                if (fits) copy_short(out + written, replacement.text, inserted);
            } else {
                inserted = expand_replacement(replacement.text, match, out + written, room + 1);
                fits = inserted <= room;
            }
        }
        if (!fits) {
            if (!warned) {
                warned = true;
                report_error(4130);
            }
            keep(matched);
        } else {
            written += inserted;
            done += matched;
        }
        if (matched == 0)
            step_over();
        else
            after_match = written;
        if (!global) break;
    }
    if (done < source_length) keep(source_length - done);
    out[written] = 0;
    *out_length = written;
    if (per_match) saved.restore();
    return count;
}

int substitute(char* text, const char* fixed, CompiledRegex* regex, bool global, bool longest,
               std::size_t limit, const std::uint8_t* code) {
    if (!text || !regex) return 0;
    WorkBuffer result;
    std::size_t length = 0;
    int count = substitute_text(text, std::strlen(text), result.text, &length, fixed, regex, global,
                                longest, limit, code);
    if (count > 0) std::memcpy(text, result.text, length + 1);
    return count;
}

// ---------------------------------------------------------------------------
// Handlers

namespace {

// Stores the edited text (in a work buffer, after its shared mark) in the
// target as `target = text` would. $0 is lent the text itself while its
// assignment hook moves it into the record; it keeps a copy of its own only
// if it still shows the text afterwards. Other targets take a copy at once.
void store_edited(const AssignSide& target, char* text, std::size_t length) {
    ValueCell* to = target.cell;
    if (!to->name || (target.subscripts == 0 && is_whole_array(to))) {
        ValueCell* edited = new_temp_cell();
        set_cell_string_copy_n(edited, text, length);
        assign_cells(0, target, AssignSide{edited, nullptr, 0}, false);
        release_cell(edited);
        return;
    }
    drop_cell_regex(target.base ? target.base : to);
    if (field_number(to) != 0) {
        set_cell_string_copy_n(to, text, length);
        run_assignment_hook(to);
        return;
    }
    set_cell_string(to, text);
    auto settle = [&] {
        if (is_string_type(to->type) && to->value.string == text)
            set_cell_string_copy_n(to, text, length, to->type);
    };
    try {
        run_assignment_hook(to);
    } catch (...) {
        settle();
        throw;
    }
    settle();
}

}  // namespace

ValueCell* match_handler(int, int arg_count, const std::uint8_t* const* code_args,
                         ValueCell* result) {
    Arguments args = stack_arguments(arg_count, code_args);
    ValueCell* rstart = builtin_cell(VAR_RSTART);
    ValueCell* rlength = builtin_cell(VAR_RLENGTH);
    int position = 0;
    if (args.count >= 2) {
        StackEntry* pattern = args.at(1);
        bool whole = whole_array(pattern);
        bool temporary = false;
        CompiledRegex* regex = cell_regex(pattern->cell, whole, &temporary);
        RegexHold hold(regex, temporary);
        const char* text = cell_to_string(args.at(0)->cell);
        MatchResult found;
        MatchResult* m = regex ? match_string(regex, truth(VAR_LONGEST_EXP), true, text, text,
                                              truth(VAR_IGNORECASE), &found)
                               : nullptr;
        if (m && m->ordinal != 0) {
            position = static_cast<int>(m->offset) + 1;
            set_cell_integer(rlength, static_cast<std::int32_t>(m->length));
            if (whole) {
                const char* subscript = regex_subscript(regex, m->accept_value);
                set_cell_string_copy(builtin_cell(VAR_MATCH_INDEX), subscript ? subscript : "");
            }
        } else {
            set_cell_integer(rlength, 0);
        }
    }
    set_cell_integer(rstart, position);
    release_arguments(args.count);
    set_cell_integer(result, position);
    return result;
}

ValueCell* sub_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                       ValueCell* result) {
    Arguments args = stack_arguments(arg_count, code_args);
    const std::uint8_t* code = arg_count > 1 ? code_args[1] : nullptr;
    // Stack order: the expression, the replacement when it was evaluated
    // already, the target.
    int replacement_slot = code ? -1 : 1;
    int target_slot = arg_count >= 3 ? (code ? 1 : 2) : -1;
    if (args.count < (code ? 1 : 2) + (target_slot >= 0 ? 1 : 0)) {
        release_arguments(args.count);
        set_cell_integer(result, 0);
        return result;
    }
    AssignSide target{field_cell(0), nullptr, 0};
    if (target_slot >= 0) {
        StackEntry* t = args.at(target_slot);
        if (!t->cell->name) report_error(4220);
        target = AssignSide{t->cell, t->base_cell, t->subscript_count};
        // The array's compiled form no longer matches its elements.
        if (t->subscript_count > 0 && t->base_cell) drop_cell_regex(t->base_cell);
    }
    StackEntry* pattern = args.at(0);
    bool temporary = false;
    CompiledRegex* regex = cell_regex(pattern->cell, whole_array(pattern), &temporary);
    RegexHold hold(regex, temporary);
    std::string fixed;
    if (replacement_slot >= 0) fixed = cell_to_string(args.at(replacement_slot)->cell);

    int count = 0;
    const char* current = cell_to_string(target.cell);
    std::size_t length = std::strlen(current);
    std::size_t limit = field_number(target.cell) >= 0 ? RECORD_SUBSTITUTE_LIMIT : SUBSTITUTE_LIMIT;
    if (!regex) {
        count = 0;
    } else if (length > limit) {
        // Longer than any result may be: it is left as it is, with the
        // warning when something would have been replaced.
        MatchResult found;
        if (match_string(regex, truth(VAR_LONGEST_EXP), false, current, current,
                         truth(VAR_IGNORECASE), &found))
            report_error(4130);
    } else {
        WorkBuffer work;
        // Replacement code (or setting MATCH_INDEX) may change the target,
        // and a number's text sits in the conversion buffer: those are read
        // from a copy.
        bool changes_variables = code && (!constant_code_text(code) || regex->subscripts);
        const char* source = current;
        if (changes_variables || !is_string_type(target.cell->type)) {
            std::memcpy(work.source_copy(), current, length + 1);
            source = work.source;
        }
        std::size_t edited_length = 0;
        count = substitute_text(source, length, work.text, &edited_length,
                                code ? nullptr : fixed.c_str(), regex, number == BI_GSUB,
                                truth(VAR_LONGEST_EXP), limit, code);
        if (count > 0) store_edited(target, work.text, edited_length);
    }
    release_arguments(args.count);
    set_cell_integer(result, count);
    return result;
}

ValueCell* replace_handler(int, int arg_count, const std::uint8_t* const* code_args,
                           ValueCell* result) {
    Arguments args = stack_arguments(arg_count, code_args);
    std::string text = args.count > 0 ? cell_to_string(args.at(0)->cell) : "";
    std::string expanded = text;
    // A text that cannot be expanded comes back as it was.
    if (!text.empty() && !preprocess_text(expanded)) expanded = text;
    if (expanded.size() > RECORD_SUBSTITUTE_LIMIT) expanded = text;
    release_arguments(args.count);
    set_cell_string_copy_n(result, expanded.data(), expanded.size());
    return result;
}

ValueCell* resetre_handler(int, int arg_count, const std::uint8_t* const* code_args,
                           ValueCell* result) {
    Arguments args = stack_arguments(arg_count, code_args);
    // The start-up separator slots keep their forms: they are the system's own.
    int released = release_utility_regexes();
    for (Rule& rule : g_program.rules) {
        if (!rule.group || !rule.group->compiled) continue;
        release_regex(rule.group->compiled);
        rule.group->compiled = nullptr;
        ++released;
    }
    release_arguments(args.count);
    set_cell_integer(result, released + 1);
    return result;
}
