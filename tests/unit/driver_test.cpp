/*
 * Exercises the command-line layer from the bottom up: the option scanner alone, the reader that
 * acts on its letters, assignments and operands, then file search, directory facts and the usage
 * text. Argument vectors come from a helper whose words can be overwritten in place, because the
 * reader blanks what it consumes and the tests then inspect what is left. Reader state lives in
 * the global g_driver and in the built-in variable cells, so fixtures initialise them before a
 * test and tests with several command lines reset in between. Calls expected to end the process
 * run inside EXPECT_EXIT, in a child whose changes to globals never reach the parent.
 */
#include "driver/driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "compiler/lint.h"
#include "driver/file_search.h"
#include "driver/options.h"
#include "driver/startup.h"
#include "platform/file_info.h"
#include "values/arrays.h"
#include "values/value_cell.h"
#include "values/variables.h"

namespace {

// A modifiable argument vector, as main receives it.
struct Args {
    // Owns the characters that argv points into. It must not grow or shrink after construction,
    // and an Args must not be copied, since the copy's pointers would still refer to the
    // original's strings.
    std::vector<std::string> text;
    std::vector<char*> argv;
    explicit Args(std::vector<std::string> words) : text(std::move(words)) {
        // The program name goes in before any pointer is taken, because inserting moves the
        // strings. Word i of the list given therefore ends up as argv[i + 1].
        text.insert(text.begin(), "orvek");
        for (auto& t : text) argv.push_back(t.data());
        // The closing null is not counted by argc(), just as in main. The lint test relies on it
        // when it looks one past the last word after the vector has become shorter.
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(text.size()); }
    char** v() { return argv.data(); }
    // Reads through the pointer and not from text: a word blanked by a null in its first byte
    // shows as empty here, while the std::string would still report its old length.
    std::string at(int i) const { return argv[i]; }
};

// One answer of scan_option. A null argument is stored as an empty string, so the expected tables
// cannot tell a letter without an argument from one with an empty argument, as in "-F()".
struct Scanned {
    int letter;
    std::string argument;
};

// Runs the scanner over the arguments the way the reader does, collecting
// every letter (0 entries included) until the arguments are exhausted.
std::vector<Scanned> scan_all(Args& args, const char* options) {
    OptionScanner s;
    std::vector<Scanned> out;
    while (!s.ended && s.index < args.argc()) {
        int letter = scan_option(s, args.argc(), args.v(), options);
        out.push_back({letter, s.argument ? s.argument : ""});
        // A 0 for an operand or a refused letter leaves the index on that word, so the loop has to
        // step over it itself or it would never end.
        if (letter == 0) ++s.index;
    }
    return out;
}

}  // namespace

// A letter's argument may be the rest of the word, the next word, or text in parentheses. Only
// parentheses let more letters follow in the same word: "-f(a.awk)v(x=1)" yields f, then v, then 0
// at the end of the word. Without the closing one, as in "-v(x=1", the argument runs to the end of
// the word.
TEST(OptionScanner, ClustersAndOptionArguments) {
    struct Case {
        std::vector<std::string> args;
        std::vector<Scanned> expected;
    } cases[] = {
        {{"-F:"}, {{'F', ":"}, {0, ""}}},
        {{"-v", "a=1"}, {{'v', "a=1"}}},
        {{"-f(a.awk)v(x=1)"}, {{'f', "a.awk"}, {'v', "x=1"}, {0, ""}}},
        {{"-v(x=1"}, {{'v', "x=1"}, {0, ""}}},
        {{"-vx=hello world"}, {{'v', "x=hello world"}, {0, ""}}},
        {{"-F()"}, {{'F', ""}, {0, ""}}},
        {{"-W", "-d"}, {{'W', ""}, {0, ""}}},  // 'd' is not a main option letter
    };
    for (auto& c : cases) {
        Args args(c.args);
        // The case with "-d" makes the scanner complain. The text is swallowed here because only
        // letters and arguments are compared; the wording has its own test below.
        testing::internal::CaptureStderr();
        auto got = scan_all(args, MAIN_OPTIONS);
        testing::internal::GetCapturedStderr();
        // Must stop the test on a mismatch, as the loop below indexes got by the expected length.
        ASSERT_EQ(got.size(), c.expected.size()) << c.args[0];
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(got[i].letter, c.expected[i].letter) << c.args[0] << " #" << i;
            EXPECT_EQ(got[i].argument, c.expected[i].argument) << c.args[0] << " #" << i;
        }
    }
}

