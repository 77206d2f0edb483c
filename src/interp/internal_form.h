// The internal form: numbered code blocks made of pieces of one-byte
// instruction codes with their operands inline (little-endian, no padding).
// The compiler writes it; the interpreter reads it back by recursive descent.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Instruction codes. The numbers are part of the saved internal-form file.
enum OpCode : uint8_t {
    OP_NONE = 0,
    OP_END_HEADER = 1,
    OP_LINE = 2,    // i32 line, u8 utility-file number
    OP_STRING = 3,  // i32 string-constant index
    OP_FIELD = 4,
    OP_GROUP_REF = 5,
    OP_REGEX = 6,     // i32 regular-expression constant index
    OP_CHAR = 7,      // u8 character
    OP_INTEGER = 8,   // i32 value
    OP_DOUBLE = 9,    // f64 value
    OP_GLOBAL = 10,   // i32 variable index
    OP_LOCAL = 11,    // i32 frame level, i32 position in frame
    OP_BUILTIN = 12,  // i32 built-in number (1-based)
    OP_CALL = 13,     // i32 user-function number (0-based)
    OP_NEXT_PIECE = 14,
    OP_SEMI = 15,
    OP_COLON = 16,
    OP_END = 17,
    OP_LBRACE = 18,
    OP_RBRACE = 19,
    OP_LPAREN = 20,
    OP_RPAREN = 21,
    OP_LBRACKET = 22,
    OP_RBRACKET = 23,
    OP_COMMA = 24,
    OP_ASSIGN = 25,
    OP_ASSIGN_OP = 26,  // followed by the operator's own code
    OP_MUL = 27,
    OP_DIV = 28,
    OP_MOD = 29,
    OP_ADD = 30,
    OP_SUB = 31,
    OP_SHL = 32,
    OP_SHR = 33,
    OP_LT = 34,
    OP_LE = 35,
    OP_GT = 36,
    OP_GE = 37,
    OP_EQ = 38,
    OP_NE = 39,
    OP_COMPL = 40,
    OP_BITAND = 41,
    OP_BITXOR = 42,
    OP_BITOR = 43,
    OP_NOT = 44,
    OP_AND = 45,  // i32 offset to the token after the whole chain
    OP_OR = 46,   // i32 offset to the token after the whole chain
    OP_MATCH = 47,
    OP_NOMATCH = 48,
    OP_INCR = 49,
    OP_DECR = 50,
    OP_COND = 51,  // i32 false offset, i32 end offset (both from the first field)
    OP_POW = 52,
    OP_CONCAT = 53,
    OP_BREAK = 54,
    OP_CASE = 55,  // i32 block number, i32 label length
    OP_CONTINUE = 56,
    OP_CYCLE = 57,
    OP_DELETE = 58,
    OP_DELETEA = 59,
    OP_DEFAULT = 60,  // i32 block number, i32 label length
    OP_DO = 61,       // i32 body block number, i32 length of the while part
    OP_DO_WHILE = 62,
    OP_ELSE = 63,  // compile time only
    OP_ENDFILE = 64,
    OP_EXIT = 65,
    OP_FOR = 66,  // u8 kind, i32 body block number, i32 header length
    OP_IF = 67,   // i32 then-block number, i32 else-block number (0: none)
    OP_IN = 68,
    OP_LOCAL_DECL = 69,  // i32 local-name list number, i32 number of names + 1
    OP_NEXT = 70,
    OP_RETURN = 71,
    OP_SWITCH = 72,  // i32 body block number, i32 header length
    OP_WHILE = 73,   // i32 body block number
    OP_ELLIPSIS = 74,
    OP_KW_BEGIN = 75,  // 75..81: pattern keywords, compile time only
    OP_KW_END = 76,
    OP_KW_FUNCTION = 77,
    OP_KW_INITIAL = 78,
    OP_KW_FINAL = 79,
    OP_KW_NOMATCH = 80,
    OP_KW_GROUP = 81,
    OP_CODE_ARG = 82,  // i32 length to the ',' or ')' after the argument
};
constexpr int OP_COUNT = 83;

