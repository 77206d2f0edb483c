// putc, fputc, append, close, system and execute.
#include "builtins/system.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/errors.h"
#include "interp/calls.h"
#include "interp/dispatch.h"
#include "interp/eval.h"
#include "interp/exec.h"
#include "interp/fetch.h"
#include "io/output.h"
#include "values/arrays.h"
#include "values/assign.h"
#include "values/value_cell.h"
#include "values/variables.h"

namespace {

// Argument i (0-based) of a handler whose `count` arguments are on the stack.
StackEntry* argument_entry(int i, int count) {
    return g_fetch.stack[g_fetch.depth - count + i];
}

ValueCell* argument(int i, int count) {
    return argument_entry(i, count)->cell;
}

// The text of a file-name argument, copied out of the conversion buffer.
std::string name_argument(int i, int count) {
    return cell_to_string(argument(i, count));
}

// The exit status of a command from the wait status that system reports:
// the command's own exit code, 256 + the signal that ended it, or -1 when
// no shell could be started.
int32_t command_status(int status) {
    if (status == -1) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 256 + WTERMSIG(status);
    return status;
}

}  // namespace

ValueCell* putc_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    unsigned char c = arg_count > 0 ? cell_to_char(argument(0, arg_count)) : 0;
    FileEntry* entry = arg_count > 1
                           ? output_entry(name_argument(1, arg_count).c_str(), ACCESS_WRITE)
                           : stdout_entry();
    bool written = entry && write_output_char(entry, c);
    if (entry) finish_print_call(entry);
    release_arguments(arg_count);
    if (written)
        set_cell_char(result, c);
    else
        set_cell_integer(result, -1);
    return result;
}

ValueCell* append_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    int open = arg_count > 0 ? append_file(name_argument(0, arg_count).c_str()) : 0;
    release_arguments(arg_count);
    set_cell_integer(result, open);
    return result;
}

ValueCell* close_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    std::string name = arg_count > 0 ? name_argument(0, arg_count) : std::string();
    release_arguments(arg_count);
    set_cell_integer(result, close_by_name(name.c_str()));
    return result;
}

ValueCell* system_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    std::string command = arg_count > 0 ? name_argument(0, arg_count) : std::string();
    release_arguments(arg_count);
    // The command's output must follow everything the utility wrote before.
    flush_all_output();
    std::fflush(nullptr);
    set_cell_integer(result, command_status(std::system(command.c_str())));
    return result;
}

// ---------------------------------------------------------------------------
// execute

namespace {

// The source lines of execute: a scalar is one text, an array one line
// per element in element order.
struct SourceLines {
    std::vector<std::string> texts;
    std::vector<const char*> lines;
};

void add_element_line(void* context, ValueCell* element, const ArrayKey*, int) {
    static_cast<SourceLines*>(context)->texts.emplace_back(cell_to_string(element));
}

SourceLines source_lines(const StackEntry* text) {
    SourceLines source;
    if (text->subscript_count == 0 && is_whole_array(text->cell))
        visit_elements(text->cell, add_element_line, &source);
    else
        source.texts.emplace_back(cell_to_string(text->cell));
    for (const std::string& line : source.texts) source.lines.push_back(line.c_str());
    return source;
}

// Evaluates the compiled expression and stores its value in `result`.
void evaluate_text(CodeBlock block, ValueCell* result) {
    bool saved_pattern = g_interp.pattern;
    g_interp.pattern = false;
    position_at_block(block);
    fetch();
    evaluate_expression_list();
    HeldEntry value(pop());
    ValueCell* cell = value.entry->cell;
    if (value.entry->subscript_count == 0 && is_whole_array(cell)) {
        if (cell->name)
            copy_array(result, cell, nullptr);
        else
            move_array(result, cell);
    } else {
        copy_value(result, cell);
    }
    release_entry(value.release());
    g_interp.pattern = saved_pattern;
}

// Compiles and runs the text; returns normally or by ExecuteAbort.
void run_text(const SourceLines& source, bool expression, ValueCell* result, ExecuteText& code) {
    code = g_calls.compiler.compile(source.lines.data(), static_cast<int>(source.lines.size()),
                                    expression);
    if (!code.block) return;
    if (expression) {
        evaluate_text(code.block, result);
    } else {
        run_action(code.block);
        set_cell_integer(result, 1);
    }
}

void release_text(ExecuteText& code) {
    if (code.block && g_calls.compiler.release) g_calls.compiler.release(code);
    code = ExecuteText{};
}

}  // namespace

ValueCell* execute_handler(int, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    SourceLines source =
        arg_count > 0 ? source_lines(argument_entry(0, arg_count)) : SourceLines{{""}, {}};
    if (source.lines.empty()) source.lines.push_back(source.texts.front().c_str());
    bool expression = arg_count > 1 && cell_truth(argument(1, arg_count));
    bool recover = arg_count > 2 && cell_truth(argument(2, arg_count));
    release_arguments(arg_count);
    empty_cell(result);

    if (g_errors.execute_running) {
        // The running execute is abandoned, whatever it asked for.
        g_errors.execute_recovers = true;
        report_error(4120);
        return result;
    }
    if (!g_calls.compiler.compile) {
        report_error(4440);
        return result;
    }

    InterpSnapshot saved = capture_interp();
    // The text runs inside the calling action: its end must not reclaim
    // elements that the caller's expression still refers to.
    ++g_interp.action_nesting;
    g_errors.execute_running = true;
    g_errors.execute_recovers = recover;
    ExecuteText code;
    int severity = -1;
    try {
        run_text(source, expression, result, code);
    } catch (const ExecuteAbort& abort) {
        severity = abort.severity;
    }
    g_errors.execute_running = false;
    g_errors.execute_recovers = false;
    if (severity >= 0) {
        abandon_interp(saved);
        release_text(code);
        if (severity == 6) end_program(6);
        if (result->elements) clear_array(result);
        drop_cell_regex(result);
        empty_cell(result);
        return result;
    }
    --g_interp.action_nesting;
    finish_interp(saved);
    release_text(code);
    // next, exit, cycle or endfile in the text take effect in the caller.
    if (g_interp.run_control != RUN_NONE) skip_to_block_end();
    return result;
}
