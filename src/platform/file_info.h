// Directory facts of a file: size, the packed date and time words of its
// last write, creation and last access, and its attribute bits. These are
// what the file variables (FILESIZE, FILEDATE, FILEATTR...) and the file
// listing show.
//
// The folder src/platform/ holds the operating-system services that
// the layers above expect: file_info (this header: file facts and attributes),
// dir_search (directory search by file-name pattern), devices (the printer,
// serial and keyboard entries). Each header is its own way in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

// Attribute bits, and the letter each one shows as ("adhrs" order).
constexpr std::uint32_t ATTR_READ_ONLY = 0x01;
constexpr std::uint32_t ATTR_HIDDEN = 0x02;
constexpr std::uint32_t ATTR_SYSTEM = 0x04;
constexpr std::uint32_t ATTR_DIRECTORY = 0x10;
constexpr std::uint32_t ATTR_ARCHIVE = 0x20;

// Packed date word of 1 January 1980, the earliest date the words can hold.
constexpr std::uint16_t PACKED_DATE_EPOCH = (1 << 5) | 1;

struct FileFacts {
    std::uint64_t size = 0;
    std::uint16_t write_date = 0, write_time = 0;
    std::uint16_t create_date = 0, create_time = 0;
    std::uint16_t access_date = 0, access_time = 0;
    std::uint32_t attributes = 0;
};

// Packs a moment, in local time, into a date word (day | month << 5 |
// (year - 1980) << 9) and a time word (seconds / 2 | minutes << 5 | hours
// << 11). Moments before 1980 pack as 1 January 1980, 00:00:00; moments
// after 2107 as the last second the words can hold.
void pack_date_time(std::time_t moment, std::uint16_t* date, std::uint16_t* time);

// Facts of the file open on `stream`; `base_name` is its file-name part
// (a name beginning with "." is hidden). False when the system refuses.
bool stream_file_facts(std::FILE* stream, const char* base_name, FileFacts* facts);
// Facts of the file at `path` (without following a final symbolic link
// only when `no_follow`); `base_name` as above.
bool path_file_facts(const char* path, const char* base_name, bool no_follow, FileFacts* facts);

// Facts of the file at `path` (a final symbolic link is followed); its
// file-name part is what follows the last "/".
bool read_file_facts(const char* path, FileFacts& facts);

// Writes the attribute letters ("a", "d", "h", "r", "s" in that order, each
// when its bit is set) into `letters`, which must hold 6 bytes.
void attribute_letters(std::uint32_t attributes, char letters[6]);
