// The scanner: reads utility text line by line and writes each token straight
// into the code buffer as its instruction, resolving names, keywords,
// built-ins and constants on the way. Pieces are closed here when the buffer
// fills up and no offset field is pending.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "compiler/compiler_internal.h"
#include "base/errors.h"
#include "compiler/lint.h"
#include "interp/fetch.h"
#include "interp/program.h"
#include "regex/compiled_regex.h"
#include "values/constants.h"
#include "values/variables.h"

// Never destroyed: what it holds stays reachable until the process ends.
CompilerState& g_compiler = *new CompilerState();

// ---------------------------------------------------------------------------
// Reading the text

void reset_scanner_source() {
    // With pos equal to length and nothing pushed back, the next read_char calls read_utility_line
    // at once, unless the source is SOURCE_STRING, which yields CHAR_END.
    g_compiler.pos = 0;
    g_compiler.length = 0;
    g_compiler.at_end = false;
    g_compiler.pushback_count = 0;
    g_compiler.scan = g_compiler.line;
    g_compiler.line[0] = 0;
}

// Reads the next part of a line of the innermost utility file into the line
// buffer; false at the end of that file. A carriage return just before a
// newline is dropped.
static bool read_file_part(SourceFile& file) {
    int n = 0;
    int c = 0;
    // Stops one byte short of the buffer size so that the closing zero at line[n] fits. A longer
    // line comes back in parts, one per call.
    while (n < LINE_BUFFER_SIZE - 1 && (c = std::fgetc(file.stream)) != EOF) {
        if (c == '\n') {
            // "ab\r\n" is stored as "ab\n": the newline takes the place of the carriage return.
            if (n > 0 && g_compiler.line[n - 1] == '\r') --n;
            g_compiler.line[n++] = '\n';
            break;
        }
        g_compiler.line[n++] = char(c);
    }
    // Only the end of the stream gives n == 0, since even an empty line stores its newline.
    if (n == 0) return false;
    // Counts a line at its first part, so a line read in three parts adds one, not three.
    if (!file.continuing) ++file.lines_read;
    file.continuing = g_compiler.line[n - 1] != '\n';
    // A carriage return split from its newline by the part boundary.
    if (file.continuing && g_compiler.line[n - 1] == '\r') {
        // Looks one character further. A newline replaces the carriage return in place, so n stays
        // the same; anything else goes back to the stream to start the next part.
        int next = std::fgetc(file.stream);
        if (next == '\n') {
            g_compiler.line[n - 1] = '\n';
            file.continuing = false;
        } else if (next != EOF) {
            std::ungetc(next, file.stream);
        }
    }
    // scan_number and scan_dot walk the line with plain pointers and no length check, so this zero
    // is what stops them.
    g_compiler.line[n] = 0;
    g_compiler.length = n;
    g_compiler.pos = 0;
    g_compiler.scan = g_compiler.line;
    remember_source_line(g_compiler.line, n);
    return true;
}

// Loads the next line, or part of one, and returns false once the source is used up; at_end then
// makes later calls return false at once. A string source has no lines to load, so asking for one
// is an error.
bool read_utility_line() {
    CompilerState& s = g_compiler;
    if (s.at_end) return false;
    if (s.source == SOURCE_STRING) report_error(5560);
    if (s.source == SOURCE_LINES) {
        if (s.next_line >= s.line_count) {
            s.at_end = true;
            s.length = s.pos = 0;
            return false;
        }
        // Each element is one line; one longer than the buffer is cut.
        const char* text = s.lines[s.next_line++];
        size_t n = std::strlen(text);
        // Leaves two bytes, one for the newline added below and one for the closing zero.
        if (n > size_t(LINE_BUFFER_SIZE - 2)) n = LINE_BUFFER_SIZE - 2;
        std::memcpy(s.line, text, n);
        s.line[n++] = '\n';
        s.line[n] = 0;
        s.length = int(n);
        s.pos = 0;
        s.scan = s.line;
        remember_source_line(s.line, s.length);
        return true;
    }
    while (!s.files.empty()) {
        SourceFile& file = s.files.back();
        if (read_file_part(file)) return true;
        // The outermost file stays on the stack at its end, so files.back() stays valid and
        // current_line_number can still report its last line.
        if (s.files.size() == 1) break;
        // End of an included file: reading goes on in the file that included it.
        if (file.close_at_end && file.stream) std::fclose(file.stream);
        // Ends the life of the reference `file`, so its stream has to be closed before this.
        s.files.pop_back();
        // Must be switched back before the next write_line_header, which stamps this number into
        // the code.
        s.utility = s.files.back().utility;
        g_fetch.current_utility = uint8_t(s.utility);
    }
    s.at_end = true;
    s.length = s.pos = 0;
    s.line[0] = 0;
    return false;
}

