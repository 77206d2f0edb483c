// The main input: the current input file (a file operand or standard
// input) with FILENAME and the file variables, NR, FNR and RT, and the read
// of the next main record (over-long records, RECLEN, file search mode).
// The record loop that runs the rules over those records sits above the
// interpreter, in src/run/.
#pragma once

#include <cstddef>

#include "io/file_entry.h"

// Makes the named file (null or "-": standard input) the current input file
// and sets FILENAME and the file variables from it. Opens the file when it
// is not on the input list yet (error 2000 when it cannot be opened).
FileEntry* open_main_input(const char* name);
// Releases a named input file after processing; FILENAME becomes empty.
void close_main_input(FileEntry* entry);
// open_main_input for a file operand, whose entry is remembered until it is
// released; close_operand_input releases it after processing unless an
// action has released it already (its memory may then hold another entry).
FileEntry* open_operand_input(const char* name);
void close_operand_input();
// The current input file, or null outside the file loop.
FileEntry* current_input_file();

// Sets NR and FNR from the entry's record counter (null: FNR restarts). NR
// grows by the entry's records that it does not hold yet: the reads of a
// named file (fgetline, fsrchrecord, fgetc) leave NR alone, and their
// records enter it once the main loop or getline reaches that file.
void update_record_counts(FileEntry* entry);
// The main loop's read: skips the unread rest of an over-long record,
// honours RECLEN and file search mode. Null at end of input.
char* read_main_record(char* destination, std::size_t size, FileEntry* entry);
// Sets RT from the separator of the entry's last record.
void set_record_terminator(FileEntry* entry);
// Copies RECLEN's setting into the entry before a read (getline uses it too).
void apply_fixed_length(FileEntry* entry);
