// Target: compiling arbitrary utility text and running it over a small
// fixed input (as a file operand and on standard input), output discarded.
// The child's bounds (time, memory, file size) bound the run.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/child_run.h"

namespace {

const char kInput[] =
    "alpha 1 2.5 x\n"
    "beta,7,-3,,y\n"
    "  gamma\t42  0x1F 012\n"
    "\n"
    "delta 1e3 \"quoted text\" last\n"
    "0 -0 +5 .5\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ChildRun run;
    run.files.push_back({"prog.awk", std::string(reinterpret_cast<const char*>(data), size)});
    run.files.push_back({"input.txt", kInput});
    run.args = {"-f", "prog.awk", "input.txt", "-"};
    run.stdin_file = "input.txt";
    run_in_child(run);
    return 0;
}
