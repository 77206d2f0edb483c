/*
 * Turns a file search into elements of a script array. The handler checks its arguments on the
 * interpreter stack, turns the attribute letters into a selection and the FILE_SORT text into a
 * key order, then collects the matching entries in a vector, sorts that and writes it out. The
 * array is emptied only after the listing is complete, so a refused call leaves its contents
 * alone. The parsing, listing and sorting steps take plain values and know nothing of the stack;
 * only the handler and its helpers touch cells.
 */
#include "builtins/findfile.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/errors.h"
#include "interp/dispatch.h"
#include "interp/fetch.h"
#include "io/output.h"
#include "platform/dir_search.h"
#include "values/arrays.h"
#include "values/value_cell.h"
#include "values/variables.h"

// The attribute each selection letter asks for.
struct AttributeLetter {
    char letter;
    std::uint32_t mask;
};
// The letter z has no row because it stands for the absence of bits; the parser deals with it
// before it consults this table.
static const AttributeLetter kAttributeLetters[] = {{'a', ATTR_ARCHIVE},
                                                    {'d', ATTR_DIRECTORY},
                                                    {'h', ATTR_HIDDEN},
                                                    {'r', ATTR_READ_ONLY},
                                                    {'s', ATTR_SYSTEM}};

// "RH" gives the read-only and hidden bits together; "hzr" gives hidden plus no_attributes, and
// the r is not read. Text with neither a known letter nor a z still sets given with a zero mask,
// and keep_entry then rejects every entry.
AttributeSelection parse_attribute_letters(const char* letters) {
    AttributeSelection selection;
    selection.given = true;
    for (const char* p = letters; *p != '\0'; ++p) {
        // The cast to unsigned char matters because tolower is undefined for negative values,
        // which a plain char above 127 can have.
        char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        // z selects files without attributes and ends the letters.
        if (letter == 'z') {
            selection.no_attributes = true;
            return selection;
        }
        for (const AttributeLetter& known : kAttributeLetters)
            if (known.letter == letter) selection.mask |= known.mask;
    }
    return selection;
}

bool keep_entry(std::uint32_t attributes, const AttributeSelection& selection) {
    if (!selection.given) return true;
    // One shared bit is enough: with "hs", an entry that is hidden but not system is kept.
    if ((attributes & selection.mask) != 0) return true;
    return selection.no_attributes && attributes == 0;
}

// The key named by the text at p (one or two characters), or
// SORT_KEY_COUNT when none begins there; *used receives its length.
static FileSortKey sort_key_at(const char* p, int* used) {
    char first = static_cast<char>(std::tolower(static_cast<unsigned char>(p[0])));
    *used = 1;
    if (first == 'n') return SORT_NAME;
    if (first == 'e') return SORT_EXTENSION;
    if (first == 's') return SORT_SIZE;
    if (first != 'w' && first != 'c' && first != 'a') return SORT_KEY_COUNT;
    // p[0] is a letter here, so p[1] is at worst the terminating NUL, which matches neither d nor
    // t. On a mismatch *used stays 1, so the second character is examined again as a possible key
    // of its own.
    char second = static_cast<char>(std::tolower(static_cast<unsigned char>(p[1])));
    if (second != 'd' && second != 't') return SORT_KEY_COUNT;
    *used = 2;
    // Relies on each time key directly following its date key in FileSortKey: "ct" starts from
    // SORT_CREATE_DATE (5) and adds 1 to reach SORT_CREATE_TIME (6).
    int base = first == 'w' ? SORT_WRITE_DATE : first == 'c' ? SORT_CREATE_DATE : SORT_ACCESS_DATE;
    return static_cast<FileSortKey>(base + (second == 't' ? 1 : 0));
}

// "s-n" gives size in natural order, then name reversed. In "n-ne" the second n uses up the sign
// and is dropped, so e is not reversed.
FileSortOrder parse_file_sort(const char* text) {
    FileSortOrder order;
    // Besides dropping repeats, this keeps order.count from passing SORT_KEY_COUNT, the size of
    // the arrays in FileSortOrder.
    bool seen[SORT_KEY_COUNT] = {};
    bool minus_seen = false;
    bool reverse_next = false;
    for (const char* p = text; *p != '\0';) {
        if (*p == '-') {
            if (!minus_seen) reverse_next = true;
            minus_seen = true;
            ++p;
            continue;
        }
        int used = 1;
        FileSortKey key = sort_key_at(p, &used);
        p += used;
        // An unknown character leaves reverse_next pending, so "- s" still reverses the size key.
        if (key == SORT_KEY_COUNT) continue;
        // The sign belongs to the key text that follows it, even when that
        // text repeats a key and is dropped.
        bool reverse = reverse_next;
        reverse_next = false;
        if (seen[key]) continue;
        seen[key] = true;
        order.keys[order.count] = key;
        order.reversed[order.count] = reverse;
        ++order.count;
    }
    return order;
}

