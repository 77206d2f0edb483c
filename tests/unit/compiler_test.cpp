// The front end: the internal form the compiler writes for the key
// constructs, byte for byte where the layout matters, the program tables it
// fills, and the operand fetch that reads the code back.
#include "compiler/compiler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/errors.h"
#include "compiler/lint.h"
#include "interp/fetch.h"
#include "interp/internal_form.h"
#include "interp/program.h"
#include "values/constants.h"
#include "values/value_cell.h"
#include "values/variables.h"

namespace {

// A fresh program: no user variables, lists, blocks or functions.
void fresh_program() {
    init_values();
    // User variables are numbered straight after the built-in ones, so dropping from
    // BUILTIN_VARIABLE_COUNT (56) makes the first new name of a test number 56, 0x38 in raw bytes.
    // The fixed numbers in the expectations below depend on this reset.
    drop_variables_from(BUILTIN_VARIABLE_COUNT);
    drop_local_lists_from(0);
    clear_program();
    // g_program.default_action has to exist before a test compiles its text, because rules without
    // an action are later compared with it by pointer.
    compile_default_action("{ print $0; }");
    begin_compilation();
}

// Takes ints so that opcodes and small operands can be written as plain literals; each one is
// narrowed to a byte.
std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int b : list) v.push_back(uint8_t(b));
    return v;
}

// Flattening joins the pieces of a block and drops the OP_NEXT_PIECE byte between them, so offsets
// into the result are offsets into one continuous run of code.
std::vector<uint8_t> flat(CodeBlock block) {
    std::string s = flatten_block(block);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// The code of the only BEGIN action between its "{" and "}".
std::vector<uint8_t> begin_body(const char* text) {
    // Starts from a fresh program on each call, so block numbers start at 1 and variable numbers
    // at 56. A test that needs other starting numbers, such as the worked `if` example, has to set
    // up the program itself.
    fresh_program();
    compile_utility_text(text, true);
    EXPECT_EQ(g_program.begin_actions.size(), 1u);
    std::vector<uint8_t> code = flat(g_program.begin_actions[0]);
    // OP_LINE 0 0, "{" ... "}", OP_END
    EXPECT_GE(code.size(), 9u);
    EXPECT_EQ(code[0], OP_LINE);
    EXPECT_EQ(code[6], OP_LBRACE);
    EXPECT_EQ(code[code.size() - 2], OP_RBRACE);
    EXPECT_EQ(code.back(), OP_END);
    // Offsets in the result count from the first statement, not from the line mark. Relative
    // offsets stored in the code stay valid because both their field and their target move by the
    // same 7 bytes.
    return std::vector<uint8_t>(code.begin() + 7, code.end() - 2);
}

// The listing with constant numbers replaced by their texts, so that the
// expectations do not depend on the constants of earlier compilations.
std::string listing(const std::vector<uint8_t>& code) {
    std::string raw = disassemble(code.data(), int32_t(code.size()));
    std::string out;
    size_t at = 0;
    // The loop relies on each line of the disassembly ending in a newline: without one, find gives
    // npos, end + 1 wraps to 0 and the scan would start over. Splitting comes before the constant
    // texts go in, so a string that itself holds a newline does no harm.
    while (at < raw.size()) {
        size_t end = raw.find('\n', at);
        std::string line = raw.substr(at, end - at);
        at = end + 1;
        // rfind with position 0 can match at the start of the line and nowhere else, which makes
        // it a prefix test. The substr positions 10 and 9 are the lengths of "OP_STRING " and
        // "OP_REGEX ", leaving the constant's number for stoi.
        if (line.rfind("OP_STRING ", 0) == 0)
            line = "OP_STRING \"" + std::string(string_constant(std::stoi(line.substr(10)))) + "\"";
        else if (line.rfind("OP_REGEX ", 0) == 0)
            line = "OP_REGEX /" + std::string(regex_constant_text(std::stoi(line.substr(9)))) + "/";
        out += line + "\n";
    }
    return out;
}

}  // namespace

namespace {

// Compiles utility text held in a temporary file (line marks need lines).
void compile_file_text(const std::string& text) {
    fresh_program();
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    // The text was written through the same stream, so it must be moved back to the start before
    // the compiler reads it.
    std::rewind(f);
    int number = add_utility_file("test.awk", "test.awk", "");
    compile_utility_file(f, number, true);
    std::fclose(f);
}

// Reads the four bytes starting at `at`, which must be the position of the operand and not of its
// opcode. There is no range check, so the caller has to know that four bytes follow.
int32_t operand_at(const std::vector<uint8_t>& code, size_t at) {
    return read_i32(code.data() + at);
}

}  // namespace

TEST(InternalForm, WorkedExampleAssignment) {
    // x and y are the first two new names, 56 and 57, stored as 0x38 and 0x39 with the low byte
    // first. The operands stay in source order around their operators: x, assign (0x19), y, add
    // (0x1E), the integer 2, semicolon (0x0F).
    EXPECT_EQ(begin_body("BEGIN { x = y + 2; }"), bytes({0x0A, 0x38, 0, 0, 0, 0x19, 0x0A, 0x39, 0,
                                                         0, 0, 0x1E, 0x08, 0x02, 0, 0, 0, 0x0F}));
}

TEST(InternalForm, WorkedExampleIfMovesThenBranchToBlock) {
    fresh_program();
    new_block_number();  // two blocks handed out earlier make the then-branch block 3
    new_block_number();
    compile_utility_text("BEGIN { x = 0; if (x) y = 1; }", true);
    std::vector<uint8_t> code = flat(g_program.begin_actions[0]);
    // After the opcode 0x43 come two four-byte block numbers: 3 for the then-branch and 0 because
    // there is no else. The condition follows in parentheses, and 0x01 closes the header.
    std::vector<uint8_t> expected_if =
        bytes({0x43, 0x03, 0, 0, 0, 0, 0, 0, 0, 0x14, 0x0A, 0x38, 0, 0, 0, 0x15, 0x01});
    // "{" x = 0 ; then the if statement, then "}"
    std::vector<uint8_t> tail(code.begin() + 7 + 12, code.end() - 2);
    EXPECT_EQ(tail, expected_if);
    // The branch is stored apart from the action that uses it and carries its own OP_END (0x11).
    EXPECT_EQ(flat(code_block(3)),
              bytes({0x0A, 0x39, 0, 0, 0, 0x19, 0x08, 0x01, 0, 0, 0, 0x0F, 0x11}));
}

