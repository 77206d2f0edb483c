#include "driver/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "driver/driver.h"
#include "base/errors.h"
#include "driver/file_search.h"
#include "driver/options.h"
#include "driver/startup.h"
#include "interp/exec.h"
#include "interp/fetch.h"
#include "interp/program.h"
#include "interp/saved_form.h"
#include "io/fields.h"
#include "io/file_entry.h"
#include "io/output.h"
#include "io/main_input.h"
#include "run/record_loop.h"
#include "values/assign.h"
#include "values/variables.h"

// Never destroyed: what it holds stays reachable until the process ends.
DriverState& g_driver = *new DriverState();

void reset_driver() {
    g_driver.scanner = OptionScanner{};
    std::strcpy(g_driver.options, MAIN_OPTIONS);
    g_driver.utility_files.clear();
    g_driver.assignments.clear();
    g_driver.write_form = false;
    g_driver.form_file.clear();
}

static const char kDefaultAction[] = "{ print $0; }";

// ---------------------------------------------------------------------------
// The file search as the opener of the file lists.

static bool open_for_file_list(const char* name, const char* mode, bool report,
                               OpenedFile* opened) {
    errno = 0;
    FoundFileRecord* found = find_file(name, mode, false);
    if (!found) {
        if (report) report_file_not_opened(name, errno);
        return false;
    }
    opened->stream = found->stream;
    opened->base_name = found->base_name;
    opened->directory = found->directory;
    opened->facts = found->facts;
    return true;
}

// ---------------------------------------------------------------------------
// Compilation

// Opens one -f file as a utility file and enters it in the table of
// utility files; returns its number. "-" is standard input.
// The compiler's include lines find their files through the file search.
static IncludeFile find_include_file(const char* name, bool use_path) {
    FoundFileRecord* found = find_file(name, "r", true, use_path);
    if (!found || !found->stream) return IncludeFile{};
    return IncludeFile{found->stream, found->base_name, found->directory, found->facts};
}

static int open_utility_file(const UtilityFileRequest& request, std::FILE** stream) {
    if (request.name == "-") {
        *stream = stdin;
        return add_utility_file("-", "-", "");
    }
    // The file was read when its option was read (see read_f_option).
    *stream = request.stream;
    int number = add_utility_file(request.name.c_str(), request.base_name.c_str(),
                                  request.directory.c_str());
    UtilityFile& entry = g_program.utility_files.back();
    entry.size = static_cast<int32_t>(request.facts.size);
    entry.write_date = request.facts.write_date;
    entry.write_time = request.facts.write_time;
    entry.attributes = static_cast<uint8_t>(request.facts.attributes);
    return number;
}

// Steps 10 and 12: every -f file in order, each compiled or loaded, then
// closed.
static void compile_utility_files() {
    std::vector<std::FILE*> opened;
    const auto& files = g_driver.utility_files;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::FILE* stream = nullptr;
        int number = open_utility_file(files[i], &stream);
        if (stream != stdin) opened.push_back(stream);
        if (files[i].internal_form)
            load_internal_form(stream, files[i].name.c_str());
        else
            compile_utility_file(stream, number, i + 1 == files.size());
    }
    for (std::FILE* stream : opened) std::fclose(stream);
}

// Step 11: the first non-empty argument is the utility text. It is compiled
// in the record buffer, which is cleared afterwards so that $0 is empty
// until the first record is read.
static void compile_command_line_text(int argc, char** argv) {
    int i = 1;
    while (i < argc && argv[i][0] == '\0') ++i;
    if (i >= argc) {
        write_usage_lines(stderr);
        end_program(1);
    }
    std::size_t length = std::strlen(argv[i]);
    if (length >= RECORD_BUFFER_SIZE) report_error(2040);
    std::memcpy(g_io.record, argv[i], length + 1);
    argv[i][0] = '\0';
    compile_utility_text(g_io.record, true);
    set_record(0);
}

// ---------------------------------------------------------------------------
// Running