// An operand is told apart from the end of the options by ended staying false while 0 is returned.
// A lone "-" belongs here too, although it starts like an option.
TEST(OptionScanner, OperandsAreNotOptions) {
    for (const char* operand : {"file.txt", "-", "/abs/path", "x=1", "BEGIN { }"}) {
        Args args({operand});
        OptionScanner s;
        EXPECT_EQ(scan_option(s, args.argc(), args.v(), MAIN_OPTIONS), 0) << operand;
        EXPECT_EQ(s.index, 1) << operand;  // the reader moves past it
        EXPECT_FALSE(s.ended);
        EXPECT_EQ(args.at(1), operand);
    }
}

TEST(OptionScanner, DoubleDashEndsOptionsAndIsDropped) {
    Args args({"--", "-v", "a=1"});
    OptionScanner s;
    EXPECT_EQ(scan_option(s, args.argc(), args.v(), MAIN_OPTIONS), 0);
    EXPECT_TRUE(s.ended);
    // The second call must not resume at "-v": once ended is set, later words stay data even when
    // they look like options.
    EXPECT_EQ(scan_option(s, args.argc(), args.v(), MAIN_OPTIONS), 0);
    EXPECT_EQ(args.at(1), "");
    EXPECT_EQ(args.at(2), "-v");
}

TEST(LintOption, OnlyAsTheFirstArgumentAndTakenOut) {
    Args args({"--lint", "{ print; }", "f"});
    // Copies are needed because take_lint_option changes both the count and the vector, while
    // Args::argc() keeps answering from its own words. The count goes from 4 to 3 when the option
    // is removed.
    int argc = args.argc();
    char** argv = args.v();
    // The flag is global, so a value left by other code would make the check after the call pass
    // for nothing.
    g_lint.on = false;
    take_lint_option(argc, argv);
    EXPECT_TRUE(g_lint.on);
    ASSERT_EQ(argc, 3);
    EXPECT_STREQ(argv[0], "orvek");
    EXPECT_STREQ(argv[1], "{ print; }");
    EXPECT_STREQ(argv[2], "f");
    EXPECT_EQ(argv[3], nullptr);
    g_lint.on = false;

    // In second place "--lint" is an ordinary word: the flag stays off and the count stays 3.
    Args later({"{ print; }", "--lint"});
    argc = later.argc();
    argv = later.v();
    take_lint_option(argc, argv);
    EXPECT_FALSE(g_lint.on);
    EXPECT_EQ(argc, 3);
}

// Blanked words are holes, not operands: the scanner passes words 1 and 2 without returning 0 for
// them, and source names word 3 as the place where the letter was found.
TEST(OptionScanner, SkipsEmptiedArguments) {
    Args args({"", "", "-F;"});
    OptionScanner s;
    EXPECT_EQ(scan_option(s, args.argc(), args.v(), MAIN_OPTIONS), 'F');
    EXPECT_STREQ(s.argument, ";");
    EXPECT_EQ(s.source, 3);
}

