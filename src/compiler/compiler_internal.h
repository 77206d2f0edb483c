// Shared state and routines of the scanner, the expression, statement and
// program-structure compilers. Only src/compiler/ includes this.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "compiler/compiler.h"
#include "interp/builtin_descriptors.h"
#include "interp/internal_form.h"

constexpr int LINE_BUFFER_SIZE = 4096;
constexpr int PUSHBACK_SIZE = 15;
constexpr int MAX_IDENTIFIER = 1024;
constexpr int MAX_CONSTANT = 1023;
constexpr int SCAN_STACK_SIZE = 500;
// Nesting of parentheses, operators and statements beyond which the
// compilation is refused (5060) instead of exhausting the native stack.
constexpr int MAX_NESTING = 500;
constexpr int CHAR_END = -1;  // no further character: the text has ended

enum SourceKind : uint8_t {
    SOURCE_FILE,    // a utility file, read line by line
    SOURCE_STRING,  // one line of text (command line, default action, execute)
    SOURCE_LINES,   // several lines (execute of an array)
};

// A utility file being read, and the files that included it.
struct SourceFile {
    std::FILE* stream = nullptr;
    int utility = 0;            // number in g_program.utility_files
    long lines_read = 0;        // counted for OP_LINE and error reports
    bool close_at_end = false;  // opened by an include line
    bool continuing = false;    // the last part read ended without a newline
};

// A line of utility text as it was read, and a place in one.
struct SourceLine {
    std::string text;
    long number = 0;  // line number in its file (0 for text from a string)
    bool numbered = false;
};
struct SourcePosition {
    int line = -1;  // index in CompilerState::history, -1 for none
    int column = 0;
};

// What a keyword-table word stands for.
enum KeywordKind : uint8_t {
    KW_NONE,
    KW_STATEMENT,  // value: the code written
    KW_PATTERN,    // value: OP_KW_*
    KW_BUILTIN,    // value: the built-in number
    KW_VARIABLE,   // value: the built-in variable index
    KW_VARG,       // value: 0 vargc, 1 vargv
};
struct Keyword {
    const char* word;
    KeywordKind kind;
    int value;
};
// The keyword of an identifier, or null.
const Keyword* find_keyword(const char* word, size_t length);

// Saved state of one code block being compiled.
struct BlockState {
    std::vector<uint8_t> code;  // the bytes written before the block started
    std::vector<CodePiece> pieces;
    int32_t last_token_start;
};

struct CompilerState {
    IncludeFinder find_include = nullptr;  // installed by the run sequence

    // --- the text being read
    SourceKind source = SOURCE_STRING;
    std::string text;                    // SOURCE_STRING: the whole text
    const char* const* lines = nullptr;  // SOURCE_LINES
    int line_count = 0;
    int next_line = 0;
    std::vector<SourceFile> files;    // SOURCE_FILE: the include stack, innermost last
    char line[LINE_BUFFER_SIZE + 1];  // current line (SOURCE_FILE and SOURCE_LINES)
    char* scan = nullptr;             // start of the text being scanned
    int length = 0;                   // characters in it
    int pos = 0;                      // scan position
    bool at_end = false;              // no further line
    int pushback[PUSHBACK_SIZE];
    int pushback_count = 0;
    bool from_pushback = false;  // the last character came from the pushback store
    int utility = 0;             // utility number written in OP_LINE
    long string_line = 0;        // line number used for text from a string

    // --- where tokens stand in the text, for the excerpt of an error report
    std::vector<SourceLine> history;     // every line read in this compilation
    SourcePosition token_start;          // first character of the token last scanned
    SourcePosition token_end;            // just after its last character
    SourcePosition previous_end;         // just after the token before it
    bool caret_at_previous_end = false;  // the error lies after the previous token
    SourcePosition caret_at;             // when set (line >= 0): the place of the error
    bool token_at_text_end = false;      // the token last scanned is the end of the text
    bool compiling = false;              // an error now is a compilation error
    bool excerpt_override_set = false;   // a warning shows this excerpt instead
    std::string excerpt_override;

    // --- lint: what the checks need to know about the code around them
    int group_depth = 0;        // parentheses and brackets open in the expression
    int print_list_depth = -1;  // group depth of a print list without parentheses
    bool complement_after_operand = false;
    bool plain_getline_last = false;  // the primary last compiled was `getline` alone
    bool print_call_last = false;     // ... or print(...) or printf(...)

