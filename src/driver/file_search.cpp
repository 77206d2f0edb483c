#include "driver/file_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "driver/driver.h"
#include "base/errors.h"

long file_name_part(const char* name) {
    if (!name || !*name) return -1;
    const char* slash = std::strrchr(name, DIRECTORY_SEPARATOR);
    const char* part = slash ? slash + 1 : name;
    if (!*part) return -1;
    return part - name;
}

static bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Opens `path`; a directory does not count as an opened file.
static std::FILE* open_path(const char* path, const char* mode) {
    std::FILE* stream = std::fopen(path, mode);
    if (!stream) return nullptr;
    struct stat st {};
    if (fstat(fileno(stream), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(stream);
        return nullptr;
    }
    return stream;
}

// Copies `text` (length `length`) into a path buffer; false when it does not
// fit together with its terminating zero.
static bool copy_path(char* buffer, const char* text, std::size_t length) {
    if (length >= PATH_MAX) return false;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return true;
}

// Appends `text` to the path in `buffer`; false when the result does not fit.
static bool append_path(char* buffer, const char* text) {
    std::size_t have = std::strlen(buffer), add = std::strlen(text);
    if (have + add >= PATH_MAX) return false;
    std::memcpy(buffer + have, text, add + 1);
    return true;
}

static bool ends_with_separator(const char* text) {
    std::size_t n = std::strlen(text);
    return n > 0 && text[n - 1] == DIRECTORY_SEPARATOR;
}

static void set_current_directory(char* directory) {
    if (!getcwd(directory, PATH_MAX - 1)) {
        directory[0] = '\0';
        return;
    }
    if (!ends_with_separator(directory)) {
        std::size_t n = std::strlen(directory);
        directory[n] = DIRECTORY_SEPARATOR;
        directory[n + 1] = '\0';
    }
}

// Tries the bare `name` in each directory of the path list. On success the
// directory is left in `directory` and the stream returned.
static std::FILE* search_path_list(const char* list, const char* name, const char* mode,
                                   char* directory) {
    char candidate[PATH_MAX];
    const char* p = list;
    while (*p) {
        while (is_blank(*p)) ++p;
        const char* end = std::strchr(p, ';');
        const char* next = end ? end + 1 : p + std::strlen(p);
        if (!end) end = next;
        const char* last = end;
        while (last > p && is_blank(last[-1])) --last;
        // An element without text names no directory; it is passed over.
        if (last > p && copy_path(directory, p, static_cast<std::size_t>(last - p)) &&
            (ends_with_separator(directory) || append_path(directory, "/"))) {
            std::strcpy(candidate, directory);
            if (append_path(candidate, name))
                if (std::FILE* stream = open_path(candidate, mode)) return stream;
        }
        p = next;
    }
    directory[0] = '\0';
    return nullptr;
}

FoundFileRecord* find_file(const char* name, const char* mode, bool report, bool use_path) {
    FoundFileRecord& found = g_driver.found;
    found.stream = nullptr;
    long part = file_name_part(name);
    std::size_t length = part < 0 ? 0 : std::strlen(name);
    std::FILE* stream = nullptr;
    if (part >= 0 && length < PATH_MAX) {
        std::strcpy(found.name, name);
        std::strcpy(found.base_name, name + part);
        stream = open_path(name, mode);
        if (part == 0) {
            const char* list = use_path ? search_path_text() : nullptr;
            if (stream)
                set_current_directory(found.directory);
            else if (list)
                stream = search_path_list(list, name, mode, found.directory);
        } else if (stream) {
            copy_path(found.directory, name, static_cast<std::size_t>(part));
        }
    }
    if (!stream) {
        if (report) report_error_with(2000, name ? name : "");
        return nullptr;
    }
    found.stream = stream;
    stream_file_facts(stream, found.base_name, &found.facts);
    return &found;
}

std::FILE* read_found_file(FoundFileRecord* found, std::shared_ptr<std::string>& bytes) {
    bytes = std::make_shared<std::string>();
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, found->stream)) > 0) bytes->append(buffer, n);
    std::fclose(found->stream);
    // Some systems refuse a memory stream of no bytes: the empty file then
    // reads as the null device does.
    found->stream = fmemopen(bytes->data(), bytes->size(), "rb");
    if (!found->stream && bytes->empty()) found->stream = std::fopen("/dev/null", "rb");
    if (!found->stream) report_error_with(2000, found->name);
    return found->stream;
}
