#pragma once
// The older translator library. Its error log, hub messages, strings, signal
// and select wrappers, packetizer, paths and sockets are the runtime library's
// (same names, same records); this header brings them together and adds what
// differs: a program prints its own version text with -v, not a build stamp.
//
// Where the older code differed from the runtime library in unsafe ways, the
// runtime behaviour is kept: hub frames go out whole, sockets are
// close-on-exec, INIT_close_stdio reopens descriptors 0 to 2 on /dev/null and
// the frame reader checks len and "}~".
#include "runtime/errlog.h"
#include "runtime/framer.h"
#include "runtime/init.h"
#include "runtime/julian.h" // OS_signal, OS_select
#include "runtime/strutil.h"
#include "runtime/zvmsg.h"

// Writes version and a new line on standard output and exits with status 0.
[[noreturn]] void OLD_print_version(const char *version);
