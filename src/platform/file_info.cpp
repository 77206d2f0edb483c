/*
 * Turns what statx reports about a file into a FileFacts record with its size, three packed
 * timestamps and attribute bits. Queries by open stream and by path both pass through statx_facts,
 * which hands a successful result to fill_facts. The record is reset before the query, so a failed
 * call leaves default facts behind. The base name travels separately because the hidden bit
 * depends on it alone.
 */
#include "platform/file_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

// Packs local time into two 16-bit fields: years since 1980, month and day in one; hours, minutes
// and two-second units in the other. For 2024-03-15 13:45:31 the date is (44 << 9) | (3 << 5) | 15
// = 22639 and the time is (13 << 11) | (45 << 5) | 15 = 28079.
void pack_date_time(std::time_t moment, std::uint16_t* date, std::uint16_t* time) {
    std::tm local{};
    if (!localtime_r(&moment, &local) || local.tm_year < 80) {
        *date = PACKED_DATE_EPOCH;
        *time = 0;
        return;
    }
    // Seven bits hold at most 127 years, so anything after 2107 is clamped to the last
    // representable moment, 2107-12-31 23:59:58.
    if (local.tm_year > 80 + 127) {
        *date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
        *time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    *date = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                       local.tm_mday);
    // A leap second (60) still fits the 5-bit field as 30.
    *time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                       (local.tm_sec / 2));
}

// Exactly one of directory, archive and system is set; hidden and read-only are added
// independently. Read-only reflects the owner's write bit, not whether this process may write.
static std::uint32_t attributes_of(mode_t mode, const char* base_name) {
    std::uint32_t bits = 0;
    if (S_ISDIR(mode))
        bits |= ATTR_DIRECTORY;
    else if (S_ISREG(mode))
        bits |= ATTR_ARCHIVE;
    else
        bits |= ATTR_SYSTEM;
    if (base_name && base_name[0] == '.') bits |= ATTR_HIDDEN;
    if (!(mode & S_IWUSR)) bits |= ATTR_READ_ONLY;
    return bits;
}

// Fills the facts from a statx result; the creation time is the birth time
// where the file system reports one, else the time of the last status change.
static void fill_facts(const struct statx& sx, const char* base_name, FileFacts* facts) {
    facts->size = sx.stx_size;
    pack_date_time(sx.stx_mtime.tv_sec, &facts->write_date, &facts->write_time);
    pack_date_time(sx.stx_atime.tv_sec, &facts->access_date, &facts->access_time);
    std::time_t created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
    pack_date_time(created, &facts->create_date, &facts->create_time);
    facts->attributes = attributes_of(sx.stx_mode, base_name);
}

static bool statx_facts(int dirfd, const char* path, int flags, const char* base_name,
                        FileFacts* facts) {
    struct statx sx {};
    if (statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
    fill_facts(sx, base_name, facts);
    return true;
}

bool stream_file_facts(std::FILE* stream, const char* base_name, FileFacts* facts) {
    *facts = FileFacts{};
    if (!stream) return false;
    return statx_facts(fileno(stream), "", AT_EMPTY_PATH, base_name, facts);
}

bool path_file_facts(const char* path, const char* base_name, bool no_follow, FileFacts* facts) {
    *facts = FileFacts{};
    return statx_facts(AT_FDCWD, path, no_follow ? AT_SYMLINK_NOFOLLOW : 0, base_name, facts);
}

bool read_file_facts(const char* path, FileFacts& facts) {
    const char* slash = std::strrchr(path, '/');
    return path_file_facts(path, slash ? slash + 1 : path, false, &facts);
}

// The buffer fits all five letters plus the terminator. Table order fixes the output order, so a
// hidden, read-only regular file gives "ahr".
void attribute_letters(std::uint32_t attributes, char letters[6]) {
    static const struct {
        std::uint32_t bit;
        char letter;
    } order[] = {{ATTR_ARCHIVE, 'a'},
                 {ATTR_DIRECTORY, 'd'},
                 {ATTR_HIDDEN, 'h'},
                 {ATTR_READ_ONLY, 'r'},
                 {ATTR_SYSTEM, 's'}};
    int n = 0;
    for (const auto& entry : order)
        if (attributes & entry.bit) letters[n++] = entry.letter;
    letters[n] = '\0';
}
