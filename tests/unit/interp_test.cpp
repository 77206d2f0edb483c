// The evaluator and executor on hand-made internal form, where a direct test
// shows what utility text cannot reach (the compiler bounds nesting itself)
// and the operator arithmetic at its edges.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "builtins/print.h"
#include "compiler/compiler.h"
#include "interp/calls.h"
#include "interp/dispatch.h"
#include "interp/eval.h"
#include "interp/exec.h"
#include "interp/fetch.h"
#include "interp/internal_form.h"
#include "interp/program.h"
#include "io/file_entry.h"
#include "values/assign.h"
#include "values/constants.h"
#include "values/value_cell.h"
#include "values/variables.h"

namespace {

// Builds internal form byte by byte: an opcode takes one byte and its operands follow directly.
// Each method returns the object, so an expression can be written as a chain in source order.
struct Code {
    std::vector<uint8_t> bytes;
    Code& op(uint8_t code) {
        bytes.push_back(code);
        return *this;
    }
    // Five bytes in all: the opcode and a 32-bit value, low byte first as in the arrays written by
    // hand below.
    Code& integer(int32_t value) {
        op(OP_INTEGER);
        uint8_t v[4];
        write_i32(v, value);
        bytes.insert(bytes.end(), v, v + 4);
        return *this;
    }
    // Nine bytes in all: the opcode and a 64-bit double.
    Code& number(double value) {
        op(OP_DOUBLE);
        uint8_t v[8];
        write_f64(v, value);
        bytes.insert(bytes.end(), v, v + 8);
        return *this;
    }
};

class InterpTest : public ::testing::Test {
   protected:
    // Runs once for the whole suite, so the tests share one set of tables and have to take back
    // what they add to them.
    static void SetUpTestSuite() {
        init_values();
        install_variable_lookup();
        init_program();
        init_io();
        init_fetch();
        init_interp();
    }
    void SetUp() override { reset_interp(); }

    // Evaluates one expression of `code` (OP_END appended) and returns the
    // temporary holding its value; the caller releases it.
    static StackEntry* evaluate(Code code) {
        // The code was passed by value, so the caller's copy does not get the end mark.
        code.op(OP_END);
        CodeBlock block =
            make_single_piece_block(code.bytes.data(), static_cast<int32_t>(code.bytes.size()));
        position_at_block(block);
        // The evaluator starts from an opcode already fetched, so positioning alone is not enough.
        fetch();
        evaluate_assignment();
        StackEntry* entry = pop();
        // The popped entry holds its value independently of the code, so the block can go before
        // the caller looks at the result.
        free_code_block(block);
        return entry;
    }
};

TEST_F(InterpTest, CodeSplitOverPiecesEvaluatesLikeOnePiece) {
    // 1 + 2 * 3 with a piece boundary after the operator.
    uint8_t first[] = {OP_INTEGER, 1, 0, 0, 0, OP_ADD, OP_NEXT_PIECE};
    uint8_t second[] = {OP_INTEGER, 2, 0, 0, 0, OP_MUL, OP_INTEGER, 3, 0, 0, 0, OP_END};
    // OP_NEXT_PIECE at the end of the first array leads on to the second, and the null piece
    // closes the list. The multiplication has to bind tighter across the boundary: 1 + 6 = 7, not
    // 9.
    CodePiece pieces[3] = {{first, sizeof first}, {second, sizeof second}, {nullptr, 0}};
    position_at_block(pieces);
    fetch();
    evaluate_assignment();
    StackEntry* entry = pop();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->cell->type, CELL_INTEGER);
    EXPECT_EQ(entry->cell->value.integer, 7);
    release_entry(entry);
    EXPECT_EQ(fetch(), OP_END);
    EXPECT_EQ(fetch(), OP_END);  // reading past the end keeps returning OP_END
}

