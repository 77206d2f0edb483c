#include "values/value_cell.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errors.h"
#include "regex/compiled_regex.h"
#include "values/arrays.h"
#include "values/constants.h"
#include "values/lint_hooks.h"
#include "values/values_state.h"
#include "values/variables.h"

// Allocated with new and bound to a reference, so its destructor does not run at program exit and
// code running late can still reach the state.
ValuesState& g_values = *new ValuesState();

// The shared empty string, with its mark byte.
static char g_empty_text[2] = {MARK_SHARED, '\0'};
// Points past the mark, so that index -1 finds MARK_SHARED just as it does for the allocated
// strings below.
const char* const kSharedEmptyString = g_empty_text + 1;

// Copies the text and marks the copy shared, so free_cell_string leaves it alone whichever cells
// point to it. The pointer is recorded in g_values.permanent, since no cell will release it.
char* permanent_string_n(const char* text, std::size_t length) {
    char* copy = xstrndup(text, length);
    copy[-1] = MARK_SHARED;
    g_values.permanent.push_back(copy);
    return copy;
}

char* permanent_string(const char* text) {
    return permanent_string_n(text, std::strlen(text));
}

// Like permanent_string, but the copy is not entered in g_values.permanent: the returned pointer
// is the only record of the block made here.
char* table_string(const char* text) {
    char* copy = xstrdup(text);
    copy[-1] = MARK_SHARED;
    return copy;
}

// Reads the variable afresh on each call, so a change to it takes effect at the next comparison.
// The rules of cell_truth apply, so a non-empty string, even "0", turns the option on.
bool ignore_case() {
    return cell_truth(builtin_cell(VAR_IGNORECASE)) != 0;
}

// ---------------------------------------------------------------------------
// Allocation and release

static void clear_cell(ValueCell* cell, std::uint8_t slot) {
    // Wipes whatever a reused pool slot held before. The slot number and the in-use flag must be
    // set after the wipe, or it would erase them.
    std::memset(cell, 0, sizeof(ValueCell));
    cell->pool_slot = slot;
    cell->in_use = 1;
}

// The SLOT_HEAP tag set here is what later tells release_cell to pass the cell to std::free and
// not back to the pool.
ValueCell* new_heap_cell() {
    ValueCell* cell = static_cast<ValueCell*>(xalloc(1, sizeof(ValueCell)));
    clear_cell(cell, SLOT_HEAP);
    return cell;
}

// Moves the next-free pointer past the slot just taken to the next slot not
// in use; it is cleared when none is left above.
static void advance_next_free(int taken) {
    // The search can start above the taken slot because next_free holds the lowest free slot, so
    // those below are in use. Slots are numbered from 1 and sit at pool[slot - 1], which leaves 0
    // to mean that none is free.
    g_values.next_free = 0;
    for (int slot = taken + 1; slot <= CELL_POOL_SIZE; ++slot) {
        if (!g_values.pool[slot - 1].in_use) {
            g_values.next_free = slot;
            return;
        }
    }
}

// Takes the lowest free pool slot, or falls back to a heap cell when the pool is full. Callers
// need not know which they got, as release_cell tells them apart by pool_slot.
ValueCell* new_temp_cell() {
    int slot = g_values.next_free;
    if (slot == 0) return new_heap_cell();
    ValueCell* cell = &g_values.pool[slot - 1];
    clear_cell(cell, static_cast<std::uint8_t>(slot));
    advance_next_free(slot);
    return cell;
}

// Frees an owned string, or keeps its block for a later short text. The
// text's length bounds what the block holds from below: every owned string
// sits at the start of a block of at least its length plus the mark and the
// terminator.
static void free_owned_text(char* text) {
    // The count stops at SPARE_TEXT_LENGTHS, so a long text is not walked to its end just to learn
    // that it is too long to keep. A block is filed under the length of its present text, even if
    // the block itself is larger.
    std::size_t length = strnlen(text, SPARE_TEXT_LENGTHS);
    if (length < SPARE_TEXT_LENGTHS) {
        SpareTexts& spare = g_values.spare_texts;
        int& count = spare.count[length];
        if (count < SPARE_TEXT_LIMIT) {
            spare.texts[length][count++] = text;
            return;
        }
    }
    xfree_string(text);
}

// Reuses a spare block filed under exactly this length, which is known to have room for the text
// and its terminator. The mark is written again on reuse, and the text need not be terminated
// because length bounds the copy.
char* owned_text_copy(const char* text, std::size_t length) {
    if (length < SPARE_TEXT_LENGTHS) {
        SpareTexts& spare = g_values.spare_texts;
        int& count = spare.count[length];
        if (count > 0) {
            char* copy = spare.texts[length][--count];
            copy[-1] = MARK_OWNED;
            std::memcpy(copy, text, length);
            copy[length] = '\0';
            return copy;
        }
    }
    return xstrndup(text, length);
}

// Releases the string only when its mark says the cell owns it, and then leaves the cell empty. A
// shared string, or a value that is not a string, stays in the cell unchanged, so callers must set
// the new type and value themselves.
void free_cell_string(ValueCell* cell) {
    if (!is_string_type(cell->type)) return;
    if (!string_is_owned(cell->value.string)) return;
    free_owned_text(cell->value.string);
    cell->type = CELL_EMPTY;
    cell->value.number = 0;
    cell->value.integer = 0;
}

// Sets the type even after free_cell_string, because that call leaves a cell with a shared string
// or a number as it was.
void empty_cell(ValueCell* cell) {
    free_cell_string(cell);
    cell->type = CELL_EMPTY;
    cell->value.number = 0;
}

// Gives up the cell's one use of the compiled expression and releases it when no use remains. The
// pointer is cleared first, so a second call does nothing.
void drop_cell_regex(ValueCell* cell) {
    CompiledRegex* regex = cell->regex;
    if (!regex) return;
    cell->regex = nullptr;
    if (--regex->use_count <= 0) release_regex(regex);
}

// Does nothing for null, for a cell with a name and for a static cell, so it can be called on any
// operand without checking. Elements, string and compiled expression are given up before the cell
// itself, since they are reached through it.
void release_cell(ValueCell* cell) {
    if (!cell || cell->name || cell->pool_slot == SLOT_STATIC) return;
    if (cell->elements) clear_array(cell);
    free_cell_string(cell);
    drop_cell_regex(cell);
    int slot = cell->pool_slot;
    if (slot == SLOT_HEAP) {
        std::free(cell);
        return;
    }
    cell->in_use = 0;
    cell->type = CELL_EMPTY;
    // Keeps next_free at the lowest free slot, which advance_next_free relies on. With next_free
    // at 5, releasing slot 3 moves it to 3, while releasing slot 9 leaves it at 5.
    if (g_values.next_free == 0 || slot < g_values.next_free) g_values.next_free = slot;
}

