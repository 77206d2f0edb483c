// Buffer and separator mechanics of the input entries, and the field table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "io/fields.h"
#include "io/file_entry.h"
#include "io/output.h"
#include "io/record_loop.h"
#include "values/assign.h"
#include "values/value_cell.h"
#include "values/variables.h"

namespace {

// The values and g_io behind these tests are globals shared by the whole process, so the fixture
// sets them up again before each test. It also supplies temporary files and a helper that drains
// an entry through read_record. Entries opened here stay on their lists unless a test closes or
// releases them.
class IoTest : public ::testing::Test {
   protected:
    void SetUp() override {
        init_values();
        init_io();
        // Tests leave a fixed length or another RS behind, so both are put back here; otherwise
        // FixedLengthRecords would go on cutting later inputs at 10 characters.
        g_io.fixed_record_length = 0;
        set_cell_regex(builtin_cell(VAR_RS), 1);
    }
    void TearDown() override {
        for (const std::string& p : paths_) std::remove(p.c_str());
    }

    // Binary mode keeps "\r\n" and lone newlines exactly as given, and the stream is closed before
    // the path is returned, so the bytes are in the file when an entry opens it.
    std::string write_file(const std::string& text) {
        // Names are never reused: an entry stays on its list under its name.
        static int serial = 0;
        // The process id separates test programs running at the same time; the static serial
        // separates files within one process and outlives the fixture object, which is new for
        // each test.
        std::string path = std::string(::testing::TempDir()) + "orvek_io_" +
                           std::to_string(getpid()) + "_" + std::to_string(serial++);
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        paths_.push_back(path);
        return path;
    }

    // The temporary path string lives until open_file_entry returns, which is long enough for the
    // c_str() passed to it.
    FileEntry* open_input(const std::string& text) {
        return open_file_entry(write_file(text).c_str(), INPUT_FILE_LIST, ACCESS_READ, true);
    }

    // Opens a path that already exists, for reading back what an output entry wrote.
    static FileEntry* open_input_path(const std::string& path) {
        return open_file_entry(path.c_str(), INPUT_FILE_LIST, ACCESS_READ, true);
    }

    // Every record read_record delivers, until the end of input.
    static std::vector<std::string> all_records(FileEntry* entry) {
        // A record longer than the buffer shows up as several elements, because read_record hands
        // over the rest on the following calls. The length comes from delivered_length and not
        // from a terminator.
        std::vector<std::string> records;
        char buffer[RECORD_BUFFER_SIZE];
        while (read_record(entry, buffer, sizeof buffer, false))
            records.emplace_back(buffer, entry->delivered_length);
        return records;
    }