TEST_F(InterpTest, CodeMadeAnewWhereOtherCodeWasRunsAsWritten) {
    // An expression is translated once and found again by its address; new
    // code at the same address, once some code has been freed, is the new
    // expression.
    uint8_t bytes[] = {OP_INTEGER, 2, 0, 0, 0, OP_ADD, OP_INTEGER, 3, 0, 0, 0, OP_END};
    CodePiece pieces[2] = {{bytes, sizeof bytes}, {nullptr, 0}};
    // Runs whatever stands in bytes at that moment, from the same address each time.
    auto run = [&pieces] {
        position_at_block(pieces);
        fetch();
        evaluate_assignment();
        StackEntry* entry = pop();
        int32_t value = entry->cell->value.integer;
        release_entry(entry);
        return value;
    };
    EXPECT_EQ(run(), 5);
    EXPECT_EQ(run(), 5);
    // Byte 5 is the operator, behind the first opcode and its four value bytes, so the expression
    // becomes 2 * 3.
    bytes[5] = OP_MUL;
    uint8_t other[] = {OP_END};
    // Changing the bytes does not tell the evaluator anything; freeing a block, even an unrelated
    // one, is what stops it from reusing the earlier translation. Without this line the old sum of
    // 5 could come back.
    free_code_block(make_single_piece_block(other, sizeof other));
    EXPECT_EQ(run(), 6);
}

// The rows sit on both sides of the limit: 46341 * -46340 = -2147441940 just fits and stays an
// integer, while 65536 * 65536 = 4294967296 becomes a double. Division drops the fraction (7 / 2
// gives 3), a negative power of an integer does too (-2 to the -2 gives 0), and a right shift
// fills with zeros, so -1 shifted by 28 leaves 15.
TEST_F(InterpTest, IntegerArithmeticEdges) {
    // A result within 32 bits stays an integer; the exact value of one
    // beyond them is a double. The bit operators and shifts stay 32-bit.
    struct Row {
        uint8_t op;
        int32_t a, b;
        uint8_t type;
        // A double holds every 32-bit integer exactly, so one field serves both result types. The
        // literal for 3 to the 39th is rounded to the nearest double, and the result must round
        // the same way.
        double expected;
    } rows[] = {
        {OP_ADD, INT32_MAX, 1, CELL_DOUBLE, 2147483648.0},
        {OP_ADD, INT32_MIN, -1, CELL_DOUBLE, -2147483649.0},
        {OP_ADD, INT32_MAX, INT32_MAX, CELL_DOUBLE, 4294967294.0},
        {OP_ADD, INT32_MAX, INT32_MIN, CELL_INTEGER, -1},
        {OP_SUB, INT32_MIN, 1, CELL_DOUBLE, -2147483649.0},
        {OP_SUB, 0, INT32_MIN, CELL_DOUBLE, 2147483648.0},
        {OP_SUB, -1, INT32_MIN, CELL_INTEGER, INT32_MAX},
        {OP_MUL, 65536, 65536, CELL_DOUBLE, 4294967296.0},
        {OP_MUL, INT32_MIN, INT32_MIN, CELL_DOUBLE, 4611686018427387904.0},
        {OP_MUL, INT32_MIN, -1, CELL_DOUBLE, 2147483648.0},
        {OP_MUL, 46341, -46340, CELL_INTEGER, -2147441940},
        {OP_DIV, INT32_MIN, -1, CELL_DOUBLE, 2147483648.0},
        {OP_DIV, INT32_MIN, 1, CELL_INTEGER, INT32_MIN},
        {OP_DIV, 7, 2, CELL_INTEGER, 3},
        {OP_MOD, INT32_MIN, -1, CELL_INTEGER, 0},
        {OP_POW, 2, 31, CELL_DOUBLE, 2147483648.0},
        {OP_POW, -2, 31, CELL_INTEGER, INT32_MIN},
        {OP_POW, 2, 62, CELL_DOUBLE, 4611686018427387904.0},
        {OP_POW, 3, 39, CELL_DOUBLE, 4052555153018976267.0},
        {OP_POW, 2, 70, CELL_DOUBLE, 1180591620717411303424.0},
        {OP_POW, 1, INT32_MAX, CELL_INTEGER, 1},
        {OP_POW, -1, INT32_MAX, CELL_INTEGER, -1},
        {OP_POW, 0, 0, CELL_INTEGER, 1},
        {OP_POW, -2, -2, CELL_INTEGER, 0},
        {OP_POW, 0, -1, CELL_INTEGER, 0},  // no finite power
        {OP_SHL, 1, 31, CELL_INTEGER, INT32_MIN},
        {OP_SHL, 1, -1, CELL_INTEGER, 0},  // a negative amount counts as a huge one
        {OP_SHR, -1, 28, CELL_INTEGER, 15},
        {OP_BITOR, INT32_MAX, INT32_MIN, CELL_INTEGER, -1},
    };
    for (const Row& row : rows) {
        StackEntry* entry = evaluate(Code().integer(row.a).op(row.op).integer(row.b));
        // The opcode is cast to int because a uint8_t would be printed as a character.
        SCOPED_TRACE(testing::Message() << int(row.op) << " " << row.a << " " << row.b);
        EXPECT_EQ(entry->cell->type, row.type);
        if (row.type == CELL_INTEGER)
            EXPECT_EQ(entry->cell->value.integer, static_cast<int32_t>(row.expected));
        else
            EXPECT_EQ(entry->cell->value.number, row.expected);
        release_entry(entry);
    }
}

