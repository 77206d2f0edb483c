// Target: the record reader and the field splitter, with arbitrary RS, FS,
// FIELDWIDTHS, RECLEN and data. The input is the four settings and the data,
// separated by NUL bytes; the settings reach the utility through the
// environment, so that any bytes but NUL can stand in them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/child_run.h"

namespace {

// Sets the separators from the environment, then touches every field of
// every record (also after changing a field, which rebuilds the record).
const char kUtility[] =
    "BEGIN {\n"
    "    for (i = 0; i in ENVIRON; i++) {\n"
    "        e = ENVIRON[i];\n"
    "        if (substr(e, 1, 6) == \"FZ_RS=\") RS = substr(e, 7);\n"
    "        if (substr(e, 1, 6) == \"FZ_FS=\") FS = substr(e, 7);\n"
    "        if (substr(e, 1, 6) == \"FZ_FW=\") FIELDWIDTHS = substr(e, 7);\n"
    "        if (substr(e, 1, 6) == \"FZ_RL=\") RECLEN = substr(e, 7) + 0;\n"
    "    }\n"
    "}\n"
    "{\n"
    "    n += NF;\n"
    "    for (i = 0; i <= NF && i < 300; i++) s += length($i);\n"
    "    if (NF > 1) { $2 = \"z\"; s += length($0); }\n"
    "    if (NR > 2000) exit;\n"
    "}\n"
    "END { print NR, n, s; }\n";

const char* const kNames[] = {"FZ_RS=", "FZ_FS=", "FZ_FW=", "FZ_RL="};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    ChildRun run;
    std::size_t from = 0;
    for (const char* name : kNames) {
        std::size_t nul = bytes.find('\0', from);
        if (nul == std::string::npos) nul = bytes.size();
        run.environ.push_back(name + bytes.substr(from, nul - from));
        from = nul < bytes.size() ? nul + 1 : nul;
    }
    run.files.push_back({"prog.awk", kUtility});
    run.files.push_back({"input.txt", bytes.substr(from)});
    run.args = {"-f", "prog.awk", "input.txt"};
    run_in_child(run);
    return 0;
}