    std::vector<std::string> paths_;
};

// A newline at the very end closes the last record and does not start an empty one, so "a\nb" and
// "a\nb\n" give the same two records. An empty file gives none and still has to set at_end.
TEST_F(IoTest, LastRecordWithoutSeparatorAndEmptyFile) {
    EXPECT_EQ(all_records(open_input("a\nb")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(all_records(open_input("a\nb\n")), (std::vector<std::string>{"a", "b"}));
    FileEntry* empty = open_input("");
    EXPECT_TRUE(all_records(empty).empty());
    EXPECT_TRUE(empty->input.at_end);
}

// Records that straddle the 4096-byte reads arrive whole and in order.
TEST_F(IoTest, RecordsAcrossBufferRefillsArriveWhole) {
    std::string text;
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i) {
        // The lengths vary from 38 to 62 characters so that the read boundaries fall at different
        // places within a record. The 300 lines come to 15479 bytes, which crosses a 4096-byte
        // boundary three times, and the leading number makes a lost or swapped line visible.
        lines.push_back(std::to_string(i) + std::string(37 + i % 23, 'a' + i % 26));
        text += lines.back() + "\n";
    }
    FileEntry* entry = open_input(text);
    EXPECT_EQ(all_records(entry), lines);
    EXPECT_EQ(entry->input.record_counter, 300u);
}

// A regular file is read in large blocks behind the entry's buffer: records
// that straddle those blocks arrive whole, and an over-long record across a
// block boundary is still cut at 4095 characters by the main loop's read.
TEST_F(IoTest, RecordsAcrossLargeReadsOfARegularFileArriveWhole) {
    std::string text;
    std::vector<std::string> expected;
    // kept is how much of the line the main loop should deliver; npos stands for the whole line.
    auto add = [&](const std::string& line, std::size_t kept) {
        text += line + "\n";
        expected.push_back(line.substr(0, kept));
    };
    // Filling stops just past STAGING_SIZE - 2000, less than one line beyond it. The
    // 5000-character record added next therefore starts before the block boundary and ends after
    // it.
    for (int i = 0; text.size() < STAGING_SIZE - 2000; ++i)
        add(std::to_string(i) + std::string(1 + i * 7 % 90, 'a' + i % 26), std::string::npos);
    add(std::string(5000, 'L'), RECORD_BUFFER_SIZE - 1);
    // The text goes on past three blocks and ends inside a further one, so both full blocks and a
    // partly filled last one are read.
    for (int i = 0; text.size() < 3 * STAGING_SIZE + 123; ++i)
        add(std::string(1 + i * 11 % 130, 'b' + i % 20), std::string::npos);
    FileEntry* entry = open_input(text);
    // Without a staging block the entry would take the plain path, and the rest of the test would
    // prove nothing about large reads.
    ASSERT_NE(entry->staging, nullptr);
    char buffer[RECORD_BUFFER_SIZE];
    std::vector<std::string> seen;
    while (read_main_record(buffer, sizeof buffer, entry))
        seen.emplace_back(buffer, entry->delivered_length);
    EXPECT_EQ(seen, expected);
    // The cut record counts once, although its tail was skipped.
    EXPECT_EQ(entry->input.record_counter, expected.size());
}

// A pipe may deliver a record in several pieces; the record is not cut at a
// piece boundary.
TEST_F(IoTest, RecordArrivingInPiecesThroughAPipeIsWhole) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([fd = fds[1]] {
        // Both records are split: "abc" arrives as "ab" and "c", "def" as "d" and "ef".
        const char* pieces[] = {"ab", "c\nd", "ef\n"};
        for (const char* p : pieces) {
            ssize_t n = write(fd, p, std::strlen(p));
            (void)n;
            // The pause lets the reader take each piece by itself. The expected records are the
            // same if pieces happen to arrive together.
            usleep(20000);
        }
        // The reader sees the end of input only once the write end is closed; without this
        // all_records would wait forever and the join would not be reached.
        close(fd);
    });
    FileEntry entry;
    static char buffer[INPUT_BUFFER_SIZE];
    // This entry is built by hand around a stream and is put on no list, so the test closes the
    // stream itself.
    init_file_entry(&entry, fdopen(fds[0], "r"), nullptr, buffer, INPUT_BUFFER_SIZE,
                    builtin_cell(VAR_RS));
    std::vector<std::string> records = all_records(&entry);
    writer.join();
    std::fclose(entry.input_stream);
    EXPECT_EQ(records, (std::vector<std::string>{"abc", "def"}));
    EXPECT_EQ(entry.input.record_counter, 2u);
}

// Over-long record: the main loop's read gives the first 4095 characters and
// then the record after it; getline's read gives the rest as further records.
TEST_F(IoTest, OverLongRecordDoesNotEndTheInput) {
    std::string text = std::string(5000, 'x') + "\nnext\n" + std::string(9000, 'y') + "\nlast";
    FileEntry* main = open_input(text);
    char buffer[RECORD_BUFFER_SIZE];
    std::vector<std::string> seen;
    while (read_main_record(buffer, sizeof buffer, main))
        seen.emplace_back(buffer, main->delivered_length);
    // Four records: the tails of the 5000 and 9000 character lines are dropped up to their
    // newline, so neither appears as a record of its own.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], std::string(4095, 'x'));
    EXPECT_EQ(seen[1], "next");
    EXPECT_EQ(seen[2], std::string(4095, 'y'));
    EXPECT_EQ(seen[3], "last");
    EXPECT_EQ(main->input.record_counter, 4u);

    std::vector<std::string> pieces = all_records(open_input(text));
    std::string joined;
    // The pieces of the first line are joined before comparing, so the check does not depend on
    // where the cuts fall. The last piece is left out of the loop and checked separately.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
        if (pieces[i][0] == 'x') joined += pieces[i];
    EXPECT_EQ(joined, std::string(5000, 'x'));
    EXPECT_EQ(pieces.back(), "last");
}

TEST_F(IoTest, ReadCharHandsOutBufferedBytesBeforeTheEnd) {
    FileEntry* entry = open_input("xy\nz");
    std::string got;
    // read_char signals the end with 0, so this loop suits only text without zero bytes. The final
    // 'z' has no newline after it and must still come out before the 0.
    for (int c; (c = read_char(entry)) != 0;) got += static_cast<char>(c);
    EXPECT_EQ(got, "xy\nz");
    EXPECT_EQ(read_char(entry), 0);
}

TEST_F(IoTest, ReadCharThenRecordDoesNotRepeatCharacters) {
    FileEntry* entry = open_input("abc\ndef\n");
    char buffer[RECORD_BUFFER_SIZE];
    ASSERT_NE(read_record(entry, buffer, sizeof buffer, false), nullptr);
    EXPECT_STREQ(buffer, "abc");
    // The separator that ended "abc" is still there for read_char, which returns it first. After
    // 'd' is taken as well, the next record begins at 'e'.
    EXPECT_EQ(read_char(entry), '\n');
    EXPECT_EQ(read_char(entry), 'd');
    ASSERT_NE(read_record(entry, buffer, sizeof buffer, false), nullptr);
    EXPECT_STREQ(buffer, "ef");
}

// Characters read_char took between the main loop's records are not
// delivered again, also when read_char had to locate the next record (the
// first record fills the 4096-byte buffer exactly).
TEST_F(IoTest, MainLoopGoesOnAfterTheCharactersReadCharTook) {
    char buffer[RECORD_BUFFER_SIZE];
    FileEntry* entry = open_input("abc\ndef\nghi\n");
    ASSERT_NE(read_main_record(buffer, sizeof buffer, entry), nullptr);
    EXPECT_EQ(read_char(entry), '\n');
    EXPECT_EQ(read_char(entry), 'd');
    ASSERT_NE(read_main_record(buffer, sizeof buffer, entry), nullptr);
    EXPECT_STREQ(buffer, "ef");
    ASSERT_NE(read_main_record(buffer, sizeof buffer, entry), nullptr);
    EXPECT_STREQ(buffer, "ghi");

    // 4095 letters and the newline make 4096 bytes, so 'd' is not in the buffer yet and read_char
    // has to fetch more input before the main loop continues.
    FileEntry* full = open_input(std::string(4095, 'x') + "\ndef\nlast\n");
    ASSERT_NE(read_main_record(buffer, sizeof buffer, full), nullptr);
    EXPECT_EQ(full->delivered_length, 4095u);
    EXPECT_EQ(read_char(full), '\n');
    EXPECT_EQ(read_char(full), 'd');
    ASSERT_NE(read_main_record(buffer, sizeof buffer, full), nullptr);
    EXPECT_STREQ(buffer, "ef");
    ASSERT_NE(read_main_record(buffer, sizeof buffer, full), nullptr);
    EXPECT_STREQ(buffer, "last");
    // Taking characters with read_char adds no record: the long line, "ef" and "last" make three.
    EXPECT_EQ(full->input.record_counter, 3u);
}

// NR counts each record once: records getline took before the main loop
// began are not added again when the loop starts, and records that a read
// without counting took (fgetline) enter NR when the loop reaches the file.
TEST_F(IoTest, RecordCountsTakeEachRecordOnce) {
    char buffer[RECORD_BUFFER_SIZE];
    auto nr = [] { return cell_to_int(builtin_cell(VAR_NR)); };
    auto fnr = [] { return cell_to_int(builtin_cell(VAR_FNR)); };
    // The running count is held in nr_counter as well as in the NR cell, so both are zeroed before
    // counting starts.
    g_io.nr_counter = 0;
    set_cell_integer(builtin_cell(VAR_NR), 0);

    FileEntry* first = open_input("a\nb\nc\n");
    ASSERT_NE(read_record(first, buffer, sizeof buffer, false), nullptr);  // getline
    update_record_counts(first);
    EXPECT_EQ(nr(), 1);
    update_record_counts(nullptr);  // the loop begins
    std::vector<int> seen;
    while (read_main_record(buffer, sizeof buffer, first)) {
        update_record_counts(first);
        seen.push_back(nr());
        seen.push_back(fnr());
    }
    // The pairs are NR and FNR. getline took "a" and made NR 1, so the loop's "b" gives 2, 2 and
    // "c" gives 3, 3. Adding "a" again at the start of the loop would make the first NR 3.
    EXPECT_EQ(seen, (std::vector<int>{2, 2, 3, 3}));

    FileEntry* second = open_input("l1\nl2\nl3\n");
    ASSERT_NE(read_record(second, buffer, sizeof buffer, false), nullptr);  // fgetline
    EXPECT_EQ(nr(), 3);
    update_record_counts(nullptr);
    seen.clear();
    while (read_main_record(buffer, sizeof buffer, second)) {
        update_record_counts(second);
        seen.push_back(nr());
        seen.push_back(fnr());
    }
    // "l1" was read without update_record_counts, so NR stayed at 3. When the loop delivers "l2",
    // the file's two records are added together: NR 5, FNR 2. Then "l3" gives 6, 3.
    EXPECT_EQ(seen, (std::vector<int>{5, 2, 6, 3}));
}

// 25 characters at length 10 give two full records and a short one of 5, which is delivered as it
// is. No separator is consumed, so its length stays 0.
TEST_F(IoTest, FixedLengthRecords) {
    g_io.fixed_record_length = 10;
    FileEntry* entry = open_input("0123456789abcdefghijKLMNO");
    char buffer[RECORD_BUFFER_SIZE];
    std::vector<std::string> seen;
    while (read_main_record(buffer, sizeof buffer, entry)) {
        seen.emplace_back(buffer);
        EXPECT_EQ(entry->input.separator_length, 0u);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"0123456789", "abcdefghij", "KLMNO"}));
}

