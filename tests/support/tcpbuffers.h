// Small TCP send buffers for the test's own network namespace: the kernel
// then holds little of what a program sends, and the rest waits in the
// program's own queue, as it does behind a slow peer on a busy network.
// Only in a private namespace (a NAMESPACE test): the setting belongs to it.
#pragma once

#include <fstream>
#include <string>

#include "support/testfile.h"

struct TCPBUFFERS_SMALL {
    static bool put(const std::string &text)
    {
        std::ofstream out("/proc/sys/net/ipv4/tcp_wmem");
        out << text;
        out.close();
        return bool(out);
    }
    std::string old = TESTFILE_read("/proc/sys/net/ipv4/tcp_wmem");
    bool set = put("4096 4096 4096\n"); // min, default, max
    ~TCPBUFFERS_SMALL()
    {
        if (set)
            put(old); // the old sizes back for the tests after
    }
};
