/*
 * Each call of run_in_child empties the scratch directory, writes the input's files there, forks,
 * and watches the child until it is reaped. The child limits itself, enters the scratch directory,
 * blocks exec and runs run_orvek on a thread with a large stack. When the program exits,
 * __wrap_exit copies the coverage counters into a shared mapping and sets clean_exit before the
 * process ends. The parent reads that flag first: if set, it merges the counters; otherwise it
 * tells a kill at a bound, a failed setup and a real crash apart by the wait status. The mapping,
 * scratch directory and descriptors are made once and reused, so per-run state must be reset
 * before each fork.
 */
#include "fuzz/child_run.h"

#include <fcntl.h>
#include <ftw.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/compiler.h"
#include "driver/run.h"
#include "interp/calls.h"

// libFuzzer's inline coverage counters; absent (null) when the harness is
// built without it, for the replay of saved inputs.
extern "C" {
extern std::uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern std::uint8_t __stop___sancov_cntrs[] __attribute__((weak));
// These names follow the linker's --wrap=exit convention: calls to exit go to __wrap_exit, and
// __real_exit is the library's own function.
void __real_exit(int status) __attribute__((noreturn));
void __wrap_exit(int status) __attribute__((noreturn));
}

namespace {

constexpr long kWallLimitMs = 3000;
constexpr long kResidentLimitKb = 768 * 1024;
constexpr rlim_t kFileSizeLimit = 1 << 20;
constexpr std::size_t kChildStack = std::size_t(256) << 20;

// Shared with the child: whether it ended through exit, and its counters.
struct SharedPage {
    volatile int clean_exit;
};
SharedPage* g_shared = nullptr;
// Points just past SharedPage in the same mapping, with room for counter_count() bytes.
std::uint8_t* g_shared_counters = nullptr;
bool g_in_child = false;
std::string g_scratch;
int g_null_fd = -1;
int g_stderr_fd = -1;  // the child's standard error, kept for a crash report

std::size_t counter_count() {
    if (!__start___sancov_cntrs || !__stop___sancov_cntrs) return 0;
    return static_cast<std::size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
}

// A non-null g_shared marks the setup as done. The mapping is MAP_SHARED because the child's
// writes to ordinary memory would stay in its own copy after fork.
void set_up_once() {
    if (g_shared) return;
    std::size_t bytes = sizeof(SharedPage) + counter_count();
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        std::perror("fuzz: mmap");
        std::abort();
    }
    g_shared = static_cast<SharedPage*>(p);
    g_shared_counters = reinterpret_cast<std::uint8_t*>(g_shared + 1);
    char pattern[] = "/tmp/orvek-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("fuzz: mkdtemp");
        std::abort();
    }
    g_scratch = pattern;
    g_null_fd = open("/dev/null", O_RDWR);
    char err_name[] = "/tmp/orvek-fuzz-stderr-XXXXXX";
    g_stderr_fd = mkstemp(err_name);
    if (g_stderr_fd < 0 || g_null_fd < 0) {
        std::perror("fuzz: scratch files");
        std::abort();
    }
    // The open descriptor keeps the file alive without a name, so nothing is left behind when the
    // process ends.
    unlink(err_name);
}

// Level 0 is the scratch directory itself, which stays because later runs reuse it. Returning 0
// lets the walk go on.
int remove_entry(const char* path, const struct stat*, int, struct FTW* ftw) {
    if (ftw->level > 0) remove(path);
    return 0;
}

