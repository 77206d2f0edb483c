// findfile: lists the directory entries matching a file-name pattern and
// attribute letters into a two-dimensional array, sorted by the keys held
// in FILE_SORT.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_info.h"

struct ValueCell;

// At most this many entries are listed.
constexpr int MAX_FOUND_FILES = 500;

// The attribute letters of the third argument, read up to the first "z".
struct AttributeSelection {
    bool given = false;          // false: every entry the search yields is kept
    std::uint32_t mask = 0;      // bits asked for (also the search mask)
    bool no_attributes = false;  // "z": entries without any attribute bit
};

// Reads a string of attribute letters in either case; unknown characters
// are ignored.
AttributeSelection parse_attribute_letters(const char* letters);

// Whether an entry found under the selection is kept.
bool keep_entry(std::uint32_t attributes, const AttributeSelection& selection);

// Sort keys of FILE_SORT.
enum FileSortKey : std::uint8_t {
    SORT_NAME,
    SORT_EXTENSION,
    SORT_SIZE,
    SORT_WRITE_DATE,
    SORT_WRITE_TIME,
    SORT_CREATE_DATE,
    SORT_CREATE_TIME,
    SORT_ACCESS_DATE,
    SORT_ACCESS_TIME,
    SORT_KEY_COUNT
};

struct FileSortOrder {
    FileSortKey keys[SORT_KEY_COUNT];
    bool reversed[SORT_KEY_COUNT];
    int count = 0;
};

// Reads the key list of a FILE_SORT text: "n", "e", "s", "wd", "wt", "cd",
// "ct", "ad", "at" in either case, each kept once (first use wins); the
// first "-" reverses the key that follows it; anything else is ignored.
FileSortOrder parse_file_sort(const char* text);

struct FoundFile {
    std::string name;
    FileFacts facts;
};

// Sorts the entries by the order's keys: names and extensions ascending by
// character code, sizes largest first, dates and times newest first; a
// reversed key sorts the other way.
void sort_found_files(std::vector<FoundFile>& files, const FileSortOrder& order);

// Lists the entries matching `pattern` under `selection` (at most
// MAX_FOUND_FILES), in the order the directory yields them.
std::vector<FoundFile> list_found_files(const char* pattern, const AttributeSelection& selection);

// 14 findfile(var [, pattern [, attributes]]).
ValueCell* findfile_handler(int number, int arg_count, const std::uint8_t* const* code_args,
                            ValueCell* result);
