#include "io/record_loop.h"

#include <cstdlib>
#include <cstring>

#include "driver/errors.h"
#include "interp/eval.h"
#include "interp/exec.h"
#include "interp/internal_form.h"
#include "interp/program.h"
#include "io/fields.h"
#include "io/io_internal.h"
#include "io/pattern_shapes.h"
#include "platform/file_info.h"
#include "regex/compiled_regex.h"
#include "values/constants.h"
#include "values/value_cell.h"
#include "values/variables.h"

FileEntry* current_input_file() {
    return g_io.current_input;
}

// ---------------------------------------------------------------------------
// Counts, RT and the file variables

void update_record_counts(FileEntry* entry) {
    ValueCell* nr = builtin_cell(VAR_NR);
    ValueCell* fnr = builtin_cell(VAR_FNR);
    if (nr->type != CELL_INTEGER) set_cell_integer(nr, static_cast<std::int32_t>(g_io.nr_counter));
    if (fnr->type != CELL_INTEGER)
        set_cell_integer(fnr, static_cast<std::int32_t>(g_io.fnr_counter));
    if (!entry) {
        g_io.fnr_counter = 0;
        return;
    }
    // Each file remembers how many of its records NR holds already, so that
    // records getline took before the loop began are not counted again,
    // while those a read of the named file took are counted now.
    std::uint32_t c = entry->input.record_counter;
    g_io.fnr_counter = c;
    if (c > entry->counted_records) g_io.nr_counter += c - entry->counted_records;
    entry->counted_records = c;
    store_integer(fnr, static_cast<std::int32_t>(c));
    store_integer(nr, static_cast<std::int32_t>(g_io.nr_counter));
}

void set_record_terminator(FileEntry* entry) {
    ValueCell* rt = builtin_cell(VAR_RT);
    std::uint32_t n = entry ? entry->input.separator_length : 0;
    if (n == 0) {
        empty_cell(rt);
        return;
    }
    const char* text =
        entry_character_mode(entry) ? entry->separator_text : entry->input.record_end;
    if (!text) {
        empty_cell(rt);
        return;
    }
    if (n == 1) {
        store_char(rt, static_cast<unsigned char>(text[0]));
        return;
    }
    // RT owns its copy: a value copied from RT must outlive the next record.
    set_cell_string_copy_n(rt, text, n);
}

void apply_fixed_length(FileEntry* entry) {
    if (entry) entry->fixed_length = static_cast<std::uint32_t>(g_io.fixed_record_length);
}

static const int kFileVariables[] = {
    VAR_FILENAME,        VAR_FILEDATE,         VAR_FILETIME,         VAR_FILEDATE_CREATE,
    VAR_FILETIME_CREATE, VAR_FILEDATE_LACCESS, VAR_FILETIME_LACCESS, VAR_FILESIZE,
    VAR_FILEPATH,        VAR_FILEATTR,
};

static void set_file_variables(const FileEntry* entry) {
    set_cell_string_copy(builtin_cell(VAR_FILENAME), entry->name);
    const FileFacts& f = entry->facts;
    // A size beyond the 32-bit integers is kept exactly as a double.
    if (f.size > 0x7FFFFFFFu)
        set_cell_double(builtin_cell(VAR_FILESIZE), static_cast<double>(f.size));
    else
        set_cell_integer(builtin_cell(VAR_FILESIZE), static_cast<std::int32_t>(f.size));
    set_cell_integer(builtin_cell(VAR_FILEDATE), f.write_date);
    set_cell_integer(builtin_cell(VAR_FILETIME), f.write_time);
    set_cell_integer(builtin_cell(VAR_FILEDATE_CREATE), f.create_date);
    set_cell_integer(builtin_cell(VAR_FILETIME_CREATE), f.create_time);
    set_cell_integer(builtin_cell(VAR_FILEDATE_LACCESS), f.access_date);
    set_cell_integer(builtin_cell(VAR_FILETIME_LACCESS), f.access_time);
    set_cell_string_copy(builtin_cell(VAR_FILEPATH), entry->directory ? entry->directory : "");
    char letters[6];
    attribute_letters(entry->facts.attributes, letters);
    set_cell_string_copy(builtin_cell(VAR_FILEATTR), letters);
}

// ---------------------------------------------------------------------------
// Files

