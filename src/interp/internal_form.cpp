#include "interp/internal_form.h"

#include <cstdio>
#include <cstdlib>

#include "base/errors.h"

// These sizes must agree with the layouts written into the code, or a walk starts taking operand
// bytes for codes. OP_ASSIGN_OP falls to the default, so the operator code after it is walked as
// an instruction of its own.
int operand_size(uint8_t code) {
    switch (code) {
        case OP_LINE:
            return 5;
        case OP_CHAR:
            return 1;
        case OP_STRING:
        case OP_REGEX:
        case OP_INTEGER:
        case OP_GLOBAL:
        case OP_BUILTIN:
        case OP_CALL:
        case OP_AND:
        case OP_OR:
        case OP_WHILE:
        case OP_CODE_ARG:
            return 4;
        case OP_DOUBLE:
        case OP_LOCAL:
        case OP_COND:
        case OP_CASE:
        case OP_DEFAULT:
        case OP_DO:
        case OP_IF:
        case OP_LOCAL_DECL:
        case OP_SWITCH:
            return 8;
        case OP_FOR:
            return 9;
        default:
            return 0;
    }
}

// Indexed by code, so the order must follow the enum; a name left out would shift the later ones
// and leave a null at the end.
static const char* const kOpNames[OP_COUNT] = {
    "OP_NONE",       "OP_END_HEADER", "OP_LINE",        "OP_STRING",     "OP_FIELD",
    "OP_GROUP_REF",  "OP_REGEX",      "OP_CHAR",        "OP_INTEGER",    "OP_DOUBLE",
    "OP_GLOBAL",     "OP_LOCAL",      "OP_BUILTIN",     "OP_CALL",       "OP_NEXT_PIECE",
    "OP_SEMI",       "OP_COLON",      "OP_END",         "OP_LBRACE",     "OP_RBRACE",
    "OP_LPAREN",     "OP_RPAREN",     "OP_LBRACKET",    "OP_RBRACKET",   "OP_COMMA",
    "OP_ASSIGN",     "OP_ASSIGN_OP",  "OP_MUL",         "OP_DIV",        "OP_MOD",
    "OP_ADD",        "OP_SUB",        "OP_SHL",         "OP_SHR",        "OP_LT",
    "OP_LE",         "OP_GT",         "OP_GE",          "OP_EQ",         "OP_NE",
    "OP_COMPL",      "OP_BITAND",     "OP_BITXOR",      "OP_BITOR",      "OP_NOT",
    "OP_AND",        "OP_OR",         "OP_MATCH",       "OP_NOMATCH",    "OP_INCR",
    "OP_DECR",       "OP_COND",       "OP_POW",         "OP_CONCAT",     "OP_BREAK",
    "OP_CASE",       "OP_CONTINUE",   "OP_CYCLE",       "OP_DELETE",     "OP_DELETEA",
    "OP_DEFAULT",    "OP_DO",         "OP_DO_WHILE",    "OP_ELSE",       "OP_ENDFILE",
    "OP_EXIT",       "OP_FOR",        "OP_IF",          "OP_IN",         "OP_LOCAL_DECL",
    "OP_NEXT",       "OP_RETURN",     "OP_SWITCH",      "OP_WHILE",      "OP_ELLIPSIS",
    "OP_KW_BEGIN",   "OP_KW_END",     "OP_KW_FUNCTION", "OP_KW_INITIAL", "OP_KW_FINAL",
    "OP_KW_NOMATCH", "OP_KW_GROUP",   "OP_CODE_ARG",
};

const char* op_name(uint8_t code) {
    return code < OP_COUNT ? kOpNames[code] : "OP_?";
}

CodeBlock make_single_piece_block(const uint8_t* code, int32_t length) {
    CodeBlock block = static_cast<CodeBlock>(xalloc(2, sizeof(CodePiece)));
    block[0].code = static_cast<uint8_t*>(xalloc(length > 0 ? length : 1, 1));
    std::memcpy(block[0].code, code, length);
    block[0].length = length;
    block[1].code = nullptr;
    block[1].length = 0;
    return block;
}

uint32_t g_code_generation = 0;

void free_code_block(CodeBlock block) {
    if (!block) return;
    ++g_code_generation;
    for (CodePiece* piece = block; piece->length != 0; ++piece) std::free(piece->code);
    std::free(block);
}

