// The per-file and per-record sequence: INITIAL actions, the pattern pass
// over every record (ranges, GROUP, pattern-less rules), NOMATCH, FINAL
// actions, and the run-control statements as the loop sees them. It drives
// the interpreter over the records that src/io reads.
//
// Files of src/run/: record_loop (this header, the way in: the
// per-file sequence and the pattern pass) and pattern_shapes (common patterns
// run without the evaluator).
#pragma once

#include "io/file_entry.h"

// INITIAL actions, the record loop, FINAL actions. True when `exit` ran (the
// run-control flag is then left set).
bool process_file(FileEntry* entry);
// Reads and processes the records of the current input file until its end,
// endfile or exit.
void record_loop();
