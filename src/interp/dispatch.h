// Calls of the built-in functions: argument evaluation onto the evaluation
// stack and the one table of handlers, indexed by built-in number - 1.
#pragma once

#include <cstdint>

struct ValueCell;

constexpr int BUILTIN_COUNT = 65;
// Positions of one argument-descriptor list. Arguments beyond it are still
// passed on the stack (their positions are simply not recorded); only an
// unevaluated argument there would be refused (error 4440).
constexpr int MAX_BUILTIN_ARGS = 50;

// Built-in numbers (1-based, the order of the table).
enum BuiltinNumber : int {
    BI_PRINT = 1,
    BI_FPRINT,
    BI_PRINTF,
    BI_FPRINTF,
    BI_PUTC,
    BI_FPUTC,
    BI_GETLINE,
    BI_FGETLINE,
    BI_GETC,
    BI_FGETC,
    BI_SRCHRECORD,
    BI_FSRCHRECORD,
    BI_APPEND,
    BI_FINDFILE,
    BI_CLOSE,
    BI_GET_FNR,
    BI_LENGTH,
    BI_STRUPR,
    BI_STRLWR,
    BI_MATCH,
    BI_SUB,
    BI_GSUB,
    BI_INDEX,
    BI_SPLIT,
    BI_SUBSTR,
    BI_SREV,
    BI_STRIM,
    BI_STRAN,
    BI_CENTER,
    BI_COPIES,
    BI_DELETEC,
    BI_INSERT,
    BI_OVERLAY,
    BI_REMOVE,
    BI_REPLACE,
    BI_JUSTIFY,
    BI_SRANGE,
    BI_SPRINTF,
    BI_STIME,
    BI_SDATE,
    BI_JDN,
    BI_CAL,
    BI_ROTATE,
    BI_ATAN2,
    BI_COS,
    BI_EXP,
    BI_INT,
    BI_LOG,
    BI_SIN,
    BI_SQRT,
    BI_COSH,
    BI_SINH,
    BI_ACOS,
    BI_ASIN,
    BI_LOG10,
    BI_FRACT,
    BI_PI,
    BI_SRAND,
    BI_RAND,
    BI_SYSTEM,
    BI_EXECUTE,
    BI_PD_SYM,
    BI_UD_SYM,
    BI_E_TYPE,
    BI_RESETRE,
};

// Every handler: its arguments are the top `arg_count` entries of the
// evaluation stack, the first argument deepest (a code argument occupies a
// position in `code_args` instead of a stack entry). The handler pops and
// releases its stack arguments and returns the cell holding the result,
// normally `result`. code_args[i] is the address of the first instruction of
// argument i when it was handed over unevaluated, null otherwise.
using BuiltinHandler = ValueCell* (*)(int number, int arg_count,
                                      const std::uint8_t* const* code_args, ValueCell* result);

struct BuiltinEntry {
    const char* name;  // the function's name, for traces and messages
    BuiltinHandler handler;
};

// The dispatch table, entry n-1 for built-in number n.
extern const BuiltinEntry kBuiltinTable[BUILTIN_COUNT];

// Entered with the current code just after the OP_BUILTIN operand; evaluates
// the arguments, calls the handler and pushes exactly one result entry.
void call_builtin(int number);
// The same call once its arguments are evaluated: `count` of them, bit i of
// `deferred` set for a code argument at position i (its address in
// code_args[i]); the others are on the stack.
void call_builtin_with(int number, int count, const std::uint8_t* const* code_args,
                       std::uint64_t deferred);

// Evaluates a comma-separated argument list at the current code: code
// arguments (OP_CODE_ARG) are recorded in code_args (MAX_BUILTIN_ARGS
// positions), every other argument is evaluated onto the stack. Returns the
// number of arguments. Shared with user-function calls.
int evaluate_arguments(const std::uint8_t** code_args);

// Codes at which an argument list written without parentheses is empty.
bool ends_statement(std::uint8_t code);

// Name of built-in `number` (1-based), "?" outside the table.
const char* builtin_name(int number);

// Pops and releases the top `count` entries (a handler's stack arguments).
void release_arguments(int count);
