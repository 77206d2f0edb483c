// The input built-in functions: getline, fgetline, srchrecord, fsrchrecord,
// getc, fgetc and get_FNR. They read the current input file (standard input
// in BEGIN and END) or a file named by the utility, sharing its entry with
// the main loop when the main loop reads the same name.
#pragma once

#include <cstdint>

#include "io/file_entry.h"
#include "values/value_cell.h"

struct InputFunctionState {
    // Records read into a variable rather than into $0.
    char message[RECORD_BUFFER_SIZE];
    // The separator of a paragraph search (an empty separator argument):
    // the start-up expression of two newlines.
    ValueCell paragraph{};
};
extern InputFunctionState& g_input;

// getline (7) and fgetline (8).
ValueCell* getline_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                           ValueCell* result);
// getc (9) and fgetc (10).
ValueCell* getc_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                        ValueCell* result);
// srchrecord (11) and fsrchrecord (12).
ValueCell* srchrecord_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                              ValueCell* result);
// get_FNR (16).
ValueCell* get_fnr_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                           ValueCell* result);
