// The device services behind "stdprn" and "stdaux".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/devices.h"

namespace {

// Exercises the opening of output devices, the terminal test and the keyboard reader with ordinary
// files, a FIFO and a child process in place of hardware. The device tests pass the path through
// an environment variable, which they remove again because it belongs to the whole process. The
// names made here contain the process id, so parallel runs do not collide.
std::string temp_path(const char* leaf) {
    return std::string(::testing::TempDir()) + "orvek_platform_" + leaf + "_" +
           std::to_string(getpid());
}

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Devices, OpensTheDeviceNamedByTheVariableAndWritesToIt) {
    std::string path = temp_path("prn");
    { std::ofstream create(path); }
    setenv("ORVEK_TEST_DEVICE", path.c_str(), 1);
    // The variable wins over the fallback, which could not be opened.
    FILE* device = open_output_device("ORVEK_TEST_DEVICE", "/nonexistent/fallback");
    ASSERT_NE(device, nullptr);
    std::fputs("to the printer\n", device);
    std::fclose(device);
    EXPECT_EQ(file_text(path), "to the printer\n");
    unsetenv("ORVEK_TEST_DEVICE");
    std::remove(path.c_str());
}

TEST(Devices, UsesTheFallbackWhenTheVariableIsUnsetOrEmpty) {
    std::string path = temp_path("aux");
    { std::ofstream create(path); }
    unsetenv("ORVEK_TEST_DEVICE");
    FILE* device = open_output_device("ORVEK_TEST_DEVICE", path.c_str());
    ASSERT_NE(device, nullptr);
    std::fclose(device);
    // A variable that is set but empty counts like one that is not set.
    setenv("ORVEK_TEST_DEVICE", "", 1);
    device = open_output_device("ORVEK_TEST_DEVICE", path.c_str());
    ASSERT_NE(device, nullptr);
    std::fclose(device);
    unsetenv("ORVEK_TEST_DEVICE");
    std::remove(path.c_str());
}

TEST(Devices, ADeviceThatCannotBeOpenedGivesNoStream) {
    setenv("ORVEK_TEST_DEVICE", "/nonexistent/dir/lp0", 1);
    EXPECT_EQ(open_output_device("ORVEK_TEST_DEVICE", "/dev/lp0"), nullptr);
    unsetenv("ORVEK_TEST_DEVICE");
}

// A FIFO without a reader would block an ordinary open for writing; the
// device open must return at once instead.
TEST(Devices, OpeningDoesNotBlockOnADeviceWithoutAReader) {
    std::string path = temp_path("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    setenv("ORVEK_TEST_DEVICE", path.c_str(), 1);
    // Opening a FIFO for writing without blocking fails when nobody reads it, so the result is
    // null.
    EXPECT_EQ(open_output_device("ORVEK_TEST_DEVICE", "/dev/null"), nullptr);
    unsetenv("ORVEK_TEST_DEVICE");
    unlink(path.c_str());
}

TEST(Devices, ARegularFileIsNoTerminal) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(stream_is_terminal(f));
    EXPECT_FALSE(stream_is_terminal(nullptr));
    std::fclose(f);
}

// Without a controlling terminal the keyboard reader takes its keys from
// standard input; the child process gives up its terminal to show it.
TEST(Keyboard, WithoutATerminalKeysComeFromStandardInput) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A new session has no controlling terminal, which leaves standard input as the source.
        setsid();
        dup2(fds[0], 0);
        // An open write end in the child would keep the third read from seeing the end.
        close(fds[1]);
        int first = read_keyboard_key(false);
        // A zero byte is a key of its own, distinct from -1 for the end.
        int second = read_keyboard_key(true);
        int end = read_keyboard_key(false);
        // Leaves without running the test framework's exit code in the child.
        _exit(first == 'k' && second == 0 && end == -1 ? 0 : 1);
    }
    close(fds[0]);
    const char keys[] = {'k', 0};
    ASSERT_EQ(write(fds[1], keys, 2), 2);
    // Ends the child's input; otherwise waitpid could wait forever.
    close(fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