TEST(InternalForm, OperandSizesMatchTheWalk) {
    // Sizes include the opcode byte. OP_LINE is 1 + 4 + 1, for a four-byte line and a one-byte
    // utility number; OP_LOCAL and OP_COND hold two four-byte operands each. OP_ASSIGN_OP is a
    // single byte because the operator after it is an instruction of its own. Code that steps from
    // opcode to opcode depends on these values.
    EXPECT_EQ(instruction_size(OP_LINE), 6);
    EXPECT_EQ(instruction_size(OP_CHAR), 2);
    EXPECT_EQ(instruction_size(OP_GLOBAL), 5);
    EXPECT_EQ(instruction_size(OP_CODE_ARG), 5);
    EXPECT_EQ(instruction_size(OP_LOCAL), 9);
    EXPECT_EQ(instruction_size(OP_COND), 9);
    EXPECT_EQ(instruction_size(OP_FOR), 10);
    EXPECT_EQ(instruction_size(OP_ASSIGN_OP), 1);
    EXPECT_EQ(instruction_size(OP_SEMI), 1);
}

TEST(Expressions, AndChainOffsetReachesTheTokenAfterTheChain) {
    // z = a && b && c || d ;
    std::vector<uint8_t> code = begin_body("BEGIN { z = a && b && c || d; }");
    // z = a: 5 + 1 + 5 bytes, then OP_AND and its field.
    ASSERT_EQ(code[11], OP_AND);
    size_t and_field = 12;
    // Offsets count from the field itself, not from the opcode before it. Here the field at 12
    // holds 15 and leads to byte 27, past its own 4 bytes, b (5), the second && (1) and c (5).
    size_t after_and_chain = and_field + operand_at(code, and_field);
    EXPECT_EQ(code[after_and_chain], OP_OR);  // the chain ends at ||
    // The second && has no field: b is followed directly by OP_AND and c.
    EXPECT_EQ(code[16 + 5], OP_AND);
    EXPECT_EQ(code[16 + 6], OP_GLOBAL);
    // The || starts a chain of its own, with its field at 28. Four bytes of field and five for d
    // bring it to the semicolon at 37, so the stored offset is 9.
    size_t or_field = after_and_chain + 1;
    EXPECT_EQ(code[or_field + operand_at(code, or_field)], OP_SEMI);
}

TEST(Expressions, ConditionalOffsets) {
    std::vector<uint8_t> code = begin_body("BEGIN { v = a ? b : c; w = 1; }");
    ASSERT_EQ(code[11], OP_COND);
    size_t field = 12;
    // OP_COND has two offsets, and both are measured from the first field at 12. The first holds
    // 14 and gives 26, where c starts just after the colon; the second, stored at 16, holds 19 and
    // gives 31, the semicolon.
    size_t false_branch = field + operand_at(code, field);
    size_t end = field + operand_at(code, field + 4);
    EXPECT_EQ(code[false_branch - 1], OP_COLON);
    EXPECT_EQ(code[false_branch], OP_GLOBAL);
    EXPECT_EQ(code[end], OP_SEMI);
    EXPECT_EQ(end, false_branch + 5);
}

TEST(Expressions, NestedConditionalGroupsToTheRight) {
    std::vector<uint8_t> code = begin_body("BEGIN { v = a ? b : c ? d : e; }");
    size_t field = 12;
    size_t false_branch = field + operand_at(code, field);
    // The false branch is the whole inner conditional, with its own fields.
    EXPECT_EQ(code[false_branch + 5], OP_COND);
    // Outer and inner conditional end at the same semicolon, byte 51. The outer offset is 39 from
    // its field at 12, the inner one 19 from its field at 32, so each has to be filled in
    // separately.
    EXPECT_EQ(code[field + operand_at(code, field + 4)], OP_SEMI);
    size_t inner = false_branch + 6;
    EXPECT_EQ(code[inner + operand_at(code, inner + 4)], OP_SEMI);
}

TEST(Expressions, CompoundAssignmentIsTwoBytes) {
    std::vector<uint8_t> code = begin_body("BEGIN { x += 1; x ^= 2; x <<= 3; }");
    // The operator is written as its ordinary opcode right after OP_ASSIGN_OP, so OP_ADD here
    // means the same operation as in a plain "x + 1".
    EXPECT_EQ(listing(code),
              "OP_GLOBAL 56\nOP_ASSIGN_OP\nOP_ADD\nOP_INTEGER 1\nOP_SEMI\n"
              "OP_GLOBAL 56\nOP_ASSIGN_OP\nOP_POW\nOP_INTEGER 2\nOP_SEMI\n"
              "OP_GLOBAL 56\nOP_ASSIGN_OP\nOP_SHL\nOP_INTEGER 3\nOP_SEMI\n");
}

TEST(Expressions, DeferredArgumentOfSubCarriesItsLength) {
    std::vector<uint8_t> code = begin_body("BEGIN { sub(/a/, \"b\" x, s); }");
    EXPECT_EQ(listing(code),
              "OP_BUILTIN 21\nOP_LPAREN\nOP_REGEX /a/\nOP_COMMA\nOP_CODE_ARG 14\nOP_STRING \"b\""
              "\nOP_GLOBAL 56\nOP_COMMA\nOP_GLOBAL 57\nOP_RPAREN\nOP_SEMI\n");
    // The length runs from the length field to the "," after the argument.
    size_t field = 13;
    ASSERT_EQ(code[field - 1], OP_CODE_ARG);
    // Stops the test before the next line if a wrong length would index past the end of the code.
    ASSERT_LT(field + operand_at(code, field), code.size());
    EXPECT_EQ(code[field + operand_at(code, field)], OP_COMMA);
}

