#include "io/file_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/errors.h"
#include "io/io_internal.h"
#include "io/output.h"
#include "platform/devices.h"
#include "platform/file_info.h"
#include "values/constants.h"
#include "values/value_cell.h"

// Laid out when the program is loaded, not built at start-up: its buffers
// are pages that the system supplies as they are first used, where a heap
// copy cleared at start-up touched every page of it.
constinit IoState g_io_object{};
IoState& g_io = g_io_object;

// ---------------------------------------------------------------------------
// Callbacks through which the matcher moves over an entry's records.

static FileEntry* owner_of(RegexInput* input) {
    return static_cast<FileEntry*>(input->owner);
}

static bool input_next_record(RegexInput* input) {
    return next_record(owner_of(input));
}

static void input_find_separator(RegexInput* input) {
    FileEntry* entry = owner_of(input);
    char* start = nullptr;
    std::uint32_t length = 0;
    if (find_separator(entry, &start, &length)) {
        input->record_end = start;
        input->separator_length = length;
    } else {
        input->record_end = input->data_end;
        input->separator_length = 0;
    }
}

static int input_read_char(RegexInput* input) {
    return read_char(owner_of(input));
}

void init_file_entry(FileEntry* entry, FILE* input_stream, FILE* output_stream, char* buffer,
                     std::uint32_t capacity, ValueCell* separator) {
    entry->input_stream = input_stream;
    entry->output_stream = output_stream;
    RegexInput& in = entry->input;
    in = RegexInput{};
    in.buffer_start = buffer;
    in.buffer_limit = buffer ? buffer + capacity : nullptr;
    in.read_position = in.data_end = in.record_start = in.record_end = buffer;
    in.owner = entry;
    in.next_record = input_next_record;
    in.find_separator = input_find_separator;
    in.read_char = input_read_char;
    in.keyboard = entry->kind == ENTRY_KEYBOARD;
    entry->capacity = capacity;
    entry->keep_record = true;
    entry->stream_eof = false;
    entry->record_cut = false;
    entry->rest_unread = false;
    entry->counted_records = 0;
    // Character-mode entries have no buffer of their own to fill.
    entry->filled = capacity == 0;
    entry->fixed_length = 0;
    entry->separator = separator;
    entry->delivered_length = 0;
}

// ---------------------------------------------------------------------------
// Lists

static FileEntry** list_head(FileListKind list) {
    return list == INPUT_FILE_LIST ? &g_io.input_files : &g_io.output_files;
}

FileEntry* find_file_entry(const char* name, FileListKind list) {
    if (!name) return nullptr;
    for (FileEntry* e = *list_head(list); e; e = e->next)
        if (std::strcmp(e->name, name) == 0) return e;
    return nullptr;
}

static void append_to_list(FileEntry* entry, FileListKind list) {
    FileEntry** link = list_head(list);
    while (*link) link = &(*link)->next;
    entry->next = nullptr;
    *link = entry;
}

static bool unlink_from_list(FileEntry* entry, FileListKind list) {
    for (FileEntry** link = list_head(list); *link; link = &(*link)->next) {
        if (*link == entry) {
            *link = entry->next;
            entry->next = nullptr;
            return true;
        }
    }
    return false;
}

static char* copy_string(const char* text) {
    std::size_t n = std::strlen(text);
    char* copy = static_cast<char*>(xalloc(n + 1, 1));
    std::memcpy(copy, text, n + 1);
    return copy;
}

void report_file_not_opened(const char* name, int error) {
    struct stat facts;
    if (stat(name, &facts) == 0 && S_ISDIR(facts.st_mode)) error = EISDIR;
    std::string detail = name;
    // A file that does not exist is what the message says already.
    if (error && error != ENOENT) detail = detail + " (" + std::strerror(error) + ")";
    report_error_with(2000, detail.c_str());
}