FileEntry* open_main_input(const char* name) {
    init_io();
    for (int index : kFileVariables) empty_cell(builtin_cell(index));
    FileEntry* entry = (!name || std::strcmp(name, "-") == 0)
                           ? &g_io.stdin_entry
                           : open_file_entry(name, INPUT_FILE_LIST, ACCESS_READ, true);
    if (entry) set_file_variables(entry);
    g_io.current_input = entry;
    return entry;
}

void close_main_input(FileEntry* entry) {
    if (entry) release_file_entry(entry, INPUT_FILE_LIST);
    g_io.current_input = nullptr;
    empty_cell(builtin_cell(VAR_FILENAME));
}

FileEntry* open_operand_input(const char* name) {
    FileEntry* entry = open_main_input(name);
    g_io.operand_input = entry;
    return entry;
}

void close_operand_input() {
    FileEntry* entry = g_io.operand_input;
    g_io.operand_input = nullptr;
    close_main_input(entry);
}

// ---------------------------------------------------------------------------
// Reading for the main loop

// MATCH_INDEX, MSTART and MLENGTH after a file-search match.
static void note_search_match(ValueCell* pattern, CompiledRegex* regex, const MatchResult* m) {
    if (pattern->element_count > 0) {
        const char* subscript = regex_subscript(regex, m->accept_value);
        set_cell_string_copy(builtin_cell(VAR_MATCH_INDEX), subscript ? subscript : "");
    }
    set_cell_integer(builtin_cell(VAR_MSTART), static_cast<std::int32_t>(m->offset + 1));
    set_cell_integer(builtin_cell(VAR_MLENGTH), static_cast<std::int32_t>(m->length));
}

// File search mode: only records holding a match of FILE_SEARCH_PAT are
// delivered; the others are passed over (and still counted).
static char* read_search_record(char* destination, std::size_t size, FileEntry* entry) {
    RegexInput& in = entry->input;
    ValueCell* pattern = builtin_cell(VAR_FILE_SEARCH_PAT);
    bool temporary = false;
    CompiledRegex* regex = cell_regex(pattern, pattern->element_count > 0, &temporary);
    if (!regex) return nullptr;
    apply_fixed_length(entry);
    if (in.read_position >= in.record_end && next_record(entry)) in.read_position = in.record_start;
    g_io.search_match = MatchResult{};
    MatchRequest request;
    request.regex = regex;
    request.longest = cell_truth(builtin_cell(VAR_LONGEST_EXP)) != 0;
    request.fold_case = cell_truth(builtin_cell(VAR_IGNORECASE)) != 0;
    request.record_groups = false;
    request.mode = cell_truth(builtin_cell(VAR_SPAN_RECORDS)) ? MODE_SPAN : MODE_RECORD;
    char* result = nullptr;
    if (entry_character_mode(entry)) {
        // Characters have no buffer to scan in place: each record is read and
        // searched on its own, so matches do not span records here. The
        // records passed over overwrite $0's text, which a waiting split
        // must not see.
        if (destination == g_io.record) finish_main_records();
        while (!result && read_record(entry, destination, size, false)) {
            const char* end = destination + entry->delivered_length;
            MatchResult* m = match_text(regex, request.longest, false, destination, destination,
                                        end, request.fold_case, &g_io.search_match);
            if (m && m->ordinal != 0) {
                result = destination;
                note_search_match(pattern, regex, m);
            }
        }
        if (temporary) release_regex(regex);
        return result;
    }
    MatchResult* m = in.at_end ? nullptr : match_entry(&in, &request, &g_io.search_match);
    if (m && m->ordinal != 0) {
        const char* start = m->record_start;
        std::size_t n = start < in.record_end ? static_cast<std::size_t>(in.record_end - start) : 0;
        if (n > size - 1) n = size - 1;
        const void* nul = std::memchr(start, 0, n);
        if (nul) n = static_cast<std::size_t>(static_cast<const char*>(nul) - start);
        std::memcpy(destination, start, n);
        destination[n] = 0;
        in.read_position = in.record_end;
        entry->delivered_length = static_cast<std::uint32_t>(n);
        note_search_match(pattern, regex, m);
        result = destination;
    }
    if (temporary) release_regex(regex);
    return result;
}

