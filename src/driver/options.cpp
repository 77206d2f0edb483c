#include "driver/options.h"

#include <cstdlib>
#include <cstring>

#include "compiler/lint.h"
#include "driver/driver.h"
#include "base/errors.h"
#include "driver/startup.h"

#ifndef ORVEK_BUILD_DATE
#define ORVEK_BUILD_DATE "unknown"
#endif

// Version and date of the last change of the program.
static const char kVersion[] = "1.00";
static const char kLastUpdate[] = "2026-12-22";

const unsigned char kInternalFormHeader[INTERNAL_FORM_HEADER_SIZE] = {
    1,   2,   3,   4,   5,   6,   7,   8,   9,  10, 'O', 'r', 'v', 'e', 'k', ' ', 'B', 'i', 'n',
    'a', 'r', 'y', ' ', 'F', 'i', 'l', 'e', 10, 9,  8,   7,   6,   5,   4,   3,   2,   1,   0};

// ---------------------------------------------------------------------------
// Scanner

static int refuse(OptionScanner& s, const char* program, const char* why, int letter) {
    if (s.report) std::fprintf(stderr, "%s: %s -- %c\n", program, why, letter);
    // The refused argument stays where it is; the reader moves past it.
    s.cluster = nullptr;
    // Letters left in the refused cluster are given up. The 0 returned makes read_options step
    // over the argument, just as it does for an operand.
    s.index = s.source;
    return 0;
}

// Starts the cluster of the next non-empty argument; false when there is no
// option to read (an operand, the end of the arguments, or "--").
static bool start_cluster(OptionScanner& s, int argc, char** argv) {
    if (s.cluster) {  // the cluster has been read: move past it
        s.cluster = nullptr;
        s.index = s.source + 1;
    }
    while (s.index < argc && argv[s.index][0] == '\0') ++s.index;
    if (s.index >= argc) return false;
    char* arg = argv[s.index];
    if (arg[0] != '-' || arg[1] == '\0') return false;
    if (arg[1] == '-' && arg[2] == '\0') {
        // "--" ends the options and is dropped: what follows it, the
        // utility text included, is read as if it stood there alone.
        arg[0] = '\0';
        s.ended = true;
        return false;
    }
    s.source = s.index;
    s.cluster = arg + 1;
    return true;
}

// Takes the option argument of the letter just read.
static bool take_argument(OptionScanner& s, int argc, char** argv) {
    char* rest = s.cluster;
    // In `-v(a=1)W` the argument is "a=1": the `)` is overwritten with a zero and reading goes on
    // at W. Without a `)` the rest of the cluster is the argument.
    if (*rest == '(') {
        s.argument = rest + 1;
        char* close = std::strchr(s.argument, ')');
        if (close) {
            *close = '\0';
            s.cluster = close + 1;
        } else {
            s.cluster = s.argument + std::strlen(s.argument);
        }
        return true;
    }
    if (*rest) {
        s.argument = rest;
        s.cluster = rest + std::strlen(rest);
        return true;
    }
    if (s.source + 1 >= argc) return false;
    // At least 1, so 0 can mean that no separate argument was taken. The next argument is taken
    // whatever it holds, even if it begins with "-".
    s.consumed = s.source + 1;
    s.argument = argv[s.consumed];
    s.cluster = nullptr;
    s.index = s.consumed + 1;
    return true;
}

int scan_option(OptionScanner& s, int argc, char** argv, const char* options) {
    s.argument = nullptr;
    s.letter = 0;
    s.consumed = 0;
    if (s.ended) return 0;
    if (!(s.cluster && *s.cluster) && !start_cluster(s, argc, argv)) return 0;
    int letter = static_cast<unsigned char>(*s.cluster++);
    // A colon in the list marks a letter that takes an argument, so it must not be found as a
    // letter itself.
    const char* spec = letter == ':' ? nullptr : std::strchr(options, letter);
    if (!spec) return refuse(s, argv[0], "Illegal Option", letter);
    if (spec[1] == ':' && !take_argument(s, argc, argv))
        return refuse(s, argv[0], "Option Requires an Argument", letter);
    s.letter = letter;
    return letter;
}

// Removes the letter together with its colon: taking 'F' out of "f:v:F:W" leaves "f:v:W". A later
// -F is then refused as illegal. Letters without a colon are not touched.
void delete_option(char* options, char letter) {
    for (char* p = options; *p; ++p)
        if (p[0] == letter && p[1] == ':') {
            std::memmove(p, p + 2, std::strlen(p + 2) + 1);
            return;
        }
}

// ---------------------------------------------------------------------------
// Reader

// Empties the arguments the scanner consumed for the letter it returned: the
// argument its cluster came from and a separate option argument.
static void empty_consumed(const OptionScanner& s, char** argv) {
    if (s.argument) s.argument[0] = '\0';
    if (s.source > 0) argv[s.source][0] = '\0';
    if (s.consumed > 0) argv[s.consumed][0] = '\0';
}