// A refused letter looks to the caller like an operand: 0 with the index unmoved. ':' is refused
// although it occurs in the option string, where it only marks letters that take an argument, and
// "--x" is judged by its second dash.
TEST(OptionScanner, RefusedLettersAreReportedAndLeaveTheArgument) {
    struct Case {
        std::vector<std::string> args;
        const char* report;
    } cases[] = {
        {{"-x", "-v", "a=1"}, "orvek: Illegal Option -- x\n"},
        {{"-:"}, "orvek: Illegal Option -- :\n"},
        {{"--x"}, "orvek: Illegal Option -- -\n"},
        {{"-v"}, "orvek: Option Requires an Argument -- v\n"},
    };
    for (auto& c : cases) {
        Args args(c.args);
        OptionScanner s;
        testing::internal::CaptureStderr();
        EXPECT_EQ(scan_option(s, args.argc(), args.v(), MAIN_OPTIONS), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report);
        EXPECT_EQ(s.index, 1);  // never skips the argument after it
        EXPECT_EQ(args.at(1), c.args[0]);
    }
    Args quiet({"-x"});
    OptionScanner s;
    // Switching reports off silences the message only; the result for the refused letter is still
    // 0.
    s.report = false;
    testing::internal::CaptureStderr();
    EXPECT_EQ(scan_option(s, quiet.argc(), quiet.v(), MAIN_OPTIONS), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The letter goes together with its ':', since a colon left behind would attach to the letter
// before it. Deleting 'F' from "f:v:F:W" gives "f:v:W". The array is edited in place, so it cannot
// be a string literal.
TEST(OptionScanner, DeleteOption) {
    char options[16] = "f:v:F:W";
    delete_option(options, 'F');
    EXPECT_STREQ(options, "f:v:W");
    delete_option(options, 'f');
    EXPECT_STREQ(options, "v:W");
    delete_option(options, 'W');  // takes no argument: nothing to delete
    EXPECT_STREQ(options, "v:W");
}

// The reader acts on the built-in variables (FS, DELAY_INPUT_PARSE).
struct OptionReader : testing::Test {
    // Values are set up first so that the built-in cells exist by the time the reader stores into
    // them.
    void SetUp() override {
        init_values();
        reset_driver();
    }
};
using OptionReaderDeathTest = OptionReader;

// Options and operands may be mixed: "-vb=2" is still read after "in.txt". The refused "-x" and
// both operands keep their text, whereas "-v" and its separate argument "a=1" are both blanked.
TEST_F(OptionReader, EmptiesWhatItConsumesAndNothingElse) {
    reset_driver();
    Args args({"-F(;)Wd", "BEGIN { print }", "-x", "-v", "a=1", "in.txt", "-vb=2"});
    testing::internal::CaptureStderr();
    read_options(args.argc(), args.v());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "orvek: Illegal Option -- x\n");
    EXPECT_EQ(args.at(1), "");
    EXPECT_EQ(args.at(2), "BEGIN { print }");
    EXPECT_EQ(args.at(3), "-x");
    EXPECT_EQ(args.at(4), "");
    EXPECT_EQ(args.at(5), "");
    EXPECT_EQ(args.at(6), "in.txt");
    EXPECT_EQ(args.at(7), "");
    ASSERT_EQ(g_driver.assignments.size(), 2u);
    EXPECT_EQ(g_driver.assignments[0], "b=2");  // the last given is applied first
    EXPECT_EQ(g_driver.assignments[1], "a=1");
    // Reading one -F took "F:" out of the letters still accepted.
    EXPECT_STREQ(g_driver.options, "f:v:W");
}

// The first -F removes its letter from the accepted ones, so the second is reported like an
// unknown letter and its word stays in the vector.
TEST_F(OptionReader, SecondFieldSeparatorIsIllegal) {
    reset_driver();
    Args args({"-F:", "-F;", "x"});
    testing::internal::CaptureStderr();
    read_options(args.argc(), args.v());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "orvek: Illegal Option -- F\n");
    EXPECT_EQ(args.at(1), "");
    EXPECT_EQ(args.at(2), "-F;");
}

// Four spellings of one request: name attached, name as the next word, name in parentheses with
// leading blanks dropped, and 'w' in a word of its own after a bare -W. In each of them no word
// may be left over for the operands.
TEST_F(OptionReader, InternalFormFileNames) {
    for (auto words : {std::vector<std::string>{"-Wwout.bin"},
                       {"-Ww", "out.bin"},
                       {"-Ww(  out.bin)"},
                       {"-W", "-w", "out.bin"}}) {
        // Without the reset, the name stored by the first spelling would let the later ones pass
        // unread.
        reset_driver();
        Args args(words);
        read_options(args.argc(), args.v());
        EXPECT_TRUE(g_driver.write_form) << words[0];
        EXPECT_EQ(g_driver.form_file, "out.bin") << words[0];
        for (int i = 1; i < args.argc(); ++i) EXPECT_EQ(args.at(i), "") << words[0];
    }
}

