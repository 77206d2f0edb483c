// getline, fgetline, srchrecord, fsrchrecord, getc, fgetc and get_FNR.
#include "builtins/input.h"

#include <cstring>
#include <string>

#include "base/errors.h"
#include "interp/dispatch.h"
#include "interp/fetch.h"
#include "io/fields.h"
#include "io/main_input.h"
#include "regex/compiled_regex.h"
#include "values/arrays.h"
#include "values/assign.h"
#include "values/constants.h"
#include "values/variables.h"

// Never destroyed: what it holds stays reachable until the process ends.
InputFunctionState& g_input = *new InputFunctionState();

namespace {

// Argument i (0-based) of a handler whose `count` arguments are all on the stack.
StackEntry* argument(int i, int count) {
    return g_fetch.stack[g_fetch.depth - count + i];
}

bool truth(int variable) {
    return cell_truth(builtin_cell(variable)) != 0;
}

// The file a function without a file argument reads: the current input file
// of the record loop, or standard input before and after it. The fixed
// record length in force applies to it.
FileEntry* current_source() {
    init_io();
    FileEntry* entry = current_input_file();
    if (!entry) entry = &g_io.stdin_entry;
    apply_fixed_length(entry);
    return entry;
}

// The input entry of the file named by the value, opened when it is not
// on the input list yet (error 2000 when it cannot be opened).
FileEntry* named_source(const ValueCell* name) {
    init_io();
    std::string text = cell_to_string(name);
    // A name for where standard input comes from reads on in the "stdin"
    // entry: a second stream would read a file again from its start, or
    // take a pipe's text out of order.
    if (!find_file_entry(text.c_str(), INPUT_FILE_LIST) && names_standard_input(text.c_str()))
        return &g_io.stdin_entry;
    return open_file_entry(text.c_str(), INPUT_FILE_LIST, ACCESS_READ, true);
}

// The result of a read that delivered `length` characters.
std::int32_t record_result(const FileEntry* entry, std::size_t length) {
    return static_cast<std::int32_t>(length + entry->input.separator_length + 1);
}

// No record: 0 at the end of the input, -1 otherwise.
std::int32_t no_record(const FileEntry* entry) {
    return entry && entry->input.at_end ? 0 : -1;
}

// The target variable receives the text as a string, through the ordinary
// assignment (with its side effects for fields and special variables).
void assign_text(StackEntry* target, const char* text, std::size_t length) {
    ValueCell* value = new_temp_cell();
    set_cell_string_copy_n(value, text, length);
    assign_cells(0, AssignSide{target->cell, target->base_cell, target->subscript_count},
                 AssignSide{value, nullptr, 0}, false);
    release_cell(value);
}

// read_record that takes an over-long record up where the previous read left
// it: the pieces in which the input layer hands over a record longer than its
// buffer are joined again (up to size - 1 characters) and count as the one
// record they are part of. Null when no record is left.
char* read_continuing(FileEntry* entry, char* destination, std::size_t size) {
    RegexInput& in = entry->input;
    bool continues = entry->record_cut;
    if (entry_character_mode(entry)) {
        if (!read_record(entry, destination, size, false)) return nullptr;
        if (continues) --in.record_counter;
        return destination;
    }
    if (!read_record(entry, destination, size, false)) return nullptr;
    std::size_t length = entry->delivered_length;
    while (entry->record_cut && in.read_position >= in.record_end && length + 1 < size) {
        if (!read_record(entry, destination + length, size - length, false)) break;
        --in.record_counter;
        length += entry->delivered_length;
    }
    entry->delivered_length = static_cast<std::uint32_t>(length);
    return destination;
}

ValueCell* integer_result(ValueCell* result, std::int32_t value, int pop) {
    release_arguments(pop);
    set_cell_integer(result, value);
    return result;
}

}  // namespace

ValueCell* getline_handler(int number, int arg_count, const std::uint8_t* const*,
                           ValueCell* result) {
    bool named = number == BI_FGETLINE;
    int first_target = named ? 1 : 0;
    StackEntry* target = arg_count > first_target ? argument(first_target, arg_count) : nullptr;
    FileEntry* entry = nullptr;
    if (named)
        entry = arg_count > 0 ? named_source(argument(0, arg_count)->cell) : nullptr;
    else
        entry = current_source();
    if (!entry) return integer_result(result, -1, arg_count);

    char* destination = target ? g_input.message : g_io.record;
    std::size_t size = target ? sizeof g_input.message : RECORD_BUFFER_SIZE;
    if (!read_continuing(entry, destination, size))
        return integer_result(result, no_record(entry), arg_count);
    std::size_t length = entry->delivered_length;
    std::int32_t value = record_result(entry, length);
    if (!named) {
        update_record_counts(entry);
        set_record_terminator(entry);
    }
    if (target)
        assign_text(target, destination, length);
    else
        set_record(length);
    return integer_result(result, value, arg_count);
}

ValueCell* getc_handler(int number, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    FileEntry* entry = nullptr;
    if (number == BI_FGETC)
        entry = arg_count > 0 ? named_source(argument(0, arg_count)->cell) : nullptr;
    else
        entry = current_source();
    int c = entry ? read_char(entry) : 0;
    release_arguments(arg_count);
    // End of input gives the character 0, a read error the character 255.
    set_cell_char(result, static_cast<unsigned char>(c & 0xFF));
    return result;
}