TEST_F(InterpTest, BitOperatorsCutADoubleToItsLow32Bits) {
    // (h * 31 + c) & mask gives the same value whether h * 31 wraps or
    // becomes a double: the double takes part with its low 32 bits.
    struct Row {
        uint8_t op;
        double a;
        int32_t b;
        // Worked through for two rows: -4294967297 is -(2^32 + 1), whose low 32 bits are all ones,
        // hence -1; 4294967297 is 2^32 + 1, whose low bits are 1, and 1 shifted left by 4 is 16.
        double expected;
    } rows[] = {
        {OP_BITAND, 66571993087.0, INT32_MAX, 2147483647.0},
        {OP_BITAND, 4294967296.0 + 5, 0xFF, 5},
        {OP_BITOR, -4294967297.0, 0, -1},
        {OP_SHR, 8589934591.0, 28, 15},
        {OP_SHL, 4294967297.0, 4, 16},
    };
    for (const Row& row : rows) {
        StackEntry* entry = evaluate(Code().number(row.a).op(row.op).integer(row.b));
        SCOPED_TRACE(testing::Message() << int(row.op) << " " << row.a);
        EXPECT_EQ(cell_to_double(entry->cell), row.expected);
        release_entry(entry);
    }
}

TEST_F(InterpTest, UnaryMinusAndIncrementPastTheRange) {
    // -x of the smallest integer, and the constant 2147483648 (the pattern of
    // the smallest integer) written with a minus.
    StackEntry* entry = evaluate(
        Code().op(OP_SUB).op(OP_LPAREN).integer(INT32_MIN).op(OP_SUB).integer(0).op(OP_RPAREN));
    // Subtracting 0 inside the parentheses makes the operand a computed value instead of a bare
    // constant, so negating it gives the true 2147483648, which no longer fits 32 bits.
    EXPECT_EQ(entry->cell->type, CELL_DOUBLE);
    EXPECT_EQ(entry->cell->value.number, 2147483648.0);
    release_entry(entry);
    // Directly after the minus, the same pattern stands for the constant 2147483648, so the result
    // is the smallest integer and keeps the integer type.
    entry = evaluate(Code().op(OP_SUB).integer(INT32_MIN));
    EXPECT_EQ(entry->cell->type, CELL_INTEGER);
    EXPECT_EQ(entry->cell->value.integer, INT32_MIN);
    release_entry(entry);
    entry = evaluate(Code().op(OP_SUB).integer(INT32_MAX));
    EXPECT_EQ(entry->cell->type, CELL_INTEGER);
    EXPECT_EQ(entry->cell->value.integer, -INT32_MAX);
    release_entry(entry);

    struct Row {
        int32_t start;
        int delta;
        uint8_t type;
        double expected;
    } rows[] = {
        {INT32_MAX, 1, CELL_DOUBLE, 2147483648.0},
        {INT32_MIN, -1, CELL_DOUBLE, -2147483649.0},
        {INT32_MAX, -1, CELL_INTEGER, INT32_MAX - 1},
        {INT32_MIN, 1, CELL_INTEGER, INT32_MIN + 1},
    };
    for (const Row& row : rows) {
        ValueCell cell{};
        cell.name = "n";
        set_cell_integer(&cell, row.start);
        // A step past either end turns the variable into a double instead of wrapping to the other
        // end.
        increment(&cell, row.delta);
        EXPECT_EQ(cell.type, row.type) << row.start;
        EXPECT_EQ(cell_to_double(&cell), row.expected) << row.start;
    }
}