TEST(Expressions, BuiltinsAndSharedKeywordSpellings) {
    std::vector<uint8_t> code = begin_body(
        "BEGIN { srchrecord(a); fsrchrecord(f, a); v = log10(1) log(1) acos(1); getline; "
        "print; print /x/; n = RSTART + MSTART + CLENGTH; }");
    // The text mixes many constructs, so the checks look for fragments instead of a full listing.
    // log10 must be taken as one name: scanned as log followed by 10, it would not give builtin 55
    // with "(" directly after it.
    std::string l = listing(code);
    EXPECT_NE(l.find("OP_BUILTIN 11\n"), std::string::npos);
    EXPECT_NE(l.find("OP_BUILTIN 12\n"), std::string::npos);
    EXPECT_NE(l.find("OP_BUILTIN 55\nOP_LPAREN"), std::string::npos);
    EXPECT_NE(l.find("OP_BUILTIN 48\nOP_LPAREN"), std::string::npos);
    EXPECT_NE(l.find("OP_BUILTIN 53\nOP_LPAREN"), std::string::npos);
    // Without arguments, getline and print are followed at once by the semicolon: the compiler
    // writes no implied operand.
    EXPECT_NE(l.find("OP_BUILTIN 7\nOP_SEMI"), std::string::npos);
    EXPECT_NE(l.find("OP_BUILTIN 1\nOP_SEMI"), std::string::npos);
    EXPECT_NE(l.find("OP_BUILTIN 1\nOP_REGEX"), std::string::npos);
    // These names resolve to built-in variables, whose numbers lie below 56, so they do not create
    // user variables.
    EXPECT_NE(l.find("OP_GLOBAL 3\nOP_ADD\nOP_GLOBAL 5\nOP_ADD\nOP_GLOBAL 1\n"), std::string::npos);
}

TEST(Scanner, NumbersInTheirBases) {
    // A leading 0 means octal (017 is 15) and 0x means hexadecimal. 3000000000 does not fit in 32
    // signed bits and wraps to 3000000000 - 4294967296 = -1294967296. A point or an exponent makes
    // a double even when the value is whole, and D works as an exponent letter like e.
    std::vector<uint8_t> code =
        begin_body("BEGIN { a = 017; a = 0x1f; a = 3000000000; a = .5; a = 1e3; a = 2D2; }");
    EXPECT_EQ(listing(code),
              "OP_GLOBAL 56\nOP_ASSIGN\nOP_INTEGER 15\nOP_SEMI\n"
              "OP_GLOBAL 56\nOP_ASSIGN\nOP_INTEGER 31\nOP_SEMI\n"
              "OP_GLOBAL 56\nOP_ASSIGN\nOP_INTEGER -1294967296\nOP_SEMI\n"
              "OP_GLOBAL 56\nOP_ASSIGN\nOP_DOUBLE 0.5\nOP_SEMI\n"
              "OP_GLOBAL 56\nOP_ASSIGN\nOP_DOUBLE 1000\nOP_SEMI\n"
              "OP_GLOBAL 56\nOP_ASSIGN\nOP_DOUBLE 200\nOP_SEMI\n");
}

TEST(Scanner, StringEscapesAndSharedConstants) {
    std::vector<uint8_t> code = begin_body(
        "BEGIN { a = \"\\N\\s\\101\\x41\\q\\\\\"; b = \"same\"; c = \"same\"; "
        "d = /re/; e = /re/; f = 'x'; g = '''; h = '\\t'; }");
    EXPECT_EQ(listing(code),
              "OP_GLOBAL 56\nOP_ASSIGN\nOP_STRING \"\n AAq\\\"\nOP_SEMI\n"
              "OP_GLOBAL 57\nOP_ASSIGN\nOP_STRING \"same\"\nOP_SEMI\n"
              "OP_GLOBAL 58\nOP_ASSIGN\nOP_STRING \"same\"\nOP_SEMI\n"
              "OP_GLOBAL 59\nOP_ASSIGN\nOP_REGEX /re/\nOP_SEMI\n"
              "OP_GLOBAL 60\nOP_ASSIGN\nOP_REGEX /re/\nOP_SEMI\n"
              "OP_GLOBAL 61\nOP_ASSIGN\nOP_CHAR 120\nOP_SEMI\n"
              "OP_GLOBAL 62\nOP_ASSIGN\nOP_CHAR 39\nOP_SEMI\n"
              "OP_GLOBAL 63\nOP_ASSIGN\nOP_CHAR 9\nOP_SEMI\n");
    // Equal constants share one number.
    EXPECT_EQ(operand_at(code, 19), operand_at(code, 31));
    // Each assignment takes 12 bytes (5 + 1 + 5 + 1) and its constant number starts at byte 7 of
    // the statement. The strings of b and c are therefore at 19 and 31, the regexes of d and e at
    // 43 and 55.
    EXPECT_EQ(operand_at(code, 43), operand_at(code, 55));
}

TEST(Scanner, TildeIsComplementAndDoubleTildeMatches) {
    // With a single ~ no match instruction is written: a and the complement of b simply stand next
    // to each other. Matching takes ~~ or !~.
    std::vector<uint8_t> code = begin_body("BEGIN { r = a ~ b; r = a ~~ /x/; r = a !~ b; }");
    EXPECT_EQ(listing(code),
              "OP_GLOBAL 56\nOP_ASSIGN\nOP_GLOBAL 57\nOP_COMPL\nOP_GLOBAL 58\nOP_SEMI\n"
              "OP_GLOBAL 56\nOP_ASSIGN\nOP_GLOBAL 57\nOP_MATCH\nOP_REGEX /x/\nOP_SEMI\n"
              "OP_GLOBAL 56\nOP_ASSIGN\nOP_GLOBAL 57\nOP_NOMATCH\nOP_GLOBAL 58\nOP_SEMI\n");
}

TEST(Scanner, SlashDividesAfterAnOperand) {
    // The scanner has to know whether an operand came before the slash. If it did not, "/ c /"
    // would be read as a regex constant, and "/=" as the start of one.
    std::vector<uint8_t> code = begin_body("BEGIN { a = b / c / d; a /= 2; }");
    EXPECT_EQ(listing(code),
              "OP_GLOBAL 56\nOP_ASSIGN\nOP_GLOBAL 57\nOP_DIV\nOP_GLOBAL 58\nOP_DIV\nOP_GLOBAL "
              "59\nOP_SEMI\nOP_GLOBAL 56\nOP_ASSIGN_OP\nOP_DIV\nOP_INTEGER 2\nOP_SEMI\n");
}

TEST(Scanner, LongIdentifierSplitsAt1024) {
    std::string name(1030, 'q');
    begin_body(("BEGIN { x = " + name + "; }").c_str());
    // x is 56 and the two parts of the name are 57 and 58, since 1030 is 1024 + 6. The excess
    // characters are not dropped; they form a second identifier. Checking the count first keeps
    // the reads of both names within the table.
    ASSERT_EQ(g_variables.count, BUILTIN_VARIABLE_COUNT + 3);
    EXPECT_EQ(std::string(g_variables.names[57]), std::string(1024, 'q'));
    EXPECT_EQ(std::string(g_variables.names[58]), "qqqqqq");
}

