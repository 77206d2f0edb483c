/*
 * Carries out assignment between cells and arrays, ++ and --, the conversion of command-line texts
 * to typed values, and variable reads for {name} references in regular expressions. assign_cells
 * sorts an assignment by whether its sides are whole arrays, then hands arrays to the routines of
 * arrays.h and single cells to copy_value or g_apply_operator. That pointer starts null and must
 * be set before an operator assignment runs.
 */
#include "values/assign.h"

#include <cstring>
#include <string>

#include "driver/errors.h"
#include "regex/compiled_regex.h"
#include "values/arrays.h"
#include "values/constants.h"
#include "values/values_state.h"
#include "values/variables.h"

void (*g_assignment_hook)(ValueCell* target) = nullptr;
void (*g_apply_operator)(int op, ValueCell* target, ValueCell* source) = nullptr;

static bool is_field_cell(const ValueCell* cell) {
    return cell->name && cell->name[0] == NAME_FIELD;
}

void copy_value(ValueCell* target, const ValueCell* source) {
    // Without this exit a self-copy would free the very text it is about to read.
    if (target == source) return;
    free_cell_string(target);
    if (is_string_type(source->type)) {
        char* text = source->value.string;
        // A field's text lives in the record buffer and an owned string
        // belongs to its cell: both are copied; permanent strings are shared.
        if (is_field_cell(source) || string_is_owned(text)) text = xstrdup(text);
        target->value.string = text;
    } else {
        target->value = source->value;
    }
    target->type = source->type;
}

static void apply_operator_or_copy(int op, ValueCell* target, ValueCell* source) {
    if (op == 0)
        copy_value(target, source);
    else if (g_apply_operator)
        g_apply_operator(op, target, source);
    else
        report_error(4080);
}

// `=` of a scalar onto a whole array: the array is cleared first, so a
// source inside it is saved before.
static void assign_scalar_over_array(ValueCell* target, ValueCell* source) {
    // The saved copy has its own text, so a = a[2] still has a value to store once clear_array has
    // released a[2].
    ValueCell saved{};
    copy_value(&saved, source);
    clear_array(target);
    copy_value(target, &saved);
    free_cell_string(&saved);
}

// op 0 is plain `=`. With b a whole array, a = b replaces a, a += b works on matching keys, a[1] =
// b gives error 4500, and x += b on a scalar x gives 4510.
void assign_cells(int op, const AssignSide& target, const AssignSide& source, bool from_operator) {
    ValueCell* to = target.cell;
    ValueCell* from = source.cell;
    if (!from_operator && !to->name) {
        report_error(4520);
        return;
    }
    // The subscript count is needed because an array's first element lives in the variable's own
    // cell: a and a[1] can be the same cell, yet only a means the whole array.
    bool target_whole = target.subscripts == 0 && is_whole_array(to);
    bool source_whole = source.subscripts == 0 && is_whole_array(from);
    drop_cell_regex(target.base ? target.base : to);

    if (source_whole) {
        if (target.subscripts > 0) {
            report_error(4500);
            return;
        }
        if (op != 0 && !target_whole) {
            report_error(4510);
            return;
        }
        if (op != 0) {
            apply_elementwise(to, from, 1, op);
        } else if (to != from) {
            // copy_array and move_array require a target that is not an array. The to != from test
            // above keeps a = a from clearing its own source.
            if (target_whole) clear_array(to);
            // A source without a name is a temporary, so its elements can be moved; a named array
            // must keep its own and is copied deeply.
            if (from->name)
                copy_array(to, from, to->name);
            else
                move_array(to, from);
        }
    } else if (op != 0 && target_whole) {
        apply_to_elements(to, op, from);
    } else if (op == 0 && target_whole) {
        assign_scalar_over_array(to, from);
    } else {
        apply_operator_or_copy(op, to, from);
    }
    if (to->name) run_assignment_hook(to);
}

