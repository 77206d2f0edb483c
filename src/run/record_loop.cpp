#include "run/record_loop.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/errors.h"
#include "interp/eval.h"
#include "interp/exec.h"
#include "interp/internal_form.h"
#include "interp/program.h"
#include "io/fields.h"
#include "io/file_entry.h"
#include "io/main_input.h"
#include "platform/file_info.h"
#include "regex/compiled_regex.h"
#include "run/pattern_shapes.h"
#include "values/constants.h"
#include "values/value_cell.h"
#include "values/variables.h"

namespace {

// One remembered code block and its number in the code-block table.
struct BlockNumberSlot {
    const void* block = nullptr;
    int number = 0;
};
constexpr std::size_t BLOCK_SLOT_COUNT = 64;

// The record loop's own state: the numbers under which rule patterns and
// actions run.
struct RunState {
    std::unordered_map<const void*, int> block_numbers;
    BlockNumberSlot block_slots[BLOCK_SLOT_COUNT];
};

RunState g_run;

}  // namespace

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
        g_run.block_slots[(reinterpret_cast<std::uintptr_t>(block) >> 4) % BLOCK_SLOT_COUNT];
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
    auto known = g_run.block_numbers.find(block);
    if (known != g_run.block_numbers.end() && code_block(known->second) == block)
        return known->second;
    int number = 0;
    for (std::size_t i = 1; i < g_program.code_blocks.size() && number == 0; ++i)
        if (g_program.code_blocks[i] == block) number = static_cast<int>(i);
    if (number == 0) {
        number = new_block_number();
        store_code_block(number, block);
    }
    g_run.block_numbers[block] = number;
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