TEST_F(InterpTest, CharacterArithmeticKeepsLowByte) {
    ValueCell a{}, b{};
    set_cell_char(&a, 200);
    set_cell_char(&b, 100);
    // The result replaces the left operand; the right one is only read.
    apply_operator(OP_ADD, &a, &b);
    EXPECT_EQ(a.type, CELL_CHAR);
    EXPECT_EQ(a.value.character, 44);  // 300 mod 256
    set_cell_char(&a, 'a');
    set_cell_char(&b, 9);
    apply_operator(OP_SHL, &a, &b);  // shifts past 7 give 0
    EXPECT_EQ(a.value.character, 0);
    set_cell_char(&a, 250);
    set_cell_char(&b, 7);
    // Taken as signed, 250 would be -6 and the remainder negative; unsigned it is 250 - 35 * 7 =
    // 5.
    apply_operator(OP_MOD, &a, &b);  // unsigned
    EXPECT_EQ(a.value.character, 250 % 7);
}

TEST_F(InterpTest, ArithmeticOnAVariableLeavesItsStringAlone) {
    ValueCell source{};
    source.name = "src";
    set_cell_string_copy(&source, "12", CELL_STRING);
    ValueCell target{};
    set_cell_integer(&target, 1);
    // The string is converted for this sum only: 1 + 12 = 13. If the conversion were written back,
    // merely using a variable in arithmetic would change its type.
    apply_operator(OP_ADD, &target, &source);
    EXPECT_EQ(target.value.integer, 13);
    EXPECT_EQ(source.type, CELL_STRING);
    EXPECT_STREQ(source.value.string, "12");
    // The cell owns its copy of the text; target holds a plain integer and has nothing to release.
    free_cell_string(&source);
}

TEST_F(InterpTest, DivisionByZeroIsReported) {
    // Two integers have no value to return for this, so it is an error with status 4; one double
    // operand is enough to get infinity instead.
    EXPECT_EXIT(evaluate(Code().integer(1).op(OP_DIV).integer(0)), ::testing::ExitedWithCode(4),
                "Division By Zero");
    // Doubles follow IEEE.
    StackEntry* entry = evaluate(Code().number(1.0).op(OP_DIV).integer(0));
    EXPECT_EQ(entry->cell->type, CELL_DOUBLE);
    EXPECT_TRUE(entry->cell->value.number > 1e308);
    release_entry(entry);
}

// The evaluator calls itself for each level, so it must stop at a limit of its own before the
// native stack runs out. Parentheses and unary operators reach it by different routes, and both
// have to be counted.
TEST_F(InterpTest, DeepNestingEndsWithStackOverflow) {
    Code code;
    for (int i = 0; i < 5000; ++i) code.op(OP_LPAREN);
    code.integer(1);
    for (int i = 0; i < 5000; ++i) code.op(OP_RPAREN);
    EXPECT_EXIT(evaluate(code), ::testing::ExitedWithCode(6), "Stack Overflow");
    Code unary;
    for (int i = 0; i < 5000; ++i) unary.op(OP_NOT);
    unary.integer(1);
    EXPECT_EXIT(evaluate(unary), ::testing::ExitedWithCode(6), "Stack Overflow");
}

TEST_F(InterpTest, ModerateNestingEvaluates) {
    Code code;
    for (int i = 0; i < 400; ++i) code.op(OP_LPAREN);
    code.integer(9);
    for (int i = 0; i < 400; ++i) code.op(OP_RPAREN);
    StackEntry* entry = evaluate(code);
    EXPECT_EQ(entry->cell->value.integer, 9);
    release_entry(entry);
    // Each level entered must be left again; a count that crept upwards would make later, shallow
    // expressions fail.
    EXPECT_EQ(g_interp.depth, 0);
}

// Neither an end mark nor a further piece follows the two bytes, so the skip runs into the null
// piece and has to stop there with an error.
TEST_F(InterpTest, BlockWithoutEndIsAnInternalError) {
    uint8_t bytes[] = {OP_SEMI, OP_SEMI};
    CodePiece pieces[2] = {{bytes, sizeof bytes}, {nullptr, 0}};
    position_at_block(pieces);
    EXPECT_EXIT(skip_to_block_end(), ::testing::ExitedWithCode(4), "Internal Error #200");
}