// ---------------------------------------------------------------------------
// Setters

void set_cell_integer(ValueCell* cell, std::int32_t value) {
    free_cell_string(cell);
    cell->value.number = 0;
    cell->type = CELL_INTEGER;
    cell->value.integer = value;
}

void set_cell_double(ValueCell* cell, double value) {
    free_cell_string(cell);
    cell->type = CELL_DOUBLE;
    cell->value.number = value;
}

void set_cell_char(ValueCell* cell, unsigned char value) {
    free_cell_string(cell);
    cell->value.number = 0;
    cell->type = CELL_CHAR;
    cell->value.character = value;
}

void set_cell_regex(ValueCell* cell, std::int32_t regex_index) {
    free_cell_string(cell);
    cell->value.number = 0;
    cell->type = CELL_REGEX;
    cell->value.regex_index = regex_index;
}

// Stores the pointer itself without copying. A text marked as owned therefore belongs to the cell
// from here on and must not be freed or given to a second cell. Null stands for the empty string.
void set_cell_string(ValueCell* cell, char* text, std::uint8_t type) {
    if (!text) text = const_cast<char*>(g_values.empty_string);
    // Storing the string the cell already holds changes only its type. Without this test the text
    // would be released below and then stored again as a dangling pointer.
    if (is_string_type(cell->type) && cell->value.string == text) {
        cell->type = type;
        return;
    }
    free_cell_string(cell);
    cell->type = type;
    cell->value.string = text;
}

void set_cell_string_copy(ValueCell* cell, const char* text, std::uint8_t type) {
    set_cell_string_copy_n(cell, text, std::strlen(text), type);
}

void set_cell_string_copy_n(ValueCell* cell, const char* text, std::size_t length,
                            std::uint8_t type) {
    // The copy is made before set_cell_string releases the old string, so text may point into the
    // very string the cell holds now.
    char* copy = owned_text_copy(text, length);
    set_cell_string(cell, copy, type);
}

// Sorts a string by the number at its start, leaving the text itself alone. "abc" becomes
// CELL_STRING, "2.5" and "1e3" become CELL_FLOAT_STRING, and "42", "017" and "0x1F" become
// CELL_INT_STRING. Text after the number does not matter: "12 apples" is a CELL_INT_STRING.
void classify_cell_string(ValueCell* cell) {
    if (!is_string_type(cell->type)) return;
    int kind = classify_number(cell->value.string);
    if (kind == 0)
        cell->type = CELL_STRING;
    else if (kind == 1 || kind == 2)
        cell->type = CELL_FLOAT_STRING;
    else
        cell->type = CELL_INT_STRING;
}

// ---------------------------------------------------------------------------
// Number classification and readings

static bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
static bool is_octal(char c) {
    return c >= '0' && c <= '7';
}
static bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether the decimal digits [digits, digits + count) with the given sign
// name a 32-bit integer. One that does not is read as a floating number, so
// that a big count in the input keeps its value.
static bool decimal_fits_int32(const char* digits, std::size_t count, bool negative) {
    while (count > 1 && *digits == '0') {
        ++digits;
        --count;
    }
    if (count != 10) return count < 10;
    return std::memcmp(digits, negative ? "2147483648" : "2147483647", 10) <= 0;
}

// The longest of the numeric forms at the start of text; on a tie between
// the octal and decimal readings of a run of octal digits, octal wins.
NumberForm scan_number(const char* text) {
    NumberForm form{0, text, 0, false};
    if (!text) return form;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    form.number_start = p;
    if (*p == '+' || *p == '-') ++p;
    const char* digits = p;
    while (is_digit(*p)) ++p;
    std::size_t digit_count = static_cast<std::size_t>(p - digits);

    if (digit_count == 1 && digits[0] == '0' && (*p == 'x' || *p == 'X') && is_hex(p[1])) {
        const char* q = p + 1;
        while (is_hex(*q)) ++q;
        form.kind = 16;
        form.length = static_cast<std::size_t>(q - form.number_start);
        return form;
    }

    const char* end = p;
    bool point = false;
    if (*end == '.' && (digit_count > 0 || is_digit(end[1]))) {
        point = true;
        ++end;
        while (is_digit(*end)) ++end;
    }
    bool exponent = false;
    if ((digit_count > 0 || point) && (*end == 'e' || *end == 'E' || *end == 'd' || *end == 'D')) {
        const char* r = end + 1;
        if (*r == '+' || *r == '-') ++r;
        if (is_digit(*r)) {
            form.d_exponent = (*end == 'd' || *end == 'D');
            while (is_digit(*r)) ++r;
            exponent = true;
            end = r;
        }
    }
    if (point || exponent) {
        form.kind = point ? 1 : 2;
        form.length = static_cast<std::size_t>(end - form.number_start);
        return form;
    }
    if (digit_count == 0) {
        form.d_exponent = false;
        return form;
    }
    form.kind = 10;
    if (digits[0] == '0' && digit_count >= 2) {
        bool all_octal = true;
        for (std::size_t i = 1; i < digit_count; ++i) all_octal = all_octal && is_octal(digits[i]);
        if (all_octal) form.kind = 8;
    }
    if (form.kind == 10 && !decimal_fits_int32(digits, digit_count, *form.number_start == '-'))
        form.kind = 1;
    form.length = static_cast<std::size_t>(p - form.number_start);
    return form;
}

// The usual field texts, plain digits with an optional fraction, are
// classified here in one look; every other text by scan_number.
static int classify_plain(const char* text) {
    const char* p = text;
    while (is_digit(*p)) ++p;
    std::size_t digit_count = static_cast<std::size_t>(p - text);
    if (digit_count == 0) return -1;
    // Ten digits or more may leave the 32-bit range: scan_number decides.
    if (*p == '\0') return (text[0] == '0' && digit_count >= 2) || digit_count > 9 ? -1 : 10;
    if (*p != '.') return -1;
    for (++p; is_digit(*p); ++p) {
    }
    return *p == '\0' ? 1 : -1;
}

