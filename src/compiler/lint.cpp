// Lint warnings. Each is reported through report_error with severity 0, the
// utility file and line in the context lines and, for a compile-time warning,
// the source line with a caret under the construct.
#include "compiler/lint.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "compiler/compiler_internal.h"
#include "interp/fetch.h"
#include "interp/program.h"
#include "regex/compiled_regex.h"
#include "values/lint_hooks.h"
#include "values/value_cell.h"

LintState g_lint;

namespace {

enum LintNumber : unsigned {
    LINT_NOT_A_FUNCTION = 8010,
    LINT_COMPLEMENT = 8020,
    LINT_LINE_RUN_ON = 8030,
    LINT_PRINT_REDIRECTION = 8040,
    LINT_GETLINE_REDIRECTION = 8050,
    LINT_NF_POSTFIX = 8060,
    LINT_SUBSCRIPT_COMMA = 8070,
    LINT_REGEX_CONSTANT = 8080,
    LINT_INTEGER_DIVISION = 8090,
    LINT_LEADING_DIGITS = 8100,
    LINT_CHARACTER_SUBSCRIPT = 8110,
    LINT_GETLINE_PIPE = 8120,
};

LintPlace place_here() {
    LintPlace place;
    place.utility = g_compiler.utility;
    place.line = current_line_number();
    place.excerpt = source_excerpt_text();
    return place;
}

void report_at(const LintPlace& place, unsigned number, const std::string& message) {
    // A warning inside a recovering `execute` would abandon its text.
    if (g_errors.execute_running) return;
    int32_t line = g_fetch.current_line;
    uint8_t utility = g_fetch.current_utility;
    g_fetch.current_line = int32_t(place.line);
    g_fetch.current_utility = uint8_t(place.utility);
    g_compiler.excerpt_override = place.excerpt;
    g_compiler.excerpt_override_set = true;
    report_error(number, message.c_str(), 0);
    g_compiler.excerpt_override_set = false;
    g_fetch.current_line = line;
    g_fetch.current_utility = utility;
}

void report_here(unsigned number, const std::string& message) {
    if (!g_lint.on || g_errors.execute_running) return;
    report_at(place_here(), number, message);
}

// Run-time warnings are reported once each per run; the context lines name
// the line and the record being run.
void report_once(unsigned number, const std::string& message) {
    if (g_errors.execute_running) return;
    uint32_t bit = 1u << ((number - 8000) / 10);
    if (g_lint.reported_at_run_time & bit) return;
    g_lint.reported_at_run_time |= bit;
    report_error(number, message.c_str(), 0);
}

// ---------------------------------------------------------------------------
// Names used as calls

size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t up = row[j];
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// Functions of ordinary AWK and what this dialect writes instead; an empty
// entry has no counterpart (and no near spelling is suggested for it).
constexpr const char* kClassicNames[][2] = {
    {"toupper", "strupr"}, {"tolower", "strlwr"}, {"strftime", "stime"}, {"typeof", "e_type"},
    {"gensub", "gsub"},    {"and", "&"},          {"or", "|"},           {"xor", "@"},
    {"compl", "~"},        {"lshift", "<<"},      {"rshift", ">>"},      {"systime", ""},
    {"mktime", ""},        {"fflush", ""},        {"asort", ""},         {"asorti", ""},
};

// The dialect's spelling of a name of ordinary AWK, or the built-in or
// function nearest to a misspelt name; empty when none is near.
std::string suggestion(const std::string& name) {
    for (const auto& pair : kClassicNames)
        if (name == pair[0]) return pair[1];
    size_t limit = name.size() <= 4 ? 1 : 2;
    std::string best;
    size_t best_distance = limit + 1;
    auto consider = [&](const char* candidate) {
        size_t d = edit_distance(name, candidate);
        if (d < best_distance) {
            best_distance = d;
            best = candidate;
        }
    };
    for (int n = 1; n <= 65; ++n) consider(kBuiltins[n].name);
    for (const UserFunction& f : g_program.functions) consider(f.name);
    return best;
}

// ---------------------------------------------------------------------------
// Texts that are numbers only by their leading digits

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether the whole text (blanks around it aside) is one number.
bool wholly_numeric(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '+' || *p == '-') ++p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && is_hex_digit(p[2])) {
        p += 2;
        while (is_hex_digit(*p)) ++p;
        while (*p == ' ' || *p == '\t') ++p;
        return *p == '\0';
    }
    bool digits = false;
    while (is_digit(*p)) ++p, digits = true;
    if (*p == '.') {
        ++p;
        while (is_digit(*p)) ++p, digits = true;
    }
    if (!digits) return false;
    if (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        if (is_digit(*q)) {
            while (is_digit(*q)) ++q;
            p = q;
        }
    }
    while (*p == ' ' || *p == '\t') ++p;
    return *p == '\0';
}

