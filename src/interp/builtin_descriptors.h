// What every built-in function accepts: the compiler checks calls against
// it, and the dispatch checks loaded code against it again, since a saved
// internal form reaches the interpreter without compiling.
#pragma once

#include <cstdint>

struct BuiltinDescriptor {
    const char* name;
    uint32_t counts;    // bit n allows n arguments; 0 allows any number
    int minimum;        // for an empty mask: the fewest arguments accepted
    uint32_t deferred;  // bit k: argument k+1 is handed over unevaluated
    bool no_parens;     // may be called without parentheses
    bool variable_result;
};
extern const BuiltinDescriptor kBuiltins[66];  // index = built-in number; 0 unused

// True when `count` arguments are acceptable for built-in `number`.
inline bool builtin_count_allowed(const BuiltinDescriptor& d, int count) {
    if (d.counts == 0) return count >= d.minimum;
    return count < 32 && (d.counts >> count & 1u) != 0;
}
