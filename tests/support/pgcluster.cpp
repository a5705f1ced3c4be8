/*
 * Builds a throwaway PostgreSQL server in a fresh directory, by running initdb, pg_ctl and psql as
 * child processes under the server account. The PgCluster struct carries all state between calls:
 * dir is non-empty while there is something to remove, and running tells whether pg_ctl must stop
 * a server first. Each failure after the directory exists goes through PgCluster_stop, so a failed
 * start leaves the struct empty. Pausing and resuming only switch running, and keep the directory,
 * port and connection parameters.
 */
#include "pgcluster.h"

#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "support/child.h"

namespace {

std::string bin_dir()
{
    // A variable that is set but empty counts as unset.
    const char *env = getenv("ZV_PG_BINDIR");
    return env && *env ? env : "/usr/lib/postgresql/15/bin";
}

// The account the server runs as: postgres when we are root (the server
// refuses to run as root), else ourselves (uid -1 = no change).
struct Account {
    uid_t uid = (uid_t)-1;
    gid_t gid = (gid_t)-1;
};

// Leaves acc untouched for an ordinary user, so its ids stay -1 and the chown in start_cluster is
// skipped.
int server_account(Account *acc)
{
    if (geteuid() != 0)
        return 0;
    struct passwd *pw = getpwnam("postgres");
    if (!pw) {
        std::cerr << "pgcluster: running as root but there is no postgres user\n";
        return -1;
    }
    acc->uid = pw->pw_uid;
    acc->gid = pw->pw_gid;
    return 0;
}

// Runs args as the server account with cwd = dir; returns the exit status,
// or -1 when it could not be run. What it printed is shown when it fails.
int run_as(const Account &acc, const std::string &dir, const std::vector<std::string> &args)
{
    // The server and its tools must not pick up our connection settings.
    CHILD_OPTIONS opt = {.env = {"PGDATA", "PGHOST", "PGPORT", "PGUSER", "PGDATABASE", "PGPASSWORD", "PGOPTIONS"},
                         .cwd = dir,
                         .merge_stderr = true,
                         .uid = acc.uid,
                         .gid = acc.gid};
    std::string out;
    int status = CHILD_run(args, &out, 120000, opt);
    if (status != 0)
        std::cerr << "pgcluster: " << args[0] << " ended with status " << status << ":\n" << out;
    return status;
}

void print_log(const std::string &path)
{
    std::ifstream in(path);
    std::cerr << "pgcluster: ---- " << path << " ----\n" << in.rdbuf() << "pgcluster: ----\n";
}

} // namespace

namespace {

// A literal for SQL text: single quotes doubled.
std::string sql_literal(const std::string &s)
{
    // For example, it's becomes 'it''s', with the outer quotes included.
    std::string out = "'";
    for (char c : s) {
        out += c;
        if (c == '\'')
            out += c;
    }
    return out + "'";
}

// A tcp_port of 0 means socket only, and a null role means that none is created; password is read
// only when there is a role.
int start_cluster(PgCluster *pg, int tcp_port, const char *role, const char *password)
{
    Account acc;
    if (server_account(&acc) != 0)
        return -1;

    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zvpg.XXXXXX";
    // mkdtemp writes the chosen name over the XXXXXX, so it needs a writable, terminated copy of
    // the template.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        perror("pgcluster: mkdtemp");
        return -1;
    }
    // Set as soon as the directory exists, because PgCluster_stop does nothing while dir is empty
    // and the error paths below rely on it to clean up.
    pg->dir = buf.data();
    pg->sock_dir = pg->dir + "/sock";
    // A socket-only cluster uses 5432 too: the number then only names the file sock/.s.PGSQL.5432,
    // and as each cluster has its own sock directory, equal numbers do not clash.
    pg->port = std::to_string(tcp_port > 0 ? tcp_port : 5432);
    pg->running = false;
    std::string data = pg->dir + "/data";
    std::string log = pg->dir + "/server.log";

    // Owned by the server account, closed to everybody else.
    if (mkdir(pg->sock_dir.c_str(), 0700) != 0 ||
        (acc.uid != (uid_t)-1 &&
         (chown(pg->dir.c_str(), acc.uid, acc.gid) != 0 || chown(pg->sock_dir.c_str(), acc.uid, acc.gid) != 0))) {
        perror("pgcluster: preparing the cluster directory");
        PgCluster_stop(pg);
        return -1;
    }

