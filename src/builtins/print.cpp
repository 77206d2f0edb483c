// print, fprint, printf, fprintf and sprintf.
#include "builtins/print.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errors.h"
#include "builtins/builtins.h"
#include "interp/dispatch.h"
#include "interp/fetch.h"
#include "io/fields.h"
#include "io/file_entry.h"
#include "io/output.h"
#include "values/value_cell.h"
#include "values/variables.h"

// Laid out when the program is loaded, not built at start-up: the pages of
// its tables are supplied as they are first used.
constinit PrintState g_print_object{};
PrintState& g_print = g_print_object;

namespace {

// Longest width or precision that can still fit the output buffer.
constexpr long MAX_FIELD_WIDTH = static_cast<long>(PRINT_BUFFER_SIZE) - 1;

// Argument i (0-based) of a handler whose `count` arguments are on the stack.
ValueCell* argument(int i, int count) {
    return g_fetch.stack[g_fetch.depth - count + i]->cell;
}

[[noreturn]] void result_too_long() {
    report_error(4195);
    end_program(4);  // reached only if the table made 4195 a warning
}

struct Output {
    char* text;
    std::size_t capacity;
    std::size_t length;

    void append(const char* from, std::size_t n) {
        if (length + n >= capacity) result_too_long();
        std::memcpy(text + length, from, n);
        length += n;
        text[length] = '\0';
    }
    // Appends the C formatting of one value with the specification `spec`.
    template <typename... Args>
    void format(const char* spec, Args... args) {
        std::size_t room = capacity - length;
        int n = std::snprintf(text + length, room, spec, args...);
        if (n < 0 || static_cast<std::size_t>(n) >= room) result_too_long();
        length += static_cast<std::size_t>(n);
    }
};

// One conversion specification, parsed.
struct Spec {
    char flags[8];
    int flag_count;
    bool width_star, has_width;
    long width;
    bool precision_star, has_precision;
    long precision;
    char conversion;
    const char* end;  // first character after the specification
};

bool add_flag(Spec& spec, char c) {
    if (std::memchr(spec.flags, c, static_cast<std::size_t>(spec.flag_count))) return true;
    if (spec.flag_count >= 6) return false;
    spec.flags[spec.flag_count++] = c;
    return true;
}

long read_digits(const char*& p) {
    long n = 0;
    while (*p >= '0' && *p <= '9') {
        if (n <= MAX_FIELD_WIDTH) n = n * 10 + (*p - '0');
        ++p;
    }
    return n;
}

// Parses the specification that begins after a "%"; false when the text
// there is not one.
bool parse_spec(const char* p, Spec& spec) {
    spec = Spec{};
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#') add_flag(spec, *p++);
    if (*p == '*') {
        spec.width_star = spec.has_width = true;
        ++p;
    } else if (*p >= '0' && *p <= '9') {
        // A width written with a leading zero pads with zeros.
        if (*p == '0') add_flag(spec, '0');
        spec.has_width = true;
        spec.width = read_digits(p);
    }
    if (*p == '.') {
        ++p;
        spec.has_precision = true;
        if (*p == '*') {
            spec.precision_star = true;
            ++p;
        } else {
            spec.precision = read_digits(p);
        }
    }
    if (*p == 'h' || *p == 'l' || *p == 'L') ++p;  // values are 32-bit integers or doubles
    if (!*p || !std::strchr("idieEfgGouxXcsnp", *p)) return false;
    spec.conversion = *p;
    spec.end = p + 1;
    return true;
}

// The C format for a spec: flags, "*" for width and ".*" for precision.
void build_c_format(const Spec& spec, char conversion, const char* length_modifier, char* out) {
    char* p = out;
    *p++ = '%';
    for (int i = 0; i < spec.flag_count; ++i) *p++ = spec.flags[i];
    if (spec.has_width) *p++ = '*';
    if (spec.has_precision) {
        *p++ = '.';
        *p++ = '*';
    }
    for (const char* m = length_modifier; *m; ++m) *p++ = *m;
    *p++ = conversion;
    *p = '\0';
}

// The conversions written here directly rather than through the C library;
// each gives the very bytes the C formatting would, and declines (false) the
// flag and value combinations it does not cover.

bool has_flag(const Spec& spec, char c) {
    return std::memchr(spec.flags, c, static_cast<std::size_t>(spec.flag_count)) != nullptr;
}

// Only the flags in `allowed` are present.
bool flags_within(const Spec& spec, const char* allowed) {
    for (int i = 0; i < spec.flag_count; ++i)
        if (!std::strchr(allowed, spec.flags[i])) return false;
    return true;
}

// How one converted value is laid out: a sign or prefix, zeros, the body
// (digits or text), all padded to the width.
struct Layout {
    char sign = 0;          // '-', '+', ' ' or none
    std::size_t zeros = 0;  // zeros between the sign and the body
    const char* body = nullptr;
    std::size_t body_length = 0;
    bool left = false;      // pad on the right
    bool zero_pad = false;  // pad with zeros after the sign
};

// The sign a signed conversion shows: '-' for a negative value, else what
// the "+" or " " flag asks for, else none.
char sign_character(const Spec& spec, bool negative) {
    if (negative) return '-';
    if (has_flag(spec, '+')) return '+';
    return has_flag(spec, ' ') ? ' ' : 0;
}

void emit_layout(Output& out, const Layout& l, long width) {
    std::size_t core = (l.sign ? 1 : 0) + l.zeros + l.body_length;
    std::size_t pad = width > 0 && static_cast<std::size_t>(width) > core
                          ? static_cast<std::size_t>(width) - core
                          : 0;
    std::size_t total = core + pad;
    if (out.length + total >= out.capacity) result_too_long();
    char* p = out.text + out.length;
    if (pad && !l.left && !l.zero_pad) {
        std::memset(p, ' ', pad);
        p += pad;
    }
    if (l.sign) *p++ = l.sign;
    std::size_t zeros = l.zeros + (pad && l.zero_pad && !l.left ? pad : 0);
    std::memset(p, '0', zeros);
    p += zeros;
    std::memcpy(p, l.body, l.body_length);
    p += l.body_length;
    if (pad && l.left) {
        std::memset(p, ' ', pad);
        p += pad;
    }
    out.length += total;
    out.text[out.length] = '\0';
}

// Digits of `value` in `base` written backwards from `end`; returns the first.
char* write_digits(char* end, unsigned long long value, unsigned base, bool upper) {
    const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        *--end = symbols[value % base];
        value /= base;
    } while (value);
    return end;
}