// Bad -W letters, blank or empty form names and an absent utility file all end the run, with the
// severity as exit status. "-W" followed by "d" fails where "-W" followed by "-w" is accepted: the
// letter needs its own dash when it stands in a separate word.
TEST_F(OptionReaderDeathTest, BadWOptions) {
    struct Case {
        std::vector<std::string> args;
        const char* report;
        int status;
    } cases[] = {
        {{"-Wq"}, "Error \\(2025\\): The Only Implementation Specific Options are 'd' & 'w'\\.", 5},
        {{"-W", "d"}, "Error \\(2025\\)", 5},
        {{"-Ww", "   "}, "Error \\(2045\\)", 5},
        {{"-Ww()"}, "Error \\(2045\\)", 5},
        {{"-f", "no-such-file.awk"}, "Error \\(2000\\): File Not Found: no-such-file\\.awk", 2},
    };
    for (auto& c : cases) {
        // If read_options returns, the child leaves with status 0, which matches no case, so a
        // missing error shows up as a wrong status.
        EXPECT_EXIT(
            {
                reset_driver();
                Args args(c.args);
                read_options(args.argc(), args.v());
                std::exit(0);
            },
            testing::ExitedWithCode(c.status), c.report)
            << c.args[0];
    }
}

TEST_F(OptionReader, UtilityFilesAndInternalForms) {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable array.
    char dir[] = "/tmp/orvek-driver-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string plain = std::string(dir) + "/a.awk", form = std::string(dir) + "/b.bin";
    std::ofstream(plain) << "BEGIN { }\n";
    // The header alone makes the file count as internal form. The temporary stream is closed at
    // the end of the statement, so the bytes are on disk before the reader looks at them.
    std::ofstream(form).write(reinterpret_cast<const char*>(kInternalFormHeader),
                              INTERNAL_FORM_HEADER_SIZE);
    reset_driver();
    Args args({"-f", form});
    read_options(args.argc(), args.v());
    ASSERT_EQ(g_driver.utility_files.size(), 1u);
    EXPECT_TRUE(g_driver.utility_files[0].internal_form);
    EXPECT_STREQ(g_driver.options, "v:F:W");  // a later -f is an illegal option

    // A plain file leaves 'f' accepted, so the second -f gets as far as the form file and is
    // refused with 2030. In the opposite order the letter would already be gone and the complaint
    // would be an illegal option.
    EXPECT_EXIT(
        {
            reset_driver();
            Args more({"-f", plain, "-f", form});
            read_options(more.argc(), more.v());
            std::exit(0);
        },
        testing::ExitedWithCode(5),
        "Error \\(2030\\): Only One Internal Form Utility File Allowed");

    // The child's reset did not touch this process, where g_driver still holds the form file and
    // no longer accepts 'f'.
    reset_driver();
    Args two({"-f", plain, "x", "-f-"});
    read_options(two.argc(), two.v());
    ASSERT_EQ(g_driver.utility_files.size(), 2u);
    EXPECT_EQ(g_driver.utility_files[0].name, plain);
    EXPECT_FALSE(g_driver.utility_files[0].internal_form);
    // The attached "-" is kept as a name of its own.
    EXPECT_EQ(g_driver.utility_files[1].name, "-");
    EXPECT_EQ(two.at(3), "x");
    std::remove(plain.c_str());
    std::remove(form.c_str());
    rmdir(dir);
}

