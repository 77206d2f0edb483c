// Output files: entries of the output file list, found by name and opened on
// first use ("w" truncates, "a" appends), buffered, and flushed before every
// read of input, before system(), before a report on stderr and at exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "io/file_entry.h"

// The output entry for `name`, opened with mode ACCESS_WRITE or ACCESS_APPEND
// when new (a name already open is used as found, whatever the mode). Null
// when it cannot be opened (error 2000 is reported).
FileEntry* output_entry(const char* name, int mode);
// The "stdout" entry (print and printf without a file name).
inline FileEntry* stdout_entry() {
    if (!g_io.initialised) init_io();
    return &g_io.stdout_entry;
}

// Writes `length` bytes to the entry's stream; false when the entry has no
// stream or the stream reports an error.
bool write_output(FileEntry* entry, const char* text, std::size_t length);
// write_output for an entry with its own output block: the text joins the
// block, which is written out as it fills.
bool collect_output_text(FileEntry* entry, const char* text, std::size_t length);
// write_output with the common case in line: room in the entry's block.
inline bool append_output(FileEntry* entry, const char* text, std::size_t length) {
    if (entry->out_block && length <= entry->out_size - entry->out_used) {
        std::memcpy(entry->out_block + entry->out_used, text, length);
        entry->out_used += static_cast<std::uint32_t>(length);
        return !entry->out_failed;
    }
    return write_output(entry, text, length);
}
// Writes to the entry for `name` (opened with mode "w" on first use).
bool write_output_to(const char* name, const char* text, std::size_t length);
// Writes one character; false on a write error (or no stream).
bool write_output_char(FileEntry* entry, int c);
// Called by the print handlers at the end of each call: a terminal stream is
// flushed at once.
void finish_print_call(FileEntry* entry);

// append(name): 1 when an output entry for the name exists afterwards.
int append_file(const char* name);
// close(name): the output list first, then the input list. Warning 10 and 0
// when the name is on neither list.
int close_by_name(const char* name);
// Closes the streams of every file the utility opened (entries after
// "stdin" and after "stderr"); run after the END actions.
void close_all_at_exit();
// Flushes every output stream.
void flush_all_output();
