#include "io/fields.h"

#include <cstdlib>
#include <cstring>

#include "base/errors.h"
#include "io/io_internal.h"
#include "io/main_input.h"
#include "regex/compiled_regex.h"
#include "regex/last_match.h"
#include "values/constants.h"
#include "values/value_cell.h"
#include "values/variables.h"

// ---------------------------------------------------------------------------
// Field cells

[[gnu::noinline, gnu::cold]] static void create_field_cells() {
    ValueCell* cells = static_cast<ValueCell*>(
        xalloc(static_cast<std::size_t>(MAX_FIELDS + 1), sizeof(ValueCell)));
    char* names = static_cast<char*>(xalloc(static_cast<std::size_t>(MAX_FIELDS + 1), 5));
    for (int k = 0; k <= MAX_FIELDS; ++k) {
        char* name = names + 5 * k;
        name[0] = NAME_FIELD;
        std::int32_t number = k;
        std::memcpy(name + 1, &number, sizeof number);
        ValueCell* cell = &cells[k];
        cell->pool_slot = SLOT_STATIC;
        cell->in_use = 1;
        cell->referenced = 1;
        cell->type = CELL_EMPTY;
        cell->name = name;
        g_io.field_cells[k] = cell;
    }
    g_io.record_block[0] = MARK_SHARED;
    // $0 starts as the empty record held in the buffer.
    cells[0].type = CELL_STRING;
    cells[0].value.string = g_io.record;
}

static inline void make_field_cells() {
    if (!g_io.field_cells[0]) [[unlikely]]
        create_field_cells();
}

void init_fields() {
    make_field_cells();
}

static int clamp_field(long k) {
    if (k < 0) return 0;
    if (k > MAX_FIELDS) return MAX_FIELDS;
    return static_cast<int>(k);
}

ValueCell* created_field_cell(int k) {
    make_field_cells();
    return g_io.field_cells[clamp_field(k)];
}

int field_number(const ValueCell* cell) {
    if (!cell || !cell->name || cell->name[0] != NAME_FIELD) return -1;
    std::int32_t number;
    std::memcpy(&number, cell->name + 1, sizeof number);
    return number;
}

static bool loaded_bit(int k) {
    return (g_io.loaded[k >> 6] >> (k & 63)) & 1u;
}
static void set_loaded_bit(int k) {
    int word = k >> 6;
    g_io.loaded[word] |= std::uint64_t{1} << (k & 63);
    if (word >= g_io.loaded_words) g_io.loaded_words = word + 1;
}

static ValueCell* nf_cell() {
    return builtin_cell(VAR_NF);
}

// Truth of a built-in variable read per record; integers need no call.
static bool flag_on(int variable) {
    const ValueCell* cell = builtin_cell(variable);
    if (cell->type == CELL_INTEGER) return cell->value.integer != 0;
    return cell_truth(cell) != 0;
}

static bool delay_parse() {
    return flag_on(VAR_DELAY_INPUT_PARSE);
}

// $0's cell refers to the record buffer again; its number classification
// is left to classify_record.
static void point_record_text() {
    make_field_cells();
    ValueCell* zero = g_io.field_cells[0];
    // Usually $0 still shows the buffer and holds no compiled form.
    if (zero->type != CELL_STRING || zero->value.string != g_io.record) free_cell_string(zero);
    if (zero->regex) drop_cell_regex(zero);
    zero->value.string = g_io.record;
    zero->type = CELL_STRING;
    set_loaded_bit(0);
}

// Classifies $0's text as input. A record of the main loop is classified
// only when $0 is first read as a value (load_field), since no reference to
// its cell can be held across the loop's reading.
static void classify_record() {
    g_io.record_unclassified = false;
    classify_cell_string(g_io.field_cells[0]);
}

// $0's cell refers to the record buffer again and is classified.
static void point_record_cell() {
    point_record_text();
    classify_record();
}

static bool in_text_area(const char* text) {
    return text >= g_io.field_text_area &&
           text < g_io.field_text_area + sizeof g_io.field_text_area;
}

// A loaded field cell that still shows text of the reused area is emptied,
// so that nothing reads or frees that text once the area is written again.
static void forget_field_text(ValueCell* cell) {
    if (is_string_type(cell->type) && in_text_area(cell->value.string)) {
        cell->type = CELL_EMPTY;
        cell->value.integer = 0;
    }
}
static void forget_loaded_field(int k) {
    forget_field_text(g_io.field_cells[k]);
    g_io.loaded[k >> 6] &= ~(std::uint64_t{1} << (k & 63));
}

// Only the words that were written hold set bits. The field table itself
// need not be cleared: every entry up to the field count is written again
// by the split before anything reads it.
void invalidate_fields() {
    for (int w = 0; w < g_io.loaded_words; ++w) {
        for (std::uint64_t bits = g_io.loaded[w]; bits; bits &= bits - 1) {
            int k = w * 64 + __builtin_ctzll(bits);
            if (k > 0) forget_field_text(g_io.field_cells[k]);
        }
        g_io.loaded[w] = 0;
    }
    g_io.loaded_words = 0;
    g_io.split_pending = true;
    g_io.split_settled = false;
    g_io.split_known = 0;
    g_io.split_scan = 0;
    g_io.field_text_used = 0;
}

// ---------------------------------------------------------------------------
// Splitting