static void read_w_option(int argc, char** argv) {
    OptionScanner& s = g_driver.scanner;
    int letter = scan_option(s, argc, argv, W_OPTIONS);
    if (letter == 'd') {
        set_delay_input_parse();
    } else if (letter == 'w') {
        const char* name = s.argument;
        while (*name == ' ' || *name == '\t') ++name;
        if (!*name) report_error(2045);
        g_driver.write_form = true;
        // Copied into a string here, before empty_consumed clears the text in argv.
        g_driver.form_file = name;
    } else {
        report_error(2025);
    }
    empty_consumed(s, argv);
}

static void read_f_option(const char* name) {
    UtilityFileRequest request;
    request.name = name;
    // "-" is standard input, which cannot be looked at in advance. Any other
    // file is read here, once: its header and its text come from that read.
    if (std::strcmp(name, "-") != 0) {
        FoundFileRecord* found = find_file(name, "rb", true);
        request.base_name = found->base_name;
        request.directory = found->directory;
        request.facts = found->facts;
        request.stream = read_found_file(found, request.bytes);
        request.internal_form = starts_with_internal_form_header(request.stream);
        std::rewind(request.stream);
    }
    if (request.internal_form) {
        if (!g_driver.utility_files.empty()) report_error(2030);
        delete_option(g_driver.options, 'f');
    }
    g_driver.utility_files.push_back(request);
}

void take_lint_option(int& argc, char**& argv) {
    bool on = argc >= 2 && std::strcmp(argv[1], "--lint") == 0;
    start_lint(on);
    if (!on) return;
    argv[1] = argv[0];
    ++argv;
    --argc;
}

void read_options(int argc, char** argv) {
    OptionScanner& s = g_driver.scanner;
    s = OptionScanner{};
    while (!s.ended && s.index < argc) {
        int letter = scan_option(s, argc, argv, g_driver.options);
        switch (letter) {
            case 0:
                // Stepping over an operand lets options that come after it still be read.
                ++s.index;
                continue;
            case 'F':
                delete_option(g_driver.options, 'F');
                set_field_separator_option(s.argument);
                break;
            case 'W':
                // Done first because the W letter may come from the next argument, as in `-W -d`,
                // which moves source. Only the first byte is zeroed, so in `-Wd` the cluster still
                // points at the d.
                empty_consumed(s, argv);
                read_w_option(argc, argv);
                continue;
            case 'f':
                read_f_option(s.argument);
                break;
            case 'v':
                // Added at the front, so the queue holds the assignments in reverse command-line
                // order.
                g_driver.assignments.push_front(s.argument);
                break;
        }
        // Comes after the handlers because it zeroes the very text they read.
        empty_consumed(s, argv);
    }
}

// ---------------------------------------------------------------------------
// Banner and usage

void write_banner(std::FILE* stream) {
    std::fprintf(stream, "Orvek Version %s, Built %s\n", kVersion, ORVEK_BUILD_DATE);
    std::fprintf(stream, "Last Update %s\n", kLastUpdate);
}

// Every option is listed, and the text ends with a newline so that a shell
// prompt does not follow its last line.
void write_usage_lines(std::FILE* stream) {
    static const char* const lines[] = {
        "\n\nUsage:",
        "\n Orvek \"utility\" [-options] [var=value || - || -- || file ...]",
        "\n Orvek -f filename [-options] [var=value || - || -- || file ...]",
        "\n Orvek --lint [the same arguments as above]",
        "\n Orvek --help || --version",
        "\n Options:",
        "\n   ffilen     --> Read Utility from 'filen' ('-': stdin); May Be Repeated",
        "\n   Fc         --> Set FS to 'c'",
        "\n   vvar=value --> Set variable 'var' to 'value' Before Executing Utility",
        "\n   Wd         --> Delay Input Record Parsing",
        "\n   Wwfilen    --> Write Internal Form of Utility to 'filen' and halt",
        "\n   --         --> End of the Options",
        "\n   --lint     --> (first argument) compile and run, also warning about",
        "\n                  constructs that are legal but probably not meant",
        "\n   --help     --> (sole argument) Print This Text",
        "\n   --version  --> (sole argument) Print the Version Lines",
        "\n",
    };
    for (const char* line : lines) std::fputs(line, stream);
}

void print_usage() {
    write_banner(stdout);
    write_usage_lines(stdout);
    std::fflush(stdout);
    std::exit(1);
}

bool starts_with_internal_form_header(std::FILE* stream) {
    unsigned char head[INTERNAL_FORM_HEADER_SIZE];
    if (!stream) return false;
    // Reading moves the stream past the header. A file shorter than the header gives a smaller
    // count and so false.
    std::size_t n = std::fread(head, 1, sizeof head, stream);
    return n == sizeof head && std::memcmp(head, kInternalFormHeader, sizeof head) == 0;
}
