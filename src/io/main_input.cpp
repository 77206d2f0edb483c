#include "io/main_input.h"

#include <cstdlib>
#include <cstring>

#include "base/errors.h"
#include "io/fields.h"
#include "io/io_internal.h"
#include "platform/file_info.h"
#include "regex/compiled_regex.h"
#include "values/constants.h"
#include "values/value_cell.h"
#include "values/variables.h"

FileEntry* current_input_file() {
    return g_io.current_input;
}

// ---------------------------------------------------------------------------
// Counts, RT and the file variables

void update_record_counts(FileEntry* entry) {
    ValueCell* nr = builtin_cell(VAR_NR);
    ValueCell* fnr = builtin_cell(VAR_FNR);
    if (nr->type != CELL_INTEGER) set_cell_integer(nr, static_cast<std::int32_t>(g_io.nr_counter));
    if (fnr->type != CELL_INTEGER)
        set_cell_integer(fnr, static_cast<std::int32_t>(g_io.fnr_counter));
    if (!entry) {
        g_io.fnr_counter = 0;
        return;
    }
    // Each file remembers how many of its records NR holds already, so that
    // records getline took before the loop began are not counted again,
    // while those a read of the named file took are counted now.
    std::uint32_t c = entry->input.record_counter;
    g_io.fnr_counter = c;
    if (c > entry->counted_records) g_io.nr_counter += c - entry->counted_records;
    entry->counted_records = c;
    store_integer(fnr, static_cast<std::int32_t>(c));
    store_integer(nr, static_cast<std::int32_t>(g_io.nr_counter));
}

void set_record_terminator(FileEntry* entry) {
    ValueCell* rt = builtin_cell(VAR_RT);
    std::uint32_t n = entry ? entry->input.separator_length : 0;
    if (n == 0) {
        empty_cell(rt);
        return;
    }
    const char* text =
        entry_character_mode(entry) ? entry->separator_text : entry->input.record_end;
    if (!text) {
        empty_cell(rt);
        return;
    }
    if (n == 1) {
        store_char(rt, static_cast<unsigned char>(text[0]));
        return;
    }
    // RT owns its copy: a value copied from RT must outlive the next record.
    set_cell_string_copy_n(rt, text, n);
}

void apply_fixed_length(FileEntry* entry) {
    if (entry) entry->fixed_length = static_cast<std::uint32_t>(g_io.fixed_record_length);
}

static const int kFileVariables[] = {
    VAR_FILENAME,        VAR_FILEDATE,         VAR_FILETIME,         VAR_FILEDATE_CREATE,
    VAR_FILETIME_CREATE, VAR_FILEDATE_LACCESS, VAR_FILETIME_LACCESS, VAR_FILESIZE,
    VAR_FILEPATH,        VAR_FILEATTR,
};

static void set_file_variables(const FileEntry* entry) {
    set_cell_string_copy(builtin_cell(VAR_FILENAME), entry->name);
    const FileFacts& f = entry->facts;
    // A size beyond the 32-bit integers is kept exactly as a double.
    if (f.size > 0x7FFFFFFFu)
        set_cell_double(builtin_cell(VAR_FILESIZE), static_cast<double>(f.size));
    else
        set_cell_integer(builtin_cell(VAR_FILESIZE), static_cast<std::int32_t>(f.size));
    set_cell_integer(builtin_cell(VAR_FILEDATE), f.write_date);
    set_cell_integer(builtin_cell(VAR_FILETIME), f.write_time);
    set_cell_integer(builtin_cell(VAR_FILEDATE_CREATE), f.create_date);
    set_cell_integer(builtin_cell(VAR_FILETIME_CREATE), f.create_time);
    set_cell_integer(builtin_cell(VAR_FILEDATE_LACCESS), f.access_date);
    set_cell_integer(builtin_cell(VAR_FILETIME_LACCESS), f.access_time);
    set_cell_string_copy(builtin_cell(VAR_FILEPATH), entry->directory ? entry->directory : "");
    char letters[6];
    attribute_letters(entry->facts.attributes, letters);
    set_cell_string_copy(builtin_cell(VAR_FILEATTR), letters);
}

// ---------------------------------------------------------------------------
// Files

FileEntry* open_main_input(const char* name) {
    init_io();
    for (int index : kFileVariables) empty_cell(builtin_cell(index));
    FileEntry* entry = (!name || std::strcmp(name, "-") == 0)
                           ? &g_io.stdin_entry
                           : open_file_entry(name, INPUT_FILE_LIST, ACCESS_READ, true);
    if (entry) set_file_variables(entry);
    g_io.current_input = entry;
    return entry;
}