static bool run_control_set() {
    return g_interp.run_control != RUN_NONE;
}

// Runs a list of actions in order, stopping once the run-control flag is set.
static void run_actions(const std::vector<CodeBlock>& actions) {
    for (CodeBlock action : actions) {
        run_action(action);
        if (run_control_set()) return;
    }
}

static bool utility_reads_input() {
    return !g_program.initial_actions.empty() || !g_program.rules.empty() ||
           !g_program.final_actions.empty() || !g_program.end_actions.empty();
}

// Step 19.1: the operands from ARGI on: assignments are performed, every
// other non-empty one is an input file. Returns whether a file was read.
static bool process_operands() {
    bool counted = false;
    std::string text;
    while (next_operand(text)) {
        if (!text.empty() && !command_line_assignment(text.c_str())) {
            counted = true;
            process_file(open_operand_input(text.c_str()));
            close_operand_input();
        }
        if (g_interp.run_control == RUN_EXIT) break;
    }
    return counted;
}

// Step 19.
static void process_input() {
    bool counted = process_operands();
    if (!counted && g_interp.run_control != RUN_EXIT) process_file(open_main_input(nullptr));
    g_interp.run_control = RUN_NONE;
    run_actions(g_program.end_actions);
}

// Step 17: the -v texts, the last one given first; a text that is not an
// assignment is passed over.
static void apply_assignments() {
    while (!g_driver.assignments.empty()) {
        std::string text = std::move(g_driver.assignments.front());
        g_driver.assignments.pop_front();
        command_line_assignment(text.c_str());
    }
}

// Ends a run that wrote only a text to standard output; a write that
// failed is reported as every other one is (a reader gone away quietly).
[[noreturn]] static void end_after_text() {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        int error = errno ? errno : EIO;
        if (error == EPIPE) std::exit(2);
        std::string detail = std::string("stdout (") + std::strerror(error) + ")";
        report_error_with(2070, detail.c_str());
    }
    std::exit(0);
}

// --help and --version, recognised only as the sole argument.
static void answer_help_or_version(const char* arg) {
    if (std::strcmp(arg, "--help") == 0) {
        write_banner(stdout);
        write_usage_lines(stdout);
        end_after_text();
    }
    if (std::strcmp(arg, "--version") == 0) {
        write_banner(stdout);
        end_after_text();
    }
}

// Steps 1-7: the streams, the built-in variables from the environment, the
// start-up expressions and the default action.
static void start_up(int argc, char** argv, char** envp) {
    if (argc < 2) print_usage();
    if (argc == 2) answer_help_or_version(argv[1]);
    write_banner(stderr);
    init_values();
    install_variable_lookup();
    init_program();
    init_io();
    g_io.open_file = open_for_file_list;
    init_fetch();
    build_environ(envp);
    enter_startup_expressions();
    compile_default_action(kDefaultAction);
}

// Steps 9-14: the utility is compiled (or loaded); with -Ww its form is
// written and the run ends.
static void compile_utility(int argc, char** argv) {
    set_compile_phase(true);
    set_include_finder(find_include_file);
    begin_compilation();
    if (!g_driver.utility_files.empty())
        compile_utility_files();
    else
        compile_command_line_text(argc, argv);
    install_builtin_automata();
    if (g_driver.write_form) {
        if (!write_internal_form(g_driver.form_file.c_str()))
            report_error_with(2050, g_driver.form_file.c_str());
        end_program(0);
    }
}

int run_orvek(int argc, char** argv, char** envp) {
    install_memory_handler();
    take_lint_option(argc, argv);
    reset_driver();
    start_up(argc, argv, envp);
    reset_record_number();
    read_options(argc, argv);
    compile_utility(argc, argv);
    set_compile_phase(false);
    reset_record_number();
    build_argv(argc, argv);
    apply_assignments();
    run_actions(g_program.begin_actions);
    if (!run_control_set() && utility_reads_input()) process_input();
    close_all_at_exit();
    end_program(g_interp.exit_code);
}
