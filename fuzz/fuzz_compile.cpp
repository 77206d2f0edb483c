// Target: compiling arbitrary utility text (given as a utility file) and
// writing its saved internal form; nothing runs.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/child_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ChildRun run;
    run.files.push_back({"prog.awk", std::string(reinterpret_cast<const char*>(data), size)});
    run.args = {"-Ww", "form.bin", "-f", "prog.awk"};
    run_in_child(run);
    return 0;
}
