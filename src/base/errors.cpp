#include "base/errors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Never destroyed: what it holds stays reachable until the process ends.
ErrorState& g_errors = *new ErrorState();

const ErrorEntry* find_error(unsigned number) {
    for (int i = 0; i < kErrorTableSize; ++i)
        if (kErrorTable[i].number == number) return &kErrorTable[i];
    return nullptr;
}

static void write_context() {
    const char* file = g_errors.action_file ? g_errors.action_file() : "Command_Line";
    std::fprintf(stderr, "Action File: %s\n", file ? file : "Command_Line");
    long line = g_errors.action_line ? g_errors.action_line() : 0;
    if (line != 0) std::fprintf(stderr, "Action File Line: %ld\n", line);
    const char* scanning = g_errors.scanning_file ? g_errors.scanning_file() : nullptr;
    if (scanning) std::fprintf(stderr, "Scanning File: %s\n", scanning);
    unsigned long records = g_errors.record_count ? g_errors.record_count() : 0;
    if (records != 0) std::fprintf(stderr, "Record: %lu\n", records);
}

void report_error(unsigned number, const char* message, int severity) {
    if (g_errors.divert && g_errors.divert(number, message, severity)) {
        g_errors.diverted = number;
        return;
    }
    // Output written before the error must precede the report.
    if (g_errors.flush_output) g_errors.flush_output();
    std::fprintf(stderr, "Error (%u): %s\n", number, message ? message : "");
    if (g_errors.execute_running) std::fputs("From 'execute' Function.\n", stderr);
    write_context();
    if (g_errors.source_excerpt) g_errors.source_excerpt();
    std::fflush(stderr);
    // Exhausted resources end the run even inside a recovering execute.
    if (g_errors.execute_running && g_errors.execute_recovers && severity != 6)
        throw ExecuteAbort{severity == 0 ? 4 : severity};
    if (severity != 0) end_program(severity);
}

void report_error(unsigned number) {
    const ErrorEntry* entry = find_error(number);
    report_error(number, entry ? entry->message : "", entry ? entry->severity : 4);
}

// Messages are built in a buffer of MESSAGE_BUFFER_SIZE bytes, as every
// message of the program is; a longer name or value is cut there.
static constexpr std::size_t MESSAGE_BUFFER_SIZE = 4096;

void report_error_with(unsigned number, const char* detail) {
    const ErrorEntry* entry = find_error(number);
    const char* text = entry ? entry->message : "";
    if (!detail) detail = "";
    std::string message;
    // A text with a "%s" takes the detail in its place; others end with it.
    if (const char* slot = std::strstr(text, "%s")) {
        message.assign(text, slot);
        message += detail;
        message += slot + 2;
    } else {
        message = text;
        message += detail;
    }
    if (message.size() >= MESSAGE_BUFFER_SIZE) message.resize(MESSAGE_BUFFER_SIZE - 1);
    report_error(number, message.c_str(), entry ? entry->severity : 4);
}

void end_program(int status) {
    // A failure while closing must not re-enter the exit path.
    static bool ending = false;
    if (!ending) {
        ending = true;
        if (g_errors.close_output) g_errors.close_output();
        if (g_errors.flush_output) g_errors.flush_output();
    }
    std::fflush(nullptr);
    std::exit(status);
}