// The name must start with a letter or underscore. Blanks around '=' are skipped, the value then
// ends at the next blank, and only the first '=' splits: "a=b=c" gives "b=c", while "x=hello
// world" gives just "hello". Quotes are ordinary characters of the value.
TEST(CommandLine, ParseAssignment) {
    struct Case {
        const char* text;
        bool is_assignment;
        const char* name;
        const char* value;
    } cases[] = {
        {"x=1", true, "x", "1"},
        {"_v = 2", true, "_v", "2"},
        {"x=hello world", true, "x", "hello"},
        {"x=", true, "x", ""},
        {"x=\t a", true, "x", "a"},
        {"a=b=c", true, "a", "b=c"},
        {"x=\"abc\"", true, "x", "\"abc\""},
        {"1x=2", false, "", ""},
        {"=2", false, "", ""},
        {"file.txt", false, "", ""},
        {"", false, "", ""},
    };
    for (auto& c : cases) {
        std::string name, value;
        EXPECT_EQ(parse_assignment(c.text, name, value), c.is_assignment) << c.text;
        // For text that is no assignment, only the false result is promised here; name and value
        // are not looked at.
        if (!c.is_assignment) continue;
        EXPECT_EQ(name, c.name) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

// The function takes a whole environment entry and yields its value, or null. The name must match
// exactly, in capitals and without a suffix. Blanks before the value are dropped but those inside
// the list stay, since the list is split later; a value of blanks alone counts as none.
TEST(CommandLine, SearchPathFromEnvironment) {
    struct Case {
        const char* text;
        const char* path;
    } cases[] = {
        {"ORVEK=/a;/b", "/a;/b"}, {"ORVEK  =  /a ; /b", "/a ; /b"}, {"ORVEKPATH=/a", nullptr},
        {"ORVEK=", nullptr},      {"ORVEK=   ", nullptr},           {"orvek=/a", nullptr},
        {"PATH=/bin", nullptr},
    };
    for (auto& c : cases) {
        const char* got = search_path_from_environment(c.text);
        if (!c.path)
            EXPECT_EQ(got, nullptr) << c.text;
        else
            EXPECT_STREQ(got, c.path) << c.text;
    }
}

TEST_F(OptionReader, CommandLineAssignmentStoresTheValue) {
    // The value is "012", cut at the blank, and the leading zero makes it octal: 1 * 8 + 2 = 10.
    EXPECT_EQ(command_line_assignment("NR = 012 rest"), 1);
    // A numeric value is stored as an integer, not as the text that was given.
    EXPECT_EQ(builtin_cell(VAR_NR)->type, CELL_INTEGER);
    EXPECT_EQ(builtin_cell(VAR_NR)->value.integer, 10);
    EXPECT_EQ(command_line_assignment("FILEDATE_CREATE=3"), 1);  // the long name reaches it too
    EXPECT_EQ(cell_to_int(builtin_cell(VAR_FILEDATE_CREATE)), 3);
    EXPECT_EQ(command_line_assignment("OFS=\"a b\""), 1);  // cut at the blank
    EXPECT_STREQ(cell_to_string(builtin_cell(VAR_OFS)), "\"a");
    // 0 tells the caller that the text is no assignment; an assignment to an unknown name, as
    // below, ends the run with status 4 instead.
    EXPECT_EQ(command_line_assignment("no assignment"), 0);
    EXPECT_EXIT(command_line_assignment("never_used=1"), testing::ExitedWithCode(4),
                "Error \\(4000\\): Command Line Variable Set - Not Used\\.");
}

TEST_F(OptionReader, EnvironmentAndSearchPath) {
    // The array is shared by the whole process, and entries from an earlier fill would upset the
    // count of 3.
    clear_array(builtin_cell(VAR_ENVIRON));
    std::string a = "HOME=/home/u", b = "ORVEK = /lib ; /more", c = "ORVEKX=/no";
    char* env[] = {a.data(), b.data(), c.data(), nullptr};
    build_environ(env);
    // Elements are numbered from 0 in the order of the environment, so key 1 is the second entry.
    ArrayKey key = integer_key(1);
    ValueCell* second = find_element_keys(builtin_cell(VAR_ENVIRON), &key, 1, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(cell_to_string(second), "ORVEK = /lib ; /more");
    EXPECT_EQ(count_elements(builtin_cell(VAR_ENVIRON)), 3);
    // "ORVEKX" follows the matching entry and must not replace its value.
    EXPECT_STREQ(search_path_text(), "/lib ; /more");
    // The search path is read from the variable and not from the environment again, so emptying
    // the variable removes it.
    empty_cell(builtin_cell(VAR_ORVEK_PATH));
    EXPECT_EQ(search_path_text(), nullptr);
}

// next_operand returns the element that ARGI names and moves ARGI on to the key of the next
// element before returning, so the variable already points ahead while an operand is in use.
TEST_F(OptionReader, WalkOverArgvFollowsArgi) {
    ValueCell* argv_cell = builtin_cell(VAR_ARGV);
    clear_array(argv_cell);
    Args args({"a.txt", "", "x=1"});
    build_argv(args.argc(), args.v());
    // The empty word is left out and the rest closes up: program name, "a.txt" and "x=1" make 3,
    // and "x=1" gets index 2.
    EXPECT_EQ(cell_to_int(builtin_cell(VAR_ARGC)), 3);
    // A string index sorts after the integer ones.
    ArrayKey extra = string_key("k");
    set_cell_string_copy(create_element_keys(argv_cell, &extra, 1), "last");
    set_cell_integer(builtin_cell(VAR_ARGI), 1);
    std::string text;
    ASSERT_TRUE(next_operand(text));
    EXPECT_EQ(text, "a.txt");
    EXPECT_EQ(cell_to_int(builtin_cell(VAR_ARGI)), 2);
    ASSERT_TRUE(next_operand(text));
    EXPECT_EQ(text, "x=1");
    // ARGI takes the type of the key it moves to, here a string.
    EXPECT_STREQ(cell_to_string(builtin_cell(VAR_ARGI)), "k");
    ASSERT_TRUE(next_operand(text));
    EXPECT_EQ(text, "last");
    EXPECT_EQ(builtin_cell(VAR_ARGI)->type, CELL_INTEGER);
    // After the last element ARGI becomes 0. Element 0 exists, as it holds the program name, so 0
    // has to be treated as the end of the walk and not as an index.
    EXPECT_EQ(builtin_cell(VAR_ARGI)->value.integer, 0);
    EXPECT_FALSE(next_operand(text));
    // An index without an element ends the walk.
    set_cell_integer(builtin_cell(VAR_ARGI), 7);
    EXPECT_FALSE(next_operand(text));
    // The array and ARGI outlive the test, so both are put back for whatever runs next.
    clear_array(argv_cell);
    set_cell_integer(builtin_cell(VAR_ARGI), 1);
}

TEST(CommandLine, InternalFormHeader) {
    std::FILE* f = std::tmpfile();
    std::fwrite(kInternalFormHeader, 1, INTERNAL_FORM_HEADER_SIZE, f);
    // A stream that was written must be repositioned before it is read.
    std::rewind(f);
    EXPECT_TRUE(starts_with_internal_form_header(f));
    std::fclose(f);
    f = std::tmpfile();
    // A file one byte shorter than the header must not match, so a short read counts as a failure.
    std::fwrite(kInternalFormHeader, 1, INTERNAL_FORM_HEADER_SIZE - 1, f);  // cut short
    std::rewind(f);
    EXPECT_FALSE(starts_with_internal_form_header(f));
    std::fclose(f);
    // 17 is the length of the literal without its terminating null.
    EXPECT_EQ(std::memcmp(kInternalFormHeader + 10, "Orvek Binary File", 17), 0);
}

// ---------------------------------------------------------------------------
// File search

namespace {

// Builds a directory tree of its own for each test and makes its work directory the current one,
// so relative names resolve there. The current directory and the search path variable belong to
// the process, and both are put back afterwards.
struct SearchFixture : testing::Test {
    std::string root, saved_cwd;
    void SetUp() override {
        char dir[] = "/tmp/orvek-search-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        saved_cwd = cwd;
        for (const char* d : {"/A", "/B", "/work", "/work/sub"}) mkdir((root + d).c_str(), 0755);
        ASSERT_EQ(chdir((root + "/work").c_str()), 0);
        init_values();
    }
    void TearDown() override {
        // The variable would otherwise send later searches into a tree that no longer exists.
        empty_cell(builtin_cell(VAR_ORVEK_PATH));
        // The tree is left before it is deleted; otherwise the next test's getcwd would fail in a
        // removed directory.
        chdir(saved_cwd.c_str());
        std::string cmd = "rm -rf '" + root + "'";
        std::system(cmd.c_str());
    }
    void set_search_path(const std::string& list) {
        set_cell_string_copy(builtin_cell(VAR_ORVEK_PATH), list.c_str());
    }
    // The stream is a temporary, so the file is complete and closed when the statement ends.
    void write(const std::string& path, const char* text) { std::ofstream(path) << text; }
    // Closes the stream once a line has been read, so the caller must not use it afterwards. The
    // newline stays in the result, as fgets leaves it.
    std::string read_first_line(std::FILE* f) {
        char line[100] = {};
        if (!std::fgets(line, sizeof line, f)) return "";
        std::fclose(f);
        return line;
    }
};

}  // namespace

TEST_F(SearchFixture, SearchesThePathListForBareNames) {
    write(root + "/B/lib.json", "in B\n");
    // Entries are separated by ';' and blanks around them are dropped. The file is absent from the
    // first directory, so the hit proves that the search goes on to the second.
    set_search_path((" " + root + "/A ;  " + root + "/B  "));
    FoundFileRecord* f = find_file("lib.json", "r", false);
    ASSERT_NE(f, nullptr);
    // The directory ends in a slash, so directory and name can be joined as they stand.
    EXPECT_STREQ(f->directory, (root + "/B/").c_str());
    EXPECT_STREQ(f->name, "lib.json");
    EXPECT_STREQ(f->base_name, "lib.json");
    EXPECT_EQ(f->facts.size, 5u);
    EXPECT_EQ(read_first_line(f->stream), "in B\n");

    // Found in the current directory first, even though the path has it too.
    write(root + "/work/lib.json", "here\n");
    f = find_file("lib.json", "r", false);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->directory, (root + "/work/").c_str());
    EXPECT_EQ(read_first_line(f->stream), "here\n");

    // Switched off for one search.
    std::remove((root + "/work/lib.json").c_str());
    // The file is still in B and the path is unchanged, so the null can come only from the last
    // argument, which turns the path search off. The copy in the current directory had to go
    // first.
    EXPECT_EQ(find_file("lib.json", "r", false, false), nullptr);
}

TEST_F(SearchFixture, NamesWithADirectoryAreNeverSearched) {
    write(root + "/B/x.awk", "B\n");
    write(root + "/work/sub/a.b.awk", "sub\n");
    set_search_path(root + "/B");
    // B does hold an "x.awk", yet the directory part rules out a search along the path.
    EXPECT_EQ(find_file("sub/x.awk", "r", false), nullptr);
    FoundFileRecord* f = find_file("sub/a.b.awk", "r", false);
    ASSERT_NE(f, nullptr);
    // The directory part is kept as the caller wrote it, unlike the full path reported for a bare
    // name.
    EXPECT_STREQ(f->directory, "sub/");
    EXPECT_STREQ(f->base_name, "a.b.awk");
    std::fclose(f->stream);
    std::string absolute = root + "/B/x.awk";
    f = find_file(absolute.c_str(), "r", false);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->directory, (root + "/B/").c_str());
    std::fclose(f->stream);
}

TEST_F(SearchFixture, RefusedNames) {
    // Empty and blank entries stand in the list, and the searches below must pass over them
    // without taking one for a match.
    set_search_path(root + "/A;;  ;" + root + "/B");
    EXPECT_EQ(find_file("", "r", false), nullptr);
    EXPECT_EQ(find_file("sub/", "r", false), nullptr);
    EXPECT_EQ(find_file("sub", "r", false), nullptr);  // a directory is not a file
    // Longer than a path may be, even before a directory is put in front: it has to be refused and
    // not cut to a shorter name.
    std::string huge(PATH_MAX + 10, 'n');
    EXPECT_EQ(find_file(huge.c_str(), "r", false), nullptr);
    // The third argument makes a miss fatal, so the same kind of failure now ends the run instead
    // of giving null.
    EXPECT_EXIT(find_file("missing.txt", "r", true), testing::ExitedWithCode(2),
                "Error \\(2000\\): File Not Found: missing\\.txt");
}

TEST_F(SearchFixture, WritingModesCreate) {
    // Mode "w" creates the file, so a missing name is no error even though a file is required.
    FoundFileRecord* f = find_file("new.txt", "w", true);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->facts.size, 0u);
    EXPECT_EQ(f->facts.attributes, ATTR_ARCHIVE);
    std::fclose(f->stream);
    struct stat st {};
    EXPECT_EQ(stat("new.txt", &st), 0);
}

