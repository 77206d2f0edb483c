// The saved internal form: a compiled utility written to a file (-Ww) and
// run later without compiling (-f recognises the file by its header).
//
// The file is little-endian with no padding: the 38-byte header, the string
// and regular-expression constants, the five action lists, the rule list,
// the code-block table, the names of user variables, the local-name lists,
// the user functions and the table of utility files. It holds no values: a
// loaded utility starts exactly as a freshly compiled one.
#pragma once

#include <cstdio>

constexpr int SAVED_FORM_HEADER_SIZE = 38;
// 1..10, "Orvek Binary File", 10..1, 0.
extern const unsigned char kSavedFormHeader[SAVED_FORM_HEADER_SIZE];

// Writes the compiled program to `name` (created with mode "wb+"). False
// when the file cannot be created or written; nothing else is reported.
bool write_internal_form(const char* name);

// Reads a saved form from `file` (opened with mode "rb", positioned at its
// header) and installs it as the program's tables, in a run in which nothing
// but the default action has been compiled. The utility-file table is
// replaced by the saved one (entry 0 stays). A file that is truncated,
// damaged, or holds more than the tables can take is refused with error 2060
// naming `name` before any table is changed.
void load_internal_form(std::FILE* file, const char* name);