    // --- scanner modes
    uint8_t last_token = OP_END;
    bool pattern_mode = false;
    // Parentheses and brackets open in the pattern being scanned: a comma
    // ends the pattern only outside all of them.
    int pattern_nesting = 0;
    bool ellipsis_allowed = false;
    bool names_only = false;  // function header: names are not resolved
    int declaring = 0;        // a `local` statement is declaring names
    int declaring_list = 0;   // its local-name list
    int declaring_level = 0;  // its frame level
    int declared_count = 0;
    std::string name;  // the last identifier scanned

    // --- the code buffer
    uint8_t code[CODE_BUFFER_SIZE];
    int32_t write_pos = 0;
    int32_t last_token_start = 0;
    int32_t token_prefix_start = 0;  // line marks written just before that token start here
    bool split_hold = false;
    std::vector<CodePiece> pieces;  // pieces closed in the current block

    // --- expression compiler
    uint8_t scan_stack[SCAN_STACK_SIZE];
    int scan_depth = 0;
    int nesting = 0;
    int last_subscripts = 0;  // bracket groups of the last primary
    bool in_seen = false;
    bool in_left_variable = false;

    // --- statement compiler flags
    bool in_loop = false;
    bool in_switch = false;
    bool default_seen = false;
    bool in_case_list = false;
    bool case_labels_may_follow = false;
    bool do_waits_while = false;
    bool in_function = false;
    bool end_ends_statement = false;  // execute text: the end of the text ends a statement
    int function = -1;                // the user function whose body is compiled

    // --- compile-time local frames: the local-name list open at each depth
    std::vector<int> frames;

    // --- program structure
    bool started = false;  // begin_compilation has run
    int variables_before = 0;
    int32_t blocks_before = 0;
    // Local-name lists from this number on belong to the compiled execute
    // text (-1: none); they are dropped with its code.
    int execute_local_lists = -1;
    struct PendingGroup {
        std::vector<int32_t> numbers;
        std::vector<CodeBlock> patterns;
        std::vector<CodeBlock> actions;
    } group;
    bool group_pending = false;

    // --- constant sharing: text to index, for the entries indexed so far
    std::unordered_map<std::string, int> string_index;
    int strings_indexed = 0;
    std::unordered_map<std::string, int> regex_index;
    int regexes_indexed = 0;
};

extern CompilerState& g_compiler;

// ---- scanner (scanner.cpp)
void reset_scanner_source();
bool read_utility_line();
int read_char(bool skip_blanks);
void unread_char(int c);
uint8_t next_token(bool regex_allowed);
int32_t intern_string(const char* text);
int32_t intern_regex(const char* text);
// Code buffer.
void emit_byte(uint8_t b);
void emit_i32(int32_t v);
void ensure_room(int bytes);
void reset_code_buffer();
void maybe_close_piece_before_token();
CodeBlock make_block_from_buffer(int32_t end);
void write_line_header(long line);
long current_line_number();
// Keeps a copy of the line just loaded for error excerpts.
void remember_source_line(const char* text, int length);
// The character just read (or the end of the text) starts the token being
// read; the scan position after it ends the token returned.
void note_token_start(bool at_text_end);
void note_token_end(uint8_t code);
// Writes the source line and a caret under the place where compiling
// stopped; installed as the error report's excerpt while compiling.
void write_source_excerpt();
// The same excerpt as text (two lines, or empty).
std::string source_excerpt_text();
// Whether the token last scanned is the first of its line and the token
// before it ended on an earlier line.
bool token_starts_later_line();

// ---- expression compiler (expression.cpp)
void scan_push(uint8_t kind);
uint8_t scan_pop();
uint8_t scan_top();
inline bool is_variable_kind(uint8_t kind) {
    return kind == OP_GLOBAL || kind == OP_LOCAL;
}
void compile_expression_list();
// The rest of a list whose first expression is compiled.
void compile_list_rest();
void compile_assignment();
void compile_unary();
// Counts one level of nesting; beyond MAX_NESTING reports 5060.
void enter_nesting();
inline void leave_nesting() {
    --g_compiler.nesting;
}

// ---- statement compiler (statement.cpp)
uint8_t compile_statement(bool caller_takes_brace);
int32_t compile_code_block(int32_t number, bool label_body);
