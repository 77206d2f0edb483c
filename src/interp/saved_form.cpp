// The saved internal form: writer and loader. The loader reads the whole
// file into memory, parses it with bounds checks into staging tables,
// checks every piece of code against the tables it refers to, and only then
// installs anything, so a damaged file changes nothing before it is refused.
#include "interp/saved_form.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "interp/internal_form.h"
#include "interp/program.h"
#include "values/constants.h"
#include "values/value_cell.h"
#include "values/variables.h"

// Turns the compiled program held in g_program, g_variables and the constant and code-block tables
// into one byte sequence, and rebuilds those tables from it in a later run. The put_ functions
// append to one buffer, and the take_ functions move one Reader cursor over the bytes in the same
// order, so a change on one side needs the matching change on the other. Code names constants,
// variables, blocks and functions by number, not by address, so the install_ functions must add
// entries in saved order for those numbers to hold.
const unsigned char kSavedFormHeader[SAVED_FORM_HEADER_SIZE] = {
    1,   2,   3,   4,   5,   6,   7,   8,   9,  10, 'O', 'r', 'v', 'e', 'k', ' ', 'B', 'i', 'n',
    'a', 'r', 'y', ' ', 'F', 'i', 'l', 'e', 10, 9,  8,   7,   6,   5,   4,   3,   2,   1,   0};

