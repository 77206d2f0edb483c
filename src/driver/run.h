// The run sequence: start-up, options, compilation, BEGIN, input, END.
#pragma once

int run_orvek(int argc, char** argv, char** envp);
