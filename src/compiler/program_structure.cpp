// The compiler's top level: reads a utility text rule by rule, files the
// compiled patterns and actions in the program's lists, keeps GROUP rules
// together, compiles function definitions and include lines, and finishes
// the program after the last text (names of user functions become calls).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "base/errors.h"
#include "compiler/compiler.h"
#include "compiler/compiler_internal.h"
#include "compiler/lint.h"
#include "interp/fetch.h"
#include "interp/program.h"
#include "values/constants.h"
#include "values/value_cell.h"
#include "values/variables.h"

namespace {

uint8_t tok() {
    return g_compiler.last_token;
}

// Clears what one compilation leaves behind in the scanner and compilers.
void reset_compile_state() {
    // The pending GROUP rules, the started mark, the two starting counts and the constant-sharing
    // entries are left alone here, because they carry over from one utility text to the next.
    // State that belongs to a single text has to be cleared here, since an abandoned execute text
    // relies on this same reset.
    CompilerState& s = g_compiler;
    s.last_token = OP_END;
    s.pattern_mode = false;
    s.ellipsis_allowed = false;
    s.names_only = false;
    s.declaring = 0;
    s.declared_count = 0;
    s.split_hold = false;
    s.scan_depth = 0;
    s.nesting = 0;
    s.in_loop = s.in_switch = s.default_seen = s.in_case_list = false;
    s.case_labels_may_follow = s.do_waits_while = s.in_function = false;
    s.end_ends_statement = false;
    // -1 means that no function is being compiled; 0 is a valid index into g_program.functions.
    s.function = -1;
    s.frames.clear();
    s.string_line = 0;
    s.history.clear();
    s.token_start = s.token_end = s.previous_end = SourcePosition{};
    s.caret_at_previous_end = false;
    s.caret_at = SourcePosition{};
    s.excerpt_override_set = false;
    s.group_depth = 0;
    s.print_list_depth = -1;
    s.complement_after_operand = s.plain_getline_last = s.print_call_last = false;
    s.compiling = true;
    g_errors.source_excerpt = write_source_excerpt;
    reset_code_buffer();
    reset_scanner_source();
}

// Keeps its own copy of the text and scans that copy, so s.text must not change while scanning
// goes on. A null pointer is taken as an empty text.
void set_string_source(const char* text) {
    CompilerState& s = g_compiler;
    s.source = SOURCE_STRING;
    s.text = text ? text : "";
    s.files.clear();
    reset_scanner_source();
    s.scan = s.text.data();
    s.length = int(s.text.size());
    remember_source_line(s.scan, s.length);
}

// ---------------------------------------------------------------------------
// Error-report context while a utility file is read

const char* (*g_saved_scanning_file)() = nullptr;
unsigned long (*g_saved_record_count)() = nullptr;

const char* compile_scanning_file() {
    const CompilerState& s = g_compiler;
    if (s.source != SOURCE_FILE || s.files.empty()) return nullptr;
    int number = s.files.back().utility;
    // Number 0 is what compile_utility_text uses for text without a file, so a name is looked up
    // only from 1 on.
    if (number <= 0 || number >= int(g_program.utility_files.size())) return nullptr;
    return g_program.utility_files[number].name;
}

// Counts the lines of the innermost open file: inside an include it is the included file's count,
// not that of the file holding the include line.
unsigned long compile_record_count() {
    const CompilerState& s = g_compiler;
    if (s.source != SOURCE_FILE || s.files.empty()) return 0;
    return static_cast<unsigned long>(s.files.back().lines_read);
}

// ---------------------------------------------------------------------------
// Patterns, actions and functions

void compile_function_header() {
    CompilerState& s = g_compiler;
    // Both limits are tested before anything is entered, so a refused function leaves neither a
    // table entry nor a local list behind.
    if (g_program.functions.size() >= size_t(MAX_USER_FUNCTIONS)) report_error(5570);
    if (g_variables.local_list_count >= MAX_LOCAL_LISTS) report_error(5580);
    s.names_only = true;
    uint8_t t = next_token(false);
    s.names_only = false;
    if (t != OP_NONE) report_error(5590);
    if (find_user_function(s.name.c_str()) >= 0) report_error(5600);
    UserFunction f;
    f.name = permanent_string(s.name.c_str());
    // The entry is added before the parameters are read. s.function keeps its index and not a
    // pointer, because the vector may move its entries when it grows.
    g_program.functions.push_back(f);
    s.function = int(g_program.functions.size()) - 1;

    s.pattern_mode = false;
    s.ellipsis_allowed = true;
    int list = new_local_list();
    bool varargs = false;
    if (next_token(false) != OP_LPAREN) report_error(5640);
    s.names_only = true;
    t = next_token(false);
    while (t != OP_RPAREN) {
        if (t == OP_NONE) {
            add_local_name(list, s.name.c_str());
            t = next_token(false);
            if (t == OP_COMMA) {
                t = next_token(false);
                continue;
            }
            if (t != OP_RPAREN) report_error(5610);
        } else if (t == OP_ELLIPSIS) {
            // The dots stand for two further locals and must be the last parameter: f(a, ...)
            // enters the three names a, vargc and vargv, and anything but ")" after the dots is
            // error 5620.
            varargs = true;
            add_local_name(list, "vargc");
            add_local_name(list, "vargv");
            if (next_token(false) != OP_RPAREN) report_error(5620);
            break;
        } else {
            report_error(5630);
        }
    }
    s.names_only = false;
    s.ellipsis_allowed = false;
    s.pattern_mode = true;

    UserFunction& entry = g_program.functions[s.function];
    entry.local_list = list;
    // Read after the loop, so vargc and vargv are counted too. The extra byte in the next
    // allocation keeps the request above zero for a function without parameters.
    entry.param_count = local_list_size(list);
    entry.array_flags = static_cast<uint8_t*>(xalloc(entry.param_count + 1, 1));
    entry.varargs = varargs;
    // This frame stays in place while the body is compiled; top_level_keyword pops it afterwards.
    s.frames.push_back(list);
}

struct CompiledPattern {
    uint8_t keyword = 0;  // OP_KW_* other than GROUP, or 0
    bool group = false;
    CodeBlock block = nullptr;
};

// Leaves pattern code in a block, or reports a keyword and lets top_level_keyword handle what
// follows it. A function header is compiled in full here, so the next thing expected is the body.
// For GROUP the block holds the pattern after the word.
CompiledPattern compile_pattern() {
    CompilerState& s = g_compiler;
    CompiledPattern result;
    reset_code_buffer();
    write_line_header(current_line_number());
    s.pattern_mode = true;
    s.pattern_nesting = 0;
    // Pattern code is one piece: it must fit in the buffer.
    s.split_hold = true;
    uint8_t t = next_token(true);
    // The test relies on these keywords having consecutive codes, with GROUP outside the range; a
    // GROUP inside it would never reach the branch below.
    if (t >= OP_KW_BEGIN && t <= OP_KW_NOMATCH) {
        result.keyword = t;
        if (t == OP_KW_FUNCTION) compile_function_header();
    } else {
        if (t == OP_KW_GROUP) {
            // Reading GROUP has already moved the write position, so it is put back to where that
            // token began. The pattern's own code then overwrites it.
            s.write_pos = s.last_token_start;
            result.group = true;
            next_token(true);
        }
        compile_assignment();
        t = tok();
        if (t != OP_LINE && t != OP_END && t != OP_LBRACE && t != OP_COMMA) report_error(5650);
        s.scan_depth = 0;
    }
    // A block is made for a keyword as well, although it holds no pattern; top_level_pattern frees
    // it.
    result.block = make_block_from_buffer(s.write_pos);
    s.pattern_mode = false;
    s.split_hold = false;
    return result;
}

// Compiles the action that starts at the next character ("{").
CodeBlock compile_action() {
    CompilerState& s = g_compiler;
    reset_code_buffer();
    write_line_header(current_line_number());
    s.pattern_mode = false;
    // Unlike a pattern, an action may be spread over several code pieces, which is why walk_code
    // follows OP_NEXT_PIECE for actions and refuses it in a rule's pattern.
    s.split_hold = false;
    next_token(true);
    compile_statement(true);
    return make_block_from_buffer(s.write_pos);
}

// Turns the collected GROUP members into one rule. The three lists run in parallel, and a member
// written without an action has a null entry; only a null in the last place is replaced by the
// default action. Resetting the pending group makes the next one number its members from 1 again.
void close_group() {
    CompilerState& s = g_compiler;
    if (!s.group_pending) return;
    GroupRecord* record = new GroupRecord;
    record->member_numbers = s.group.numbers;
    record->patterns = s.group.patterns;
    record->actions = s.group.actions;
    if (!record->actions.empty() && !record->actions.back())
        record->actions.back() = g_program.default_action;
    Rule rule;
    rule.group = record;
    g_program.rules.push_back(rule);
    s.group = CompilerState::PendingGroup{};
    s.group_pending = false;
}

// Safe to repeat at each line end, as a rule that has an action is skipped. The block is shared
// between rules, not copied, and default_action must already be compiled, or the rule stays
// without an action.
void attach_default_action() {
    if (g_program.rules.empty()) return;
    Rule& last = g_program.rules.back();
    if (!last.group && last.pattern && !last.action) last.action = g_program.default_action;
}

// An action at the top level ("{" seen).
void top_level_action() {
    // Closing the group first puts its rule at the end of the list, so the test below sees it and
    // gives this action a rule of its own.
    close_group();
    CodeBlock action = compile_action();
    if (!g_compiler.frames.empty()) report_error(5030);
    std::vector<Rule>& rules = g_program.rules;
    // The action joins the last rule only if that rule is still waiting for one. In "/a/ {x} {y}"
    // the first action goes to the pattern and the second starts a rule without a pattern.
    if (rules.empty() || rules.back().action || rules.back().group) {
        Rule rule;
        rule.action = action;
        rules.push_back(rule);
    } else {
        rules.back().action = action;
    }
}

void top_level_stop_pattern() {
    std::vector<Rule>& rules = g_program.rules;
    // The lines below use rules.back() without another test, so they depend on this error not
    // returning when the list is empty.
    if (rules.empty() || !rules.back().pattern || rules.back().group) report_error(3000);
    if (rules.back().stop_pattern) report_error(3010);
    CompiledPattern stop = compile_pattern();
    rules.back().stop_pattern = stop.block;
}

void append_keyword_action(uint8_t keyword, CodeBlock action) {
    switch (keyword) {
        case OP_KW_BEGIN:
            g_program.begin_actions.push_back(action);
            break;
        case OP_KW_END:
            g_program.end_actions.push_back(action);
            break;
        case OP_KW_INITIAL:
            g_program.initial_actions.push_back(action);
            break;
        case OP_KW_FINAL:
            g_program.final_actions.push_back(action);
            break;
        case OP_KW_NOMATCH:
            g_program.nomatch_actions.push_back(action);
            break;
        case OP_KW_GROUP:
            // A null action is stored too, which keeps this list in step with the member numbers
            // and patterns.
            g_compiler.group.actions.push_back(action);
            break;
        default:
            break;
    }
}

// A pattern keyword (BEGIN, function, GROUP, ...) and its action.
void top_level_keyword(uint8_t keyword) {
    CompilerState& s = g_compiler;
    if (keyword == OP_KW_FUNCTION) s.in_function = true;
    // Any keyword but GROUP ends a run of GROUP rules, so members on either side of a BEGIN or a
    // function land in separate groups.
    if (s.group_pending && keyword != OP_KW_GROUP) close_group();
    int c = read_char(true);
    note_token_start(c == CHAR_END);
    // Only one line end is passed over, and only for a function. BEGIN with its brace on the next
    // line ends in error 5050.
    if (keyword == OP_KW_FUNCTION && c == '\n') {
        // The body may begin on the line after the header.
        read_utility_line();
        c = read_char(true);
    }
    CodeBlock action = nullptr;
    if (c == '{') {
        unread_char(c);
        action = compile_action();
        // Removes the parameter frame pushed by compile_function_header. A frame still left after
        // that was not closed by the action and is error 5040.
        if (keyword == OP_KW_FUNCTION) s.frames.pop_back();
        if (!s.frames.empty()) report_error(5040);
    } else {
        unread_char(c);
        // GROUP alone may go without an action; append_keyword_action then receives null.
        if (keyword != OP_KW_GROUP) report_error(5050);
    }
    if (keyword == OP_KW_FUNCTION) {
        g_program.functions[s.function].body = action;
        s.in_function = false;
        s.function = -1;
        return;
    }
    append_keyword_action(keyword, action);
}

void top_level_pattern() {
    CompilerState& s = g_compiler;
    CompiledPattern pattern = compile_pattern();
    if (pattern.group) {
        s.group_pending = true;
        // Members are numbered from 1: the first finds an empty list and gets 0 + 1, the third
        // gets 2 + 1. The matching action is added by the call below, so all three lists grow by
        // one per member.
        s.group.numbers.push_back(int32_t(s.group.numbers.size()) + 1);
        s.group.patterns.push_back(pattern.block);
        top_level_keyword(OP_KW_GROUP);
        return;
    }
    if (pattern.keyword) {
        free_code_block(pattern.block);
        top_level_keyword(pattern.keyword);
        return;
    }
    // The earlier group is filed before this rule, which keeps the rules in source order.
    close_group();
    Rule rule;
    rule.pattern = pattern.block;
    g_program.rules.push_back(rule);
}

// "#include "name"" or "#include <name>" from the start of the line; the
// name goes to `name` and `angle` tells the form.
bool include_directive(std::string& name, bool& angle) {
    const CompilerState& s = g_compiler;
    const char* p = s.scan;
    const char* end = s.scan + s.length;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    // Only blanks may stand before the "#". In "/a/ {x} # include "f"" the line starts with "/",
    // so the rest is an ordinary comment.
    if (p >= end || *p != '#') return false;
    ++p;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (end - p < 7 || std::strncmp(p, "include", 7) != 0) return false;
    p += 7;
    // A blank is required after the word, so "#included" and "#include"f"" are both comments.
    if (p >= end || (*p != ' ' && *p != '\t')) return false;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (p >= end || (*p != '"' && *p != '<')) return false;
    char close = *p == '"' ? '"' : '>';
    angle = close == '>';
    const char* start = ++p;
    while (p < end && *p != close && *p != '\n') ++p;
    // An unclosed or empty name makes the line a comment, not an error. Text after the closing
    // mark is not looked at.
    if (p >= end || *p != close || p == start) return false;
    name.assign(start, p - start);
    return true;
}

// Include lines nest; a file that includes itself, directly or through
// others, would otherwise open files until none are left.
constexpr size_t MAX_INCLUDE_DEPTH = 32;

void open_include(const std::string& name, bool angle) {
    CompilerState& s = g_compiler;
    // The main file is on the stack too, so the limit of 32 allows 31 files nested below it.
    if (s.files.size() >= MAX_INCLUDE_DEPTH) report_error_with(5655, name.c_str());
    if (!s.find_include) report_error_with(2000, name.c_str());
    IncludeFile found = s.find_include(name.c_str(), angle);
    if (!found.stream) report_error_with(2000, name.c_str());
    int number = add_utility_file(name.c_str(), found.base_name, found.directory);
    // Relies on add_utility_file having put the new entry at the end of the list.
    UtilityFile& entry = g_program.utility_files.back();
    entry.size = int32_t(found.facts.size);
    entry.write_date = found.facts.write_date;
    entry.write_time = found.facts.write_time;
    entry.attributes = uint8_t(found.facts.attributes);
    SourceFile file;
    file.stream = found.stream;
    file.utility = number;
    file.close_at_end = true;
    // The new file becomes the top of the stack, so the read_utility_line call in
    // top_level_comment continues in it.
    s.files.push_back(file);
    s.utility = number;
    g_fetch.current_utility = uint8_t(number);
}

// "#" at the top level: an include line or a comment; the next line is read.
void top_level_comment() {
    CompilerState& s = g_compiler;
    std::string name;
    bool angle = false;
    if (s.source == SOURCE_FILE && include_directive(name, angle)) {
        open_include(name, angle);
        read_utility_line();
        return;
    }
    int c;
    while ((c = read_char(false)) != '\n' && c != CHAR_END) {
    }
    // A comment that ends text from a string ends the text.
    if (c == '\n') read_utility_line();
}

void compile_top_level() {
    for (;;) {
        int c = read_char(true);
        note_token_start(c == CHAR_END);
        if (c == CHAR_END) break;
        switch (c) {
            case '\n':
                read_utility_line();
                // A pattern whose line ends here without an action gets the default one, so a "{"
                // on the next line starts a separate rule.
                attach_default_action();
                break;
            case '#':
                top_level_comment();
                break;
            case '{':
                unread_char(c);
                top_level_action();
                break;
            case ',':
                top_level_stop_pattern();
                break;
            default:
                unread_char(c);
                top_level_pattern();
                break;
        }
    }
    // Covers a pattern at the very end of the text, with no line end after it.
    attach_default_action();
}

// ---------------------------------------------------------------------------
// The finishing step

struct Renumbering {
    // Variables below this index are never renumbered or turned into calls.
    int variables_before;
    std::vector<int> new_index;    // by old index - variables_before; -1 when removed
    std::vector<int> function_of;  // by old index - variables_before; -1 when not a function
};

// Rewrites variable references in place. Each block must be walked once only, and `seen` ensures
// this for blocks reachable from several rules or lists. With 10 variables before and new ones x,
// f, y, where f is function 0, y moves from 12 to 11; a second walk would read that 11 as the old
// f and make it a call.
void walk_code(CodeBlock block, bool plain, const Renumbering& r, std::set<CodeBlock>& seen) {
    if (!block || !seen.insert(block).second) return;
    for (CodePiece* piece = block; piece->length != 0; ++piece) {
        uint8_t* p = piece->code;
        uint8_t* end = p + piece->length;
        ChainTracker chains;
        while (p < end) {
            uint8_t code = *p;
            // OP_END finishes the whole block, while OP_NEXT_PIECE only leaves this piece and goes
            // on with the next.
            if (code == OP_END) return;
            if (code == OP_NEXT_PIECE) {
                if (plain) report_error(5550);
                break;
            }
            if (code == OP_GLOBAL) {
                int32_t index = read_i32(p + 1);
                int k = index - r.variables_before;
                if (k >= 0 && k < int(r.new_index.size())) {
                    if (r.function_of[k] >= 0) {
                        *p = OP_CALL;
                        write_i32(p + 1, r.function_of[k]);
                    } else {
                        write_i32(p + 1, r.new_index[k]);
                    }
                }
            }
            // The step is measured after the rewrite, so OP_CALL must take up as many bytes as
            // OP_GLOBAL, or the walk falls out of step.
            p += walked_instruction_size(chains, piece->code, int32_t(p - piece->code),
                                         piece->length);
        }
    }
}

// Removes the variables created since `variables_before` that name user
// functions, and notes where every other one moved.
Renumbering remove_function_variables(int variables_before) {
    Renumbering r;
    r.variables_before = variables_before;
    int count = g_variables.count;
    int next = variables_before;
    for (int i = variables_before; i < count; ++i) {
        int f = find_user_function(g_variables.names[i]);
        r.function_of.push_back(f);
        // With variables_before 10 and new names x, f, y, where f is a function, new_index becomes
        // 10, -1, 11 and the count falls from 13 to 12.
        r.new_index.push_back(f >= 0 ? -1 : next);
        if (f >= 0) {
            // Its uses become calls: no cell was ever made for it.
            free_variable_name(g_variables.names[i]);
            continue;
        }
        g_variables.names[next] = g_variables.names[i];
        g_variables.cells[next] = g_variables.cells[i];
        ++next;
    }
    for (int i = next; i < count; ++i) {
        g_variables.names[i] = nullptr;
        g_variables.cells[i] = nullptr;
    }
    g_variables.count = next;
    return r;
}

void finish(int variables_before, int32_t blocks_before, CodeBlock extra) {
    // Without user functions no name can turn into a call, so nothing moves and the code stays as
    // compiled.
    if (g_program.functions.empty()) return;
    if (g_variables.count <= variables_before) return;
    Renumbering r = remove_function_variables(variables_before);
    std::set<CodeBlock> seen;
    auto walk_list = [&](const std::vector<CodeBlock>& list) {
        for (CodeBlock b : list) walk_code(b, false, r, seen);
    };
    // The block of an execute text is in none of the program's lists and has to be handed in
    // separately.
    walk_code(extra, false, r, seen);
    walk_list(g_program.begin_actions);
    walk_list(g_program.end_actions);
    walk_list(g_program.initial_actions);
    for (Rule& rule : g_program.rules) {
        walk_code(rule.pattern, true, r, seen);
        walk_code(rule.stop_pattern, true, r, seen);
        walk_code(rule.action, false, r, seen);
        if (rule.group) {
            walk_list(rule.group->patterns);
            walk_list(rule.group->actions);
        }
    }
    walk_list(g_program.nomatch_actions);
    walk_list(g_program.final_actions);
    for (UserFunction& f : g_program.functions) walk_code(f.body, false, r, seen);
    // Block numbers start at 1, so with 5 blocks before, the walk begins at 6 and includes the
    // last number.
    for (int32_t n = blocks_before + 1; n <= code_block_count(); ++n)
        walk_code(code_block(n), false, r, seen);
}

// Drops the constants entered since the given counts, and the compiler's
// sharing entries that pointed at them.
void drop_new_constants(int strings, int regexes) {
    CompilerState& s = g_compiler;
    drop_constants_from(strings, regexes);
    std::erase_if(s.string_index, [&](const auto& entry) { return entry.second >= strings; });
    std::erase_if(s.regex_index, [&](const auto& entry) { return entry.second >= regexes; });
    // Taken after the drop, so the marks cannot stay above the remaining counts and new constants
    // are not mistaken for indexed ones.
    s.strings_indexed = std::min(s.strings_indexed, string_constant_count());
    s.regexes_indexed = std::min(s.regexes_indexed, regex_constant_count());
}

void start_text(int utility) {
    init_program();
    init_fetch();
    // Only the first text sets the starting counts; later texts keep them, so that finish_program
    // covers the variables and blocks of all texts together.
    if (!g_compiler.started) begin_compilation();
    reset_compile_state();
    g_compiler.utility = utility;
    g_fetch.current_utility = uint8_t(utility);
    g_fetch.current_line = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points

void set_include_finder(IncludeFinder finder) {
    g_compiler.find_include = finder;
}

void begin_compilation() {
    init_program();
    g_compiler.started = true;
    g_compiler.variables_before = variable_count();
    g_compiler.blocks_before = code_block_count();
}

void compile_utility_file(std::FILE* file, int utility_index, bool last) {
    CompilerState& s = g_compiler;
    start_text(utility_index);
    s.source = SOURCE_FILE;
    s.files.clear();
    SourceFile source;
    source.stream = file;
    source.utility = utility_index;
    s.files.push_back(source);
    reset_scanner_source();

    g_saved_scanning_file = g_errors.scanning_file;
    g_saved_record_count = g_errors.record_count;
    g_errors.scanning_file = compile_scanning_file;
    g_errors.record_count = compile_record_count;
    // A file without a first line compiles nothing, yet the finishing step still runs if it is the
    // last.
    if (read_utility_line()) compile_top_level();
    g_errors.scanning_file = g_saved_scanning_file;
    g_errors.record_count = g_saved_record_count;
    s.files.clear();
    s.source = SOURCE_STRING;
    s.compiling = false;
    if (last) finish_program();
}

void compile_utility_text(const char* text, bool last) {
    start_text(0);
    set_string_source(text);
    compile_top_level();
    g_compiler.compiling = false;
    if (last) finish_program();
}

void finish_program() {
    // The group must be filed before the walk: until then its blocks are not in g_program.rules,
    // where finish looks for them. This cannot happen earlier, as GROUP rules may continue from
    // one text into the next.
    close_group();
    finish(g_compiler.variables_before, g_compiler.blocks_before, nullptr);
    lint_finish();
}

CodeBlock compile_default_action(const char* text) {
    init_program();
    init_fetch();
    reset_compile_state();
    g_compiler.utility = 0;
    set_string_source(text);
    write_line_header(0);
    next_token(true);
    compile_statement(true);
    CodeBlock block = make_block_from_buffer(g_compiler.write_pos);
    g_compiler.compiling = false;
    g_program.default_action = block;
    return block;
}

ExecuteText compile_execute_text(const char* const* lines, int line_count, bool expression) {
    CompilerState& s = g_compiler;
    ExecuteText result;
    // These counts mark the state to return to if the text is abandoned, so they are taken before
    // anything is compiled.
    int variables_before = variable_count();
    int local_lists_before = local_list_count();
    int strings_before = string_constant_count();
    int regexes_before = regex_constant_count();
    int32_t blocks_before = code_block_count();
    result.first_block_number = blocks_before + 1;
    init_program();
    reset_compile_state();
    s.utility = g_fetch.current_utility;
    if (line_count <= 1) {
        set_string_source(line_count == 1 ? lines[0] : "");
    } else {
        s.source = SOURCE_LINES;
        // Only the pointer is kept, so the caller's lines must stay valid until compiling ends.
        s.lines = lines;
        s.line_count = line_count;
        s.next_line = 0;
        s.files.clear();
        reset_scanner_source();
        read_utility_line();
    }
    try {
        write_line_header(0);
        next_token(true);
        if (expression) {
            compile_expression_list();
            s.scan_depth = 0;
            // One semicolon may follow the expression list; anything after it is error 5540.
            if (tok() == OP_SEMI) next_token(true);
            if (tok() != OP_END) report_error(5540);
        } else {
            s.end_ends_statement = true;
            while (tok() != OP_END) compile_statement(false);
            s.end_ends_statement = false;
        }
        result.block = make_block_from_buffer(s.write_pos);
        finish(variables_before, blocks_before, result.block);
        s.execute_local_lists = local_lists_before;
    } catch (...) {
        // An abandoned text leaves no blocks behind.
        for (CodePiece& piece : s.pieces) std::free(piece.code);
        // Pieces not yet made into a block belong to this list, so they are freed here and not
        // through the block table.
        s.pieces.clear();
        for (int32_t n = code_block_count(); n > blocks_before; --n) free_code_block(code_block(n));
        // Entry 0 is not a block, so keeping 5 blocks takes 6 entries. The blocks are freed first
        // because code_block still needs the table.
        g_program.code_blocks.resize(blocks_before + 1);
        // ...nor the names and constants it entered.
        drop_variables_from(variables_before);
        drop_local_lists_from(local_lists_before);
        drop_new_constants(strings_before, regexes_before);
        reset_compile_state();
        s.source = SOURCE_STRING;
        s.compiling = false;
        throw;
    }
    s.source = SOURCE_STRING;
    s.compiling = false;
    return result;
}

void release_execute_code(ExecuteText& code) {
    free_code_block(code.block);
    code.block = nullptr;
    if (code.first_block_number > 0) {
        // Frees every block from the text's first number upward, including any entered after it,
        // so texts must be released in the reverse of the order they were compiled in.
        for (int32_t n = code_block_count(); n >= code.first_block_number; --n)
            free_code_block(code_block(n));
        if (code.first_block_number <= code_block_count())
            g_program.code_blocks.resize(code.first_block_number);
    }
    code.first_block_number = 0;
    // The `local` lists of the text go with its code: repeated texts must
    // not use up the table.
    if (g_compiler.execute_local_lists >= 0) drop_local_lists_from(g_compiler.execute_local_lists);
    // -1 means there are no lists to drop, so a repeated release leaves the table alone.
    g_compiler.execute_local_lists = -1;
}

void install_execute_compiler() {
    // The two functions belong together: releasing depends on the first block number and the local
    // list count recorded by compiling.
    g_calls.compiler = ExecuteCompiler{compile_execute_text, release_execute_code};
}
