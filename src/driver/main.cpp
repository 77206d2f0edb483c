// Entry point: runs the run sequence on a thread with a large stack, so
// that deep recursion of user functions has room, and gives the execute
// function its compiler.
#include <pthread.h>

#include <cstddef>

#include "compiler/compiler.h"
#include "driver/run.h"
#include "interp/calls.h"

namespace {

// Stack of the thread that runs the utility.
constexpr std::size_t INTERPRETER_STACK_SIZE = std::size_t(512) << 20;

struct RunArguments {
    int argc;
    char** argv;
    char** envp;
    int status;
};

void* run_thread(void* context) {
    RunArguments* run = static_cast<RunArguments*>(context);
    set_native_stack(__builtin_frame_address(0), INTERPRETER_STACK_SIZE);
    run->status = run_orvek(run->argc, run->argv, run->envp);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv, char** envp) {
    install_execute_compiler();
    RunArguments run{argc, argv, envp, 0};
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = false;
    if (pthread_attr_init(&attributes) == 0) {
        started = pthread_attr_setstacksize(&attributes, INTERPRETER_STACK_SIZE) == 0 &&
                  pthread_create(&thread, &attributes, run_thread, &run) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started) return run_orvek(argc, argv, envp);  // the process stack will do
    pthread_join(thread, nullptr);
    return run.status;
}