    std::string bin = bin_dir();
    // Trust authentication lets the later psql call and the tests log in as postgres without a
    // password. The C locale keeps sorting and messages independent of the machine.
    int rc = run_as(
        acc, pg->dir,
        {bin + "/initdb", "-D", data, "-U", "postgres", "--auth=trust", "-E", "UTF8", "--locale=C", "--no-sync"});
    if (rc != 0) {
        std::cerr << "pgcluster: initdb failed (" << rc << ")\n";
        PgCluster_stop(pg);
        return -1;
    }
    {
        // Later settings override earlier ones in postgresql.conf.
        std::ofstream conf(data + "/postgresql.conf", std::ios::app);
        // An empty listen_addresses turns TCP off altogether. The fixed UTC time zone keeps the
        // machine's own zone out of timestamps.
        conf << "\n# scratch cluster for tests\n"
             << "listen_addresses = '" << (tcp_port > 0 ? "127.0.0.1" : "") << "'\n"
             << "unix_socket_directories = '" << pg->sock_dir << "'\n"
             << "port = " << pg->port << "\n"
             << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"
             << "shared_buffers = 16MB\nmax_connections = 20\n"
             << "timezone = 'UTC'\nlog_timezone = 'UTC'\n";
        if (!conf) {
            std::cerr << "pgcluster: cannot write postgresql.conf\n";
            PgCluster_stop(pg);
            return -1;
        }
    }
    if (tcp_port > 0) {
        // Trust stays on the socket only; TCP logins need their password.
        std::ofstream hba(data + "/pg_hba.conf", std::ios::trunc);
        hba << "local all all trust\nhost all all 127.0.0.1/32 scram-sha-256\n";
        if (!hba) {
            std::cerr << "pgcluster: cannot write pg_hba.conf\n";
            PgCluster_stop(pg);
            return -1;
        }
    }
    // With -w pg_ctl returns only once the server accepts connections or the 60 seconds are over,
    // so psql can connect right after it.
    rc = run_as(acc, pg->dir, {bin + "/pg_ctl", "start", "-w", "-t", "60", "-D", data, "-l", log});
    if (rc != 0) {
        std::cerr << "pgcluster: pg_ctl start failed (" << rc << ")\n";
        print_log(log);
        PgCluster_stop(pg);
        return -1;
    }
    // Must come before the role is created: if psql fails, PgCluster_stop has to shut the server
    // down before it deletes the directory.
    pg->running = true;

    pg->keywords[0] = "host";
    // These pointers borrow the text of sock_dir and port, so both strings must stay unchanged
    // while the parameters are in use. PgCluster_stop leaves them alone and clears only dir.
    pg->values[0] = pg->sock_dir.c_str();
    pg->keywords[1] = "port";
    pg->values[1] = pg->port.c_str();
    pg->keywords[2] = "user";
    pg->values[2] = "postgres";
    pg->keywords[3] = "dbname";
    pg->values[3] = "postgres";
    pg->keywords[4] = nullptr;
    pg->values[4] = nullptr;
    if (role) {
        std::string create = "CREATE ROLE \"" + std::string(role) + "\" LOGIN PASSWORD " + sql_literal(password);
        // -X skips any psqlrc file, and ON_ERROR_STOP makes an SQL error show in the exit status.
        // The connection goes over the socket, where no password is asked for.
        if (run_as(acc, pg->dir,
                   {bin + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", pg->sock_dir, "-p", pg->port, "-U",
                    "postgres", "-d", "postgres", "-c", create}) != 0) {
            std::cerr << "pgcluster: cannot create role " << role << "\n";
            print_log(log);
            PgCluster_stop(pg);
            return -1;
        }
    }
    return 0;
}

} // namespace

int PgCluster_start(PgCluster *pg) { return start_cluster(pg, 0, nullptr, nullptr); }

int PgCluster_start_tcp(PgCluster *pg, int port, const char *role, const char *password)
{
    return start_cluster(pg, port, role, password);
}

// May be called repeatedly, as the destructor does after an explicit stop: the cleared dir makes
// the second call return at once. A paused cluster has no server to stop and only loses its
// directory.
void PgCluster_stop(PgCluster *pg)
{
    if (pg->dir.empty())
        return;
    if (pg->running) {
        Account acc;
        if (server_account(&acc) == 0 &&
            run_as(acc, pg->dir, {bin_dir() + "/pg_ctl", "stop", "-w", "-m", "fast", "-D", pg->dir + "/data"}) != 0) {
            std::cerr << "pgcluster: pg_ctl stop failed\n";
            print_log(pg->dir + "/server.log");
        }
        pg->running = false;
    }
    // With the error code overload a failed removal does not throw, which matters because the
    // destructor comes through here.
    std::error_code ec;
    std::filesystem::remove_all(pg->dir, ec);
    pg->dir.clear();
}

PgCluster::~PgCluster() { PgCluster_stop(this); }

const char *const *PgCluster_keywords(PgCluster *pg) { return pg->keywords; }

const char *const *PgCluster_values(PgCluster *pg) { return pg->values; }

// Returns -1 unless the server is running. If pg_ctl fails, running stays true, so PgCluster_stop
// will try to stop the server again.
int PgCluster_pause(PgCluster *pg)
{
    Account acc;
    if (!pg->running || server_account(&acc) != 0)
        return -1;
    if (run_as(acc, pg->dir, {bin_dir() + "/pg_ctl", "stop", "-w", "-m", "fast", "-D", pg->dir + "/data"}) != 0)
        return -1;
    pg->running = false;
    return 0;
}

// Needs a paused cluster: a running one, or one without a directory, gives -1. The configuration
// files are still in data/, so the server returns with the same port and socket, and the parameter
// arrays remain valid.
int PgCluster_resume(PgCluster *pg)
{
    Account acc;
    if (pg->running || pg->dir.empty() || server_account(&acc) != 0)
        return -1;
    std::string log = pg->dir + "/server.log";
    if (run_as(acc, pg->dir, {bin_dir() + "/pg_ctl", "start", "-w", "-t", "60", "-D", pg->dir + "/data", "-l", log}) !=
        0) {
        print_log(log);
        return -1;
    }
    pg->running = true;
    return 0;
}
