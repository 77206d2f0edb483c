#include "driver/run.h"

#include <cstdio>

// Placeholder until the driver spine lands.
int run_orvek(int argc, char** argv, char**) {
    if (argc < 2) {
        std::printf("\n\nUsage:");
        return 1;
    }
    (void)argv;
    return 0;
}
