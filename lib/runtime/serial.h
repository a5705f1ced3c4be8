// A POS serial line, opened the one way every serial program opens it:
// read-write, never the controlling terminal, non-blocking (the program
// waits on it in its event loop), close-on-exec (a command the program runs
// inherits nothing), raw (cfmakeraw: bytes pass unchanged both ways), at one
// speed both ways, pending input discarded, applied at once.
//
//   SERIAL_SETTINGS line = {9600, 'N', 1};
//   int failed;
//   int fd = SERIAL_open("/dev/ttyS0", &line, &failed);
//   if (fd < 0) ERRLOG_fatal_errno(SERIAL_step_text(failed), "/dev/ttyS0"); // or the program's own lines
#pragma once

struct SERIAL_SETTINGS {
    long baud;     // 50 .. 230400 (a speed termios knows)
    char parity;   // 'N' none, 'E' even, 'O' odd
    int stop_bits; // 1 or 2
};

// The step that failed (SERIAL_open's *failed); errno tells why.
enum SERIAL_STEP {
    SERIAL_STEP_OPEN,
    SERIAL_STEP_GETATTR,
    SERIAL_STEP_OSPEED,
    SERIAL_STEP_ISPEED,
    SERIAL_STEP_SETATTR,
};

// The descriptor, or -1 with *failed set to the step that failed (the line
// is then closed). A speed termios does not know fails SERIAL_STEP_OSPEED
// with EINVAL.
int SERIAL_open(const char *path, const SERIAL_SETTINGS *settings, int *failed);
// The usual log line of a failed step, a format with the device path:
// "unable to open %s", "unable to tcgetattr %s", "unable to set ospeed %s",
// "unable to set ispeed %s", "unable to set tcsetattr %s".
const char *SERIAL_step_text(int step);
