#pragma once
// What the hub benchmarks share: the real zvserver started as a daemon
// would run (detached, no -d) and order lines as a translator sends them.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/child.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "support/testfile.h"

// Starts zvserver with a configuration of conf_text and returns the process
// id of the daemon, found through the credentials of its unix socket.
inline pid_t HUBBENCH_start_daemon(const std::string &conf_text)
{
    std::string out;
    // The program returns once the daemon has detached.
    if (TESTFILE_write("/tmp/bench.conf", conf_text) != 0 ||
        CHILD_run({ZVTEST_program("zvserver"), "-c", "/tmp/bench.conf"}, &out, 30000, {.merge_stderr = true}) != 0) {
        fprintf(stderr, "the hub did not start\n%s", out.c_str());
        exit(1);
    }
    int fd = HUBTEST_connect_unix("/tmp/zvsoc.server", 10000);
    if (fd < 0) {
        fprintf(stderr, "the hub did not start\n");
        exit(1);
    }
    struct ucred cred = {};
    socklen_t len = sizeof cred;
    getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len);
    close(fd);
    return cred.pid;
}

// One order line (start, item, total, finish...) as a whole hub frame.
inline std::string HUBBENCH_cod_frame(int type, int order_no, int item, const char *text, int price)
{
    ZV_COD c = {};
    c.type = type;
    c.order_no = order_no;
    c.item_id = item;
    c.qty = 1;
    c.price = price;
    snprintf(c.mnemonic, sizeof c.mnemonic, "%s", text);
    return HUBTEST_cod_frame(0, c, "bench");
}
