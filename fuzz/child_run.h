// Runs one fuzz input through the whole program in a forked child, the way
// a user's command would run it, so that the program's global state and its
// exit paths (every error ends the run) are those of a real run, and one
// input can neither end nor disturb the fuzzing process.
//
// The child is bounded: wall time, resident memory (the parent kills it past
// either), file size, and a sandbox (an empty scratch directory as its root,
// no program execution), because fuzzed text may call system() or write to
// any path. Its coverage counters are copied back to the parent before it
// ends, so that libFuzzer is guided by what the child ran.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct ChildFile {
    std::string name;  // inside the scratch directory
    std::string bytes;
};

struct ChildRun {
    std::vector<std::string> args;     // without argv[0]
    std::vector<std::string> environ;  // NAME=value
    std::vector<ChildFile> files;      // written into the scratch directory first
    std::string stdin_file;            // a file of `files` given as standard input, or empty
};

// Runs the program in a child; returns normally for every ending of the run
// (any status, killed at a bound) and aborts the fuzzing process, after
// copying the child's standard error to its own, when the child died of
// anything else (a signal, a sanitizer report).
void run_in_child(const ChildRun& run);
