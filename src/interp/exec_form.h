// The execution form of expressions: the code of each expression is
// translated once, the first time it runs, into a tree of typed nodes that
// the evaluator walks without reading tokens again. The internal form stays
// the program's format; the tree is kept beside it, found by the address of
// the expression's first instruction (so loaded code and the text of
// `execute` are translated the same way). Constructs the translator does not
// take leave the whole expression to the token evaluator.
#pragma once

#include <cstdint>

struct LookupResult;

enum ExecLevel : std::uint8_t {
    EXEC_LIST = 1,        // an expression list (level 1)
    EXEC_ASSIGNMENT = 2,  // one assignment expression (level 2)
    EXEC_PRIMARY = 3,     // one primary (level 18)
    EXEC_LOOKUP = 4,      // a variable operand and its subscripts, looked up (evaluate_lookup)
};

// At the first instruction of an expression (the current code): runs the
// expression's execution form, leaving its value on the evaluation stack
// and the instruction after it as the current code, exactly as the token
// evaluator would. False when the expression has no execution form, or
// when the switch ORVEK_EVALUATOR=tokens (read once at start-up) asks for
// the token evaluator; nothing has happened then.
bool run_exec_form(ExecLevel level);
// The same for evaluate_lookup: the entries it leaves are on the stack and
// `found` says what they designate.
bool run_exec_lookup(LookupResult* found);
