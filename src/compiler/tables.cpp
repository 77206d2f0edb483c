// The keyword table.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "compiler/compiler_internal.h"
#include "interp/builtin_descriptors.h"
#include "values/variables.h"

namespace {

// Sorted by word (strcmp order) for the binary search.
std::vector<Keyword> build_keywords() {
    // The meaning of the third value depends on the kind: an opcode for statement and pattern
    // words, an index for built-in functions and variables, and 0 or 1 for the two varg words.
    // INITIAL and INITIALIZE share one opcode, as do FINAL and FINALIZE.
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
    // Row 0 is passed over and row 65 is included. A row added after it is not found as a keyword
    // until this bound is raised.
    for (int n = 1; n <= 65; ++n) words.push_back({kBuiltins[n].name, KW_BUILTIN, n});
    for (int i = 0; i < BUILTIN_VARIABLE_COUNT; ++i)
        words.push_back({builtin_variable_spelling(i), KW_VARIABLE, i});
    // Bytes are compared, so capitals come before small letters: "BEGIN" precedes "break". The
    // search in find_keyword relies on the same order.
    std::sort(words.begin(), words.end(),
              [](const Keyword& a, const Keyword& b) { return std::strcmp(a.word, b.word) < 0; });
    return words;
}

}  // namespace

const Keyword* find_keyword(const char* word, size_t length) {
    // Built on the first call and not changed afterwards, so the returned pointers stay valid.
    static const std::vector<Keyword> words = build_keywords();
    std::string_view key(word, length);
    // This gives the first word not less than the key, which need not be equal: "dog" lands on
    // some word after "do". The comparison below turns that into null.
    auto it = std::lower_bound(words.begin(), words.end(), key,
                               [](const Keyword& k, std::string_view w) { return k.word < w; });
    if (it != words.end() && key == it->word) return &*it;
    return nullptr;
}