// %d %i %o %u %x %X without "#".
bool fast_integer(Output& out, const Spec& spec, long width, int precision, ValueCell* value) {
    if (has_flag(spec, '#')) return false;
    char conversion = spec.conversion;
    bool is_signed = conversion == 'd' || conversion == 'i';
    // %d and %i write a floating value beyond 32 bits in full.
    std::int64_t n = is_signed ? cell_to_wide_int(value) : cell_to_int(value);
    bool negative = is_signed && n < 0;
    unsigned long long magnitude = is_signed ? (negative ? 0ull - static_cast<long long>(n)
                                                         : static_cast<unsigned long long>(n))
                                             : static_cast<unsigned>(n);
    unsigned base = conversion == 'o' ? 8 : (conversion == 'x' || conversion == 'X') ? 16 : 10;
    char buffer[32];
    char* end = buffer + sizeof buffer;
    char* first = end;
    // A zero precision writes no digits for the value 0.
    if (!(precision == 0 && magnitude == 0))
        first = write_digits(end, magnitude, base, conversion == 'X');
    Layout l;
    l.body = first;
    l.body_length = static_cast<std::size_t>(end - first);
    if (precision > 0 && static_cast<std::size_t>(precision) > l.body_length)
        l.zeros = static_cast<std::size_t>(precision) - l.body_length;
    if (is_signed) l.sign = sign_character(spec, negative);
    l.left = has_flag(spec, '-') || width < 0;
    // With a precision the "0" flag is ignored.
    l.zero_pad = has_flag(spec, '0') && precision < 0;
    emit_layout(out, l, width < 0 ? -width : width);
    return true;
}

