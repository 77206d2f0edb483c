// What the compiler produces and the interpreter runs: the five action
// lists, the main rule list (with ranges and GROUP records), the default
// action, the user-function table, the code-block table and the table of
// utility files. Everything here lives for the whole run.
#pragma once

#include <cstdint>
#include <vector>

#include "interp/internal_form.h"

struct CompiledRegex;

constexpr int MAX_USER_FUNCTIONS = 500;
constexpr int MAX_UTILITY_FILES = 255;  // entries 1..255; entry 0 is the command line

// A GROUP rule: consecutive GROUP patterns compiled together on first use.
struct GroupRecord {
    // Member numbers, counted from 1 within the group, in order.
    std::vector<int32_t> member_numbers;
    // Each member's pattern (a one-piece block ending with OP_END).
    std::vector<CodeBlock> patterns;
    // Each member's action, or null; the last member's is never null (it
    // gets the default action when written without one).
    std::vector<CodeBlock> actions;
    // The members' expressions compiled into one automaton on first use;
    // owned by the record loop.
    CompiledRegex* compiled = nullptr;
};

// One rule of the main list.
struct Rule {
    CodeBlock pattern = nullptr;       // one piece; null for a rule without pattern
    CodeBlock stop_pattern = nullptr;  // end of a range, one piece; or null
    CodeBlock action = nullptr;        // the default action when written without one
    GroupRecord* group = nullptr;      // a group rule has this instead of a pattern
    bool range_active = false;         // run time: between start and stop of a range
};

// One user function (numbered from 0 in order of definition).
struct UserFunction {
    const char* name = nullptr;  // permanent string
    CodeBlock body = nullptr;
    int32_t local_list = 0;          // number of the local-name list of its parameters
    int32_t param_count = 0;         // names in that list, including vargc and vargv
    uint8_t* array_flags = nullptr;  // param_count + 1 bytes, 1 = used as an array
    bool varargs = false;            // defined with "..."
};

// One entry of the table of utility files.
struct UtilityFile {
    const char* name = nullptr;       // as given (entry 0: "Command_Line")
    const char* base_name = nullptr;  // file-name part, shown in error reports
    const char* directory = nullptr;  // where it was found
    int32_t size = 0;
    int32_t write_date = 0;
    int32_t write_time = 0;
    uint8_t attributes = 0;
};

struct Program {
    std::vector<CodeBlock> begin_actions;
    std::vector<CodeBlock> initial_actions;
    std::vector<CodeBlock> final_actions;
    std::vector<CodeBlock> end_actions;
    std::vector<CodeBlock> nomatch_actions;
    std::vector<Rule> rules;
    CodeBlock default_action = nullptr;  // "{ print $0; }", one piece

    std::vector<UserFunction> functions;

    // Code blocks by number; entry 0 is unused (number 0 means none).
    std::vector<CodeBlock> code_blocks{nullptr};

    // Utility files by number; entry 0 is "Command_Line".
    std::vector<UtilityFile> utility_files;
};

extern Program& g_program;

// Sets up entry 0 of the utility-file table (idempotent).
void init_program();
// Frees every action, pattern, body, group and code block and empties the
// tables (the utility-file table keeps entry 0): a program with nothing compiled.
void clear_program();

// The block with this number, or null (0 or out of range).
CodeBlock code_block(int32_t number);
// Hands out the next code-block number; its entry stays empty until stored.
int32_t new_block_number();
void store_code_block(int32_t number, CodeBlock block);
// Number of code blocks handed out so far (the highest number).
int32_t code_block_count();

// Appends a utility file (name as given, its file-name part and directory
// copied) and returns its number. The number is one byte in the code, so
// files past the 255th are all reported under number 255's name.
int add_utility_file(const char* name, const char* base_name, const char* directory);
// File-name part of a utility file's name; "Command_Line" for 0 or unknown.
const char* utility_file_name(int number);

// The user function of this name, or -1.
int find_user_function(const char* name);
