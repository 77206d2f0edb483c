// The compiler's entry points: utility text (from a file or from a buffer)
// in, the tables of g_program (src/interp/program.h) and the constant and
// variable tables of the value layer out. Every compile error is reported
// through report_error and ends the run (or abandons a recovering execute).
//
// Files of src/compiler/: program_structure.cpp (the top level, rule by
// rule; the way in is this header), scanner.cpp (tokens into instructions),
// expression.cpp and statement.cpp (the grammar), tables.cpp (keywords),
// source_excerpt.cpp (the source line and caret of an error), lint (the
// --lint warnings), compiler_internal.h (shared by this folder only).
// Include files are found through the hook the driver installs.
#pragma once

#include <cstdint>
#include <cstdio>

#include "interp/calls.h"
#include "interp/internal_form.h"
#include "platform/file_info.h"

// A file named by an include line, as the run sequence's file search found
// it: the open stream (the compiler closes it), its file-name part, the
// directory it was found in and what the directory says about it.
struct IncludeFile {
    std::FILE* stream = nullptr;
    const char* base_name = "";
    const char* directory = "";
    FileFacts facts;
};

// Finds the file of an include line ("name" searched as given, <name> along
// the search path too); reports error 2000 itself when there is none. The
// run sequence installs it before compiling, since finding files by name is
// its service.
using IncludeFinder = IncludeFile (*)(const char* name, bool use_path);
void set_include_finder(IncludeFinder finder);

// Notes the number of variables and of code blocks that exist before the
// first utility text of the run, so that the finishing step looks only at
// what the utility created. Called by the run sequence once, after the
// default action is compiled; the first compile_utility_* call does it
// itself if it has not been done.
void begin_compilation();

// Compiles one utility file. `file` is open for reading, positioned at its
// start; `utility_index` is its number in g_program.utility_files (see
// add_utility_file). Include lines inside it open further utility files.
// When `last` is true the finishing step runs afterwards.
void compile_utility_file(std::FILE* file, int utility_index, bool last);

// Compiles utility text held in a buffer (the command-line utility, utility
// number 0). The text is one line: a newline outside a quoted constant is
// error 5560. When `last` is true the finishing step runs afterwards.
void compile_utility_text(const char* text, bool last);

// The finishing step after the last utility text: closes a pending group,
// turns the constant lists into tables and turns names of user functions
// into OP_CALL. compile_utility_* call it when told `last`.
void finish_program();

// Compiles action text (normally "{ print $0; }") from a string into a
// one-piece block, as the default action for rules written without one.
// Stores it in g_program.default_action and returns it.
CodeBlock compile_default_action(const char* text);

// Compiles text given to execute: `line_count` lines (one line: a string
// argument; several: the elements of an array argument). With `expression`
// the text is one expression; otherwise it is a list of statements. The
// compiler's own state is saved and restored around the compilation, also
// when a recovering execute abandons it through ExecuteAbort.
ExecuteText compile_execute_text(const char* const* lines, int line_count, bool expression);
// Frees the code compiled by compile_execute_text, including the code
// blocks it handed out (the code-block table shrinks back).
void release_execute_code(ExecuteText& code);
// Gives the execute function these two as its compiler (the interpreter,
// below this layer, reaches them only through g_calls.compiler).
void install_execute_compiler();