TEST_F(InterpTest, FormatValuesStopsAtTheBuffer) {
    ValueCell value{};
    set_cell_string_copy(&value, "abc", CELL_STRING);
    ValueCell* values[] = {&value};
    char out[8];
    // The count leaves out the terminating null.
    EXPECT_EQ(format_values("<%s>", values, 1, out, sizeof out), 5u);
    EXPECT_STREQ(out, "<abc>");
    // Six characters and the bar make 7, and the null fills the eighth byte. One more column, as
    // in the next call, no longer fits and ends the run instead of cutting the text.
    EXPECT_EQ(format_values("%6s|", values, 1, out, sizeof out), 7u);  // exactly fills it
    EXPECT_EXIT(format_values("%7s|", values, 1, out, sizeof out), ::testing::ExitedWithCode(4),
                "4195");
    free_cell_string(&value);
}

TEST_F(InterpTest, LastMatchKeepsItsOwnCopy) {
    CompiledRegex* regex = compile_string_regex("b(c+)");
    ASSERT_NE(regex, nullptr);
    char text[] = "abccd";
    MatchResult result;
    ASSERT_NE(match_string(regex, true, true, text, text, false, &result), nullptr);
    // From here on the positions must refer to a private copy of the text. In "abccd" the match
    // starts at offset 1 and covers "bcc", with the group on "cc".
    set_last_match(text, &result);
    // If the groups still pointed into text, the checks below would read only 'x'.
    std::memset(text, 'x', 5);  // the searched text changes afterwards
    const GroupPosition* whole = last_match_group(0, 0);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(std::string(whole->base + whole->offset, whole->length), "bcc");
    const GroupPosition* group = last_match_group(1, 1);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(std::string(group->base + group->offset, group->length), "cc");
    EXPECT_EQ(g_last_match.offset, 1u);
    clear_last_match();
    // After clearing, even the whole match is gone, so callers have to allow for null.
    EXPECT_EQ(last_match_group(0, 0), nullptr);
    release_regex(regex);
}

// The zero allowance is set in the child and ends with it, so the stack setting of the other tests
// is not touched.
TEST_F(InterpTest, NativeStackShortageEndsWithStackOverflow) {
    // Far below the nesting limit, but with no stack left to use.
    EXPECT_EXIT(
        {
            set_native_stack(__builtin_frame_address(0), 0);
            evaluate(Code().integer(1));
        },
        ::testing::ExitedWithCode(6), "Stack Overflow");
}

TEST_F(InterpTest, FunctionBodyLeavingAFrameOpenIsMisaligned) {
    // A body whose `local` frame is never closed (no braces around it).
    int parameters = new_local_list();
    add_local_name(parameters, "p");
    int locals = new_local_list();
    add_local_name(locals, "t");
    Code body;
    // Starts a local declaration whose two 32-bit operands follow as raw bytes. No opening brace
    // comes before it, so nothing in the body closes the frame it opens.
    body.op(OP_LOCAL_DECL);
    for (int32_t v : {locals, 2}) {
        uint8_t b[4];
        write_i32(b, v);
        body.bytes.insert(body.bytes.end(), b, b + 4);
    }
    body.op(OP_LOCAL);
    for (int32_t v : {1, 0}) {
        uint8_t b[4];
        write_i32(b, v);
        body.bytes.insert(body.bytes.end(), b, b + 4);
    }
    body.op(OP_SEMI).op(OP_END);
    static uint8_t flags[2] = {0, 0};
    UserFunction function;
    function.name = "leaky";
    function.body = make_single_piece_block(body.bytes.data(), int32_t(body.bytes.size()));
    function.local_list = parameters;
    // The call below passes no argument for this parameter, which is allowed; the open frame is
    // the only thing reported.
    function.param_count = 1;
    function.array_flags = flags;
    g_program.functions.push_back(function);
    Code call;
    call.op(OP_CALL);
    uint8_t number[4];
    // A call names its function by position in the table, and the one just added is the last.
    write_i32(number, int32_t(g_program.functions.size() - 1));
    call.bytes.insert(call.bytes.end(), number, number + 4);
    call.op(OP_LPAREN).op(OP_RPAREN);
    EXPECT_EXIT(evaluate(call), ::testing::ExitedWithCode(4),
                "Misalignment Of Local List \\(  2\\)\\.");
    // The block is reached through the table entry, so it is freed before the entry is taken away.
    free_code_block(g_program.functions.back().body);
    g_program.functions.pop_back();
}

