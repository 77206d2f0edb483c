#include "io/output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/errors.h"
#include "io/io_internal.h"
#include "platform/devices.h"

FileEntry* output_entry(const char* name, int mode) {
    return open_file_entry(name, OUTPUT_FILE_LIST, mode, true);
}

// The printer and serial entries open their devices on first use; a device
// that cannot be opened leaves the entry without a stream, silently.
static FILE* entry_stream(FileEntry* entry) {
    if (!entry) return nullptr;
    if (!entry->output_stream && !entry->device_tried &&
        (entry->kind == ENTRY_STDPRN || entry->kind == ENTRY_STDAUX)) {
        entry->device_tried = true;
        entry->output_stream =
            entry->kind == ENTRY_STDPRN ? open_printer_device() : open_serial_device();
    }
    return entry->output_stream;
}

// Keeps the first failed write of the run for one report; the entry writes
// nothing more, so that output already written stays as it is.
static void note_write_failure(FileEntry* entry, int error) {
    if (entry->out_failed) return;
    entry->out_failed = true;
    entry->out_used = 0;
    WriteFailure& failure = g_io.write_failure;
    if (failure.pending || failure.reported) return;
    failure.pending = true;
    failure.error = error ? error : EIO;
    failure.name = entry->name ? entry->name : "";
}

// Whether the entry may still write; a refused entry notes its reason.
static bool entry_writable(FileEntry* entry) {
    if (entry->out_failed) return false;
    if (entry->refused_error) {
        note_write_failure(entry, entry->refused_error);
        return false;
    }
    return true;
}

// Gives `n` bytes to the entry's stream; false when it reports an error.
static bool pass_to_stream(FileEntry* entry, const char* text, std::size_t n) {
    if (!entry_writable(entry)) return false;
    FILE* stream = entry->output_stream;
    errno = 0;
    bool complete = std::fwrite(text, 1, n, stream) == n;
    if (!complete || std::ferror(stream)) {
        note_write_failure(entry, errno);
        return false;
    }
    return true;
}

// Flushes the stream of an entry that writes through it.
static void flush_stream(FileEntry* entry) {
    if (entry->out_failed || !entry->output_stream) return;
    errno = 0;
    if (std::fflush(entry->output_stream) != 0 || std::ferror(entry->output_stream))
        note_write_failure(entry, errno);
}

void report_write_failure() {
    WriteFailure& failure = g_io.write_failure;
    if (!failure.pending) return;
    failure.pending = false;
    failure.reported = true;
    // A reader that went away (a pipe's other end closed) ends the output:
    // the run stops without a report.
    if (failure.error == EPIPE) end_program(2);
    std::string detail = failure.name + " (" + std::strerror(failure.error) + ")";
    // Lost output is no fault of text run by a recovering execute: the run
    // ends there too.
    g_errors.execute_recovers = false;
    report_error_with(2070, detail.c_str());
}

void drain_output(FileEntry* entry) {
    if (!entry->out_used) return;
    std::uint32_t n = entry->out_used;
    entry->out_used = 0;
    pass_to_stream(entry, entry->out_block, n);
}

// Text that does not fit the block's room: the block is filled and written,
// whole blocks of the rest go straight out and what remains is kept, as a
// fully buffered stream does. After a failed write the rest is dropped, as
// there too.
static void write_blocks(FileEntry* entry, const char* text, std::size_t length) {
    std::size_t room = entry->out_size - entry->out_used;
    std::memcpy(entry->out_block + entry->out_used, text, room);
    text += room;
    length -= room;
    std::uint32_t full = entry->out_size;
    entry->out_used = 0;
    if (!pass_to_stream(entry, entry->out_block, full)) return;
    std::size_t whole = length - length % entry->out_size;
    if (whole && !pass_to_stream(entry, text, whole)) return;
    std::memcpy(entry->out_block, text + whole, length - whole);
    entry->out_used = static_cast<std::uint32_t>(length - whole);
}

bool collect_output_text(FileEntry* entry, const char* text, std::size_t length) {
    if (entry->out_failed) return false;
    if (length <= entry->out_size - entry->out_used) {
        std::memcpy(entry->out_block + entry->out_used, text, length);
        entry->out_used += static_cast<std::uint32_t>(length);
    } else {
        write_blocks(entry, text, length);
    }
    return !entry->out_failed;
}

