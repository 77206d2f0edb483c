#include "platform/dir_search.h"

#include <cstring>

void split_search_pattern(const char* pattern, std::string& directory, std::string& name) {
    const char* slash = std::strrchr(pattern, '/');
    if (slash == nullptr) {
        directory.clear();
        name = pattern;
        return;
    }
    directory.assign(pattern, static_cast<std::size_t>(slash - pattern) + 1);
    name = slash + 1;
}

// Plain wildcard match; a "*" remembers where it stood so that a later
// mismatch retries with the star swallowing one more character.
static bool match_wildcards(const char* pattern, const char* name) {
    const char* star = nullptr;
    const char* star_name = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            star_name = name;
        } else if (*pattern != '\0' && (*pattern == '?' || *pattern == *name)) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++star_name;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

bool match_file_pattern(const char* pattern, const char* name) {
    if (match_wildcards(pattern, name)) return true;
    // A trailing ".*" stands for "any extension, or none": the name may
    // match the pattern without it.
    std::size_t length = std::strlen(pattern);
    if (length >= 2 && pattern[length - 2] == '.' && pattern[length - 1] == '*') {
        std::string stem(pattern, length - 2);
        return match_wildcards(stem.c_str(), name);
    }
    return false;
}

bool attributes_admitted(unsigned attr, unsigned mask) {
    const unsigned selective = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY;
    return (attr & selective & ~mask) == 0;
}

bool dir_search_first(DirSearch& search, const char* pattern, unsigned mask,
                      DirSearchEntry& entry) {
    dir_search_close(search);
    split_search_pattern(pattern, search.directory, search.name_pattern);
    search.mask = mask;
    search.dir = opendir(search.directory.empty() ? "." : search.directory.c_str());
    if (search.dir == nullptr) return false;
    if (dir_search_next(search, entry)) return true;
    dir_search_close(search);
    return false;
}

bool dir_search_next(DirSearch& search, DirSearchEntry& entry) {
    if (search.dir == nullptr) return false;
    std::string path;
    while (dirent* d = readdir(search.dir)) {
        const char* name = d->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (!match_file_pattern(search.name_pattern.c_str(), name)) continue;
        path = search.directory;
        path += name;
        // A link whose target is gone is described by the link itself; an
        // entry that vanished since readdir listed it is skipped.
        if (!path_file_facts(path.c_str(), name, false, &entry.facts) &&
            !path_file_facts(path.c_str(), name, true, &entry.facts))
            continue;
        if (!attributes_admitted(entry.facts.attributes, search.mask)) continue;
        entry.name = name;
        return true;
    }
    return false;
}

void dir_search_close(DirSearch& search) {
    if (search.dir != nullptr) closedir(search.dir);
    search.dir = nullptr;
}
