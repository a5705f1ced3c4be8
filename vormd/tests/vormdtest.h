// What vormd's end-to-end tests share: a scratch head office reached over
// loopback TCP with a password login, its schema from the fixtures, the
// guid in /etc/issue, vormd's configuration file, and vormd itself as a
// real process logging to a file. For tests in a private namespace.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "headoffice.h"
#include "support/local_db.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "support/testclock.h"

inline const char VORMDTEST_LOG[] = "/tmp/vormd.log";
inline const char VORMDTEST_PASSWORD[] = "pa'ss w0rd";

inline bool VORMDTEST_wait_for(const std::function<bool()> &done, double seconds)
{
    double end = TESTCLOCK_now_sec() + seconds;
    while (!done()) {
        if (TESTCLOCK_now_sec() > end)
            return false;
        usleep(50000);
    }
    return true;
}

inline std::string VORMDTEST_read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline size_t VORMDTEST_count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Head office's rows in the local reader's form (every value joined by "|").
inline std::string VORMDTEST_flat(std::string rows)
{
    for (char &c : rows) {
        if (c == '\n')
            c = '|';
    }
    if (!rows.empty())
        rows.pop_back();
    return rows;
}

// The synced tables, in their order of service.
inline const char *const VORMDTEST_SYNCED_TABLES[] = {"graphic_tbl",
                                                      "scheduleTime_tbl",
                                                      "promotion_tbl",
                                                      "menuEntry_tbl",
                                                      "menuEntryPromoTag_tbl",
                                                      "pos_menuEntry_binder_tbl",
                                                      "promotion_dayPartLabel_binder_tbl",
                                                      "promotion_pop_binder_tbl",
                                                      "promotion_market_binder_tbl",
                                                      "market_device_binder_tbl"};

// The table's sync position in the local database; -2 when it has none.
inline long long VORMDTEST_position(const std::string &table)
{
    std::string v = query("SELECT val FROM int_registry_tbl WHERE key = '" + table + "_dbChange_id'");
    return v.empty() ? -2 : atoll(v.c_str());
}

// Head office's newest journal entry of the table; 0 when it has none.
inline long long VORMDTEST_newest_entry(HeadOffice &ho, const std::string &table)
{
    return ho.value("SELECT coalesce(max(id), 0) FROM dbchange_tbl WHERE tbl_name = lower('" + table + "')");
}

// Every synced table has applied head office's journal up to its newest entry.
inline bool VORMDTEST_caught_up(HeadOffice &ho)
{
    for (const char *t : VORMDTEST_SYNCED_TABLES) {
        if (VORMDTEST_position(t) < VORMDTEST_newest_entry(ho, t))
            return false;
    }
    return true;
}

// Head office on loopback TCP as well, where the role vorm logs in with its
// password, with the device table and the given fixtures; vorm may use every
// table, and this device has its row. A failing statement fails the test.
inline void VORMDTEST_start_head_office(HeadOffice *ho, std::initializer_list<const char *> fixtures, int guid,
                                        int device_id, int pos_id, int schedule_id)
{
    ho->on_error = [](const std::string &m) { ADD_FAILURE() << m; };
    ASSERT_EQ(0, PgCluster_start_tcp(&ho->pg, 5432, "vorm", VORMDTEST_PASSWORD));
    ASSERT_EQ(0, HeadOffice_connect(ho, {"device.sql"}));
    for (const char *f : fixtures)
        ho->query(HEADOFFICE_fixture(f));
    ho->query("GRANT ALL ON ALL TABLES IN SCHEMA public TO vorm;"
              "GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO vorm;"
              "INSERT INTO device_tbl (id, guid, pos_id, schedule_id) VALUES (" +
              std::to_string(device_id) + ", " + std::to_string(guid) + ", " + std::to_string(pos_id) + ", " +
              std::to_string(schedule_id) + ");");
}

// /tmp/vormd.conf reaching head office, with the local database and the
// further keys; /etc/issue naming the guid.
inline void VORMDTEST_write_conf(int guid, const std::string &local_db, const std::string &keys)
{
    std::ofstream("/tmp/vormd.conf") << "pg_host = 127.0.0.1\npg_user = vorm\npg_password = " << VORMDTEST_PASSWORD
                                     << "\npg_database = postgres\nlocal_database = " << local_db << "\n"
                                     << keys;
    std::ofstream("/tmp/issue") << "GUID: " << guid << "\n";
    system("umount /etc/issue 2>/dev/null");
    ASSERT_EQ(0, system("touch /etc/issue 2>/dev/null; mount --bind /tmp/issue /etc/issue"));
}

// vormd -d -c /tmp/vormd.conf, its output appended to the log.
struct Vormd {
    HUBTEST_PROC p = {};
    bool running = false;
    ~Vormd() { stop(); }
    // held_output: vormd's standard output (in debug mode every record it
    // stores) goes instead to a pipe of 4 KB that the test never reads, so
    // vormd stops in the middle of its work once that pipe is full.
    void start(bool held_output = false)
    {
        std::string cmd = std::string("exec ") + ZVTEST_program("vormd") + " -d -c /tmp/vormd.conf " +
                          (held_output ? "" : std::string(">>") + VORMDTEST_LOG + " ") + "2>>" + VORMDTEST_LOG;
        ASSERT_EQ(0, HUBTEST_spawn(&p, {"/bin/sh", "-c", cmd}));
        running = true;
        if (held_output) {
            ASSERT_EQ(4096, fcntl(p.out_fd, F_SETPIPE_SZ, 4096));
        }
    }
    // Bytes waiting in the held pipe.
    int held_bytes()
    {
        int n = 0;
        ioctl(p.out_fd, FIONREAD, &n);
        return n;
    }
    void stop(int sig = SIGTERM)
    {
        if (!running)
            return;
        kill(p.pid, sig);
        EXPECT_EQ(sig == SIGTERM ? 0 : 128 + sig, HUBTEST_wait(&p, 10000)); // SIGTERM: a clean end
        running = false;
    }
};