void clear_scratch() {
    // FTW_DEPTH visits contents before their directory, so that remove finds it empty; FTW_PHYS
    // keeps the walk from following symbolic links out of the scratch directory.
    nftw(g_scratch.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void write_file(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        std::perror("fuzz: write scratch file");
        std::abort();
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
}

// No program may be started: execve and execveat fail with EPERM.
void forbid_exec() {
    // A jump counts from the instruction after it: execve at index 1 skips 2 and execveat at index
    // 2 skips 1, both landing on index 4, the EPERM return. Other calls fall through to the allow
    // at index 3.
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_execve, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_execveat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    };
    struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
    // Without privileges, the kernel accepts a filter only after no_new_privs is set.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        _exit(121);
}

// The scratch directory becomes the child's root; as a user without the
// right, inside a user namespace of its own. Without libFuzzer (the replay of saved findings, which
// are known inputs) a system that allows neither leaves the child in the scratch directory.
void enter_scratch_root() {
    if (chdir(g_scratch.c_str()) != 0) _exit(122);
    if (chroot(".") != 0) {
        uid_t uid = getuid();
        gid_t gid = getgid();
        // Unsharing a user namespace needs a single-threaded process, so this must come before
        // pthread_create. The ids are read earlier because they are unmapped once inside.
        if (unshare(CLONE_NEWUSER) != 0) {
            if (counter_count() == 0) return;
            _exit(123);
        }
        char map[64];
        // An unprivileged process may write gid_map only after setgroups is denied.
        int fd = open("/proc/self/setgroups", O_WRONLY);
        if (fd >= 0) {
            (void)!write(fd, "deny", 4);
            close(fd);
        }
        // For uid 1000 this gives "0 1000 1": root inside stands for that one user outside.
        std::snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(uid));
        fd = open("/proc/self/uid_map", O_WRONLY);
        if (fd >= 0) {
            (void)!write(fd, map, std::strlen(map));
            close(fd);
        }
        std::snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(gid));
        fd = open("/proc/self/gid_map", O_WRONLY);
        if (fd >= 0) {
            (void)!write(fd, map, std::strlen(map));
            close(fd);
        }
        if (chroot(".") != 0) _exit(124);
    }
    if (chdir("/") != 0) _exit(125);
}

struct ThreadArgs {
    std::vector<char*> argv;
    std::vector<char*> envp;
};

void* run_thread(void* context) {
    ThreadArgs* a = static_cast<ThreadArgs*>(context);
    set_native_stack(__builtin_frame_address(0), kChildStack);
    // The size includes the closing null pointer, so argv of "orvek", "-f", "prog.awk" and null
    // has size 4 and argc 3.
    int status = run_orvek(static_cast<int>(a->argv.size()) - 1, a->argv.data(), a->envp.data());
    std::exit(status);
}

[[noreturn]] void child_main(const ChildRun& run) {
    g_in_child = true;
    signal(SIGALRM, SIG_DFL);
    // With the signal ignored, a write past the file size limit fails with EFBIG instead of
    // killing the child.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    struct rlimit fsize = {kFileSizeLimit, kFileSizeLimit};
    setrlimit(RLIMIT_FSIZE, &fsize);
    struct rlimit core = {0, 0};
    setrlimit(RLIMIT_CORE, &core);
    int in = g_null_fd;
    // Opened by its full path, so this has to happen before enter_scratch_root changes the root.
    if (!run.stdin_file.empty()) in = open((g_scratch + "/" + run.stdin_file).c_str(), O_RDONLY);
    dup2(in < 0 ? g_null_fd : in, 0);
    dup2(g_null_fd, 1);
    dup2(g_stderr_fd, 2);
    enter_scratch_root();
    forbid_exec();
    install_execute_compiler();
    static ThreadArgs args;
    static std::vector<std::string> strings;
    strings.assign(1, "orvek");
    for (const std::string& a : run.args) strings.push_back(a);
    // Pointers are taken only once the vector is complete, since a push_back that reallocates
    // would leave them dangling.
    for (std::string& s : strings) args.argv.push_back(s.data());
    args.argv.push_back(nullptr);
    static std::vector<std::string> env;
    env = run.environ;
    for (std::string& s : env) args.envp.push_back(s.data());
    args.envp.push_back(nullptr);
    pthread_attr_t attributes;
    pthread_t thread;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kChildStack);
    if (pthread_create(&thread, &attributes, run_thread, &args) != 0) _exit(126);
    pthread_join(thread, nullptr);
    // 127 lies outside the setup codes 121 to 126, so run_in_child would report it as a death.
    _exit(127);
}