char* read_main_record(char* destination, std::size_t size, FileEntry* entry) {
    if (!entry) return nullptr;
    const ValueCell* search = builtin_cell(VAR_FILE_SEARCH);
    if (search->type == CELL_INTEGER ? search->value.integer != 0 : cell_truth(search) != 0)
        return read_search_record(destination, size, entry);
    apply_fixed_length(entry);
    if (entry_character_mode(entry)) {
        // Pass over the rest of an over-long record; it is no record of its own.
        while (entry->record_cut) {
            if (!read_record(entry, g_io.rebuild, sizeof g_io.rebuild, false)) return nullptr;
            --entry->input.record_counter;
        }
    } else {
        skip_record_rest(entry);
        if (read_buffered_line(entry, destination, size)) return destination;
    }
    return read_record(entry, destination, size, false);
}

// ---------------------------------------------------------------------------
// The pattern pass

static std::uint8_t& run_control() {
    return g_interp.run_control;
}

static int known_block_number(CodeBlock block);

// The executor's entry points take block numbers, while the rule list holds
// the blocks: a block not yet in the code-block table is entered there once.
static int block_number(CodeBlock block) {
    if (!block) return 0;
    // A small table in front of the map answers the blocks run per record.
    BlockNumberSlot& slot =
        g_io.block_slots[(reinterpret_cast<std::uintptr_t>(block) >> 4) % BLOCK_SLOT_COUNT];
    // The table is read in place: a number stays valid only while the table
    // still holds the block under it (running a text can cut the table).
    const std::vector<CodeBlock>& table = g_program.code_blocks;
    if (slot.block == block && static_cast<std::size_t>(slot.number) < table.size() &&
        table[static_cast<std::size_t>(slot.number)] == block)
        return slot.number;
    int number = known_block_number(block);
    slot.block = block;
    slot.number = number;
    return number;
}
static int known_block_number(CodeBlock block) {
    auto known = g_io.block_numbers.find(block);
    if (known != g_io.block_numbers.end() && code_block(known->second) == block)
        return known->second;
    int number = 0;
    for (std::size_t i = 1; i < g_program.code_blocks.size() && number == 0; ++i)
        if (g_program.code_blocks[i] == block) number = static_cast<int>(i);
    if (number == 0) {
        number = new_block_number();
        store_code_block(number, block);
    }
    g_io.block_numbers[block] = number;
    return number;
}
static void run_code(CodeBlock block) {
    run_action(block_number(block));
}
static int pattern_truth(CodeBlock block) {
    return evaluate_pattern(block_number(block));
}

// A rule's pattern (slot 2i for rule i's start, 2i + 1 for its stop), by its
// shape when it has one.
static int rule_pattern_truth(std::size_t slot, CodeBlock block) {
    PatternShape& shape = pattern_shape_slot(slot);
    if (shape.block != block) {
        read_pattern_shape(&shape, block);
        // What the evaluator's way does on entry: the interpreter notes its
        // stack, and the block is entered in the code-block table.
        if (shape.kind != SHAPE_GENERAL) {
            init_interp();
            block_number(block);
        }
    }
    return shape.kind == SHAPE_GENERAL ? pattern_truth(block) : run_pattern_shape(shape);
}

// The text of a GROUP member's pattern: its regular-expression or string
// constant; null when the pattern is not a constant.
static const char* group_member_text(CodeBlock pattern) {
    if (!pattern || !pattern[0].code) return nullptr;
    const std::uint8_t* p = pattern[0].code;
    const std::uint8_t* end = p + pattern[0].length;
    if (p < end && *p == OP_LINE) p += instruction_size(OP_LINE);
    if (p + 5 > end) return nullptr;
    if (*p == OP_REGEX) return regex_constant_text(read_i32(p + 1));
    if (*p == OP_STRING) return string_constant(read_i32(p + 1));
    return nullptr;
}

static CompiledRegex* compile_group(GroupRecord* group) {
    if (group->compiled) return group->compiled;
    std::size_t n = group->patterns.size();
    const char** texts = static_cast<const char**>(xalloc(n ? n : 1, sizeof(char*)));
    std::uint32_t* numbers = static_cast<std::uint32_t*>(xalloc(n ? n : 1, sizeof(std::uint32_t)));
    for (std::size_t i = 0; i < n; ++i) {
        const char* text = group_member_text(group->patterns[i]);
        texts[i] = text ? text : "";
        numbers[i] = static_cast<std::uint32_t>(
            i < group->member_numbers.size() ? group->member_numbers[i] : i + 1);
    }
    group->compiled = compile_text_list(texts, numbers, static_cast<std::uint32_t>(n));
    std::free(texts);
    std::free(numbers);
    if (!group->compiled) report_error(4030);
    return group->compiled;
}

