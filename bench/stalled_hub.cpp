// What the field tools that feed the hub's raw POS port cost while the hub
// has stopped reading: each of udpbridge, serialpipe and zvethdump (raw
// playback) is fed until its link's queue is full and it has stopped taking
// input, then its CPU time and wake-ups are counted over 5 s (or the seconds
// given as the first argument). Target: under 1 % of a core each. Then the
// hub reads again and every byte must arrive, in order. Runs itself in a
// private namespace (root).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/nsmain.h"
#include "support/stalledhub.h"

int main(int argc, char **argv)
{
    ZVTEST_enter_namespace(argc, argv);
    int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("tools waiting on a hub that reads nothing, over %d s\n", seconds);
    std::printf("%-12s %14s %14s %12s\n", "tool", "CPU s / s", "wake-ups / s", "bytes after");
    int status = 0;
    for (const char *tool : {"udpbridge", "serialpipe", "zvethdump"}) {
        STALLEDHUB s;
        if (STALLEDHUB_start(&s, tool) != 0) {
            std::fprintf(stderr, "%s: no stalled link\n%s", tool, CHILD_text(&s.tool).c_str());
            return 1;
        }
        STALLEDHUB_COST c = STALLEDHUB_measure(&s, seconds * 1000);
        bool whole = STALLEDHUB_release(&s, 10000);
        std::printf("%-12s %14.4f %14.1f %12s\n", tool, c.cpu_sec / seconds, double(c.wakeups) / seconds,
                    whole ? "all" : "LOST");
        std::fflush(stdout);
        if (!whole)
            status = 1;
    }
    return status;
}