TEST_F(IoTest, PlainStringSeparatorSplitAcrossReadsIsFoundWhole) {
    // The carriage return is the last byte of the first read, its newline
    // the first of the second.
    std::string text = "first\r\n" + std::string(4088, 'a') + "\r\nb\r\n";
    // "first\r\n" is 7 bytes, and 4088 letters plus the carriage return bring it to 4096. Setting
    // the RS cell and running its assignment hook are separate steps, and both come before the
    // input is opened.
    set_cell_string_copy(builtin_cell(VAR_RS), "\r\n");
    run_assignment_hook(builtin_cell(VAR_RS));
    FileEntry* entry = open_input(text);
    std::vector<std::string> seen;
    char buffer[RECORD_BUFFER_SIZE];
    while (read_record(entry, buffer, sizeof buffer, false)) {
        seen.emplace_back(buffer);
        // The text ends with a separator, so the last record reports 2 as well. A carriage return
        // taken as data at the read boundary would show up in the record and in this length.
        EXPECT_EQ(entry->input.separator_length, 2u);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"first", std::string(4088, 'a'), "b"}));
}

TEST_F(IoTest, ExpressionSeparatorsAndParagraphs) {
    // records and separators run in parallel: each length belongs to the separator after that
    // record. The last is 0 because the input ends there without one.
    struct Case {
        const char* rs;
        std::string text;
        std::vector<std::string> records;
        std::vector<std::uint32_t> separators;
    };
    // With "--+" the single '-' in "c-d" is no match and stays in the record. In the paragraph
    // case a separator is exactly two newlines, so the third one opens the record "\np3". With
    // "x*y", "y" matches alone (1) and "xxy" as a whole (3). In the last case 2 + 4092 bytes leave
    // room for two newlines in the first 4096; settling the match there would give length 2 and a
    // record "\nb" instead of 3 and "b".
    const Case cases[] = {
        {"--+", "a--b---c-d", {"a", "b", "c-d"}, {2, 3, 0}},
        {"", "p1\n\np2\n\n\np3", {"p1", "p2", "\np3"}, {2, 2, 0}},
        {"x*y", "1y2xxy3", {"1", "2", "3"}, {1, 3, 0}},
        // The first read ends inside the run of newlines: the separator
        // goes on in the next read.
        {"\n+",
         "x\n" + std::string(4092, 'a') + "\n\n\nb",
         {"x", std::string(4092, 'a'), "b"},
         {1, 3, 0}},
    };
    for (const Case& c : cases) {
        set_cell_string_copy(builtin_cell(VAR_RS), c.rs);
        run_assignment_hook(builtin_cell(VAR_RS));
        FileEntry* entry = open_input(c.text);
        std::vector<std::string> records;
        std::vector<std::uint32_t> separators;
        char buffer[RECORD_BUFFER_SIZE];
        while (read_record(entry, buffer, sizeof buffer, false)) {
            records.emplace_back(buffer);
            separators.push_back(entry->input.separator_length);
        }
        EXPECT_EQ(records, c.records) << "RS " << c.rs;
        EXPECT_EQ(separators, c.separators) << "RS " << c.rs;
    }
}