// %s with no flag other than "-".
bool fast_string(Output& out, const Spec& spec, long width, int precision, ValueCell* value) {
    if (!flags_within(spec, "-")) return false;
    const char* text = cell_to_string(value);
    Layout l;
    l.body = text;
    l.body_length =
        precision >= 0 ? strnlen(text, static_cast<std::size_t>(precision)) : std::strlen(text);
    l.left = has_flag(spec, '-') || width < 0;
    emit_layout(out, l, width < 0 ? -width : width);
    return true;
}

// %f without "#" for finite values below 2^53 and at most 9 decimals: the
// value's exact binary fraction scaled by the power of ten and rounded to
// nearest, ties to even, as the C formatting rounds.
bool fast_fixed(Output& out, const Spec& spec, long width, int precision, ValueCell* value) {
    if (has_flag(spec, '#')) return false;
    int decimals = precision < 0 ? 6 : precision;
    if (decimals > 9) return false;
    double v = cell_to_double(value);
    double magnitude = std::fabs(v);
    if (!(magnitude < 9007199254740992.0)) return false;  // also NaN and infinities
    static const unsigned long long kPowers[] = {
        1ull,      10ull,      100ull,      1000ull,      10000ull,
        100000ull, 1000000ull, 10000000ull, 100000000ull, 1000000000ull};
    unsigned long long scale = kPowers[decimals];
    // magnitude = mantissa * 2^-shift exactly, mantissa below 2^53.
    unsigned __int128 scaled = 0;
    if (magnitude != 0.0) {
        int exponent = 0;
        double fraction = std::frexp(magnitude, &exponent);
        auto mantissa = static_cast<unsigned long long>(std::ldexp(fraction, 53));
        int shift = 53 - exponent;  // at least 0: the magnitude is below 2^53
        unsigned __int128 product = static_cast<unsigned __int128>(mantissa) * scale;
        if (shift == 0) {
            scaled = product;
        } else if (shift < 100) {
            unsigned __int128 one = 1;
            scaled = product >> shift;
            unsigned __int128 rest = product & ((one << shift) - 1);
            unsigned __int128 half = one << (shift - 1);
            if (rest > half || (rest == half && (scaled & 1))) ++scaled;
        }
        // A larger shift leaves less than half a unit: the value rounds to 0.
    }
    auto whole = static_cast<unsigned long long>(scaled / scale);
    auto part = static_cast<unsigned long long>(scaled % scale);
    char buffer[40];
    char* end = buffer + sizeof buffer;
    char* first = end;
    if (decimals > 0) {
        for (int i = 0; i < decimals; ++i) {
            *--first = static_cast<char>('0' + part % 10);
            part /= 10;
        }
        *--first = '.';
    }
    first = write_digits(first, whole, 10, false);
    Layout l;
    l.body = first;
    l.body_length = static_cast<std::size_t>(end - first);
    l.sign = sign_character(spec, std::signbit(v));
    l.left = has_flag(spec, '-') || width < 0;
    l.zero_pad = has_flag(spec, '0');
    emit_layout(out, l, width < 0 ? -width : width);
    return true;
}

// The direct conversions; false leaves the value to the C formatting.
bool format_directly(Output& out, const Spec& spec, int width, int precision, ValueCell* value) {
    long w = spec.has_width ? width : 0;
    int pr = spec.has_precision && precision >= 0 ? precision : -1;
    switch (spec.conversion) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            return fast_integer(out, spec, w, pr, value);
        case 's':
            return fast_string(out, spec, w, pr, value);
        case 'f':
            return fast_fixed(out, spec, w, pr, value);
        default:
            return false;
    }
}