bool partly_numeric_text(const ValueCell* cell) {
    if (cell->type != CELL_INT_STRING && cell->type != CELL_FLOAT_STRING) return false;
    return !wholly_numeric(cell->value.string);
}

// Only input texts and numbers compare as numbers; a text constant, a
// regular expression or a character on either side makes another comparison.
bool compared_as_numbers(const ValueCell* cell) {
    uint8_t t = cell->type;
    return t == CELL_EMPTY || t == CELL_INT_STRING || t == CELL_FLOAT_STRING || t == CELL_INTEGER ||
           t == CELL_DOUBLE;
}

int sign(int c) {
    return (c > 0) - (c < 0);
}

const char* relation(int c) {
    return c < 0 ? "Less" : c > 0 ? "Greater" : "Equal";
}

std::string shown(const ValueCell* cell) {
    std::string text = cell_to_string(cell);
    if (is_string_type(cell->type)) return "\"" + text + "\"";
    return text;
}

// ---------------------------------------------------------------------------
// Run-time checks (the hooks of values/lint_hooks.h)

void check_integer_division(int32_t dividend, int32_t divisor) {
    if (divisor == 0 || dividend % divisor == 0) return;
    char message[200];
    std::snprintf(message, sizeof message,
                  "Lint: Integer Division Drops The Remainder: %d / %d Is %d; %d.0 / %d Is %.10g",
                  dividend, divisor, dividend / divisor, dividend, divisor,
                  double(dividend) / divisor);
    report_once(LINT_INTEGER_DIVISION, message);
}

// `numeric` is the comparison's result. Without the operator at hand, an
// ordering is warned about when the texts order the other way round, which
// changes the answer of every ordering operator, or when different texts are
// equal as numbers, which changes the answer of "<" or ">" and of "<=" or
// ">=" (two dates of one year, the latest of which is never found).
void check_comparison(const ValueCell* left, const ValueCell* right, int numeric,
                      bool for_equality) {
    if (!partly_numeric_text(left) && !partly_numeric_text(right)) return;
    if (!compared_as_numbers(left) || !compared_as_numbers(right)) return;
    std::string a = cell_to_string(left);
    int as_text = sign(std::strcmp(a.c_str(), cell_to_string(right)));
    numeric = sign(numeric);
    bool differs = for_equality ? (numeric == 0) != (as_text == 0) : numeric != as_text;
    if (!differs) return;
    std::string message = "Lint: Text Compared As A Number By Its Leading Digits: " + shown(left) +
                          " Against " + shown(right) + ": " + relation(numeric) + " As Numbers, " +
                          relation(as_text) + " As Texts";
    report_once(LINT_LEADING_DIGITS, message);
}

void note_substr_character(unsigned char code) {
    g_lint.substr_character = code;
}

void check_character_key(unsigned char code) {
    if (int(code) != g_lint.substr_character) return;
    char message[160];
    std::snprintf(message, sizeof message,
                  "Lint: A One-Character substr Is A Character; As A Subscript Its Key Is The "
                  "Character's Code (%d)",
                  code);
    report_once(LINT_CHARACTER_SUBSCRIPT, message);
}

}  // namespace

