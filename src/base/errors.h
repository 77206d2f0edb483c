// Error reporting and the memory helpers: the floor of the program. Nothing
// here includes any other subsystem; the layers above supply the context
// lines of a report through ErrorState.
//
// The floor folder, src/base/: errors.cpp (report_error, the report
// format and the ways a run ends), error_table.cpp (every numbered error with
// its text and severity), memory.cpp (xalloc and friends, which end in error
// 6010 instead of aborting). This header is the way in.
#pragma once

#include <cstddef>

// Context that a report prints, filled in by the layers that own it.
struct ErrorState {
    // File-name part of the utility file of the code being compiled or run
    // ("Command_Line" for command-line text and the default action).
    const char* (*action_file)() = nullptr;
    // Source line last passed by the instruction fetch (0 while compiling).
    long (*action_line)() = nullptr;
    // Text of FILENAME when it holds a string, otherwise null.
    const char* (*scanning_file)() = nullptr;
    // Records (or utility lines) read from the current file, 0 if none.
    unsigned long (*record_count)() = nullptr;
    // Flushes every output stream; run before a report and before any exit.
    void (*flush_output)() = nullptr;
    // Flushes and closes the utility's output files at the end of the run.
    void (*close_output)() = nullptr;
    // Writes the source line and a caret where compiling stopped (nothing
    // outside a compilation); runs after the context lines.
    void (*source_excerpt)() = nullptr;
    // When set and it returns true for a report, the report is not written
    // and report_error returns; `diverted` keeps the number (a trial
    // compilation of a regular expression under --lint).
    bool (*divert)(unsigned number, const char* message, int severity) = nullptr;
    unsigned diverted = 0;
    // Set while an `execute` call runs, and whether it asked to recover.
    bool execute_running = false;
    bool execute_recovers = false;
};

extern ErrorState& g_errors;

// Thrown by report_error to the running `execute` call that asked to
// recover; carries the severity (4 in place of a warning's 0).
struct ExecuteAbort {
    int severity;
};

// One row of the table of numbered errors.
struct ErrorEntry {
    unsigned number;
    int severity;
    const char* message;
};
extern const ErrorEntry kErrorTable[];
extern const int kErrorTableSize;

// Looks up an error's row; null when the number is not in the table.
const ErrorEntry* find_error(unsigned number);

// Writes "Error (n): message" and the context lines to standard error, then
// returns (severity 0), throws ExecuteAbort (recovering `execute`), or ends
// the program with the severity as exit status.
void report_error(unsigned number, const char* message, int severity);
// The same with the table's fixed text and severity.
void report_error(unsigned number);
// The same with the table's text followed by `detail` (a name or value).
void report_error_with(unsigned number, const char* detail);

// Ends the program: flushes and closes output first so nothing is lost.
[[noreturn]] void end_program(int status);

// Makes a failed allocation of the standard library (operator new, the
// containers) end the run with error 6010 as xrealloc does, and holds back
// the memory that the report needs. Run once at start-up.
void install_memory_handler();
// Allocation that reports exhaustion (6000, 6010) and never returns null.
void* xalloc(std::size_t count, std::size_t size);
void* xrealloc(void* block, std::size_t size);
// Copy of `text` one byte into an xalloc block; the byte before it is the
// mark (0 = owned by its cell, nonzero = shared and permanent).
char* xstrdup(const char* text);
char* xstrndup(const char* text, std::size_t length);
// Releases a string from xstrdup if its mark says it is owned.
void xfree_string(char* text);
