// Where the compiler stopped: every line read in a compilation is kept, and
// the scanner notes where each token starts and ends, so that a compilation
// error can show the source line with a caret under the token.
#include <algorithm>
#include <cstdio>

#include "compiler/compiler_internal.h"

void remember_source_line(const char* text, int length) {
    CompilerState& s = g_compiler;
    SourceLine line;
    line.text.assign(text, size_t(length));
    if (!line.text.empty() && line.text.back() == '\n') line.text.pop_back();
    line.numbered = s.source != SOURCE_STRING;
    line.number = current_line_number();
    s.history.push_back(std::move(line));
}

void note_token_start(bool at_text_end) {
    CompilerState& s = g_compiler;
    s.token_at_text_end = at_text_end;
    s.token_start.line = int(s.history.size()) - 1;
    if (s.token_start.line < 0) return;
    if (s.at_end)
        s.token_start.column = int(s.history.back().text.size());
    else
        s.token_start.column = at_text_end || s.from_pushback ? s.pos : std::max(0, s.pos - 1);
}

void note_token_end(uint8_t code) {
    CompilerState& s = g_compiler;
    s.token_end.line = int(s.history.size()) - 1;
    if (s.token_end.line < 0 || s.at_end) {
        s.token_end = s.token_start;
        return;
    }
    // Trailing blanks that a numeric constant swallows are not the token's.
    int floor = s.token_start.line == s.token_end.line ? s.token_start.column : 0;
    int end = std::min(s.pos, s.length);
    while (end > floor && (s.scan[end - 1] == ' ' || s.scan[end - 1] == '\t')) --end;
    // A token given back in pattern mode stands for its one character.
    if (code != OP_END && end == floor && s.token_start.line == s.token_end.line) ++end;
    s.token_end.column = end;
}

std::string source_excerpt_text() {
    const CompilerState& s = g_compiler;
    bool after_previous = s.caret_at_previous_end || s.token_at_text_end;
    SourcePosition at = after_previous && s.previous_end.line >= 0 ? s.previous_end : s.token_start;
    if (s.caret_at.line >= 0) at = s.caret_at;
    if (at.line < 0 || at.line >= int(s.history.size())) return "";
    const SourceLine& source = s.history[at.line];
    // Text from a string is one buffer: show the line of the caret only.
    const std::string& text = source.text;
    size_t column = std::min(size_t(at.column), text.size());
    size_t begin = text.rfind('\n', column == 0 ? 0 : column - 1);
    begin = begin == std::string::npos || begin >= column ? 0 : begin + 1;
    size_t end = text.find('\n', column);
    if (end == std::string::npos) end = text.size();
    std::string prefix;
    if (source.numbered) prefix = "Line " + std::to_string(source.number) + ": ";
    std::string out = prefix + text.substr(begin, end - begin) + "\n";
    out += std::string(prefix.size(), ' ');
    for (size_t i = begin; i < column; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte takes no column
        out += c == '\t' ? '\t' : ' ';
    }
    return out + "^\n";
}

void write_source_excerpt() {
    const CompilerState& s = g_compiler;
    if (s.excerpt_override_set) {
        std::fputs(s.excerpt_override.c_str(), stderr);
        return;
    }
    if (s.compiling) std::fputs(source_excerpt_text().c_str(), stderr);
}

bool token_starts_later_line() {
    const CompilerState& s = g_compiler;
    const SourcePosition& at = s.token_start;
    const SourcePosition& before = s.previous_end;
    if (at.line < 0 || before.line < 0 || at.line == before.line) return false;
    const SourceLine& line = s.history[at.line];
    if (!line.numbered || line.number == s.history[before.line].number) return false;
    for (int i = 0; i < at.column && i < int(line.text.size()); ++i)
        if (line.text[i] != ' ' && line.text[i] != '\t') return false;
    return true;
}
