// File entries: one per open file, on the input or the output file list,
// found by the exact name the utility used. Input entries carry the 4096-byte
// buffer in which records are located in place; the buffer positions live in
// the embedded RegexInput so that the matcher can scan records directly.
//
// Files of src/io/: file_entry (this header: entries and record reading,
// the way in), separators.cpp (finding record separators), fields (the record
// buffer and field splitting), main_input (the current input file, NR, FNR and
// the next main record), output (output files and buffering), io_setup.cpp
// (the predefined entries), io_internal.h (shared by this folder only).
// Nothing here includes the interpreter or the run sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "platform/file_info.h"
#include "regex/compiled_regex.h"

struct ValueCell;

constexpr std::uint32_t INPUT_BUFFER_SIZE = 4096;
constexpr std::uint32_t STAGING_SIZE = 65536;

// Mode numbers that callers pass to open_file_entry.
enum FileAccessMode : int {
    ACCESS_READ = 1,    // input: getline, fgetline, getc, command-line files, FILENAME
    ACCESS_WRITE = 2,   // output: fprint, fprintf, putc/fputc with a name
    ACCESS_APPEND = 3,  // output: append
};

enum FileListKind : int {
    INPUT_FILE_LIST = 0,
    OUTPUT_FILE_LIST = 1,
};

enum EntryKind : std::uint8_t {
    ENTRY_FILE = 0,  // opened by name
    ENTRY_STDIN,     // "stdin": standard input
    ENTRY_KEYBOARD,  // "keyboard": keys from the controlling terminal
    ENTRY_STDOUT,
    ENTRY_STDERR,
    ENTRY_STDPRN,  // printer device, opened on first use
    ENTRY_STDAUX,  // serial device, opened on first use
};

struct FileEntry {
    char* name = nullptr;       // as the utility gave it: the lookup key
    char* base_name = nullptr;  // file-name part of the name as found
    char* directory = nullptr;  // where it was found (ends in a separator), or null
    FileFacts facts;            // size, dates and times, attributes at opening

    FILE* input_stream = nullptr;
    FILE* output_stream = nullptr;

    // Buffer, positions, record counter (FNR), at-end flag and the matcher's
    // match positions. input.owner points back at this entry.
    RegexInput input;
    std::uint32_t capacity = 0;  // INPUT_BUFFER_SIZE when buffered, 0 in character mode
    bool filled = false;         // the buffer has been filled at least once
    bool keep_record = true;     // a shift never discards the current record
    bool owns_buffer = false;
    bool stream_eof = false;    // the stream reported end of file
    bool record_cut = false;    // the current record ended because the buffer was full
    bool rest_unread = false;   // read_record left the end of the current record unread
    bool is_static = false;     // one of the six predefined entries
    bool is_terminal = false;   // the stream is a terminal (output flushed per print call)
    bool device_tried = false;  // stdprn/stdaux: opening was attempted
    EntryKind kind = ENTRY_FILE;
    // The standard entry whose file this output stream also writes (a name
    // such as "/dev/stdout"); its collected text goes out first.
    FileEntry* shares_with = nullptr;

    ValueCell* separator = nullptr;  // variable whose value is the record separator (RS)
    std::uint32_t fixed_length = 0;  // RECLEN copy: records of this many bytes, no separator

    // Records of this file already added to NR.
    std::uint32_t counted_records = 0;

    // A regular file is read in large blocks into this staging area, from
    // which the buffer is refilled; null for pipes, terminals and devices,
    // which are read directly.
    char* staging = nullptr;
    std::uint32_t staged_from = 0, staged_to = 0;

    // Length of the text the last read_record delivered (before its NUL).
    std::uint32_t delivered_length = 0;
    // Copy of the separator of the last record read in character mode.
    char* separator_text = nullptr;
    std::uint32_t separator_capacity = 0;

    // Output collected ahead of an unbuffered stream and handed to it in the
    // very blocks the stream's own buffer of out_size bytes would write;
    // null for terminals, standard error and the devices, which write
    // through the stream as it is.
    char* out_block = nullptr;
    std::uint32_t out_used = 0;
    std::uint32_t out_size = 0;
    bool owns_out_block = false;
    bool out_failed = false;  // a write failed: the entry writes nothing more
    // A reason that refuses every write from the start (EBADF for a
    // standard output the caller closed), or 0.
    int refused_error = 0;

