// The execution form of expressions. The translator reads an expression's
// code with the evaluator's own ladder (the same grouping, the same offsets
// and the same look-ahead) and builds a tree of nodes; the evaluator walks
// the tree and applies every operator through the routines the token
// evaluator uses (eval_ops.h), so that evaluation order, the copy rules,
// postfix timing, stack use and error reports stay as they are.
//
// What the tree cannot keep is left to the token evaluator: an expression
// that crosses a line mark or a piece end (the fetch would note the line
// while the expression runs), offsets that do not lead where the ladder
// ends, malformed code (reported by the token evaluator as before), and a
// juxtaposed NF, whose look-ahead fetch splits the record before the
// operand in front of it has finished.
//
// A call whose function ends the action (next, exit ...) moves the read
// position to the end of the block, and the token evaluator then finishes
// only the operators it has already read. The evaluator sees the move (the
// read position is no longer where the expression began) and stops in the
// same places.
#include "interp/exec_form.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/errors.h"
#include "interp/calls.h"
#include "interp/dispatch.h"
#include "interp/eval.h"
#include "interp/eval_ops.h"
#include "interp/exec.h"
#include "interp/fetch.h"
#include "interp/internal_form.h"
#include "interp/program.h"
#include "io/fields.h"
#include "io/file_entry.h"
#include "values/arrays.h"
#include "values/constants.h"
#include "values/value_cell.h"
#include "values/variables.h"

using namespace eval_ops;

namespace {

enum NodeKind : uint8_t {
    NODE_STRING,
    NODE_REGEX,
    NODE_CHAR,
    NODE_INTEGER,
    NODE_DOUBLE,
    NODE_NONE,   // OP_NONE: an empty temporary
    NODE_EMPTY,  // "()": an empty temporary
    NODE_GLOBAL,
    NODE_LOCAL,
    NODE_PAREN,  // a parenthesised list that has subscripts or a postfix operator
    NODE_FIELD,
    NODE_GROUP,
    NODE_UNARY,
    NODE_NOT,
    NODE_PREFIX,
    NODE_SUBSCRIPT,  // kid 0 the primary, then one list per bracket pair
    NODE_BUILTIN,
    NODE_CODE_ARG,
    NODE_CALL,
    NODE_BINARY,
    NODE_COMPARE,
    NODE_MATCH,
    NODE_IN,  // kid 0 the key, kid 1 the array operand, then its subscripts
    NODE_AND,
    NODE_OR,
    NODE_COND,
    NODE_ASSIGN,
    NODE_LIST,
    NODE_LOOKUP,  // kid 0 the variable operand, then its subscripts
};

// Node flags.
constexpr uint8_t NODE_PRIMARY = 1;         // the bare-regex rule and postfix follow
constexpr uint8_t NODE_MAY_ABORT = 2;       // holds a call that can end the action
constexpr uint8_t NODE_MINUS_CONSTANT = 4;  // unary minus written before an integer constant

struct Node {
    uint8_t kind;
    uint8_t op;       // operator code (binary, unary, assignment: 0 for `=`)
    uint8_t code;     // the first instruction of a primary (for the bare-regex rule)
    uint8_t postfix;  // OP_INCR or OP_DECR written after a primary, else 0
    uint8_t flags;
    int32_t a;  // constant index, variable index, frame level, function number
    int32_t b;  // position in frame
    double number;
    const uint8_t* where;  // first instruction of a code argument
    int32_t kid;           // first index into ExecForm::kids
    int32_t kid_count;
};

struct ExecForm {
    std::vector<Node> nodes;
    std::vector<int32_t> kids;
    int32_t root = -1;
    int height = 0;              // deepest nesting of primaries
    const uint8_t* end;          // the instruction after the expression
    std::vector<uint8_t> bytes;  // the code translated, through that instruction
};

struct CacheSlot {
    const uint8_t* after = nullptr;  // the read position after the first instruction
    uint8_t level = 0;
    uint8_t code = 0;         // the first instruction's code
    uint32_t generation = 0;  // g_code_generation when the code was last seen unchanged
    ExecForm* form = nullptr;
};

constexpr int CACHE_SLOTS = 4096;
// Deeper nesting is left to the token evaluator, which reports its limits.
constexpr int TRANSLATE_DEPTH_LIMIT = 200;

struct ExecFormState {
    // Forms by the address and level of the expression's first instruction
    // (null: the expression has none).
    std::unordered_map<uint64_t, ExecForm*> forms;
};

// Never destroyed: what it holds stays reachable until the process ends.
ExecFormState& g_exec_form = *new ExecFormState();

// What every expression reads lives at fixed addresses: the switch, the
// latest lookups, and where the read position stood when the running form
// began (a call that ends the action moves it to the block's end).
bool evaluator_chosen() {
    const char* choice = std::getenv("ORVEK_EVALUATOR");
    return !(choice && std::strcmp(choice, "tokens") == 0);
}
const bool g_form_enabled = evaluator_chosen();
CacheSlot g_slots[CACHE_SLOTS];
const uint8_t* g_anchor = nullptr;

// ---------------------------------------------------------------------------
// Translation

// Reads code as the fetch does: `token` is the first byte of the current
// instruction, `pos` the read position after it.
struct Reader {
    const uint8_t* pos;
    const uint8_t* token;
    const uint8_t* low;  // the piece being read
    const uint8_t* high;
    uint8_t code;
    bool failed;
};

bool is_operand_code(uint8_t code) {
    switch (code) {
        case OP_NONE:
        case OP_STRING:
        case OP_REGEX:
        case OP_CHAR:
        case OP_INTEGER:
        case OP_DOUBLE:
        case OP_GLOBAL:
        case OP_LOCAL:
        case OP_BUILTIN:
        case OP_CALL:
            return true;
        default:
            return false;
    }
}

struct Translator {
    Reader r;
    ExecForm& form;
    int depth = 0;