// The second field of statm counts resident pages; with 4096-byte pages, 1000 pages give 4000. An
// unreadable file gives 0, which never exceeds the limit.
long resident_kb(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    long size = 0, resident = 0;
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long now_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Waits for the child, killing it past the bounds; true when it was killed.
// SIGCHLD is blocked, so the wait wakes as soon as the child ends and every
// few milliseconds to look at its time and memory.
bool wait_bounded(pid_t pid, int* status) {
    long start = now_ms();
    bool killed = false;
    sigset_t child_set;
    sigemptyset(&child_set);
    sigaddset(&child_set, SIGCHLD);
    for (;;) {
        pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid) return killed;
        if (r < 0) {
            *status = 0;
            return killed;
        }
        if (!killed && (now_ms() - start > kWallLimitMs || resident_kb(pid) > kResidentLimitKb)) {
            kill(pid, SIGKILL);
            killed = true;
        }
        // Five milliseconds. A SIGCHLD that arrives after the waitpid above stays pending, so this
        // wait returns at once rather than missing it.
        struct timespec pause = {0, 5000000};
        sigtimedwait(&child_set, nullptr, &pause);
    }
}

void report_child_death(int status) {
    std::fflush(stdout);
    std::fprintf(stderr, "fuzz: the child died (%s %d); its standard error:\n",
                 WIFSIGNALED(status) ? "signal" : "status",
                 WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    // The child shares this file offset and leaves it at the end of its output.
    lseek(g_stderr_fd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(g_stderr_fd, buffer, sizeof buffer)) > 0) (void)!write(2, buffer, n);
    std::abort();
}

}  // namespace

// The program ends through exit: in the child the counters go to the parent
// and the process ends at once, without the fuzzer's own exit handlers.
extern "C" void __wrap_exit(int status) {
    if (!g_in_child) __real_exit(status);
    // _exit does not flush stdio buffers, so this must be done here.
    std::fflush(nullptr);
    std::size_t n = counter_count();
    if (n) std::memcpy(g_shared_counters, __start___sancov_cntrs, n);
    // Set after the copy, so the parent merges only a complete set of counters.
    g_shared->clean_exit = 1;
    _exit(status);
}

void run_in_child(const ChildRun& run) {
    set_up_once();
    clear_scratch();
    for (const ChildFile& f : run.files) write_file(g_scratch + "/" + f.name, f.bytes);
    ftruncate(g_stderr_fd, 0);
    lseek(g_stderr_fd, 0, SEEK_SET);
    g_shared->clean_exit = 0;
    std::size_t n = counter_count();
    if (n) std::memcpy(g_shared_counters, __start___sancov_cntrs, n);
    // Anything still buffered would be inherited by the child and written a second time by its own
    // flush.
    std::fflush(nullptr);
    sigset_t child_set, before;
    sigemptyset(&child_set);
    sigaddset(&child_set, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child_set, &before);
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("fuzz: fork");
        std::abort();
    }
    if (pid == 0) {
        // The signal mask is inherited across fork; the program should run with the original one.
        sigprocmask(SIG_SETMASK, &before, nullptr);
        child_main(run);
    }
    int status = 0;
    bool killed = wait_bounded(pid, &status);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (g_shared->clean_exit) {
        // Keeps the larger value of each counter: 3 here and 7 in the child gives 7, while a
        // child's byte that wrapped from 250 to 4 leaves 250.
        for (std::size_t k = 0; k < n; ++k)
            if (g_shared_counters[k] > __start___sancov_cntrs[k])
                __start___sancov_cntrs[k] = g_shared_counters[k];
        return;
    }
    if (killed) return;
    if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL)) return;
    // These are the _exit codes of forbid_exec, enter_scratch_root and child_main. A program that
    // itself exits with 122 has set clean_exit and returned above.
    if (WIFEXITED(status) && WEXITSTATUS(status) >= 121 && WEXITSTATUS(status) <= 126) {
        std::fprintf(stderr, "fuzz: the child could not set up its sandbox (%d)\n",
                     WEXITSTATUS(status));
        std::abort();
    }
    report_child_death(status);
}