static constexpr bool is_blank(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Byte classes of the field scans: kBlank holds the blanks; kFieldStop the
// blanks and NUL, which ends a scan at the byte after the record text.
struct ByteTable {
    bool on[256];
};
static constexpr ByteTable byte_table(bool with_nul) {
    ByteTable table{};
    for (int c = 0; c < 256; ++c)
        table.on[c] = is_blank(static_cast<unsigned char>(c)) || (with_nul && c == 0);
    return table;
}
static constexpr ByteTable kBlank = byte_table(false);
static constexpr ByteTable kFieldStop = byte_table(true);

// Leftmost separator in text[from, length); false when there is none.
static bool next_separator(const FieldSeparator& sep, const char* text, std::size_t length,
                           std::size_t from, std::size_t* start, std::size_t* end) {
    if (from >= length) return false;
    if (sep.blanks) {
        std::size_t i = from;
        while (i < length && !is_blank(static_cast<unsigned char>(text[i]))) ++i;
        if (i >= length) return false;
        std::size_t j = i + 1;
        while (j < length && is_blank(static_cast<unsigned char>(text[j]))) ++j;
        *start = i;
        *end = j;
        return true;
    }
    if (sep.plain) {
        const void* hit = sep.plain_length == 1
                              ? std::memchr(text + from, sep.plain[0], length - from)
                              : memmem(text + from, length - from, sep.plain, sep.plain_length);
        if (!hit) return false;
        *start = static_cast<std::size_t>(static_cast<const char*>(hit) - text);
        *end = *start + sep.plain_length;
        return true;
    }
    if (!sep.regex) return false;
    MatchResult result;
    std::size_t scan = from;
    while (scan < length) {
        MatchResult* m = match_text(sep.regex, sep.longest, false, text, text + scan, text + length,
                                    sep.fold_case, &result);
        if (!m || m->ordinal == 0) return false;
        std::size_t s = static_cast<std::size_t>(m->match_start - text);
        if (m->length > 0) {
            *start = s;
            *end = s + m->length;
            return true;
        }
        // An empty match separates nothing: look for one further on.
        scan = s + 1;
    }
    return false;
}

// The default separator in one pass: leading blanks are skipped and every
// run of blanks ends a field, as the general loop below does with them.
static int split_blanks(const char* text, std::size_t length, FieldSpan* table, int limit) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < length && kBlank.on[p[i]]) ++i;
    int count = 0;
    while (i < length && count < limit) {
        std::size_t start = i;
        while (i < length && !kBlank.on[p[i]]) ++i;
        ++count;
        table[count].offset = static_cast<std::uint32_t>(start);
        table[count].length = static_cast<std::uint32_t>(i - start);
        while (i < length && kBlank.on[p[i]]) ++i;
    }
    return count;
}

// One literal character: a separator at the very start and one at the very
// end make no field; adjacent separators give empty fields.
static int split_char(char c, const char* text, std::size_t length, FieldSpan* table, int limit) {
    std::size_t pos = length > 0 && text[0] == c ? 1 : 0;
    int count = 0;
    while (pos < length && count < limit) {
        std::size_t i = pos;
        while (i < length && text[i] != c) ++i;
        ++count;
        table[count].offset = static_cast<std::uint32_t>(pos);
        table[count].length = static_cast<std::uint32_t>(i - pos);
        if (i >= length) break;
        pos = i + 1;
    }
    return count;
}

static int split_with(const FieldSeparator& sep, const char* text, std::size_t length,
                      FieldSpan* table, int limit) {
    table[0].offset = 0;
    table[0].length = static_cast<std::uint32_t>(length);
    if (sep.blanks) return split_blanks(text, length, table, limit);
    if (sep.plain && sep.plain_length == 1)
        return split_char(sep.plain[0], text, length, table, limit);
    std::size_t pos = 0, s = 0, e = 0;
    bool found = next_separator(sep, text, length, 0, &s, &e);
    if (found && s == 0) {
        pos = e;
        found = next_separator(sep, text, length, pos, &s, &e);
    }
    if (pos >= length) return 0;
    int count = 0;
    while (count < limit) {
        std::size_t field_end = found ? s : length;
        ++count;
        table[count].offset = static_cast<std::uint32_t>(pos);
        table[count].length = static_cast<std::uint32_t>(field_end - pos);
        if (!found) break;
        pos = e;
        if (pos >= length) break;
        found = next_separator(sep, text, length, pos, &s, &e);
    }
    return count;
}

int split_by_regex(const char* text, std::size_t length, FieldSpan* table,
                   CompiledRegex* expression, int limit) {
    FieldSeparator sep;
    sep.regex = expression;
    sep.longest = flag_on(VAR_LONGEST_EXP);
    sep.fold_case = flag_on(VAR_IGNORECASE);
    return split_with(sep, text, length, table, limit);
}

int split_by_widths(const char* text, std::size_t length, FieldSpan* table, int limit) {
    (void)text;  // widths alone decide; the text bounds the last field
    int n = g_io.width_count < limit ? g_io.width_count : limit;
    table[0].offset = 0;
    table[0].length = static_cast<std::uint32_t>(length);
    std::size_t sum = 0;
    int count = 0;
    for (int i = 0; i < n && sum < length; ++i) {
        ++count;
        table[count].offset = static_cast<std::uint32_t>(sum);
        table[count].length = static_cast<std::uint32_t>(g_io.field_widths[i]);
        sum += static_cast<std::size_t>(g_io.field_widths[i]);
    }
    if (sum < length && count < limit) {
        ++count;
        table[count].offset = static_cast<std::uint32_t>(sum);
        table[count].length = static_cast<std::uint32_t>(length - sum);
    }
    return count;
}