// The frames of nested calls pile up over several chunks of slots, with a
// frame larger than a chunk on top: every cell keeps its address and value
// until its own frame closes. In the second round the large frame comes
// earlier and takes the place of a spare chunk too small for it.
TEST_F(InterpTest, CallFramesKeepTheirCellsAcrossChunks) {
    int small = new_local_list();
    for (const char* name : {"a", "b", "c"}) add_local_name(small, name);
    int large = new_local_list();
    for (int i = 0; i < 5000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "v%d", i);
        add_local_name(large, name);
    }
    for (int levels : {2000, 1000}) {
        std::vector<FrameMark> marks;
        std::vector<ValueCell*> cells;
        for (int level = 0; level < levels; ++level) {
            // The mark is taken before the frame is opened, so going back to it later closes that
            // frame as well.
            marks.push_back(enter_call_frames());
            open_frame(small);
            // Slot 2 is the last of the three names. Each level stores its own number there as
            // text, so a cell that moved or was overwritten shows up on the way back.
            ValueCell* cell = local_cell(0, 2);
            set_cell_string_copy(cell, std::to_string(level).c_str());
            cells.push_back(cell);
        }
        FrameMark below_large = enter_call_frames();
        open_frame(large);
        // Writes the last slot and then the first: were the frame shorter than its list, or the
        // two overlapping, the sum would not be -3.
        set_cell_integer(local_cell(0, 4999), -1);
        set_cell_integer(local_cell(0, 0), -2);
        EXPECT_EQ(cell_to_int(local_cell(0, 4999)) + cell_to_int(local_cell(0, 0)), -3);
        // Drops the large frame first, since marks are only good in the reverse of the order they
        // were taken.
        return_to_frames(below_large);
        for (int level = levels - 1; level >= 0; --level) {
            // With the frames above closed, the same slot number refers to this level's frame
            // again and must give the very address noted on the way up.
            ASSERT_EQ(local_cell(0, 2), cells[level]);
            ASSERT_STREQ(cell_to_string(cells[level]), std::to_string(level).c_str());
            return_to_frames(marks[level]);
        }
        EXPECT_EQ(g_variables.frame_depth, 0);
        EXPECT_EQ(g_variables.frame_base, 0);
    }
}

// A built-in call on hand-made code: `kinds` has 'v' for an evaluated
// integer argument, 's' for the string "%d" and 'c' for an integer handed over
// unevaluated (OP_CODE_ARG).
Code builtin_call(int number, const std::string& kinds) {
    Code call;
    call.op(OP_BUILTIN);
    uint8_t b[4];
    write_i32(b, number);
    call.bytes.insert(call.bytes.end(), b, b + 4);
    call.op(OP_LPAREN);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (i > 0) call.op(OP_COMMA);
        if (kinds[i] == 'c') {
            call.op(OP_CODE_ARG);
            write_i32(b, 4 + 5);  // the length field and one integer operand
            call.bytes.insert(call.bytes.end(), b, b + 4);
        }
        // A 'c' also goes to the integer branch below, which supplies the five bytes announced in
        // its length field.
        if (kinds[i] == 's') {
            call.op(OP_STRING);
            // The operand is the number under which the text was entered in the constant table.
            write_i32(b, add_string_constant("%d"));
            call.bytes.insert(call.bytes.end(), b, b + 4);
        } else {
            call.integer(int32_t(i + 1));
        }
    }
    call.op(OP_RPAREN);
    return call;
}

// Code that was loaded, not compiled here, may carry any argument list, so count and kind are
// checked before the built-in runs: "v" is one short for BI_INDEX, and "vc" has the right count
// but hands over code where a value is needed.
TEST_F(InterpTest, LoadedBuiltinCallMustFitItsDescriptor) {
    // One format string and 39 integers: a long list alone is no error for BI_SPRINTF.
    std::string forty = "s" + std::string(39, 'v');
    std::string late_code = forty;
    late_code[35] = 'c';  // beyond the positions a descriptor can defer
    struct Row {
        int number;
        std::string kinds;
        bool fits;
    } rows[] = {
        {BI_INDEX, "vv", true}, {BI_SPRINTF, forty, true},      {BI_INDEX, "vc", false},
        {BI_INDEX, "v", false}, {BI_SUB, "vv", false},          {BI_SUB, "cc", false},
        {BI_SUB, "vcc", false}, {BI_SPRINTF, late_code, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.number) + " " + row.kinds);
        Code call = builtin_call(row.number, row.kinds);
        if (row.fits) {
            StackEntry* entry = evaluate(call);
            ASSERT_NE(entry, nullptr);
            // With the result popped, no argument may be left on the stack.
            EXPECT_EQ(g_fetch.depth, 0);
            release_entry(entry);
        } else {
            EXPECT_EXIT(evaluate(call), ::testing::ExitedWithCode(4), "Bad Function Call");
        }
    }
}