// Text a standard stream holds goes out before a stream that shares its
// file writes, so that the file receives both in the order written.
static void drain_shared(FileEntry* entry) {
    if (!entry || !entry->shares_with) return;
    drain_output(entry->shares_with);
    flush_stream(entry->shares_with);
}

bool write_output(FileEntry* entry, const char* text, std::size_t length) {
    if (entry && entry->out_block) return collect_output_text(entry, text, length);
    drain_shared(entry);
    FILE* stream = entry_stream(entry);
    if (!stream || !entry_writable(entry)) return false;
    return !length || pass_to_stream(entry, text, length);
}

bool write_output_to(const char* name, const char* text, std::size_t length) {
    return write_output(output_entry(name, ACCESS_WRITE), text, length);
}

bool write_output_char(FileEntry* entry, int c) {
    if (entry && entry->out_block) {
        char byte = static_cast<char>(c);
        return collect_output_text(entry, &byte, 1);
    }
    drain_shared(entry);
    FILE* stream = entry_stream(entry);
    if (!stream || !entry_writable(entry)) return false;
    errno = 0;
    if (std::putc(c, stream) == EOF || std::ferror(stream)) {
        note_write_failure(entry, errno);
        return false;
    }
    return true;
}

// The smallest block worth collecting; a stream whose buffer would be
// smaller writes through as it is.
constexpr std::size_t MIN_OUTPUT_BLOCK = 128;

void collect_output(FileEntry* entry) {
    FILE* stream = entry->output_stream;
    if (!stream || entry->is_terminal || entry->out_block) return;
    // The buffer the stream would have chosen: its file's block size, at
    // most BUFSIZ.
    std::size_t size = BUFSIZ;
    struct stat facts;
    if (fstat(fileno(stream), &facts) == 0 && facts.st_blksize > 0 &&
        static_cast<std::size_t>(facts.st_blksize) < size)
        size = static_cast<std::size_t>(facts.st_blksize);
    if (size < MIN_OUTPUT_BLOCK || std::setvbuf(stream, nullptr, _IONBF, 0) != 0) return;
    entry->out_block = static_cast<char*>(xalloc(size, 1));
    entry->out_size = static_cast<std::uint32_t>(size);
    entry->out_used = 0;
    entry->owns_out_block = true;
}

void drop_output_block(FileEntry* entry) {
    if (!entry->out_block) return;
    drain_output(entry);
    if (entry->owns_out_block) std::free(entry->out_block);
    entry->out_block = nullptr;
    entry->owns_out_block = false;
    entry->out_size = 0;
}

void finish_print_call(FileEntry* entry) {
    if (entry && entry->is_terminal) flush_stream(entry);
    if (g_io.write_failure.pending) report_write_failure();
}

int append_file(const char* name) {
    return output_entry(name, ACCESS_APPEND) ? 1 : 0;
}

int close_by_name(const char* name) {
    init_io();
    FileEntry* entry = find_file_entry(name, OUTPUT_FILE_LIST);
    FileListKind list = OUTPUT_FILE_LIST;
    if (!entry) {
        entry = find_file_entry(name, INPUT_FILE_LIST);
        list = INPUT_FILE_LIST;
    }
    if (!entry || release_file_entry(entry, list) == 0) {
        report_error_with(10, name ? name : "");
        return 0;
    }
    report_write_failure();
    return 1;
}

void flush_output_quietly() {
    for (FileEntry* e = g_io.output_files; e; e = e->next) {
        if (!e->output_stream) continue;
        drain_output(e);
        flush_stream(e);
    }
}

void flush_all_output() {
    flush_output_quietly();
    report_write_failure();
}

void flush_before_input() {
    flush_all_output();
}

bool close_output_stream(FileEntry* entry) {
    if (!entry->output_stream) return true;
    drop_output_block(entry);
    flush_stream(entry);
    errno = 0;
    bool closed = std::fclose(entry->output_stream) == 0;
    entry->output_stream = nullptr;
    if (!closed) note_write_failure(entry, errno);
    return closed;
}

void close_all_at_exit() {
    flush_output_quietly();
    for (FileEntry* e = g_io.input_files; e; e = e->next) {
        if (e->is_static) continue;
        if (e->input_stream) std::fclose(e->input_stream);
        e->input_stream = nullptr;
    }
    for (FileEntry* e = g_io.output_files; e; e = e->next)
        if (!e->is_static) close_output_stream(e);
    report_write_failure();
}