// The name and directory of a file just opened, kept until the next opening.
static void describe_opened(const char* name, FILE* stream, OpenedFile* found) {
    std::string& base = g_io.opened_base;
    std::string& directory = g_io.opened_directory;
    const char* slash = std::strrchr(name, '/');
    base = slash ? slash + 1 : name;
    if (slash) {
        directory.assign(name, slash + 1 - name);
    } else {
        char cwd[4096];
        directory = getcwd(cwd, sizeof cwd) ? cwd : "";
        if (directory.empty() || directory.back() != '/') directory += '/';
    }
    *found = OpenedFile{};
    found->stream = stream;
    found->base_name = base.c_str();
    found->directory = directory.c_str();
    stream_file_facts(stream, found->base_name, &found->facts);
}

bool open_file_as_given(const char* name, const char* mode, bool report, OpenedFile* found) {
    FILE* stream = std::fopen(name, mode);
    if (!stream) {
        if (report) report_file_not_opened(name, errno);
        return false;
    }
    describe_opened(name, stream, found);
    return true;
}

bool names_standard_input(const char* name) {
    struct stat named;
    struct stat standard;
    return stat(name, &named) == 0 && fstat(STDIN_FILENO, &standard) == 0 &&
           named.st_dev == standard.st_dev && named.st_ino == standard.st_ino;
}

// A name for the file, pipe or device that standard output or standard
// error goes to ("/dev/stdout", "/dev/stderr", or a redirected file itself)
// continues that stream through a copy of its descriptor: opening a file
// anew would truncate what was written, two streams at two offsets of one
// file write over each other, and a second stream of one pipe delivers its
// text out of order.
// Returns the standard entry whose file the new stream shares.
static FileEntry* open_standard_file(const char* name, OpenedFile* found) {
    struct stat named;
    if (stat(name, &named) != 0) return nullptr;
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        // A standard output the caller closed only holds /dev/null's place.
        if (fd == STDOUT_FILENO && g_io.stdout_entry.refused_error) continue;
        struct stat standard;
        if (fstat(fd, &standard) != 0 || standard.st_dev != named.st_dev ||
            standard.st_ino != named.st_ino)
            continue;
        int copy = dup(fd);
        FILE* stream = copy < 0 ? nullptr : fdopen(copy, "w");
        if (!stream) {
            if (copy >= 0) close(copy);
            return nullptr;
        }
        describe_opened(name, stream, found);
        return fd == STDOUT_FILENO ? &g_io.stdout_entry : &g_io.stderr_entry;
    }
    return nullptr;
}

FileEntry* open_file_entry(const char* name, FileListKind list, int mode, bool create) {
    if (!name) return nullptr;
    init_io();
    if (FileEntry* found = find_file_entry(name, list)) return found;
    if (!create) return nullptr;
    const char* mode_text = mode == ACCESS_READ ? "r" : mode == ACCESS_APPEND ? "a" : "w";
    // The facts taken at opening (FILESIZE) include what this run has
    // written to the file so far.
    if (mode == ACCESS_READ) flush_all_output();
    OpenedFile opened;
    bool (*opener)(const char*, const char*, bool, OpenedFile*) =
        g_io.open_file ? g_io.open_file : open_file_as_given;
    FileEntry* standard = mode != ACCESS_READ ? open_standard_file(name, &opened) : nullptr;
    if (!standard && (!opener(name, mode_text, true, &opened) || !opened.stream)) return nullptr;

    FileEntry* entry = new FileEntry();
    entry->kind = ENTRY_FILE;
    ValueCell* rs = g_io.stdin_entry.separator;
    if (mode == ACCESS_READ) {
        // One mark byte in front of the buffer says the entry owns it.
        char* block = static_cast<char*>(xalloc(INPUT_BUFFER_SIZE + 1, 1));
        block[0] = 0;
        entry->owns_buffer = true;
        init_file_entry(entry, opened.stream, nullptr, block + 1, INPUT_BUFFER_SIZE, rs);
        struct stat facts;
        if (fstat(fileno(opened.stream), &facts) == 0 && S_ISREG(facts.st_mode))
            entry->staging = static_cast<char*>(xalloc(STAGING_SIZE, 1));
    } else {
        init_file_entry(entry, nullptr, opened.stream, nullptr, 0, rs);
        // A stream that shares a standard stream's file is flushed after
        // each call, as a terminal is, and the standard stream before it.
        entry->shares_with = standard;
        entry->is_terminal = standard || stream_is_terminal(opened.stream);
        collect_output(entry);
    }
    entry->name = copy_string(name);
    entry->base_name = copy_string(opened.base_name ? opened.base_name : name);
    if (opened.directory && *opened.directory) entry->directory = copy_string(opened.directory);
    entry->facts = opened.facts;
    append_to_list(entry, list);
    return entry;
}

