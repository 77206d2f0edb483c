// Entry point: hands the command line and environment to the run sequence.
#include "driver/run.h"

int main(int argc, char** argv, char** envp) {
    return run_orvek(argc, argv, envp);
}
