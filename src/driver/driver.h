// State of the driver: the option reader's state and queues, and the record
// returned by the file search.
#pragma once

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "driver/file_search.h"
#include "driver/options.h"

// A utility file given with -f.
struct UtilityFileRequest {
    std::string name;
    bool internal_form = false;  // begins with the saved-form header
    // The file as read when the option was read (not for "-"): a stream over
    // its bytes, which `bytes` holds, and where it was found.
    std::FILE* stream = nullptr;
    std::shared_ptr<std::string> bytes;
    std::string base_name, directory;
    FileFacts facts;
};

struct DriverState {
    OptionScanner scanner;
    char options[16] = "f:v:F:W";                   // the reader's modifiable copy of MAIN_OPTIONS
    std::vector<UtilityFileRequest> utility_files;  // command-line order
    std::deque<std::string> assignments;            // -v texts; front is applied first
    bool write_form = false;                        // -Ww was given
    std::string form_file;                          // its file name
    FoundFileRecord found;
};

extern DriverState& g_driver;

// Clears the option reader's state and queues (a fresh command line).
void reset_driver();