// ---------------------------------------------------------------------------
// Directory facts

TEST(FileInfo, PackedDatesAndTimes) {
    // The moment is local time, as mktime reads it, so the packed values come out the same in
    // every time zone only if the packing converts back to local time.
    std::tm moment{};
    moment.tm_year = 2024 - 1900;
    moment.tm_mon = 2;  // March
    moment.tm_mday = 15;
    moment.tm_hour = 13;
    moment.tm_min = 45;
    moment.tm_sec = 31;
    // Lets mktime work out whether daylight saving applies.
    moment.tm_isdst = -1;
    std::uint16_t date = 0, time = 0;
    pack_date_time(std::mktime(&moment), &date, &time);
    // The year counts from 1980 and sits above 4 bits of month and 5 of day: 2024 gives 44.
    EXPECT_EQ(date, (44 << 9) | (3 << 5) | 15);
    // Seconds are kept in steps of two, so 31 becomes 15.
    EXPECT_EQ(time, (13 << 11) | (45 << 5) | 15);

    // A year before 1980 has no packed form; it becomes the epoch date with time 0.
    moment.tm_year = 1975 - 1900;
    pack_date_time(std::mktime(&moment), &date, &time);
    EXPECT_EQ(date, PACKED_DATE_EPOCH);
    EXPECT_EQ(time, 0);
}