// The bytes a number can start with once blanks are skipped: a blank, a
// sign, a digit or a point. A text starting with any other byte (a word)
// is no number, which is told here without scanning it.
static constexpr struct NumberStarts {
    bool table[256] = {};
    constexpr NumberStarts() {
        for (int c = '0'; c <= '9'; ++c) table[c] = true;
        table[static_cast<unsigned char>(' ')] = true;
        table[static_cast<unsigned char>('\t')] = true;
        table[static_cast<unsigned char>('+')] = true;
        table[static_cast<unsigned char>('-')] = true;
        table[static_cast<unsigned char>('.')] = true;
    }
} kNumberStarts;

// Gives the kind of the number at the start of the text, or 0 for none. Null is accepted, and an
// empty text gives 0 because the table has no entry set for the terminator.
int classify_number(const char* text) {
    if (!text || !kNumberStarts.table[static_cast<unsigned char>(*text)]) return 0;
    int kind = classify_plain(text);
    return kind >= 0 ? kind : scan_number(text).kind;
}

// Powers of ten that a double holds exactly.
static const double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int MAX_EXACT_POWER = 22;
// Digits that a double holds exactly as an integer (10^15 < 2^53).
constexpr int MAX_EXACT_DIGITS = 15;

// The digits of a decimal form read as an integer, leading zeros left out.
struct DecimalDigits {
    std::uint64_t mantissa = 0;
    int significant = 0;  // digits taken into the mantissa (more than 19 do not fit)
    int scale = 0;        // fraction digits read: the mantissa is the value times 10^scale

    // Leading zeros are dropped so they do not use up the limit on exact digits. The caller counts
    // scale for fraction digits, dropped zeros included: "0.050" gives mantissa 50, two
    // significant digits and scale 3, which is 50 / 1000.
    void add(char c) {
        unsigned digit = static_cast<unsigned>(c - '0');
        if (significant == 0 && digit == 0) return;
        // Nineteen digits fit in 64 bits. Later digits are counted but not stored, so significant
        // shows the callers that the mantissa is incomplete.
        if (significant < 19) mantissa = mantissa * 10 + digit;
        ++significant;
    }
};

// The value of a decimal form whose digits are `digits` and whose exponent
// is `exponent`, when the mantissa and the power of ten are both exact: the
// one rounding of their product or quotient is then the correctly rounded
// value, the double reading itself. False when the double reading must do it.
static bool exact_decimal(const DecimalDigits& digits, long exponent, bool negative,
                          double* value) {
    // This must come before the mantissa is used, because with more than 19 significant digits it
    // no longer holds the whole number.
    if (digits.significant > MAX_EXACT_DIGITS) return false;
    double result;
    // Zero needs no power of ten, so "0e999" is settled here whatever its exponent. The sign is
    // still applied below, giving a negative zero for "-0.0".
    if (digits.mantissa == 0) {
        result = 0.0;
    } else {
        // For "12.5e3" the mantissa is 125, the scale 1 and the exponent 3, so the power is 2 and
        // the result 125 * 100 = 12500. For "12.5" the power is -1 and the result 125 / 10.
        long power = exponent - digits.scale;
        if (power < -MAX_EXACT_POWER || power > MAX_EXACT_POWER) return false;
        double m = static_cast<double>(digits.mantissa);
        result = power >= 0 ? m * kExactPowers[power] : m / kExactPowers[-power];
    }
    *value = negative ? -result : result;
    return true;
}

// The double reading of the characters of a floating form, which start with
// an optional sign, digits, an optional point and digits, an optional exponent.
static bool read_exact_form(const NumberForm& form, double* value) {
    if (form.kind != 1 && form.kind != 2) return false;
    const char* p = form.number_start;
    const char* end = p + form.length;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    DecimalDigits digits;
    while (p < end && is_digit(*p)) digits.add(*p++);
    if (p < end && *p == '.') {
        ++p;
        for (; p < end && is_digit(*p); ++p) {
            digits.add(*p);
            ++digits.scale;
        }
    }
    long exponent = 0;
    if (p < end) {
        ++p;  // the exponent letter
        bool exponent_negative = false;
        if (p < end && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
        // The value stops growing once it reaches 100000, so a long run of exponent digits cannot
        // overflow the long.
        for (; p < end; ++p)
            if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
        if (exponent_negative) exponent = -exponent;
    }
    return exact_decimal(digits, exponent, negative, value);
}

// The double reading of a floating form by the C library.
static double library_reading(const NumberForm& form) {
    // The library may read straight from the source text, since it stops by itself where the
    // number ends. The copy below is cut to form.length so that only letters within the number are
    // changed.
    if (!form.d_exponent) return std::strtod(form.number_start, nullptr);
    // The C library does not read a "D" exponent: read a copy with "E".
    std::string copy(form.number_start, form.length);
    for (char& c : copy)
        if (c == 'd' || c == 'D') c = 'e';
    return std::strtod(copy.c_str(), nullptr);
}

// Expects a form of kind 1 or 2 from scan_number and reads only from form.number_start, so the
// text behind it must still exist.
double read_number_form(const NumberForm& form) {
    double value = 0.0;
    if (read_exact_form(form, &value)) return value;
    return library_reading(form);
}

// The 32-bit limits applied to a wider reading; *overflow tells whether
// they cut it.
static std::int32_t clamp_to_int32(long long value, bool* overflow) {
    bool over = false;
    if (value > INT32_MAX) {
        value = INT32_MAX;
        over = true;
    } else if (value < INT32_MIN) {
        value = INT32_MIN;
        over = true;
    }
    if (overflow) *overflow = over;
    return static_cast<std::int32_t>(value);
}

// The digits of a decimal integer whose value lies outside the 32-bit range.
static bool decimal_outside_int32(const DecimalDigits& digits, bool negative) {
    if (digits.significant > 10) return true;
    return digits.mantissa > (negative ? 2147483648ull : 2147483647ull);
}

// A decimal integer of `digits` saturated to 32 bits, as the signed-long
// reading followed by the 32-bit limits gives it.
static std::int32_t saturate_decimal(const DecimalDigits& digits, bool negative, bool* overflow) {
    // Ten digits at most fit the mantissa with room to spare; more exceed 32 bits.
    long long value = digits.significant > 10 ? INT64_MAX : static_cast<long long>(digits.mantissa);
    // Negating INT64_MAX stays within range, so an overlong negative number reaches clamp_to_int32
    // and becomes INT32_MIN. The mantissa of more than ten digits is not used at all.
    if (negative) value = -value;
    return clamp_to_int32(value, overflow);
}

// Reads an integer prefix and limits it to 32 bits: "3000000000" gives 2147483647 with *overflow
// set. The overflow pointer may be null.
std::int32_t read_integer(const char* text, int base, bool* overflow) {
    errno = 0;
    if (base == 10) {
        // The common case read directly: blanks, a sign, decimal digits.
        const char* p = text;
        while (*p == ' ' || *p == '\t') ++p;
        bool negative = false;
        if (*p == '+' || *p == '-') negative = *p++ == '-';
        if (is_digit(*p)) {
            DecimalDigits digits;
            while (is_digit(*p)) digits.add(*p++);
            return saturate_decimal(digits, negative, overflow);
        }
    }
    // Reached for other bases and for base 10 texts where no digit follows the blanks and sign.
    // strtoll also skips newlines and other white space, so "\n12" still gives 12; a text without
    // digits gives 0.
    long long value = std::strtoll(text, nullptr, base);
    return clamp_to_int32(value, overflow);
}

// Reads up to 32 unsigned bits and returns them as a signed value, where read_integer would
// saturate. "3000000000" gives -1294967296, and "4294967295" gives -1.
std::int32_t read_unsigned(const char* text, int base) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    errno = 0;
    unsigned long long magnitude = std::strtoull(p, nullptr, base);
    std::uint32_t bits;
    if (errno == ERANGE || magnitude > UINT32_MAX)
        bits = UINT32_MAX;
    else
        bits = static_cast<std::uint32_t>(magnitude);
    // The sign is applied modulo 2^32, so "-5" gives -5. A magnitude at or above the limit keeps
    // all its bits set, with or without a sign.
    if (negative && bits != UINT32_MAX) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
}

