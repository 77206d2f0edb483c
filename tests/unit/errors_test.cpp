/*
 * Checks how an error report is built and where control goes next. A number is looked up in a
 * fixed table, printed with whatever context lines g_errors can supply, and its severity then
 * decides between returning, throwing ExecuteAbort to a recovering execute, and ending the
 * process. g_errors is shared by the process, so tests that set its flags or hooks put a default
 * ErrorState back at the end. The string and block allocation helpers are covered as well.
 */
#include "driver/errors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

TEST(Errors, TableHasFixedTextsAndSeverities) {
    const ErrorEntry* e = find_error(5540);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->message, "No ';' Terminating Statement.");
    EXPECT_EQ(e->severity, 5);
    ASSERT_NE(find_error(4130), nullptr);
    EXPECT_EQ(find_error(4130)->severity, 0);
    // An unknown number yields null, so callers have to check before reading the entry.
    EXPECT_EQ(find_error(1), nullptr);
}

TEST(Errors, RecoveringExecuteReceivesSeverity) {
    g_errors.execute_running = true;
    g_errors.execute_recovers = true;
    try {
        // Outside execute this warning simply returns; with both flags set it must throw instead.
        report_error(4110);
        FAIL() << "a recovering execute call must get control back";
    } catch (const ExecuteAbort& abort) {
        EXPECT_EQ(abort.severity, 4);  // a warning is passed on as 4
    }
    g_errors = ErrorState{};
}

TEST(Errors, StringMarkByte) {
    char* s = xstrdup("abc");
    // The byte before the text is a mark, so the pointer is not the start of the allocated block
    // and must be released with xfree_string, not free.
    EXPECT_EQ(s[-1], 0);
    EXPECT_STREQ(s, "abc");
    xfree_string(s);
}

namespace {
const char* test_action_file() {
    return "prog.awk";
}
long test_action_line() {
    return 7;
}
const char* test_scanning_file() {
    return "data.txt";
}
unsigned long test_record_count() {
    return 12;
}
}  // namespace

TEST(Errors, ReportFormatWithEveryContextLine) {
    // Each hook supplies one context line; with none installed, the record, scanning file and line
    // number are left out.
    g_errors.action_file = test_action_file;
    g_errors.action_line = test_action_line;
    g_errors.scanning_file = test_scanning_file;
    g_errors.record_count = test_record_count;
    testing::internal::CaptureStderr();
    report_error(4110);  // a warning returns
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error (4110): 'strim', String Exceeds Limits - Adjusting.\n"
              "Action File: prog.awk\n"
              "Action File Line: 7\n"
              "Scanning File: data.txt\n"
              "Record: 12\n");
    g_errors = ErrorState{};
}

TEST(Errors, ContextLinesOnlyWhereTheyHold) {
    testing::internal::CaptureStderr();
    // Number, text and severity are given directly here, without the table. With no action file
    // known, the report names the command line.
    report_error(99, "plain", 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error (99): plain\nAction File: Command_Line\n");
    // Running without recovering adds a line to the report but does not change where control goes:
    // severity 0 still returns.
    g_errors.execute_running = true;
    testing::internal::CaptureStderr();
    report_error(99, "inside", 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error (99): inside\nFrom 'execute' Function.\nAction File: Command_Line\n");
    g_errors = ErrorState{};
}

TEST(Errors, DetailFillsTheSlotOrEndsTheText) {
    testing::internal::CaptureStderr();
    // The detail comes last in this message, while in 4460 below it stands before the closing
    // period.
    report_error_with(10, "out.txt");
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Error (10): Warning, Attempt To Close File Not Open: out.txt\n"),
              std::string::npos);
    g_errors.execute_running = g_errors.execute_recovers = true;
    testing::internal::CaptureStderr();
    try {
        report_error_with(4460, "f");
        FAIL() << "severity 4 inside a recovering execute returns to it";
    } catch (const ExecuteAbort& abort) {
        EXPECT_EQ(abort.severity, 4);
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Error (4460): More Arguments For Function Than Defined. Function: f.\n"),
              std::string::npos);
    g_errors = ErrorState{};
}

TEST(ErrorsDeathTest, SeverityIsTheExitStatus) {
    EXPECT_EXIT(report_error(5540), testing::ExitedWithCode(5),
                "Error \\(5540\\): No ';' Terminating Statement\\.");
    EXPECT_EXIT(report_error_with(2000, "x.txt"), testing::ExitedWithCode(2),
                "File Not Found: x\\.txt");
    // Severity 4 was thrown to a recovering execute above; severity 6 ends the process even with
    // both flags set.
    EXPECT_EXIT(
        {
            g_errors.execute_running = g_errors.execute_recovers = true;
            report_error(6000);
        },
        testing::ExitedWithCode(6), "Unable To Allocate Memory");
}

// A failed allocation of the standard library reaches the handler that
// operator new calls; it reports 6010 and ends the run with status 6, also
// inside a recovering execute.
TEST(ErrorsDeathTest, FailedStandardAllocationEndsTheRunWith6010) {
    // The handler is called directly instead of exhausting memory. If none is installed, the child
    // exits with 0 and the test fails.
    EXPECT_EXIT(
        {
            install_memory_handler();
            g_errors.execute_running = g_errors.execute_recovers = true;
            std::new_handler handler = std::get_new_handler();
            if (handler) handler();
            std::exit(0);
        },
        testing::ExitedWithCode(6), "Error \\(6010\\): Unable To Allocate Memory");
}

TEST(Errors, EveryDecidedExtraErrorIsInTheTable) {
    for (unsigned n : {2040u, 2045u, 2050u, 2060u, 2070u, 4060u, 4150u, 4195u, 5748u, 7000u}) {
        const ErrorEntry* e = find_error(n);
        ASSERT_NE(e, nullptr) << n;
        // A severity of 0 would make these errors plain warnings that return.
        EXPECT_GT(e->severity, 0) << n;
    }
    // Numbers are unique except where two places raise one number.
    for (int i = 0; i < kErrorTableSize; ++i)
        for (int j = i + 1; j < kErrorTableSize; ++j)
            if (kErrorTable[i].number == kErrorTable[j].number) {
                EXPECT_EQ(kErrorTable[i].number, 7000u);
            }
}

TEST(Errors, AllocationHelpers) {
    auto* block = static_cast<unsigned char*>(xalloc(4, 8));
    // xalloc(4, 8) gives 32 bytes, all cleared.
    for (int i = 0; i < 32; ++i) ASSERT_EQ(block[i], 0);
    block = static_cast<unsigned char*>(xrealloc(block, 4096));
    // Touches the last byte of the enlarged block to show that the full size is usable.
    block[4095] = 1;
    // Blocks have no mark byte, so plain free is right here, unlike for strings.
    std::free(block);
    char* s = xstrndup("abcdef", 3);
    EXPECT_STREQ(s, "abc");
    s[-1] = 1;  // a shared string is never released
    xfree_string(s);
    // The first release left the string alone because of its mark, so the byte can still be
    // written. Back at 0, the next call really releases it.
    s[-1] = 0;
    xfree_string(s);
}