    bool inside(const uint8_t* p) const { return p >= r.low && p < r.high; }

    void fail() {
        r.failed = true;
        r.code = OP_END;  // every routine returns at once from here on
    }

    uint8_t fetch() {
        if (r.failed) return OP_END;
        if (!inside(r.pos)) {
            fail();
            return OP_END;
        }
        r.token = r.pos;
        uint8_t code = *r.pos;
        if (code == OP_LINE || code == OP_NEXT_PIECE) {
            fail();
            return OP_END;
        }
        // Only the operand instructions carry operands the fetch reads; the
        // offsets of the others are read by whoever handles them.
        if (code < OP_END)
            r.pos += instruction_size(code);
        else if (code > OP_END)
            r.pos += 1;
        if (!inside(r.pos - 1)) {
            fail();
            return OP_END;
        }
        r.code = code;
        return code;
    }

    // An offset operand at the read position, stepped over; returns its target.
    const uint8_t* read_offset() {
        const uint8_t* field = r.pos;
        if (!inside(field) || !inside(field + 3)) {
            fail();
            return nullptr;
        }
        r.pos += 4;
        return field + read_i32(field);
    }

    int32_t add(Node node, std::initializer_list<int32_t> kids = {}) {
        return add_span(node, kids.begin(), kids.size());
    }

    int32_t add_list(Node node, const std::vector<int32_t>& kids) {
        return add_span(node, kids.data(), kids.size());
    }

    // A failed translation has kids that are no nodes (-1): it builds nothing more.
    int32_t add_span(Node node, const int32_t* kids, std::size_t count) {
        if (r.failed) return -1;
        node.kid = static_cast<int32_t>(form.kids.size());
        node.kid_count = static_cast<int32_t>(count);
        for (std::size_t i = 0; i < count; ++i) {
            int32_t k = kids[i];
            form.kids.push_back(k);
            if (form.nodes[k].flags & NODE_MAY_ABORT) node.flags |= NODE_MAY_ABORT;
        }
        form.nodes.push_back(node);
        return static_cast<int32_t>(form.nodes.size() - 1);
    }
    static Node node_of(uint8_t kind, uint8_t op = 0) {
        Node n{};
        n.kind = kind;
        n.op = op;
        return n;
    }