// The text before the last dot of a name, and the text after it ("" when
// the name has no dot).
static std::string_view name_stem(const std::string& name) {
    // "a.tar.gz" splits into "a.tar" and "gz"; ".profile" has an empty stem and the extension
    // "profile". The views point into the string passed in, so they are valid only while it lives
    // unchanged.
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string_view(name)
                                    : std::string_view(name).substr(0, dot);
}
static std::string_view name_extension(const std::string& name) {
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot + 1);
}

// Negative when a sorts before b under the key's natural order.
static int compare_on_key(const FoundFile& a, const FoundFile& b, FileSortKey key) {
    // Compares instead of subtracting, since a difference of unsigned 64-bit values would wrap.
    // The larger value sorts first, which also puts the largest sizes first.
    auto newest_first = [](std::uint64_t x, std::uint64_t y) { return x > y ? -1 : x < y ? 1 : 0; };
    switch (key) {
        case SORT_NAME:
            // Only the stem counts, so "a.c" and "a.txt" tie here and the next key decides.
            return name_stem(a.name).compare(name_stem(b.name));
        case SORT_EXTENSION:
            return name_extension(a.name).compare(name_extension(b.name));
        case SORT_SIZE:
            return newest_first(a.facts.size, b.facts.size);
        case SORT_WRITE_DATE:
            return newest_first(a.facts.write_date, b.facts.write_date);
        case SORT_WRITE_TIME:
            return newest_first(a.facts.write_time, b.facts.write_time);
        case SORT_CREATE_DATE:
            return newest_first(a.facts.create_date, b.facts.create_date);
        case SORT_CREATE_TIME:
            return newest_first(a.facts.create_time, b.facts.create_time);
        case SORT_ACCESS_DATE:
            return newest_first(a.facts.access_date, b.facts.access_date);
        case SORT_ACCESS_TIME:
            return newest_first(a.facts.access_time, b.facts.access_time);
        case SORT_KEY_COUNT:
            break;
    }
    return 0;
}

void sort_found_files(std::vector<FoundFile>& files, const FileSortOrder& order) {
    // Without keys the entries stay in the order the directory gave them.
    if (order.count == 0 || files.size() < 2) return;
    // The stable sort keeps entries that tie on all keys in directory order.
    std::stable_sort(files.begin(), files.end(), [&order](const FoundFile& a, const FoundFile& b) {
        for (int i = 0; i < order.count; ++i) {
            int c = compare_on_key(a, b, order.keys[i]);
            // Reversal flips the sign test and does not negate the result, so equal entries still
            // compare as false both ways, as std::stable_sort requires.
            if (c != 0) return order.reversed[i] ? c > 0 : c < 0;
        }
        return false;
    });
}

std::vector<FoundFile> list_found_files(const char* pattern, const AttributeSelection& selection) {
    std::vector<FoundFile> files;
    // A file the utility is writing shows the size of what it has written.
    flush_all_output();
    DirSearch search;
    DirSearchEntry entry;
    bool more = dir_search_first(search, pattern, selection.mask, entry);
    // The limit counts kept entries; those that keep_entry turns away do not use it up.
    while (more && files.size() < static_cast<std::size_t>(MAX_FOUND_FILES)) {
        if (keep_entry(entry.facts.attributes, selection))
            files.push_back(FoundFile{entry.name, entry.facts});
        more = dir_search_next(search, entry);
    }
    dir_search_close(search);
    return files;
}

// ---------------------------------------------------------------------------
// The handler