// The separator FS gives now. *release is set when the expression was
// compiled for this one split; *array when FS is an array of expressions.
static void prepare_fs(FieldSeparator* sep, bool* release, bool* array) {
    ValueCell* fs = builtin_cell(VAR_FS);
    *sep = FieldSeparator{};
    sep->longest = flag_on(VAR_LONGEST_EXP);
    sep->fold_case = flag_on(VAR_IGNORECASE);
    *release = false;
    *array = fs->element_count > 0;
    if (*array) {
        sep->regex = cell_regex(fs, true, release);
    } else if (fs->type == CELL_REGEX && fs->value.regex_index == REGEX_DEFAULT_FS &&
               sep->longest) {
        sep->blanks = true;
    } else {
        bool is_constant = false;
        const char* t = regex_text(fs, &is_constant);
        std::size_t n = t ? std::strlen(t) : 0;
        bool letters = false;
        for (std::size_t i = 0; i < n; ++i)
            if ((t[i] >= 'a' && t[i] <= 'z') || (t[i] >= 'A' && t[i] <= 'Z')) letters = true;
        if (plain_separator_text(t, n) && !(sep->fold_case && letters)) {
            sep->plain = t;
            sep->plain_length = static_cast<std::uint32_t>(n);
        } else if (n > 0) {
            sep->regex = cell_regex(fs, false, release);
        }
    }
}

// Splits $0 with the separator given (or the field widths); NF receives
// the count.
static int split_with_settings(const FieldSeparator& sep, bool widths) {
    g_io.split_pending = false;
    g_io.split_settled = false;
    int count = widths ? split_by_widths(g_io.record, g_io.record_length, g_io.fields, MAX_FIELDS)
                       : split_with(sep, g_io.record, g_io.record_length, g_io.fields, MAX_FIELDS);
    g_io.field_count = count;
    store_integer(nf_cell(), count);
    return count;
}

int split_record() {
    if (g_io.split_settled) return split_with_settings(g_io.settled.separator, g_io.settled.widths);
    if (g_io.width_count > 0) return split_with_settings(FieldSeparator{}, true);
    FieldSeparator sep;
    bool release = false, array = false;
    prepare_fs(&sep, &release, &array);
    int count = split_with_settings(sep, false);
    if (release && sep.regex) release_regex(sep.regex);
    return count;
}

// Fields of a settled split by the default blanks or by one literal
// character are found only as far as they are used: the table holds fields
// 1..split_known, and the scan goes on from split_scan. The split is
// complete (NF set) once the text ends. The fields are those that
// split_blanks and split_char give.
// The scans below rely on the NUL after the record text to stop; a NUL
// inside the text is an ordinary byte of a field. Where the text allows,
// eight bytes are tested at a time: the lowest byte flagged by these masks
// is always a true hit (a false one can only follow a true one).
constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
constexpr bool kWordScans = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

static std::uint64_t load_word(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}
// Flags the bytes of `word` below n (n at most 128).
static std::uint64_t bytes_below(std::uint64_t word, unsigned n) {
    return (word - kEveryByte * n) & ~word & kHighBits;
}
static std::size_t first_flagged(std::uint64_t flags) {
    return static_cast<std::size_t>(__builtin_ctzll(flags)) >> 3;
}

static std::size_t past_blanks(const unsigned char* p, std::size_t i) {
    while (kBlank.on[p[i]]) ++i;
    return i;
}
// The first blank or NUL at or after i; p[end - 1] is the record's NUL.
static std::size_t next_blank_or_nul(const unsigned char* p, std::size_t i, std::size_t end) {
    if (kWordScans) {
        while (i + 8 <= end) {
            // Every blank and NUL is below 0x21; other bytes there are passed.
            std::uint64_t flags = bytes_below(load_word(p + i), 0x21);
            if (!flags) {
                i += 8;
                continue;
            }
            i += first_flagged(flags);
            if (kFieldStop.on[p[i]]) return i;
            ++i;
        }
    }
    while (!kFieldStop.on[p[i]]) ++i;
    return i;
}
static std::size_t blank_field_end(const unsigned char* p, std::size_t i, std::size_t length) {
    for (;;) {
        i = next_blank_or_nul(p, i, length + 1);
        if (i >= length || p[i] != 0) return i;
        ++i;
    }
}
// The first byte c or NUL at or after i (c is not NUL).
static std::size_t next_char_or_nul(const unsigned char* p, std::size_t i, std::size_t end,
                                    unsigned char c) {
    if (kWordScans) {
        std::uint64_t pattern = kEveryByte * c;
        while (i + 8 <= end) {
            std::uint64_t word = load_word(p + i);
            std::uint64_t flags = bytes_below(word, 1) | bytes_below(word ^ pattern, 1);
            if (flags) return i + first_flagged(flags);
            i += 8;
        }
    }
    while (p[i] != c && p[i] != 0) ++i;
    return i;
}
static std::size_t char_field_end(const unsigned char* p, std::size_t i, std::size_t length,
                                  unsigned char c) {
    if (c == 0) {
        while (i < length && p[i] != c) ++i;
        return i;
    }
    for (;;) {
        i = next_char_or_nul(p, i, length + 1, c);
        if (i >= length || p[i] == c) return i;
        ++i;
    }
}