// The action of the member that matched, or of the next member that has one.
static CodeBlock group_action(const GroupRecord* group, int number) {
    std::size_t n = group->actions.size();
    std::size_t i = 0;
    while (i < n && i < group->member_numbers.size() && group->member_numbers[i] != number) ++i;
    for (; i < n; ++i)
        if (group->actions[i]) return group->actions[i];
    return nullptr;
}

static bool run_group_rule(Rule& rule) {
    CompiledRegex* regex = compile_group(rule.group);
    int number = regex ? match_group(regex) : 0;
    if (number == 0) {
        clear_last_match();
        return false;
    }
    if (CodeBlock action = group_action(rule.group, number)) run_code(action);
    return true;
}

// Evaluates a range's end expression whatever the action left in the
// run-control flag, so that `next` inside a range still lets it close.
static bool range_ends(const Rule& rule, std::size_t index) {
    std::uint8_t saved = run_control();
    run_control() = RUN_NONE;
    bool ends = rule_pattern_truth(2 * index + 1, rule.stop_pattern) != 0;
    if (run_control() == RUN_NONE) run_control() = saved;
    return ends;
}

// One rule against the record; true when it fired.
static bool run_rule(Rule& rule, std::size_t index) {
    if (rule.group) return run_group_rule(rule);
    if (!rule.pattern) {
        run_code(rule.action);
        return true;
    }
    if (rule.range_active) {
        run_code(rule.action);
        if (range_ends(rule, index)) rule.range_active = false;
        return true;
    }
    if (!rule_pattern_truth(2 * index, rule.pattern)) return false;
    run_code(rule.action);
    if (rule.stop_pattern) rule.range_active = true;
    return true;
}

static bool pattern_pass() {
    bool fired = false;
    std::vector<Rule>& rules = g_program.rules;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (run_rule(rules[i], i)) fired = true;
        if (run_control() == RUN_CYCLE) {
            run_control() = RUN_NONE;
            i = static_cast<std::size_t>(-1);
            continue;
        }
        if (run_control() != RUN_NONE) break;
    }
    return fired;
}

void record_loop() {
    update_record_counts(nullptr);
    for (;;) {
        FileEntry* entry = g_io.current_input;
        if (!read_main_record(g_io.record, RECORD_BUFFER_SIZE, entry)) break;
        update_record_counts(entry);
        set_main_record(entry->delivered_length);
        set_record_terminator(entry);
        store_integer(builtin_cell(VAR_CYCLE_COUNT), 1);
        bool fired = pattern_pass();
        if (run_control() == RUN_NONE && !fired) {
            for (CodeBlock action : g_program.nomatch_actions) {
                run_code(action);
                if (run_control() != RUN_NONE) break;
            }
        }
        if (run_control() == RUN_NEXT) run_control() = RUN_NONE;
        if (run_control() != RUN_NONE) break;
    }
    finish_main_records();
    update_record_counts(g_io.current_input);
}

bool process_file(FileEntry* entry) {
    (void)entry;
    if (g_program.initial_actions.empty() && g_program.rules.empty() &&
        g_program.final_actions.empty() && g_program.end_actions.empty())
        return false;
    for (CodeBlock action : g_program.initial_actions) {
        if (run_control() != RUN_NONE) break;
        run_code(action);
        if (run_control() == RUN_NEXT || run_control() == RUN_CYCLE) run_control() = RUN_NONE;
    }
    if (run_control() == RUN_NONE) record_loop();
    std::uint8_t stopped = run_control();
    run_control() = RUN_NONE;
    for (CodeBlock action : g_program.final_actions) {
        if (run_control() != RUN_NONE) break;
        run_code(action);
        if (run_control() != RUN_EXIT) run_control() = RUN_NONE;
    }
    bool exited = run_control() == RUN_EXIT || stopped == RUN_EXIT;
    if (exited) run_control() = RUN_EXIT;
    return exited;
}