// Drops the fraction and keeps the low 32 bits, so large values wrap and do not saturate:
// 4294967301.0 gives 5 and -2.7 gives -2.
std::int32_t double_to_int32(double value) {
    // Converting a double outside the 64-bit range to an integer is undefined in C++, so such
    // values give 0. The test is written as a negation so that a NaN, which fails every
    // comparison, also ends here.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return 0;
    long long whole = static_cast<long long>(value);
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(static_cast<unsigned long long>(whole)));
}

// A number read in one pass: its form (as scan_number finds it) and its
// value, `number` for the floating kinds 1 and 2, `integer` (and whether
// the reading saturated) for the integer kinds.
struct NumberReading {
    NumberForm form;
    double number = 0.0;
    std::int32_t integer = 0;
    bool overflow = false;
};

static NumberReading read_number(const char* text) {
    NumberReading r;
    r.form = NumberForm{0, text, 0, false};
    if (!text) return r;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    r.form.number_start = p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    const char* first = p;
    DecimalDigits digits;
    while (is_digit(*p)) digits.add(*p++);
    std::size_t digit_count = static_cast<std::size_t>(p - first);

    bool hex = digit_count == 1 && first[0] == '0' && (*p == 'x' || *p == 'X') && is_hex(p[1]);
    bool octal = false;
    if (!hex && digit_count >= 2 && first[0] == '0') {
        octal = true;
        for (const char* q = first + 1; q < p && octal; ++q) octal = is_octal(*q);
    }
    bool point = *p == '.' && (digit_count > 0 || is_digit(p[1]));
    if (hex || (octal && !point)) {
        // The rarer forms are left to the general readings (an octal run may
        // still turn out to be the start of a floating form).
        r.form = scan_number(text);
        if (r.form.kind == 1 || r.form.kind == 2)
            r.number = read_number_form(r.form);
        else if (r.form.kind != 0)
            r.integer = read_integer(r.form.number_start, r.form.kind, &r.overflow);
        return r;
    }
    const char* end = p;
    if (point) {
        for (++end; is_digit(*end); ++end) {
            digits.add(*end);
            ++digits.scale;
        }
    }
    bool exponent = false;
    long exponent_value = 0;
    if ((digit_count > 0 || point) && (*end == 'e' || *end == 'E' || *end == 'd' || *end == 'D')) {
        const char* q = end + 1;
        bool exponent_negative = false;
        if (*q == '+' || *q == '-') exponent_negative = *q++ == '-';
        if (is_digit(*q)) {
            r.form.d_exponent = (*end == 'd' || *end == 'D');
            for (; is_digit(*q); ++q)
                if (exponent_value < 100000) exponent_value = exponent_value * 10 + (*q - '0');
            if (exponent_negative) exponent_value = -exponent_value;
            exponent = true;
            end = q;
        }
    }
    if (point || exponent) {
        r.form.kind = point ? 1 : 2;
        r.form.length = static_cast<std::size_t>(end - r.form.number_start);
        if (!exact_decimal(digits, exponent_value, negative, &r.number))
            r.number = library_reading(r.form);
        return r;
    }
    if (digit_count == 0) return r;
    r.form.kind = octal ? 8 : 10;
    r.form.length = static_cast<std::size_t>(p - r.form.number_start);
    if (octal) {
        r.integer = read_integer(r.form.number_start, 8, &r.overflow);
    } else if (decimal_outside_int32(digits, negative)) {
        // Read as if written with a decimal point.
        r.form.kind = 1;
        if (!exact_decimal(digits, 0, negative, &r.number)) r.number = library_reading(r.form);
    } else {
        r.integer = saturate_decimal(digits, negative, &r.overflow);
    }
    return r;
}

// Reads the number at the start of the text and gives 0 when there is none or the text is null.
// Integer kinds pass through the 32-bit reading first, so "3000000000" gives 2147483647.0, while
// "3000000000.0" keeps its full value.
double text_to_double(const char* text) {
    NumberReading r = read_number(text);
    switch (r.form.kind) {
        case 1:
        case 2:
            return r.number;
        case 8:
        case 10:
        case 16:
            return r.integer;
        default:
            return 0.0;
    }
}

// Integer texts saturate but floating texts wrap: "10000000000" gives 2147483647, while "1e10"
// goes through double_to_int32 and gives 1410065408.
std::int32_t text_to_int(const char* text) {
    NumberReading r = read_number(text);
    switch (r.form.kind) {
        case 1:
        case 2:
            return double_to_int32(r.number);
        case 8:
        case 10:
        case 16:
            return r.integer;
        default:
            return 0;
    }
}