void format_one(Output& out, const Spec& spec, int width, int precision, ValueCell* value) {
    if (format_directly(out, spec, width, precision, value)) return;
    char c_format[24];
    int w = spec.has_width ? width : 0;
    int pr = spec.has_precision ? precision : -1;
    auto emit = [&](auto v) {
        if (spec.has_width && spec.has_precision)
            out.format(c_format, w, pr, v);
        else if (spec.has_width)
            out.format(c_format, w, v);
        else if (spec.has_precision)
            out.format(c_format, pr, v);
        else
            out.format(c_format, v);
    };
    switch (spec.conversion) {
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
            build_c_format(spec, spec.conversion, "", c_format);
            emit(cell_to_double(value));
            break;
        case 'd':
        case 'i':
            build_c_format(spec, spec.conversion, "ll", c_format);
            emit(static_cast<long long>(cell_to_wide_int(value)));
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            build_c_format(spec, spec.conversion, "", c_format);
            emit(static_cast<unsigned>(cell_to_int(value)));
            break;
        case 'c':
            build_c_format(spec, 'c', "", c_format);
            emit(static_cast<int>(cell_to_char(value)));
            break;
        case 's':
            build_c_format(spec, 's', "", c_format);
            emit(cell_to_string(value));
            break;
        default:
            break;  // "n" and "p" consume their value and write nothing
    }
}

// Appends literal format text, "%%" written as "%".
const char* append_literal(Output& out, const char* p, const char* end) {
    while (p < end) {
        const char* percent = static_cast<const char*>(std::memchr(p, '%', end - p));
        if (!percent) {
            out.append(p, static_cast<std::size_t>(end - p));
            return end;
        }
        out.append(p, static_cast<std::size_t>(percent - p));
        out.append("%", 1);
        p = percent + (percent + 1 < end && percent[1] == '%' ? 2 : 1);
    }
    return end;
}

}  // namespace

std::size_t format_values(const char* format, ValueCell* const* values, int count, char* out_text,
                          std::size_t capacity) {
    Output out{out_text, capacity, 0};
    out_text[0] = '\0';
    int next = 0;
    const char* literal = format;
    const char* p = format;
    Spec spec;
    while ((p = std::strchr(p, '%')) != nullptr) {
        if (p[1] == '%') {
            p += 2;
            continue;
        }
        if (!parse_spec(p + 1, spec)) {
            ++p;
            continue;
        }
        if (next >= count) report_error(4170);
        append_literal(out, literal, p);
        int width = 0, precision = 0;
        if (spec.width_star) {
            if (next >= count) report_error(spec.precision_star ? 4180 : 4190);
            width = cell_to_int(values[next++]);
        } else {
            width = static_cast<int>(spec.width);
        }
        if (spec.precision_star) {
            if (next >= count) report_error(4190);
            precision = cell_to_int(values[next++]);
        } else {
            precision = static_cast<int>(spec.precision);
        }
        if (width > MAX_FIELD_WIDTH || width < -MAX_FIELD_WIDTH || precision > MAX_FIELD_WIDTH)
            result_too_long();
        if (next >= count) report_error(4170);
        format_one(out, spec, width, precision, values[next++]);
        p = literal = spec.end;
    }
    append_literal(out, literal, literal + std::strlen(literal));
    return out.length;
}

namespace {

FileEntry* named_output(ValueCell* name) {
    return output_entry(cell_to_string(name), ACCESS_WRITE);
}

void write_text(FileEntry* entry, const char* text, std::size_t length) {
    if (entry && length) append_output(entry, text, length);
}

}  // namespace

