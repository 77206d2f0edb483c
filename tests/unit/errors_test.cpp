#include <gtest/gtest.h>

#include <cstring>

#include "driver/errors.h"

TEST(Errors, TableHasFixedTextsAndSeverities) {
    const ErrorEntry* e = find_error(5540);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->message, "No ';' Terminating Statement.");
    EXPECT_EQ(e->severity, 5);
    ASSERT_NE(find_error(4130), nullptr);
    EXPECT_EQ(find_error(4130)->severity, 0);
    EXPECT_EQ(find_error(1), nullptr);
}

TEST(Errors, RecoveringExecuteReceivesSeverity) {
    g_errors.execute_running = true;
    g_errors.execute_recovers = true;
    try {
        report_error(4110);
        FAIL() << "a recovering execute call must get control back";
    } catch (const ExecuteAbort& abort) {
        EXPECT_EQ(abort.severity, 4);  // a warning is passed on as 4
    }
    g_errors = ErrorState{};
}

TEST(Errors, StringMarkByte) {
    char* s = xstrdup("abc");
    EXPECT_EQ(s[-1], 0);
    EXPECT_STREQ(s, "abc");
    xfree_string(s);
}
