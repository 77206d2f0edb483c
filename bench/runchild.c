/* Runs a command and reports what it cost, as wait4 sees it.

   Usage: runchild REPORT OUTPUT TIMEOUT REPEAT COMMAND [ARG...]

   Runs COMMAND REPEAT times, one after the other, with standard input from
   /dev/null, standard output to the file OUTPUT (truncated before each run)
   and standard error to /dev/null. Then writes one line to the file REPORT:

       STATUS USER_US SYSTEM_US MAXRSS_KIB WALL_NS

   STATUS is "ok" when every run exited 0, "exit_N" or "signal_N" for the
   first run that did not, or "timeout" when a run outlived TIMEOUT seconds
   (it is killed). The times are sums over the runs, MAXRSS_KIB the largest
   peak resident set size of one run (ru_maxrss of wait4).

   bench/run_bench.py compiles and uses this instead of timing from Python:
   a child forked from the Python interpreter would start with the
   interpreter's own peak RSS as its ru_maxrss (the kernel carries the peak
   across exec), and this small program's is about 1 MB. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static volatile pid_t child = 0;
static volatile int timed_out = 0;

static void on_alarm(int sig) {
    (void)sig;
    timed_out = 1;
    if (child > 0) kill(child, SIGKILL);
}

static long long now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static long long tv_us(struct timeval tv) {
    return (long long)tv.tv_sec * 1000000LL + tv.tv_usec;
}

int main(int argc, char** argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: runchild REPORT OUTPUT TIMEOUT REPEAT COMMAND [ARG...]\n");
        return 2;
    }
    const char* report = argv[1];
    const char* output = argv[2];
    unsigned timeout = (unsigned)atoi(argv[3]);
    int repeat = atoi(argv[4]);
    char** cmd = argv + 5;
    if (repeat < 1) repeat = 1;

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_alarm;
    sigaction(SIGALRM, &sa, NULL);

    char status[64] = "ok";
    long long user = 0, sys = 0, maxrss = 0, wall = 0;
    for (int r = 0; r < repeat; ++r) {
        long long start = now_ns();
        pid_t pid = vfork();
        if (pid < 0) {
            perror("vfork");
            return 2;
        }
        if (pid == 0) {
            int in = open("/dev/null", O_RDONLY);
            int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open("/dev/null", O_WRONLY);
            if (in < 0 || out < 0 || err < 0) _exit(126);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            close(in);
            close(out);
            close(err);
            execvp(cmd[0], cmd);
            _exit(127);
        }
        child = pid;
        alarm(timeout);
        int st = 0;
        struct rusage ru;
        pid_t got;
        do {
            got = wait4(pid, &st, 0, &ru);
        } while (got < 0);
        alarm(0);
        child = 0;
        wall += now_ns() - start;
        user += tv_us(ru.ru_utime);
        sys += tv_us(ru.ru_stime);
        if (ru.ru_maxrss > maxrss) maxrss = ru.ru_maxrss;
        if (timed_out) {
            strcpy(status, "timeout");
            break;
        }
        if (WIFEXITED(st) && WEXITSTATUS(st) != 0) {
            snprintf(status, sizeof status, "exit_%d", WEXITSTATUS(st));
            break;
        }
        if (WIFSIGNALED(st)) {
            snprintf(status, sizeof status, "signal_%d", WTERMSIG(st));
            break;
        }
    }
    FILE* f = fopen(report, "w");
    if (!f) {
        perror(report);
        return 2;
    }
    fprintf(f, "%s %lld %lld %lld %lld\n", status, user, sys, maxrss, wall);
    fclose(f);
    return 0;
}