// Closing OP_NEXT_PIECE bytes count too: pieces of 3072 and 10 bytes give 3082, while flattening
// them gives 3081.
int32_t block_length(CodeBlock block) {
    int32_t total = 0;
    for (CodePiece* piece = block; block && piece->length != 0; ++piece) total += piece->length;
    return total;
}

std::string flatten_block(CodeBlock block) {
    std::string code;
    for (CodePiece* piece = block; block && piece->length != 0; ++piece) {
        int32_t length = piece->length;
        // Only a piece with another after it can lose its last byte, so the final OP_END stays.
        if (piece[1].length != 0 && length > 0 && piece->code[length - 1] == OP_NEXT_PIECE)
            --length;
        code.append(reinterpret_cast<const char*>(piece->code), length);
    }
    return code;
}

// One instruction with its operands, as text.
static std::string describe(const uint8_t* p) {
    char text[96];
    uint8_t code = p[0];
    const uint8_t* q = p + 1;
    switch (code) {
        case OP_LINE:
            std::snprintf(text, sizeof text, "OP_LINE %d %u", read_i32(q), q[4]);
            break;
        case OP_CHAR:
            std::snprintf(text, sizeof text, "OP_CHAR %u", q[0]);
            break;
        case OP_DOUBLE:
            std::snprintf(text, sizeof text, "OP_DOUBLE %.17g", read_f64(q));
            break;
        case OP_FOR:
            std::snprintf(text, sizeof text, "OP_FOR %u %d %d", q[0], read_i32(q + 1),
                          read_i32(q + 5));
            break;
        default:
            // Reads operands without a bounds check; the caller has already made sure the whole
            // instruction fits.
            if (operand_size(code) == 4)
                std::snprintf(text, sizeof text, "%s %d", op_name(code), read_i32(q));
            else if (operand_size(code) == 8)
                std::snprintf(text, sizeof text, "%s %d %d", op_name(code), read_i32(q),
                              read_i32(q + 4));
            else
                std::snprintf(text, sizeof text, "%s", op_name(code));
    }
    return text;
}

// Example: OP_GLOBAL at 0, OP_AND at 5 with offset 15, OP_GLOBAL at 10, OP_AND at 15, OP_GLOBAL at
// 16. The first OP_AND takes 5 bytes and opens a chain ending at 5 + 1 + 15 = 21; the second lies
// before 21 at the same depth, so it takes 1.
int walked_instruction_size(ChainTracker& chains, const uint8_t* code, int32_t at, int32_t length) {
    uint8_t op = code[at];
    switch (op) {
        case OP_LPAREN:
        case OP_LBRACKET:
            ++chains.depth;
            return 1;
        case OP_RPAREN:
        case OP_RBRACKET:
            --chains.depth;
            return 1;
        case OP_AND:
        case OP_OR: {
            while (!chains.open.empty() && chains.open.back().end <= at) chains.open.pop_back();
            for (const ChainTracker::Mark& mark : chains.open)
                if (mark.op == op && mark.depth == chains.depth) return 1;
            // With the offset field cut off no chain is opened, but 5 is still returned so that
            // the caller sees the overrun.
            if (at + 5 <= length)
                chains.open.push_back({op, chains.depth, at + 1 + read_i32(code + at + 1)});
            return 5;
        }
        default:
            return instruction_size(op);
    }
}

std::string disassemble(const uint8_t* code, int32_t length) {
    std::string out;
    ChainTracker chains;
    int32_t at = 0;
    while (at < length) {
        uint8_t op = code[at];
        int size = walked_instruction_size(chains, code, at, length);
        if (at + size > length) {
            out += "(truncated)\n";
            break;
        }
        // The walked size decides, not the code: a later && has no offset, and describe would
        // print the bytes of the next instruction as one.
        out += size == 1 ? std::string(op_name(op)) : describe(code + at);
        out += '\n';
        at += size;
        if (op == OP_END) break;
    }
    return out;
}

// Each piece gets a fresh tracker, because chain ends are positions within one piece.
std::string disassemble_block(CodeBlock block) {
    std::string out;
    for (CodePiece* piece = block; block && piece->length != 0; ++piece)
        out += disassemble(piece->code, piece->length);
    return out;
}