    FileEntry* next = nullptr;
};

// What an opener found for a name (filled by the file search when present).
struct OpenedFile {
    FILE* stream = nullptr;
    const char* base_name = nullptr;
    const char* directory = nullptr;
    FileFacts facts;  // size, dates and times, attributes at opening
};

struct FieldSpan {
    std::uint32_t offset;
    std::uint32_t length;
};

// How fields are separated: the default blanks, a literal byte string, or
// a compiled expression, with the matching options in force.
struct FieldSeparator {
    CompiledRegex* regex = nullptr;
    const char* plain = nullptr;
    std::uint32_t plain_length = 0;
    bool blanks = false;
    bool longest = true;
    bool fold_case = false;
};

// The separator settings in force when a main-loop record was read. Its
// split may then wait until a field or NF is used and still come out as if
// it had been made at once.
constexpr std::size_t SETTLED_PLAIN_SIZE = 32;
struct SettledSplit {
    FieldSeparator separator;
    bool widths = false;  // split by the field widths
    char plain[SETTLED_PLAIN_SIZE] = {};
};

// The values a settled separator was taken from (see settle_split).
struct SettledSource {
    bool valid = false;
    std::uint32_t generation = 0;
    std::int32_t fs_index = 0;
    std::uint8_t ignorecase_type = 0, longest_type = 0;
    std::uint64_t ignorecase_bits = 0, longest_bits = 0;
};

// The first write of the run that failed, kept until it is reported.
struct WriteFailure {
    bool pending = false;
    bool reported = false;
    int error = 0;     // the system's reason (errno)
    std::string name;  // the entry's name: it may be closed before the report
};

constexpr std::size_t RECORD_BUFFER_SIZE = 4096;
constexpr int MAX_FIELDS = 1024;

// The state of the input and output subsystem.
struct IoState {
    bool initialised = false;
    FileEntry* input_files = nullptr;   // head: "stdin", then "keyboard"
    FileEntry* output_files = nullptr;  // head: "stdaux", "stdprn", "stdout", "stderr"
    FileEntry stdin_entry, keyboard_entry;
    FileEntry stdaux_entry, stdprn_entry, stdout_entry, stderr_entry;

    // Opens a file for the file lists: mode "r", "w" or "a"; `report` asks for
    // error 2000 when it cannot be opened. Set by the file search of the
    // driver; when null the name is opened as given.
    bool (*open_file)(const char* name, const char* mode, bool report, OpenedFile* found) = nullptr;

    // Record loop.
    FileEntry* current_input = nullptr;
    // The entry opened for the file operand being processed, until it is
    // released (an action may close it, or make another file current by
    // assigning FILENAME).
    FileEntry* operand_input = nullptr;
    std::uint32_t nr_counter = 0;
    WriteFailure write_failure;
    std::uint32_t fnr_counter = 0;
    bool echo_input = false;

    // Record buffer of $0 (after a shared-string mark byte) and the field table.
    char record_block[RECORD_BUFFER_SIZE + 1] = {};
    char* record = record_block + 1;
    std::uint32_t record_length = 0;
    // No NUL byte lies within record_length: the record was placed by the
    // reader, which cuts a record at its first NUL. A record built by other
    // means leaves it false, and each field is cut where a NUL stops it.
    bool record_nul_free = false;
    // $0's cell shows the record as a plain string until it is first read.
    bool record_unclassified = false;
    // Whether $0 or NF has been fetched as an operand since the main loop's
    // last record (so that a reference to its cell may still be held while
    // the record changes): the changed record is then classified and split
    // at once, as that reference must show it.
    bool record_fetched = false;
    bool nf_fetched = false;
    FieldSpan fields[MAX_FIELDS + 1];
    int field_count = 0;
    bool split_pending = false;
    // The pending split uses `settled` rather than the settings of its time.
    bool split_settled = false;
    SettledSplit settled;
    SettledSource settled_source;
    // Grows with every assignment to a variable the separator depends on.
    std::uint32_t separator_generation = 0;
    // A settled split by blanks made piecemeal: fields 1..split_known are in
    // the table and the scan goes on at split_scan.
    int split_known = 0;
    std::uint32_t split_scan = 0;
    std::uint64_t loaded[(MAX_FIELDS + 1 + 63) / 64] = {};
    int loaded_words = 0;  // words of `loaded` that may hold set bits
    // The variable lookups of regular expressions that NF reads go through
    // once a record's split may wait.
    const char* (*variable_text)(const char* name) = nullptr;
    bool (*variable_integer)(const char* name, long* value) = nullptr;
    ValueCell* field_cells[MAX_FIELDS + 1] = {};
    int field_widths[MAX_FIELDS] = {};
    int width_count = 0;
    char rebuild[RECORD_BUFFER_SIZE] = {};
    // Texts of loaded fields, each after a shared-string mark byte; reused
    // from the start after every split.
    char field_text_area[RECORD_BUFFER_SIZE + 2 * (MAX_FIELDS + 1)] = {};
    std::uint32_t field_text_used = 0;
    // Scratch copy of an assigned value's text.
    char value_copy[RECORD_BUFFER_SIZE] = {};