void close_main_input(FileEntry* entry) {
    if (entry) release_file_entry(entry, INPUT_FILE_LIST);
    g_io.current_input = nullptr;
    empty_cell(builtin_cell(VAR_FILENAME));
}

FileEntry* open_operand_input(const char* name) {
    FileEntry* entry = open_main_input(name);
    g_io.operand_input = entry;
    return entry;
}

void close_operand_input() {
    FileEntry* entry = g_io.operand_input;
    g_io.operand_input = nullptr;
    close_main_input(entry);
}

// ---------------------------------------------------------------------------
// Reading for the main loop

// MATCH_INDEX, MSTART and MLENGTH after a file-search match.
static void note_search_match(ValueCell* pattern, CompiledRegex* regex, const MatchResult* m) {
    if (pattern->element_count > 0) {
        const char* subscript = regex_subscript(regex, m->accept_value);
        set_cell_string_copy(builtin_cell(VAR_MATCH_INDEX), subscript ? subscript : "");
    }
    set_cell_integer(builtin_cell(VAR_MSTART), static_cast<std::int32_t>(m->offset + 1));
    set_cell_integer(builtin_cell(VAR_MLENGTH), static_cast<std::int32_t>(m->length));
}

// File search mode: only records holding a match of FILE_SEARCH_PAT are
// delivered; the others are passed over (and still counted).
static char* read_search_record(char* destination, std::size_t size, FileEntry* entry) {
    RegexInput& in = entry->input;
    ValueCell* pattern = builtin_cell(VAR_FILE_SEARCH_PAT);
    bool temporary = false;
    CompiledRegex* regex = cell_regex(pattern, pattern->element_count > 0, &temporary);
    if (!regex) return nullptr;
    apply_fixed_length(entry);
    if (in.read_position >= in.record_end && next_record(entry)) in.read_position = in.record_start;
    g_io.search_match = MatchResult{};
    MatchRequest request;
    request.regex = regex;
    request.longest = cell_truth(builtin_cell(VAR_LONGEST_EXP)) != 0;
    request.fold_case = cell_truth(builtin_cell(VAR_IGNORECASE)) != 0;
    request.record_groups = false;
    request.mode = cell_truth(builtin_cell(VAR_SPAN_RECORDS)) ? MODE_SPAN : MODE_RECORD;
    char* result = nullptr;
    if (entry_character_mode(entry)) {
        // Characters have no buffer to scan in place: each record is read and
        // searched on its own, so matches do not span records here. The
        // records passed over overwrite $0's text, which a waiting split
        // must not see.
        if (destination == g_io.record) finish_main_records();
        while (!result && read_record(entry, destination, size, false)) {
            const char* end = destination + entry->delivered_length;
            MatchResult* m = match_text(regex, request.longest, false, destination, destination,
                                        end, request.fold_case, &g_io.search_match);
            if (m && m->ordinal != 0) {
                result = destination;
                note_search_match(pattern, regex, m);
            }
        }
        if (temporary) release_regex(regex);
        return result;
    }
    MatchResult* m = in.at_end ? nullptr : match_entry(&in, &request, &g_io.search_match);
    if (m && m->ordinal != 0) {
        const char* start = m->record_start;
        std::size_t n = start < in.record_end ? static_cast<std::size_t>(in.record_end - start) : 0;
        if (n > size - 1) n = size - 1;
        const void* nul = std::memchr(start, 0, n);
        if (nul) n = static_cast<std::size_t>(static_cast<const char*>(nul) - start);
        std::memcpy(destination, start, n);
        destination[n] = 0;
        in.read_position = in.record_end;
        entry->delivered_length = static_cast<std::uint32_t>(n);
        note_search_match(pattern, regex, m);
        result = destination;
    }
    if (temporary) release_regex(regex);
    return result;
}

char* read_main_record(char* destination, std::size_t size, FileEntry* entry) {
    if (!entry) return nullptr;
    const ValueCell* search = builtin_cell(VAR_FILE_SEARCH);
    if (search->type == CELL_INTEGER ? search->value.integer != 0 : cell_truth(search) != 0)
        return read_search_record(destination, size, entry);
    apply_fixed_length(entry);
    if (entry_character_mode(entry)) {
        // Pass over the rest of an over-long record; it is no record of its own.
        while (entry->record_cut) {
            if (!read_record(entry, g_io.rebuild, sizeof g_io.rebuild, false)) return nullptr;
            --entry->input.record_counter;
        }
    } else {
        skip_record_rest(entry);
        if (read_buffered_line(entry, destination, size)) return destination;
    }
    return read_record(entry, destination, size, false);
}