// In a file the number counts whole lines, not parts. For SOURCE_LINES, next_line has already
// moved past the current element, so it serves as a number counted from one.
long current_line_number() {
    const CompilerState& s = g_compiler;
    if (s.source == SOURCE_FILE) return s.files.empty() ? 0 : s.files.back().lines_read;
    if (s.source == SOURCE_LINES) return s.next_line;
    return s.string_line;
}

// Takes pushed-back characters first, last in first out, then the line buffer, then loads another
// line. With skip_blanks, spaces and tabs are passed over but a newline is still returned.
int read_char(bool skip_blanks) {
    CompilerState& s = g_compiler;
    for (;;) {
        int c;
        // Set again on each round, so it describes the character returned and not a blank skipped
        // before it. Scanners that work directly on the buffer test it.
        s.from_pushback = s.pushback_count > 0;
        if (s.pushback_count > 0) {
            c = s.pushback[--s.pushback_count];
        } else if (s.pos < s.length) {
            // The cast keeps bytes above 127 from turning negative where char is signed.
            c = static_cast<unsigned char>(s.scan[s.pos++]);
        } else if (s.source != SOURCE_STRING && !s.at_end) {
            // A line without its newline (the last one, or a long line read in parts).
            if (!read_utility_line()) return CHAR_END;
            continue;
        } else {
            return CHAR_END;
        }
        if (skip_blanks && (c == ' ' || c == '\t')) continue;
        return c;
    }
}

// Gives one character back to the input. A zero instead empties the pushback stack, and CHAR_END
// is ignored, so callers can return whatever read_char gave them.
void unread_char(int c) {
    CompilerState& s = g_compiler;
    if (c == 0) {
        s.pushback_count = 0;
        return;
    }
    if (c == CHAR_END) return;
    // Within a line, stepping back is enough, and the text stays contiguous for scanners that use
    // pointers. The pushback stack serves when nothing of the current line has been consumed.
    if (s.pos > 0) {
        s.scan[--s.pos] = char(c);
    } else if (s.pushback_count < PUSHBACK_SIZE) {
        s.pushback[s.pushback_count++] = c;
    }
}

// The character n places ahead in the current line, or 0.
static int peek_ahead(int n) {
    // Consumes nothing and loads no line. With characters pushed back the buffer is not the next
    // input, so the answer is 0 then too.
    const CompilerState& s = g_compiler;
    if (s.pushback_count > 0 || s.pos + n >= s.length) return 0;
    return static_cast<unsigned char>(s.scan[s.pos + n]);
}

// ---------------------------------------------------------------------------
// The code buffer

void ensure_room(int bytes) {
    // One byte stays free for the OP_NEXT_PIECE or OP_END that closes the code.
    if (g_compiler.write_pos + bytes + 1 > CODE_BUFFER_SIZE) report_error(6030);
}

void emit_byte(uint8_t b) {
    ensure_room(1);
    g_compiler.code[g_compiler.write_pos++] = b;
}

void emit_i32(int32_t v) {
    ensure_room(4);
    write_i32(g_compiler.code + g_compiler.write_pos, v);
    g_compiler.write_pos += 4;
}

// Checks room for the opcode and its operands together, so a token is not left half written. Some
// callers store the operand directly after this with no check of their own, so operand_bytes must
// cover all they write.
static void start_token(uint8_t code, int operand_bytes) {
    ensure_room(1 + operand_bytes);
    g_compiler.last_token_start = g_compiler.write_pos;
    g_compiler.code[g_compiler.write_pos++] = code;
}