TEST(Scanner, LineMarksCarryLineNumbersAndFile) {
    compile_file_text("BEGIN {\n  x = 1;\r\n  y = \"a\\\n     b\";\n}\n");
    std::vector<uint8_t> code = flat(g_program.begin_actions[0]);
    EXPECT_EQ(listing(code),
              "OP_LINE 1 1\nOP_LBRACE\nOP_LINE 2 1\nOP_GLOBAL 56\nOP_ASSIGN\nOP_INTEGER "
              "1\nOP_SEMI\nOP_LINE 3 1\nOP_GLOBAL 57\nOP_ASSIGN\nOP_STRING \"ab\""
              "\nOP_SEMI\nOP_LINE 5 1\nOP_RBRACE\nOP_END\n");
}

TEST(Statements, LoopHeadersAndBlocks) {
    std::vector<uint8_t> code = begin_body(
        "BEGIN { while (i < 3) i++; do i--; while (i); for (i = 0; i < 2; i++) x; "
        "for (k in a) y; for (;;) break; }");
    // Loop bodies go into blocks 1 to 5 in source order, and only the headers stay in the action.
    // The last number of OP_FOR is the size of the header up to OP_END_HEADER: for the counting
    // loop "(" 1, "i = 0;" 12, "i < 2;" 12, "i++" 6 and ")" 1 make 32. For "(;;)" it is 4, as
    // empty parts still keep their semicolons.
    EXPECT_EQ(listing(code),
              "OP_WHILE 1\nOP_LPAREN\nOP_GLOBAL 56\nOP_LT\nOP_INTEGER 3\nOP_RPAREN\nOP_END_HEADER\n"
              "OP_DO 2 8\nOP_DO_WHILE\nOP_LPAREN\nOP_GLOBAL 56\nOP_RPAREN\nOP_SEMI\n"
              "OP_FOR 1 3 32\nOP_LPAREN\nOP_GLOBAL 56\nOP_ASSIGN\nOP_INTEGER 0\nOP_SEMI\n"
              "OP_GLOBAL 56\nOP_LT\nOP_INTEGER 2\nOP_SEMI\nOP_GLOBAL 56\nOP_INCR\nOP_RPAREN\n"
              "OP_END_HEADER\n"
              "OP_FOR 10 4 13\nOP_LPAREN\nOP_GLOBAL 58\nOP_IN\nOP_GLOBAL 59\nOP_RPAREN\n"
              "OP_END_HEADER\n"
              "OP_FOR 1 5 4\nOP_LPAREN\nOP_SEMI\nOP_SEMI\nOP_RPAREN\nOP_END_HEADER\n");
    EXPECT_EQ(listing(flat(code_block(1))), "OP_GLOBAL 56\nOP_INCR\nOP_SEMI\nOP_END\n");
    EXPECT_EQ(listing(flat(code_block(2))), "OP_GLOBAL 56\nOP_DECR\nOP_SEMI\nOP_END\n");
    EXPECT_EQ(listing(flat(code_block(5))), "OP_BREAK\nOP_SEMI\nOP_END\n");
}

TEST(Statements, IfElseStoresTwoBlocksAndDropsElse) {
    std::vector<uint8_t> code = begin_body("BEGIN { if (a) b; else { c; } }");
    // The two operands are the blocks of the branches, so nothing has to mark the else in the
    // code. Braces written around a branch are kept inside its block.
    EXPECT_EQ(listing(code), "OP_IF 1 2\nOP_LPAREN\nOP_GLOBAL 56\nOP_RPAREN\nOP_END_HEADER\n");
    EXPECT_EQ(listing(flat(code_block(1))), "OP_GLOBAL 57\nOP_SEMI\nOP_END\n");
    EXPECT_EQ(listing(flat(code_block(2))),
              "OP_LBRACE\nOP_GLOBAL 58\nOP_SEMI\nOP_RBRACE\nOP_END\n");
}

TEST(Statements, SwitchLabelsEachGetABlock) {
    std::vector<uint8_t> code =
        begin_body("BEGIN { switch (x) { case 1: a; case 2, 3: default: c; } }");
    EXPECT_EQ(listing(code), "OP_SWITCH 1 7\nOP_LPAREN\nOP_GLOBAL 56\nOP_RPAREN\nOP_END_HEADER\n");
    std::vector<uint8_t> body = flat(code_block(1));
    // Labels stay in the switch's own block while the statements after each one get a block of
    // their own. Block 0 means no statements stand between a label and the next, as for "case 2,
    // 3:". The second number is the size up to OP_END_HEADER: 5 + 1 = 6 for "1:", 5 + 1 + 5 + 1 =
    // 12 for "2, 3:", and 1 for the bare colon of default.
    EXPECT_EQ(listing(body),
              "OP_LBRACE\nOP_CASE 2 6\nOP_INTEGER 1\nOP_COLON\nOP_END_HEADER\n"
              "OP_CASE 0 12\nOP_INTEGER 2\nOP_COMMA\nOP_INTEGER 3\nOP_COLON\nOP_END_HEADER\n"
              "OP_DEFAULT 3 1\nOP_COLON\nOP_END_HEADER\nOP_RBRACE\nOP_END\n");
    EXPECT_EQ(listing(flat(code_block(2))), "OP_GLOBAL 57\nOP_SEMI\nOP_END\n");
    EXPECT_EQ(listing(flat(code_block(3))), "OP_GLOBAL 58\nOP_SEMI\nOP_END\n");
}

