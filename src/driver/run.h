// The run sequence: start-up, options, compilation, BEGIN, input, END.
//
// Files of src/driver/: main.cpp (the entry point), run (this header: the
// run sequence, the way in), options (the command line), startup (built-in
// variables from the command line and environment), file_search (finding
// utility and include files on the search path), driver.h (the folder's
// state).
#pragma once

int run_orvek(int argc, char** argv, char** envp);
