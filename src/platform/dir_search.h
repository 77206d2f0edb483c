// Directory search by file-name pattern and attribute mask, in the manner of
// a find-first / find-next / find-close service: open a search, pull the
// matching entries one at a time, close it.
#pragma once

#include <dirent.h>

#include <string>

#include "platform/file_info.h"

// One open search. The caller owns it; dir_search_close releases it.
struct DirSearch {
    DIR* dir = nullptr;
    // The directory part of the pattern as given (ends in "/"), or "" when
    // the pattern names no directory; entries are looked up inside it.
    std::string directory;
    // The last component of the pattern, holding the wildcards.
    std::string name_pattern;
    unsigned mask = 0;
};

// One entry found by the search.
struct DirSearchEntry {
    std::string name;
    FileFacts facts;
};

// Splits `pattern` into its directory part (everything up to and including
// the last "/", "" when there is none) and the name part after it.
void split_search_pattern(const char* pattern, std::string& directory, std::string& name);

// Whether `name` matches the wildcard pattern: "*" is any run of characters,
// "?" exactly one, every other character itself (case matters). A pattern
// ending in ".*" also matches a name without that dot, so "*.*" and "*"
// match every name, and "readme.*" matches "readme".
bool match_file_pattern(const char* pattern, const char* name);

// Whether an entry with the attribute bits `attr` is returned under `mask`:
// read-only and archived entries always are; hidden, system and directory
// entries only when the mask holds every one of those bits that they carry.
bool attributes_admitted(unsigned attr, unsigned mask);

// Starts a search for `pattern` under `mask` and yields its first entry.
// False when nothing matches or the directory cannot be read; the search is
// closed again in that case.
bool dir_search_first(DirSearch& search, const char* pattern, unsigned mask, DirSearchEntry& entry);
// Yields the next matching entry; false at the end of the directory.
bool dir_search_next(DirSearch& search, DirSearchEntry& entry);
// Ends the search; safe to call twice.
void dir_search_close(DirSearch& search);