    int32_t list();
    int32_t assignment();
    int32_t conditional();
    int32_t and_tail(int32_t first);
    int32_t or_tail(int32_t first);
    int32_t conditional_tail(int32_t condition);
    int32_t binary(int min_level);
    int32_t lookup_operand(int32_t key);
    int32_t lookup();
    int32_t primary();
    int32_t leaf();
    int32_t primary_base(uint8_t code);
    int32_t builtin_call(int32_t number);
    int32_t user_call(int32_t number);
    bool bracket_pairs(std::vector<int32_t>& kids);
};

int32_t Translator::list() {
    int32_t first = assignment();
    if (r.code != OP_COMMA) return first;
    std::vector<int32_t> items{first};
    while (r.code == OP_COMMA && !r.failed) {
        fetch();
        items.push_back(assignment());
    }
    return add_list(node_of(NODE_LIST), items);
}

bool is_compound_operator(uint8_t op) {
    switch (op) {
        case OP_MUL:
        case OP_DIV:
        case OP_MOD:
        case OP_ADD:
        case OP_SUB:
        case OP_SHL:
        case OP_SHR:
        case OP_BITAND:
        case OP_BITXOR:
        case OP_BITOR:
        case OP_POW:
        case OP_CONCAT:
            return true;
        default:
            return false;
    }
}

int32_t Translator::assignment() {
    int32_t target = conditional();
    uint8_t code = r.code;
    if (code != OP_ASSIGN && code != OP_ASSIGN_OP) return target;
    uint8_t op = 0;
    if (code == OP_ASSIGN_OP) {
        op = fetch();
        if (!is_compound_operator(op)) fail();
    }
    fetch();
    int32_t value = assignment();
    return add(node_of(NODE_ASSIGN, op), {target, value});
}

int32_t Translator::conditional() {
    int32_t left = binary(6);
    if (r.code == OP_AND) left = and_tail(left);
    if (r.code == OP_OR) left = or_tail(left);
    if (r.code == OP_COND) left = conditional_tail(left);
    return left;
}

int32_t Translator::and_tail(int32_t first) {
    const uint8_t* target = read_offset();
    std::vector<int32_t> operands{first};
    while (r.code == OP_AND && !r.failed) {
        fetch();
        operands.push_back(binary(6));
    }
    if (r.token != target) fail();
    return add_list(node_of(NODE_AND), operands);
}

int32_t Translator::or_tail(int32_t first) {
    const uint8_t* target = read_offset();
    std::vector<int32_t> operands{first};
    while (r.code == OP_OR && !r.failed) {
        fetch();
        int32_t operand = binary(6);
        if (r.code == OP_AND) operand = and_tail(operand);
        operands.push_back(operand);
    }
    if (r.token != target) fail();
    return add_list(node_of(NODE_OR), operands);
}

int32_t Translator::conditional_tail(int32_t condition) {
    // Both offsets count from the first of them.
    const uint8_t* field = r.pos;
    if (!inside(field) || !inside(field + 7)) {
        fail();
        return -1;
    }
    const uint8_t* false_target = field + read_i32(field);
    const uint8_t* end_target = field + read_i32(field + 4);
    r.pos += 8;
    fetch();
    int32_t when_true = assignment();
    if (r.code != OP_COLON) fail();
    fetch();
    if (r.token != false_target) fail();
    int32_t when_false = assignment();
    if (r.token != end_target) fail();
    Node n = node_of(NODE_COND);
    n.where = end_target;
    return add(n, {condition, when_true, when_false});
}

constexpr int LEVEL_NONE = 0;
constexpr int LEVEL_IN = 9;
constexpr int LEVEL_MATCH = 10;
constexpr int LEVEL_CONCAT = 14;
constexpr int LEVEL_POWER = 17;

int32_t Translator::binary(int min_level) {
    int32_t left = primary();
    while (!r.failed) {
        uint8_t op = r.code;
        int level = binary_level(op);
        if (level == LEVEL_NONE || level < min_level) return left;
        if (level == LEVEL_CONCAT) {
            // The look-ahead fetch of a juxtaposed NF splits the record
            // before the operand in front of it has finished.
            if (op == OP_GLOBAL && read_i32(r.token + 1) == VAR_NF) fail();
            if (op == OP_CONCAT) fetch();
            op = OP_CONCAT;
        } else {
            fetch();
        }
        if (level == LEVEL_IN) {
            left = lookup_operand(left);
            continue;
        }
        int32_t right = binary(level == LEVEL_POWER ? LEVEL_POWER : level + 1);
        uint8_t kind = level == 11 || level == 12 ? NODE_COMPARE
                       : level == LEVEL_MATCH     ? NODE_MATCH
                                                  : NODE_BINARY;
        left = add(node_of(kind, op), {left, right});
    }
    return left;
}

bool Translator::bracket_pairs(std::vector<int32_t>& kids) {
    int n = 0;
    while (r.code == OP_LBRACKET && !r.failed) {
        fetch();
        kids.push_back(list());
        ++n;
        if (r.code != OP_RBRACKET) {
            fail();
            return false;
        }
        fetch();
    }
    if (n > MAX_ARRAY_LEVELS) fail();
    return n > 0;
}

// The operand of `in`: a variable as the fetch made it, or a primary, then
// its subscripts (looked up without creating anything).
int32_t Translator::lookup_operand(int32_t key) {
    int32_t array = r.code == OP_GLOBAL || r.code == OP_LOCAL ? leaf() : primary();
    std::vector<int32_t> kids{key, array};
    bracket_pairs(kids);
    return add_list(node_of(NODE_IN), kids);
}

// The operand of delete and of `for (k in ...)`, with the same reading.
int32_t Translator::lookup() {
    int32_t array = r.code == OP_GLOBAL || r.code == OP_LOCAL ? leaf() : primary();
    std::vector<int32_t> kids{array};
    bracket_pairs(kids);
    return add_list(node_of(NODE_LOOKUP), kids);
}

int32_t Translator::leaf() {
    Node n = node_of(NODE_NONE);
    const uint8_t* p = r.token + 1;
    switch (r.code) {
        case OP_STRING:
            n.kind = NODE_STRING;
            n.a = read_i32(p);
            break;
        case OP_REGEX:
            n.kind = NODE_REGEX;
            n.a = read_i32(p);
            break;
        case OP_CHAR:
            n.kind = NODE_CHAR;
            n.a = p[0];
            break;
        case OP_INTEGER:
            n.kind = NODE_INTEGER;
            n.a = read_i32(p);
            break;
        case OP_DOUBLE:
            n.kind = NODE_DOUBLE;
            n.number = read_f64(p);
            break;
        case OP_GLOBAL:
            n.kind = NODE_GLOBAL;
            n.a = read_i32(p);
            // An index out of range is reported by the fetch.
            if (n.a < 0 || n.a >= g_variables.count) fail();
            break;
        case OP_LOCAL:
            n.kind = NODE_LOCAL;
            n.a = read_i32(p);
            n.b = read_i32(p + 4);
            break;
        default:
            break;
    }
    fetch();
    return add(n);
}

int32_t Translator::primary_base(uint8_t code) {
    switch (code) {
        case OP_STRING:
        case OP_CHAR:
        case OP_INTEGER:
        case OP_DOUBLE:
        case OP_LOCAL:
        case OP_REGEX:
        case OP_NONE:
        case OP_GLOBAL:
            return leaf();
        case OP_BUILTIN:
        case OP_CALL: {
            int32_t number = read_i32(r.token + 1);
            fetch();
            return code == OP_BUILTIN ? builtin_call(number) : user_call(number);
        }
        case OP_LPAREN: {
            fetch();
            if (r.code == OP_RPAREN) {
                fetch();
                return add(node_of(NODE_EMPTY));
            }
            int32_t inner = list();
            if (r.code != OP_RPAREN) fail();
            fetch();
            if (r.code == OP_LBRACKET || r.code == OP_INCR || r.code == OP_DECR)
                return add(node_of(NODE_PAREN), {inner});
            return inner;
        }
        case OP_FIELD:
        case OP_GROUP_REF: {
            fetch();
            int32_t index = primary();
            return add(node_of(code == OP_FIELD ? NODE_FIELD : NODE_GROUP), {index});
        }
        case OP_ADD:
        case OP_SUB:
        case OP_COMPL: {
            fetch();
            Node n = node_of(NODE_UNARY, code);
            if (code == OP_SUB && r.code == OP_INTEGER) n.flags |= NODE_MINUS_CONSTANT;
            int32_t operand = primary();
            return add(n, {operand});
        }
        case OP_NOT:
        case OP_INCR:
        case OP_DECR: {
            fetch();
            int32_t operand = primary();
            return add(node_of(code == OP_NOT ? NODE_NOT : NODE_PREFIX, code), {operand});
        }
        default:
            // 4070 "Undefined Symbol.", reported by the token evaluator.
            fail();
            return -1;
    }
}

int32_t Translator::primary() {
    if (++depth > TRANSLATE_DEPTH_LIMIT) fail();
    if (depth > form.height) form.height = depth;
    uint8_t code = r.code;
    int32_t base = primary_base(code);
    if (r.failed) {
        --depth;
        return -1;
    }
    if (r.code == OP_LBRACKET) {
        std::vector<int32_t> kids{base};
        bracket_pairs(kids);
        base = add_list(node_of(NODE_SUBSCRIPT), kids);
        if (r.failed) {
            --depth;
            return -1;
        }
    }
    Node& n = form.nodes[base];
    n.flags |= NODE_PRIMARY;
    n.code = code;
    if (r.code == OP_INCR || r.code == OP_DECR) {
        n.postfix = r.code;
        fetch();
    }
    --depth;
    return base;
}

int32_t Translator::builtin_call(int32_t number) {
    bool parentheses = r.code == OP_LPAREN;
    if (parentheses) fetch();
    std::vector<int32_t> args;
    if (parentheses ? r.code != OP_RPAREN : (number <= BI_PRINTF && !ends_statement(r.code))) {
        for (;;) {
            if (r.code == OP_CODE_ARG) {
                const uint8_t* field = r.pos;
                const uint8_t* target = read_offset();
                Node n = node_of(NODE_CODE_ARG);
                n.where = field + 4;
                args.push_back(add(n));
                if (!target || !inside(target)) {
                    fail();
                    break;
                }
                r.pos = target;
                fetch();
            } else {
                args.push_back(assignment());
            }
            if (r.code != OP_COMMA || r.failed) break;
            fetch();
        }
    }
    if (parentheses) {
        if (r.code != OP_RPAREN) fail();  // 4140, reported by the token evaluator
        fetch();
    }
    if (args.size() > static_cast<std::size_t>(MAX_BUILTIN_ARGS)) fail();
    Node n = node_of(NODE_BUILTIN);
    n.a = number;
    if (number == BI_EXECUTE) n.flags |= NODE_MAY_ABORT;
    return add_list(n, args);
}

int32_t Translator::user_call(int32_t number) {
    if (number < 0 || number >= static_cast<int32_t>(g_program.functions.size())) fail();
    std::vector<int32_t> args;
    if (r.code == OP_LPAREN) {
        fetch();
        if (r.code != OP_RPAREN) {
            for (;;) {
                if (r.code == OP_CODE_ARG) fail();
                args.push_back(assignment());
                if (r.code != OP_COMMA || r.failed) break;
                fetch();
            }
        }
        if (r.code != OP_RPAREN) fail();  // 4450, reported by the token evaluator
        fetch();
    }
    Node n = node_of(NODE_CALL);
    n.a = number;
    n.flags |= NODE_MAY_ABORT;
    return add_list(n, args);
}

// The piece that holds `code`, from the block being read.
const CodePiece* piece_holding(const uint8_t* code) {
    const CodePiece* piece = g_fetch.current_piece;
    if (piece && piece->length > 0 && code >= piece->code && code < piece->code + piece->length)
        return piece;
    return nullptr;
}

ExecForm* translate(const uint8_t* start, ExecLevel level) {
    const CodePiece* piece = piece_holding(start);
    if (!piece) return nullptr;
    ExecForm* form = new ExecForm();
    Translator t{Reader{start, start, piece->code, piece->code + piece->length, OP_END, false},
                 *form};
    t.fetch();
    switch (level) {
        case EXEC_LIST:
            form->root = t.list();
            break;
        case EXEC_ASSIGNMENT:
            form->root = t.assignment();
            break;
        case EXEC_PRIMARY:
            form->root = t.primary();
            break;
        case EXEC_LOOKUP:
            form->root = t.lookup();
            break;
    }
    // The instruction after the expression is read as the fetch reads it;
    // one with an operand would be made here, ahead of its time.
    if (!t.r.failed && is_operand_code(t.r.code)) t.fail();
    if (t.r.failed || form->root < 0) {
        delete form;
        return nullptr;
    }
    form->end = t.r.token;
    form->bytes.assign(start, t.r.token + 1);
    return form;
}

// ---------------------------------------------------------------------------
// The cache

inline uint64_t form_key(const uint8_t* after, ExecLevel level) {
    return reinterpret_cast<uintptr_t>(after) << 3 | level;
}

inline CacheSlot& slot_for(uint64_t key) {
    uint64_t h = key * 0x9E3779B97F4A7C15ull;
    return g_slots[h >> 52];
}

// The code at `start` is still what `form` was translated from: code freed
// and compiled again (the text of execute) may reuse the address.
inline bool still_matches(const ExecForm* form, const uint8_t* start) {
    return std::memcmp(form->bytes.data(), start, form->bytes.size()) == 0;
}

// The form of the expression whose first instruction, of code `code`,
// ends at `after` (the read position once it is the current code).
[[gnu::noinline]] ExecForm* form_looked_up(CacheSlot& slot, uint64_t key, const uint8_t* after,
                                           uint8_t code, ExecLevel level);

inline ExecForm* form_at(const uint8_t* after, uint8_t code, ExecLevel level) {
    uint64_t key = form_key(after, level);
    CacheSlot& slot = slot_for(key);
    if (slot.after == after && slot.level == level && slot.code == code &&
        slot.generation == g_code_generation)
        return slot.form;
    return form_looked_up(slot, key, after, code, level);
}

// The slot missed: the form is found among all of them, or translated.
ExecForm* form_looked_up(CacheSlot& slot, uint64_t key, const uint8_t* after, uint8_t code,
                         ExecLevel level) {
    const uint8_t* start = after - instruction_size(code);
    auto found = g_exec_form.forms.find(key);
    ExecForm* form = nullptr;
    if (found != g_exec_form.forms.end() &&
        (!found->second || still_matches(found->second, start))) {
        form = found->second;
    } else {
        if (found != g_exec_form.forms.end()) delete found->second;
        form = translate(start, level);
        g_exec_form.forms[key] = form;
    }
    slot.after = after;
    slot.level = level;
    slot.code = code;
    slot.generation = g_code_generation;
    slot.form = form;
    return form;
}

// ---------------------------------------------------------------------------
// Evaluation

struct Walker {
    const Node* nodes;
    const int32_t* kids;
    // The operand the fetch made of the expression's first instruction:
    // the first leaf evaluated is that instruction's, and takes it.
    StackEntry* first;