namespace {

// The separator a search uses: an empty string separates paragraphs; any
// other argument is itself the separator variable; none means RS.
ValueCell* search_separator_cell(StackEntry* argument_entry) {
    if (!argument_entry) return builtin_cell(VAR_RS);
    ValueCell* cell = argument_entry->cell;
    bool array = argument_entry->subscript_count == 0 && is_whole_array(cell);
    bool empty =
        cell->type == CELL_EMPTY || (is_string_type(cell->type) && cell->value.string[0] == 0);
    if (array || !empty) return cell;
    ValueCell* paragraph = &g_input.paragraph;
    paragraph->pool_slot = SLOT_STATIC;
    paragraph->in_use = 1;
    set_cell_regex(paragraph, REGEX_EMPTY_LINE);
    return paragraph;
}

// Puts the entry's own separator back however the call ends.
struct SeparatorSwap {
    FileEntry* entry;
    ValueCell* saved;

    SeparatorSwap(FileEntry* e, ValueCell* separator) : entry(e), saved(e->separator) {
        entry->separator = separator;
    }
    ~SeparatorSwap() { entry->separator = saved; }
    SeparatorSwap(const SeparatorSwap&) = delete;
    SeparatorSwap& operator=(const SeparatorSwap&) = delete;
};

// Releases an expression compiled for one call.
struct TemporaryRegex {
    CompiledRegex* regex;
    bool temporary;
    ~TemporaryRegex() {
        if (temporary && regex) release_regex(regex);
    }
};

struct SearchOutcome {
    bool found = false;
    std::size_t length = 0;  // characters delivered into g_input.message
};

// A buffered entry: the matcher passes from record to record in the buffer.
SearchOutcome search_buffered(FileEntry* entry, CompiledRegex* regex) {
    SearchOutcome outcome;
    RegexInput& in = entry->input;
    if (in.at_end) return outcome;
    if (in.read_position >= in.record_end && next_record(entry)) in.read_position = in.record_start;
    if (in.at_end) return outcome;
    MatchRequest request;
    request.regex = regex;
    request.longest = truth(VAR_LONGEST_EXP);
    request.fold_case = truth(VAR_IGNORECASE);
    request.record_groups = false;
    request.mode = truth(VAR_SPAN_RECORDS) ? MODE_SPAN : MODE_RECORD;
    MatchResult found;
    MatchResult* m = match_entry(&in, &request, &found);
    if (!m || m->ordinal == 0) return outcome;
    // The record in which the match begins, up to the current record end.
    const char* start = m->record_start;
    std::size_t n = start < in.record_end ? static_cast<std::size_t>(in.record_end - start) : 0;
    if (n > sizeof g_input.message - 1) n = sizeof g_input.message - 1;
    const void* nul = std::memchr(start, 0, n);
    if (nul) n = static_cast<std::size_t>(static_cast<const char*>(nul) - start);
    std::memcpy(g_input.message, start, n);
    g_input.message[n] = 0;
    in.read_position = in.record_end;
    outcome.found = true;
    outcome.length = n;
    return outcome;
}

// An entry read one character at a time: records are read one by one and
// each is searched on its own.
SearchOutcome search_characters(FileEntry* entry, CompiledRegex* regex) {
    SearchOutcome outcome;
    bool longest = truth(VAR_LONGEST_EXP);
    bool fold_case = truth(VAR_IGNORECASE);
    char* text = g_input.message;
    while (read_record(entry, text, sizeof g_input.message, false)) {
        MatchResult found;
        MatchResult* m = match_string(regex, longest, false, text, text, fold_case, &found);
        if (m && m->ordinal != 0) {
            outcome.found = true;
            outcome.length = entry->delivered_length;
            return outcome;
        }
    }
    return outcome;
}

}  // namespace

ValueCell* srchrecord_handler(int number, int arg_count, const std::uint8_t* const*,
                              ValueCell* result) {
    bool named = number == BI_FSRCHRECORD;
    int base = named ? 1 : 0;
    int rest = arg_count - base;  // pattern [, separator [, target]]
    if (rest < 1) return integer_result(result, -1, arg_count);
    StackEntry* pattern = argument(base, arg_count);
    StackEntry* separator = rest >= 2 ? argument(base + 1, arg_count) : nullptr;
    StackEntry* target = rest >= 3 ? argument(base + 2, arg_count) : nullptr;

    FileEntry* entry = named ? named_source(argument(0, arg_count)->cell) : current_source();
    if (!entry) return integer_result(result, -1, arg_count);

    bool whole = pattern->subscript_count == 0 && is_whole_array(pattern->cell);
    TemporaryRegex compiled{nullptr, false};
    compiled.regex = cell_regex(pattern->cell, whole, &compiled.temporary);
    if (!compiled.regex) return integer_result(result, -1, arg_count);

    SearchOutcome outcome;
    {
        SeparatorSwap swap(entry, search_separator_cell(separator));
        outcome = entry_character_mode(entry) ? search_characters(entry, compiled.regex)
                                              : search_buffered(entry, compiled.regex);
    }
    if (!outcome.found) return integer_result(result, no_record(entry), arg_count);
    std::int32_t value = record_result(entry, outcome.length);
    if (!named) update_record_counts(entry);
    if (target) {
        assign_text(target, g_input.message, outcome.length);
    } else {
        std::memcpy(g_io.record, g_input.message, outcome.length + 1);
        set_record(outcome.length);
    }
    return integer_result(result, value, arg_count);
}

ValueCell* get_fnr_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    init_io();
    const FileEntry* entry = nullptr;
    if (arg_count > 0) {
        std::string name = cell_to_string(argument(0, arg_count)->cell);
        entry = find_file_entry(name.c_str(), INPUT_FILE_LIST);
    } else {
        entry = current_input_file();
    }
    std::int32_t count = entry ? static_cast<std::int32_t>(entry->input.record_counter) : 0;
    return integer_result(result, count, arg_count);
}
