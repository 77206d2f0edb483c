#include "interp/program.h"

#include <cstdlib>
#include <cstring>
#include <set>

#include "base/errors.h"

// Never destroyed: what it holds stays reachable until the process ends.
Program& g_program = *new Program();

void init_program() {
    if (!g_program.utility_files.empty()) return;
    UtilityFile command_line;
    command_line.name = "Command_Line";
    command_line.base_name = "Command_Line";
    command_line.directory = "";
    g_program.utility_files.push_back(command_line);
}

// Blocks are gathered in a set before any is freed, because several rules can share one block,
// such as the default action; each is then freed once.
void clear_program() {
    std::set<CodeBlock> blocks;
    auto note = [&](CodeBlock b) {
        if (b) blocks.insert(b);
    };
    for (auto* list :
         {&g_program.begin_actions, &g_program.initial_actions, &g_program.final_actions,
          &g_program.end_actions, &g_program.nomatch_actions, &g_program.code_blocks})
        for (CodeBlock b : *list) note(b);
    for (Rule& rule : g_program.rules) {
        note(rule.pattern);
        note(rule.stop_pattern);
        note(rule.action);
        if (rule.group) {
            for (CodeBlock b : rule.group->patterns) note(b);
            for (CodeBlock b : rule.group->actions) note(b);
            delete rule.group;
        }
    }
    for (UserFunction& f : g_program.functions) {
        note(f.body);
        std::free(f.array_flags);
    }
    note(g_program.default_action);
    for (CodeBlock b : blocks) free_code_block(b);
    // Starts at 1 because the strings of entry 0 are literals, not heap copies.
    for (std::size_t i = 1; i < g_program.utility_files.size(); ++i) {
        UtilityFile& file = g_program.utility_files[i];
        for (const char* text : {file.name, file.base_name, file.directory})
            xfree_string(const_cast<char*>(text));
    }
    g_program = Program{};
    init_program();
}

// Also null for a number handed out whose block has not been stored yet.
CodeBlock code_block(int32_t number) {
    if (number <= 0 || number >= int32_t(g_program.code_blocks.size())) return nullptr;
    return g_program.code_blocks[number];
}

// The first call returns 1, as entry 0 is there from the start.
int32_t new_block_number() {
    g_program.code_blocks.push_back(nullptr);
    return int32_t(g_program.code_blocks.size()) - 1;
}

// Numbers never handed out are ignored, and a block replaced here is not freed.
void store_code_block(int32_t number, CodeBlock block) {
    if (number > 0 && number < int32_t(g_program.code_blocks.size()))
        g_program.code_blocks[number] = block;
}

int32_t code_block_count() {
    return int32_t(g_program.code_blocks.size()) - 1;
}

// Entry 0 is set up first, so the first file gets number 1. Null arguments still become allocated
// strings, which clear_program can free like the others.
int add_utility_file(const char* name, const char* base_name, const char* directory) {
    init_program();
    UtilityFile file;
    file.name = xstrdup(name ? name : "");
    file.base_name = xstrdup(base_name ? base_name : (name ? name : ""));
    file.directory = xstrdup(directory ? directory : "");
    g_program.utility_files.push_back(file);
    int number = int(g_program.utility_files.size()) - 1;
    // The table itself keeps growing: the 256th file is stored at 256 but reported as 255.
    return number > MAX_UTILITY_FILES ? MAX_UTILITY_FILES : number;
}

const char* utility_file_name(int number) {
    if (number <= 0 || number >= int(g_program.utility_files.size())) return "Command_Line";
    const UtilityFile& file = g_program.utility_files[number];
    return file.base_name ? file.base_name : file.name;
}

// The index found is the function's number; among equal names the earliest definition wins.
int find_user_function(const char* name) {
    for (size_t i = 0; i < g_program.functions.size(); ++i)
        if (std::strcmp(g_program.functions[i].name, name) == 0) return int(i);
    return -1;
}
