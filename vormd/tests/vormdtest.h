// What vormd's end-to-end tests share: a scratch head office reached over
// loopback TCP with a password login, its schema from the fixtures, the
// guid in /etc/issue, vormd's configuration file, and vormd itself as a
// real process with its output as its log. For tests in a private namespace.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "headoffice.h"
#include "support/child.h"
#include "support/local_db.h"
#include "support/nsmain.h"
#include "support/testclock.h"
#include "support/testfile.h"

inline const char VORMDTEST_PASSWORD[] = "pa'ss w0rd";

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

// The test's /etc/issue, mounted over the system's inside the namespace.
inline void VORMDTEST_mount_issue(const std::string &text)
{
    ASSERT_EQ(0, TESTFILE_write("/tmp/issue", text));
    std::string out;
    CHILD_run({"/bin/umount", "/etc/issue"}, &out);
    ASSERT_EQ(0, CHILD_run({"/bin/sh", "-c", "touch /etc/issue 2>/dev/null; mount --bind /tmp/issue /etc/issue"}, &out,
                           30000, {.merge_stderr = true}))
        << out;
}

// /tmp/vormd.conf reaching head office, with the local database and the
// further keys, the password written as password_line; /etc/issue naming
// the guid.
inline void VORMDTEST_write_conf(int guid, const std::string &local_db, const std::string &keys,
                                 const std::string &password_line = VORMDTEST_PASSWORD)
{
    ASSERT_EQ(0, TESTFILE_write("/tmp/vormd.conf",
                                "pg_host = 127.0.0.1\npg_user = vorm\npg_password = " + password_line +
                                    "\npg_database = postgres\nlocal_database = " + local_db + "\n" + keys,
                                0600));
    ASSERT_NO_FATAL_FAILURE(VORMDTEST_mount_issue("GUID: " + std::to_string(guid) + "\n"));
}

// vormd -d -c /tmp/vormd.conf, its standard output and error together as its
// log, which runs on across restarts.
struct Vormd {
    CHILD p;
    bool running = false;
    std::string earlier; // the log of the runs before this one
    ~Vormd() { stop(); }
    // held_output: vormd's standard output (in debug mode every record it
    // stores) goes instead to a pipe of 4 KB that the test never reads, so
    // vormd stops in the middle of its work once that pipe is full; its log
    // is then its standard error.
    void start(bool held_output = false)
    {
        CHILD_OPTIONS opt = {.merge_stderr = true};
        if (held_output)
            opt.held_stdout = 4096;
        ASSERT_EQ(0, CHILD_start(&p, {ZVTEST_program("vormd"), "-d", "-c", "/tmp/vormd.conf"}, opt));
        running = true;
    }
    // Bytes waiting in the held pipe.
    int held_bytes() { return CHILD_held_bytes(&p); }
    // SIGTERM: a clean end; SIGKILL: the end a power cut or a crash makes.
    void stop(int sig = SIGTERM)
    {
        if (!running)
            return;
        CHILD_signal(&p, sig);
        int status = CHILD_wait(&p, 10000);
        running = false;
        earlier += CHILD_text(&p);
        EXPECT_EQ(sig == SIGTERM ? 0 : 128 + sig, status) << log();
    }
    void crash() { stop(SIGKILL); }
    std::string log() { return earlier + (running ? CHILD_text(&p) : ""); }
    // Forgets the log of the runs so far (call while it is stopped).
    void forget_log() { earlier.clear(); }
};