// Standard input read a character at a time gives the same records,
// separators and counts as a buffered file.
TEST_F(IoTest, CharacterModeRecordsMatchBufferedOnes) {
    std::string text = "ab\r\ncd\r\n" + std::string(5000, 'z') + "\r\nlast";
    FILE* stream = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), stream);
    // Going back to the start is also what C requires between writing to a stream and reading from
    // it.
    std::rewind(stream);
    set_cell_string_copy(builtin_cell(VAR_RS), "\r\n");
    run_assignment_hook(builtin_cell(VAR_RS));
    FileEntry entry;
    // The kind is set before init_file_entry, which gets no buffer (null, size 0). The temporary
    // file plays standard input, so the process's real one is not touched.
    entry.kind = ENTRY_STDIN;
    init_file_entry(&entry, stream, nullptr, nullptr, 0, builtin_cell(VAR_RS));
    char buffer[RECORD_BUFFER_SIZE];
    ASSERT_NE(read_record(&entry, buffer, sizeof buffer, false), nullptr);
    EXPECT_STREQ(buffer, "ab");
    EXPECT_EQ(entry.input.separator_length, 2u);
    EXPECT_EQ(std::string(entry.separator_text), "\r\n");
    ASSERT_NE(read_main_record(buffer, sizeof buffer, &entry), nullptr);
    EXPECT_STREQ(buffer, "cd");
    ASSERT_NE(read_main_record(buffer, sizeof buffer, &entry), nullptr);
    // Of the 5000 letters the main loop keeps 4095 and skips the other 905 along with the
    // separator, so the next record is "last".
    EXPECT_EQ(std::string(buffer), std::string(4095, 'z'));
    ASSERT_NE(read_main_record(buffer, sizeof buffer, &entry), nullptr);
    EXPECT_STREQ(buffer, "last");
    EXPECT_EQ(entry.input.separator_length, 0u);
    EXPECT_EQ(entry.input.record_counter, 4u);
    EXPECT_EQ(read_main_record(buffer, sizeof buffer, &entry), nullptr);
    std::fclose(stream);
    // The separator text is heap memory held by the entry. This entry is on no list, so the test
    // has to free it.
    std::free(entry.separator_text);
}