TEST(Statements, LocalFramesAndScope) {
    std::vector<uint8_t> code =
        begin_body("BEGIN { a = 1; { local a, b = a, c; a = 2; { local d; d = b; } } a = 3; }");
    // The operands of OP_LOCAL are a frame and a position in it, so the inner block reaches the
    // outer b as 0 1 and its own d as 1 0. In "local a, b = a, c" the initializer still reads the
    // global a (56); the local a takes over once the declaration is complete. After the closing
    // brace, a is 56 again.
    EXPECT_EQ(listing(code),
              "OP_GLOBAL 56\nOP_ASSIGN\nOP_INTEGER 1\nOP_SEMI\n"
              "OP_LBRACE\nOP_LOCAL_DECL 0 4\nOP_LOCAL 0 0\nOP_COMMA\nOP_LOCAL 0 1\nOP_ASSIGN\n"
              "OP_GLOBAL 56\nOP_COMMA\nOP_LOCAL 0 2\nOP_SEMI\n"
              "OP_LOCAL 0 0\nOP_ASSIGN\nOP_INTEGER 2\nOP_SEMI\n"
              "OP_LBRACE\nOP_LOCAL_DECL 1 2\nOP_LOCAL 1 0\nOP_SEMI\nOP_LOCAL 1 0\nOP_ASSIGN\n"
              "OP_LOCAL 0 1\nOP_SEMI\nOP_RBRACE\nOP_RBRACE\n"
              "OP_GLOBAL 56\nOP_ASSIGN\nOP_INTEGER 3\nOP_SEMI\n");
    // The names of the frame remain in the table after its scope has closed.
    EXPECT_EQ(local_list_size(0), 3);
    EXPECT_STREQ(g_variables.local_lists[0].names[1], "b");
}

TEST(Program, RulesRangesAndDefaultAction) {
    // A comma between two patterns makes a range, stored as pattern and stop_pattern. Each of
    // these is a block of its own, with its own line mark and OP_END.
    compile_file_text("/a/, /b/ { x = 1; } NR == 2\nBEGIN { y = 1; } END { z = 1; }\n");
    // "NR == 2" has no action on its line; it gets the default action.
    ASSERT_EQ(g_program.rules.size(), 2u);
    EXPECT_NE(g_program.rules[0].pattern, nullptr);
    EXPECT_NE(g_program.rules[0].stop_pattern, nullptr);
    EXPECT_EQ(listing(flat(g_program.rules[0].stop_pattern)),
              "OP_LINE 1 1\nOP_REGEX /b/\nOP_END\n");
    EXPECT_EQ(listing(flat(g_program.rules[1].pattern)),
              "OP_LINE 1 1\nOP_GLOBAL 12\nOP_EQ\nOP_INTEGER 2\nOP_END\n");
    // Pointer equality: the rule shares the one default block and does not hold a copy.
    EXPECT_EQ(g_program.rules[1].action, g_program.default_action);
    EXPECT_EQ(g_program.begin_actions.size(), 1u);
    EXPECT_EQ(g_program.end_actions.size(), 1u);
}

TEST(Program, CommasInsideParenthesesOfAPatternAreWritten) {
    // Both halves of the range contain commas. Only the comma outside parentheses and brackets
    // separates the patterns; the others must appear as OP_COMMA in the code.
    compile_file_text("index($0, \"a\"), t[1, 2] { x = 1; }\n");
    ASSERT_EQ(g_program.rules.size(), 1u);
    EXPECT_EQ(listing(flat(g_program.rules[0].pattern)),
              "OP_LINE 1 1\nOP_BUILTIN 23\nOP_LPAREN\nOP_FIELD\nOP_INTEGER 0\nOP_COMMA\n"
              "OP_STRING \"a\"\nOP_RPAREN\nOP_END\n");
    ASSERT_NE(g_program.rules[0].stop_pattern, nullptr);
    std::string stop = listing(flat(g_program.rules[0].stop_pattern));
    EXPECT_NE(stop.find("OP_LBRACKET\nOP_INTEGER 1\nOP_COMMA\nOP_INTEGER 2\nOP_RBRACKET\n"),
              std::string::npos)
        << stop;
}

TEST(Program, PatternAndBraceOnNextLineMakeTwoRules) {
    // The newline ends the first rule, which then gets the default action. The brace on the next
    // line starts a rule with a null pattern, whose action is the block in braces.
    compile_file_text("/x/\n{ y = 1; }\n");
    ASSERT_EQ(g_program.rules.size(), 2u);
    EXPECT_EQ(g_program.rules[0].action, g_program.default_action);
    EXPECT_EQ(g_program.rules[1].pattern, nullptr);
    EXPECT_NE(g_program.rules[1].action, nullptr);
}

TEST(Program, ConsecutiveGroupRulesFormOneGroup) {
    compile_file_text("GROUP /a/ { x = 1; }\nGROUP /b/\nGROUP /c/\n/d/ { y = 1; }\n");
    ASSERT_EQ(g_program.rules.size(), 2u);
    GroupRecord* g = g_program.rules[0].group;
    ASSERT_NE(g, nullptr);
    // The whole run of GROUP rules takes one place in the rule table, and /d/, which lacks the
    // word, ends it. Members are numbered from 1, and position i of actions and patterns belongs
    // to the member at position i of member_numbers.
    EXPECT_EQ(g->member_numbers, (std::vector<int32_t>{1, 2, 3}));
    ASSERT_EQ(g->actions.size(), 3u);
    EXPECT_NE(g->actions[0], nullptr);
    // A member without an action keeps a null pointer here as long as another member follows it;
    // the default action is filled in for the last one.
    EXPECT_EQ(g->actions[1], nullptr);
    EXPECT_EQ(g->actions[2], g_program.default_action);  // the last member
    EXPECT_EQ(listing(flat(g->patterns[1])), "OP_LINE 2 1\nOP_REGEX /b/\nOP_END\n");
    EXPECT_NE(g_program.rules[1].pattern, nullptr);
}

TEST(Program, FunctionsUsedBeforeAndAfterDefinitionBecomeCalls) {
    fresh_program();
    compile_utility_text(
        "BEGIN { r = f(1) g(2); q = 1; } function g(a, b) { return a; } "
        "function f(x) { return g(x); }",
        true);
    // Functions are numbered in the order of their definitions, not of their use: f is called
    // first but defined second, so it is 1 and g is 0.
    ASSERT_EQ(g_program.functions.size(), 2u);
    EXPECT_STREQ(g_program.functions[0].name, "g");
    EXPECT_EQ(g_program.functions[0].param_count, 2);
    // f and g were variables until the end; r and q are renumbered after them.
    ASSERT_EQ(g_variables.count, BUILTIN_VARIABLE_COUNT + 2);
    EXPECT_STREQ(g_variables.names[56], "r");
    EXPECT_STREQ(g_variables.names[57], "q");
    std::vector<uint8_t> begin = flat(g_program.begin_actions[0]);
    EXPECT_EQ(listing(std::vector<uint8_t>(begin.begin() + 7, begin.end())),
              "OP_GLOBAL 56\nOP_ASSIGN\nOP_CALL 1\nOP_LPAREN\nOP_INTEGER 1\nOP_RPAREN\n"
              "OP_CALL 0\nOP_LPAREN\nOP_INTEGER 2\nOP_RPAREN\nOP_SEMI\n"
              "OP_GLOBAL 57\nOP_ASSIGN\nOP_INTEGER 1\nOP_SEMI\nOP_RBRACE\nOP_END\n");
    std::vector<uint8_t> body = flat(g_program.functions[1].body);
    // g was defined before this body, so the call is known at once. The parameter x is frame 0,
    // position 0, even though g, compiled earlier, has parameters of its own.
    EXPECT_NE(listing(body).find("OP_RETURN\nOP_CALL 0\nOP_LPAREN\nOP_LOCAL 0 0\nOP_RPAREN"),
              std::string::npos);
}