// Entries of the stack-entry pool that are free (spare temporaries included).
int free_pool_entries() {
    int n = 0;
    // Both lists are linked through the same field. Adding them up keeps the total steady when an
    // entry merely passes from one list to the other.
    for (StackEntry* e = g_fetch.next_free; e; e = e->next_free) ++n;
    for (StackEntry* e = g_fetch.spare_temps; e; e = e->next_free) ++n;
    return n;
}

ValueCell* global_named(const char* name) {
    int index = find_global(name);
    // The lookup answers with the position plus one, so that 0 can mean not found.
    return index ? global_cell(index - 1) : nullptr;
}

// Text abandoned deep inside calls, a switch, a loop and pending operators
// leaves nothing behind: stack, frames, nesting counts, pool entries and
// the code compiled for it are as before, and the caller's locals work.
TEST_F(InterpTest, AbandonedExecuteLeavesNoStateBehind) {
    // execute compiles its text while the program runs, so it needs the compiler hooked in first.
    install_execute_compiler();
    clear_program();
    compile_default_action("{ print $0; }");
    begin_compilation();
    // Set only around the compilation and cleared before anything runs.
    g_variables.compile_phase = true;
    compile_utility_text(
        "function g(b) { switch (b) { case 1: while (1) return b / 0; } } "
        "function f(a) { local t = a; switch (t) { case 1: for (k in arr) return 2 * g(t) + 1; } } "
        "BEGIN { arr[1] = 1; local q = 5; r = \"old\"; x = \"keep\"; "
        "r = execute(\"i = 0; while (i < 3) i++; x = 2 + f(1) * 3\", 0, 1); s = q; "
        "m = execute(\"j = 0; while (j < 3) j++; n = j\"); }",
        true);
    g_variables.compile_phase = false;
    // Both counts are taken after compiling and before running, so a difference afterwards is due
    // to the run alone.
    int pool = free_pool_entries();
    int32_t blocks = code_block_count();
    // The first execute fails deep down: f(1) enters its switch and its loop over the one element
    // of arr, and g(1) divides by zero inside its own switch and loop. The error is caught by that
    // execute, and BEGIN goes on with s = q and the second execute.
    run_action(g_program.begin_actions[0]);
    EXPECT_EQ(g_fetch.depth, 0);
    EXPECT_EQ(g_variables.frame_depth, 0);
    EXPECT_EQ(g_variables.frame_base, 0);
    EXPECT_EQ(g_interp.depth, 0);
    EXPECT_EQ(g_interp.action_nesting, 0);
    EXPECT_EQ(g_calls.depth, 0);
    // No switch is active any more, although two were open when the text was abandoned.
    EXPECT_EQ(g_interp.sw.value, nullptr);
    EXPECT_FALSE(g_errors.execute_running);
    EXPECT_FALSE(g_errors.execute_recovers);
    EXPECT_EQ(free_pool_entries(), pool);
    // The blocks compiled for both texts are gone, for the one that failed as well as for the one
    // that finished.
    EXPECT_EQ(code_block_count(), blocks);
    // An abandoned execute yields an empty value, which replaces "old".
    EXPECT_EQ(global_named("r")->type, CELL_EMPTY);
    // The local q of the caller kept its 5 while the frames above it were dropped.
    EXPECT_EQ(cell_to_int(global_named("s")), 5);
    EXPECT_EQ(cell_to_int(global_named("n")), 3);
    // 1 is the answer of an execute that ran to its end.
    EXPECT_EQ(cell_to_int(global_named("m")), 1);
    // The division failed before the sum was complete, so the assignment to x never took place.
    EXPECT_STREQ(cell_to_string(global_named("x")), "keep");
    clear_program();
}

}  // namespace