TEST(FileInfo, Attributes) {
    char dir[] = "/tmp/orvek-facts-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string hidden = std::string(dir) + "/.hidden";
    std::ofstream(hidden) << "abc";
    // Without write permission the file counts as read-only; the leading dot is what makes it
    // hidden.
    chmod(hidden.c_str(), 0444);
    FileFacts facts;
    ASSERT_TRUE(read_file_facts(hidden.c_str(), facts));
    EXPECT_EQ(facts.attributes, ATTR_ARCHIVE | ATTR_HIDDEN | ATTR_READ_ONLY);
    EXPECT_EQ(facts.size, 3u);
    char letters[6];
    attribute_letters(facts.attributes, letters);
    // The letters come in a fixed order, whatever order the flags were combined in.
    EXPECT_STREQ(letters, "ahr");

    ASSERT_TRUE(read_file_facts(dir, facts));
    EXPECT_EQ(facts.attributes, ATTR_DIRECTORY);
    ASSERT_TRUE(read_file_facts("/dev/null", facts));
    // Only these three bits are compared, since the permissions of the device may add others. A
    // device is a system file and has neither the archive nor the directory bit.
    EXPECT_EQ(facts.attributes & (ATTR_SYSTEM | ATTR_ARCHIVE | ATTR_DIRECTORY), ATTR_SYSTEM);
    EXPECT_FALSE(read_file_facts((std::string(dir) + "/none").c_str(), facts));
    attribute_letters(0, letters);
    EXPECT_STREQ(letters, "");

    // rmdir removes only empty directories, so the file goes first.
    std::remove(hidden.c_str());
    rmdir(dir);
}