TEST_F(IoTest, OutputNamesContinueUntilClosedAndStandardNamesStayOpen) {
    std::string path = write_file("old\n");
    // The first write opens the file and discards "old"; the second goes on in the same open
    // entry, so "one" is not overwritten.
    ASSERT_TRUE(write_output_to(path.c_str(), "one\n", 4));
    ASSERT_TRUE(write_output_to(path.c_str(), "two\n", 4));
    EXPECT_EQ(close_by_name(path.c_str()), 1);
    EXPECT_EQ(all_records(open_input_path(path)), (std::vector<std::string>{"one", "two"}));
    // After the close, a plain write would start the file afresh; append_file opens it so that
    // "three" lands behind the earlier lines.
    EXPECT_EQ(append_file(path.c_str()), 1);
    ASSERT_TRUE(write_output_to(path.c_str(), "three\n", 6));
    EXPECT_EQ(close_by_name(path.c_str()), 1);
    // Closing a standard name reports success but leaves its entry on the output list with its
    // stream still open.
    EXPECT_EQ(close_by_name("stdout"), 1);
    EXPECT_EQ(find_file_entry("stdout", OUTPUT_FILE_LIST), &g_io.stdout_entry);
    EXPECT_NE(g_io.stdout_entry.output_stream, nullptr);
    FileEntry* again = open_file_entry(path.c_str(), INPUT_FILE_LIST, ACCESS_READ, false);
    ASSERT_NE(again, nullptr);  // the input entry opened above is still on its list
    // Released so that the following open reads the file from its beginning, including the line
    // appended since.
    EXPECT_EQ(release_file_entry(again, INPUT_FILE_LIST), 1);
    EXPECT_EQ(all_records(open_input_path(path)),
              (std::vector<std::string>{"one", "two", "three"}));
}

