/*
 * Puts what the command line and the environment supply into the built-in variables, then hands
 * out the operands of ARGV one by one. ENVIRON is filled at start-up and option settings are
 * assigned as the options are read. ARGV is built only after compilation, when the arguments
 * already used have been emptied. The position of the walk is ARGI itself, so a utility that
 * changes ARGI or ARGV changes which operand comes next.
 */
#include "driver/startup.h"

#include <cstring>

#include "base/errors.h"
#include "driver/file_search.h"
#include "driver/options.h"
#include "regex/compiled_regex.h"
#include "values/arrays.h"
#include "values/assign.h"
#include "values/constants.h"
#include "values/value_cell.h"
#include "values/variables.h"

static bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The ordinary assignment of a temporary's value to a built-in variable, so
// that the variable's side effects run.
static void assign_builtin(int index, ValueCell* value) {
    ValueCell* target = builtin_cell(index);
    assign_cells(0, AssignSide{target, target, 0}, AssignSide{value, value, 0}, false);
    // The temporary is given up here, so the caller must not use its cell after the call.
    release_cell(value);
}

void set_field_separator_option(const char* text) {
    ValueCell* value = new_temp_cell();
    set_cell_string_copy(value, text);
    assign_builtin(VAR_FS, value);
}

void set_delay_input_parse() {
    ValueCell* value = new_temp_cell();
    set_cell_integer(value, 1);
    assign_builtin(VAR_DELAY_INPUT_PARSE, value);
}

void reset_record_number() {
    ValueCell* value = new_temp_cell();
    set_cell_integer(value, 0);
    assign_builtin(VAR_NR, value);
}

const char* search_path_from_environment(const char* text) {
    if (std::strncmp(text, "ORVEK", 5) != 0) return nullptr;
    const char* p = text + 5;
    while (is_blank(*p)) ++p;
    if (*p != '=') return nullptr;
    ++p;
    while (is_blank(*p)) ++p;
    return *p ? p : nullptr;
}

const char* search_path_text() {
    const ValueCell* cell = builtin_cell(VAR_ORVEK_PATH);
    // The pointer is the cell's own text, not a copy, so it should be used before Orvek_Path is
    // assigned again.
    return is_string_type(cell->type) ? cell->value.string : nullptr;
}

static ValueCell* integer_element(ValueCell* array, int index) {
    ArrayKey key = integer_key(index);
    return create_element_keys(array, &key, 1);
}

void build_environ(char** envp) {
    ValueCell* environ_cell = builtin_cell(VAR_ENVIRON);
    for (int i = 0; envp && envp[i]; ++i) {
        set_cell_string_copy(integer_element(environ_cell, i), envp[i]);
        // Of several matching strings the last one wins, since each overwrites the path set before
        // it.
        if (const char* path = search_path_from_environment(envp[i]))
            set_cell_string_copy(builtin_cell(VAR_ORVEK_PATH), path);
    }
}

void enter_startup_expressions() {
    enter_startup_regexes();
}

void install_builtin_automata() {
    for (int i = REGEX_DEFAULT_FS; i <= REGEX_EMPTY_LINE; ++i)
        set_regex_constant_compiled(i, builtin_separator_regex(i));
}

void set_compile_phase(bool on) {
    g_variables.compile_phase = on;
}

void build_argv(int argc, char** argv) {
    ValueCell* argv_cell = builtin_cell(VAR_ARGV);
    int count = 0;
    // Emptied arguments leave no gaps in the numbering: "orvek", "", "x=1", "", "data" become
    // ARGV[0] to ARGV[2], and ARGC is 3.
    for (int i = 0; i < argc; ++i)
        if (i == 0 || argv[i][0] != '\0')
            set_cell_string_copy(integer_element(argv_cell, count++), argv[i]);
    set_cell_integer(builtin_cell(VAR_ARGC), count);
}

// ARGI holds zero: the integer 0 (or a number equal to it).
static bool argi_is_zero(const ValueCell* argi) {
    if (argi->type == CELL_INTEGER) return argi->value.integer == 0;
    if (argi->type == CELL_DOUBLE) return argi->value.number == 0;
    // Any other type counts as not zero, so a string "0" is still looked up as an index.
    return false;
}

bool next_operand(std::string& text) {
    ValueCell* argi = builtin_cell(VAR_ARGI);
    ValueCell* argv_cell = builtin_cell(VAR_ARGV);
    if (argi_is_zero(argi)) return false;
    ArrayKey key = make_key(argi, false);
    if (key.kind == KEY_STRING && !key.text) return false;
    ValueCell* element = find_element_keys(argv_cell, &key, 1, 1);
    if (!element) return false;
    // ARGI moves to the element that follows in the array's order, or past
    // the end: one more for an integer index, 0 for a string index.
    ArrayIterator it;
    array_iterator_begin(&it, argv_cell, 0);
    // Iteration resumes after the current key. If ARGI is 2 and nothing follows, it becomes 3, and
    // the next call ends the walk unless the utility has added ARGV[3] meanwhile.
    it.last = key;
    ArrayKey next{};
    if (array_iterator_next(&it, &next))
        key_to_cell(next, argi);
    else if (key.kind == KEY_INTEGER)
        set_cell_integer(argi, key.number + 1);
    else
        set_cell_integer(argi, 0);
    array_iterator_end(&it);
    text = cell_to_string(element);
    return true;
}

bool parse_assignment(const char* text, std::string& name, std::string& value) {
    unsigned char first = static_cast<unsigned char>(text[0]);
    bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    if (!letter && first != '_') return false;
    const char* equals = std::strchr(text, '=');
    if (!equals) return false;
    // For "x = 5 6" the name is "x" and the value "5"; "x=" gives an empty value. Past its first
    // character the name is not checked here.
    const char* name_end = equals;
    while (name_end > text && is_blank(name_end[-1])) --name_end;
    const char* start = equals + 1;
    while (is_blank(*start)) ++start;
    const char* end = start;
    while (*end && !is_blank(*end)) ++end;
    name.assign(text, name_end);
    value.assign(start, end);
    return true;
}

int command_line_assignment(const char* text) {
    std::string name, value;
    if (!parse_assignment(text, name, value)) return 0;
    int index = find_global(name.c_str());
    // Both lookups are brought to a number one above the cell index, with 0 for not found:
    // built-in 3 becomes 4, and global_cell gets 3 again.
    if (index == 0) index = find_builtin_variable(name.c_str()) + 1;
    if (index == 0) report_error(4000);
    assign_command_line_value(global_cell(index - 1), value.c_str());
    return 1;
}