static void extend_split(int k) {
    const FieldSeparator& sep = g_io.settled.separator;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(g_io.record);
    std::size_t length = g_io.record_length;
    g_io.record[length] = 0;  // always so; the scans stop there
    std::size_t i = g_io.split_scan;
    int count = g_io.split_known;
    bool complete = false;
    unsigned char c = sep.blanks ? 0 : static_cast<unsigned char>(sep.plain[0]);
    // One separator at the very start makes no field.
    if (!sep.blanks && count == 0 && i == 0 && length > 0 && p[0] == c) i = 1;
    while (count < k) {
        if (sep.blanks) i = past_blanks(p, i);
        if (i >= length || count == MAX_FIELDS) {
            complete = true;
            break;
        }
        std::size_t start = i;
        i = sep.blanks ? blank_field_end(p, i, length) : char_field_end(p, i, length, c);
        ++count;
        g_io.fields[count].offset = static_cast<std::uint32_t>(start);
        g_io.fields[count].length = static_cast<std::uint32_t>(i - start);
        if (!sep.blanks && i < length) ++i;  // past the separator
    }
    g_io.split_scan = static_cast<std::uint32_t>(i);
    g_io.split_known = count;
    if (!complete) return;
    g_io.fields[0].offset = 0;
    g_io.fields[0].length = static_cast<std::uint32_t>(length);
    g_io.split_pending = false;
    g_io.split_settled = false;
    g_io.field_count = count;
    store_integer(nf_cell(), count);
}

// Makes fields 1..k known where the split allows it piecemeal, otherwise
// splits the whole record. Returns how many fields the table holds.
static int split_up_to(int k) {
    const SettledSplit& settled = g_io.settled;
    const FieldSeparator& sep = settled.separator;
    if (g_io.split_settled && !settled.widths && (sep.blanks || sep.plain_length == 1)) {
        if (k > g_io.split_known) extend_split(k);
        return g_io.split_pending ? g_io.split_known : g_io.field_count;
    }
    split_record();
    return g_io.field_count;
}

// A split that was settled at the record's reading is made now, before
// something it relies on (the widths, a separator expression) changes.
static void make_settled_split() {
    if (g_io.split_settled) split_record();
}

// Takes the separator settings for the record just read, so that its split
// can wait. What the settings refer to must outlive the record: the
// expressions of constants and of the FS and RS slots do (their slots are
// replaced only through the assignment hook, which splits first); an array
// or an expression compiled for one split does not, nor a literal too long
// for the copy, and such a record is split at once.
// What the settled separator was taken from. While FS still names the same
// expression, IGNORECASE and LONGEST_EXP hold the same plain values and no
// assignment has reached FS, RS, FIELDWIDTHS, IGNORECASE or LONGEST_EXP,
// the separator settled for the previous record holds for the next one.
static bool plain_flag(int variable, std::uint8_t* type, std::uint64_t* bits) {
    const ValueCell* cell = builtin_cell(variable);
    if (cell->type != CELL_EMPTY && cell->type != CELL_INTEGER && cell->type != CELL_DOUBLE &&
        cell->type != CELL_CHAR)
        return false;
    *type = cell->type;
    std::memcpy(bits, &cell->value, sizeof *bits);
    return true;
}
static bool take_settled_source(SettledSource* source) {
    const ValueCell* fs = builtin_cell(VAR_FS);
    if (fs->type != CELL_REGEX || fs->element_count > 0) return false;
    source->valid = true;
    source->generation = g_io.separator_generation;
    source->fs_index = fs->value.regex_index;
    return plain_flag(VAR_IGNORECASE, &source->ignorecase_type, &source->ignorecase_bits) &&
           plain_flag(VAR_LONGEST_EXP, &source->longest_type, &source->longest_bits);
}

// Whether take_settled_source would give what g_io.settled_source holds,
// compared field by field without building a new record: the check runs
// for every record.
static bool flag_unchanged(int variable, std::uint8_t type, std::uint64_t bits) {
    const ValueCell* cell = builtin_cell(variable);
    std::uint64_t now;
    std::memcpy(&now, &cell->value, sizeof now);
    return cell->type == type && now == bits;
}
static bool settled_source_holds() {
    const SettledSource& s = g_io.settled_source;
    if (!s.valid || s.generation != g_io.separator_generation) return false;
    const ValueCell* fs = builtin_cell(VAR_FS);
    return fs->type == CELL_REGEX && fs->element_count == 0 &&
           fs->value.regex_index == s.fs_index &&
           flag_unchanged(VAR_IGNORECASE, s.ignorecase_type, s.ignorecase_bits) &&
           flag_unchanged(VAR_LONGEST_EXP, s.longest_type, s.longest_bits);
}

static void settle_split() {
    SettledSplit& settled = g_io.settled;
    settled.widths = g_io.width_count > 0;
    if (!settled.widths) {
        if (settled_source_holds()) {
            g_io.split_settled = true;
            return;
        }
        SettledSource source;
        bool keyed = take_settled_source(&source);
        g_io.settled_source.valid = false;
        FieldSeparator& sep = settled.separator;
        bool release = false, array = false;
        prepare_fs(&sep, &release, &array);
        if (release || array || sep.plain_length > SETTLED_PLAIN_SIZE) {
            split_with_settings(sep, false);
            if (release && sep.regex) release_regex(sep.regex);
            return;
        }
        if (sep.plain) {
            std::memcpy(settled.plain, sep.plain, sep.plain_length);
            sep.plain = settled.plain;
        }
        if (keyed) g_io.settled_source = source;
    }
    g_io.split_settled = true;
}

