// Start-up of the input and output subsystem: the six predefined entries and
// the hooks through which other layers reach io.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/errors.h"
#include "io/fields.h"
#include "io/io_internal.h"
#include "io/output.h"
#include "platform/devices.h"
#include "values/assign.h"
#include "values/variables.h"

static void name_static_entry(FileEntry* entry, const char* name, EntryKind kind) {
    entry->name = const_cast<char*>(name);
    entry->base_name = const_cast<char*>(name);
    entry->kind = kind;
    entry->is_static = true;
}

static const char* scanning_file_text() {
    ValueCell* filename = builtin_cell(VAR_FILENAME);
    return is_string_type(filename->type) ? filename->value.string : nullptr;
}

static unsigned long current_record_count() {
    return g_io.current_input ? g_io.current_input->input.record_counter : 0;
}

static void set_up_input_entries() {
    ValueCell* rs = builtin_cell(VAR_RS);
    FileEntry* in = &g_io.stdin_entry;
    name_static_entry(in, "stdin", ENTRY_STDIN);
    if (isatty(0)) {
        init_file_entry(in, stdin, nullptr, nullptr, 0, rs);
    } else {
        // Not a terminal: read in blocks like a file; the records are the same.
        char* block = g_io.stdin_block;
        block[0] = MARK_SHARED;
        init_file_entry(in, stdin, nullptr, block + 1, INPUT_BUFFER_SIZE, rs);
    }
    FileEntry* keys = &g_io.keyboard_entry;
    name_static_entry(keys, "keyboard", ENTRY_KEYBOARD);
    init_file_entry(keys, stdin, nullptr, nullptr, 0, rs);
    g_io.input_files = in;
    in->next = keys;
    keys->next = nullptr;
}

// A standard descriptor that the caller closed is held on /dev/null, so that
// no file opened later takes its number and receives what was meant for the
// standard stream. True when it was closed.
static bool hold_closed_descriptor(int fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
    int held = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (held >= 0 && held != fd) {
        dup2(held, fd);
        close(held);
    }
    return true;
}

static void set_up_output_entries(bool stdout_closed) {
    ValueCell* rs = builtin_cell(VAR_RS);
    FileEntry* aux = &g_io.stdaux_entry;
    FileEntry* prn = &g_io.stdprn_entry;
    FileEntry* out = &g_io.stdout_entry;
    FileEntry* err = &g_io.stderr_entry;
    name_static_entry(aux, "stdaux", ENTRY_STDAUX);
    name_static_entry(prn, "stdprn", ENTRY_STDPRN);
    name_static_entry(out, "stdout", ENTRY_STDOUT);
    name_static_entry(err, "stderr", ENTRY_STDERR);
    init_file_entry(aux, nullptr, nullptr, nullptr, 0, rs);
    init_file_entry(prn, nullptr, nullptr, nullptr, 0, nullptr);
    init_file_entry(out, nullptr, stdout, nullptr, 0, nullptr);
    init_file_entry(err, nullptr, stderr, nullptr, 0, nullptr);
    out->is_terminal = stream_is_terminal(stdout);
    // Output to a closed standard output fails as the closed stream would.
    if (stdout_closed) out->refused_error = EBADF;
    err->is_terminal = stream_is_terminal(stderr);
    // Output that no one watches as it comes is written in larger blocks,
    // collected in front of the stream; the points at which it is flushed
    // stay the same.
    if (!out->is_terminal) {
        std::fflush(stdout);
        if (std::setvbuf(stdout, nullptr, _IONBF, 0) == 0) {
            out->out_block = g_io.output_buffer;
            out->out_size = sizeof g_io.output_buffer;
        } else {
            std::setvbuf(stdout, g_io.output_buffer, _IOFBF, sizeof g_io.output_buffer);
        }
    }
    // Standard error is buffered too; it is flushed before every report,
    // after each print call when it is a terminal, and at exit.
    std::setvbuf(stderr, g_io.error_buffer, _IOFBF, sizeof g_io.error_buffer);
    g_io.output_files = aux;
    aux->next = prn;
    prn->next = out;
    out->next = err;
    err->next = nullptr;
}

void init_io() {
    if (g_io.initialised) return;
    g_io.initialised = true;
    hold_closed_descriptor(STDIN_FILENO);
    bool stdout_closed = hold_closed_descriptor(STDOUT_FILENO);
    hold_closed_descriptor(STDERR_FILENO);
    set_up_input_entries();
    set_up_output_entries(stdout_closed);
    init_fields();
    g_assignment_hook = assignment_hook;
    if (!g_regex_lookup.field_text) g_regex_lookup.field_text = field_text;
    if (!g_errors.scanning_file) g_errors.scanning_file = scanning_file_text;
    if (!g_errors.record_count) g_errors.record_count = current_record_count;
    if (!g_errors.flush_output) g_errors.flush_output = flush_output_quietly;
    if (!g_errors.close_output) g_errors.close_output = close_all_at_exit;
}
