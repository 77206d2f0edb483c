// The printer and serial devices behind "stdprn" and "stdaux", and the
// keyboard reader behind the "keyboard" input entry.
#pragma once

#include <cstdio>

// Opens the device named by the environment variable `variable` (or
// `fallback` when it is unset or empty) for writing without blocking and
// without making it the controlling terminal. Null when it cannot be opened.
FILE* open_output_device(const char* variable, const char* fallback);

// The printer device: ORVEK_PRN, default /dev/lp0.
FILE* open_printer_device();
// The serial device: ORVEK_AUX, default /dev/ttyS0.
FILE* open_serial_device();

// Reads one key from the controlling terminal in non-canonical mode, echoing
// it only when `echo`; the terminal's settings are restored before it
// returns (and on a signal that ends the program meanwhile). Without a
// terminal it reads standard input. Returns 0-255, or -1 at end of input or
// on a read error.
int read_keyboard_key(bool echo);

// Whether the stream is connected to a terminal.
bool stream_is_terminal(FILE* stream);
