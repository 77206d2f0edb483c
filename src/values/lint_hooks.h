// The run-time checks of the lint mode, as the value operations see them:
// each hook is null unless --lint installed it, so that without --lint an
// operation pays one pointer test.
#pragma once

#include <cstdint>

struct ValueCell;

struct LintHooks {
    // An integer division a / b (b is not 0).
    void (*integer_division)(std::int32_t dividend, std::int32_t divisor) = nullptr;
    // A comparison of two values that gave `numeric` (<0, 0, >0).
    void (*comparison)(const ValueCell* left, const ValueCell* right, int numeric,
                       bool for_equality) = nullptr;
    // A one-character substr result, and a character used as a subscript.
    void (*substr_character)(unsigned char code) = nullptr;
    void (*character_key)(unsigned char code) = nullptr;
};

extern LintHooks g_lint_hooks;

// a / b for two 32-bit integers (b not 0, and not INT32_MIN / -1): the
// quotient truncated toward zero.
inline std::int32_t integer_quotient(std::int32_t a, std::int32_t b) {
    if (g_lint_hooks.integer_division) [[unlikely]]
        g_lint_hooks.integer_division(a, b);
    return a / b;
}