// The usual field texts read in one look: decimal digits (no leading zero
// unless alone, at most nine, so no saturation) or digits, a point and
// digits (exact in double precision). False sends the text to the general
// reading.
static bool read_plain_text(const char* text, NumericReading* out) {
    constexpr std::size_t kPlainDigits = MAX_EXACT_DIGITS;
    constexpr std::size_t kPlainScale = MAX_EXACT_POWER;
    const char* p = text;
    std::uint64_t mantissa = 0;
    while (is_digit(*p)) mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
    std::size_t digit_count = static_cast<std::size_t>(p - text);
    if (digit_count == 0 || digit_count > kPlainDigits) return false;
    if (*p == '\0') {
        // Nine digits are at most 999999999, which fits 32 bits. A text like "017" is refused
        // because it may be octal.
        if (digit_count > 9 || (text[0] == '0' && digit_count >= 2)) return false;
        std::int32_t value = static_cast<std::int32_t>(mantissa);
        *out = NumericReading{10, static_cast<double>(value), value, value};
        return true;
    }
    if (*p != '.') return false;
    const char* fraction = ++p;
    while (is_digit(*p)) mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
    std::size_t scale = static_cast<std::size_t>(p - fraction);
    if (*p != '\0' || scale > kPlainScale) return false;
    // Leading zeros are no significant digits; at most 15 keep the mantissa exact.
    const char* first = text;
    while (*first == '0' || *first == '.') ++first;
    // Counts the characters from the first non-zero digit to the end. For "12.50" that is 5, less
    // 1 for the point, so 4; for "0.05" the start lies past the point and the count is 1.
    std::size_t significant = static_cast<std::size_t>(p - first);
    if (first < fraction && significant > 0) --significant;  // the point itself
    if (significant > kPlainDigits) return false;
    // One division of two exact values is rounded once: "12.50" gives 1250 / 100 = 12.5, with both
    // integer readings 12.
    double value = mantissa == 0 ? 0.0 : static_cast<double>(mantissa) / kExactPowers[scale];
    std::int32_t whole = double_to_int32(value);
    *out = NumericReading{1, value, whole, whole};
    return true;
}

// Fills *out in every case and returns whether the text starts with a number. The readings differ
// for large integers: integer is saturated to 32 bits, while field_integer keeps the low bits, so
// "4294967295" gives 2147483647 and -1.
bool read_numeric_text(const char* text, NumericReading* out) {
    if (!text || !*text) {
        *out = NumericReading{0, 0.0, 0, 0};
        return false;
    }
    if (read_plain_text(text, out)) return true;
    NumberReading r = read_number(text);
    out->kind = r.form.kind;
    switch (r.form.kind) {
        case 1:
        case 2:
            out->number = r.number;
            out->integer = double_to_int32(r.number);
            out->field_integer = out->integer;
            return true;
        case 8:
        case 10:
        case 16:
            out->number = r.integer;
            out->integer = r.integer;
            // Only a positive overflow is read again as unsigned. The saturation flag is needed as
            // well as the value, because the text "2147483647" reaches the limit without being
            // cut.
            out->field_integer = r.overflow && r.integer == INT32_MAX
                                     ? read_unsigned(r.form.number_start, r.form.kind)
                                     : r.integer;
            return true;
        default: {
            // Not a number, though an integer reading of an input text still
            // takes what the C library finds past other white space.
            const char* p = text;
            while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
            std::int32_t value = 0;
            // This handles a text such as "\n12": its kind is 0 and its number and integer are 0,
            // but field_integer becomes 12.
            if (is_digit(*p) || *p == '+' || *p == '-') {
                bool overflow = false;
                value = read_integer(text, 10, &overflow);
                if (overflow && value == INT32_MAX) value = read_unsigned(text, 10);
            }
            *out = NumericReading{0, 0.0, 0, value};
            return false;
        }
    }
}

// ---------------------------------------------------------------------------
// Conversions

static const char* regex_source(const ValueCell* cell) {
    int index = cell->value.regex_index;
    const char* text = regex_constant_text(index);
    return text ? text : "";
}

std::int32_t cell_to_int(const ValueCell* cell) {
    switch (cell->type) {
        case CELL_REGEX:
            return double_to_int32(text_to_double(regex_source(cell)));
        case CELL_STRING:
        case CELL_INT_STRING:
        case CELL_FLOAT_STRING: {
            // text_to_int, and double_to_int32 of text_to_double for a floating text.
            NumericReading r;
            read_numeric_text(cell->value.string, &r);
            return r.integer;
        }
        case CELL_CHAR:
            return cell->value.character;
        case CELL_INTEGER:
            return cell->value.integer;
        case CELL_DOUBLE:
            return double_to_int32(cell->value.number);
        default:
            return 0;
    }
}

// Integer texts arrive here already limited to 32 bits, as in text_to_double. A character gives
// its code, so the character '7' reads as 55, and an empty cell reads as 0.
double cell_to_double(const ValueCell* cell) {
    switch (cell->type) {
        case CELL_REGEX:
            return text_to_double(regex_source(cell));
        case CELL_STRING:
        case CELL_INT_STRING:
        case CELL_FLOAT_STRING: {
            NumericReading r;
            read_numeric_text(cell->value.string, &r);
            return r.number;
        }
        case CELL_CHAR:
            return cell->value.character;
        case CELL_INTEGER:
            return cell->value.integer;
        case CELL_DOUBLE:
            return cell->value.number;
        default:
            return 0.0;
    }
}

// The integer part of a floating value when it lies outside the 32-bit
// range: within 64 bits that integer, beyond them the nearest 64-bit limit
// when `clamp` and the low 32 bits otherwise. Within 32 bits (and for NaN)
// the value's 32-bit conversion.
static std::int64_t wide_integer_part(double value, bool clamp) {
    double whole = std::trunc(value);
    if (!(whole < -2147483648.0 || whole > 2147483647.0)) return double_to_int32(value);
    if (whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)
        return static_cast<std::int64_t>(whole);
    if (!clamp) return double_to_int32(value);
    return whole < 0 ? INT64_MIN : INT64_MAX;
}

std::int64_t cell_to_wide_int(const ValueCell* cell) {
    switch (cell->type) {
        case CELL_STRING:
        case CELL_INT_STRING:
        case CELL_FLOAT_STRING: {
            NumericReading r;
            read_numeric_text(cell->value.string, &r);
            return r.kind == 1 || r.kind == 2 ? wide_integer_part(r.number, true) : r.integer;
        }
        case CELL_DOUBLE:
            return wide_integer_part(cell->value.number, true);
        default:
            return cell_to_int(cell);
    }
}