void reset_code_buffer() {
    g_compiler.write_pos = 0;
    g_compiler.last_token_start = 0;
    g_compiler.token_prefix_start = 0;
    g_compiler.pieces.clear();
}

// Closes the code written so far as a piece ending with OP_NEXT_PIECE.
static void close_piece() {
    CompilerState& s = g_compiler;
    // Keeps one place for the last piece, which make_block_from_buffer adds from the buffer.
    if (int(s.pieces.size()) >= MAX_PIECES - 1) report_error(6030);
    // Needs no room check: ensure_room holds this byte back.
    s.code[s.write_pos++] = OP_NEXT_PIECE;
    CodePiece piece;
    piece.code = static_cast<uint8_t*>(xalloc(s.write_pos, 1));
    std::memcpy(piece.code, s.code, s.write_pos);
    piece.length = s.write_pos;
    s.pieces.push_back(piece);
    s.write_pos = 0;
    s.last_token_start = 0;
    s.token_prefix_start = 0;
}

// Called at the start of scan_token, where the token to move is the one read by the previous call.
// Nothing happens while split_hold is set, while the buffer is below the piece size, or when the
// token starts at 0, which would leave a piece with no code before it.
void maybe_close_piece_before_token() {
    CompilerState& s = g_compiler;
    if (s.split_hold || s.write_pos < CODE_PIECE_SIZE || s.token_prefix_start == 0) return;
    // The current token (with its line marks) moves to the new piece.
    int32_t size = s.write_pos - s.token_prefix_start;
    // For example, with the prefix at 4000, a six-byte line mark and a five-byte integer token,
    // last_token_start is 4006 and write_pos 4011. Eleven bytes move to the front of the buffer
    // and the token itself then starts at 6.
    int32_t token_offset = s.last_token_start - s.token_prefix_start;
    // The copy has to come first, because close_piece writes OP_NEXT_PIECE over the first byte of
    // this range.
    std::vector<uint8_t> token(s.code + s.token_prefix_start, s.code + s.write_pos);
    s.write_pos = s.token_prefix_start;
    close_piece();
    std::memcpy(s.code, token.data(), size);
    s.write_pos = size;
    s.last_token_start = token_offset;
}

// Builds the finished block: the closed pieces, then the buffer up to `end` closed with OP_END,
// then an entry with a null code pointer as terminator, hence count + 2 entries. Bytes in the
// buffer from `end` on are left out.
CodeBlock make_block_from_buffer(int32_t end) {
    CompilerState& s = g_compiler;
    size_t count = s.pieces.size();
    CodeBlock block = static_cast<CodeBlock>(xalloc(count + 2, sizeof(CodePiece)));
    for (size_t i = 0; i < count; ++i) block[i] = s.pieces[i];
    uint8_t* last = static_cast<uint8_t*>(xalloc(end + 1, 1));
    std::memcpy(last, s.code, end);
    last[end] = OP_END;
    block[count].code = last;
    block[count].length = end + 1;
    block[count + 1].code = nullptr;
    block[count + 1].length = 0;
    // The block now holds the piece pointers, so the entries are dropped here without freeing
    // their code.
    s.pieces.clear();
    return block;
}

// Writes six bytes: the opcode, four for the line and one for the utility number. last_token_start
// is left alone, so the mark counts as a prefix of the token that follows it.
void write_line_header(long line) {
    ensure_room(6);
    uint8_t* p = g_compiler.code + g_compiler.write_pos;
    p[0] = OP_LINE;
    write_i32(p + 1, int32_t(line));
    p[5] = uint8_t(g_compiler.utility);
    g_compiler.write_pos += 6;
}

// ---------------------------------------------------------------------------
// Constants

int32_t intern_string(const char* text) {
    CompilerState& s = g_compiler;
    // Catches up with constants added without going through this function. emplace keeps an
    // existing entry, so a text stored twice resolves to its lowest index.
    for (int n = string_constant_count(); s.strings_indexed < n; ++s.strings_indexed)
        s.string_index.emplace(string_constant(s.strings_indexed), s.strings_indexed);
    auto found = s.string_index.find(text);
    if (found != s.string_index.end()) return found->second;
    int index = add_string_constant(text);
    s.string_index.emplace(text, index);
    // The new constant is already in the index, so the catch-up loop can start after it next time.
    s.strings_indexed = index + 1;
    return index;
}