int current_field_count() {
    // Called whenever NF is fetched: a reference to its cell may be held now.
    g_io.nf_fetched = true;
    if (g_io.split_pending) split_record();
    return g_io.field_count;
}

// ---------------------------------------------------------------------------
// Loading

void load_field(int k) {
    make_field_cells();
    k = clamp_field(k);
    if (k == 0) {
        g_io.record_fetched = true;
        if (g_io.record_unclassified) classify_record();
        return;
    }
    if (loaded_bit(k)) return;
    ValueCell* cell = g_io.field_cells[k];
    // A field forgotten since its last load holds neither a string nor a
    // compiled form.
    if (is_string_type(cell->type)) free_cell_string(cell);
    if (cell->regex) drop_cell_regex(cell);
    int known = g_io.field_count;
    if (g_io.split_pending) known = split_up_to(k);
    if (k <= known) {
        const FieldSpan& span = g_io.fields[k];
        std::size_t start = span.offset < g_io.record_length ? span.offset : g_io.record_length;
        std::size_t length = span.length;
        if (start + length > g_io.record_length) length = g_io.record_length - start;
        // The text stops early at a NUL byte.
        const void* nul =
            g_io.record_nul_free ? nullptr : std::memchr(g_io.record + start, 0, length);
        if (nul)
            length = static_cast<std::size_t>(static_cast<const char*>(nul) - g_io.record) - start;
        std::size_t need = length + 2;
        if (g_io.field_text_used + need <= sizeof g_io.field_text_area) {
            char* mark = g_io.field_text_area + g_io.field_text_used;
            mark[0] = MARK_SHARED;
            std::memcpy(mark + 1, g_io.record + start, length);
            mark[1 + length] = 0;
            g_io.field_text_used += static_cast<std::uint32_t>(need);
            cell->type = CELL_STRING;
            cell->value.string = mark + 1;
            classify_cell_string(cell);
        } else {
            set_cell_string_copy_n(cell, g_io.record + start, length);
            classify_cell_string(cell);
        }
    } else {
        cell->type = CELL_EMPTY;
        cell->value.integer = 0;
    }
    set_loaded_bit(k);
}

const char* field_text(long k) {
    int n = k < 0 ? 0 : static_cast<int>(k);
    if (n > MAX_FIELDS) return "";
    if (n == 0) return g_io.record;
    load_field(n);
    ValueCell* cell = g_io.field_cells[n];
    if (cell->type == CELL_EMPTY) return "";
    return cell_to_string(cell);
}

static void place_record(std::size_t length) {
    if (length > RECORD_BUFFER_SIZE - 1) length = RECORD_BUFFER_SIZE - 1;
    // Strings end at a NUL byte: a record holding one ends there, for $0 and
    // its fields alike.
    if (const void* nul = std::memchr(g_io.record, 0, length)) {
        std::size_t kept = static_cast<std::size_t>(static_cast<const char*>(nul) - g_io.record);
        std::memset(g_io.record + kept, 0, length - kept);
        length = kept;
    }
    g_io.record[length] = 0;
    g_io.record_length = static_cast<std::uint32_t>(length);
    g_io.record_nul_free = true;
    point_record_text();
    invalidate_fields();
}

static void watch_nf_lookups();

// Takes the separator settings now; the split waits for the first use of a
// field or NF, with the same result as a split made at once.
[[gnu::noinline]] static void settle_record_split() {
    settle_split();
    if (g_io.split_settled) watch_nf_lookups();
}

// Classification and split wait as they do for a record of the main loop,
// unless $0's or NF's cell may be held by an expression still being
// evaluated (fetched since the main loop's last record): that reference
// must show the new record's classification and count at once.
void set_record(std::size_t length) {
    place_record(length);
    if (g_io.record_fetched)
        classify_record();
    else
        g_io.record_unclassified = true;
    if (delay_parse()) return;
    if (g_io.nf_fetched)
        split_record();
    else
        settle_record_split();
}

// NF read by name inside a regular expression ({NF}, {$NF}) must see the
// count of the current record, as every other read of NF does.
static bool names_nf(const char* name) {
    return name && name[0] == 'N' && name[1] == 'F' && name[2] == 0;
}
static const char* nf_aware_variable_text(const char* name) {
    if (names_nf(name)) make_settled_split();
    return g_io.variable_text ? g_io.variable_text(name) : nullptr;
}
static bool nf_aware_variable_integer(const char* name, long* value) {
    if (names_nf(name)) make_settled_split();
    return g_io.variable_integer ? g_io.variable_integer(name, value) : false;
}
static void watch_nf_lookups() {
    if (g_regex_lookup.variable_text != nf_aware_variable_text) {
        g_io.variable_text = g_regex_lookup.variable_text;
        g_regex_lookup.variable_text = nf_aware_variable_text;
    }
    if (g_regex_lookup.variable_integer != nf_aware_variable_integer) {
        g_io.variable_integer = g_regex_lookup.variable_integer;
        g_regex_lookup.variable_integer = nf_aware_variable_integer;
    }
}

