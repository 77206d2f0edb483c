// The per-file and per-record loop: INITIAL actions, the pattern pass over
// every record (ranges, GROUP, pattern-less rules), NOMATCH, FINAL actions,
// the run-control statements as the loop sees them, and NR, FNR, RT,
// FILENAME and the file variables.
#pragma once

#include <cstddef>

#include "io/file_entry.h"

// Makes the named file (null or "-": standard input) the current input file
// and sets FILENAME and the file variables from it. Opens the file when it
// is not on the input list yet (error 2000 when it cannot be opened).
FileEntry* open_main_input(const char* name);
// INITIAL actions, the record loop, FINAL actions. True when `exit` ran (the
// run-control flag is then left set).
bool process_file(FileEntry* entry);
// Reads and processes the records of the current input file until its end,
// endfile or exit.
void record_loop();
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