namespace {

// The highest number OP_BUILTIN may carry; numbering starts at 1. valid_piece refuses anything
// above it, so a new built-in function needs this raised before saved files that call it will
// load.
constexpr int BUILTIN_FUNCTION_COUNT = 65;
// The compiler never writes a piece longer than its code buffer.
constexpr int32_t MAX_PIECE_LENGTH = CODE_BUFFER_SIZE;

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Writing

void put_u8(Bytes& out, uint8_t value) {
    out.push_back(value);
}

void put_i32(Bytes& out, int32_t value) {
    uint8_t bytes[4];
    write_i32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

// A length and then the bytes, with no terminator: "ab" takes six bytes, four for the length 2 and
// two for the letters. A null text is written like an empty one, so the difference is lost on
// loading.
void put_text(Bytes& out, const char* text) {
    size_t length = text ? std::strlen(text) : 0;
    put_i32(out, int32_t(length));
    if (length) out.insert(out.end(), text, text + length);
}

void put_piece(Bytes& out, const uint8_t* code, int32_t length) {
    put_i32(out, length);
    out.insert(out.end(), code, code + length);
}

// A missing block is written as one that ends at once: running either does nothing.
void put_block(Bytes& out, CodeBlock block) {
    static const uint8_t kEmpty[] = {OP_END};
    // A block in memory is an array of pieces closed by one of length 0, so a first piece of
    // length 0 means there is no code. The substitute takes nine bytes: piece count 1, length 1
    // and the OP_END. The loader refuses a block of no pieces, so something must be written here.
    if (!block || block[0].length == 0) {
        put_i32(out, 1);
        put_piece(out, kEmpty, 1);
        return;
    }
    // The number of pieces is not stored with the block, so it is found by walking to the closing
    // zero-length piece.
    int32_t count = 0;
    while (block[count].length != 0) ++count;
    put_i32(out, count);
    for (int32_t i = 0; i < count; ++i) put_piece(out, block[i].code, block[i].length);
}

// Pattern code is one piece up to and including its OP_END.
void put_pattern(Bytes& out, CodeBlock pattern) {
    // Unlike put_block, this writes no piece count in front. take_pattern relies on that and reads
    // a single length-prefixed piece.
    std::string code = flatten_block(pattern);
    put_piece(out, reinterpret_cast<const uint8_t*>(code.data()), int32_t(code.size()));
}

void put_block_list(Bytes& out, const std::vector<CodeBlock>& list) {
    put_i32(out, int32_t(list.size()));
    for (CodeBlock block : list) put_block(out, block);
}

void put_group(Bytes& out, const GroupRecord& group) {
    size_t members = group.patterns.size();
    put_i32(out, int32_t(members));
    for (size_t i = 0; i < members; ++i) {
        // A member without a recorded number gets its position counted from 1, so the third member
        // (i = 2) is written as 3.
        put_i32(out, i < group.member_numbers.size() ? group.member_numbers[i] : int32_t(i + 1));
        put_block(out, group.patterns[i]);
        CodeBlock action = i < group.actions.size() ? group.actions[i] : nullptr;
        // The flag tells a member without an action apart from one whose action is empty.
        // put_block alone would turn both into a lone OP_END, and the loader could not restore the
        // null action.
        put_u8(out, action ? 1 : 0);
        if (action) put_block(out, action);
    }
}

void put_rules(Bytes& out) {
    put_i32(out, int32_t(g_program.rules.size()));
    for (const Rule& rule : g_program.rules) {
        // For a group both pattern flags are written as 0, whatever the rule holds, because
        // take_rules refuses a group that also has a pattern or a stop pattern of its own.
        bool pattern = rule.pattern && !rule.group;
        put_u8(out, pattern ? 1 : 0);
        if (pattern) put_pattern(out, rule.pattern);
        bool stop = rule.stop_pattern && !rule.group;
        put_u8(out, stop ? 1 : 0);
        if (stop) put_pattern(out, rule.stop_pattern);
        put_u8(out, rule.group ? 1 : 0);
        if (rule.group)
            put_group(out, *rule.group);
        else
            put_block(out, rule.action ? rule.action : g_program.default_action);
    }
}

void put_constants(Bytes& out) {
    int strings = string_constant_count();
    put_i32(out, strings);
    for (int i = 0; i < strings; ++i) put_text(out, string_constant(i));
    int regexes = regex_constant_count();
    // The start-up expressions occupy the first STARTUP_REGEX_COUNT numbers in every run, so just
    // the ones after them are stored. The loader adds the same constant back when it works out the
    // valid range of OP_REGEX.
    put_i32(out, regexes > STARTUP_REGEX_COUNT ? regexes - STARTUP_REGEX_COUNT : 0);
    for (int i = STARTUP_REGEX_COUNT; i < regexes; ++i) put_text(out, regex_constant_text(i));
}

void put_names(Bytes& out) {
    int variables = variable_count();
    // Built-in variables come first in the table and exist before loading, so they are left out.
    // The names that follow must keep their order, since OP_GLOBAL holds a position in the whole
    // table.
    put_i32(out, variables > BUILTIN_VARIABLE_COUNT ? variables - BUILTIN_VARIABLE_COUNT : 0);
    for (int i = BUILTIN_VARIABLE_COUNT; i < variables; ++i) put_text(out, g_variables.names[i]);
    put_i32(out, g_variables.local_list_count);
    for (int i = 0; i < g_variables.local_list_count; ++i) {
        const LocalNameList& list = g_variables.local_lists[i];
        put_i32(out, list.count);
        for (int n = 0; n < list.count; ++n) put_text(out, list.names[n]);
    }
}

void put_functions(Bytes& out) {
    put_i32(out, int32_t(g_program.functions.size()));
    for (const UserFunction& f : g_program.functions) put_text(out, f.name);
    // The count appears twice, once before the names and once before the records. take_functions
    // requires the two to agree, so that each record can be paired with the name at the same
    // position.
    put_i32(out, int32_t(g_program.functions.size()));
    for (const UserFunction& f : g_program.functions) {
        put_i32(out, f.local_list);
        put_i32(out, f.param_count);
        for (int32_t i = 0; i < f.param_count; ++i)
            put_u8(out, f.array_flags ? f.array_flags[i] : 0);
        // Closes the array flags with a zero byte, which makes them param_count + 1 bytes long; a
        // function without parameters still has this one byte.
        put_u8(out, 0);
        put_u8(out, f.varargs ? 1 : 0);
        put_block(out, f.body);
    }
}

// Entry 0 (the command line) is fixed and not written.
void put_utility_files(Bytes& out) {
    size_t count = g_program.utility_files.size();
    // The test for zero keeps the unsigned subtraction from wrapping when the table is empty. With
    // three entries the count becomes 2, and entries 1 and 2 are written.
    count = count > 0 ? count - 1 : 0;
    if (count > size_t(MAX_UTILITY_FILES)) count = MAX_UTILITY_FILES;
    put_i32(out, int32_t(count));
    for (size_t i = 1; i <= count; ++i) {
        const UtilityFile& file = g_program.utility_files[i];
        put_text(out, file.name);
        put_text(out, file.base_name);
        put_text(out, file.directory);
        put_i32(out, file.size);
        put_i32(out, file.write_date);
        put_i32(out, file.write_time);
        put_u8(out, file.attributes);
    }
}

// ---------------------------------------------------------------------------
// Reading into staging tables

struct StagedBlock {
    std::vector<Bytes> pieces;
};

// One member of a group rule. Its value is the number the writer took from member_numbers, and the
// action is meaningful only when has_action is set.
struct StagedMember {
    int32_t value = 0;
    StagedBlock expression;
    bool has_action = false;
    StagedBlock action;
};

// Either a group, which uses members alone, or a plain rule, which uses action and the optional
// pattern and stop pattern. take_rules refuses a mixture.
struct StagedRule {
    bool has_pattern = false;
    StagedBlock pattern;  // one piece
    bool has_stop = false;
    StagedBlock stop;  // one piece
    bool is_group = false;
    std::vector<StagedMember> members;
    StagedBlock action;
};

struct StagedFunction {
    int32_t local_list = 0;
    int32_t param_count = 0;
    Bytes array_flags;  // param_count + 1
    bool varargs = false;
    StagedBlock body;
};

struct StagedFile {
    std::string name, base_name, directory;
    int32_t size = 0, write_date = 0, write_time = 0;
    uint8_t attributes = 0;
};

// The order is that of the file: take_form fills the lists array from first to last, so these
// values must follow the order in which write_internal_form puts the five action lists.
enum ActionList { LIST_BEGIN, LIST_NOMATCH, LIST_END, LIST_INITIAL, LIST_FINAL, LIST_COUNT };

// Owns copies of everything read, so it does not depend on the file's bytes, and dropping it
// undoes a refused load completely.
struct StagedForm {
    std::vector<std::string> strings;
    std::vector<std::string> regexes;  // constants 6 onward
    std::vector<StagedBlock> lists[LIST_COUNT];
    std::vector<StagedRule> rules;
    std::vector<StagedBlock> blocks;  // numbers 1 to N
    std::vector<std::string> variables;
    std::vector<std::vector<std::string>> local_lists;
    std::vector<std::string> function_names;
    std::vector<StagedFunction> functions;
    std::vector<StagedFile> files;
};

// A cursor over bytes it does not own. Each take_ function checks the bytes left before it
// advances, which keeps `at` from passing `size`; the subtraction in bytes_left depends on that.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

size_t bytes_left(const Reader& r) {
    return r.size - r.at;
}

bool take_u8(Reader& r, uint8_t* value) {
    if (bytes_left(r) < 1) return false;
    *value = r.data[r.at++];
    return true;
}

bool take_flag(Reader& r, bool* value) {
    uint8_t byte;
    // The writer stores flags as 0 or 1 only, so any other byte shows that the data is damaged or
    // the cursor has lost its place.
    if (!take_u8(r, &byte) || byte > 1) return false;
    *value = byte == 1;
    return true;
}

bool take_i32(Reader& r, int32_t* value) {
    if (bytes_left(r) < 4) return false;
    *value = read_i32(r.data + r.at);
    r.at += 4;
    return true;
}

// A count of items that take at least `item_bytes` each: never negative,
// never above `limit`, never more than the bytes left can hold.
bool take_count(Reader& r, int32_t limit, size_t item_bytes, int32_t* count) {
    if (!take_i32(r, count)) return false;
    // Dividing the bytes left, rather than multiplying the count, cannot overflow. With 23 bytes
    // left and items of at least 5 bytes, 4 is accepted and 5 refused. Callers resize tables to
    // this count before reading the items, so the test also stops a wild count from asking for a
    // huge allocation.
    return *count >= 0 && *count <= limit && size_t(*count) <= bytes_left(r) / item_bytes;
}

bool take_text(Reader& r, std::string* text) {
    int32_t length;
    if (!take_count(r, INT32_MAX, 1, &length)) return false;
    text->assign(reinterpret_cast<const char*>(r.data + r.at), size_t(length));
    r.at += size_t(length);
    // Texts are stored as terminated strings: an embedded zero byte is damage.
    return text->find('\0') == std::string::npos;
}

bool take_text_list(Reader& r, int32_t limit, std::vector<std::string>* list) {
    int32_t count;
    // Each text takes at least the 4 bytes of its length, even when it is empty.
    if (!take_count(r, limit, 4, &count)) return false;
    list->resize(size_t(count));
    for (std::string& text : *list)
        if (!take_text(r, &text)) return false;
    return true;
}

// Names of variables, locals and functions: a letter or "_", then letters,
// digits and "_". Anything else is damage; in particular a name whose first
// byte is 1, 2 or 3 would pass for a field or match cell.
bool is_identifier(const std::string& name) {
    // The empty test must come before name[0] is looked at. The casts matter because the character
    // tests are undefined for negative values, which a plain char may hold for bytes above 127.
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

bool take_name_list(Reader& r, int32_t limit, std::vector<std::string>* list) {
    if (!take_text_list(r, limit, list)) return false;
    for (const std::string& name : *list)
        if (!is_identifier(name)) return false;
    return true;
}

bool take_piece(Reader& r, Bytes* piece) {
    int32_t length;
    // A length of 0 is refused because it marks the end of an installed block: such a piece would
    // hide the ones after it.
    if (!take_count(r, MAX_PIECE_LENGTH, 1, &length) || length == 0) return false;
    piece->assign(r.data + r.at, r.data + r.at + length);
    r.at += size_t(length);
    return true;
}

bool take_block(Reader& r, StagedBlock* block) {
    int32_t count;
    // A piece takes at least 5 bytes, a 4-byte length and one byte of code. No pieces at all is
    // refused too, since valid_block would find nothing to check and the installed block would
    // have no OP_END to stop at.
    if (!take_count(r, MAX_PIECES, 5, &count) || count == 0) return false;
    block->pieces.resize(size_t(count));
    for (Bytes& piece : block->pieces)
        if (!take_piece(r, &piece)) return false;
    return true;
}

bool take_pattern(Reader& r, StagedBlock* pattern) {
    pattern->pieces.resize(1);
    return take_piece(r, &pattern->pieces[0]);
}

bool take_block_list(Reader& r, std::vector<StagedBlock>* list) {
    int32_t count;
    // The smallest block is 9 bytes: its piece count, then one piece of the minimum 5.
    if (!take_count(r, INT32_MAX, 9, &count)) return false;
    list->resize(size_t(count));
    for (StagedBlock& block : *list)
        if (!take_block(r, &block)) return false;
    return true;
}

bool take_group(Reader& r, StagedRule* rule) {
    int32_t count;
    // A member takes at least 14 bytes: 4 for its number, 9 for the expression block and 1 for the
    // flag. An empty group is refused here, which also makes the call to back() at the end valid.
    if (!take_count(r, INT32_MAX, 14, &count) || count == 0) return false;
    rule->members.resize(size_t(count));
    for (StagedMember& m : rule->members) {
        // A member's expression is pattern code: a block of one piece.
        if (!take_i32(r, &m.value) || !take_block(r, &m.expression) ||
            m.expression.pieces.size() != 1 || !take_flag(r, &m.has_action))
            return false;
        if (m.has_action && !take_block(r, &m.action)) return false;
    }
    // The last member always has an action (the default one when written without).
    return rule->members.back().has_action;
}

bool take_rules(Reader& r, std::vector<StagedRule>* rules) {
    int32_t count;
    if (!take_count(r, INT32_MAX, 3, &count)) return false;
    rules->resize(size_t(count));
    for (StagedRule& rule : *rules) {
        if (!take_flag(r, &rule.has_pattern)) return false;
        if (rule.has_pattern && !take_pattern(r, &rule.pattern)) return false;
        if (!take_flag(r, &rule.has_stop)) return false;
        if (rule.has_stop && !take_pattern(r, &rule.stop)) return false;
        if (!take_flag(r, &rule.is_group)) return false;
        if (rule.is_group) {
            if (rule.has_pattern || rule.has_stop || !take_group(r, &rule)) return false;
        } else if (!take_block(r, &rule.action)) {
            return false;
        }
    }
    return true;
}

bool take_local_lists(Reader& r, std::vector<std::vector<std::string>>* lists) {
    int32_t count;
    // The limit is the room still free in the table of local lists, so installing cannot run past
    // it after checking has succeeded.
    if (!take_count(r, MAX_LOCAL_LISTS - g_variables.local_list_count, 4, &count)) return false;
    lists->resize(size_t(count));
    for (std::vector<std::string>& list : *lists)
        if (!take_name_list(r, INT32_MAX, &list)) return false;
    return true;
}

bool take_functions(Reader& r, StagedForm* form) {
    int32_t limit = MAX_USER_FUNCTIONS - int32_t(g_program.functions.size());
    if (!take_name_list(r, limit, &form->function_names)) return false;
    int32_t count;
    // The 19 bytes are the least a function can take: 4 for the list number, 4 for the parameter
    // count, 1 closing flag byte, 1 varargs flag and 9 for the body.
    if (!take_count(r, limit, 19, &count) || size_t(count) != form->function_names.size())
        return false;
    form->functions.resize(size_t(count));
    for (StagedFunction& f : form->functions) {
        // The upper limit leaves room for the + 1 below without overflowing a 32-bit integer. The
        // list number is not judged yet; valid_code does that.
        if (!take_i32(r, &f.local_list) || !take_count(r, INT32_MAX - 1, 1, &f.param_count))
            return false;
        // take_count has only shown that the flags themselves fit, so the closing byte needs its
        // own test.
        if (bytes_left(r) < size_t(f.param_count) + 1) return false;
        f.array_flags.assign(r.data + r.at, r.data + r.at + f.param_count + 1);
        r.at += size_t(f.param_count) + 1;
        // The closing byte is set to zero whatever the file held, so the array ends as the writer
        // would have ended it.
        f.array_flags.back() = 0;
        if (!take_flag(r, &f.varargs) || !take_block(r, &f.body)) return false;
    }
    return true;
}

bool take_files(Reader& r, std::vector<StagedFile>* files) {
    int32_t count;
    // The minimum of 25 bytes is three text lengths, three 4-byte numbers and the attribute byte.
    if (!take_count(r, MAX_UTILITY_FILES, 25, &count)) return false;
    files->resize(size_t(count));
    for (StagedFile& f : *files) {
        if (!take_text(r, &f.name) || !take_text(r, &f.base_name) || !take_text(r, &f.directory) ||
            !take_i32(r, &f.size) || !take_i32(r, &f.write_date) || !take_i32(r, &f.write_time) ||
            !take_u8(r, &f.attributes))
            return false;
    }
    return true;
}

bool take_form(Reader& r, StagedForm* form) {
    // The length is tested first because memcmp would otherwise read past the end of a short or
    // empty file.
    if (bytes_left(r) < size_t(SAVED_FORM_HEADER_SIZE) ||
        std::memcmp(r.data, kSavedFormHeader, SAVED_FORM_HEADER_SIZE) != 0)
        return false;
    r.at = SAVED_FORM_HEADER_SIZE;
    int32_t variable_room = MAX_VARIABLES - variable_count();
    // The limit for expressions leaves room for the start-up ones, so the total computed in
    // valid_code still fits 32 bits.
    if (!take_text_list(r, INT32_MAX, &form->strings) ||
        !take_text_list(r, INT32_MAX - STARTUP_REGEX_COUNT, &form->regexes))
        return false;
    for (std::vector<StagedBlock>& list : form->lists)
        if (!take_block_list(r, &list)) return false;
    // The && chain fixes the reading order as well as stopping at the first failure. Bytes left
    // over after the last table are refused like missing ones.
    return take_rules(r, &form->rules) && take_block_list(r, &form->blocks) &&
           take_name_list(r, variable_room, &form->variables) &&
           take_local_lists(r, &form->local_lists) && take_functions(r, form) &&
           take_files(r, &form->files) && bytes_left(r) == 0;
}

// ---------------------------------------------------------------------------
// Checking the code against the tables it refers to

// How far the code may reach once the form is installed.
struct CodeLimits {
    int32_t strings, regexes, variables, blocks, functions, local_lists;
};

bool within(int32_t value, int32_t low, int32_t high) {
    return value >= low && value <= high;
}

// Walks one piece instruction by instruction: every instruction lies inside
// the piece, every index names an entry of its table, every offset lands on
// an instruction of the same piece, and only the last instruction ends the
// piece (OP_END for the last piece of a block, OP_NEXT_PIECE for the others).
bool valid_piece(const Bytes& code, bool last, const CodeLimits& k) {
    size_t n = code.size();
    std::vector<bool> starts(n, false);
    // Offsets may point forward to code not yet decoded, so targets are collected here and
    // compared with `starts` once the whole piece has been walked.
    std::vector<size_t> targets;
    ChainTracker chains;
    bool ended = false;
    auto target = [&](size_t from, int32_t distance) {
        // A negative distance is recorded as n, which the final test always refuses, so jumps can
        // only go forward.
        targets.push_back(distance < 0 ? n : from + size_t(distance));
    };
    for (size_t at = 0; at < n;) {
        // Something follows the instruction that ended the piece.
        if (ended) return false;
        uint8_t op = code[at];
        if (op >= OP_COUNT) return false;
        starts[at] = true;
        // The size of some instructions depends on what came before them, so `chains` carries
        // state from one call to the next and the walk must visit instructions in order.
        size_t size = size_t(walked_instruction_size(chains, code.data(), int32_t(at), int32_t(n)));
        // This has to precede the switch, which reads operands through q without testing the
        // bounds again.
        if (at + size > n) return false;
        const uint8_t* q = code.data() + at + 1;
        switch (op) {
            case OP_END:
            case OP_NEXT_PIECE:
                if ((op == OP_END) != last) return false;
                ended = true;
                break;
            case OP_STRING:
                // With an empty table the range is 0 to -1, so every reference is refused.
                if (!within(read_i32(q), 0, k.strings - 1)) return false;
                break;
            case OP_REGEX:
                if (!within(read_i32(q), 0, k.regexes - 1)) return false;
                break;
            case OP_GLOBAL:
                if (!within(read_i32(q), 0, k.variables - 1)) return false;
                break;
            case OP_BUILTIN:
                if (!within(read_i32(q), 1, BUILTIN_FUNCTION_COUNT)) return false;
                break;
            case OP_CALL:
                if (!within(read_i32(q), 0, k.functions - 1)) return false;
                break;
            case OP_LOCAL_DECL:
                if (!within(read_i32(q), 0, k.local_lists - 1)) return false;
                break;
            case OP_IF:
                // Zero is accepted beside the block numbers 1 to N, here and for the other
                // instructions that name blocks.
                if (!within(read_i32(q), 0, k.blocks) || !within(read_i32(q + 4), 0, k.blocks))
                    return false;
                break;
            case OP_WHILE:
            case OP_SWITCH:
                if (!within(read_i32(q), 0, k.blocks)) return false;
                break;
            case OP_DO:
            case OP_CASE:
            case OP_DEFAULT:
                if (!within(read_i32(q), 0, k.blocks)) return false;
                // This distance counts from the end of the instruction, unlike those of OP_AND,
                // OP_OR, OP_COND and OP_CODE_ARG, which count from the first operand byte.
                target(at + size, read_i32(q + 4));
                break;
            case OP_FOR:
                // One operand byte comes before the block number, so both reads sit a byte further
                // on than for OP_DO.
                if (!within(read_i32(q + 1), 0, k.blocks)) return false;
                target(at + size, read_i32(q + 5));
                break;
            case OP_AND:
            case OP_OR:
                // These operators also occur as a single byte with no offset; reading one then
                // would take the following instruction's bytes for a distance.
                if (size > 1) target(at + 1, read_i32(q));
                break;
            case OP_COND:
                // An OP_COND at byte 10 with distance 8 leads to byte 19, the first one after its
                // two 4-byte operands.
                target(at + 1, read_i32(q));
                target(at + 1, read_i32(q + 4));
                break;
            case OP_CODE_ARG:
                target(at + 1, read_i32(q));
                break;
            default:
                break;
        }
        at += size;
    }
    // Reached without an ending instruction, the piece would let execution run on past its last
    // byte.
    if (!ended) return false;
    for (size_t t : targets)
        if (t >= n || !starts[t]) return false;
    return true;
}

bool valid_block(const StagedBlock& block, const CodeLimits& k) {
    for (size_t i = 0; i < block.pieces.size(); ++i)
        if (!valid_piece(block.pieces[i], i + 1 == block.pieces.size(), k)) return false;
    return true;
}

bool valid_blocks(const std::vector<StagedBlock>& blocks, const CodeLimits& k) {
    for (const StagedBlock& block : blocks)
        if (!valid_block(block, k)) return false;
    return true;
}

bool valid_code(const StagedForm& form) {
    CodeLimits k;
    k.strings = int32_t(string_constant_count() + form.strings.size());
    k.regexes = int32_t(STARTUP_REGEX_COUNT + form.regexes.size());
    k.variables = int32_t(variable_count() + form.variables.size());
    k.blocks = int32_t(form.blocks.size());
    // Counting every staged function before any body is checked lets a function call itself or one
    // that comes later in the file.
    k.functions = int32_t(g_program.functions.size() + form.functions.size());
    k.local_lists = int32_t(g_variables.local_list_count + form.local_lists.size());
    for (const std::vector<StagedBlock>& list : form.lists)
        if (!valid_blocks(list, k)) return false;
    for (const StagedRule& rule : form.rules) {
        if (rule.has_pattern && !valid_block(rule.pattern, k)) return false;
        if (rule.has_stop && !valid_block(rule.stop, k)) return false;
        // A group carries its actions in its members, and its own action was never read, so
        // checking that empty block would say nothing.
        if (!rule.is_group && !valid_block(rule.action, k)) return false;
        for (const StagedMember& m : rule.members) {
            if (!valid_block(m.expression, k)) return false;
            if (m.has_action && !valid_block(m.action, k)) return false;
        }
    }
    if (!valid_blocks(form.blocks, k)) return false;
    for (const StagedFunction& f : form.functions) {
        // The parameters are the function's own local-name list, whole.
        if (!within(f.local_list, g_variables.local_list_count, k.local_lists - 1)) return false;
        size_t list = size_t(f.local_list - g_variables.local_list_count);
        if (size_t(f.param_count) != form.local_lists[list].size()) return false;
        if (!valid_block(f.body, k)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Installing

// C + 1 piece descriptors, the last one zero; each piece L + 1 bytes, the
// extra byte an OP_END that no walk reaches.
CodeBlock install_block(const StagedBlock& staged) {
    size_t count = staged.pieces.size();
    // The extra descriptor becomes the zero-length piece by which put_block and other walks find
    // the end of the block.
    CodeBlock block = static_cast<CodeBlock>(xalloc(count + 1, sizeof(CodePiece)));
    for (size_t i = 0; i < count; ++i) {
        const Bytes& piece = staged.pieces[i];
        block[i].code = static_cast<uint8_t*>(xalloc(piece.size() + 1, 1));
        std::memcpy(block[i].code, piece.data(), piece.size());
        block[i].code[piece.size()] = OP_END;
        block[i].length = int32_t(piece.size());
    }
    block[count].code = nullptr;
    block[count].length = 0;
    return block;
}

void install_block_list(const std::vector<StagedBlock>& staged, std::vector<CodeBlock>* list) {
    for (const StagedBlock& block : staged) list->push_back(install_block(block));
}

void install_rules(const std::vector<StagedRule>& staged) {
    for (const StagedRule& s : staged) {
        Rule rule;
        if (s.is_group) {
            // Its compiled expression is built when the group is first matched.
            GroupRecord* group = new GroupRecord;
            for (const StagedMember& m : s.members) {
                group->member_numbers.push_back(m.value);
                group->patterns.push_back(install_block(m.expression));
                // A null is pushed for a member without an action so that numbers, patterns and
                // actions stay parallel; put_group pairs them by index.
                group->actions.push_back(m.has_action ? install_block(m.action) : nullptr);
            }
            rule.group = group;
        } else {
            if (s.has_pattern) rule.pattern = install_block(s.pattern);
            if (s.has_stop) rule.stop_pattern = install_block(s.stop);
            rule.action = install_block(s.action);
        }
        g_program.rules.push_back(rule);
    }
}

void install_names(const StagedForm& form) {
    for (const std::string& name : form.variables) add_variable(name.c_str());
    for (const std::vector<std::string>& names : form.local_lists) {
        // Lists are created in file order, so the number each one gets is the number that
        // OP_LOCAL_DECL and the functions already hold.
        int list = new_local_list();
        for (const std::string& name : names) add_local_name(list, name.c_str());
    }
}

void install_functions(const StagedForm& form) {
    for (size_t i = 0; i < form.functions.size(); ++i) {
        const StagedFunction& s = form.functions[i];
        UserFunction f;
        // The staged name disappears when loading ends, while the function record stays, so the
        // name is copied into lasting storage.
        f.name = permanent_string(form.function_names[i].c_str());
        f.body = install_block(s.body);
        f.local_list = s.local_list;
        f.param_count = s.param_count;
        f.array_flags = static_cast<uint8_t*>(xalloc(s.array_flags.size(), 1));
        std::memcpy(f.array_flags, s.array_flags.data(), s.array_flags.size());
        f.varargs = s.varargs;
        g_program.functions.push_back(f);
    }
}

// The saved table replaces the one of this run, whose only file is the one
// being loaded: error reports name the files the utility was compiled from.
void install_files(const std::vector<StagedFile>& staged) {
    init_program();
    std::vector<UtilityFile>& files = g_program.utility_files;
    // The strings are freed before resize drops the entries that hold the only pointers used here
    // to reach them. Entry 0 is left alone.
    for (size_t i = 1; i < files.size(); ++i) {
        xfree_string(const_cast<char*>(files[i].name));
        xfree_string(const_cast<char*>(files[i].base_name));
        xfree_string(const_cast<char*>(files[i].directory));
    }
    files.resize(1);
    for (const StagedFile& s : staged) {
        add_utility_file(s.name.c_str(), s.base_name.c_str(), s.directory.c_str());
        // Fetched again after every addition, because growing the vector may move its entries and
        // leave an earlier reference dangling.
        UtilityFile& entry = files.back();
        entry.size = s.size;
        entry.write_date = s.write_date;
        entry.write_time = s.write_time;
        entry.attributes = s.attributes;
    }
}

void install_form(const StagedForm& form) {
    for (const std::string& text : form.strings) add_string_constant(text.c_str());
    for (const std::string& text : form.regexes) add_regex_constant(text.c_str());
    install_block_list(form.lists[LIST_BEGIN], &g_program.begin_actions);
    install_block_list(form.lists[LIST_NOMATCH], &g_program.nomatch_actions);
    install_block_list(form.lists[LIST_END], &g_program.end_actions);
    install_block_list(form.lists[LIST_INITIAL], &g_program.initial_actions);
    install_block_list(form.lists[LIST_FINAL], &g_program.final_actions);
    install_rules(form.rules);
    for (const StagedBlock& block : form.blocks)
        store_code_block(new_block_number(), install_block(block));
    install_names(form);
    install_functions(form);
    install_files(form.files);
}

bool read_whole_file(std::FILE* file, Bytes* data) {
    uint8_t buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        data->insert(data->end(), buffer, buffer + n);
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart,
    // and a partly read file must not pass for a whole one.
    return !std::ferror(file);
}

// Whether this run's tables hold only what start-up puts there, so that the
// saved numbers of constants, blocks, variables and lists mean the same.
bool tables_fresh() {
    return string_constant_count() == 0 && regex_constant_count() == STARTUP_REGEX_COUNT &&
           code_block_count() == 0 && variable_count() == BUILTIN_VARIABLE_COUNT &&
           g_variables.local_list_count == 0 && g_program.functions.empty();
}

}  // namespace

bool write_internal_form(const char* name) {
    // The file is opened before anything is collected, and this mode empties an existing file at
    // once, so a later failure does not bring its old contents back.
    std::FILE* out = std::fopen(name, "wb+");
    if (!out) return false;
    Bytes form(kSavedFormHeader, kSavedFormHeader + SAVED_FORM_HEADER_SIZE);
    put_constants(form);
    put_block_list(form, g_program.begin_actions);
    put_block_list(form, g_program.nomatch_actions);
    put_block_list(form, g_program.end_actions);
    put_block_list(form, g_program.initial_actions);
    put_block_list(form, g_program.final_actions);
    put_rules(form);
    put_i32(form, code_block_count());
    for (int32_t n = 1; n <= code_block_count(); ++n) put_block(form, code_block(n));
    put_names(form);
    put_functions(form);
    put_utility_files(form);
    bool written = std::fwrite(form.data(), 1, form.size(), out) == form.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, since buffered bytes may fail to reach the file only at that point.
    return std::fclose(out) == 0 && written;
}

void load_internal_form(std::FILE* file, const char* name) {
    bool loaded = false;
    {
        Bytes data;
        StagedForm form;
        // The order avoids reading when there is no file or the tables are already in use. The
        // file is read from its current position and is not closed here.
        if (file && tables_fresh() && read_whole_file(file, &data)) {
            Reader reader{data.data(), data.size()};
            if (take_form(reader, &form) && valid_code(form)) {
                install_form(form);
                loaded = true;
            }
        }
    }
    // Reported outside the inner scope, so the file's bytes and the staging tables have already
    // been released, even if the report does not return.
    if (!loaded) report_error_with(2060, name);
}
