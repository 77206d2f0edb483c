// The command line: the option scanner and reader, the usage text and the
// start-up banner, and command-line assignments (name=value).
#pragma once

#include <cstdio>

// Accepted letters; ":" after a letter that takes an argument. "F:" and
// "f:" are deleted from the reader's copy once used up.
constexpr const char* MAIN_OPTIONS = "f:v:F:W";
constexpr const char* W_OPTIONS = "dw:";

// State of the option scanner over one argument vector.
struct OptionScanner {
    int index = 1;             // next argument to examine
    char* cluster = nullptr;   // next letter of the cluster being read, or null
    int source = 0;            // argument the current cluster came from
    char* argument = nullptr;  // option argument of the letter last returned
    int consumed = 0;          // separate argument taken as that option argument (0: none)
    int letter = 0;            // letter last returned
    bool ended = false;        // "--" was met
    bool report = true;        // write the scanner's own reports
};

// Returns the next option letter, or 0 when the argument examined is an
// operand, the arguments are exhausted, the options have ended or the
// letter was refused. Only "-" starts a cluster; a lone "-" is an operand;
// "--" ends the options and is emptied (dropped from the arguments). An option argument is
// the rest of the cluster, the text inside "(...)" right after the letter
// (the cluster goes on after the ")"), or else the next argument.
int scan_option(OptionScanner& scanner, int argc, char** argv, const char* options);

// Deletes the two characters `letter` ":" from an option string.
void delete_option(char* options, char letter);

// "--lint" as the first argument turns on the lint mode and is taken out of
// the arguments, so that the rest reads exactly as without it.
void take_lint_option(int& argc, char**& argv);

// Reads every option of the command line and acts on it: -F assigns FS,
// -Wd sets DELAY_INPUT_PARSE, -f, -v and -Ww fill the queues of g_driver.
// Every argument consumed as an option or an option argument is emptied.
void read_options(int argc, char** argv);

// The start-up banner: program name, version, build date, last update.
void write_banner(std::FILE* stream);
// The usage lines (without the banner).
void write_usage_lines(std::FILE* stream);
// Banner and usage lines on standard output, then exit status 1.
[[noreturn]] void print_usage();

// The 38-byte header that opens a saved internal form.
constexpr int INTERNAL_FORM_HEADER_SIZE = 38;
extern const unsigned char kInternalFormHeader[INTERNAL_FORM_HEADER_SIZE];
// Whether the stream, read from its current position, begins with the header.
bool starts_with_internal_form_header(std::FILE* stream);

// If `text` has the form name=value, assigns the value to the variable (error
// 4000 when no variable of that name exists) and returns 1; otherwise 0.
int command_line_assignment(const char* text);