void increment_value(ValueCell* cell, int delta) {
    switch (cell->type) {
        case CELL_EMPTY:
            set_cell_integer(cell, delta);
            return;
        case CELL_FLOAT_STRING:
            set_cell_double(cell, text_to_double(cell->value.string) + delta);
            return;
        // Wraps within one byte: 255 plus 1 gives 0.
        case CELL_CHAR:
            cell->value.character = static_cast<unsigned char>(cell->value.character + delta);
            return;
        case CELL_INTEGER: {
            // Past the 32-bit range the count goes on as a double.
            std::int32_t result;
            // On overflow the cell is still unchanged, so 2147483647 plus 1 is computed afresh as
            // 2147483648.0.
            if (!__builtin_add_overflow(cell->value.integer, delta, &result))
                cell->value.integer = result;
            else
                set_cell_double(cell, static_cast<double>(cell->value.integer) + delta);
            return;
        }
        case CELL_DOUBLE:
            cell->value.number += delta;
            return;
        case CELL_INT_STRING:
        default: {
            // An integer string reads as make_numeric reads it (0xFFFFFFFF is -1).
            int type = make_numeric(cell);
            // A result of 0 means no number was obtained; the cell becomes integer 0, so the
            // recursive call ends in a numeric case and ++ leaves 1.
            if (type == 0) set_cell_integer(cell, 0);
            increment_value(cell, delta);
            return;
        }
    }
}

void increment(ValueCell* cell, int delta) {
    if (!cell->name) {
        report_error(4050);
        return;
    }
    increment_value(cell, delta);
}

// ---------------------------------------------------------------------------
// Command-line values

static int find_any_global(const char* name) {
    for (int i = 0; i < g_variables.count; ++i)
        if (g_variables.names[i] && std::strcmp(g_variables.names[i], name) == 0) return i;
    return -1;
}

// The order of the tests decides the type: empty text, name of a global, number, /regex/, "quoted
// string", then plain string. Quoting "12" therefore keeps it a string.
void assign_command_line_value(ValueCell* cell, const char* text) {
    drop_cell_regex(cell);
    std::size_t length = std::strlen(text);
    if (length == 0) {
        set_cell_string(cell, const_cast<char*>(g_values.empty_string));
        return;
    }
    int variable = find_any_global(text);
    if (variable >= 0) {
        ValueCell* source = global_cell(variable);
        // Copies the variable's present value only; later changes to it do not follow.
        if (source != cell) copy_value(cell, source);
        return;
    }
    NumberForm form = scan_number(text);
    if (form.kind == 1 || form.kind == 2) {
        set_cell_double(cell, read_number_form(form));
        return;
    }
    if (form.kind != 0) {
        bool overflow = false;
        std::int32_t value = read_integer(form.number_start, form.kind, &overflow);
        // Overflow at the upper end is read again as unsigned and kept in 32 bits, so an unsigned
        // 4294967295 is stored as -1.
        if (overflow && value == INT32_MAX) value = read_unsigned(form.number_start, form.kind);
        set_cell_integer(cell, value);
        return;
    }
    // The length test stops a lone slash from serving as both delimiters.
    if (length >= 2 && text[0] == '/' && text[length - 1] == '/') {
        std::string inner(text + 1, length - 2);
        set_cell_regex(cell, add_regex_constant(inner.c_str()));
        return;
    }
    if (length >= 2 && text[0] == '"' && text[length - 1] == '"') {
        set_cell_string_copy_n(cell, text + 1, length - 2);
        return;
    }
    set_cell_string_copy(cell, text);
}

// ---------------------------------------------------------------------------
// Values of {name} references in regular expressions

static ValueCell* named_cell(const char* name) {
    // Locals hide globals of the same name. find_local counts level and index from 1, with index 0
    // for not found, hence the subtractions.
    VariableLookup local = find_local(name);
    if (local.index) return local_cell(local.level - 1, local.index - 1);
    int global = find_any_global(name);
    return global >= 0 ? global_cell(global) : nullptr;
}

static const char* lookup_variable_text(const char* name) {
    ValueCell* cell = named_cell(name);
    return cell ? cell_to_string(cell) : nullptr;
}

// Returns false and leaves *value untouched when no variable has the name.
static bool lookup_variable_integer(const char* name, long* value) {
    ValueCell* cell = named_cell(name);
    if (!cell) return false;
    *value = cell_to_int(cell);
    return true;
}

void install_variable_lookup() {
    g_regex_lookup.variable_text = lookup_variable_text;
    g_regex_lookup.variable_integer = lookup_variable_integer;
}