static void free_entry(FileEntry* entry) {
    if (entry->owns_buffer && entry->input.buffer_start) std::free(entry->input.buffer_start - 1);
    std::free(entry->name);
    std::free(entry->base_name);
    std::free(entry->directory);
    std::free(entry->separator_text);
    std::free(entry->staging);
    delete entry;
}

int release_file_entry(FileEntry* entry, FileListKind list) {
    if (!entry) return 0;
    bool on_list = false;
    for (FileEntry* e = *list_head(list); e; e = e->next)
        if (e == entry) on_list = true;
    if (!on_list) return 0;
    if (entry->is_static) return 1;
    if (!entry->input_stream && !entry->output_stream) return 0;
    int failed = 0;
    if (entry->input_stream && std::fclose(entry->input_stream) != 0) failed = 1;
    entry->input_stream = nullptr;
    // Output that cannot be written or closed is a failed write, reported as
    // such by the caller.
    close_output_stream(entry);
    if (failed) {
        report_error(4100);
        return 1;
    }
    unlink_from_list(entry, list);
    if (g_io.current_input == entry) g_io.current_input = nullptr;
    if (g_io.operand_input == entry) g_io.operand_input = nullptr;
    free_entry(entry);
    return 1;
}

// ---------------------------------------------------------------------------
// Buffer mechanics

static bool can_shift(const FileEntry* entry) {
    return entry->filled && entry->input.buffer_start;
}

static void move_kept_text(FileEntry* entry) {
    RegexInput& in = entry->input;
    // The earliest of the read position, the record start and the matcher's
    // positions.
    char* keep = regex_input_keep_from(&in);
    if (keep && keep > in.buffer_start) {
        std::ptrdiff_t distance = keep - in.buffer_start;
        std::memmove(in.buffer_start, keep, static_cast<std::size_t>(in.data_end - keep));
        regex_input_moved(&in, keep, distance);
    }
}

// The buffer after the data holds zeros.
static void clear_free_space(FileEntry* entry) {
    RegexInput& in = entry->input;
    if (in.data_end < in.buffer_limit)
        std::memset(in.data_end, 0, static_cast<std::size_t>(in.buffer_limit - in.data_end));
}

void shift_buffer(FileEntry* entry) {
    if (!can_shift(entry)) return;
    move_kept_text(entry);
    clear_free_space(entry);
}