void set_main_record(std::size_t length) {
    place_record(length);
    // No expression is being evaluated between the main loop's records.
    g_io.record_fetched = false;
    g_io.nf_fetched = false;
    g_io.record_unclassified = true;
    if (delay_parse()) return;
    settle_split();
    if (g_io.split_settled) watch_nf_lookups();
}

void finish_main_records() {
    make_settled_split();
}

// ---------------------------------------------------------------------------
// Rebuilding $0

// Builds a new record in the rebuild buffer; refuses (error 4150) rather
// than grow past the record buffer.
struct RecordBuilder {
    char* text;
    std::size_t length;
};

static void builder_append(RecordBuilder& b, const char* text, std::size_t n) {
    if (b.length + n > RECORD_BUFFER_SIZE - 1) report_error(4150);
    std::memcpy(b.text + b.length, text, n);
    b.length += n;
}

static void builder_fill(RecordBuilder& b, char c, std::size_t n) {
    if (b.length + n > RECORD_BUFFER_SIZE - 1) report_error(4150);
    std::memset(b.text + b.length, c, n);
    b.length += n;
}

static const char* ofs_text(std::size_t* length) {
    const char* text = cell_to_string(builtin_cell(VAR_OFS));
    *length = std::strlen(text);
    return text;
}

static char fill_char() {
    return static_cast<char>(cell_to_char(builtin_cell(VAR_FIELDFILL)));
}

// Installs the rebuilt text as $0, keeping the field table given.
static void install_record(const char* text, std::size_t length) {
    std::memmove(g_io.record, text, length);
    // Clear what the previous text left behind.
    if (length < g_io.record_length)
        std::memset(g_io.record + length, 0, g_io.record_length - length);
    g_io.record[length] = 0;
    g_io.record_length = static_cast<std::uint32_t>(length);
    g_io.record_nul_free = false;
    g_io.fields[0].offset = 0;
    g_io.fields[0].length = static_cast<std::uint32_t>(length);
    point_record_cell();
}

// Joins fields 1..count of `source` (length bytes) with OFS into the record
// buffer; a fixed-width field that reaches past the end stops there.
static void join_fields(const char* source, std::size_t length, FieldSpan* table, int count) {
    std::size_t ofs_length;
    const char* ofs = ofs_text(&ofs_length);
    std::size_t total = 0;
    for (int j = 1; j <= count; ++j) {
        std::size_t start = table[j].offset < length ? table[j].offset : length;
        if (table[j].length > length - start)
            table[j].length = static_cast<std::uint32_t>(length - start);
        total += table[j].length + (j > 1 ? ofs_length : 0);
    }
    if (total > RECORD_BUFFER_SIZE - 1) report_error(4150);
    char* out = g_io.record;
    std::size_t pos = 0;
    for (int j = 1; j <= count; ++j) {
        if (j > 1) {
            std::memcpy(out + pos, ofs, ofs_length);
            pos += ofs_length;
        }
        std::size_t start = table[j].offset < length ? table[j].offset : length;
        std::memcpy(out + pos, source + start, table[j].length);
        table[j].offset = static_cast<std::uint32_t>(pos);
        pos += table[j].length;
    }
    if (pos < g_io.record_length) std::memset(out + pos, 0, g_io.record_length - pos);
    out[pos] = 0;
    g_io.record_length = static_cast<std::uint32_t>(pos);
    g_io.record_nul_free = false;
    table[0].offset = 0;
    table[0].length = static_cast<std::uint32_t>(pos);
    point_record_cell();
}

// Fills a fixed-width slot with FIELDFILL and copies text in from the left.
static void fill_slot(char* slot, std::size_t width, const char* text, std::size_t n, char fill) {
    std::memset(slot, fill, width);
    std::memcpy(slot, text, n < width ? n : width);
}

static void set_field_count(int count) {
    g_io.field_count = count;
    set_cell_integer(nf_cell(), count);
}

void assign_field(int k, const char* text, std::size_t n) {
    if (k < 1 || k > MAX_FIELDS) return;
    if (g_io.split_pending) split_record();
    int count = g_io.field_count;
    bool widths = g_io.width_count > 0;
    char fill = fill_char();
    FieldSpan* table = g_io.fields;
    RecordBuilder b{g_io.rebuild, 0};
    // A copy of the table, so that a refused record leaves it as it was.
    FieldSpan* work = g_io.work_fields;
    int top = k > count ? k : count;
    std::memcpy(work, table, sizeof(FieldSpan) * static_cast<std::size_t>(top + 1));
    builder_append(b, g_io.record, g_io.record_length);

    if (k <= count && widths) {
        std::size_t start = work[k].offset, width = work[k].length;
        if (start + width > b.length) builder_fill(b, fill, start + width - b.length);
        fill_slot(b.text + start, width, text, n, fill);
    } else if (k <= count) {
        std::size_t start = work[k].offset, old = work[k].length;
        std::size_t tail = b.length - (start + old);
        if (b.length - old + n > RECORD_BUFFER_SIZE - 1) report_error(4150);
        std::memmove(b.text + start + n, b.text + start + old, tail);
        std::memcpy(b.text + start, text, n);
        b.length = b.length - old + n;
        long delta = static_cast<long>(n) - static_cast<long>(old);
        work[k].length = static_cast<std::uint32_t>(n);
        for (int j = k + 1; j <= count; ++j)
            work[j].offset = static_cast<std::uint32_t>(static_cast<long>(work[j].offset) + delta);
    } else {
        int j = count + 1;
        if (widths) {
            std::size_t last_end = count > 0 ? work[count].offset + work[count].length : 0;
            if (last_end > b.length) builder_fill(b, fill, last_end - b.length);
            for (; j <= k && j <= g_io.width_count; ++j) {
                std::size_t width = static_cast<std::size_t>(g_io.field_widths[j - 1]);
                work[j].offset = static_cast<std::uint32_t>(b.length);
                work[j].length = static_cast<std::uint32_t>(width);
                builder_fill(b, fill, width);
                if (j == k) fill_slot(b.text + work[j].offset, width, text, n, fill);
            }
        }
        if (j <= k) {
            std::size_t ofs_length;
            const char* ofs = ofs_text(&ofs_length);
            for (; j <= k; ++j) {
                // OFS goes between fields, not before the first.
                if (j > 1) builder_append(b, ofs, ofs_length);
                work[j].offset = static_cast<std::uint32_t>(b.length);
                work[j].length = j == k ? static_cast<std::uint32_t>(n) : 0;
                if (j == k) builder_append(b, text, n);
            }
        }
    }

    if (cell_truth(builtin_cell(VAR_RETAIN_FS))) {
        std::memcpy(table, work, sizeof(FieldSpan) * static_cast<std::size_t>(top + 1));
        install_record(b.text, b.length);
    } else {
        join_fields(b.text, b.length, work, top);
        std::memcpy(table, work, sizeof(FieldSpan) * static_cast<std::size_t>(top + 1));
    }
    if (k > count) set_field_count(k);
    clear_last_match();
}

