// This test process's own standard error (where the log goes in debug mode)
// into a file while a test runs, readable at any time, so a test can wait
// for a log line; GoogleTest's CaptureStderr gives it only at the end.
//
//   ERRCAPTURE log;
//   ASSERT_EQ(0, ERRCAPTURE_start(&log));
//   ... ERRCAPTURE_text(&log) ...
//   ERRCAPTURE_stop(&log); // or when it goes out of scope
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/testfile.h"

struct ERRCAPTURE {
    int saved = -1;   // the standard error to put back
    std::string path; // the capture file
    ~ERRCAPTURE();
};

// A capture started again forgets what it held before.
inline int ERRCAPTURE_start(ERRCAPTURE *c)
{
    if (c->saved >= 0)
        return -1;
    if (!c->path.empty()) {
        unlink(c->path.c_str());
        c->path.clear();
    }
    char tmpl[] = "/tmp/zverr.XXXXXX";
    int fd = mkostemp(tmpl, O_CLOEXEC);
    if (fd < 0)
        return -1;
    fflush(stderr);
    c->saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (c->saved < 0 || dup2(fd, 2) < 0) {
        close(fd);
        unlink(tmpl);
        return -1;
    }
    close(fd);
    c->path = tmpl;
    return 0;
}

inline std::string ERRCAPTURE_text(const ERRCAPTURE *c)
{
    fflush(stderr);
    return TESTFILE_read(c->path);
}

// Puts standard error back; what was captured is kept until the capture goes.
inline void ERRCAPTURE_stop(ERRCAPTURE *c)
{
    if (c->saved < 0)
        return;
    fflush(stderr);
    dup2(c->saved, 2);
    close(c->saved);
    c->saved = -1;
}

inline ERRCAPTURE::~ERRCAPTURE()
{
    ERRCAPTURE_stop(this);
    if (!path.empty())
        unlink(path.c_str());
}
