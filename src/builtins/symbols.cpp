#include "builtins/symbols.h"

#include <cstring>

#include "interp/dispatch.h"
#include "interp/fetch.h"
#include "io/fields.h"
#include "values/arrays.h"
#include "values/assign.h"
#include "values/value_cell.h"
#include "values/variables.h"

// The shared empty string of results that reach no variable.
static char g_empty_text[2] = {MARK_SHARED, '\0'};

int symbol_index(bool builtin_part, std::int32_t n, int variable_count) {
    if (builtin_part) return (n >= 1 && n <= BUILTIN_VARIABLE_COUNT) ? n - 1 : -1;
    if (n < 1 || n > variable_count - BUILTIN_VARIABLE_COUNT) return -1;
    return n + BUILTIN_VARIABLE_COUNT - 1;
}

ValueCell* symbol_by_name(const char* name, bool user_only) {
    VariableLookup local = find_local(name);
    if (local.index > 0) return made_local_cell(local.level - 1, local.index - 1);
    int count = variable_count();
    for (int i = user_only ? BUILTIN_VARIABLE_COUNT : 0; i < count; ++i) {
        const char* entry = g_variables.names[i];
        if (entry != nullptr && std::strcmp(entry, name) == 0) return global_cell(i);
    }
    return nullptr;
}

int type_code(std::uint8_t type) {
    switch (type) {
        case CELL_EMPTY:
            return 0;
        case CELL_REGEX:
            return 1;
        case CELL_STRING:
        case CELL_INT_STRING:
        case CELL_FLOAT_STRING:
            return 2;
        case CELL_CHAR:
            return 3;
        case CELL_INTEGER:
            return 4;
        case CELL_DOUBLE:
            return 5;
        default:
            return 0;
    }
}

// Argument i (0-based) of a call with `count` stack arguments.
static ValueCell* argument_cell(int count, int i) {
    StackEntry* entry = peek(count - 1 - i);
    return entry ? entry->cell : nullptr;
}

// The second argument of the numbered forms receives the variable's name;
// it is emptied first, so it is empty when the number reaches nothing.
static void clear_name_receiver(ValueCell* receiver) {
    if (has_elements(receiver)) clear_array(receiver);
    drop_cell_regex(receiver);
    set_cell_string(receiver, g_empty_text + 1);
}

ValueCell* symbol_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                          ValueCell* result) {
    (void)code_args;
    bool builtin_part = number == BI_PD_SYM;
    ValueCell* found = nullptr;
    if (arg_count >= 2) {
        ValueCell* receiver = argument_cell(arg_count, 1);
        clear_name_receiver(receiver);
        int index =
            symbol_index(builtin_part, cell_to_int(argument_cell(arg_count, 0)), variable_count());
        if (index >= 0) {
            // Names in the table are permanent, so v shares the text.
            set_cell_string(receiver, const_cast<char*>(g_variables.names[index]));
            found = global_cell(index);
        }
        run_assignment_hook(receiver);
    } else if (arg_count == 1) {
        // The argument is released only after the lookup, so its text stays valid.
        found = symbol_by_name(cell_to_string(argument_cell(arg_count, 0)), !builtin_part);
    }
    release_arguments(arg_count);
    if (found == nullptr) {
        set_cell_string(result, g_empty_text + 1);
        return result;
    }
    // NF must describe the current record even when its split is delayed.
    if (found == builtin_cell(VAR_NF)) current_field_count();
    return found;
}

ValueCell* e_type_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                          ValueCell* result) {
    (void)number;
    (void)code_args;
    int code = arg_count >= 1 ? type_code(argument_cell(arg_count, 0)->type) : 0;
    release_arguments(arg_count);
    set_cell_integer(result, code);
    return result;
}
