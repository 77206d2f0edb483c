// The one decoder of backslash escapes, shared by regular expressions and
// string constants.
#include "regex/compiled_regex.h"

namespace {

bool is_octal(unsigned char c) {
    return c >= '0' && c <= '7';
}

// The -1 for a non-hexadecimal character, the closing NUL included, is what stops the digit loop
// in decode_escape at the end of the text.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

unsigned char decode_escape(const char** cursor) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(*cursor);
    if (p[0] != '\\') return p[0];
    unsigned char c = p[1];
    // A backslash that ends the text has nothing to escape: it stands for itself.
    if (c == 0) return '\\';
    if (is_octal(c)) {
        // Up to three octal digits count and the low byte is kept: "\101" gives 65, "\777" is 511
        // and gives 255. Moving by n from the backslash leaves the cursor on the last digit.
        unsigned value = 0;
        int n = 0;
        while (n < 3 && is_octal(p[1 + n])) value = value * 8 + (p[1 + n++] - '0');
        *cursor += n;
        return static_cast<unsigned char>(value & 0xFF);
    }
    unsigned char lower = (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if (lower == 'x') {
        // "\x41" reads two digits, moves the cursor by 3 onto the "1" and returns 65. Without a
        // digit the letter itself is returned in the case it was written.
        unsigned value = 0;
        int n = 0;
        while (n < 3 && hex_value(p[2 + n]) >= 0) value = value * 16 + hex_value(p[2 + n++]);
        *cursor += 1 + n;
        return n == 0 ? c : static_cast<unsigned char>(value & 0xFF);
    }
    *cursor += 1;
    switch (lower) {
        case 'a':
            return 7;
        case 'b':
            return 8;
        case 'f':
            return 12;
        case 'n':
            return 10;
        case 'r':
            return 13;
        case 's':
            return 32;
        case 't':
            return 9;
        case 'v':
            return 11;
        default:
            return c;
    }
}
