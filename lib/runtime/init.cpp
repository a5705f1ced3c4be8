/*
 * Gives a starting program its sockets, log file, standard descriptors and file paths. The socket
 * helpers end the program on failure, while the file helpers report it or hand it back to the
 * caller. INIT_root_dir stores the root in the shared root_dir and INIT_path reads it on each
 * call, so relative names resolve under ZVROOT only after INIT_root_dir has run; before that they
 * start at "./".
 */
#include "runtime/init.h"

#include "runtime/errlog.h"
#include "runtime/zvprog.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

char *root_dir = nullptr;

int INIT_tcp_connect(const char *host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    char service[16];
    std::snprintf(service, sizeof service, "%d", port);
    int rc = getaddrinfo(host, service, &hints, &res);
    if (rc != 0) {
        // getaddrinfo returns its own codes and sets errno only for EAI_SYSTEM, so other failures
        // get an errno here for the message to show.
        if (rc != EAI_SYSTEM)
            errno = EHOSTUNREACH;
        ERRLOG_FATAL_ERRNO("connect() failed for \"%s:%d\"", host, port);
    }
    int fd = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
    if (fd < 0) {
        freeaddrinfo(res);
        ERRLOG_FATAL_ERRNO("connect() failed for \"%s:%d\"", host, port);
    }
    while ((rc = connect(fd, res->ai_addr, res->ai_addrlen)) < 0 && errno == EINTR)
        ;
    // Freed only now because ai_addr, which connect reads, points into this list.
    freeaddrinfo(res);
    if (rc < 0)
        ERRLOG_FATAL_ERRNO("connect() failed for \"%s:%d\"", host, port);
    return fd;
}

int INIT_tcp_listen(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        ERRLOG_FATAL_ERRNO("socket failed for socket server");
    int on = 1;
    // Without address reuse, a restart can fail in bind while old connections linger in TIME_WAIT.
    // Failure here is only reported, since bind may still succeed.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
        ERRLOG_REPORT_ERRNO("setsockopt failed for socket server");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0)
        ERRLOG_FATAL_ERRNO("bind failed for socket server");
    if (listen(fd, 5) < 0)
        ERRLOG_FATAL_ERRNO("listen failed for socket %d", fd);
    return fd;
}

void INIT_print_version(void)
{
    ZVPROG_print_version();
    std::exit(0);
}

int INIT_open_log_file(const char *path)
{
    if (!path)
        return -1;
    // Tries an existing file first and creates one only when that fails; the umask still reduces
    // 0664.
    int fd = open(path, O_WRONLY | O_APPEND);
    if (fd < 0)
        fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0664);
    if (fd < 0) {
        ERRLOG_REPORT_ERRNO("unable to open file %s", path);
        return -1;
    }
    return fd;
}

int INIT_close_stdio(void)
{
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) {
        ERRLOG_REPORT_ERRNO("open(\"/dev/null\")");
        return -1;
    }
    // Buffered output must leave before the descriptors are redirected, or it would end up in
    // /dev/null.
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd = 0; fd <= 2; fd++)
        if (fd != null_fd)
            dup2(null_fd, fd);
    // If one of 0 to 2 was closed on entry, open may have returned that number; it is then already
    // in place and must stay open.
    if (null_fd > 2)
        close(null_fd);
    return 0;
}

void INIT_root_dir(void)
{
    const char *env = std::getenv("ZVROOT");
    char *copy = strdup(env ? env : "./");
    if (!copy)
        return;
    // The old root is freed, so root_dir must be null or heap memory, and saved copies of the
    // pointer go stale. When strdup fails the old root stays.
    std::free(root_dir);
    root_dir = copy;
}

char *INIT_path(const char *name, const char *dir)
{
    if (!name || !dir)
        return nullptr;
    std::string path;
    if (name[0] == '.' || name[0] == '/') {
        path = name;
    } else if (dir[0] == '/') {
        path = std::string(dir) + name;
    } else {
        path = root_dir ? root_dir : "./";
        if (path.empty() || path.back() != '/')
            path += '/';
        // No separator is put between dir and name, so dir must bring its own slash: root
        // "/opt/zv", dir "data/" and name "a.txt" give "/opt/zv/data/a.txt".
        path += dir;
        path += name;
    }
    return strdup(path.c_str());
}

FILE *INIT_fopen_regular(const char *path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // Checks the open descriptor, not the path, so the file judged is the one that will be read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    FILE *f = fdopen(fd, "r");
    if (!f) {
        // close may overwrite the errno that fdopen set.
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return f;
}
