// A POS serial line, opened the one way every serial program opens it:
// read-write, never the controlling terminal, non-blocking (the program
// waits on it in its event loop), close-on-exec (a command the program runs
// inherits nothing), raw (cfmakeraw: bytes pass unchanged both ways), at one
// speed both ways, pending input discarded unless asked to keep it, applied
// at once.
//
//   SERIAL_SETTINGS line = {9600, 8, 'N', 1};
//   int failed;
//   int fd = SERIAL_open("/dev/ttyS0", &line, &failed);
//   if (fd < 0) ERRLOG_fatal_errno(SERIAL_step_text(failed), "/dev/ttyS0"); // or the program's own lines
#pragma once

// Bits of SERIAL_SETTINGS::flags.
enum : unsigned {
    SERIAL_FLOW_OFF = 0x1,   // hardware flow control (RTS/CTS) off; else left as the line has it
    SERIAL_KEEP_INPUT = 0x2, // bytes already waiting on the line are kept; else discarded
};

struct SERIAL_SETTINGS {
    long baud;      // 50 .. 230400 (a speed termios knows: SERIAL_speed_known)
    int data_bits;  // 5 .. 8
    char parity;    // 'N' none, 'E' even, 'O' odd
    int stop_bits;  // 1 or 2
    unsigned flags; // SERIAL_FLOW_OFF, SERIAL_KEEP_INPUT
};

// 1 when termios knows the speed, else 0.
int SERIAL_speed_known(long baud);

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