TEST(Program, VariableArgumentsAndArrayParameters) {
    compile_file_text("function h(a, t, ...)\n{ t[1] = vargc; return vargv[1] a; }\n");
    ASSERT_EQ(g_program.functions.size(), 1u);
    const UserFunction& h = g_program.functions[0];
    EXPECT_TRUE(h.varargs);
    // The "..." adds vargc and vargv after the named parameters, which gives four: a, t, vargc,
    // vargv at positions 0 to 3.
    EXPECT_EQ(h.param_count, 4);
    EXPECT_STREQ(g_variables.local_lists[h.local_list].names[2], "vargc");
    EXPECT_STREQ(g_variables.local_lists[h.local_list].names[3], "vargv");
    EXPECT_EQ(h.array_flags[0], 0);
    // Nothing in the parameter list says that t is an array; the flag comes from the subscript in
    // the body. The parameter a is used as a plain value and keeps 0.
    EXPECT_EQ(h.array_flags[1], 1);
    EXPECT_EQ(h.array_flags[3], 1);
    std::string body = listing(flat(h.body));
    EXPECT_NE(body.find("OP_LOCAL 0 1\nOP_LBRACKET\nOP_INTEGER 1\nOP_RBRACKET\nOP_ASSIGN\n"
                        "OP_LOCAL 0 2\n"),
              std::string::npos);
}

TEST(Program, LongActionSplitsIntoPiecesWithoutSplittingOffsets) {
    std::string text = "BEGIN {";
    // One statement takes 52 bytes, so 400 of them make about 20,800 bytes, and each has three
    // instructions with offsets that a piece boundary could cut through.
    for (int i = 0; i < 400; ++i) text += " x = a && b || c ? d : e;";
    text += " }";
    fresh_program();
    compile_utility_text(text.c_str(), true);
    CodeBlock block = g_program.begin_actions[0];
    int pieces = 0;
    // A block is an array of pieces ended by one of length 0, which is why looking at p[1] is
    // valid for the last real piece.
    for (CodePiece* p = block; p->length != 0; ++p) {
        ++pieces;
        EXPECT_LE(p->length, CODE_BUFFER_SIZE);
        bool last = p[1].length == 0;
        EXPECT_EQ(p->code[p->length - 1], last ? OP_END : OP_NEXT_PIECE);
        // Every offset in the piece lands inside the same piece.
        for (int32_t at = 0; at < p->length - 1; at += instruction_size(p->code[at])) {
            uint8_t op = p->code[at];
            if (op == OP_AND || op == OP_OR || op == OP_COND) {
                // The operands must lie inside the piece before the offset can be read from them.
                ASSERT_LE(at + instruction_size(op), p->length);
                int32_t target = at + 1 + read_i32(p->code + at + 1);
                EXPECT_LT(target, p->length);
            }
        }
    }
    // Three pieces guarantee that at least one has a neighbour on both sides.
    EXPECT_GE(pieces, 3);
    // block_length counts the linking byte of each piece but the last, and flattening removes
    // these, so the two sizes differ by pieces - 1.
    EXPECT_EQ(flatten_block(block).size(), size_t(block_length(block) - (pieces - 1)));
}

TEST(Program, HundredthPieceIsActionTooLong) {
    std::string text = "BEGIN {";
    // Each statement is 12 bytes, about 360,000 in all. EXPECT_EXIT runs the compilation in a
    // child process, so the exit leaves the test program and its tables untouched.
    for (int i = 0; i < 30000; ++i) text += " x = 1;";
    text += " }";
    EXPECT_EXIT(
        {
            fresh_program();
            compile_utility_text(text.c_str(), true);
        },
        testing::ExitedWithCode(6), "Error \\(6030\\): Action Too Long");
}

TEST(Program, ExecuteTextCompilesAndReleasesItsBlocks) {
    fresh_program();
    compile_utility_text("BEGIN { q = 1; }", true);
    int32_t blocks = code_block_count();
    const char* lines[] = {"if (q) r = 2;", "s = 3;"};
    ExecuteText code = compile_execute_text(lines, 2, false);
    EXPECT_EQ(code.first_block_number, blocks + 1);
    EXPECT_EQ(code_block_count(), blocks + 1);
    EXPECT_EQ(listing(flat(code.block)),
              "OP_LINE 0 0\nOP_IF " + std::to_string(blocks + 1) +
                  " 0\nOP_LPAREN\nOP_GLOBAL 56\nOP_RPAREN\nOP_END_HEADER\nOP_LINE 2 0\n"
                  "OP_GLOBAL 58\nOP_ASSIGN\nOP_INTEGER 3\nOP_SEMI\nOP_END\n");
    release_execute_code(code);
    // Releasing gives the block numbers back, but the variables stay: r and s keep 57 and 58, so x
    // in the next text becomes 59.
    EXPECT_EQ(code_block_count(), blocks);

    // The end of the text ends the last statement.
    const char* unterminated[] = {"x = 3 + 4"};
    code = compile_execute_text(unterminated, 1, false);
    EXPECT_EQ(listing(flat(code.block)),
              "OP_LINE 0 0\nOP_GLOBAL 59\nOP_ASSIGN\nOP_INTEGER 3\nOP_ADD\nOP_INTEGER 4\nOP_END\n");
    release_execute_code(code);

    const char* expression[] = {"q + 4"};
    // With true as the last argument, the text is compiled as a bare expression that needs no
    // semicolon.
    code = compile_execute_text(expression, 1, true);
    EXPECT_EQ(listing(flat(code.block)),
              "OP_LINE 0 0\nOP_GLOBAL 56\nOP_ADD\nOP_INTEGER 4\nOP_END\n");
    release_execute_code(code);
}