// One read(2) of up to `room` bytes; pipes deliver what has arrived so far.
static long read_stream(FILE* stream, char* into, std::size_t room) {
    int fd = fileno(stream);
    for (;;) {
        ssize_t n = read(fd, into, room);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

// Up to `room` bytes of the entry's stream. Output is flushed before every
// read of the stream itself.
static long read_input(FileEntry* entry, char* into, std::size_t room) {
    if (!entry->staging) {
        flush_before_input();
        return read_stream(entry->input_stream, into, room);
    }
    if (entry->staged_from >= entry->staged_to) {
        flush_before_input();
        long n = read_stream(entry->input_stream, entry->staging, STAGING_SIZE);
        if (n <= 0) return n;
        entry->staged_from = 0;
        entry->staged_to = static_cast<std::uint32_t>(n);
    }
    std::size_t n = entry->staged_to - entry->staged_from;
    if (n > room) n = room;
    std::memcpy(into, entry->staging + entry->staged_from, n);
    entry->staged_from += static_cast<std::uint32_t>(n);
    return static_cast<long>(n);
}

// As shift_buffer followed by a read into the free space; only the space
// the read leaves is cleared.
std::uint32_t refill_buffer(FileEntry* entry) {
    RegexInput& in = entry->input;
    bool shifted = can_shift(entry);
    if (shifted) move_kept_text(entry);
    if (!entry->input_stream || entry->stream_eof) {
        if (shifted) clear_free_space(entry);
        in.at_end = true;
        return 0;
    }
    std::size_t room = static_cast<std::size_t>(in.buffer_limit - in.data_end);
    entry->filled = true;
    if (room == 0) return 0;
    long n = read_input(entry, in.data_end, room);
    if (n > 0) in.data_end += n;
    if (shifted) clear_free_space(entry);
    if (n <= 0) {
        // A read error ends the input as end of file does.
        entry->stream_eof = true;
        return 0;
    }
    return static_cast<std::uint32_t>(n);
}

// The separator search; *open_end is set when the match found ends at the
// data end and is an expression's, which more data could lengthen.
static bool separated_by_newlines(const FileEntry* entry) {
    const ValueCell* rs = entry->separator;
    return rs && rs->type == CELL_REGEX && rs->value.regex_index == REGEX_NEWLINE &&
           rs->element_count == 0;
}

static bool search_buffer(FileEntry* entry, char** start, std::uint32_t* length, bool* open_end) {
    RegexInput& in = entry->input;
    *open_end = false;
    if (in.record_start >= in.data_end) return false;
    if (separated_by_newlines(entry)) {
        // The default separator: one newline, found directly.
        const void* hit = std::memchr(in.record_start, '\n',
                                      static_cast<std::size_t>(in.data_end - in.record_start));
        if (!hit) return false;
        *start = static_cast<char*>(const_cast<void*>(hit));
        *length = 1;
        return true;
    }
    SeparatorSearch search;
    if (!prepare_separator(entry->separator, &search)) return false;
    const char* found = nullptr;
    bool ok = search_separator(&search, in.record_start, in.data_end, &found, length);
    if (ok) {
        *start = in.record_start + (found - in.record_start);
        *open_end = !search.plain && *start + *length == in.data_end;
    }
    finish_separator(&search);
    return ok;
}

bool find_separator(FileEntry* entry, char** start, std::uint32_t* length) {
    bool open_end;
    return search_buffer(entry, start, length, &open_end);
}

// Locates the record after the current one. `count` is false when the main
// loop passes over the rest of an over-long record, which is not a record
// of its own.
static bool locate_record(FileEntry* entry, bool count) {
    RegexInput& in = entry->input;
    in.record_start = in.record_end + in.separator_length;
    // The previous separator is not kept: the buffer has room for the
    // whole record.
    if (in.read_position < in.record_start) in.read_position = in.record_start;
    entry->record_cut = false;
    entry->rest_unread = false;

    std::uint32_t fixed = entry->fixed_length;
    if (fixed > 0) {
        if (fixed > entry->capacity) fixed = entry->capacity;
        if (static_cast<std::uint32_t>(in.data_end - in.record_start) < fixed) {
            refill_buffer(entry);
            while (!entry->stream_eof &&
                   static_cast<std::uint32_t>(in.data_end - in.record_start) < fixed &&
                   refill_buffer(entry) > 0) {
            }
        }
        std::uint32_t available = static_cast<std::uint32_t>(in.data_end - in.record_start);
        std::uint32_t length = available < fixed ? available : fixed;
        in.separator_length = 0;
        in.record_end = in.record_start + length;
        if (length == 0) {
            in.at_end = true;
            return false;
        }
        in.at_end = false;
        if (count) ++in.record_counter;
        return true;
    }

    char* sep = nullptr;
    std::uint32_t sep_length = 0;
    bool open_end = false;
    bool found = entry->filled && search_buffer(entry, &sep, &sep_length, &open_end);
    bool full = false;
    // Read on until a separator arrives, the input ends or the buffer is
    // full: a pipe may deliver a record in several pieces. A separator that
    // ends where the data ends may go on in the data not read yet.
    while ((!found || open_end) && entry->input_stream && !entry->stream_eof) {
        std::uint32_t n = refill_buffer(entry);
        // Searched again in any case: the refill may have moved the text.
        found = search_buffer(entry, &sep, &sep_length, &open_end);
        if (n == 0) {
            full = !entry->stream_eof;
            break;
        }
    }
    if (found) {
        in.record_end = sep;
        in.separator_length = sep_length;
        in.at_end = false;
        if (count) ++in.record_counter;
        return true;
    }
    in.record_end = in.data_end;
    in.separator_length = 0;
    if (in.record_start >= in.data_end) {
        in.at_end = true;
        return false;
    }
    // Unterminated text: the last record, or a piece of an over-long one.
    entry->record_cut = full;
    in.at_end = false;
    if (count) ++in.record_counter;
    return true;
}

bool next_record(FileEntry* entry) {
    if (!entry || entry_character_mode(entry)) return false;
    return locate_record(entry, true);
}

// The read position only ever moves forward here: characters that read_char
// took past the record end are not delivered again.
static void pass_record_end(RegexInput& in) {
    if (in.read_position < in.record_end) in.read_position = in.record_end;
}

bool skip_record_rest(FileEntry* entry) {
    RegexInput& in = entry->input;
    if (!entry->record_cut && !entry->rest_unread) return true;
    while (entry->record_cut) {
        pass_record_end(in);
        if (!locate_record(entry, false)) return false;
    }
    pass_record_end(in);
    entry->rest_unread = false;
    return true;
}

// ---------------------------------------------------------------------------
// Characters

static int read_stdin_char(FileEntry* entry) {
    flush_before_input();
    int c = std::getc(entry->input_stream);
    if (c == EOF) {
        entry->input.at_end = true;
        entry->stream_eof = true;
        return std::feof(entry->input_stream) ? 0 : -1;
    }
    if (echo_input_on()) {
        FileEntry* out = stdout_entry();
        write_output_char(out, c);
        finish_print_call(out);
    }
    return c;
}

int read_char(FileEntry* entry) {
    if (!entry) return 0;
    RegexInput& in = entry->input;
    if (entry->kind == ENTRY_KEYBOARD) {
        if (in.at_end) return 0;
        flush_before_input();
        int c = read_keyboard_key(echo_input_on());
        if (c < 0) {
            in.at_end = true;
            return 0;
        }
        return c;
    }
    if (entry_character_mode(entry)) {
        if (in.at_end || !entry->input_stream) return 0;
        return read_stdin_char(entry);
    }
    // Buffered: the bytes still in the buffer come before the end of input.
    if (in.read_position >= in.data_end || !entry->filled) {
        in.record_end = in.read_position;
        in.separator_length = 0;
        if (!next_record(entry)) return 0;
        in.read_position = in.record_start;
        if (in.read_position >= in.data_end) return 0;
    }
    return static_cast<unsigned char>(*in.read_position++);
}

// ---------------------------------------------------------------------------
// Records

static void keep_separator_text(FileEntry* entry, const char* text, std::uint32_t length) {
    if (length + 1 > entry->separator_capacity) {
        entry->separator_capacity = length + 50;
        entry->separator_text =
            static_cast<char*>(xrealloc(entry->separator_text, entry->separator_capacity));
    }
    std::memcpy(entry->separator_text, text, length);
    entry->separator_text[length] = 0;
}

// Character mode: characters arrive one at a time into the destination and
// the separator is searched over what has arrived. A separator that ends at
// the last character read is taken at once, so that an interactive record is
// delivered when its line is typed.
static char* read_record_characters(FileEntry* entry, char* destination, std::size_t size,
                                    bool include_separator) {
    RegexInput& in = entry->input;
    if (in.at_end || size == 0) return nullptr;
    // Fixed-length records have no separator.
    std::size_t limit = size;
    if (entry->fixed_length > 0 && entry->fixed_length + 1 < size) limit = entry->fixed_length + 1;
    SeparatorSearch search;
    bool have_separator = entry->fixed_length == 0 && prepare_separator(entry->separator, &search);
    std::size_t count = 0, scan_from = 0;
    const char* sep = nullptr;
    std::uint32_t sep_length = 0;
    bool found = false;
    while (count + 1 < limit) {
        int c = read_char(entry);
        if (c == 0 && entry->kind == ENTRY_KEYBOARD && !in.at_end) continue;
        if (c <= 0) break;
        destination[count++] = static_cast<char>(c);
        if (!have_separator) continue;
        // A plain separator that is new must end at the new character; an
        // expression is searched over the whole record so far.
        if (search.plain)
            scan_from = count >= search.plain_length ? count - search.plain_length : 0;
        if (search_separator(&search, destination + scan_from, destination + count, &sep,
                             &sep_length)) {
            found = true;
            break;
        }
    }
    if (have_separator) finish_separator(&search);
    if (count == 0 && !found) {
        in.at_end = true;
        return nullptr;
    }
    std::size_t text_length = found ? static_cast<std::size_t>(sep - destination) : count;
    if (found) {
        keep_separator_text(entry, sep, sep_length);
        in.separator_length = sep_length;
    } else {
        in.separator_length = 0;
    }
    std::size_t end = include_separator ? count : text_length;
    destination[end] = 0;
    entry->delivered_length = static_cast<std::uint32_t>(end);
    // Full without a separator: the rest of the record follows.
    entry->record_cut = !found && entry->fixed_length == 0 && count + 1 >= limit;
    ++in.record_counter;
    in.at_end = false;
    return destination;
}

bool read_buffered_line(FileEntry* entry, char* destination, std::size_t size) {
    RegexInput& in = entry->input;
    if (entry_character_mode(entry) || !entry->filled || in.at_end || entry->fixed_length > 0 ||
        in.read_position < in.record_end || !separated_by_newlines(entry))
        return false;
    char* start = in.record_end + in.separator_length;
    // Characters that read_char took past the separator: the general path.
    if (in.read_position > start || start >= in.data_end) return false;
    const void* hit = std::memchr(start, '\n', static_cast<std::size_t>(in.data_end - start));
    if (!hit) return false;
    char* end = static_cast<char*>(const_cast<void*>(hit));
    std::size_t n = static_cast<std::size_t>(end - start);
    if (n > size - 1) return false;
    in.record_start = start;
    in.record_end = end;
    in.separator_length = 1;
    in.at_end = false;
    ++in.record_counter;
    entry->record_cut = false;
    entry->rest_unread = false;
    std::memcpy(destination, start, n);
    destination[n] = 0;
    in.read_position = end;
    entry->delivered_length = static_cast<std::uint32_t>(n);
    return true;
}

char* read_record(FileEntry* entry, char* destination, std::size_t size, bool include_separator) {
    if (!entry || size == 0) return nullptr;
    if (entry_character_mode(entry))
        return read_record_characters(entry, destination, size, include_separator);
    RegexInput& in = entry->input;
    if (in.at_end) return nullptr;
    if (in.read_position >= in.record_end) {
        // Characters already taken by read_char are not delivered again.
        if (in.read_position > in.record_end + in.separator_length) {
            in.record_end = in.read_position;
            in.separator_length = 0;
        }
        if (!next_record(entry)) return nullptr;
        in.read_position = in.record_start;
    }
    std::size_t n = static_cast<std::size_t>(in.record_end - in.read_position);
    if (include_separator) n += in.separator_length;
    if (n > size - 1) n = size - 1;
    std::memcpy(destination, in.read_position, n);
    destination[n] = 0;
    in.read_position += n;
    entry->rest_unread = in.read_position < in.record_end;
    entry->delivered_length = static_cast<std::uint32_t>(n);
    return destination;
}
