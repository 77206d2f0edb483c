#include "platform/devices.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

FILE* open_output_device(const char* variable, const char* fallback) {
    const char* path = std::getenv(variable);
    if (!path || !*path) path = fallback;
    int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return nullptr;
    FILE* stream = fdopen(fd, "w");
    if (!stream) close(fd);
    return stream;
}

FILE* open_printer_device() {
    return open_output_device("ORVEK_PRN", "/dev/lp0");
}

FILE* open_serial_device() {
    return open_output_device("ORVEK_AUX", "/dev/ttyS0");
}

bool stream_is_terminal(FILE* stream) {
    return stream && isatty(fileno(stream));
}

// The terminal state of the keyboard reader. The terminal is put into
// non-canonical mode only while a key is read, so any exit in between
// finds it as it was; a signal during the read restores it first.
struct KeyboardState {
    bool probed = false;
    int fd = -1;  // the controlling terminal, or -1 when there is none
    struct termios saved;
    volatile sig_atomic_t raw = 0;
};

// Never destroyed: what it holds stays reachable until the process ends.
static KeyboardState& g_keyboard = *new KeyboardState();

static void restore_terminal() {
    if (g_keyboard.raw) {
        tcsetattr(g_keyboard.fd, TCSANOW, &g_keyboard.saved);
        g_keyboard.raw = 0;
    }
}

static void restore_and_reraise(int sig) {
    restore_terminal();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

static void probe_keyboard() {
    if (g_keyboard.probed) return;
    g_keyboard.probed = true;
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (fd < 0) return;
    if (tcgetattr(fd, &g_keyboard.saved) != 0) {
        close(fd);
        return;
    }
    g_keyboard.fd = fd;
    std::atexit(restore_terminal);
}

int read_keyboard_key(bool echo) {
    probe_keyboard();
    if (g_keyboard.fd < 0) {
        int c = std::getchar();
        return c == EOF ? -1 : c;
    }
    struct termios raw = g_keyboard.saved;
    raw.c_lflag &= ~(ICANON | ECHO);
    if (echo) raw.c_lflag |= ECHO;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    void (*old_int)(int) = std::signal(SIGINT, restore_and_reraise);
    void (*old_term)(int) = std::signal(SIGTERM, restore_and_reraise);
    void (*old_hup)(int) = std::signal(SIGHUP, restore_and_reraise);
    void (*old_quit)(int) = std::signal(SIGQUIT, restore_and_reraise);
    g_keyboard.raw = 1;
    tcsetattr(g_keyboard.fd, TCSANOW, &raw);
    unsigned char c = 0;
    ssize_t n;
    do {
        n = read(g_keyboard.fd, &c, 1);
    } while (n < 0 && errno == EINTR);
    restore_terminal();
    std::signal(SIGINT, old_int);
    std::signal(SIGTERM, old_term);
    std::signal(SIGHUP, old_hup);
    std::signal(SIGQUIT, old_quit);
    return n == 1 ? c : -1;
}