    // Record terminator text (RT when longer than one character).
    char* terminator = nullptr;
    std::uint32_t terminator_capacity = 0;
    // Fixed record length from RECLEN.
    std::int32_t fixed_record_length = 0;
    // The last file-search match.
    MatchResult search_match;
    // Buffers of the predefined entries: standard input read in blocks,
    // and standard error's stream buffer.
    char stdin_block[INPUT_BUFFER_SIZE + 1] = {};
    char error_buffer[8192] = {};
    // Output collected for standard output when it is not a terminal.
    char output_buffer[65536] = {};
    // Working copy of the field table while a field assignment is built.
    FieldSpan work_fields[MAX_FIELDS + 1];
    // Names that the default opener hands back for the last file opened.
    std::string opened_base, opened_directory;
};

extern IoState& g_io;

// Sets up the six predefined entries, the field cells and the hooks that io
// supplies to other layers (error context, output flushing, assignment).
// Idempotent.
void init_io();

// The entry with this exact name on the list, or null.
FileEntry* find_file_entry(const char* name, FileListKind list);
// Finds the entry or, when `create`, opens the file (mode 1 input, 2 "w",
// 3 "a") and appends a new entry. Null when absent and not created, or when
// the file cannot be opened (error 2000, severity 2, is reported).
FileEntry* open_file_entry(const char* name, FileListKind list, int mode, bool create);
// Whether the name designates the file, pipe or device standard input
// comes from ("/dev/stdin", or a file redirected to standard input).
bool names_standard_input(const char* name);
// Error 2000 for a file that could not be opened, with the system's reason
// after the name ("File Not Found: ro/out.txt (Permission denied)") unless
// the file does not exist.
void report_file_not_opened(const char* name, int error);
// Sets the positions of a fresh entry over `buffer` of `capacity` bytes.
void init_file_entry(FileEntry* entry, FILE* input_stream, FILE* output_stream, char* buffer,
                     std::uint32_t capacity, ValueCell* separator);
// Closes and frees an entry; 1 when handled, 0 when the entry has no stream
// or is not on the list. Standard streams and devices stay open (1).
// A failing close reports error 4100 and the entry stays.
int release_file_entry(FileEntry* entry, FileListKind list);

// The next character 0-255, 0 at end of input, -1 on a read error of
// standard input.
int read_char(FileEntry* entry);
// Copies the next record (at most size-1 bytes, NUL-terminated; with its
// separator when include_separator) into destination. Null when no further
// record exists. entry->delivered_length receives the copied length.
char* read_record(FileEntry* entry, char* destination, std::size_t size, bool include_separator);
// Locates the next record: true with record_start, record_end and
// separator_length set; false at end of input.
bool next_record(FileEntry* entry);
// Reads more of the stream into the buffer (after shifting); bytes read.
std::uint32_t refill_buffer(FileEntry* entry);
// Moves the kept text (from the read position, record start or a match
// position, whichever is first) to the front of the buffer.
void shift_buffer(FileEntry* entry);
// Searches the separator in the unread buffered text (from the previous
// record's end plus its separator to the data end). True when found, with
// its start and length.
bool find_separator(FileEntry* entry, char** start, std::uint32_t* length);

// Whether the entry reads standard input one character at a time.
inline bool entry_character_mode(const FileEntry* entry) {
    return entry->capacity == 0;
}