// Takes the first byte of a text but the low eight bits of a number: the string "65" gives '6',
// while the integer 65, or 321, gives 'A'. An empty string gives the zero byte.
unsigned char cell_to_char(const ValueCell* cell) {
    switch (cell->type) {
        case CELL_REGEX:
            return static_cast<unsigned char>(regex_source(cell)[0]);
        case CELL_STRING:
        case CELL_INT_STRING:
        case CELL_FLOAT_STRING:
            return static_cast<unsigned char>(cell->value.string[0]);
        case CELL_CHAR:
            return cell->value.character;
        case CELL_INTEGER:
            return static_cast<unsigned char>(cell->value.integer & 0xff);
        case CELL_DOUBLE:
            return static_cast<unsigned char>(double_to_int32(cell->value.number) & 0xff);
        default:
            return 0;
    }
}

// The decimal text of an integer, as "%d" writes it.
static const char* integer_text(std::int32_t value, char* buffer) {
    char digits[12];
    int n = 0;
    // The magnitude is formed in unsigned arithmetic because INT32_MIN has no positive
    // counterpart: it becomes 2147483648, whose ten digits fit the array. The digits come out last
    // first and are copied back in reverse.
    std::uint32_t magnitude =
        value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    char* out = buffer;
    if (value < 0) *out++ = '-';
    while (n > 0) *out++ = digits[--n];
    *out = '\0';
    return buffer;
}

// Strings and regular expressions are returned in place, without a copy; other types are written
// to the shared conversion buffer. The caller must neither free the result nor keep it past the
// next conversion or a change to the cell.
static const char* scalar_text(const ValueCell* cell, bool plain_double) {
    char* buffer = g_values.conversion_buffer;
    switch (cell->type) {
        case CELL_REGEX:
            return regex_source(cell);
        case CELL_STRING:
        case CELL_INT_STRING:
        case CELL_FLOAT_STRING:
            return cell->value.string;
        case CELL_CHAR:
            buffer[0] = static_cast<char>(cell->value.character);
            buffer[1] = '\0';
            return buffer;
        case CELL_INTEGER:
            return integer_text(cell->value.integer, buffer);
        case CELL_DOUBLE:
            // The fixed format avoids a loop: format_double asks for the text of its format
            // variable, and if that variable held a double, formatting it by itself would never
            // end.
            if (plain_double) {
                std::snprintf(buffer, CONVERSION_BUFFER_SIZE, "%.6g", cell->value.number);
                return buffer;
            }
            return format_double(cell->value.number, builtin_cell(VAR_CONVFMT));
        default:
            buffer[0] = '\0';
            return buffer;
    }
}

const char* cell_to_string(const ValueCell* cell) {
    return scalar_text(cell, false);
}

const char* value_text(const ValueCell* cell) {
    return scalar_text(cell, true);
}

// Returns the value in the requested form and leaves the cell's own type alone. A target not
// listed is treated as an integer.
CellValue convert_value(ValueCell* cell, std::uint8_t target) {
    CellValue result;
    result.number = 0;
    switch (target) {
        case CELL_DOUBLE:
            result.number = cell_to_double(cell);
            break;
        case CELL_CHAR:
            result.character = cell_to_char(cell);
            break;
        case CELL_STRING:
        case CELL_INT_STRING:
        case CELL_FLOAT_STRING:
            // The string is borrowed from the cell or from the conversion buffer, so it must be
            // copied before it is stored in another cell.
            result.string = const_cast<char*>(cell_to_string(cell));
            break;
        case CELL_REGEX: {
            bool temporary = false;
            result.regex = cell_regex(cell, is_whole_array(cell), &temporary);
            break;
        }
        default:
            result.integer = cell_to_int(cell);
            break;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Number formatting

// Checks that fmt holds literal text and exactly one conversion, at its end,
// without "*"; writes the checked format into out with length modifiers
// removed and widths and precisions cut to two digits (the result is cut at
// 51 characters anyway). False when the format cannot be used.
static bool sanitize_format(const char* fmt, std::string* out) {
    out->clear();
    const char* p = fmt;
    bool converted = false;
    while (*p) {
        if (*p != '%') {
            out->push_back(*p++);
            continue;
        }
        if (p[1] == '%') {
            out->append("%%");
            p += 2;
            continue;
        }
        if (converted) return false;
        // Copies the percent sign, then the flags. "%05.2lf" ends up as "%05.2f": flag 0, width 5,
        // precision 2, and the "l" dropped, since the value is passed as a plain double or int.
        out->push_back(*p++);
        while (*p && std::strchr("-+ #0'", *p)) out->push_back(*p++);
        // The first pass takes the width and the second the point and precision. Only the first
        // two digits of each are kept, so "%123d" becomes "%12d". A "*" matches nothing here and
        // fails the test below, as no width argument is passed.
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1) {
                if (*p != '.') break;
                out->push_back(*p++);
            }
            int count = 0;
            while (is_digit(*p)) {
                if (count++ < 2) out->push_back(*p);
                ++p;
            }
        }
        while (*p && std::strchr("hlLqjzt", *p)) ++p;
        // The conversion letter must end the format, so "%d items" is refused. format_double
        // depends on this, because it picks the argument type from the last character.
        if (!*p || !std::strchr("feEgGidouxX", *p) || p[1] != '\0') return false;
        out->push_back(*p++);
        converted = true;
    }
    return converted;
}

// The checked form of a format text, from the cache or checked now.
static const CheckedFormat& checked_format(const char* text) {
    for (const CheckedFormat& entry : g_values.formats)
        if (entry.valid && entry.text == text) return entry;
    CheckedFormat& entry = g_values.formats[g_values.next_format];
    // Entries are replaced in turn, without regard to use. The returned reference therefore holds
    // only until later lookups come round to the same slot.
    g_values.next_format = (g_values.next_format + 1) % FORMAT_CACHE_SIZE;
    // The text may sit in the conversion buffer: the entry keeps its own copy.
    entry.text = text;
    entry.last = entry.text.empty() ? '\0' : entry.text.back();
    // An unusable format is stored as well, with checked left empty, so that its text is not
    // examined again on every conversion.
    bool usable = entry.last && std::strchr("feEgGidouxX", entry.last) &&
                  sanitize_format(entry.text.c_str(), &entry.checked);
    if (!usable) entry.checked.clear();
    entry.valid = true;
    return entry;
}

// A floating value that holds a whole number within the 64-bit range (a
// count that left the 32-bit range, a power): its decimal digits, as an
// integer is written. Only for the general formats ("%.6g" and its kin),
// whose exponent form would drop digits of a count; a fixed or exponent
// format the user chose ("%.2f", "%.3e") is kept. Negative zero keeps the
// format's form.
static bool whole_number_text(double value, char* buffer) {
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return false;
    if (value != std::trunc(value) || (value == 0.0 && std::signbit(value))) return false;
    std::snprintf(buffer, CONVERSION_BUFFER_SIZE, "%lld", static_cast<long long>(value));
    return true;
}