// Reads through a stream of its own, so it sees just what has reached the file and not what an
// entry still holds. The "<missing>" text tells an absent file from an empty one.
static std::string file_text(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "<missing>";
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

// Output collected ahead of a file's stream reaches the file whole and in
// order at a flush point and at close, also with writes larger than a block.
TEST_F(IoTest, CollectedOutputReachesTheFileAtFlushAndClose) {
    std::string path = write_file("");
    FileEntry* out = open_file_entry(path.c_str(), OUTPUT_FILE_LIST, ACCESS_WRITE, true);
    ASSERT_NE(out, nullptr);
    std::string expected;
    // The sizes mix tiny pieces, exact multiples of 4096 and pieces larger than a block. Each
    // piece has its own letter, so output that overtakes earlier collected bytes would change the
    // text.
    const std::size_t sizes[] = {1, 100, 5000, 3, 20000, 7, 4096, 8192, 1};
    char letter = 'a';
    for (std::size_t size : sizes) {
        std::string piece(size, letter++);
        ASSERT_TRUE(write_output(out, piece.data(), piece.size()));
        expected += piece;
    }
    ASSERT_TRUE(write_output_char(out, 'z'));
    expected += 'z';
    flush_all_output();
    EXPECT_EQ(file_text(path), expected);
    // Writing goes on after a flush, and the close must deliver these last bytes without another
    // flush.
    ASSERT_TRUE(write_output(out, "end\n", 4));
    expected += "end\n";
    EXPECT_EQ(close_by_name(path.c_str()), 1);
    EXPECT_EQ(file_text(path), expected);
}

// A failed write refuses the entry's later writes and is reported once, at
// the next flush point, which ends the run with status 2.
TEST_F(IoTest, FailedWriteRefusesLaterWritesAndEndsTheRunAtTheNextFlush) {
    // On Linux each write to this device fails with "no space left", which gives a dependable
    // write error. The statement below runs in a child process, so its exit does not end the test
    // program. Status 9 there means that a write was accepted after all, and 0 that the flush did
    // not end the run; both differ from the expected 2.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full on this system";
    EXPECT_EXIT(
        {
            FileEntry* out = open_file_entry("/dev/full", OUTPUT_FILE_LIST, ACCESS_WRITE, true);
            std::string big(20000, 'x');
            bool first = write_output(out, big.data(), big.size());
            bool later = write_output(out, "y", 1) || write_output_char(out, 'z');
            if (first || later) std::exit(9);
            flush_all_output();
            std::exit(0);
        },
        ::testing::ExitedWithCode(2),
        "Error \\(2070\\): Unable To Write File: /dev/full \\(No space");
}

// A file that cannot be opened is error 2000 with the system's reason after
// the name; a file that does not exist keeps the plain message.
TEST_F(IoTest, FileNotOpenedGivesTheSystemsReason) {
    // The expected texts are regular expressions, hence the escaped parentheses and dots. The
    // reason is added for EACCES but not for ENOENT, and a directory is named as the reason even
    // when the error number passed is 0.
    EXPECT_EXIT(report_file_not_opened("no-such-file", ENOENT), ::testing::ExitedWithCode(2),
                "Error \\(2000\\): File Not Found: no-such-file\n");
    EXPECT_EXIT(report_file_not_opened(".", 0), ::testing::ExitedWithCode(2),
                "File Not Found: \\. \\(Is a directory\\)\n");
    EXPECT_EXIT(open_file_entry("ro/out.txt", OUTPUT_FILE_LIST, ACCESS_WRITE, true),
                ::testing::ExitedWithCode(2), "File Not Found: ro/out\\.txt\n");
    EXPECT_EXIT(report_file_not_opened("ro/out.txt", EACCES), ::testing::ExitedWithCode(2),
                "File Not Found: ro/out\\.txt \\(Permission denied\\)\n");
}

// The record $0 holds after set_record, and its fields as loaded.
class FieldTest : public IoTest {
   protected:
    // The base SetUp comes first because it initialises the cells changed here. width_count is
    // cleared so that widths set by another test do not replace splitting by FS.
    void SetUp() override {
        IoTest::SetUp();
        set_cell_regex(builtin_cell(VAR_FS), 0);
        set_cell_integer(builtin_cell(VAR_RETAIN_FS), 0);
        set_cell_string_copy(builtin_cell(VAR_OFS), " ");
        g_io.width_count = 0;
    }
    // set_record takes only a length, so the text must already be in g_io.record. It is copied
    // without its terminator and has to fit the buffer.
    static void record(const char* text) {
        std::size_t n = std::strlen(text);
        std::memcpy(g_io.record, text, n);
        set_record(n);
    }
    // The field is loaded before its cell is looked at. "<empty>" marks a field the record does
    // not have, as opposed to a present field of length zero, which gives "".
    static std::string field(int k) {
        load_field(k);
        ValueCell* cell = field_cell(k);
        return cell->type == CELL_EMPTY ? "<empty>" : cell_to_string(cell);
    }
    static void assign_fs(const char* text) {
        set_cell_string_copy(builtin_cell(VAR_FS), text);
        run_assignment_hook(builtin_cell(VAR_FS));
    }
    static std::string record_text() { return std::string(g_io.record, g_io.record_length); }
};

TEST_F(FieldTest, SplittingByBlanksAndByAPlainSeparator) {
    record("  a  b  ");
    EXPECT_EQ(current_field_count(), 2);
    EXPECT_EQ(field(1), "a");
    EXPECT_EQ(field(2), "b");
    EXPECT_EQ(field(3), "<empty>");
    assign_fs(",");
    record(",a,,b,");
    // The separators at both ends of ",a,,b," produce no fields, while the two in the middle
    // enclose an empty one: "a", "" and "b".
    EXPECT_EQ(current_field_count(), 3);
    EXPECT_EQ(field(1), "a");
    EXPECT_EQ(field(2), "");
    EXPECT_EQ(field(3), "b");
    record("");
    EXPECT_EQ(current_field_count(), 0);
}

TEST_F(FieldTest, FieldsAreReloadedForEveryRecord) {
    record("one two");
    EXPECT_EQ(field(2), "two");
    record("three");
    EXPECT_EQ(field(1), "three");
    // The second record has one field, so "two" from the record before must not remain in field 2.
    EXPECT_EQ(field(2), "<empty>");
}

TEST_F(FieldTest, AssigningBeyondTheFieldsAppendsWithOfs) {
    record("a b");
    assign_field(5, "x", 1);
    // Fields 3 and 4 come into being empty, so three separators stand between "b" and "x".
    EXPECT_EQ(record_text(), "a b   x");
    EXPECT_EQ(cell_to_int(builtin_cell(VAR_NF)), 5);
    // Field 1 grows by three characters and shifts the rest of the record; field 2 must still be
    // found at its new place.
    assign_field(1, "long", 4);
    EXPECT_EQ(record_text(), "long b   x");
    EXPECT_EQ(field(2), "b");
}

TEST_F(FieldTest, NfAssignmentCutsAndExtends) {
    record("a b c");
    set_cell_integer(builtin_cell(VAR_NF), 1);
    run_assignment_hook(builtin_cell(VAR_NF));
    EXPECT_EQ(record_text(), "a");
    EXPECT_EQ(field(2), "<empty>");
    set_cell_integer(builtin_cell(VAR_NF), 3);
    run_assignment_hook(builtin_cell(VAR_NF));
    // The fields cut off earlier do not come back: two empty ones are added, each behind one OFS
    // blank.
    EXPECT_EQ(record_text(), "a  ");
}

TEST_F(FieldTest, WidthsWithFillAndRetainedSeparators) {
    set_cell_string_copy(builtin_cell(VAR_FIELDWIDTHS), "3 3");
    run_assignment_hook(builtin_cell(VAR_FIELDWIDTHS));
    set_cell_char(builtin_cell(VAR_FIELDFILL), '.');
    set_cell_integer(builtin_cell(VAR_RETAIN_FS), 1);
    record("abcdef");
    assign_field(2, "xy", 2);
    // "xy" is one short of its width of 3 and is filled with '.', so the record keeps its six
    // characters.
    EXPECT_EQ(record_text(), "abcxy.");
    set_cell_string_copy(builtin_cell(VAR_FIELDWIDTHS), "letters");
    run_assignment_hook(builtin_cell(VAR_FIELDWIDTHS));
    // A value without any widths leaves the two set before in force.
    EXPECT_EQ(g_io.width_count, 2);
}

TEST_F(FieldTest, ARecordGrownPastTheBufferIsRefused) {
    // The first assignment makes the record 3002 characters long; the second would make it 6001,
    // and the run ends with status 4.
    EXPECT_EXIT(
        {
            record("a b");
            std::string big(3000, 'z');
            assign_field(1, big.c_str(), big.size());
            assign_field(2, big.c_str(), big.size());
        },
        ::testing::ExitedWithCode(4), "Error \\(4150\\)");
}

}  // namespace
