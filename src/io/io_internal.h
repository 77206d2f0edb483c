// Pieces shared by the files of the input and output subsystem; not used
// outside src/io.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/file_entry.h"
#include "values/value_cell.h"

struct ValueCell;
struct CompiledRegex;

// How the separator of a record search is found: the compiled expression,
// or a plain byte string scanned directly.
struct SeparatorSearch {
    CompiledRegex* regex = nullptr;
    const char* plain = nullptr;  // non-null: search these bytes literally
    std::uint32_t plain_length = 0;
    bool fold_case = false;
    bool release = false;  // regex was compiled for this one search
};

// Prepares the search for the separator held in `variable` (RS or another
// separator cell). Returns false when the value gives no usable expression.
bool prepare_separator(ValueCell* variable, SeparatorSearch* search);
// Releases what prepare_separator made for one search.
void finish_separator(SeparatorSearch* search);
// Leftmost separator in [text, end): its start and length (never empty).
bool search_separator(const SeparatorSearch* search, const char* text, const char* end,
                      const char** start, std::uint32_t* length);

// Truth of ECHO_INPUT as last assigned.
inline bool echo_input_on() {
    return g_io.echo_input;
}

// Text of a plain string that needs no automaton (no special character), or
// null; used for the direct scan of RS and FS strings.
bool plain_separator_text(const char* text, std::size_t length);

// Opens a file by name as given, filling `found` (the default opener).
bool open_file_as_given(const char* name, const char* mode, bool report, OpenedFile* found);

// Writes the pending output of every stream before input is read.
void flush_before_input();
// flush_all_output without reporting a failure (the flush that precedes an
// error report).
void flush_output_quietly();
// Reports the first failed write of the run (error 2070 with the file's name
// and the system's reason), which ends the run; a broken pipe ends it
// without a report. Nothing when no write failed.
void report_write_failure();
// Writes out, flushes and closes the entry's output stream; false when that
// failed (the failure is noted for report_write_failure).
bool close_output_stream(FileEntry* entry);
// Hands the output collected for the entry to its stream.
void drain_output(FileEntry* entry);
// Gives a new output entry (not a terminal) its own block in front of the
// stream, sized as the stream's buffer would have been.
void collect_output(FileEntry* entry);
// Frees the entry's output block (after draining it).
void drop_output_block(FileEntry* entry);

// Main loop: passes over the unread rest of an over-long record (up to and
// including the piece that ends at its separator) without counting it, and
// leaves the read position at the record end. False at end of input.
bool skip_record_rest(FileEntry* entry);

// read_record (without the separator) for the common case of the main loop:
// buffered input separated by newlines whose next record is wholly in the
// buffer. False, with nothing changed, when the case is another.
bool read_buffered_line(FileEntry* entry, char* destination, std::size_t size);

// Creates the field cells and points $0 at the record buffer (idempotent).
void init_fields();
