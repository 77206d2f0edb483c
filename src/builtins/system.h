// The output and system functions: putc and fputc write one character,
// append opens a file for appending, close closes a file by name, system
// runs a command, execute compiles and runs utility text at run time.
#pragma once

#include <cstdint>

struct ValueCell;

// putc(c), fputc(c, file) (5, 6): the character value c, or -1 when the
// write fails.
ValueCell* putc_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                        ValueCell* result);
// append(file) (13): 1 when the file is open for output afterwards, else 0.
ValueCell* append_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                          ValueCell* result);
// close(file) (15): 1 when an entry was closed (or is a standard stream),
// else 0 with warning 10.
ValueCell* close_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                         ValueCell* result);
// system(command) (60): flushes every output stream, runs the command
// through /bin/sh -c, waits for it and returns its exit status.
ValueCell* system_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                          ValueCell* result);
// execute(text [, expression [, recover]]) (61): the expression's value,
// 1 after statements, or an empty value when a recovering call was abandoned.
ValueCell* execute_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                           ValueCell* result);
