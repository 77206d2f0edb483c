// The device services behind "stdprn" and "stdaux".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/devices.h"

namespace {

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

}  // namespace