// ---------------------------------------------------------------------------
// Banner and usage

static std::string written_by(void (*writer)(std::FILE*)) {
    std::FILE* f = std::tmpfile();
    writer(f);
    std::rewind(f);
    std::string text;
    // The character is held in an int so that a byte of 0xFF is not taken for EOF.
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    std::fclose(f);
    return text;
}

TEST(Usage, TextByteForByte) {
    EXPECT_EQ(written_by(write_usage_lines),
              "\n\nUsage:"
              "\n Orvek \"utility\" [-options] [var=value || - || -- || file ...]"
              "\n Orvek -f filename [-options] [var=value || - || -- || file ...]"
              "\n Orvek --lint [the same arguments as above]"
              "\n Orvek --help || --version"
              "\n Options:"
              "\n   ffilen     --> Read Utility from 'filen' ('-': stdin); May Be Repeated"
              "\n   Fc         --> Set FS to 'c'"
              "\n   vvar=value --> Set variable 'var' to 'value' Before Executing Utility"
              "\n   Wd         --> Delay Input Record Parsing"
              "\n   Wwfilen    --> Write Internal Form of Utility to 'filen' and halt"
              "\n   --         --> End of the Options"
              "\n   --lint     --> (first argument) compile and run, also warning about"
              "\n                  constructs that are legal but probably not meant"
              "\n   --help     --> (sole argument) Print This Text"
              "\n   --version  --> (sole argument) Print the Version Lines"
              "\n");
    std::string banner = written_by(write_banner);
    // A result of 0 from rfind means that the banner starts with this text; what follows changes
    // with the version and is not compared.
    EXPECT_EQ(banner.rfind("Orvek Version ", 0), 0u);
    EXPECT_NE(banner.find(ORVEK_BUILD_DATE), std::string::npos);
    EXPECT_NE(banner.find("Last Update "), std::string::npos);
    EXPECT_EQ(banner.back(), '\n');
}

TEST(UsageDeathTest, NoArgumentsPrintsUsageWithStatusOne) {
    EXPECT_EXIT(print_usage(), testing::ExitedWithCode(1), "");
}