void assign_record(const char* text, std::size_t n) {
    make_field_cells();
    if (n > RECORD_BUFFER_SIZE - 1) report_error(4150);
    if (text != g_io.record) std::memmove(g_io.record, text, n);
    set_record(n);
    clear_last_match();
}

void assign_match_reference(int tag, const char* text, std::size_t n) {
    const GroupPosition* group = last_match_group(tag / 32, tag % 32);
    if (!group) return;
    const LastMatch& last = g_last_match;
    // Only a match over the record can be replaced in it.
    if (last.subject != g_io.record) return;
    std::size_t start = last.offset + (tag == 0 ? 0 : group->offset);
    std::size_t old = group->length;
    if (start + old > g_io.record_length) return;
    if (g_io.record_length - old + n > RECORD_BUFFER_SIZE - 1) report_error(4150);
    std::memmove(g_io.record + start + n, g_io.record + start + old,
                 g_io.record_length - (start + old));
    std::memcpy(g_io.record + start, text, n);
    std::size_t length = g_io.record_length - old + n;
    if (length < g_io.record_length)
        std::memset(g_io.record + length, 0, g_io.record_length - length);
    set_record(length);
    clear_last_match();
}

// ---------------------------------------------------------------------------
// The assignment hook

static void assign_nf(ValueCell* nf) {
    std::int32_t wanted = cell_to_int(nf);
    if (g_io.split_pending) {
        // The delayed split stores its own count in NF; the assigned one wins.
        split_record();
        set_cell_integer(nf, wanted);
    }
    int count = g_io.field_count;
    if (wanted < 0) wanted = 0;
    if (wanted < count) {
        std::size_t end = wanted == 0 ? g_io.record_length
                                      : g_io.fields[wanted].offset + g_io.fields[wanted].length;
        if (end > g_io.record_length) end = g_io.record_length;
        std::memset(g_io.record + end, 0, g_io.record_length - end);
        g_io.record_length = static_cast<std::uint32_t>(end);
        g_io.record_nul_free = false;
        g_io.fields[0].length = static_cast<std::uint32_t>(end);
        std::memset(&g_io.fields[wanted + 1], 0,
                    sizeof(FieldSpan) * static_cast<std::size_t>(count - wanted));
        g_io.field_count = wanted;
        // Fields past the new end read as empty.
        for (int j = wanted + 1; j <= count; ++j) forget_loaded_field(j);
        point_record_cell();
    } else if (wanted > count) {
        if (wanted > MAX_FIELDS) {
            wanted = MAX_FIELDS;
            set_cell_integer(nf, MAX_FIELDS);
        }
        std::size_t ofs_length;
        const char* ofs = ofs_text(&ofs_length);
        // OFS goes between fields: a record without fields takes its first
        // new field as it is, so that exactly `wanted` fields result.
        int separators = count == 0 ? wanted - 1 : wanted - count;
        std::size_t grow = ofs_length * static_cast<std::size_t>(separators);
        if (g_io.record_length + grow > RECORD_BUFFER_SIZE - 1) report_error(4150);
        std::size_t pos = g_io.record_length;
        for (int j = count + 1; j <= wanted; ++j) {
            if (j > 1) {
                std::memcpy(g_io.record + pos, ofs, ofs_length);
                pos += ofs_length;
            }
            g_io.fields[j].offset = static_cast<std::uint32_t>(pos);
            g_io.fields[j].length = 0;
        }
        g_io.record[pos] = 0;
        g_io.record_length = static_cast<std::uint32_t>(pos);
        g_io.record_nul_free = false;
        g_io.fields[0].length = static_cast<std::uint32_t>(pos);
        g_io.field_count = wanted;
        point_record_cell();
    }
}