int32_t intern_regex(const char* text) {
    CompilerState& s = g_compiler;
    // The start-up expressions are separator slots, not constants to share.
    if (s.regexes_indexed < STARTUP_REGEX_COUNT) s.regexes_indexed = STARTUP_REGEX_COUNT;
    // Same catch-up as in intern_string, with the expression's source text as the key.
    for (int n = regex_constant_count(); s.regexes_indexed < n; ++s.regexes_indexed)
        s.regex_index.emplace(regex_constant_text(s.regexes_indexed), s.regexes_indexed);
    auto found = s.regex_index.find(text);
    if (found != s.regex_index.end()) return found->second;
    int index = add_regex_constant(text);
    s.regex_index.emplace(text, index);
    s.regexes_indexed = index + 1;
    return index;
}

// ---------------------------------------------------------------------------
// Escapes

static int hex_value(int c) {
    // Returns -1 for anything that is not a hexadecimal digit. scan_number also uses it for the
    // digits of octal and decimal constants.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// decode_escape receives the address of p, so it can move p along an escape of several characters;
// the loop then adds its own single step.
static std::string decode_escapes(const std::string& raw) {
    std::string out;
    for (const char* p = raw.c_str(); *p; ++p) out += char(decode_escape(&p));
    return out;
}

// ---------------------------------------------------------------------------
// Tokens

// Reads quoted text up to `delimiter` (already past the opening one). With
// `first_always` the first character is copied even if it is the delimiter.
// Returns false when the line (or the text) ends first.
static bool read_quoted(int delimiter, bool first_always, std::string& out) {
    // Collects the text with its backslashes still in place, so that each caller can decide
    // whether to decode them.
    CompilerState& s = g_compiler;
    bool first = true;
    for (;;) {
        int c = read_char(false);
        if (c == CHAR_END || c == '\n') {
            unread_char(c);
            return false;
        }
        // With first_always, ''' gives a single quote: the first quote after the opening one is
        // copied and the next one ends the text.
        if (c == delimiter && !(first && first_always)) return true;
        first = false;
        if (c == '\\') {
            int next = read_char(false);
            if (next == '\n') {
                // A backslash at the end of the line continues the text on the next one.
                if (s.pattern_mode) report_error(5785);
                // A string source has no next line to continue on.
                if (s.source == SOURCE_STRING || !read_utility_line()) report_error(5788);
                int b;
                // Leading blanks of the continued line are dropped, as are the backslash and the
                // newline: "ab\" followed by a line "   cd" gives "abcd".
                while ((b = read_char(false)) == ' ' || b == '\t') {
                }
                unread_char(b);
                continue;
            }
            if (next == CHAR_END) report_error(5788);
            // The backslash and the character after it are copied as a pair without testing for
            // the delimiter, so an escaped delimiter does not end the text.
            out += '\\';
            c = next;
        }
        out += char(c);
        // The limit applies to the raw text, so an escape counts with its backslash.
        if (out.size() > size_t(MAX_CONSTANT)) report_error(5748);
    }
}

static void number_error(unsigned number, const char* start, int length) {
    std::string text(start, length);
    report_error_with(number, text.c_str());
}

// A floating constant whose text starts at `start`; `error` for a range error.
static void emit_double(const char* start, int length, unsigned error) {
    std::string text(start, length);
    // strtod does not know the d exponent, so "1.5d3" is converted as "1.5e3", giving 1500.
    for (char& ch : text)
        if (ch == 'd' || ch == 'D') ch = 'e';
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // be taken for a new one.
    errno = 0;
    double value = std::strtod(text.c_str(), nullptr);
    if (errno == ERANGE) number_error(error, start, length);
    start_token(OP_DOUBLE, 8);
    write_f64(g_compiler.code + g_compiler.write_pos, value);
    g_compiler.write_pos += 8;
}

static bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// Length of an exponent part at p ("e", optional sign, digits), or 0.
static int exponent_length(const char* p) {
    // "e-12" gives 4. Without a digit, as in "e+" or "exp", the result is 0 and the letter is left
    // for the next token.
    if (*p != 'e' && *p != 'E' && *p != 'd' && *p != 'D') return 0;
    int n = 1;
    if (p[n] == '+' || p[n] == '-') ++n;
    if (!is_digit(static_cast<unsigned char>(p[n]))) return 0;
    while (is_digit(static_cast<unsigned char>(p[n]))) ++n;
    return n;
}

// The digits of the current line from pos-1 on form a numeric constant.
static void scan_number() {
    CompilerState& s = g_compiler;
    // read_char has already moved pos past the first digit, so the constant starts one place back.
    const char* start = s.scan + s.pos - 1;
    const char* p = start;
    const char* end = s.scan + s.length;
    (void)end;
    int base = 10;
    bool floating = false;
    // Without a hexadecimal digit after the x, this is the constant 0 followed by a name that
    // starts with x.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        hex_value(static_cast<unsigned char>(p[2])) >= 0) {
        base = 16;
        p += 2;
        while (hex_value(static_cast<unsigned char>(*p)) >= 0) ++p;
    } else {
        while (is_digit(static_cast<unsigned char>(*p))) ++p;
        if (*p == '.') {
            floating = true;
            ++p;
            while (is_digit(static_cast<unsigned char>(*p))) ++p;
        }
        int e = exponent_length(p);
        if (e > 0) {
            floating = true;
            p += e;
        }
        // A leading zero with more digits means octal, unless an 8 or 9 occurs: 017 is 15, but 019
        // is decimal 19.
        if (!floating && start[0] == '0' && p - start > 1) {
            base = 8;
            for (const char* q = start; q < p; ++q)
                if (*q > '7') base = 10;
        }
    }
    // Taken before the blanks are skipped, so they do not appear in the converted text or in an
    // error message.
    int length = int(p - start);
    while (*p == ' ' || *p == '\t') ++p;  // trailing blanks belong to the constant
    s.pos = int(p - s.scan);
    if (floating) {
        emit_double(start, length, 5742);
        return;
    }
    uint64_t value = 0;
    bool overflow = false;
    for (const char* q = start + (base == 16 ? 2 : 0); q < start + length; ++q) {
        value = value * base + hex_value(static_cast<unsigned char>(*q));
        // 4294967295 still fits, while 4294967296 sets the flag at its last digit. From then on
        // the value is held at 2^32, so that a long run of digits cannot wrap the 64-bit sum.
        if (value > 0xFFFFFFFFull) overflow = true;
        if (overflow) value = 0xFFFFFFFFull + 1;
    }
    if (overflow) number_error(5744, start, length);
    start_token(OP_INTEGER, 4);
    // Constants above 2147483647 keep their 32 bits but turn negative as int32_t: 0xFFFFFFFF is
    // written as -1.
    emit_i32(int32_t(uint32_t(value)));
}

