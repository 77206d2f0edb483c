// Finding a file by name: as given, then, for a bare name, in each directory
// of the search path held in Orvek_Path (";"-separated, blanks around each
// element ignored). Every file the program opens by a name from the utility
// or the command line is found here.
#pragma once

#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/file_info.h"

#ifndef PATH_MAX
#define PATH_MAX 4096
#endif

// The directory separator of this system.
constexpr char DIRECTORY_SEPARATOR = '/';

// Where a file was found and what the directory says about it. Valid until
// the next call of find_file; the stream belongs to the caller.
struct FoundFileRecord {
    std::FILE* stream = nullptr;
    char name[PATH_MAX] = {};       // the name as given
    char base_name[PATH_MAX] = {};  // its file-name part
    char directory[PATH_MAX] = {};  // where it was found, ending with "/"
    FileFacts facts;
};

// The name the compiler's include lines know the record by.
using FoundFile = FoundFileRecord;

// Opens `name` with the stream mode `mode` ("r", "rb", "w", ...), searching
// the path list for a bare name unless `use_path` is false. A file that is
// not found is error 2000 (which ends the run) when `report` is set, and
// null otherwise. A directory is never opened as a file.
FoundFileRecord* find_file(const char* name, const char* mode, bool report, bool use_path = true);

// Reads the stream of `found` to its end and closes it; returns a stream over
// the bytes read, which `bytes` keeps (it must outlive the stream). A utility
// file is read exactly once this way, so that a pipe, a FIFO or a process
// substitution works as a regular file does, and its header can be looked at
// without opening it again. The stream is found->stream afterwards too.
std::FILE* read_found_file(FoundFileRecord* found, std::shared_ptr<std::string>& bytes);

// Offset of the file-name part of `name` (everything after its last "/"),
// or -1 when the name has none (it is empty or ends with "/").
long file_name_part(const char* name);

// The search-path text the lookup uses: the string value of Orvek_Path, or
// null when it holds no string.
const char* search_path_text();