ValueCell* print_handler(int number, int arg_count, const std::uint8_t* const*, ValueCell* result) {
    int first = 0;
    FileEntry* entry;
    if (number == BI_FPRINT && arg_count > 0) {
        entry = named_output(argument(0, arg_count));
        first = 1;
    } else {
        entry = stdout_entry();
    }
    long written = 0;
    if (arg_count - first == 0) {
        const char* record = cell_to_string(field_cell(0));
        std::size_t length = std::strlen(record);
        write_text(entry, record, length);
        written = static_cast<long>(length);
    } else {
        // OFS is used in place unless its text is a conversion, which the
        // values' own conversions would overwrite.
        const char* ofs = nullptr;
        std::size_t ofs_length = 0;
        if (arg_count - first > 1) {
            ValueCell* ofs_cell = builtin_cell(VAR_OFS);
            ofs = cell_to_string(ofs_cell);
            ofs_length = std::strlen(ofs);
            if (ofs_length >= PRINT_BUFFER_SIZE) ofs_length = PRINT_BUFFER_SIZE - 1;
            if (!is_string_type(ofs_cell->type) && ofs_cell->type != CELL_REGEX) {
                std::memcpy(g_print.separator, ofs, ofs_length);
                g_print.separator[ofs_length] = '\0';
                ofs = g_print.separator;
            }
        }
        ValueCell* ofmt = builtin_cell(VAR_OFMT);
        for (int i = first; i < arg_count; ++i) {
            if (i > first) {
                write_text(entry, ofs, ofs_length);
                written += static_cast<long>(ofs_length);
            }
            ValueCell* value = argument(i, arg_count);
            const char* text = value->type == CELL_DOUBLE ? format_double(value->value.number, ofmt)
                                                          : cell_to_string(value);
            std::size_t length = std::strlen(text);
            write_text(entry, text, length);
            written += static_cast<long>(length);
        }
    }
    set_cell_integer(result, static_cast<int32_t>(written));
    release_arguments(arg_count);
    const char* ors = cell_to_string(builtin_cell(VAR_ORS));
    write_text(entry, ors, std::strlen(ors));
    if (entry) finish_print_call(entry);
    return result;
}

ValueCell* printf_handler(int number, int arg_count, const std::uint8_t* const*,
                          ValueCell* result) {
    int first = 0;
    FileEntry* entry = nullptr;
    if (number == BI_FPRINTF && arg_count > 0) {
        entry = named_output(argument(0, arg_count));
        first = 1;
    } else if (number == BI_PRINTF) {
        entry = stdout_entry();
    }
    std::size_t length = 0;
    if (arg_count > first) {
        ValueCell* format = argument(first, arg_count);
        int value_count = arg_count - first - 1;
        if (value_count > 0 && !is_string_type(format->type)) report_error(4160);
        const char* text = cell_to_string(format);
        // A format read from the conversion buffer would be overwritten by
        // the values' own conversions.
        char copy[CONVERSION_BUFFER_SIZE];
        if (!is_string_type(format->type) && format->type != CELL_REGEX) {
            std::strncpy(copy, text, sizeof copy - 1);
            copy[sizeof copy - 1] = '\0';
            text = copy;
        }
        ValueCell* values[MAX_BUILTIN_ARGS] = {};
        ValueCell** list = values;
        if (value_count > MAX_BUILTIN_ARGS)
            list = static_cast<ValueCell**>(
                xalloc(static_cast<std::size_t>(value_count), sizeof(ValueCell*)));
        for (int i = 0; i < value_count; ++i) list[i] = argument(first + 1 + i, arg_count);
        length = format_values(text, list, value_count, g_print.output, PRINT_BUFFER_SIZE);
        if (list != values) std::free(list);
    } else {
        g_print.output[0] = '\0';
    }
    release_arguments(arg_count);
    if (number == BI_SPRINTF) {
        set_cell_string_copy_n(result, g_print.output, length);
        return result;
    }
    write_text(entry, g_print.output, length);
    if (entry) finish_print_call(entry);
    set_cell_integer(result, static_cast<int32_t>(length));
    return result;
}