// Looks a name up in the open compile-time frames, innermost first.
static bool find_compile_local(const char* name, int* level, int* position) {
    // The level reported is the index in `frames`, with 0 the outermost, not a distance from the
    // innermost. Both outputs stay unset when the name is not found, so callers must test the
    // result first.
    for (int d = int(g_compiler.frames.size()) - 1; d >= 0; --d) {
        const LocalNameList& list = g_variables.local_lists[g_compiler.frames[d]];
        for (int i = 0; i < list.count; ++i)
            if (std::strcmp(list.names[i], name) == 0) {
                *level = d;
                *position = i;
                return true;
            }
    }
    return false;
}

static void emit_local(int level, int position) {
    start_token(OP_LOCAL, 8);
    emit_i32(level);
    emit_i32(position);
}

static void emit_global(int index) {
    start_token(OP_GLOBAL, 4);
    emit_i32(index);
}

// Turns vargc (0) or vargv into an ordinary local of the function's outermost frame. The search
// runs innermost first, so a local of the same name in an inner frame is found instead and
// reported as an error by the level test.
static void scan_varg(int which) {
    CompilerState& s = g_compiler;
    if (!s.in_function || s.function < 0) report_error(5700);
    const UserFunction& f = g_program.functions[s.function];
    if (!f.varargs) report_error(5710);
    int level = 0, position = 0;
    const char* word = which == 0 ? "vargc" : "vargv";
    if (s.frames.empty() || !find_compile_local(word, &level, &position) || level != 0)
        report_error(which == 0 ? 5720 : 5730);
    emit_local(level, position);
}