const char* format_double(double value, const ValueCell* format_variable) {
    char* buffer = g_values.conversion_buffer;
    const CheckedFormat& format =
        checked_format(format_variable ? value_text(format_variable) : "%.6g");
    bool general = format.checked.empty() || format.last == 'g' || format.last == 'G';
    if (general && whole_number_text(value, buffer)) return buffer;
    if (format.checked.empty()) {
        std::snprintf(buffer, CONVERSION_BUFFER_SIZE, "%.6g", value);
        return buffer;
    }
    char last = format.last;
    const std::string& checked = format.checked;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (std::strchr("feEgG", last)) {
        std::snprintf(buffer, CONVERSION_BUFFER_SIZE, checked.c_str(), value);
    } else if (last == 'd' || last == 'i') {
        std::int64_t whole = wide_integer_part(value, false);
        if (whole < INT32_MIN || whole > INT32_MAX) {
            // Beyond 32 bits the integer part is written in full.
            std::string wide = checked;
            wide.insert(wide.size() - 1, "ll");
            std::snprintf(buffer, CONVERSION_BUFFER_SIZE, wide.c_str(),
                          static_cast<long long>(whole));
        } else {
            std::snprintf(buffer, CONVERSION_BUFFER_SIZE, checked.c_str(),
                          static_cast<std::int32_t>(whole));
        }
    } else {
        std::snprintf(buffer, CONVERSION_BUFFER_SIZE, checked.c_str(),
                      static_cast<unsigned>(double_to_int32(value)));
    }
#pragma GCC diagnostic pop
    return buffer;
}

// ---------------------------------------------------------------------------
// Regular-expression values

const char* regex_text(const ValueCell* cell, bool* is_constant) {
    // Cleared before the switch, so only the CELL_REGEX case reports a constant, whose compiled
    // form cell_regex can keep by index.
    if (is_constant) *is_constant = false;
    switch (cell->type) {
        case CELL_REGEX:
            if (is_constant) *is_constant = true;
            return regex_source(cell);
        case CELL_FLOAT_STRING:
        case CELL_DOUBLE: {
            std::string& text = g_values.regex_text;
            // The text is copied into g_values.regex_text because it is about to grow. The result
            // lasts only until the next number is turned into an expression.
            text = cell->type == CELL_DOUBLE ? cell_to_string(cell) : cell->value.string;
            // A number matches itself literally: escape its point and its sign.
            std::size_t point = text.find('.');
            // The double 1e+20 becomes "1e\+20" and 2.5 becomes "2\.5", since a bare point or plus
            // would act as an operator.
            if (point != std::string::npos) text.insert(point, 1, '\\');
            std::size_t plus = text.find('+');
            if (plus != std::string::npos) text.insert(plus, 1, '\\');
            return text.c_str();
        }
        default:
            return cell_to_string(cell);
    }
}

static CompiledRegex* compile_or_report(const char* text) {
    CompiledRegex* regex = compile_string_regex(text);
    if (!regex) report_error(4030);
    return regex;
}

// Returns the compiled form of the cell, or null after reporting an error. When *temporary is set,
// the expression is cached nowhere and the caller has to release it; otherwise its array, constant
// or slot owns it and the caller must not.
CompiledRegex* cell_regex(ValueCell* cell, bool whole_array, bool* temporary) {
    if (temporary) *temporary = false;
    // A regular-expression constant compiled before (every gsub or match
    // with a constant after its first use): its slot holds the compiled form.
    // A cell without elements is no whole array, so nothing below applies first.
    if (cell->type == CELL_REGEX && !cell->elements) {
        // The unsigned cast turns a negative index into a very large one, so the single size test
        // covers both ends.
        std::size_t index = static_cast<std::uint32_t>(cell->value.regex_index);
        if (index < g_values.regexes.size()) {
            if (CompiledRegex* cached = g_values.regexes[index].compiled) return cached;
        }
    }
    if (whole_array && is_whole_array(cell)) {
        if (cell->regex) return cell->regex;
        CompiledRegex* regex = compile_array_regex(cell);
        if (!regex) {
            report_error(4030);
            return nullptr;
        }
        // The cell holds this one use, which drop_cell_regex later gives back. A failed
        // compilation leaves cell->regex null, so the next call tries and reports again.
        regex->use_count = 1;
        cell->regex = regex;
        return regex;
    }
    bool is_constant = false;
    const char* text = regex_text(cell, &is_constant);
    if (is_constant) {
        int index = cell->value.regex_index;
        if (CompiledRegex* cached = regex_constant_compiled(index)) return cached;
        CompiledRegex* regex = compile_or_report(text);
        if (regex) {
            regex->use_count = 0;  // the slot becomes its one owner
            set_regex_constant_compiled(index, regex);
        }
        return regex;
    }
    if (cell->type == CELL_STRING) {
        // A string constant used as an expression keeps its compiled form too.
        auto found = g_values.string_index.find(cell->value.string);
        if (found != g_values.string_index.end()) {
            StringConstant& constant = g_values.strings[found->second];
            if (!constant.compiled) {
                constant.compiled = compile_or_report(text);
                if (constant.compiled) constant.compiled->use_count = 1;
            }
            // May be null after a failed compilation. *temporary stays false here because the
            // constant keeps the expression.
            return constant.compiled;
        }
    }
    CompiledRegex* regex = compile_or_report(text);
    // A failed compilation is not marked temporary, so the caller is never told to release a null
    // pointer.
    if (temporary) *temporary = regex != nullptr;
    return regex;
}

// ---------------------------------------------------------------------------
// In-place numeric conversion and truth