void start_lint(bool on) {
    g_lint = LintState{};
    g_lint.on = on;
    g_lint_hooks = LintHooks{};
    if (!on) return;
    g_lint_hooks.integer_division = check_integer_division;
    g_lint_hooks.comparison = check_comparison;
    g_lint_hooks.substr_character = note_substr_character;
    g_lint_hooks.character_key = check_character_key;
}

// ---------------------------------------------------------------------------
// Compile-time checks

void lint_note_call_like(const char* name, const LintPlace& place) {
    if (!g_lint.on || g_errors.execute_running) return;
    g_lint.call_likes.push_back(LintCallLike{name, place});
}

void lint_complement(bool before_regex) {
    report_here(LINT_COMPLEMENT, before_regex
                                     ? "Lint: '~' Before A Regular Expression Is Complement; "
                                       "Use '~~' To Match"
                                     : "Lint: '~' After An Operand Is Complement, Concatenated; "
                                       "Use '~~' To Match");
}

void lint_line_run_on() {
    report_here(LINT_LINE_RUN_ON,
                "Lint: Statement Runs On Across The Line End By Concatenation; Missing ';'?");
}

LintPlace lint_place_here() {
    return place_here();
}

void lint_print_redirection(uint8_t op, const LintPlace* at) {
    const char* text = op == OP_GT ? ">" : op == OP_SHR ? ">>" : "|";
    std::string message = std::string("Lint: '") + text +
                          "' In A print List Is An Operator, Not A Redirection; Use fprint, "
                          "fprintf Or append";
    if (!at) return report_here(LINT_PRINT_REDIRECTION, message);
    if (g_lint.on) report_at(*at, LINT_PRINT_REDIRECTION, message);
}

void lint_getline_redirection() {
    report_here(LINT_GETLINE_REDIRECTION,
                "Lint: 'getline <' Compares, It Does Not Read A File; Use fgetline(file, var)");
}

void lint_getline_pipe() {
    report_here(LINT_GETLINE_PIPE,
                "Lint: '| getline' Is An Operator, Not A Command Pipe: getline Reads The Next "
                "Record; Use system And fgetline");
}

void lint_nf_postfix(bool increment) {
    report_here(LINT_NF_POSTFIX,
                increment ? "Lint: 'NF++' Does Not Rebuild The Record; Use '++NF' Or 'NF += 1'"
                          : "Lint: 'NF--' Does Not Rebuild The Record; Use '--NF' Or 'NF -= 1'");
}

void lint_subscript_comma() {
    report_here(LINT_SUBSCRIPT_COMMA,
                "Lint: Comma Inside One Subscript Is The Comma Operator, Only The Last Value "
                "Is The Index; Use a[i][j]");
}

void lint_regex_constant(const char* text) {
    if (!g_lint.on || g_errors.execute_running) return;
    // Named expressions other than the predefined ones, and field
    // references, take their text when the expression is used.
    for (const char* p = std::strchr(text, '{'); p; p = std::strchr(p + 1, '{')) {
        char next = p[1];
        if (next == '$' || (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z')) return;
    }
    unsigned failed = 0;
    g_errors.divert = [](unsigned number, const char*, int severity) {
        return severity != 0 && (number == 7000 || number == 4030);
    };
    g_errors.diverted = 0;
    CompiledRegex* regex = compile_string_regex(text);
    failed = g_errors.diverted;
    g_errors.divert = nullptr;
    if (regex) {
        release_regex(regex);
        if (!failed) return;
    }
    std::string message = "Lint: Regular Expression Cannot Be Compiled (" +
                          std::to_string(failed ? failed : 4030) + "): /" + text + "/";
    report_here(LINT_REGEX_CONSTANT, message);
}

void lint_finish() {
    if (!g_lint.on) return;
    for (const LintCallLike& c : g_lint.call_likes) {
        if (find_user_function(c.name.c_str()) >= 0) continue;
        std::string message =
            "Lint: '" + c.name + "' Is No Function: A Variable Concatenated With A Grouping";
        std::string better = suggestion(c.name);
        if (!better.empty()) message += "; Did You Mean '" + better + "'?";
        report_at(c.place, LINT_NOT_A_FUNCTION, message);
    }
    g_lint.call_likes.clear();
}
