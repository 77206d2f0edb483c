// The lint mode (--lint): warnings about constructs that are legal but
// probably not meant, found while compiling and, once per run, while running.
// Without --lint nothing here runs: the compiler tests `g_lint.on` and the
// value operations test their hooks (values/lint_hooks.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Where a compile-time warning points: the file, its line and the excerpt.
struct LintPlace {
    int utility = 0;
    long line = 0;
    std::string excerpt;
};

// A name written directly before "(": a call only if a function of that
// name is defined somewhere, which is known when the program is finished.
struct LintCallLike {
    std::string name;
    LintPlace place;
};

struct LintState {
    bool on = false;
    std::vector<LintCallLike> call_likes;
    uint32_t reported_at_run_time = 0;  // one bit per run-time warning, once per run
    int substr_character = -1;          // the code of the last one-character substr
};

extern LintState g_lint;

// Turns the lint mode on or off for a run (with a fresh state) and installs
// or removes the run-time hooks.
void start_lint(bool on);

// ---- compile-time checks (called by the compilers)
void lint_note_call_like(const char* name, const LintPlace& place);
void lint_complement(bool before_regex);
void lint_line_run_on();
// The place of the current token, for a warning decided after it is passed.
LintPlace lint_place_here();
void lint_print_redirection(uint8_t op, const LintPlace* at = nullptr);
void lint_getline_redirection();
void lint_getline_pipe();
void lint_nf_postfix(bool increment);
void lint_subscript_comma();
void lint_regex_constant(const char* text);
// After the last utility text: the call-like names that are no functions.
void lint_finish();
