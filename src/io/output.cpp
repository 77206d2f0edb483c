#include "io/output.h"

#include <unistd.h>

#include <cstring>

#include "driver/errors.h"
#include "io/io_internal.h"
#include "platform/devices.h"

FileEntry* stdout_entry() {
    init_io();
    return &g_io.stdout_entry;
}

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

bool write_output(FileEntry* entry, const char* text, std::size_t length) {
    FILE* stream = entry_stream(entry);
    if (!stream) return false;
    if (length && std::fwrite(text, 1, length, stream) != length) return false;
    return !std::ferror(stream);
}

bool write_output_to(const char* name, const char* text, std::size_t length) {
    return write_output(output_entry(name, ACCESS_WRITE), text, length);
}

bool write_output_char(FileEntry* entry, int c) {
    FILE* stream = entry_stream(entry);
    if (!stream) return false;
    return std::putc(c, stream) != EOF && !std::ferror(stream);
}

void finish_print_call(FileEntry* entry) {
    if (entry && entry->is_terminal && entry->output_stream) std::fflush(entry->output_stream);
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
    return 1;
}

void flush_all_output() {
    for (FileEntry* e = g_io.output_files; e; e = e->next)
        if (e->output_stream) std::fflush(e->output_stream);
}

void flush_before_input() {
    flush_all_output();
}

void close_all_at_exit() {
    flush_all_output();
    for (FileEntry* e = g_io.input_files; e; e = e->next) {
        if (e->is_static) continue;
        if (e->input_stream) std::fclose(e->input_stream);
        e->input_stream = nullptr;
    }
    for (FileEntry* e = g_io.output_files; e; e = e->next) {
        if (e->is_static) continue;
        if (e->output_stream) std::fclose(e->output_stream);
        e->output_stream = nullptr;
    }
}