    const Node& kid(const Node& n, int i) const { return nodes[kids[n.kid + i]]; }
    void eval(const Node& n);
    void eval_node(const Node& n);
    void primary_tail(const Node& n);
    void builtin(const Node& n);
    void call(const Node& n);
    void subscript(const Node& n);
    void membership(const Node& n);
    LookupResult lookup_from(const Node& n, int first_kid);
    void logical(const Node& n, bool is_and);
    void conditional(const Node& n);
};

// A call that ended the action has moved the read position to the block's end.
inline bool aborted() {
    return g_fetch.read_position != g_anchor;
}

inline bool aborted_in(const Node& n) {
    return (n.flags & NODE_MAY_ABORT) && aborted();
}

inline void push_temp_of(uint8_t type, const Node& n) {
    StackEntry* entry = new_temp_entry();
    ValueCell* cell = entry->cell;
    cell->type = type;
    switch (type) {
        case CELL_STRING:
            cell->value.string = string_constant_text(n.a);
            break;
        case CELL_REGEX:
            cell->value.regex_index = n.a;
            break;
        case CELL_CHAR:
            cell->value.character = static_cast<unsigned char>(n.a);
            break;
        case CELL_INTEGER:
            cell->value.integer = n.a;
            break;
        case CELL_DOUBLE:
            cell->value.number = n.number;
            break;
        default:
            break;
    }
    push(entry);
}

inline void push_cell(ValueCell* cell) {
    cell->referenced = 1;
    StackEntry* entry = new_entry();
    entry->cell = cell;
    entry->base_cell = cell;
    push(entry);
}

void push_global(int32_t index) {
    // A delayed split happens now, as the fetch of NF does it.
    if (index == VAR_NF && g_io.split_pending) current_field_count();
    ValueCell* cell = g_variables.cells[index];
    if (!cell) cell = global_cell(index);
    push_cell(cell);
}

void Walker::primary_tail(const Node& n) {
    if (bare_regex_rule_applies() && g_fetch.depth > 0 &&
        (n.code == OP_REGEX || n.code == OP_GLOBAL || n.code == OP_LOCAL) &&
        is_bare_regex(peek(0), n.code))
        bare_regex_match();
    // An action ended inside the primary leaves its postfix operator unread.
    if (n.postfix && !aborted_in(n)) postfix_apply(n.postfix);
}

void Walker::eval(const Node& n) {
    eval_node(n);
    if (n.flags & NODE_PRIMARY) primary_tail(n);
}

void Walker::subscript(const Node& n) {
    const Node& base = kid(n, 0);
    eval(base);
    if (aborted_in(base)) return;
    HeldEntry held(pop());
    int count = 0;
    for (int i = 1; i < n.kid_count; ++i) {
        const Node& pair = kid(n, i);
        eval(pair);
        ++count;
        if (aborted_in(pair)) break;
    }
    subscripts_apply(held, count);
}

void Walker::membership(const Node& n) {
    const Node& key_node = kid(n, 0);
    eval(key_node);
    if (aborted_in(key_node)) return;
    StackEntry* key = pop();
    push(key);
    membership_apply(key, lookup_from(n, 1));
}

// The variable operand at kid `first_kid`, then its subscripts: their
// entries stay on the stack.
LookupResult Walker::lookup_from(const Node& n, int first_kid) {
    const Node& array_node = kid(n, first_kid);
    eval(array_node);
    LookupResult found{peek(0)->cell, nullptr, 0};
    if (!aborted_in(array_node)) {
        for (int i = first_kid + 1; i < n.kid_count; ++i) {
            const Node& pair = kid(n, i);
            eval(pair);
            ++found.subscripts;
            if (aborted_in(pair)) break;
        }
    }
    found.element =
        found.subscripts > 0 ? resolve_element(found.array, found.subscripts, false) : found.array;
    return found;
}

void Walker::logical(const Node& n, bool is_and) {
    const Node& first = kid(n, 0);
    eval(first);
    if (aborted_in(first)) return;
    bool result = pop_truth();
    for (int i = 1; i < n.kid_count; ++i) {
        if (result != is_and) break;  // the operand decides: the rest is skipped
        const Node& operand = kid(n, i);
        eval(operand);
        result = pop_truth();
        if (aborted_in(operand)) break;
    }
    push_integer(result);
}

void Walker::conditional(const Node& n) {
    const Node& condition = kid(n, 0);
    eval(condition);
    if (aborted_in(condition)) return;
    if (pop_truth()) {
        const Node& branch = kid(n, 1);
        eval(branch);
        // The token evaluator continues after the whole conditional even
        // when the branch ended the action: so does this one.
        if (aborted_in(branch)) {
            g_fetch.read_position = n.where;
            fetch();
            g_anchor = g_fetch.read_position;
        }
    } else {
        eval(kid(n, 2));
    }
}

void Walker::builtin(const Node& n) {
    const std::uint8_t* code_args[MAX_BUILTIN_ARGS];
    std::uint64_t deferred = 0;
    int count = 0;
    bool saved = g_interp.no_implicit_match;
    g_interp.no_implicit_match = true;
    for (int i = 0; i < n.kid_count; ++i) {
        const Node& arg = kid(n, i);
        ++count;
        if (arg.kind == NODE_CODE_ARG) {
            code_args[i] = arg.where;
            if (i < 64) deferred |= std::uint64_t{1} << i;
            continue;
        }
        code_args[i] = nullptr;
        eval(arg);
        if (aborted_in(arg)) break;
    }
    g_interp.no_implicit_match = saved;
    call_builtin_with(n.a, count, code_args, deferred);
}

void Walker::call(const Node& n) {
    trace_function_call(n.a);
    int base = g_fetch.depth;
    bool saved = g_interp.no_implicit_match;
    g_interp.no_implicit_match = true;
    for (int i = 0; i < n.kid_count; ++i) {
        const Node& arg = kid(n, i);
        eval(arg);
        if (aborted_in(arg)) break;
    }
    g_interp.no_implicit_match = saved;
    call_user_function_with(n.a, g_fetch.depth - base);
}

inline bool is_operand_leaf(uint8_t kind) {
    return kind <= NODE_LOCAL && kind != NODE_EMPTY;
}

void Walker::eval_node(const Node& n) {
    if (first && is_operand_leaf(n.kind)) {
        push(first);
        first = nullptr;
        return;
    }
    switch (n.kind) {
        case NODE_STRING:
            push_temp_of(CELL_STRING, n);
            return;
        case NODE_REGEX:
            push_temp_of(CELL_REGEX, n);
            return;
        case NODE_CHAR:
            push_temp_of(CELL_CHAR, n);
            return;
        case NODE_INTEGER:
            push_temp_of(CELL_INTEGER, n);
            return;
        case NODE_DOUBLE:
            push_temp_of(CELL_DOUBLE, n);
            return;
        case NODE_NONE:
        case NODE_EMPTY:
            push(new_temp_entry());
            return;
        case NODE_GLOBAL:
            push_global(n.a);
            return;
        case NODE_LOCAL:
            push_cell(local_cell(n.a, n.b));
            return;
        case NODE_PAREN:
            eval(kid(n, 0));
            return;
        case NODE_FIELD:
            eval(kid(n, 0));
            push_field(pop());
            return;
        case NODE_GROUP:
            eval(kid(n, 0));
            push_group(pop());
            return;
        case NODE_UNARY:
            eval(kid(n, 0));
            unary_apply(n.op, (n.flags & NODE_MINUS_CONSTANT) != 0);
            return;
        case NODE_NOT:
            eval(kid(n, 0));
            push_integer(!pop_truth());
            return;
        case NODE_PREFIX:
            eval(kid(n, 0));
            prefix_apply(n.op);
            return;
        case NODE_SUBSCRIPT:
            subscript(n);
            return;
        case NODE_BUILTIN:
            builtin(n);
            return;
        case NODE_CALL:
            call(n);
            return;
        case NODE_CODE_ARG:
            return;
        case NODE_BINARY:
        case NODE_COMPARE:
        case NODE_MATCH: {
            const Node& left = kid(n, 0);
            eval(left);
            if (aborted_in(left)) return;
            HeldEntry held(pop());
            if (n.kind == NODE_MATCH) {
                bool saved = g_interp.no_implicit_match;
                g_interp.no_implicit_match = true;
                eval(kid(n, 1));
                g_interp.no_implicit_match = saved;
                match_operands(n.op, held);
            } else {
                eval(kid(n, 1));
                if (n.kind == NODE_COMPARE)
                    comparison_operator(n.op, held);
                else
                    arithmetic_operator(n.op, held);
            }
            return;
        }
        case NODE_IN:
            membership(n);
            return;
        case NODE_AND:
        case NODE_OR:
            logical(n, n.kind == NODE_AND);
            return;
        case NODE_COND:
            conditional(n);
            return;
        case NODE_ASSIGN: {
            const Node& target = kid(n, 0);
            eval(target);
            if (aborted_in(target)) return;
            eval(kid(n, 1));
            assignment_apply(n.op);
            return;
        }
        case NODE_LOOKUP:
            lookup_from(n, 0);  // only run_exec_lookup reaches it
            return;
        case NODE_LIST:
            for (int i = 0; i < n.kid_count; ++i) {
                if (i > 0) release_entry(pop());
                const Node& item = kid(n, i);
                eval(item);
                if (aborted_in(item)) return;
            }
            return;
    }
}

// Room for the form's nesting within the evaluator's limits, counted as the
// token evaluator counts it; the token evaluator reports an overflow.
inline bool room_for(const ExecForm* form) {
    constexpr std::uintptr_t kFrameCost = 512;
    constexpr std::uintptr_t kMargin = 64 * 1024;
    if (g_interp.depth + 2 * form->height + 2 > EVAL_DEPTH_LIMIT) return false;
    std::uintptr_t here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return here >= g_calls.stack_floor + kMargin + kFrameCost * form->height;
}

// Restores the anchor of an enclosing form, also when a recovering execute
// abandons the expression.
struct AnchorGuard {
    const uint8_t* saved;
    AnchorGuard() : saved(g_anchor) {}
    ~AnchorGuard() { g_anchor = saved; }
};

// The form of the expression at the current code, when it has one and
// there is room to run it.
[[gnu::always_inline]] inline ExecForm* form_here(ExecLevel level) {
    if (!g_form_enabled) return nullptr;
    uint8_t code = g_fetch.current_code;
    if (code == OP_END) return nullptr;
    ExecForm* form = form_at(g_fetch.read_position, code, level);
    if (!form || !room_for(form)) return nullptr;
    return form;
}

// The operand the fetch made of the first instruction, for its leaf.
StackEntry* take_first_operand() {
    if (!is_operand_code(g_fetch.current_code)) return nullptr;
    StackEntry* made = g_fetch.current_operand;
    g_fetch.current_operand = nullptr;
    return made;
}

// The instruction after the expression becomes the current code, unless a
// call ended the action.
void read_on(const ExecForm* form, Walker& walker) {
    if (walker.first) release_entry(walker.first);
    if (!aborted()) {
        g_fetch.read_position = form->end;
        fetch();
    }
}

}  // namespace

bool run_exec_form(ExecLevel level) {
    ExecForm* form = form_here(level);
    if (!form) return false;
    AnchorGuard guard;
    Walker walker{form->nodes.data(), form->kids.data(), take_first_operand()};
    g_anchor = g_fetch.read_position;
    walker.eval(form->nodes[form->root]);
    read_on(form, walker);
    return true;
}

bool run_exec_lookup(LookupResult* found) {
    ExecForm* form = form_here(EXEC_LOOKUP);
    if (!form) return false;
    AnchorGuard guard;
    Walker walker{form->nodes.data(), form->kids.data(), take_first_operand()};
    g_anchor = g_fetch.read_position;
    *found = walker.lookup_from(form->nodes[form->root], 0);
    read_on(form, walker);
    return true;
}