TEST(Program, RecoveringExecuteAbandonsABrokenText) {
    fresh_program();
    int32_t blocks = code_block_count();
    const char* broken[] = {"if (q) { r = (2; }"};
    // With both flags set, an error throws ExecuteAbort instead of ending the process. They are
    // global, so they must be cleared again before later tests, some of which expect an exit.
    g_errors.execute_running = true;
    g_errors.execute_recovers = true;
    testing::internal::CaptureStderr();
    EXPECT_THROW(compile_execute_text(broken, 1, false), ExecuteAbort);
    std::string err = testing::internal::GetCapturedStderr();
    g_errors.execute_running = false;
    g_errors.execute_recovers = false;
    EXPECT_NE(err.find("Error (5240)"), std::string::npos);
    // The error comes inside the braces of the then-branch, after compilation of a nested block
    // has begun, yet the block count must be back at its old value.
    EXPECT_EQ(code_block_count(), blocks);
    // The compiler is usable again afterwards.
    const char* good[] = {"r = 1;"};
    ExecuteText code = compile_execute_text(good, 1, false);
    EXPECT_NE(code.block, nullptr);
    release_execute_code(code);
}

// An abandoned text leaves none of its names, `local` lists or constants
// behind, and a later text with the same constants gets live ones; a text
// that ran takes its `local` lists with its code.
TEST(Program, ExecuteTextLeavesNoNamesOrConstantsBehind) {
    fresh_program();
    int variables = variable_count();
    int lists = local_list_count();
    int strings = string_constant_count();
    int regexes = regex_constant_count();
    // The mistake stands at the end on purpose: by then the local list, the variable u and both
    // constants have been entered and must be taken out again.
    const char* broken[] = {"local t; u = \"fresh\" ~~ /fr+/; v = (;"};
    g_errors.execute_running = true;
    g_errors.execute_recovers = true;
    testing::internal::CaptureStderr();
    EXPECT_THROW(compile_execute_text(broken, 1, false), ExecuteAbort);
    testing::internal::GetCapturedStderr();
    g_errors.execute_running = false;
    g_errors.execute_recovers = false;
    EXPECT_EQ(variable_count(), variables);
    EXPECT_EQ(local_list_count(), lists);
    EXPECT_EQ(string_constant_count(), strings);
    EXPECT_EQ(regex_constant_count(), regexes);

    const char* again[] = {"local t; w = \"fresh\" ~~ /fr+/;"};
    ExecuteText code = compile_execute_text(again, 1, false);
    ASSERT_NE(code.block, nullptr);
    // The listing looks the constants up by number, so finding their texts shows that the numbers
    // in the code refer to entries that exist now, not to those removed with the broken text.
    std::string text = listing(flat(code.block));
    EXPECT_NE(text.find("OP_STRING \"fresh\""), std::string::npos) << text;
    EXPECT_NE(text.find("OP_REGEX /fr+/"), std::string::npos) << text;
    EXPECT_EQ(local_list_count(), lists + 1);
    release_execute_code(code);
    EXPECT_EQ(local_list_count(), lists);
}

TEST(Fetch, LineMarksAndPieceEndsAreInvisible) {
    init_values();
    init_fetch();
    uint8_t first[] = {OP_LINE, 7, 0, 0, 0, 2, OP_INTEGER, 5, 0, 0, 0, OP_NEXT_PIECE};
    uint8_t second[] = {OP_LINE, 9, 0, 0, 0, 2, OP_ADD, OP_STRING, 0, 0, 0, 0, OP_END};
    // The code below refers to string constant 0, so there must be one, even when this test runs
    // alone.
    if (string_constant_count() == 0) add_string_constant("s");
    CodePiece block[] = {{first, sizeof first}, {second, sizeof second}, {nullptr, 0}};
    position_at_block(block);
    EXPECT_EQ(fetch(), OP_INTEGER);
    EXPECT_EQ(g_fetch.current_line, 7);
    EXPECT_EQ(g_fetch.current_utility, 2);
    StackEntry* operand = g_fetch.current_operand;
    ASSERT_NE(operand, nullptr);
    EXPECT_EQ(operand->cell->type, CELL_INTEGER);
    EXPECT_EQ(operand->cell->value.integer, 5);
    // A fetch that yields an operand hands over an entry, which the test must release; operators
    // such as OP_ADD bring none to release here.
    release_entry(operand);
    EXPECT_EQ(fetch(), OP_ADD);
    EXPECT_EQ(g_fetch.current_line, 9);
    EXPECT_EQ(fetch(), OP_STRING);
    EXPECT_EQ(g_fetch.current_operand->cell->value.string, string_constant_text(0));
    release_entry(g_fetch.current_operand);
    EXPECT_EQ(fetch(), OP_END);
    EXPECT_EQ(fetch(), OP_END);  // reading past the end keeps returning OP_END
}

TEST(Fetch, EntryPoolFallsBackToTheHeap) {
    init_values();
    init_fetch();
    std::vector<StackEntry*> taken;
    // One more than the pool can hold, so at least one entry must come from the heap. The check
    // below allows more than one, as slots may already be in use.
    for (int i = 0; i < ENTRY_POOL_SIZE + 1; ++i) taken.push_back(new_entry());
    int heap = 0;
    for (StackEntry* e : taken) heap += e->pool_slot == ENTRY_HEAP;
    EXPECT_GE(heap, 1);
    for (StackEntry* e : taken) free_entry(e);
    // All entries have been freed by now, so a new one must come from the pool again.
    StackEntry* again = new_entry();
    EXPECT_NE(again->pool_slot, ENTRY_HEAP);
    free_entry(again);
}

TEST(Fetch, StackLimits) {
    init_values();
    init_fetch();
    StackEntry entry;
    // The entry is a local variable, so it is marked as belonging to neither the pool nor the
    // heap.
    entry.pool_slot = ENTRY_STATIC;
    EXPECT_EQ(peek(0), nullptr);
    push(&entry);
    EXPECT_EQ(peek(0), &entry);
    EXPECT_EQ(pop(), &entry);
    // An empty stack gives a null pointer from peek but a fatal error from pop. Both failing cases
    // run in child processes, so the stack here stays empty.
    EXPECT_EXIT(pop(), testing::ExitedWithCode(4), "Error \\(4530\\): Stack Underflow");
    EXPECT_EXIT(
        {
            for (int i = 0; i <= EVAL_STACK_SIZE; ++i) push(&entry);
        },
        testing::ExitedWithCode(6), "Error \\(6070\\): Stack Overflow");
}

