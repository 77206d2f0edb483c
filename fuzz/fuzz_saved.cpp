// Target: loading arbitrary bytes as a saved internal form (a utility file
// that begins like one), and running what loads over a small input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/child_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ChildRun run;
    run.files.push_back({"form.bin", std::string(reinterpret_cast<const char*>(data), size)});
    run.files.push_back({"input.txt", "one 1\ntwo 2\nthree 3\n"});
    run.args = {"-f", "form.bin", "input.txt"};
    run_in_child(run);
    return 0;
}
