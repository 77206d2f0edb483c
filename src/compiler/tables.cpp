// The keyword table and the built-in function descriptors.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "compiler/compiler_internal.h"
#include "values/variables.h"

namespace {
constexpr uint32_t N(int n) {
    return 1u << n;
}
}  // namespace

// name, allowed counts, minimum (empty mask), deferred, without parentheses, variable result
const BuiltinDescriptor kBuiltins[66] = {
    {"", 0, 0, 0, false, false},
    {"print", 0, 0, 0, true, false},
    {"fprint", 0, 1, 0, true, false},
    {"printf", 0, 1, 0, true, false},
    {"fprintf", 0, 2, 0, false, false},
    {"putc", N(1), 0, 0, false, false},
    {"fputc", N(2), 0, 0, false, false},
    {"getline", N(0) | N(1), 0, 0, true, false},
    {"fgetline", N(1) | N(2), 0, 0, false, false},
    {"getc", N(0), 0, 0, true, false},
    {"fgetc", N(1), 0, 0, false, false},
    {"srchrecord", N(1) | N(2) | N(3), 0, 0, false, false},
    {"fsrchrecord", N(2) | N(3) | N(4), 0, 0, false, false},
    {"append", N(1), 0, 0, false, false},
    {"findfile", N(1) | N(2) | N(3), 0, 0, false, false},
    {"close", N(1), 0, 0, false, false},
    {"get_FNR", N(0) | N(1), 0, 0, false, false},
    {"length", N(0) | N(1), 0, 0, true, false},
    {"strupr", N(1), 0, 0, false, false},
    {"strlwr", N(1), 0, 0, false, false},
    {"match", N(2), 0, 0, false, false},
    {"sub", N(2) | N(3), 0, N(1), false, false},
    {"gsub", N(2) | N(3), 0, N(1), false, false},
    {"index", N(2), 0, 0, false, false},
    {"split", N(2) | N(3), 0, 0, false, false},
    {"substr", N(2) | N(3), 0, 0, false, false},
    {"srev", N(1), 0, 0, false, false},
    {"strim", N(1) | N(2) | N(3), 0, 0, false, false},
    {"stran", N(1) | N(2) | N(3), 0, 0, false, false},
    {"center", N(2) | N(3), 0, 0, false, false},
    {"copies", N(2), 0, 0, false, false},
    {"deletec", N(3), 0, 0, false, false},
    {"insert", N(3), 0, 0, false, false},
    {"overlay", N(3), 0, 0, false, false},
    {"remove", N(2), 0, 0, false, false},
    {"replace", N(1), 0, 0, false, false},
    {"justify", N(3) | N(4), 0, 0, false, false},
    {"srange", N(2), 0, 0, false, false},
    {"sprintf", 0, 1, 0, false, false},
    {"stime", N(1) | N(2) | N(4), 0, 0, false, false},
    {"sdate", N(1) | N(2) | N(4), 0, 0, false, false},
    {"jdn", N(0) | N(1) | N(3), 0, 0, true, false},
    {"cal", N(2), 0, 0, false, false},
    {"rotate", N(1), 0, 0, false, false},
    {"atan2", N(2), 0, 0, false, false},
    {"cos", N(1), 0, 0, false, false},
    {"exp", N(1), 0, 0, false, false},
    {"int", N(1), 0, 0, false, false},
    {"log", N(1), 0, 0, false, false},
    {"sin", N(1), 0, 0, false, false},
    {"sqrt", N(1), 0, 0, false, false},
    {"cosh", N(1), 0, 0, false, false},
    {"sinh", N(1), 0, 0, false, false},
    {"acos", N(1), 0, 0, false, false},
    {"asin", N(1), 0, 0, false, false},
    {"log10", N(1), 0, 0, false, false},
    {"fract", N(1), 0, 0, false, false},
    {"pi", N(0), 0, 0, true, false},
    {"srand", N(0) | N(1), 0, 0, true, false},
    {"rand", N(0), 0, 0, false, false},
    {"system", N(1), 0, 0, false, false},
    {"execute", N(1) | N(2) | N(3), 0, 0, false, false},
    {"pd_sym", N(1) | N(2), 0, 0, false, true},
    {"ud_sym", N(1) | N(2), 0, 0, false, true},
    {"e_type", N(1), 0, 0, false, false},
    {"resetre", N(0), 0, 0, false, false},
};

namespace {

// Sorted by word (strcmp order) for the binary search.
std::vector<Keyword> build_keywords() {
    std::vector<Keyword> words = {
        {"break", KW_STATEMENT, OP_BREAK},
        {"case", KW_STATEMENT, OP_CASE},
        {"continue", KW_STATEMENT, OP_CONTINUE},
        {"cycle", KW_STATEMENT, OP_CYCLE},
        {"delete", KW_STATEMENT, OP_DELETE},
        {"deletea", KW_STATEMENT, OP_DELETEA},
        {"default", KW_STATEMENT, OP_DEFAULT},
        {"do", KW_STATEMENT, OP_DO},
        {"else", KW_STATEMENT, OP_ELSE},
        {"endfile", KW_STATEMENT, OP_ENDFILE},
        {"exit", KW_STATEMENT, OP_EXIT},
        {"for", KW_STATEMENT, OP_FOR},
        {"if", KW_STATEMENT, OP_IF},
        {"in", KW_STATEMENT, OP_IN},
        {"local", KW_STATEMENT, OP_LOCAL_DECL},
        {"next", KW_STATEMENT, OP_NEXT},
        {"return", KW_STATEMENT, OP_RETURN},
        {"switch", KW_STATEMENT, OP_SWITCH},
        {"while", KW_STATEMENT, OP_WHILE},
        {"BEGIN", KW_PATTERN, OP_KW_BEGIN},
        {"END", KW_PATTERN, OP_KW_END},
        {"function", KW_PATTERN, OP_KW_FUNCTION},
        {"INITIAL", KW_PATTERN, OP_KW_INITIAL},
        {"INITIALIZE", KW_PATTERN, OP_KW_INITIAL},
        {"FINAL", KW_PATTERN, OP_KW_FINAL},
        {"FINALIZE", KW_PATTERN, OP_KW_FINAL},
        {"NOMATCH", KW_PATTERN, OP_KW_NOMATCH},
        {"GROUP", KW_PATTERN, OP_KW_GROUP},
        {"vargc", KW_VARG, 0},
        {"vargv", KW_VARG, 1},
    };
    for (int n = 1; n <= 65; ++n) words.push_back({kBuiltins[n].name, KW_BUILTIN, n});
    for (int i = 0; i < BUILTIN_VARIABLE_COUNT; ++i)
        words.push_back({builtin_variable_spelling(i), KW_VARIABLE, i});
    std::sort(words.begin(), words.end(),
              [](const Keyword& a, const Keyword& b) { return std::strcmp(a.word, b.word) < 0; });
    return words;
}

}  // namespace

const Keyword* find_keyword(const char* word, size_t length) {
    static const std::vector<Keyword> words = build_keywords();
    std::string_view key(word, length);
    auto it = std::lower_bound(words.begin(), words.end(), key,
                               [](const Keyword& k, std::string_view w) { return k.word < w; });
    if (it != words.end() && key == it->word) return &*it;
    return nullptr;
}