// The current directory as an absolute path ending in "/"; "" when the
// system cannot tell it.
static std::string current_directory() {
    std::string path(256, '\0');
    // ERANGE means the buffer was too small, so it doubles (256, 512, ...) until the path fits;
    // any other error ends the attempt.
    while (getcwd(path.data(), path.size()) == nullptr) {
        if (errno != ERANGE) return std::string();
        path.resize(path.size() * 2);
    }
    // The padding NULs must go before the slash is appended, or it would land behind them. The
    // root directory already ends in "/" and gets no second one.
    path.resize(std::strlen(path.c_str()));
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// Second subscripts of an entry's facts, interned once.
enum FactKey {
    FACT_NAME,
    FACT_SIZE,
    FACT_WDATE,
    FACT_WTIME,
    FACT_CDATE,
    FACT_CTIME,
    FACT_ADATE,
    FACT_ATIME,
    FACT_ATTR,
    FACT_COUNT
};
// Indexed by FactKey, so both lists must keep the same order. These texts are the subscripts a
// script uses.
static const char* const kFactNames[FACT_COUNT] = {"name",  "size",  "wdate", "wtime", "cdate",
                                                   "ctime", "adate", "atime", "attr"};

// Gives the cell of element [k, fact], for example [3, "size"] for the size of the third file.
static ValueCell* fact_cell(ValueCell* array, std::int32_t k, const ArrayKey& fact) {
    ArrayKey keys[2] = {integer_key(k), fact};
    return create_element_keys(array, keys, 2);
}

static void store_found_file(ValueCell* array, std::int32_t k, const FoundFile& file,
                             const ArrayKey* facts) {
    set_cell_string_copy(fact_cell(array, k, facts[FACT_NAME]), file.name.c_str());
    // Sizes beyond the integer range are kept exactly as doubles.
    ValueCell* size = fact_cell(array, k, facts[FACT_SIZE]);
    // 2147483647 is still stored as an integer, 2147483648 as a double.
    if (file.facts.size <= static_cast<std::uint64_t>(INT32_MAX))
        set_cell_integer(size, static_cast<std::int32_t>(file.facts.size));
    else
        set_cell_double(size, static_cast<double>(file.facts.size));
    set_cell_integer(fact_cell(array, k, facts[FACT_WDATE]), file.facts.write_date);
    set_cell_integer(fact_cell(array, k, facts[FACT_WTIME]), file.facts.write_time);
    set_cell_integer(fact_cell(array, k, facts[FACT_CDATE]), file.facts.create_date);
    set_cell_integer(fact_cell(array, k, facts[FACT_CTIME]), file.facts.create_time);
    set_cell_integer(fact_cell(array, k, facts[FACT_ADATE]), file.facts.access_date);
    set_cell_integer(fact_cell(array, k, facts[FACT_ATIME]), file.facts.access_time);
    char letters[6];
    attribute_letters(file.facts.attributes, letters);
    set_cell_string_copy(fact_cell(array, k, facts[FACT_ATTR]), letters);
}

// The array argument must be a whole variable: not an element, a field, a
// match reference or a computed value.
static bool check_array_argument(const StackEntry* entry) {
    // An element is refused with its own error number before the name is looked at; the first
    // character of the name then tells fields and match references from ordinary variables.
    if (entry->subscript_count > 0) {
        report_error(4224);
        return false;
    }
    const char* name = entry->cell->name;
    if (name == nullptr || name[0] == NAME_FIELD || name[0] == NAME_WHOLE_MATCH ||
        name[0] == NAME_GROUP) {
        report_error(4222);
        return false;
    }
    return true;
}

// The value of a call whose arguments were refused.
static ValueCell* refused_call(int arg_count, ValueCell* result) {
    // The handler has to take its arguments off the stack on refusal as well. The 0 returned is
    // the same value as for a search that finds nothing.
    release_arguments(arg_count);
    set_cell_integer(result, 0);
    return result;
}

// The last argument is on top of the stack, so with three arguments peek(2) is the array, peek(1)
// the pattern and peek(0) the attribute letters.
ValueCell* findfile_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                            ValueCell* result) {
    (void)number;
    (void)code_args;
    // The count is tested first, so that peek is not asked for position -1.
    if (arg_count < 1 || !check_array_argument(peek(arg_count - 1)))
        return refused_call(arg_count, result);
    ValueCell* array = peek(arg_count - 1)->cell;

    std::string pattern = "*.*";
    std::string directory;
    if (arg_count >= 2) {
        ValueCell* given = peek(arg_count - 2)->cell;
        if (!is_string_type(given->type)) {
            report_error(4540);
            return refused_call(arg_count, result);
        }
        // An empty pattern keeps the default "*.*".
        if (given->value.string[0] != '\0') pattern = given->value.string;
        std::string name_part;
        split_search_pattern(pattern.c_str(), directory, name_part);
    } else {
        directory = current_directory();
    }
    AttributeSelection selection;
    // Unlike the pattern, which must already be a string, this argument is converted to text
    // whatever its type.
    if (arg_count >= 3)
        selection = parse_attribute_letters(cell_to_string(peek(arg_count - 3)->cell));
    const ValueCell* sort_keys = builtin_cell(VAR_FILE_SORT);
    FileSortOrder order;
    // A FILE_SORT that does not hold a string leaves the order without keys, and so the listing
    // unsorted.
    if (is_string_type(sort_keys->type)) order = parse_file_sort(sort_keys->value.string);

    std::vector<FoundFile> files = list_found_files(pattern.c_str(), selection);
    sort_found_files(files, order);

    // Elements, attached expression and plain value are cleared separately, so that nothing of the
    // variable's earlier use remains beside the new listing.
    if (has_elements(array)) clear_array(array);
    drop_cell_regex(array);
    empty_cell(array);
    // Element 0, with a single subscript, holds the directory; the files follow from 1 with two
    // subscripts.
    ArrayKey zero = integer_key(0);
    set_cell_string_copy(create_element_keys(array, &zero, 1), directory.c_str());
    ArrayKey facts[FACT_COUNT];
    // The keys are made once here and shared by all files, instead of nine times for each one.
    for (int i = 0; i < FACT_COUNT; ++i) facts[i] = string_key(kFactNames[i]);
    for (std::size_t i = 0; i < files.size(); ++i)
        store_found_file(array, static_cast<std::int32_t>(i + 1), files[i], facts);

    // Comes after the last store, because the array cell was reached through its stack entry. The
    // count returned leaves out element 0 and is at most MAX_FOUND_FILES.
    release_arguments(arg_count);
    set_cell_integer(result, static_cast<std::int32_t>(files.size()));
    return result;
}
