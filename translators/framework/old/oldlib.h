#pragma once
// The older translator library. Its error log, hub messages, strings, signal
// and select wrappers, packetizer, paths, sockets, pointer vector and
// configuration dictionary are the runtime library's (same names, same
// records); this header brings them together and adds what differs:
//  - debug_level (0 normal, 1 debug with -d, 2 debug with byte traces with
//    -b) is the runtime's debug switch under its older name: at any non-zero
//    level messages go to standard error as "<program>: <text>" instead of
//    syslog, and ERRLOG_open does not open syslog. Every message is logged at
//    LOG_ERR.
//  - a program prints its own version text with -v, not a build stamp;
//  - the doubly linked LIST_NODE list (lists.h);
//  - the configuration table CONFIG_TABLE (config_table.h);
//  - OLD_strict_config(): the older dictionary's booleans (words only).
//
// Where the older code differed from the runtime library in unsafe ways, the
// runtime behaviour is kept: hub frames go out whole, sockets are
// close-on-exec, INIT_close_stdio reopens descriptors 0 to 2 on /dev/null and
// the frame reader checks len and "}~".
#include "runtime/config_dict.h"
#include "runtime/errlog.h"
#include "runtime/framer.h"
#include "runtime/init.h"
#include "runtime/julian.h" // OS_signal, OS_select
#include "runtime/ptrvec.h"
#include "runtime/strutil.h"
#include "runtime/zvmsg.h"
#include "translators/framework/old/config_table.h"
#include "translators/framework/old/lists.h"

// The process-wide debug level: the runtime's debug_mode under its older name.
extern int &debug_level;

// Writes the version line of the start-up module (ZVPROG_print_version) on
// standard output and exits with status 0.
[[noreturn]] void OLD_print_version(void);

// The configuration dictionary of this process follows the older rules: a
// boolean is only "yes"/"true" or "no"/"false" ("1" and "0" are refused and
// the default kept).
void OLD_strict_config(void);

// The packetizer of the text-call translators: frames STX, text, ETX and an
// LRC byte (the XOR of the text), at most bufsize bytes, each good frame to
// deliver. A start character inside a frame restarts it: a frame whose LRC
// fails, or whose ETX was lost, never takes the next frame with it (a call
// text never holds STX). At debug level 2 every chunk is dumped in hex on
// standard output. Null after "unable to open io".
FRAMER *OLD_text_call_framer(int bufsize, void (*deliver)(const unsigned char *frame, int len));
