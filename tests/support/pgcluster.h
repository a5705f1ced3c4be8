// Scratch PostgreSQL 15 cluster for tests.
//
// PgCluster_start creates a private cluster in a fresh temporary directory
// (under $TMPDIR, else /tmp): initdb writes data/ there and pg_ctl starts the
// server on it, both run as the "postgres" user when the test runs as root
// (as CI does) and as the calling user otherwise. The server listens on no
// TCP address at all, only on the unix socket in the cluster's own sock/
// directory (mode 0700), so clusters of tests running in parallel never meet
// each other nor a system cluster that the Debian package may have started
// on its own. Local connections use trust authentication as user "postgres",
// database "postgres". fsync is off: the data is thrown away.
//
// PgCluster_stop stops the server (pg_ctl stop -m fast) and removes the
// directory. A test that needs a server does
//
//     PgCluster pg;
//     ASSERT_EQ(0, PgCluster_start(&pg));
//     PGconn *c = PQconnectdbParams(PgCluster_keywords(&pg), PgCluster_values(&pg), 0);
//     ...
//     PgCluster_stop(&pg);
//
// PgCluster_keywords / PgCluster_values are the connection parameters for
// PQconnectdbParams or PQconnectStartParams (null-terminated arrays). The
// binaries are taken from /usr/lib/postgresql/15/bin unless ZV_PG_BINDIR
// names another directory. The server log is kept in the directory as
// server.log and printed to standard error when the start fails.
#pragma once

#include <string>

struct PgCluster {
    std::string dir;      // temporary directory holding data/, sock/ and server.log
    std::string sock_dir; // unix socket directory, the "host" parameter
    std::string port;     // names the socket file inside sock_dir
    bool running = false;
    const char *keywords[5];
    const char *values[5];
    ~PgCluster(); // stops the cluster when a test ends early
};

int PgCluster_start(PgCluster *pg);
// The same, and the server also listens on 127.0.0.1:port, where only
// password logins are accepted; role is created as a login role with that
// password. For tests in a private network namespace (tests/support/nsrun),
// where the port is free: a client that has no port setting reaches it on
// 5432. The unix socket stays, with trust, for the test's own set-up.
int PgCluster_start_tcp(PgCluster *pg, int port, const char *role, const char *password);
void PgCluster_stop(PgCluster *pg);
const char *const *PgCluster_keywords(PgCluster *pg);
const char *const *PgCluster_values(PgCluster *pg);

// Stops the server keeping its data, and starts it again on the same
// socket: for tests of clients that must ride out a server restart.
int PgCluster_pause(PgCluster *pg);
int PgCluster_resume(PgCluster *pg);