// The kind byte of OP_FOR.
constexpr uint8_t FOR_THREE_PART = 1;
constexpr uint8_t FOR_IN_ARRAY = 10;

// The byte 239 written in utility text: explicit concatenation.
constexpr unsigned char CONCAT_CHARACTER = 239;

// Limits of the code buffer and of one block.
constexpr int CODE_BUFFER_SIZE = 4096;  // the whole work buffer
constexpr int CODE_PIECE_SIZE = 3072;   // a piece is closed once this is reached
constexpr int MAX_PIECES = 100;         // per block: 99 closed pieces and the last

// One piece of a code block. A block is an array of pieces ended by a
// descriptor whose length is 0; every piece but the last ends with
// OP_NEXT_PIECE, the last with OP_END.
struct CodePiece {
    uint8_t* code;
    int32_t length;
};
using CodeBlock = CodePiece*;

// Operand bytes after the code byte (0 for codes without operands).
int operand_size(uint8_t code);
// Whole instruction size including the code byte.
inline int instruction_size(uint8_t code) {
    return 1 + operand_size(code);
}

// Only the first operator of an && or || chain carries its offset field;
// the later operators of the same chain are single bytes. A walk over code
// tells them apart by remembering the chains it has entered in this piece:
// an operator of the same kind, at the same bracket depth, before the end
// of an open chain, belongs to it.
struct ChainTracker {
    struct Mark {
        uint8_t op;
        int depth;
        int32_t end;
    };
    std::vector<Mark> open;
    int depth = 0;
};
// Size of the instruction at code[at] (positions within one piece), keeping
// the tracker up to date. Unknown codes count as one byte.
int walked_instruction_size(ChainTracker& chains, const uint8_t* code, int32_t at, int32_t length);

// True for a code that can begin an operand: after a complete operand it
// starts a concatenation by juxtaposition. The compiler and the evaluator
// both read the ladder through this one test.
inline bool begins_operand(uint8_t code) {
    switch (code) {
        case OP_CONCAT:
        case OP_LOCAL:
        case OP_GLOBAL:
        case OP_LPAREN:
        case OP_STRING:
        case OP_FIELD:
        case OP_GROUP_REF:
        case OP_REGEX:
        case OP_CHAR:
        case OP_INTEGER:
        case OP_DOUBLE:
        case OP_CALL:
        case OP_NOT:
        case OP_COMPL:
        case OP_BUILTIN:
            return true;
        default:
            return false;
    }
}

// Name of an instruction code ("OP_GLOBAL"), "OP_?" for unknown codes.
const char* op_name(uint8_t code);

// Little-endian operand access. The code may be unaligned.
inline int32_t read_i32(const uint8_t* p) {
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return int32_t(v);
}
inline void write_i32(uint8_t* p, int32_t value) {
    uint32_t v = uint32_t(value);
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline double read_f64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}
inline void write_f64(uint8_t* p, double value) {
    uint64_t v;
    std::memcpy(&v, &value, sizeof v);
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Makes a one-piece block holding a copy of `length` bytes of code (which
// must end with OP_END); used for patterns and the default action.
CodeBlock make_single_piece_block(const uint8_t* code, int32_t length);
// Frees a block, its pieces and their code.
void free_code_block(CodeBlock block);
// Counts the moments at which code may have been freed or made anew (a
// block freed, the text of execute about to be compiled): what was read
// from an address before may no longer be there.
extern uint32_t g_code_generation;
// Total bytes of code in a block (over all pieces).
int32_t block_length(CodeBlock block);
// Concatenates the pieces of a block, dropping each OP_NEXT_PIECE that
// closes a piece: the code as if it were one piece (ends with OP_END).
std::string flatten_block(CodeBlock block);

// Readable listing of code, one instruction per line ("OP_GLOBAL 56"),
// walking OP_NEXT_PIECE into the next piece; stops after OP_END.
std::string disassemble(const uint8_t* code, int32_t length);
std::string disassemble_block(CodeBlock block);