namespace {

// The report of the compilation error in `text` (a utility file when
// `as_file`), with the run kept alive as a recovering `execute` keeps it.
std::string error_report(const std::string& text, bool as_file) {
    fresh_program();
    g_errors.execute_running = true;
    g_errors.execute_recovers = true;
    testing::internal::CaptureStderr();
    std::FILE* f = nullptr;
    try {
        if (as_file) {
            f = std::tmpfile();
            std::fputs(text.c_str(), f);
            std::rewind(f);
            compile_utility_file(f, add_utility_file("t.awk", "t.awk", ""), true);
        } else {
            compile_utility_text(text.c_str(), true);
        }
    } catch (const ExecuteAbort&) {
    }
    // Placed after the catch so that the file is closed whether compiling finished or was
    // abandoned.
    if (f) std::fclose(f);
    g_errors.execute_running = false;
    g_errors.execute_recovers = false;
    return testing::internal::GetCapturedStderr();
}

bool ends_with(const std::string& text, const std::string& tail) {
    // The size test must come first: for a shorter text the subtraction would wrap around to a
    // huge position.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(Excerpt, CaretUnderTheTokenWhereCompilingStopped) {
    struct Case {
        const char* text;
        bool as_file;
        // The expected end of the report: the source line, then the caret line. Comparing just the
        // end leaves the wording of the message open.
        const char* excerpt;
    };
    const Case cases[] = {
        // A missing ";" before "}" is shown at the end of the statement.
        {"{ print $0 }", false, "{ print $0 }\n          ^\n"},
        {"BEGIN { x = 12    }", false, "BEGIN { x = 12    }\n              ^\n"},
        {"BEGIN { x = (1; }", false, "BEGIN { x = (1; }\n              ^\n"},
        {"index($0, ) { print; }", false, "index($0, ) { print; }\n          ^\n"},
        {"BEGIN { print \"abc }", false, "BEGIN { print \"abc }\n              ^\n"},
        // At the end of the text, just after the last token.
        {"BEGIN { x = (1", false, "BEGIN { x = (1\n              ^\n"},
        {"/a/, /b/, /c/", false, "/a/, /b/, /c/\n        ^\n"},
        // An assignment to what is no variable: the caret is under its "=".
        {"BEGIN { 3 = x; }", false, "BEGIN { 3 = x; }\n          ^\n"},
        {"BEGIN", false, "BEGIN\n     ^\n"},
        // In a file the line is numbered; tabs stay tabs under the caret,
        // and blank and comment lines before the "}" are passed over.
        {"BEGIN {\n\tx = 1\n\n  # c\n}\n", true, "Line 2: \tx = 1\n        \t     ^\n"},
        {"BEGIN { }\n\nsubstr($0, 1, ) { }\n", true,
         "Line 3: substr($0, 1, ) { }\n                      ^\n"},
        {"{ s = \"ab\\\n   cd\" y ( }\n", true, "Line 2:    cd\" y ( }\n                   ^\n"},
    };
    for (const Case& c : cases) {
        std::string report = error_report(c.text, c.as_file);
        EXPECT_TRUE(ends_with(report, c.excerpt)) << c.text << "\n" << report;
    }
}

TEST(Excerpt, NoExcerptOutsideACompilation) {
    fresh_program();
    compile_utility_text("BEGIN { x = 1; }", true);
    g_errors.execute_running = true;
    g_errors.execute_recovers = true;
    testing::internal::CaptureStderr();
    // The earlier compilation finished normally, so its text must no longer be treated as the
    // place of an error reported now.
    EXPECT_THROW(report_error(4070), ExecuteAbort);
    std::string report = testing::internal::GetCapturedStderr();
    g_errors.execute_running = false;
    g_errors.execute_recovers = false;
    EXPECT_EQ(report.find('^'), std::string::npos) << report;
}

// Each trap draws its warning under --lint and nothing without it.
TEST(Lint, CompileTimeWarningsOnlyInLintMode) {
    struct Case {
        const char* text;
        const char* number;
    };
    const Case cases[] = {
        {"BEGIN { s = tolower(\"A\"); }", "Error (8010)"},
        {"$0 ~ /x/ { n++; }", "Error (8020)"},
        {"{ print $1 > \"f\"; }", "Error (8040)"},
        {"{ getline < \"f\"; }", "Error (8050)"},
        {"{ NF++; }", "Error (8060)"},
        {"{ a[1, 2] = 1; }", "Error (8070)"},
        {"BEGIN { x = /a(b/; }", "Error (8080)"},
    };
    for (bool lint : {false, true}) {
        for (const Case& c : cases) {
            fresh_program();
            // Switched on after the reset, so compiling the default action there adds nothing to
            // the captured report, and switched off again before the checks because the flag is
            // global.
            g_lint.on = lint;
            testing::internal::CaptureStderr();
            compile_utility_text(c.text, true);
            std::string report = testing::internal::GetCapturedStderr();
            g_lint.on = false;
            if (lint)
                EXPECT_NE(report.find(c.number), std::string::npos) << c.text << "\n" << report;
            else
                EXPECT_EQ(report, "") << c.text;
        }
    }
}

// A line that continues over a newline only after an operator, and a
// definition that comes after its call, draw nothing.
TEST(Lint, NoWarningOnCorrectCode) {
    fresh_program();
    g_lint.on = true;
    testing::internal::CaptureStderr();
    // Several parts are near relatives of the traps above: "(x > 1)" in parentheses after print,
    // --NF where NF++ warns, ~~ in place of ~, and t[$1][$2] where a[1, 2] warns. The empty report
    // shows that the checks tell them apart.
    compile_file_text(
        "BEGIN { x = 1 +\n  2; s = \"a\" \"b\"; print f(x), (x > 1), x >> 1; --NF; }\n"
        "function f(v) { return v; }\n$1 ~~ /a|b/ { t[$1][$2]++; }\n");
    std::string report = testing::internal::GetCapturedStderr();
    g_lint.on = false;
    EXPECT_EQ(report, "");
}