// A valid list: optional blanks or tabs, a digit, then digits, blanks and tabs.
static void assign_fieldwidths(ValueCell* cell) {
    if (!is_string_type(cell->type)) return;
    const char* text = cell->value.string;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9') return;
    for (const char* q = p; *q; ++q)
        if (!((*q >= '0' && *q <= '9') || *q == ' ' || *q == '\t')) return;
    int count = 0;
    while (*p && count < MAX_FIELDS) {
        while (*p && is_blank(static_cast<unsigned char>(*p))) ++p;
        if (!*p) break;
        g_io.field_widths[count++] = std::atoi(p);
        while (*p >= '0' && *p <= '9') ++p;
    }
    g_io.width_count = count;
}

static void assign_reclen(ValueCell* cell) {
    bool numeric = cell->type == CELL_INTEGER || cell->type == CELL_DOUBLE ||
                   cell->type == CELL_INT_STRING || cell->type == CELL_FLOAT_STRING ||
                   (cell->type == CELL_STRING && classify_number(cell->value.string) != 0);
    if (!numeric) return;
    std::int32_t length = cell_to_int(cell);
    g_io.fixed_record_length = length > 0 ? length : 0;
}

// FS and RS: a string becomes the expression of their run-time slot.
static void assign_separator(ValueCell* cell, bool is_fs) {
    if (cell->element_count > 0) return;
    if (cell->type == CELL_REGEX) return;
    if (is_fs) {
        bool blank = (cell->type == CELL_CHAR && cell->value.character == ' ') ||
                     (is_string_type(cell->type) && std::strcmp(cell->value.string, " ") == 0);
        if (blank) {
            set_cell_regex(cell, REGEX_DEFAULT_FS);
            return;
        }
    } else if (cell->type == CELL_EMPTY ||
               (is_string_type(cell->type) && cell->value.string[0] == 0)) {
        set_cell_regex(cell, REGEX_EMPTY_LINE);
        return;
    }
    int slot = is_fs ? REGEX_USER_FS : REGEX_USER_RS;
    const char* text = cell_to_string(cell);
    set_regex_constant_text(slot, text);
    // Compile now, so that a value that is not an expression is reported at
    // the assignment; an empty text separates nothing.
    if (*regex_constant_text(slot) && !regex_constant_compiled(slot)) {
        CompiledRegex* compiled = compile_string_regex(regex_constant_text(slot));
        if (!compiled) report_error(4030);
        set_regex_constant_compiled(slot, compiled);
    }
    drop_cell_regex(cell);
    set_cell_regex(cell, slot);
}

static void assign_filename(ValueCell* cell) {
    if (cell->type == CELL_EMPTY) return;
    // Copied first: opening the file sets FILENAME again.
    const char* name = cell_to_string(cell);
    std::size_t n = std::strlen(name);
    if (n >= sizeof g_io.value_copy) n = sizeof g_io.value_copy - 1;
    std::memcpy(g_io.value_copy, name, n);
    g_io.value_copy[n] = 0;
    open_main_input(g_io.value_copy);
}

// The text of an assigned value, copied out of the shared conversion buffer.
static const char* value_copy_of(ValueCell* cell, std::size_t* length) {
    const char* text = cell->type == CELL_EMPTY ? "" : cell_to_string(cell);
    std::size_t n = std::strlen(text);
    if (n > RECORD_BUFFER_SIZE - 1) report_error(4150);
    if (text != g_io.value_copy) std::memcpy(g_io.value_copy, text, n + 1);
    *length = n;
    return g_io.value_copy;
}

void assignment_hook(ValueCell* variable) {
    if (!variable || !variable->name) return;
    char kind = variable->name[0];
    if (kind == NAME_FIELD) {
        int k = field_number(variable);
        if (k == 0) {
            // Nothing touches the conversion buffer before the text is moved
            // into the record, so it needs no copy of its own.
            const char* text = variable->type == CELL_EMPTY ? "" : cell_to_string(variable);
            assign_record(text, std::strlen(text));
            return;
        }
        std::size_t n;
        const char* text = value_copy_of(variable, &n);
        assign_field(k, text, n);
        set_loaded_bit(k);
        return;
    }
    if (kind == NAME_WHOLE_MATCH || kind == NAME_GROUP) {
        int tag = kind == NAME_GROUP ? static_cast<unsigned char>(variable->name[1]) : 0;
        std::size_t n;
        const char* text = value_copy_of(variable, &n);
        assign_match_reference(tag, text, n);
        return;
    }
    if (variable < &g_variables.builtin_cells[0] ||
        variable >= &g_variables.builtin_cells[BUILTIN_VARIABLE_COUNT])
        return;
    int index = static_cast<int>(variable - &g_variables.builtin_cells[0]);
    if (index == VAR_FS || index == VAR_RS || index == VAR_FIELDWIDTHS) make_settled_split();
    if (index == VAR_FS || index == VAR_RS || index == VAR_FIELDWIDTHS || index == VAR_IGNORECASE ||
        index == VAR_LONGEST_EXP)
        ++g_io.separator_generation;
    switch (index) {
        case VAR_FS:
            assign_separator(variable, true);
            break;
        case VAR_RS:
            assign_separator(variable, false);
            break;
        case VAR_FILENAME:
            assign_filename(variable);
            break;
        case VAR_ECHO_INPUT:
            g_io.echo_input = cell_truth(variable) != 0;
            break;
        case VAR_NF:
            assign_nf(variable);
            break;
        case VAR_FIELDWIDTHS:
            assign_fieldwidths(variable);
            break;
        case VAR_RECLEN:
            assign_reclen(variable);
            break;
        default:
            break;
    }
}