int make_numeric(ValueCell* cell) {
    switch (cell->type) {
        case CELL_EMPTY:
            set_cell_integer(cell, 0);
            return CELL_INTEGER;
        case CELL_REGEX:
        case CELL_STRING: {
            const char* text = cell->type == CELL_REGEX ? regex_source(cell) : cell->value.string;
            NumericReading r;
            read_numeric_text(text, &r);
            if (r.kind == 1 || r.kind == 2) {
                set_cell_double(cell, r.number);
                return CELL_DOUBLE;
            }
            if (r.kind != 0) {
                set_cell_integer(cell, r.integer);
                return CELL_INTEGER;
            }
            free_cell_string(cell);
            return 0;
        }
        case CELL_INT_STRING: {
            NumericReading r;
            read_numeric_text(cell->value.string, &r);
            // A text set as an integer string that reads as a floating number
            // (a decimal beyond 32 bits) keeps its value.
            if (r.kind == 1 || r.kind == 2) {
                set_cell_double(cell, r.number);
                return CELL_DOUBLE;
            }
            set_cell_integer(cell, r.kind == 0 ? 0 : r.field_integer);
            return CELL_INTEGER;
        }
        case CELL_FLOAT_STRING: {
            NumericReading r;
            read_numeric_text(cell->value.string, &r);
            set_cell_double(cell, r.number);
            return CELL_DOUBLE;
        }
        case CELL_CHAR:
            if (is_digit(static_cast<char>(cell->value.character))) {
                set_cell_integer(cell, cell->value.character - '0');
                return CELL_INTEGER;
            }
            return 0;
        case CELL_INTEGER:
        case CELL_DOUBLE:
            return cell->type;
        default:
            return 0;
    }
}

int cell_truth(const ValueCell* cell) {
    switch (cell->type) {
        case CELL_REGEX:
            return 1;
        case CELL_STRING:
        case CELL_INT_STRING:
        case CELL_FLOAT_STRING:
            // Strings are true when they are not empty, whatever number they spell: "0" is true,
            // while the integer 0 is false.
            return cell->value.string[0] != '\0';
        case CELL_CHAR:
            return cell->value.character != 0;
        case CELL_INTEGER:
            return cell->value.integer != 0;
        case CELL_DOUBLE:
            return cell->value.number != 0.0;
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------
// Comparison

static unsigned char fold(unsigned char c) {
    // Folds only the letters A to Z, so the result does not depend on the locale.
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Compares bytes as unsigned, so those from 128 up sort after ASCII. The terminator takes part
// like any byte, which puts "ab" before "abc".
static int compare_text(const char* a, const char* b, bool fold_case) {
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    for (;; ++x, ++y) {
        unsigned char cx = fold_case ? fold(*x) : *x;
        unsigned char cy = fold_case ? fold(*y) : *y;
        if (cx != cy) return cx < cy ? -1 : 1;
        if (cx == 0) return 0;
    }
}

template <typename T>
static int order(T a, T b) {
    // Uses only "less than", so operands with no order between them, such as a NaN and a number,
    // give 0.
    return a < b ? -1 : (b < a ? 1 : 0);
}

static bool is_floating(std::uint8_t type) {
    return type == CELL_FLOAT_STRING || type == CELL_DOUBLE;
}

static int compare_cells(const ValueCell* left, const ValueCell* right, bool for_equality) {
    std::uint8_t lt = left->type;
    std::uint8_t rt = right->type;
    if (lt == CELL_EMPTY && rt == CELL_EMPTY) return 0;
    std::uint8_t hi = lt > rt ? lt : rt;
    std::uint8_t lo = lt > rt ? rt : lt;
    if (lo == CELL_EMPTY) lo = hi;
    bool fold_case = ignore_case();

    if (lo == CELL_REGEX || lo == CELL_STRING) {
        if (for_equality && lt == CELL_REGEX && rt == CELL_REGEX && !fold_case)
            return left->value.regex_index == right->value.regex_index ? 0 : 1;
        char left_copy[CONVERSION_BUFFER_SIZE];
        const char* a = cell_to_string(left);
        if (lt < CELL_REGEX || lt > CELL_FLOAT_STRING) {
            std::snprintf(left_copy, sizeof left_copy, "%s", a);
            a = left_copy;
        }
        return compare_text(a, cell_to_string(right), fold_case);
    }

    switch (hi) {
        case CELL_CHAR: {
            unsigned char a = cell_to_char(left);
            unsigned char b = cell_to_char(right);
            if (fold_case) {
                a = fold(a);
                b = fold(b);
            }
            return order(a, b);
        }
        case CELL_INT_STRING:
        case CELL_INTEGER:
            // An input field "100.5" is not equal to the integer 100.
            if (!is_floating(lt) && !is_floating(rt))
                return order(cell_to_int(left), cell_to_int(right));
            [[fallthrough]];
        default:
            return order(cell_to_double(left), cell_to_double(right));
    }
}

int compare_values(const ValueCell* left, const ValueCell* right, bool for_equality) {
    int c = compare_cells(left, right, for_equality);
    if (g_lint_hooks.comparison) [[unlikely]]
        g_lint_hooks.comparison(left, right, c, for_equality);
    return c;
}

// ---------------------------------------------------------------------------
// Group tags

int group_tag(const ValueCell* cell) {
    long depth = 0;
    long index = 0;
    bool floating = false;
    double number = 0.0;
    switch (cell->type) {
        case CELL_REGEX:
        case CELL_STRING:
        case CELL_INT_STRING: {
            NumberReading r =
                read_number(cell->type == CELL_REGEX ? regex_source(cell) : cell->value.string);
            if (r.form.kind == 0) return 0;
            if (r.form.kind == 1 || r.form.kind == 2) {
                floating = true;
                number = r.number;
            } else {
                index = r.integer;
            }
            break;
        }
        case CELL_FLOAT_STRING:
            floating = true;
            number = text_to_double(cell->value.string);
            break;
        case CELL_CHAR:
        case CELL_INTEGER:
            index = cell_to_int(cell);
            break;
        case CELL_DOUBLE:
            floating = true;
            number = cell->value.number;
            break;
        default:
            return 0;
    }
    if (floating) {
        // Negative and unordered values name no group: the whole match.
        if (!(number >= 0.0)) return 0;
        double whole = std::trunc(number);
        // The whole part is limited before the cast because a huge double does not fit a long; the
        // final limit of 7 applies later.
        depth = whole > 100.0 ? 100 : static_cast<long>(whole);
        // Rounded and not truncated, because a fraction like 0.05 is not held exactly and the
        // product can fall just below 5.
        index = std::lround((number - whole) * 100.0);
    } else {
        if (index <= 0) return 0;
        depth = 1;
    }
    // A part left at zero defaults to 1 when the other is given: 0.02 becomes depth 1, index 2,
    // which is 34, and 3.0 becomes depth 3, index 1, which is 97. The value 0.0 has neither and
    // stays 0.
    if (depth == 0 && index != 0) depth = 1;
    if (index == 0 && depth != 0) index = 1;
    if (depth > 7) depth = 7;
    // An index above 31 would spill into the depth part of the packed number.
    if (index > 31) index = 31;
    return static_cast<int>(depth * 32 + index);
}