static void scan_identifier(int first) {
    CompilerState& s = g_compiler;
    // The rest of the name is read straight from the line buffer, so its first character must have
    // come from there too.
    if (s.pushback_count > 0 || s.from_pushback) report_error(5670);
    char word[MAX_IDENTIFIER + 1];
    int n = 0;
    word[n++] = char(first);
    while (n < MAX_IDENTIFIER) {
        int c = peek_ahead(0);
        if (!(c == '_' || is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) break;
        word[n++] = char(c);
        ++s.pos;
    }
    word[n] = 0;
    // Set before any of the branches below, so the name is available even when no code is written
    // for it.
    s.name.assign(word, n);
    const Keyword* kw = find_keyword(word, n);
    // While names are being declared, each one is added to declaring_list and written as a local
    // at declaring_level. This comes before any lookup, so a variable of the same name further out
    // does not get in the way.
    if (s.declaring) {
        if (kw) report_error(5680);
        int position = add_local_name(s.declaring_list, word);
        ++s.declared_count;
        emit_local(s.declaring_level, position);
        s.last_token = OP_LOCAL;
        return;
    }
    if (!kw) {
        // Tested after the keyword lookup, so keywords are still handled as tokens in this mode.
        if (s.names_only) {
            s.last_token = OP_NONE;  // a name being declared: nothing is written
            return;
        }
        int level, position;
        if (find_compile_local(word, &level, &position)) {
            emit_local(level, position);
            s.last_token = OP_LOCAL;
            return;
        }
        int index = find_global(word);
        // Names that are neither keywords nor known variables become new globals here. A result of
        // 0 from find_global means not found, so its indexes count from one and the instruction
        // gets index - 1.
        if (index == 0) index = add_variable(word);
        emit_global(index - 1);
        s.last_token = OP_GLOBAL;
        return;
    }
    // The meaning of kw->value depends on the kind: an operand for a built-in, an opcode for a
    // statement or pattern word, a variable index, or the choice between vargc and vargv.
    switch (kw->kind) {
        case KW_BUILTIN:
            start_token(OP_BUILTIN, 4);
            emit_i32(kw->value);
            s.last_token = OP_BUILTIN;
            return;
        case KW_STATEMENT: {
            uint8_t code = uint8_t(kw->value);
            // The `while` that closes a do loop gets an opcode of its own, so the two uses can be
            // told apart from the token alone.
            if (code == OP_WHILE && s.do_waits_while) code = OP_DO_WHILE;
            start_token(code, 0);
            s.last_token = code;
            return;
        }
        case KW_PATTERN:
            if (!s.pattern_mode) report_error(5690);
            start_token(uint8_t(kw->value), 0);
            s.last_token = uint8_t(kw->value);
            return;
        case KW_VARIABLE:
            // Written as it stands, without the - 1 that a find_global result needs.
            emit_global(kw->value);
            s.last_token = OP_GLOBAL;
            return;
        case KW_VARG:
            scan_varg(kw->value);
            s.last_token = OP_LOCAL;
            return;
        case KW_NONE:
            break;
    }
}

// Operators: the longest form wins; the second character must follow directly.
static uint8_t scan_operator(int c, bool* compound) {
    *compound = false;
    // Consumes the next character only if it matches, so several tries can follow one another on
    // the same character.
    auto follows = [](int want) {
        int next = read_char(false);
        if (next == want) return true;
        unread_char(next);
        return false;
    };
    // Returns the plain operator and only flags the assignment; scan_token then writes
    // OP_ASSIGN_OP with this operator as its operand.
    auto assign_or = [&](uint8_t op) {
        if (follows('=')) *compound = true;
        return op;
    };
    switch (c) {
        case '(':
            return OP_LPAREN;
        case ')':
            return OP_RPAREN;
        case '[':
            return OP_LBRACKET;
        case ']':
            return OP_RBRACKET;
        case '{':
            return OP_LBRACE;
        case '}':
            return OP_RBRACE;
        case ';':
            return OP_SEMI;
        case ':':
            return OP_COLON;
        case ',':
            return OP_COMMA;
        case '?':
            return OP_COND;
        case '=':
            return follows('=') ? OP_EQ : OP_ASSIGN;
        case '!':
            if (follows('=')) return OP_NE;
            if (follows('~')) return OP_NOMATCH;
            return OP_NOT;
        case '~':
            return follows('~') ? OP_MATCH : OP_COMPL;
        case '<':
            // "<<=" takes the second <, then assign_or takes the = and the result is OP_SHL with
            // compound set. For "<=" the first test puts the = back and the line below picks it
            // up.
            if (follows('<')) return assign_or(OP_SHL);
            return follows('=') ? OP_LE : OP_LT;
        case '>':
            if (follows('>')) return assign_or(OP_SHR);
            return follows('=') ? OP_GE : OP_GT;
        case '+':
            if (follows('+')) return OP_INCR;
            return assign_or(OP_ADD);
        case '-':
            if (follows('-')) return OP_DECR;
            return assign_or(OP_SUB);
        case '*':
            return assign_or(OP_MUL);
        case '/':
            return assign_or(OP_DIV);
        case '%':
            return assign_or(OP_MOD);
        case '^':
            return assign_or(OP_POW);
        case '&':
            if (follows('&')) return OP_AND;
            return assign_or(OP_BITAND);
        case '|':
            if (follows('|')) return OP_OR;
            return assign_or(OP_BITOR);
        case '@':
            return assign_or(OP_BITXOR);
        case '$':
            return follows('$') ? OP_GROUP_REF : OP_FIELD;
        case CONCAT_CHARACTER:
            return assign_or(OP_CONCAT);
        default:
            return OP_NONE;
    }
}

static void scan_string() {
    if (g_compiler.pushback_count > 0) report_error(5780);
    std::string raw;
    if (!read_quoted('"', false, raw)) report_error(5790);
    std::string text = decode_escapes(raw);
    int32_t index = intern_string(text.c_str());
    start_token(OP_STRING, 4);
    emit_i32(index);
    g_compiler.last_token = OP_STRING;
}

static void scan_character() {
    if (g_compiler.pushback_count > 0) report_error(5800);
    std::string raw;
    if (!read_quoted('\'', true, raw)) report_error(5810);
    std::string text = decode_escapes(raw);
    // Checked after decoding, so '\n', two characters in the text, counts as one.
    if (text.size() > 1) report_error(5820);
    start_token(OP_CHAR, 1);
    g_compiler.code[g_compiler.write_pos++] = text.empty() ? 0 : uint8_t(text[0]);
    g_compiler.last_token = OP_CHAR;
}

static void scan_regex() {
    if (g_compiler.pushback_count > 0) report_error(5750);
    // An expression must not be empty: a second slash directly after the first is an error.
    int c = read_char(false);
    if (c == '/') report_error(5760);
    unread_char(c);
    std::string raw;
    if (!read_quoted('/', false, raw)) report_error(5770);
    // Stored with its escapes undecoded, unlike a string constant.
    int32_t index = intern_regex(raw.c_str());
    if (g_lint.on) lint_regex_constant(raw.c_str());
    start_token(OP_REGEX, 4);
    emit_i32(index);
    g_compiler.last_token = OP_REGEX;
}

// "." starts the ellipsis (in a parameter list), a floating constant, or an error.
static bool scan_dot() {
    CompilerState& s = g_compiler;
    // The first dot has already been read, so two more make the ellipsis. It is reported through
    // last_token alone and writes no code.
    if (s.ellipsis_allowed && peek_ahead(0) == '.' && peek_ahead(1) == '.') {
        s.pos += 2;
        s.last_token = OP_ELLIPSIS;
        return true;
    }
    if (!is_digit(peek_ahead(0))) report_error(5830);
    if (s.pushback_count > 0 || s.from_pushback) report_error(5740);
    // Starts at the dot, so ".5e2" is converted whole, giving 50.
    const char* start = s.scan + s.pos - 1;
    const char* p = start + 1;
    while (is_digit(static_cast<unsigned char>(*p))) ++p;
    p += exponent_length(p);
    int length = int(p - start);
    while (*p == ' ' || *p == '\t') ++p;
    s.pos = int(p - s.scan);
    emit_double(start, length, 5746);
    s.last_token = OP_DOUBLE;
    return true;
}

// Counts open parentheses and brackets in a pattern, so that scan_token can tell a comma inside a
// call or subscript from one that ends the pattern. An unmatched closing one leaves the depth at
// 0.
static void track_pattern_nesting(uint8_t op) {
    int& depth = g_compiler.pattern_nesting;
    if (op == OP_LPAREN || op == OP_LBRACKET) ++depth;
    if ((op == OP_RPAREN || op == OP_RBRACKET) && depth > 0) --depth;
}

static uint8_t scan_token(bool regex_allowed) {
    CompilerState& s = g_compiler;
    s.last_token = OP_END;
    // Has to run before token_prefix_start is set below, as it uses the old value to find the
    // previous token.
    maybe_close_piece_before_token();
    // Line marks written while looking for the token land between this position and
    // last_token_start.
    s.token_prefix_start = s.write_pos;
    for (;;) {
        int c = read_char(true);
        note_token_start(c == CHAR_END);
        if (c == CHAR_END) {
            // No OP_END is written here; make_block_from_buffer adds the one that closes the code.
            s.last_token_start = s.write_pos;
            return s.last_token = OP_END;
        }
        if (c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            scan_identifier(c);
            return s.last_token;
        }
        if (is_digit(c)) {
            if (s.pushback_count > 0 || s.from_pushback) report_error(5740);
            scan_number();
            // scan_number does not set last_token, so the kind is read back from the opcode it
            // wrote.
            return s.last_token =
                       (s.code[s.last_token_start] == OP_DOUBLE ? OP_DOUBLE : OP_INTEGER);
        }
        switch (c) {
            case '.':
                scan_dot();
                return s.last_token;
            case '"':
                scan_string();
                return s.last_token;
            case '\'':
                scan_character();
                return s.last_token;
            case '#': {
                int d;
                while ((d = read_char(false)) != '\n' && d != CHAR_END) {
                }
                // The newline goes back so that the next round handles it like any other line end.
                unread_char(d);
                continue;
            }
            case '\n':
                if (s.pattern_mode) {
                    // A newline ends a pattern but stays in the input, and no code is written for
                    // it. As long as pattern mode is on, further calls return OP_LINE again.
                    unread_char('\n');
                    s.last_token_start = s.write_pos;
                    return s.last_token = OP_LINE;
                }
                // Each line reached this way gets a line mark, even if it is blank. At the end of
                // the text no mark is written and the next round returns OP_END.
                if (read_utility_line()) write_line_header(current_line_number());
                continue;
            case '{':
            case ',':
                // An opening brace ends a pattern at any depth, a comma only outside parentheses
                // and brackets. Both are left in the input, to be read as normal tokens once
                // pattern mode is off.
                if (s.pattern_mode && (c == '{' || s.pattern_nesting == 0)) {
                    unread_char(c);
                    s.last_token_start = s.write_pos;
                    return s.last_token = (c == '{' ? OP_LBRACE : OP_COMMA);
                }
                break;
            case '/':
                // A slash alone does not show whether it divides or opens an expression, so the
                // caller decides from what it expects next.
                if (regex_allowed) {
                    scan_regex();
                    return s.last_token;
                }
                break;
            default:
                break;
        }
        bool compound = false;
        uint8_t op = scan_operator(c, &compound);
        if (op == OP_NONE) report_error(5840);
        if (s.pattern_mode) track_pattern_nesting(op);
        if (compound) {
            start_token(OP_ASSIGN_OP, 1);
            s.code[s.write_pos++] = op;
            return s.last_token = OP_ASSIGN_OP;
        }
        start_token(op, 0);
        return s.last_token = op;
    }
}

uint8_t next_token(bool regex_allowed) {
    CompilerState& s = g_compiler;
    // Saved before the new token is scanned, so the end of the token before it remains available.
    s.previous_end = s.token_end;
    uint8_t code = scan_token(regex_allowed);
    note_token_end(code);
    return code;
}
