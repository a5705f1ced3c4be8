// Idle cost of the detector interface: runs loopevent on the parallel-port
// stand-in with nothing happening for 30 s (or the seconds given as the
// first argument) and prints the share of one core it used.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "support/child.h"
#include "support/nsmain.h"
#include "support/threadstat.h"

int main(int argc, char **argv)
{
    int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    char port[] = "/tmp/loopevent-bench-XXXXXX";
    int fd = mkstemp(port);
    if (fd < 0 || write(fd, "\xff\x00\x00", 3) != 3) {
        std::perror("stand-in file");
        return 1;
    }
    close(fd);
    // /dev/event and /dev/trip are absent on a bench machine, so the program
    // falls back to the port, here the stand-in file.
    CHILD loopevent;
    if (CHILD_start(&loopevent, {ZVTEST_program("loopevent")}, {.env = {std::string("ZV_PORTIO_FILE=") + port}}) != 0)
        return 1;
    // Start-up is not idling: measure from one second in.
    sleep(1);
    double start = THREADSTAT_cpu_seconds(loopevent.pid);
    sleep((unsigned)seconds);
    double cpu = THREADSTAT_cpu_seconds(loopevent.pid) - start;
    CHILD_stop(&loopevent);
    unlink(port);
    std::printf("loopevent idle: %.3f s of CPU over %d s = %.3f %% of a core (target < 0.5 %%)\n", cpu, seconds,
                100.0 * cpu / seconds);
    return 0;
}
